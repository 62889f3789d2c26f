// KXMail over the network: the compose window Form1 with its SMTP session,
// and the main window's POP3 session on its socket control `pop3`.
#pragma once

#include <memory>
#include <string>

#include "forms.h"
#include "smtp_sender.h"
#include "winsock_control.h"

namespace kxmail {

forms::FormSpec Form1Spec();

class Form1 : public forms::Form, private vqmail::SmtpSocket, private vqmail::SmtpWindow {
 public:
  Form1();
  using forms::Form::SetProgress;

  // The Base64 text of the last chosen attachment.
  std::wstring AttachmentBase64;
  // One SMTP session for one recipient with this window's account and texts.
  void SendMail(const std::wstring& recipient);
  const std::string& SmtpReply() const { return sender_.SmtpReply(); }
  bool Sending() const { return sending_; }

  // The scratch file the encoder writes ("c:\temp.b64"); tests move it.
  std::string ScratchPath = "c:\\temp.b64";

 private:
  void Form_Initialize();
  void Image1_Click();
  void Image2_Click();
  void Image5_Click();
  void Image7_MouseMove(forms::EventArgs& a);
  bool TakeAttachment(const std::wstring& path);

  // The socket control Winsock1 as the sender uses it.
  void Connect(const std::string& host, int port) override;
  int State() const override { return Winsock1.State(); }
  bool SendData(const std::string& bytes) override { return Winsock1.SendData(bytes); }
  void Close() override { Winsock1.Close(); }
  std::string LocalHostName() override { return Winsock1.LocalHostName(); }
  void SetProgress(int value) override;
  void ClearLog() override;
  void AddLog(const std::string& arrival) override;
  void ProcessMessages() override;

  vqplatform::WinsockControl Winsock1;
  vqmail::SmtpSender sender_{*this, *this};
  bool sending_ = false;
  std::wstring dialogFile_;  // the open dialog keeps its last file name
};

// Attaches the POP3 session to form3's command routines (done by the
// program's feature start-up; tests call it themselves).
void AttachPop3Session();

}  // namespace kxmail
