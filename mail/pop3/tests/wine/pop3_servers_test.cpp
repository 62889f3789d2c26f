// The POP3 session over the socket control against Dovecot and against the
// scripted misbehaving server.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ansi_code_page.h"
#include "mailservers_client.h"
#include "pop3_client.h"
#include "winsock_control.h"

namespace {

using namespace vqtesting;
using vqmail::FromAnsi;
using vqmail::Pop3Client;

// A main window reduced to what the session fills, on the real control.
struct Window : vqmail::Pop3Window {
  // client takes arrays by reference, and arrays refers into store, so store, arrays and client
  // must stay declared in this order.
  vqplatform::WinsockControl pop3;
  vqmail::MessageArrayStore store;
  vqmail::MessageArrays& arrays = store.arrays;
  Pop3Client client{*this, arrays};
  std::vector<std::wstring> log, lines, errors;
  // Zero-based positions in lines, so the set goes stale as soon as lines are removed.
  std::set<int> selected;
  int progress = 0, progress_max = 6, ended = 0;
  std::wstring label;
  bool stop = false;
  // on_arrival runs after each line the session logs, not from the socket's data event; on_events
  // runs after each pump in ProcessEvents.
  std::function<void()> on_events, on_arrival;

  Window() {
    // The socket events go straight to the client. The byte count is ignored, since GetData hands
    // over what has arrived. The lambdas capture this, so a Window must stay where it was built.
    pop3.OnDataArrival = [this](size_t) { client.OnDataArrival(pop3.GetData()); };
    pop3.OnError = [this](int n, const std::string& d) { client.OnSocketError(n, FromAnsi(d)); };
    pop3.OnClose = [this] { client.OnPeerClosed(); };
  }
  bool Connect(const std::string& host, int port) override {
    // Closing first lets one control serve several sessions in a row, as the delete test does with
    // three runs on the same window.
    pop3.Close();
    pop3.RemoteHost = host;
    pop3.RemotePort = port;
    return pop3.Connect();
  }
  bool SendData(const std::string& b) override { return pop3.SendData(b); }
  void CloseConnection() override { pop3.Close(); }
  void AddLog(const std::wstring& a) override {
    log.push_back(a);
    if (on_arrival) on_arrival();
  }
  int ProgressMax() override { return progress_max; }
  void SetProgressMax(int v) override { progress_max = v; }
  int Progress() override { return progress; }
  void SetProgress(int v) override { progress = v; }
  void AddMessageLine(const std::wstring& l) override { lines.push_back(l); }
  int MessageLineCount() override { return static_cast<int>(lines.size()); }
  bool IsMessageLineSelected(int i) override { return selected.count(i) != 0; }
  void RemoveMessageLine(int i) override { lines.erase(lines.begin() + i); }
  std::wstring PadSender(std::wstring s) override {
    const size_t n = vqmail::ToAnsi(s).size();
    if (n < 40) s.append(40 - n, L' ');
    return s;
  }
  void ProcessEvents() override {
    PumpOnce();
    if (on_events) on_events();
  }
  bool StopReceive() override { return stop; }
  void SetMessageCountLabel(const std::wstring& t) override { label = t; }
  void SessionEnded() override { ++ended; }
  void ShowError(const std::wstring& t) override { errors.push_back(t); }

  // Runs a session to its end; false when it did not end in time.
  bool Run(const char* host, bool dele = false, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const vqmail::Pop3Account account{host, kMailUser, kMailPassword};
    lines_before_ = lines.size();
    if (dele) {
      client.StartDelete(account);
    } else {
      // A receive starts from an empty list, while a delete keeps the lines because selected
      // points into them. stop is reset here, so a test has to set it while the session is
      // running.
      lines.clear();
      label.clear();
      stop = false;
      client.StartReceive(account);
    }
    return PumpUntil([this] { return !client.active(); }, limit);
  }
  size_t lines_before_ = 0;
};

// The text ends in CRLF, and extra must end in one too if the message is to close with a complete
// line.
std::string Message(int i, const std::string& extra = "") {
  return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) + "@example.org>\r\nSubject: message " +
         std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) + "@test>\r\n\r\nbody of " + std::to_string(i) +
         "\r\n" + extra;
}

