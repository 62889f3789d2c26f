// Whatever a server sends, in whatever pieces: the session never crashes,
// never stores beyond the arrays, and ends or waits.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "pop3_client.h"

namespace {

struct Window : vqmail::Pop3Window {
  int lines = 0;
  std::set<int> selected;
  bool Connect(const std::string&, int) override { return true; }
  bool SendData(const std::string&) override { return true; }
  void CloseConnection() override {}
  void AddLog(const std::wstring&) override {}
  int ProgressMax() override { return 6; }
  void SetProgressMax(int) override {}
  int Progress() override { return 0; }
  void SetProgress(int) override {}
  void AddMessageLine(const std::wstring&) override { ++lines; }
  int MessageLineCount() override { return lines; }
  bool IsMessageLineSelected(int i) override { return selected.count(i) != 0; }
  void RemoveMessageLine(int) override { --lines; }
  std::wstring PadSender(std::wstring s) override { return s; }
  void ProcessEvents() override {}
  bool StopReceive() override { return false; }
  void SetMessageCountLabel(const std::wstring&) override {}
  void SessionEnded() override {}
  void ShowError(const std::wstring&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Window w;
  vqmail::MessageArrayStore store;
  vqmail::Pop3Client client(w, store.arrays);
  const bool dele = data[0] & 1;
  const size_t piece = 1 + data[1] % 64;
  if (dele) {
    w.lines = 5;
    w.selected = {1, 3};
    client.StartDelete({"h", "u", "p"});
  } else {
    client.StartReceive({"h", "u", "p"});
  }
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (size_t i = 0; i < rest.size() && client.active(); i += piece) client.OnDataArrival(rest.substr(i, piece));
  if (w.lines > vqmail::kMessageEntries + 5) __builtin_trap();

  // The same bytes as a message behind a RETR status line, in the same
  // pieces: taken as it arrives, it equals the text of the whole message.
  vqmail::RetrievedText text;
  text.Start(rest.size());
  bool done = false;
  for (size_t i = 0; i < rest.size() && !done; i += piece) done = text.Feed(std::string_view(rest).substr(i, piece));
  const size_t end = ("\r\n" + rest).find("\n.\r\n");  // the status line's CR LF comes first
  if (done != (end != std::string::npos)) __builtin_trap();
  if (done && text.Take() != vqmail::MessageText(rest.data(), end - 1)) __builtin_trap();
  return 0;
}
