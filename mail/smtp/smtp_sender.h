// One SMTP session of the compose window: connect, the fixed dialogue
// without authentication, one message, QUIT, close. Portable: the socket
// control and the window's message pump stand behind two small interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "smtp_message.h"

namespace vqmail {

// The operations of the socket control the sender uses.
class SmtpSocket {
 public:
  virtual ~SmtpSocket() = default;
  virtual void Connect(const std::string& host, int port) = 0;  // remote host, port, connect
  virtual int State() const = 0;                                // 7 connected, 9 error
  virtual bool SendData(const std::string& bytes) = 0;          // false: the send raised an error
  virtual void Close() = 0;
  // The client's own name for EHLO, asked once the connection stands.
  virtual std::string LocalHostName() = 0;
};

// What the sender needs of the compose window.
class SmtpWindow {
 public:
  virtual ~SmtpWindow() = default;
  virtual void SetProgress(int value) = 0;  // 0 to 6
  virtual void ClearLog() = 0;
  virtual void AddLog(const std::string& arrival) = 0;
  // Handles the window messages that are waiting, or waits a short while
  // for one; data arrivals reach OnDataArrival from here.
  virtual void ProcessMessages() = 0;
};

struct SmtpJob {
  std::string smtp_host;
  std::string client_name;  // EHLO argument; empty: the socket's LocalHostName
  OutgoingMessage message;  // from, to, subject, date, body, attachment
};

class SmtpSender {
 public:
  static constexpr int kPort = 25;
  static constexpr int kConnected = 7;
  static constexpr int kError = 9;

  SmtpSender(SmtpSocket& socket, SmtpWindow& window) : socket_(socket), window_(window) {}

  // The socket's data arrival: the arrival goes to the log as it came; a
  // reply becomes SmtpReply once its last line is complete, so a reply
  // that comes in several pieces, or over several lines, counts once.
  void OnDataArrival(const std::string& data);

  // True when a reply with `code` arrived before the reply wait ran out; a
  // connection that is gone gives false at once.
  bool WaitReply(std::string_view code);

  // Runs one session; true when the server accepted the message and the
  // QUIT. A failed step ends the session: the socket is closed, the
  // progress keeps its value.
  bool SendMail(const SmtpJob& job);

  const std::string& SmtpReply() const { return reply_; }

  std::chrono::milliseconds reply_wait{50000};
  std::chrono::milliseconds connect_wait{50000};

 private:
  bool WaitConnected();

  SmtpSocket& socket_;
  SmtpWindow& window_;
  std::string reply_;     // last complete reply
  std::string pending_;   // a reply whose last line has not arrived yet
  uint64_t replies_ = 0;  // complete replies so far
};

}  // namespace vqmail
