#include "pop3_client.h"

#include <algorithm>
#include <exception>

#include "ansi_code_page.h"
#include "mail_data.h"
#include "module2.h"

namespace vqmail {

namespace {
using Clock = std::chrono::steady_clock;

std::wstring TrimBlanks(const std::wstring& s) {
  const size_t first = s.find_first_not_of(L' ');
  if (first == std::wstring::npos) return L"";
  return s.substr(first, s.find_last_not_of(L' ') - first + 1);
}
}  // namespace

int ParseStatCount(const std::string& r) {
  if (r.size() < 8) return 0;
  const size_t blank = r.find(' ', 4);
  if (blank == std::string::npos) return -1;
  const std::string digits = r.substr(4, blank - 4);
  if (digits.empty() || digits.size() > 5) return -1;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value > 32767 ? -1 : value;
}

std::string UnstuffLines(const std::string& m) { return UnstuffLines(m.data(), m.size()); }

std::string UnstuffLines(const char* data, size_t size) {
  std::string out;
  out.reserve(size);
  std::string_view m(data, size);
  size_t from = 0;
  if (!m.empty() && m[0] == '.') from = 1;
  // Copies whole stretches up to each CR LF "." and drops that dot.
  for (;;) {
    const size_t hit = m.find("\r\n.", from);
    if (hit == std::string_view::npos) {
      out.append(m.substr(from));
      return out;
    }
    out.append(m.substr(from, hit + 2 - from));
    from = hit + 3;
  }
}

namespace {
bool IsAscii(std::string_view bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned char high = 0;
  for (size_t i = 0; i < bytes.size(); ++i) high |= p[i];
  return (high & 0x80) == 0;
}

// Appends plain ASCII bytes as text (the same in every ANSI code page).
void WidenAscii(std::string_view bytes, std::wstring& out) {
  const size_t old = out.size();
  out.resize(old + bytes.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::copy(p, p + bytes.size(), out.data() + old);
}

// Text of the ANSI code page into `out`, whose room is reused: plain ASCII
// is widened directly; anything else goes through the code page.
void AnsiTextInto(std::string_view bytes, std::wstring& out) {
  out.clear();
  if (IsAscii(bytes)) {
    WidenAscii(bytes, out);
  } else {
    out = FromAnsi(bytes);
  }
}

// A lying status line may not make the client hold more than this at once.
constexpr size_t kLargestHint = size_t{64} << 20;
}  // namespace

std::wstring MessageText(const char* data, size_t size) {
  const std::string_view m(data, size);
  if (!IsAscii(m)) return FromAnsi(UnstuffLines(data, size));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  std::wstring out(size, L'\0');
  wchar_t* o = out.data();
  size_t from = (size != 0 && m[0] == '.') ? 1 : 0;
  for (;;) {
    const size_t hit = m.find("\r\n.", from);
    const size_t end = hit == std::string_view::npos ? size : hit + 2;
    o = std::copy(p + from, p + end, o);
    if (hit == std::string_view::npos) break;
    from = hit + 3;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

size_t AnnouncedOctets(std::string_view status) {
  if (status.size() < 5 || status.compare(0, 4, "+OK ") != 0) return 0;
  size_t value = 0;
  for (size_t i = 4; i < status.size() && status[i] >= '0' && status[i] <= '9'; ++i) {
    value = value * 10 + static_cast<size_t>(status[i] - '0');
    if (value > kLargestHint) return kLargestHint;
  }
  return value;
}

void RetrievedText::Start(size_t octets) {
  tail_.clear();
  after_crlf_ = true;
  done_ = false;
  narrow_ = false;
  text_.clear();
  bytes_.clear();
  // Room for the whole message at once rather than growing it copy by copy;
  // the size is only a hint (a wrong one costs a copy, never a byte).
  if (octets > 0) text_.reserve(std::min(octets, kLargestHint) + 2);
}

bool RetrievedText::Feed(std::string_view bytes) {
  if (done_) return true;
  // Only whole lines are looked at: a dot that starts a line, and the line
  // "." that ends the message, are then never cut by the end of an arrival.
  const size_t first = bytes.find('\n');
  if (first == std::string_view::npos) {
    tail_.append(bytes);
    return false;
  }
  if (!tail_.empty()) {
    tail_.append(bytes.substr(0, first + 1));
    Lines(tail_);
    tail_.clear();
    if (done_) return true;
    bytes.remove_prefix(first + 1);
  }
  const size_t last = bytes.rfind('\n');
  if (last != std::string_view::npos) {
    Lines(bytes.substr(0, last + 1));
    if (done_) return true;
    bytes.remove_prefix(last + 1);
  }
  tail_.assign(bytes);
  return false;
}

void RetrievedText::Lines(std::string_view lines) {
  // Each line that starts with "." either ends the message (".\r\n") or,
  // after a CR LF, loses that dot; the stretches between go out whole.
  size_t from = 0;
  const auto dotAt = [&](size_t at, bool after_crlf) {
    if (lines.compare(at, 3, ".\r\n") == 0) {
      Emit(lines.substr(from, at - from));
      done_ = true;
      return false;
    }
    if (after_crlf) {
      Emit(lines.substr(from, at - from));
      from = at + 1;
    }
    return true;
  };
  if (lines[0] == '.' && !dotAt(0, after_crlf_)) return;
  for (size_t lf = lines.find("\n."); lf != std::string_view::npos; lf = lines.find("\n.", lf + 1)) {
    if (!dotAt(lf + 1, lf > 0 && lines[lf - 1] == '\r')) return;
  }
  Emit(lines.substr(from));
  after_crlf_ = lines.size() >= 2 && lines[lines.size() - 2] == '\r';
}

void RetrievedText::Emit(std::string_view bytes) {
  if (!narrow_ && IsAscii(bytes)) {
    WidenAscii(bytes, text_);
    return;
  }
  if (!narrow_) {
    // What came so far is plain ASCII, so it narrows back unchanged; the
    // code page then reads the whole message at once, as MessageText does.
    narrow_ = true;
    bytes_.assign(text_.begin(), text_.end());
    text_.clear();
    text_.shrink_to_fit();
  }
  bytes_.append(bytes);
}

std::wstring RetrievedText::Take() {
  std::wstring text = narrow_ ? FromAnsi(bytes_) : std::move(text_);
  // A status line that announced far too much left room the arrays need not keep.
  if (text.capacity() - text.size() > (size_t{1} << 20)) text.shrink_to_fit();
  text_ = std::wstring();
  bytes_ = std::string();
  narrow_ = false;
  return text;
}

bool Pop3Client::StartReceive(const Pop3Account& account) { return Begin(account, false); }
bool Pop3Client::StartDelete(const Pop3Account& account) { return Begin(account, true); }

bool Pop3Client::Begin(const Pop3Account& account, bool dele) {
  if (active_) {
    // One connection only: a start over a session still open fails and
    // closes the open one.
    Fail();
    return false;
  }
  ++session_;
  account_ = account;
  dele_state_ = dele;
  if (!dele) {
    window_.SetProgressMax(6);
  }
  mail_counts_ = 0;
  state_ = Pop3Greeting;
  message_count_ = 0;
  current_ = 0;
  reply_buffer_.clear();
  status_read_ = false;
  line_buffer_.clear();
  inbox_.clear();
  closed_while_handling_ = false;
  dele_lines_.clear();
  last_heard_ = Clock::now();
  active_ = true;
  if (!window_.Connect(account.host, kPort)) {
    Fail();
    return false;
  }
  return true;
}

bool Pop3Client::Send(const std::string& command) {
  if (!window_.SendData(command + "\r\n")) {
    Fail();
    return false;
  }
  return true;
}

void Pop3Client::Fail() {
  if (!active_) return;
  active_ = false;
  window_.SetProgress(0);
  window_.SessionEnded();
  window_.CloseConnection();
}

void Pop3Client::Finish() {
  active_ = false;
  window_.CloseConnection();
  if (dele_state_) {
    int lines = window_.MessageLineCount();
    for (int i = lines - 1; i >= 0; --i) {
      if (!window_.IsMessageLineSelected(i)) continue;
      window_.RemoveMessageLine(i);
      arrays_.RemoveEntry(i, lines);
      --lines;
    }
    dele_state_ = false;
  } else {
    window_.SetMessageCountLabel(std::to_wstring(mail_counts_));
  }
  window_.SetProgress(0);
  window_.SessionEnded();
}

void Pop3Client::OnSocketError(int number, const std::wstring& description) {
  if (!active_) return;
  active_ = false;
  window_.ShowError(L"Error: #" + std::to_wstring(number) + L"\r\n" + description);
  window_.SessionEnded();
  window_.SetProgress(0);
  window_.CloseConnection();
}

void Pop3Client::OnPeerClosed() {
  if (handling_) {
    closed_while_handling_ = true;
    return;
  }
  Fail();
}

void Pop3Client::OnStop() {
  if (!active_ || state_ == Pop3Retrieving || state_ == Pop3QuitSent) return;
  // Nothing is being fetched: the wait for this reply is left at once.
  Fail();
}

void Pop3Client::OnTick(Clock::time_point now) {
  if (active_ && !handling_ && now - last_heard_ >= kSilenceLimit) Fail();
}

void Pop3Client::OnDataArrival(const std::string& data) {
  if (!active_) return;
  last_heard_ = Clock::now();
  // Storing a message lets the window handle its events; an arrival that
  // comes in then waits until the message has been dealt with.
  if (handling_) {
    inbox_.append(data);
    return;
  }
  handling_ = true;
  const uint64_t session = session_;
  try {
    Handle(data);
    while (!inbox_.empty() && active_ && session == session_) {
      std::string next;
      next.swap(inbox_);
      Handle(next);
    }
  } catch (const std::exception&) {
    if (session == session_) Fail();
  }
  handling_ = false;
  if (closed_while_handling_) {
    closed_while_handling_ = false;
    if (session == session_) Fail();
  }
}

void Pop3Client::Handle(const std::string& data) {
  AnsiTextInto(data, log_text_);
  window_.AddLog(log_text_);
  if (state_ == Pop3Retrieving) {
    HandleRetrieve(data);
    return;
  }
  // Replies are joined up to their CR LF: a reply in pieces counts once.
  line_buffer_.append(data);
  const uint64_t session = session_;
  size_t start = 0;
  for (;;) {
    const size_t lf = line_buffer_.find('\n', start);
    if (lf == std::string::npos) break;
    const std::string line = line_buffer_.substr(start, lf + 1 - start);
    start = lf + 1;
    HandleReply(line);
    if (!active_ || session != session_) return;
    if (state_ == Pop3Retrieving) {
      // What came behind the reply already belongs to the message.
      const std::string rest = line_buffer_.substr(start);
      line_buffer_.clear();
      if (!rest.empty()) HandleRetrieve(rest);
      return;
    }
  }
  line_buffer_.erase(0, start);
}

void Pop3Client::HandleReply(const std::string& r) {
  if (r.empty() || r[0] != '+') {
    Fail();
    return;
  }
  switch (state_) {
    case Pop3Greeting:
      if (!Send("USER " + account_.user)) return;
      window_.SetProgress(1);
      state_ = Pop3UserSent;
      break;
    case Pop3UserSent:
      if (!Send("PASS " + account_.password)) return;
      window_.SetProgress(2);
      state_ = dele_state_ ? Pop3PassSentForDelete : Pop3PassSent;
      break;
    case Pop3PassSent:
      if (!Send("STAT")) return;
      state_ = Pop3StatSent;
      break;
    case Pop3StatSent:
      if (dele_state_) {
        // DELE commands go one at a time, each on the reply to the one
        // before: QUIT follows only once every DELE was accepted.
        if (!dele_lines_.empty()) {
          const int line = dele_lines_.front();
          dele_lines_.erase(dele_lines_.begin());
          Send("DELE " + std::to_string(line + 1));
          return;
        }
        if (Send("QUIT")) state_ = Pop3QuitSent;
        return;
      } else {
        const int count = ParseStatCount(r);
        if (count < 0) {
          Fail();
          return;
        }
        message_count_ = static_cast<int16_t>(count);
        if (count < 1) {
          if (Send("QUIT")) state_ = Pop3QuitSent;
          return;
        }
        current_ = static_cast<int16_t>(current_ + 1);
        if (!Send("RETR " + std::to_string(current_))) return;
        reply_buffer_.clear();
        status_read_ = false;
        state_ = Pop3Retrieving;
      }
      break;
    case Pop3PassSentForDelete: {
      message_count_ = 0;
      for (int i = window_.MessageLineCount() - 1; i >= 0; --i)
        if (window_.IsMessageLineSelected(i)) dele_lines_.push_back(i);
      state_ = Pop3StatSent;
      if (dele_lines_.empty()) {
        // Nothing selected: nothing to delete, and no reply would come.
        if (Send("QUIT")) state_ = Pop3QuitSent;
        return;
      }
      const int line = dele_lines_.front();
      dele_lines_.erase(dele_lines_.begin());
      Send("DELE " + std::to_string(line + 1));
      break;
    }
    case Pop3QuitSent:
      Finish();
      break;
    default:
      Fail();
  }
}

void Pop3Client::HandleRetrieve(const std::string& data) {
  std::string_view rest(data);
  if (!status_read_) {
    if (reply_buffer_.empty() && !rest.empty() && rest[0] != '+') {
      Fail();
      return;
    }
    // The message starts after the status line's CR LF; the search goes on
    // where the last arrival left it.
    const size_t searched = reply_buffer_.empty() ? 0 : reply_buffer_.size() - 1;
    reply_buffer_.append(rest);
    const size_t status_end = reply_buffer_.find("\r\n", searched);
    if (status_end == std::string::npos) return;
    status_read_ = true;
    message_.Start(AnnouncedOctets(std::string_view(reply_buffer_).substr(0, status_end)));
    rest = std::string_view(data).substr(data.size() - (reply_buffer_.size() - status_end - 2));
    reply_buffer_.clear();
  }
  // Anything behind the terminating line is not part of this reply; it is
  // dropped.
  if (!message_.Feed(rest)) return;
  status_read_ = false;
  StoreMessage(message_.Take());
}

void Pop3Client::StoreMessage(std::wstring text) {
  const int n = current_ - 1;
  if (n > kMessageEntries - 1) {
    Fail();
    return;
  }
  // The window's events (Stop among them) are taken and the next command
  // goes out before the message is stored: the server then works on its
  // next reply while this one is stored, and nothing else goes on the wire.
  const uint64_t session = session_;
  window_.ProcessEvents();
  if (session != session_) return;  // a new session has cleared the list
  if (active_) {
    mail_counts_ = static_cast<int16_t>(mail_counts_ + 1);
    if (current_ == message_count_ || window_.StopReceive()) {
      current_ = 0;
      if (Send("QUIT")) state_ = Pop3QuitSent;
    } else {
      current_ = static_cast<int16_t>(current_ + 1);
      Send("RETR " + std::to_string(current_));
    }
  }
  // A session that ended meanwhile still keeps the message it received.
  MailData::ParseMailHeader(text, array_buffer_);
  arrays_.MailRawText[n] = std::move(text);
  // The body moves into its entry rather than being copied: the buffer's
  // element 3 is read by no one, and a copy of a large body costs as much
  // as receiving it.
  arrays_.MailBodyText[n] = std::move(array_buffer_[3]);
  array_buffer_[3].clear();
  arrays_.MailFromText[n] = TrimBlanks(array_buffer_[2]);
  arrays_.MailSubjectText[n] = Module2::DecodeMimeWord(array_buffer_[0]);
  window_.AddMessageLine(window_.PadSender(arrays_.MailFromText[n]) + TrimBlanks(arrays_.MailSubjectText[n]));
  if (!active_) return;  // the bar of an ended session stays reset
  window_.SetProgressMax(window_.ProgressMax() + 1);
  window_.SetProgress(window_.Progress() + 1);
}

}  // namespace vqmail