// A failed assertion in SetUp keeps the test body from running, so a test that does run starts
// with an empty maildrop.
struct Dovecot : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(MailServersDir().empty()) << "started without the mail servers";
    ClearMaildrop();
  }
};

// Run clears the label first, so the "0" can only have been set by the session.
TEST_F(Dovecot, AnEmptyMaildropListsNothingAndShowsZero) {
  Window w;
  ASSERT_TRUE(w.Run(kMailHost));
  EXPECT_TRUE(w.errors.empty());
  EXPECT_TRUE(w.lines.empty());
  EXPECT_EQ(w.label, L"0");
  EXPECT_EQ(w.ended, 1);
  EXPECT_EQ(w.progress, 0);
}

TEST_F(Dovecot, SeveralMessagesAreStoredExactlyAsTheyLieInTheMaildrop) {
  // Message 2 has lines that begin with dots, among them a lone dot, which would end the reply
  // early if dot-stuffing were not undone properly. Message 3 has a line of 300000 characters, far
  // more than one TCP segment carries.
  const std::vector<std::string> sent = {Message(1), Message(2, ".\r\n..\r\n.leading dot\r\nend\r\n"),
                                         Message(3, std::string(300000, 'z') + "\r\n")};
  for (auto& m : sent) PutMessage(m);
  Window w;
  ASSERT_TRUE(w.Run(kMailHost));
  EXPECT_TRUE(w.errors.empty());
  ASSERT_EQ(w.lines.size(), 3u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole 300000-character text.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.arrays.MailRawText[i] == FromAnsi(sent[i])) << i;
  EXPECT_EQ(w.lines[1], L"s2@example.org                          message 2");
  EXPECT_EQ(w.arrays.MailFromText[1], L"s2@example.org");
  EXPECT_EQ(w.label, L"3");
  EXPECT_EQ(StoredMessages().size(), 3u) << "a receive session leaves the messages on the server";
}

TEST_F(Dovecot, StopTakesEffectAfterTheMessageBeingFetched) {
  for (int i = 1; i <= 5; ++i) PutMessage(Message(i));
  Window w;
  // The hook looks at the list on each log line. With one line stored, message 2 is under way; it
  // must still be completed, so two lines and the label "2" are expected out of five messages.
  w.on_arrival = [&] {
    if (w.lines.size() == 1) w.stop = true;  // pressed while message 2 comes
  };
  ASSERT_TRUE(w.Run(kMailHost));
  EXPECT_EQ(w.lines.size(), 2u);
  EXPECT_EQ(w.label, L"2");
  EXPECT_EQ(StoredMessages().size(), 5u);
}

TEST_F(Dovecot, DeletingSelectedLinesLeavesTheRestForTheNextReceive) {
  std::vector<std::string> sent;
  for (int i = 1; i <= 5; ++i) {
    sent.push_back(Message(i));
    PutMessage(sent.back());
  }
  Window w;
  ASSERT_TRUE(w.Run(kMailHost));
  ASSERT_EQ(w.lines.size(), 5u);
  // Positions 1 and 3 are messages 2 and 4. The arrays close up behind them: index 1 then holds
  // message 3 (sent[2]) and index 2 holds message 5 (sent[4]).
  w.selected = {1, 3};
  ASSERT_TRUE(w.Run(kMailHost, true));
  EXPECT_TRUE(w.errors.empty());
  ASSERT_EQ(w.lines.size(), 3u);
  EXPECT_TRUE(w.arrays.MailRawText[1] == FromAnsi(sent[2]));
  EXPECT_TRUE(w.arrays.MailRawText[2] == FromAnsi(sent[4]));
  // The third session fetches everything again, which shows that the two messages are gone from
  // the server and not just from the list.
  w.selected.clear();
  ASSERT_TRUE(w.Run(kMailHost));
  ASSERT_EQ(w.lines.size(), 3u);
  EXPECT_TRUE(w.arrays.MailRawText[0] == FromAnsi(sent[0]));
  EXPECT_TRUE(w.arrays.MailRawText[1] == FromAnsi(sent[2]));
  EXPECT_TRUE(w.arrays.MailRawText[2] == FromAnsi(sent[4]));
}

