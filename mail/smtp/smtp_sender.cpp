#include "smtp_sender.h"

namespace vqmail {

namespace {
using Clock = std::chrono::steady_clock;

// The last line of a reply has a blank (or nothing) after its code; the
// lines before it a "-".
bool IsLastLine(std::string_view line) { return line.size() < 4 || line[3] != '-'; }
}  // namespace

void SmtpSender::OnDataArrival(const std::string& data) {
  window_.AddLog(data);
  pending_.append(data);
  size_t start = 0;
  size_t reply_end = 0;
  for (;;) {
    const size_t lf = pending_.find('\n', start);
    if (lf == std::string::npos) break;
    std::string_view line(pending_.data() + start, lf - start);
    start = lf + 1;
    if (IsLastLine(line)) reply_end = start;
  }
  if (reply_end == 0) return;
  // Of several complete replies in one arrival the last one stands, as a
  // newer arrival replaces an older one.
  size_t reply_begin = 0;
  for (size_t pos = 0; pos < reply_end;) {
    const size_t lf = pending_.find('\n', pos);
    std::string_view line(pending_.data() + pos, lf - pos);
    pos = lf + 1;
    if (IsLastLine(line) && pos < reply_end) reply_begin = pos;
  }
  reply_.assign(pending_, reply_begin, reply_end - reply_begin);
  pending_.erase(0, reply_end);
  ++replies_;
}

bool SmtpSender::WaitReply(std::string_view code) {
  const auto start = Clock::now();
  uint64_t seen = reply_.empty() ? replies_ : replies_ - 1;
  for (;;) {
    if (replies_ != seen && !reply_.empty()) {
      seen = replies_;
      if (reply_.compare(0, code.size(), code) == 0) {
        reply_.clear();
        return true;
      }
    }
    if (Clock::now() - start >= reply_wait) return false;
    // Nothing more can come on a connection that is gone.
    if (socket_.State() != kConnected) return false;
    window_.ProcessMessages();
  }
}

bool SmtpSender::WaitConnected() {
  const auto start = Clock::now();
  for (;;) {
    const int state = socket_.State();
    if (state == kConnected) return true;
    // Closed (0) or error (9): the control has given up on the host.
    if (state == 0 || state == kError) return false;
    if (Clock::now() - start >= connect_wait) return false;
    window_.ProcessMessages();
  }
}

bool SmtpSender::SendMail(const SmtpJob& job) {
  window_.SetProgress(0);
  window_.ClearLog();
  reply_.clear();
  pending_.clear();
  const std::string crlf = "\r\n";
  // Every failed step ends the session here: a server that refused a
  // command would otherwise read the message text as commands.
  auto fail = [this] {
    socket_.Close();
    return false;
  };
  socket_.Connect(job.smtp_host, kPort);
  if (!WaitConnected()) return fail();
  const std::string client = job.client_name.empty() ? socket_.LocalHostName() : job.client_name;
  if (!socket_.SendData("EHLO " + client + crlf) || !WaitReply("250")) return fail();
  window_.SetProgress(1);
  if (!socket_.SendData("MAIL FROM: " + job.message.from + crlf) || !WaitReply("250")) return fail();
  if (!socket_.SendData("RCPT TO: " + job.message.to + crlf) || !WaitReply("250")) return fail();
  if (!socket_.SendData("DATA" + crlf) || !WaitReply("354")) return fail();
  window_.SetProgress(2);
  const std::string data = DataTransmission(BuildMessageText(job.message));
  window_.SetProgress(4);
  if (!socket_.SendData(data) || !WaitReply("250")) return fail();
  if (!socket_.SendData("QUIT" + crlf) || !WaitReply("221")) return fail();
  socket_.Close();
  window_.SetProgress(6);
  return true;
}

}  // namespace vqmail
