// Replies in any shape and pieces: a complete reply is always whole lines
// that end with a last line, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "smtp_sender.h"

namespace {
struct Peer : vqmail::SmtpSocket, vqmail::SmtpWindow {
  void Connect(const std::string&, int) override {}
  int State() const override { return 7; }
  bool SendData(const std::string&) override { return true; }
  void Close() override {}
  std::string LocalHostName() override { return "x"; }
  void SetProgress(int) override {}
  void ClearLog() override {}
  void AddLog(const std::string&) override {}
  void ProcessMessages() override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Peer peer;
  vqmail::SmtpSender sender(peer, peer);
  const size_t piece = 1 + data[0] % 32;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (size_t i = 0; i < rest.size(); i += piece) {
    sender.OnDataArrival(rest.substr(i, piece));
    const std::string& r = sender.SmtpReply();
    if (!r.empty() && r.back() != '\n') __builtin_trap();
  }
  return 0;
}