TEST_F(Dovecot, AWrongPasswordEndsTheSessionWithoutAMessage) {
  PutMessage(Message(1));
  Window w;
  // The account is built by hand because Run logs in with the right password. The refused login
  // ends the session once and puts nothing in the error box.
  const vqmail::Pop3Account account{kMailHost, kMailUser, "wrong"};
  w.client.StartReceive(account);
  ASSERT_TRUE(PumpUntil([&] { return !w.client.active(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(w.lines.empty());
  EXPECT_TRUE(w.errors.empty());
  EXPECT_EQ(w.ended, 1);
}

TEST(Pop3Connection, ARefusedConnectionIsReportedInTheErrorBox) {
  Window w;
  const auto start = std::chrono::steady_clock::now();
  // The 30 seconds only bound the wait; the refusal itself has to be reported within 10. 10061 is
  // the Winsock code for a refused connection.
  ASSERT_TRUE(w.Run("127.0.0.3", false, std::chrono::seconds(30)));  // nothing listens there
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(w.errors.size(), 1u);
  EXPECT_EQ(w.errors[0], L"Error: #10061\r\nConnection refused");
}

// Each test writes its script before it connects. TearDown puts the empty script back so that one
// test's misbehaviour does not reach the next.
struct Scripted : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(MailServersDir().empty()) << "started without the mail servers";
    ClearLogs();
  }
  void TearDown() override { WriteScript("{}"); }
};

TEST_F(Scripted, ASevenCharacterStatCountsAsNoMessages) {
  // "+OK 3" plus CRLF makes seven characters. Although the reply names three messages, the session
  // goes from STAT to QUIT without a RETR, as the command log shows.
  WriteScript(R"({"stat": "+OK 3\r\n"})");
  Window w;
  ASSERT_TRUE(w.Run(kScriptHost));
  EXPECT_TRUE(w.lines.empty());
  EXPECT_EQ(w.label, L"0");
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"USER tester", "PASS kx-pop-secret", "STAT", "QUIT"}));
}

TEST_F(Scripted, RepliesInSmallPiecesAndASplitTerminatorStoreEachMessageOnce) {
  for (const char* script : {R"({"count": 3, "chunk": 7})", R"({"count": 3, "split_terminator": true})"}) {
    WriteScript(script);
    Window w;
    ASSERT_TRUE(w.Run(kScriptHost)) << script;
    EXPECT_TRUE(w.errors.empty());
    ASSERT_EQ(w.lines.size(), 3u) << script;
    EXPECT_EQ(w.label, L"3");
    // Messages count from 1 and the arrays from 0, so index 2 is message 3. The 46 characters
    // compared below are its whole From line with CRLF and the first letter of the next header.
    const std::wstring raw = w.arrays.MailRawText[2];
    EXPECT_EQ(raw.substr(0, 46), L"From: Script Sender 3 <script3@example.org>\r\nS");
    // The server stuffed the last line; it is stored as the message had it.
    EXPECT_EQ(raw.substr(raw.size() - 16), L"\r\n.dotted line\r\n") << script;
    EXPECT_EQ(ScriptLog().back(), "QUIT");
  }
}

