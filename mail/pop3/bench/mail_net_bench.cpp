// mail_net_bench.exe: one timed mail session over the socket control, for
// the side-by-side figures against Python's poplib and smtplib
// (tools/bench/mail_net_bench.sh runs both).
//
//   mail_net_bench pop3 HOST              a receive session as user tester
//   mail_net_bench smtp FILE DUMP         one message with FILE attached to
//                                         127.0.0.1; DUMP gets the message text
// Prints "ms=<session time> ..." on success.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "ansi_code_page.h"
#include "base64_file.h"
#include "pop3_client.h"
#include "smtp_sender.h"
#include "winsock_control.h"

namespace {

using Clock = std::chrono::steady_clock;

// Empties the thread's message queue without waiting: PeekMessageA returns zero once nothing is
// left.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Plays the main window for the client and owns the socket, so replies and commands both pass
// through this one object. `store` is declared before `client` because the client is built from
// store.arrays and works on those arrays.
struct Receiver : vqmail::Pop3Window {
  vqplatform::WinsockControl pop3;
  vqmail::MessageArrayStore store;
  vqmail::Pop3Client client{*this, store.arrays};
  size_t arrivals = 0, lines = 0, errors = 0;
  std::string arrival;
  Receiver() {
    pop3.OnDataArrival = [this](size_t) {
      const auto t = Clock::now();
      // `arrival` is one string reused for each arrival. The client takes it by reference and has
      // finished reading it before it calls ProcessEvents, so an arrival handled in there may
      // overwrite it.
      pop3.GetData(arrival);
      client.OnDataArrival(arrival);
      // Includes the sends and event pumping the client does while handling, so send_ms and
      // pump_ms overlap this figure and must not be added to it.
      handler_ms += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    pop3.OnError = [this](int n, const std::string& d) { client.OnSocketError(n, vqmail::FromAnsi(d)); };
    pop3.OnClose = [this] { client.OnPeerClosed(); };
  }
  double handler_ms = 0, send_ms = 0, pump_ms = 0;
  bool Connect(const std::string& h, int p) override {
    pop3.RemoteHost = h;
    pop3.RemotePort = p;
    return pop3.Connect();
  }
  bool SendData(const std::string& b) override {
    const auto t = Clock::now();
    const bool ok = pop3.SendData(b);
    send_ms += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    return ok;
  }
  void CloseConnection() override { pop3.Close(); }
  // The client logs once per piece it handles. Arrivals that came in while it was busy are joined
  // and logged as one, so this can be lower than the number of socket events.
  void AddLog(const std::wstring&) override { ++arrivals; }
  int ProgressMax() override { return 6; }
  void SetProgressMax(int) override {}
  int Progress() override { return 0; }
  void SetProgress(int) override {}
  // The client adds a line after filling entry n of the arrays, so `lines` is also the number of
  // stored messages.
  void AddMessageLine(const std::wstring&) override { ++lines; }
  int MessageLineCount() override { return static_cast<int>(lines); }
  bool IsMessageLineSelected(int) override { return false; }
  void RemoveMessageLine(int) override {}
  std::wstring PadSender(std::wstring s) override { return s; }
  void ProcessEvents() override {
    const auto t = Clock::now();
    Pump();
    pump_ms += std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }
  // The session therefore fetches each message that the STAT reply counted.
  bool StopReceive() override { return false; }
  void SetMessageCountLabel(const std::wstring&) override {}
  void SessionEnded() override {}
  void ShowError(const std::wstring&) override { ++errors; }
};

// Serves the sender as both its socket and its window, hence the same object passed twice.
struct Sender : vqmail::SmtpSocket, vqmail::SmtpWindow {
  vqplatform::WinsockControl socket;
  vqmail::SmtpSender sender{*this, *this};
  Sender() {
    socket.OnDataArrival = [this](size_t) { sender.OnDataArrival(socket.GetData()); };
  }
  void Connect(const std::string& host, int port) override {
    socket.RemoteHost = host;
    socket.RemotePort = port;
    socket.Connect();
  }
  int State() const override { return socket.State(); }
  bool SendData(const std::string& b) override { return socket.SendData(b); }
  void Close() override { socket.Close(); }
  std::string LocalHostName() override { return socket.LocalHostName(); }
  void SetProgress(int) override {}
  void ClearLog() override {}
  void AddLog(const std::string&) override {}
  // Sleeps up to 10 ms until a message is queued, so a caller polling in a loop does not spin.
  void ProcessMessages() override {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    Pump();
  }
};

int Pop3(const char* host) {
  Receiver r;
  const auto start = Clock::now();
  r.client.StartReceive({host, "tester", "kx-pop-secret"});
  // A connection that fails at once leaves the client inactive and the loop is skipped. The 50 ms
  // limit lets active() be checked again even when no message comes.
  while (r.client.active()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    Pump();
  }
  // Read before the sizes are summed, so that the summing is not timed.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  size_t bytes = 0;
  for (size_t i = 0; i < r.lines; ++i) bytes += r.store.raw[i].size();
  std::printf("ms=%.1f messages=%zu bytes=%zu arrivals=%zu errors=%zu handler_ms=%.1f send_ms=%.1f pump_ms=%.1f\n", ms,
              r.lines, bytes, r.arrivals, r.errors, r.handler_ms, r.send_ms, r.pump_ms);
  return r.errors == 0 ? 0 : 1;
}

// Encoding, building the job and writing the dump all come before the clock starts; only SendMail
// is timed.
int Smtp(const char* file, const char* dump) {
  const std::string scratch = std::string(file) + ".b64";
  if (!vqbase64::EncodeFile(file, scratch)) return 2;
  std::ifstream in(scratch, std::ios::binary);
  std::stringstream b64;
  b64 << in.rdbuf();
  // Windows refuses to delete a file that this stream still holds open.
  in.close();
  DeleteFileA(scratch.c_str());
  Sender s;
  vqmail::SmtpJob job;
  job.smtp_host = "127.0.0.1";
  job.message.from = "tester@127.0.0.1";
  job.message.to = "tester@example.org";
  job.message.subject = "benchmark";
  job.message.date = vqmail::Rfc5322Date(vqmail::LocalTimeAt(time(nullptr)));
  job.message.body = "A large attachment.";
  job.message.attachment_path = file;
  job.message.attachment_base64 = b64.str();
  // The temporary stream is closed at the end of this statement, so the dump is complete before
  // sending begins.
  std::ofstream(dump, std::ios::binary) << vqmail::BuildMessageText(job.message);
  const auto start = Clock::now();
  const bool ok = s.sender.SendMail(job);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("ms=%.1f ok=%d\n", ms, ok ? 1 : 0);
  return ok ? 0 : 1;
}

}  // namespace

// Exit code 0 is success, 1 a failed session, 2 wrong arguments or an attachment that could not be
// encoded.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "pop3") return Pop3(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "smtp") return Smtp(argv[2], argv[3]);
  std::fprintf(stderr, "usage: mail_net_bench pop3 HOST | smtp FILE DUMP\n");
  return 2;
}
