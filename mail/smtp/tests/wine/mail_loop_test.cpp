// A message goes out through the SMTP sender to the aiosmtpd server, lands
// in the maildrop and comes back through the POP3 session from Dovecot,
// both on the socket control, as the program runs them.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ansi_code_page.h"
#include "base64_file.h"
#include "mailservers_client.h"
#include "pop3_client.h"
#include "smtp_sender.h"
#include "winsock_control.h"

namespace {

using namespace vqtesting;

// Stands in for the compose window with a real socket control underneath. The socket's arrival
// callback feeds the sender, which reads and drives the socket back through this object's
// overrides. The sender's references and the callback both point at this object, so it must stay
// where it was built.
struct Composer : vqmail::SmtpSocket, vqmail::SmtpWindow {
  vqplatform::WinsockControl socket;
  vqmail::SmtpSender sender{*this, *this};
  std::vector<std::string> log;
  std::vector<int> progress;
  Composer() {
    socket.OnDataArrival = [this](size_t) { sender.OnDataArrival(socket.GetData()); };
  }
  // Closes first, so the control starts from a closed state on each attempt. The outcome is not
  // returned here; the sender follows it through State.
  void Connect(const std::string& host, int port) override {
    socket.Close();
    socket.RemoteHost = host;
    socket.RemotePort = port;
    socket.Connect();
  }
  int State() const override { return socket.State(); }
  bool SendData(const std::string& b) override { return socket.SendData(b); }
  void Close() override { socket.Close(); }
  std::string LocalHostName() override { return socket.LocalHostName(); }
  void SetProgress(int v) override { progress.push_back(v); }
  void ClearLog() override { log.clear(); }
  void AddLog(const std::string& a) override { log.push_back(a); }
  void ProcessMessages() override {
    // With no handles given, this waits up to 10 ms for a window message. Without it the sender's
    // waiting loop would spin at full load while the server is thinking.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    PumpOnce();
  }
};

// Gives the POP3 client a window without a screen: the message lines and the label are kept for
// checking, and most display calls do nothing. The three socket callbacks are what move the
// session forward, so it advances only while messages are pumped.
struct Receiver : vqmail::Pop3Window {
  vqplatform::WinsockControl pop3;
  vqmail::MessageArrayStore store;
  vqmail::Pop3Client client{*this, store.arrays};
  std::vector<std::wstring> lines;
  std::wstring label;
  Receiver() {
    pop3.OnDataArrival = [this](size_t) { client.OnDataArrival(pop3.GetData()); };
    pop3.OnError = [this](int n, const std::string& d) { client.OnSocketError(n, vqmail::FromAnsi(d)); };
    pop3.OnClose = [this] { client.OnPeerClosed(); };
  }
  bool Connect(const std::string& h, int p) override {
    pop3.Close();
    pop3.RemoteHost = h;
    pop3.RemotePort = p;
    return pop3.Connect();
  }
  bool SendData(const std::string& b) override { return pop3.SendData(b); }
  void CloseConnection() override { pop3.Close(); }
  void AddLog(const std::wstring&) override {}
  int ProgressMax() override { return 6; }
  void SetProgressMax(int) override {}
  int Progress() override { return 0; }
  void SetProgress(int) override {}
  void AddMessageLine(const std::wstring& l) override { lines.push_back(l); }
  int MessageLineCount() override { return static_cast<int>(lines.size()); }
  bool IsMessageLineSelected(int) override { return false; }
  void RemoveMessageLine(int) override {}
  std::wstring PadSender(std::wstring s) override { return s + L" | "; }
  void ProcessEvents() override { PumpOnce(); }
  bool StopReceive() override { return false; }
  void SetMessageCountLabel(const std::wstring& t) override { label = t; }
  void SessionEnded() override {}
  // A message meant for the user fails the test but lets it run on.
  void ShowError(const std::wstring& t) override { ADD_FAILURE() << vqmail::ToAnsi(t); }
};

// The message as the server stored it: its trace line, then what was sent.
std::string WithoutTraceLine(const std::string& stored) {
  EXPECT_EQ(stored.rfind("Received: from ", 0), 0u);
  return stored.substr(stored.find("\r\n") + 2);
}

struct MailLoop : ::testing::Test {
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. The clearing below matters
    // because the test expects exactly one stored message and one dialogue.
    ASSERT_FALSE(MailServersDir().empty()) << "started without the mail servers";
    ClearMaildrop();
    ClearLogs();
  }
};