TEST_F(Scripted, AnErrorReplyInAnyStateEndsTheSessionWithoutQuit) {
  struct Case {
    const char* script;
    size_t stored;
  };
  // Four cases fail before a message is fetched and store nothing. The last one fails at the
  // second RETR, when message 1 is already in the list, so it expects one line.
  for (const Case& c :
       {Case{R"({"error_at": "GREETING"})", 0}, Case{R"({"error_at": "USER"})", 0}, Case{R"({"error_at": "PASS"})", 0},
        Case{R"({"error_at": "STAT"})", 0}, Case{R"({"error_at": "RETR", "error_retr": 2})", 1}}) {
    // SetUp clears the logs once per test, so each further case has to clear them again or it
    // would see the commands of the one before.
    ClearLogs();
    WriteScript(c.script);
    Window w;
    ASSERT_TRUE(w.Run(kScriptHost)) << c.script;
    EXPECT_EQ(w.lines.size(), c.stored) << c.script;
    EXPECT_TRUE(w.errors.empty()) << c.script;
    EXPECT_EQ(w.ended, 1);
    const auto log = ScriptLog();
    // The log may be empty when the session fails at the greeting, and back() must not be called
    // on an empty vector, so emptiness is tested first.
    EXPECT_TRUE(log.empty() || log.back() != "QUIT") << c.script;
  }
}

TEST_F(Scripted, AConnectionDroppedInTheMiddleOfAMessageKeepsTheStoredOnes) {
  // Both scripts break off during message 2, the second one with a reset. Message 1 stays in the
  // list, and the partial text must not appear at index 1.
  for (const char* script : {R"({"count": 4, "size": 100000, "drop_in": 2})",
                             R"({"count": 4, "size": 100000, "drop_in": 2, "reset": true})"}) {
    WriteScript(script);
    Window w;
    ASSERT_TRUE(w.Run(kScriptHost, false, std::chrono::seconds(30))) << script;
    ASSERT_EQ(w.lines.size(), 1u) << script;
    EXPECT_EQ(w.arrays.MailRawText[1], L"");
    EXPECT_FALSE(w.client.active());
    // A new check starts over at message 1.
    WriteScript(R"({"count": 2})");
    // The same window is used on purpose: Run empties lines, so the two lines counted next come
    // from the new session alone.
    ASSERT_TRUE(w.Run(kScriptHost));
    EXPECT_EQ(w.lines.size(), 2u);
    EXPECT_EQ(w.arrays.MailRawText[0].substr(0, 22), L"From: Script Sender 1 ");
  }
}

TEST_F(Scripted, MoreThan1051MessagesFillTheListAndEndWithoutQuit) {
  // Of 1060 messages 1051 are stored, the last at index 1050. The session still asks for message
  // 1052, then ends without storing it and without QUIT, so that RETR is the last command logged.
  WriteScript(R"({"count": 1060, "size": 120})");
  Window w;
  ASSERT_TRUE(w.Run(kScriptHost, false, std::chrono::seconds(240)));
  EXPECT_EQ(w.lines.size(), 1051u);
  EXPECT_EQ(w.arrays.MailRawText[1050].substr(0, 25), L"From: Script Sender 1051 ");
  EXPECT_EQ(ScriptLog().back(), "RETR 1052");
}

TEST_F(Scripted, AServerThatNeverAnswersIsLeftWithStop) {
  WriteScript(R"({"silent": true})");
  Window w;
  // Run is not used here because it would wait for an end that does not come until OnStop is
  // called.
  w.client.StartReceive({kScriptHost, kMailUser, kMailPassword});
  ASSERT_TRUE(
      PumpUntil([&] { return w.pop3.State() == vqplatform::WinsockControl::sckConnected; }, std::chrono::seconds(10)));
  // A condition that is never true turns PumpUntil into a plain 300 ms of message pumping.
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(w.client.active()) << "still waiting for the greeting";
  // No messages are pumped between this call and the checks, so OnStop has to end the session and
  // close the socket before it returns.
  w.client.OnStop();
  EXPECT_FALSE(w.client.active());
  EXPECT_EQ(w.pop3.State(), vqplatform::WinsockControl::sckClosed);
  EXPECT_EQ(w.ended, 1);
}

}  // namespace
