// The POP3 client of the main window: the receive and the delete session as
// one state machine driven by the socket's data arrivals. Portable: the
// window and its socket control stand behind Pop3Window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session_arrays.h"

namespace vqmail {

enum Pop3StateValue : int32_t {
  Pop3Greeting = 0,
  Pop3UserSent = 1,
  Pop3PassSent = 2,
  Pop3StatSent = 3,
  Pop3Retrieving = 4,
  Pop3PassSentForDelete = 5,
  Pop3QuitSent = 6,
};

// What the session needs of the main window and its socket control `pop3`.
class Pop3Window {
 public:
  virtual ~Pop3Window() = default;
  // Remote host and port, connect; false when the control refused at once.
  virtual bool Connect(const std::string& host, int port) = 0;
  virtual bool SendData(const std::string& bytes) = 0;  // false: the send failed
  virtual void CloseConnection() = 0;
  virtual void AddLog(const std::wstring& arrival) = 0;  // session log List1
  virtual int ProgressMax() = 0;
  virtual void SetProgressMax(int value) = 0;
  virtual int Progress() = 0;
  virtual void SetProgress(int value) = 0;
  virtual void AddMessageLine(const std::wstring& line) = 0;  // lstMessages
  virtual int MessageLineCount() = 0;
  virtual bool IsMessageLineSelected(int index) = 0;
  virtual void RemoveMessageLine(int index) = 0;
  virtual std::wstring PadSender(std::wstring sender) = 0;  // MailsubjectLengChang
  virtual void ProcessEvents() = 0;                         // lets Stop be clicked
  virtual bool StopReceive() = 0;
  virtual void SetMessageCountLabel(const std::wstring& text) = 0;  // Label1
  virtual void SessionEnded() = 0;                                  // ToolbarBusy := false, default pointer
  virtual void ShowError(const std::wstring& text) = 0;             // box captioned "KXMail"
};

// The message of a RETR reply as it arrives, in pieces of any size: the
// server's stuffing is undone and the bytes become text as they come, so no
// second copy of a large message is made. The result equals MessageText of
// the whole message.
class RetrievedText {
 public:
  // Starts a message; `octets` is the size the status line announced (0:
  // none), a hint for the room to take.
  void Start(size_t octets);
  // The reply's bytes after its status line. True once the line "." that
  // ends the message has come; what follows it is not taken.
  bool Feed(std::string_view bytes);
  // The finished text; the next message starts with empty buffers.
  std::wstring Take();

 private:
  void Lines(std::string_view lines);  // whole lines, from a line start
  void Emit(std::string_view bytes);

  std::string tail_;        // the start of a line that has not ended yet
  bool after_crlf_ = true;  // the last line ended in CR LF (or none came)
  bool done_ = false;
  bool narrow_ = false;  // a byte beyond ASCII came: code page at the end
  std::wstring text_;    // the text so far while it is plain ASCII
  std::string bytes_;    // else the unstuffed bytes so far
};

struct Pop3Account {
  std::string host;      // Pop3Host, ANSI
  std::string user;      // UserName
  std::string password;  // Password
};

class Pop3Client {
 public:
  static constexpr int kPort = 110;
  // A session that hears nothing from its server for this long ends as a
  // failure does: nothing stored is lost, the server keeps its messages.
  static constexpr std::chrono::seconds kSilenceLimit{60};

  // `array_buffer`: the window's own ArrayBuffer field when it has one; the
  // split is made straight into it rather than copied there after every event.
  Pop3Client(Pop3Window& window, MessageArrays& arrays, std::array<std::wstring, 4>* array_buffer = nullptr)
      : window_(window), arrays_(arrays), array_buffer_(array_buffer ? *array_buffer : own_array_buffer_) {}

  // Check Mailbox once the account has been found complete. False when the
  // session could not start: the connection could not be asked for, or a
  // session was still open (it is closed; the user starts again).
  bool StartReceive(const Pop3Account& account);
  // Del Mail in list mode "S" once the account has been found complete.
  bool StartDelete(const Pop3Account& account);

  // pop3 DataArrival, with all the data that was waiting.
  void OnDataArrival(const std::string& data);
  // pop3 Error.
  void OnSocketError(int number, const std::wstring& description);
  // The server closed its side: the session cannot go on (after the QUIT
  // reply the session has already ended).
  void OnPeerClosed();
  // Stop: the receive session ends after the message being fetched; a
  // session that waits for any other reply ends at once.
  void OnStop();
  // Called now and then (a timer): ends a session whose server fell silent.
  void OnTick(std::chrono::steady_clock::time_point now);

  bool active() const { return active_; }
  int32_t Pop3State() const { return state_; }
  int16_t Pop3MessageCount() const { return message_count_; }
  int16_t Pop3CurrentMessage() const { return current_; }
  int16_t MailCounts() const { return mail_counts_; }
  bool DeleState() const { return dele_state_; }
  const std::array<std::wstring, 4>& ArrayBuffer() const { return array_buffer_; }

 private:
  bool Begin(const Pop3Account& account, bool dele);
  void Handle(const std::string& data);
  void HandleReply(const std::string& line);
  void HandleRetrieve(const std::string& data);
  void StoreMessage(std::wstring text);
  bool Send(const std::string& command);
  void Fail();    // silent end: no QUIT, nothing shown
  void Finish();  // after the QUIT reply

  Pop3Window& window_;
  MessageArrays& arrays_;
  Pop3Account account_;
  bool active_ = false;
  bool handling_ = false;
  bool closed_while_handling_ = false;
  uint64_t session_ = 0;
  int32_t state_ = Pop3Greeting;
  int16_t message_count_ = 0;
  int16_t current_ = 0;
  int16_t mail_counts_ = 0;
  bool dele_state_ = false;
  std::string reply_buffer_;     // Pop3ReplyBuffer: the RETR status line so far
  bool status_read_ = false;     // the RETR status line is complete
  RetrievedText message_;        // the message behind it
  std::wstring log_text_;        // the arrival as log text (its room is reused)
  std::string line_buffer_;      // a reply line that has not ended yet
  std::string inbox_;            // data that arrived while a reply was handled
  std::vector<int> dele_lines_;  // DELE still to send, last line first
  std::array<std::wstring, 4> own_array_buffer_;
  std::array<std::wstring, 4>& array_buffer_;
  std::chrono::steady_clock::time_point last_heard_{};
};

// The count of a STAT reply as the session reads it: -1 when it cannot be
// read (the session then fails).
int ParseStatCount(const std::string& reply);

// Undoes the server's byte-stuffing: a line that starts with "." loses it.
std::string UnstuffLines(const std::string& message);
std::string UnstuffLines(const char* data, size_t size);

// The text a message is stored as: its bytes with the stuffing undone, read
// in the ANSI code page. Plain ASCII is unstuffed and widened in one pass.
std::wstring MessageText(const char* data, size_t size);

// The size a positive RETR status line announces ("+OK 1234 octets"), as a
// hint for the buffer; 0 when it names none.
size_t AnnouncedOctets(std::string_view status);

}  // namespace vqmail