TEST_F(MailLoop, AMessageWithAnAttachmentComesBackByteForByte) {
  std::string attachment(70000, '\0');
  // Mixes the position with its 128-byte block number so that the pattern shifts from block to
  // block and every byte value occurs, zero, CR and LF included. Byte 1 is 131; byte 128 is 128
  // xor 1, so 129.
  for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<char>((i * 131) ^ (i >> 7));
  Composer c;
  vqmail::SmtpJob job;
  job.smtp_host = kMailHost;
  job.message.from = std::string(kMailUser) + "@" + kMailHost;
  job.message.to = "tester@example.org";
  job.message.subject = "Loop test";
  job.message.date = vqmail::Rfc5322Date(vqmail::LocalTimeAt(time(nullptr)));
  // Three lines start with a dot and travel with one more, "." as ".." for example. They return
  // unchanged only if the server strips exactly what the sender added.
  job.message.body = "Hello,\r\n.\r\n..two dots\r\n.one dot\r\nend";
  job.message.attachment_path = "C:\\some folder\\data file.bin";
  job.message.attachment_base64 = vqbase64::EncodeText(attachment);
  ASSERT_TRUE(c.sender.SendMail(job));
  EXPECT_EQ(c.progress, (std::vector<int>{0, 1, 2, 4, 6}));
  const std::string sent = vqmail::BuildMessageText(job.message);

  // As the server logged the dialogue.
  const auto dialogue = SmtpDialogue();
  std::vector<std::string> commands;
  for (auto& l : dialogue)
    if (l.rfind("C: ", 0) == 0) commands.push_back(l.substr(3));
  // The sender makes six sends, but the message text is not a command, which leaves five.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0], "EHLO " + c.socket.LocalHostName());
  EXPECT_EQ(commands[1], "MAIL FROM: tester@127.0.0.1");
  EXPECT_EQ(commands[2], "RCPT TO: tester@example.org");
  EXPECT_EQ(commands[3], "DATA");
  EXPECT_EQ(commands[4], "QUIT");
  EXPECT_EQ(dialogue.back(), "S: 221 Bye");

  // In the maildrop: the trace line and the message text as it was built
  // (with its closing empty line, before the end-of-data line).
  auto stored = StoredMessages();
  ASSERT_EQ(stored.size(), 1u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of over 90,000 characters
  // each.
  EXPECT_TRUE(WithoutTraceLine(stored[0]) == sent + "\r\n");

  // Python's email parser reads the body and the attachment bytes intact.
  std::string json;
  ASSERT_TRUE(PumpUntil([&] { return ParsedReports().size() == 1; }, std::chrono::seconds(20)));
  json = ParsedReports()[0];
  EXPECT_EQ(JsonField(json, "defects"), "[]");
  EXPECT_EQ(JsonField(json, "boundary"), "----=_NextPart_000_000C_01C21C67F3F2CCA0");
  // The lookups below start from this position, so they read the attachment's entry and not the
  // text part's.
  const size_t second = json.find("\"content_type\": \"application/octet-stream\"");
  ASSERT_NE(second, std::string::npos) << json;
  // Two line ends stand between the body and the next delimiter. In MIME the last belongs to the
  // delimiter, so the parser keeps the other as part of the text.
  EXPECT_EQ(JsonField(json, "text"), job.message.body + "\r\n");
  EXPECT_EQ(JsonField(json, "filename", second), "data file.bin");
  EXPECT_EQ(JsonField(json, "size", second), std::to_string(attachment.size()));
  EXPECT_EQ(JsonField(json, "sha256", second), Sha256Hex(attachment));

  // Back through Dovecot: the stored raw text is what was sent.
  Receiver r;
  r.client.StartReceive({kMailHost, kMailUser, kMailPassword});
  // StartReceive only sets the session going; pumping carries it on until the client is no longer
  // active.
  ASSERT_TRUE(PumpUntil([&] { return !r.client.active(); }, std::chrono::seconds(30)));
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], L"tester@127.0.0.1 | Loop test");
  // The store keeps the raw text as wide characters, so it is turned back into bytes before the
  // comparison.
  const std::string raw = vqmail::ToAnsi(r.store.arrays.MailRawText[0]);
  EXPECT_TRUE(WithoutTraceLine(raw) == sent + "\r\n");
}

}  // namespace
