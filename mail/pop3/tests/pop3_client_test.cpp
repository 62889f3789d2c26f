/*
 * Drives the POP3 client through whole sessions without a socket: a test feeds server replies to
 * OnDataArrival and checks the commands, list lines and arrays collected by a fake window and a
 * store of four arrays. The fixture's Login brings a receive session up to the STAT command; a
 * derived fixture brings a delete session up to PASS. Replies must be fed in protocol order, since
 * the client takes their meaning from its state. Other tests call the count, size, unstuffing and
 * array helpers directly.
 */
#include "pop3_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ansi_code_page.h"

namespace vqmail {
namespace {

// The main window as the session sees it, with the commands it sent.
struct FakeWindow : Pop3Window {
  std::vector<std::string> sent;
  std::vector<std::wstring> log, lines, errors;
  std::set<int> selected;
  // The maximum starts at 6; after a mailbox of three messages the receive test expects 9.
  int progress = 0, progress_max = 6;
  std::wstring label;
  bool stop = false;
  bool connected = false;
  bool refuse_connect = false;
  int connects = 0, closes = 0, ended = 0;
  // Runs inside ProcessEvents, so a test can call back into the client while it is still handling
  // a reply. Left empty, it does nothing.
  std::function<void()> on_events;

  // The host and port checks sit in the fake, so tests that connect repeat them without further
  // code. A refused attempt still raises `connects`.
  bool Connect(const std::string& host, int port) override {
    EXPECT_EQ(host, "pop.example");
    EXPECT_EQ(port, 110);
    ++connects;
    connected = !refuse_connect;
    return connected;
  }
  // Sending on a closed connection fails the test, yet the bytes are still recorded and the result
  // is false, as for a failed send.
  bool SendData(const std::string& bytes) override {
    EXPECT_TRUE(connected) << bytes;
    sent.push_back(bytes);
    return connected;
  }
  void CloseConnection() override {
    connected = false;
    ++closes;
  }
  void AddLog(const std::wstring& a) override { log.push_back(a); }
  int ProgressMax() override { return progress_max; }
  void SetProgressMax(int v) override { progress_max = v; }
  int Progress() override { return progress; }
  void SetProgress(int v) override { progress = v; }
  void AddMessageLine(const std::wstring& l) override { lines.push_back(l); }
  int MessageLineCount() override { return static_cast<int>(lines.size()); }
  bool IsMessageLineSelected(int i) override { return selected.count(i) != 0; }
  void RemoveMessageLine(int i) override {
    lines.erase(lines.begin() + i);
    std::set<int> moved;
    for (int s : selected)
      if (s != i) moved.insert(s > i ? s - 1 : s);
    selected = moved;
  }
  std::wstring PadSender(std::wstring s) override {
    const size_t n = ToAnsi(s).size();
    if (n < 40) s.append(40 - n, L' ');
    return s;
  }
  void ProcessEvents() override {
    if (on_events) on_events();
  }
  bool StopReceive() override { return stop; }
  void SetMessageCountLabel(const std::wstring& t) override { label = t; }
  void SessionEnded() override { ++ended; }
  void ShowError(const std::wstring& t) override { errors.push_back(t); }
};

// The number stands in the sender, the subject and the body, so a message stored in the wrong
// entry shows up in whichever array is checked. The subject is an encoded word whose =E9 must come
// out as an accented e.
std::string Message(int i) {
  return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
         "@example.org>\r\nSubject: =?iso-8859-1?Q?Caf=E9?= " + std::to_string(i) + "\r\n\r\nbody " +
         std::to_string(i) + "\r\n";
}

// Doubles a dot at a line start, as a POP3 server does: ".\r\n..two" becomes "..\r\n...two". A
// lone LF also counts as a line start here but not in UnstuffLines, so a message with a dot after
// a lone LF would not come back unchanged.
std::string Stuffed(const std::string& m) {
  std::string out;
  bool start = true;
  for (size_t i = 0; i < m.size(); ++i) {
    if (start && m[i] == '.') out.push_back('.');
    out.push_back(m[i]);
    start = m[i] == '\n';
  }
  return out;
}

// `m` must be empty or end its last line, because the ending line is appended directly and counts
// only at a line start.
std::string RetrReply(const std::string& m) { return "+OK message follows\r\n" + Stuffed(m) + ".\r\n"; }

// The client keeps references to the window and the arrays, so `w` and `store` must stay declared
// before it: they are then built first and destroyed last. GoogleTest makes a new fixture for each
// test, so no session carries over.
struct Pop3Test : ::testing::Test {
  FakeWindow w;
  MessageArrayStore store;
  MessageArrays& arrays = store.arrays;
  Pop3Client client{w, arrays};
  const Pop3Account account{"pop.example", "tester", "secret"};

  // The three replies answer the connect, USER and PASS, which leaves STAT as the last command
  // sent. The result of StartReceive is ignored, so the caller must have no session open.
  void Login() {
    client.StartReceive(account);
    client.OnDataArrival("+OK ready\r\n");
    client.OnDataArrival("+OK\r\n");
    client.OnDataArrival("+OK logged in\r\n");
  }
  // Gives an empty string while nothing has been sent, where back() on an empty vector would be
  // undefined.
  std::string LastSent() const { return w.sent.empty() ? "" : w.sent.back(); }
};

TEST_F(Pop3Test, EmptyMailboxQuitsRightAfterStat) {
  Login();
  EXPECT_EQ(w.sent, (std::vector<std::string>{"USER tester\r\n", "PASS secret\r\n", "STAT\r\n"}));
  // A count of 0 leads straight to QUIT with no RETR between. `closes` and `ended` are compared
  // with exactly 1 below, so an end carried out twice would fail as well.
  client.OnDataArrival("+OK 0 0\r\n");
  EXPECT_EQ(LastSent(), "QUIT\r\n");
  EXPECT_EQ(client.Pop3State(), Pop3QuitSent);
  client.OnDataArrival("+OK bye\r\n");
  EXPECT_FALSE(client.active());
  EXPECT_EQ(w.label, L"0");
  EXPECT_TRUE(w.lines.empty());
  EXPECT_EQ(w.closes, 1);
  EXPECT_EQ(w.ended, 1);
  EXPECT_EQ(w.progress, 0);
}

TEST_F(Pop3Test, ReceivesEveryMessageStoredWithoutTheServersStuffing) {
  Login();
  client.OnDataArrival("+OK 3 999\r\n");
  EXPECT_EQ(LastSent(), "RETR 1\r\n");
  // Three lines start with a dot and travel as "..", "...two" and "..three"; the dot that ends
  // "end." is not at a line start and stays single.
  const std::string dotted = "Subject: dots\r\n\r\n.\r\n..two\r\n.three\r\nend.\r\n";
  client.OnDataArrival(RetrReply(Message(1)));
  EXPECT_EQ(LastSent(), "RETR 2\r\n");
  // Message 2 in small pieces, the terminator split over two arrivals.
  const std::string reply = RetrReply(dotted);
  // Holding back two bytes leaves the "." of the ending line delivered and its CR LF outstanding.
  // The std::min keeps the last piece of the loop from running into those two bytes.
  const size_t split = reply.size() - 2;
  for (size_t i = 0; i < split; i += 3) client.OnDataArrival(reply.substr(i, std::min<size_t>(3, split - i)));
  EXPECT_EQ(LastSent(), "RETR 2\r\n") << "stored before the terminator was complete";
  client.OnDataArrival(reply.substr(split));
  EXPECT_EQ(LastSent(), "RETR 3\r\n");
  // An empty message: the terminator follows the status line directly.
  client.OnDataArrival("+OK 0 octets\r\n.\r\n");
  EXPECT_EQ(LastSent(), "QUIT\r\n");
  client.OnDataArrival("+OK\r\n");
  EXPECT_EQ(arrays.MailRawText[0], FromAnsi(Message(1)));
  EXPECT_EQ(arrays.MailRawText[1], FromAnsi(dotted));
  // An untouched entry is empty too, so this alone proves little; the three list lines and the
  // label "3" show that the empty message was counted.
  EXPECT_EQ(arrays.MailRawText[2], L"");
  EXPECT_EQ(arrays.MailFromText[0], L"s1@example.org");
  EXPECT_EQ(arrays.MailSubjectText[0], L"Caf\u00e9 1");
  EXPECT_EQ(arrays.MailBodyText[0], L"body 1\r\n");
  ASSERT_EQ(w.lines.size(), 3u);
  EXPECT_EQ(w.lines[0], L"s1@example.org                          Caf\u00e9 1");
  EXPECT_EQ(w.label, L"3");
  EXPECT_EQ(client.MailCounts(), 3);
  EXPECT_EQ(w.progress_max, 9);
}

TEST_F(Pop3Test, AWholeDialogueInOneArrivalPerReplyAndRepliesInPieces) {
  client.StartReceive(account);
  client.OnDataArrival("+O");
  EXPECT_TRUE(w.sent.empty()) << "half a greeting is no reply";
  client.OnDataArrival("K hi\r\n");
  EXPECT_EQ(w.sent, std::vector<std::string>{"USER tester\r\n"});
  // Here the line end itself is cut, with the CR in one arrival and the LF in the next.
  client.OnDataArrival("+OK\r");
  client.OnDataArrival("\n");
  EXPECT_EQ(LastSent(), "PASS secret\r\n");
  // The STAT reply and the start of nothing else: only one reply each.
  client.OnDataArrival("+OK in\r\n");
  client.OnDataArrival("+OK 1");
  client.OnDataArrival(" 20\r\n");
  EXPECT_EQ(LastSent(), "RETR 1\r\n");
  // Two arrivals for the greeting, two for the USER reply, one for PASS and two for STAT make
  // seven; split replies are logged in their parts, not joined.
  EXPECT_EQ(w.log.size(), 7u) << "every arrival is logged as it came";
}

TEST_F(Pop3Test, StopAfterTheMessageBeingFetched) {
  Login();
  client.OnDataArrival("+OK 5 999\r\n");
  client.OnDataArrival(RetrReply(Message(1)));
  EXPECT_EQ(LastSent(), "RETR 2\r\n");
  // Stop has two sides, the flag that StopReceive returns and the OnStop call, and the test plays
  // both. With RETR 2 under way the session stays open, and QUIT takes the place of RETR 3.
  w.stop = true;  // pressed while message 2 is on its way
  client.OnStop();
  EXPECT_TRUE(client.active()) << "the message being fetched is not cut off";
  client.OnDataArrival(RetrReply(Message(2)));
  EXPECT_EQ(LastSent(), "QUIT\r\n");
  client.OnDataArrival("+OK\r\n");
  EXPECT_EQ(w.lines.size(), 2u);
  EXPECT_EQ(w.label, L"2");
}

// A Stop that the window takes in the events after a message comes before
// the next command: QUIT goes out, no further RETR, and the message is kept.
TEST_F(Pop3Test, StopTakenInTheEventsAfterAMessageSendsQuitNotTheNextRetr) {
  Login();
  client.OnDataArrival("+OK 5 999\r\n");
  // Runs while OnDataArrival is still on the stack, so OnStop reaches the client in the middle of
  // its own handling.
  w.on_events = [&] {
    w.stop = true;
    client.OnStop();
  };
  client.OnDataArrival(RetrReply(Message(1)));
  EXPECT_EQ(LastSent(), "QUIT\r\n");
  // LastSent would not reveal a RETR 2 sent just before the QUIT; counting over all the commands
  // does.
  EXPECT_EQ(std::count(w.sent.begin(), w.sent.end(), "RETR 2\r\n"), 0);
  EXPECT_EQ(arrays.MailRawText[0], FromAnsi(Message(1)));
  EXPECT_EQ(w.lines.size(), 1u);
  client.OnDataArrival("+OK\r\n");
  EXPECT_EQ(w.label, L"1");
}

// The message ends at its first ending line, also when the arrival that
// brings it ends in another one; one RETR follows, nothing more.
TEST_F(Pop3Test, AnArrivalEndingInAnEndingLineKeepsTheMessageUpToTheFirst) {
  Login();
  client.OnDataArrival("+OK 3 999\r\n");
  // One arrival holds the status line, the message, its ending line and then more text with a
  // second ending line. The surplus is dropped, not kept as the reply to RETR 2: the next message
  // still needs its own arrival below.
  client.OnDataArrival("+OK\r\nSubject: a\r\n\r\n..x\r\n.\r\nbehind\r\n.\r\n");
  EXPECT_EQ(arrays.MailRawText[0], L"Subject: a\r\n\r\n.x\r\n");
  EXPECT_EQ(arrays.MailBodyText[0], L".x\r\n");
  EXPECT_EQ(w.sent,
            (std::vector<std::string>{"USER tester\r\n", "PASS secret\r\n", "STAT\r\n", "RETR 1\r\n", "RETR 2\r\n"}));
  client.OnDataArrival("+OK\r\n.\r\n");  // an empty message, its ending line right behind the status line
  EXPECT_EQ(arrays.MailRawText[1], L"");
  EXPECT_EQ(LastSent(), "RETR 3\r\n");
  EXPECT_EQ(w.lines.size(), 2u);
}

TEST_F(Pop3Test, StopWhileWaitingForAnyOtherReplyEndsAtOnce) {
  client.StartReceive(account);  // a server that never greets
  // `stop` stays false, so the OnStop call by itself has to end a session that waits for the
  // greeting.
  client.OnStop();
  EXPECT_FALSE(client.active());
  EXPECT_EQ(w.closes, 1);
  EXPECT_EQ(w.ended, 1);
  EXPECT_TRUE(w.sent.empty());
  client.OnDataArrival("+OK late\r\n");
  EXPECT_TRUE(w.sent.empty()) << "a closed session answers nothing";
}

TEST_F(Pop3Test, ASilentServerEndsTheSessionAfterTheSilenceLimit) {
  Login();
  client.OnDataArrival("+OK 2 999\r\n");
  client.OnDataArrival("+OK follows\r\nFrom: a\r\n");  // then nothing
  // Taken after the last arrival, so the client's own time of last hearing the server is no later
  // than this. The margin of two seconds absorbs the gap: a tick at 58 seconds must leave the
  // session open and one at 61 must end it, without any real waiting.
  const auto now = std::chrono::steady_clock::now();
  client.OnTick(now + Pop3Client::kSilenceLimit - std::chrono::seconds(2));
  EXPECT_TRUE(client.active());
  client.OnTick(now + Pop3Client::kSilenceLimit + std::chrono::seconds(1));
  EXPECT_FALSE(client.active());
  EXPECT_EQ(LastSent(), "RETR 1\r\n") << "no QUIT after a failure";
  EXPECT_EQ(w.progress, 0);
}

struct StatCase {
  const char* reply;
  int count;
};
class StatCount : public ::testing::TestWithParam<StatCase> {};
TEST_P(StatCount, ReadFromCharacterFiveToTheBlank) { EXPECT_EQ(ParseStatCount(GetParam().reply), GetParam().count); }
// The client keeps the count in an int16_t, so 32767 is the largest accepted and 32768 gives -1.
// "+OK 3\r\n" has seven characters and counts as 0, while "+OK 12\r\n", one longer and with no
// blank behind the number, gives -1. So does a second blank before the number, which leaves no
// digits to read.
INSTANTIATE_TEST_SUITE_P(Replies, StatCount,
                         ::testing::Values(StatCase{"+OK 2 320\r\n", 2}, StatCase{"+OK 3\r\n", 0},
                                           StatCase{"+OK 0 0\r\n", 0}, StatCase{"+OK 32767 1\r\n", 32767},
                                           StatCase{"+OK 32768 1\r\n", -1}, StatCase{"+OK 12\r\n", -1},
                                           StatCase{"+OK x 1\r\n", -1}, StatCase{"+OK  1 1\r\n", -1},
                                           StatCase{"+OK 99999999 1\r\n", -1}));

TEST_F(Pop3Test, ASevenCharacterStatCountsAsNoMessages) {
  Login();
  // The 0 that ParseStatCount gives for this line takes the path of an empty mailbox, not that of
  // a failure.
  client.OnDataArrival("+OK 3\r\n");
  EXPECT_EQ(LastSent(), "QUIT\r\n");
}

TEST_F(Pop3Test, AnUnreadableCountEndsSilentlyWithoutQuit) {
  Login();
  // A count of -1 is not handled like 0: STAT remains the last command, and no error box appears.
  client.OnDataArrival("+OK many 1\r\n");
  EXPECT_FALSE(client.active());
  EXPECT_EQ(LastSent(), "STAT\r\n");
  EXPECT_TRUE(w.errors.empty());
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one Pop3Test already has.
class ErrorReply : public Pop3Test, public ::testing::WithParamInterface<int> {};

TEST_P(ErrorReply, EndsTheSessionWithoutQuitKeepingWhatWasStored) {
  // The n-th reply of a two-message session is an error.
  const std::vector<std::string> replies = {
      "+OK hi\r\n",          "+OK\r\n",    "+OK in\r\n", "+OK 2 9\r\n", RetrReply(Message(1)),
      RetrReply(Message(2)), "+OK bye\r\n"};
  // The number of good replies before the error. With 4 the error answers RETR 1, with 6 it
  // answers QUIT.
  const int bad = GetParam();
  client.StartReceive(account);
  for (int i = 0; i < bad; ++i) client.OnDataArrival(replies[i]);
  const size_t sent_before = w.sent.size();
  const auto lines_before = w.lines;
  client.OnDataArrival("-ERR no\r\n");
  EXPECT_FALSE(client.active());
  EXPECT_EQ(w.sent.size(), sent_before) << "nothing is sent after an error reply";
  EXPECT_EQ(w.lines, lines_before);
  // Message 1 is the fifth reply, so it has been stored only when at least five good replies went
  // before.
  if (bad >= 5) {
    EXPECT_EQ(arrays.MailRawText[0], FromAnsi(Message(1)));
  }
  EXPECT_EQ(w.progress, 0);
  EXPECT_EQ(w.ended, 1);
  EXPECT_TRUE(w.errors.empty());
  // A new check starts again at message 1 with an empty buffer.
  w.sent.clear();
  // The same client is used again, so anything left from the failed session would show as a wrong
  // RETR number or as old text mixed into message 7. Entry 0 is overwritten even where message 1
  // had been stored.
  Login();
  client.OnDataArrival("+OK 1 9\r\n");
  EXPECT_EQ(LastSent(), "RETR 1\r\n");
  client.OnDataArrival(RetrReply(Message(7)));
  EXPECT_EQ(arrays.MailRawText[0], FromAnsi(Message(7)));
}
INSTANTIATE_TEST_SUITE_P(EachState, ErrorReply, ::testing::Values(0, 1, 2, 3, 4, 5, 6));

TEST_F(Pop3Test, ADroppedConnectionInTheMiddleOfAMessageIsReportedAndKeepsTheStoredOnes) {
  Login();
  client.OnDataArrival("+OK 3 9\r\n");
  client.OnDataArrival(RetrReply(Message(1)));
  // Message 2 has its status line and part of a header line when the connection drops. Only
  // finished messages are stored, so entry 1 stays empty and the list keeps its one line.
  client.OnDataArrival("+OK\r\nFrom: half");
  client.OnSocketError(10054, L"Connection reset by peer");
  ASSERT_EQ(w.errors.size(), 1u);
  EXPECT_EQ(w.errors[0], L"Error: #10054\r\nConnection reset by peer");
  EXPECT_FALSE(client.active());
  EXPECT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(arrays.MailRawText[0], FromAnsi(Message(1)));
  EXPECT_EQ(arrays.MailRawText[1], L"");
}

TEST_F(Pop3Test, APeerThatClosesInTheMiddleOfAMessageEndsTheSessionKeepingTheStoredOnes) {
  Login();
  client.OnDataArrival("+OK 3 9\r\n");
  client.OnDataArrival(RetrReply(Message(1)));
  client.OnDataArrival("+OK\r\nFrom: half");
  // A close by the server shows no error box, unlike a socket error. The rest is the same: no
  // QUIT, the stored message kept, the progress back at 0.
  client.OnPeerClosed();
  EXPECT_FALSE(client.active());
  EXPECT_TRUE(w.errors.empty());
  EXPECT_EQ(LastSent(), "RETR 2\r\n");
  EXPECT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.progress, 0);
  EXPECT_EQ(w.ended, 1);
}

TEST_F(Pop3Test, MoreThan1051MessagesStoresTheFirst1051AndEndsWithoutQuit) {
  Login();
  // The mailbox announces 1060 messages, but the arrays end at index 1050, which takes message
  // 1051. RETR 1052 is still sent and answered; with no entry for that message the session then
  // ends as a failure.
  client.OnDataArrival("+OK 1060 99999\r\n");
  for (int i = 1; i <= 1052; ++i) {
    // ASSERT leaves the test at the first wrong command instead of repeating the failure for the
    // remaining messages.
    ASSERT_EQ(LastSent(), "RETR " + std::to_string(i) + "\r\n");
    client.OnDataArrival(RetrReply(Message(i)));
  }
  EXPECT_FALSE(client.active());
  EXPECT_EQ(LastSent(), "RETR 1052\r\n");
  EXPECT_EQ(w.lines.size(), 1051u);
  EXPECT_EQ(arrays.MailRawText[1050], FromAnsi(Message(1051)));
}

TEST_F(Pop3Test, AnArrivalDuringTheEventsOfAStoredMessageWaitsItsTurn) {
  Login();
  client.OnDataArrival("+OK 2 9\r\n");
  // The handler runs again when message 2 is stored; without this flag it would feed the same
  // reply a second time.
  bool once = true;
  w.on_events = [&] {
    if (!once) return;
    once = false;
    // A server that sends ahead of the command: handled after this one.
    client.OnDataArrival(RetrReply(Message(2)));
    // Nothing has been sent in answer to the nested arrival, which shows that it was put aside
    // rather than handled inside the outer call.
    EXPECT_EQ(LastSent(), "RETR 1\r\n");
  };
  client.OnDataArrival(RetrReply(Message(1)));
  // By the time the outer call returns, RETR 2 has gone out, the waiting data has been taken as
  // its reply, and QUIT has followed.
  EXPECT_EQ(LastSent(), "QUIT\r\n");
  EXPECT_EQ(arrays.MailRawText[1], FromAnsi(Message(2)));
}

TEST_F(Pop3Test, AnErrorEventWhileEventsAreHandledEndsTheSessionCleanly) {
  Login();
  client.OnDataArrival("+OK 3 9\r\n");
  // The session ends inside ProcessEvents while message 1 is still being handled. On return the
  // client has to notice this, or it would send RETR 2 on a closed connection and move the
  // progress bar again.
  w.on_events = [&] { client.OnSocketError(10053, L"aborted"); };
  client.OnDataArrival(RetrReply(Message(1)));
  EXPECT_FALSE(client.active());
  EXPECT_EQ(LastSent(), "RETR 1\r\n");
  EXPECT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(arrays.MailRawText[0], FromAnsi(Message(1))) << "the message that came is kept";
  EXPECT_EQ(w.progress, 0) << "the bar of the ended session stays reset";
}

struct DeleteTest : Pop3Test {
  // Builds the state that a receive session leaves, where list line i and entry i belong together.
  // Two of the four arrays are filled, enough to see entries move in step. `n` may be at most
  // kMessageEntries, since the entries are indexed without a check.
  void FillList(int n) {
    for (int i = 0; i < n; ++i) {
      w.lines.push_back(L"line " + std::to_wstring(i + 1));
      arrays.MailRawText[i] = L"raw " + std::to_wstring(i + 1);
      arrays.MailFromText[i] = L"from " + std::to_wstring(i + 1);
    }
  }
  // Stops one reply earlier than Login: the PASS reply is left to the test, because the client
  // answers it with the first DELE or with QUIT.
  void LoginDelete() {
    client.StartDelete(account);
    client.OnDataArrival("+OK ready\r\n");
    client.OnDataArrival("+OK\r\n");
  }
};

TEST_F(DeleteTest, SelectedLinesAreDeletedLastFirstThenDroppedWithTheirEntries) {
  FillList(5);
  w.selected = {1, 3};
  LoginDelete();
  client.OnDataArrival("+OK logged in\r\n");
  EXPECT_EQ(LastSent(), "DELE 4\r\n");
  client.OnDataArrival("+OK deleted\r\n");
  EXPECT_EQ(LastSent(), "DELE 2\r\n");
  client.OnDataArrival("+OK deleted\r\n");
  EXPECT_EQ(LastSent(), "QUIT\r\n");
  EXPECT_EQ(w.lines.size(), 5u) << "lines go only after the QUIT reply";
  client.OnDataArrival("+OK bye\r\n");
  EXPECT_EQ(w.lines, (std::vector<std::wstring>{L"line 1", L"line 3", L"line 5"}));
  // The entries close up together with the lines: "raw 3" moves from index 2 to 1 and "raw 5" from
  // 4 to 2.
  EXPECT_EQ(arrays.MailRawText[0], L"raw 1");
  EXPECT_EQ(arrays.MailRawText[1], L"raw 3");
  EXPECT_EQ(arrays.MailRawText[2], L"raw 5");
  EXPECT_EQ(arrays.MailFromText[2], L"from 5");
  EXPECT_FALSE(client.DeleState());
  // The full list also shows that a delete session sends no STAT.
  EXPECT_EQ(w.sent,
            (std::vector<std::string>{"USER tester\r\n", "PASS secret\r\n", "DELE 4\r\n", "DELE 2\r\n", "QUIT\r\n"}));
}

TEST_F(DeleteTest, NoSelectedLineQuitsAtOnce) {
  FillList(2);
  LoginDelete();
  // With nothing selected there is no DELE to send, so the PASS reply is answered with QUIT and
  // both lines survive its reply.
  client.OnDataArrival("+OK in\r\n");
  EXPECT_EQ(LastSent(), "QUIT\r\n");
  client.OnDataArrival("+OK\r\n");
  EXPECT_EQ(w.lines.size(), 2u);
  EXPECT_FALSE(client.active());
}

TEST_F(DeleteTest, ARefusedDeleEndsWithoutQuitAndKeepsEveryLine) {
  FillList(5);
  w.selected = {0, 2, 4};
  LoginDelete();
  client.OnDataArrival("+OK in\r\n");
  client.OnDataArrival("+OK\r\n");
  EXPECT_EQ(LastSent(), "DELE 3\r\n");
  // DELE 5 had already been accepted. A POP3 server removes marked messages only after QUIT, so
  // ending without it cancels that deletion too, and the list must keep all five lines.
  client.OnDataArrival("-ERR no such message\r\n");
  EXPECT_FALSE(client.active());
  EXPECT_EQ(LastSent(), "DELE 3\r\n") << "no QUIT: the server keeps every message";
  EXPECT_EQ(w.lines.size(), 5u);
  EXPECT_EQ(arrays.MailRawText[4], L"raw 5");
}

TEST_F(Pop3Test, AConnectionRefusedAtOnceEndsTheSession) {
  w.refuse_connect = true;
  EXPECT_FALSE(client.StartReceive(account));
  EXPECT_FALSE(client.active());
  // The end is reported although no connection came about; otherwise the window would stay marked
  // as busy.
  EXPECT_EQ(w.ended, 1);
}

TEST_F(Pop3Test, AStartWhileASessionIsOpenFailsAndClosesIt) {
  Login();
  // This call closes the open session and makes no connection of its own, so `connects` stays at
  // 1. The next start finds nothing open and connects.
  EXPECT_FALSE(client.StartReceive(account));
  EXPECT_FALSE(client.active());
  EXPECT_EQ(w.connects, 1);
  EXPECT_EQ(w.closes, 1);
  EXPECT_TRUE(client.StartReceive(account));
  EXPECT_EQ(w.connects, 2);
}

TEST(MessageArrays, RemovingAnEntryMovesTheLaterOnesDown) {
  MessageArrayStore store;
  MessageArrays& a = store.arrays;
  for (int i = 0; i < kMessageEntries; ++i) a.MailSubjectText[i] = std::to_wstring(i);
  // Entries 1 to 1050 move to 0 to 1049, and the last one is cleared so that its text is not held
  // twice.
  a.RemoveEntry(0, kMessageEntries);
  EXPECT_EQ(a.MailSubjectText[0], L"1");
  EXPECT_EQ(a.MailSubjectText[1049], L"1050");
  EXPECT_EQ(a.MailSubjectText[1050], L"");
  // The array does have an index 5, but the list has just three lines. The entry therefore keeps
  // the "6" that the first removal put there.
  a.RemoveEntry(5, 3);  // beyond the list: nothing moves
  EXPECT_EQ(a.MailSubjectText[5], L"6");
}

TEST(Unstuff, OnlyALeadingDotAtALineStartGoes) {
  // "...x" loses one dot and keeps two, and the dot inside "a.b" stays. The dot of ".d" stays as
  // well, because its line follows a lone LF and not CR LF.
  EXPECT_EQ(UnstuffLines("..\r\n...x\r\na.b\r\n.c\n.d\r\n"), ".\r\n..x\r\na.b\r\nc\n.d\r\n");
}

// The one-pass text equals unstuffing then reading the bytes in the code
// page, for plain ASCII and for messages with other bytes.
TEST(MessageText, EqualsUnstuffingThenReadingTheCodePage) {
  // Bytes such as \xe9 take the text off the plain ASCII path. The last case passes its length of
  // 14, since a plain literal would end at the NUL.
  const std::string cases[] = {"",
                               ".",
                               "..\r\n",
                               "..\r\n...x\r\na.b\r\n.c\n.d\r\n",
                               "Subject: x\r\n\r\n.\r\n",
                               "\r\n.\r\n..\r\n",
                               "caf\xe9\r\n..\x80\x81\x9f\r\n.\xff\r\n",
                               std::string("nul\0inside\r\n.x", 14)};
  for (const std::string& c : cases) {
    EXPECT_EQ(MessageText(c.data(), c.size()), FromAnsi(UnstuffLines(c))) << c;
  }
  // The loop compares two functions with each other and would pass if both were wrong in the same
  // way; this line fixes the expected text itself.
  EXPECT_EQ(MessageText("..\r\n.a\r\n", 8), L".\r\na\r\n");
}

// The message taken as it arrives equals the text of the whole message,
// wherever the arrivals are cut: a dot to drop, the ending line or a CR LF
// split over two of them, a byte beyond ASCII after plain lines, a line
// ended by LF alone.
TEST(RetrievedText, InAnyPiecesEqualsTheTextOfTheWholeMessage) {
  // These messages are already stuffed, and none holds a line of a single dot, which would end it
  // early. "bare\n" shows that the ending line is recognised after a lone LF too, although a dot
  // to drop is not.
  const std::string messages[] = {"",
                                  "a\r\n",
                                  "..\r\n",
                                  "..\r\n...x\r\na.b\r\n.c\n.d\r\n",
                                  "Subject: x\r\n\r\n..\r\n",
                                  "\r\n..\r\n...\r\n\r\n",
                                  "bare\n",
                                  "lf then dot\n.x\r\n",
                                  "plain\r\n..x\r\ncaf\xe9\r\n..\x80\x81\x9f\r\n.\xff\r\n",
                                  std::string("nul\0inside\r\n..x\r\n", 17)};
  for (const std::string& m : messages) {
    const std::string reply = m + ".\r\n" + "+OK next\r\n";  // what follows is not taken
    const std::wstring whole = MessageText(m.data(), m.size());
    for (size_t piece = 1; piece <= reply.size(); ++piece) {
      RetrievedText t;
      // Odd piece sizes start without a size and even ones with the exact size, so the text must
      // come out the same with and without the hint.
      t.Start(piece % 2 ? 0 : m.size());
      bool done = false;
      // Feeding stops at the first true result, as the pieces after it belong to the next reply.
      // substr shortens the last piece when fewer bytes remain.
      for (size_t at = 0; at < reply.size() && !done; at += piece)
        done = t.Feed(std::string_view(reply).substr(at, piece));
      ASSERT_TRUE(done) << m << " in pieces of " << piece;
      EXPECT_EQ(t.Take(), whole) << m << " in pieces of " << piece;
    }
  }
}

TEST(RetrievedText, WaitsForTheEndingLineAndStartsEachMessageAfresh) {
  RetrievedText t;
  t.Start(0);
  EXPECT_FALSE(t.Feed("caf\xe9\r\n"));
  // The line "..", cut between its CR and LF, is message text and becomes "."; the single dot on
  // the next line is what ends the message.
  EXPECT_FALSE(t.Feed("..\r"));
  EXPECT_FALSE(t.Feed("\n.\r")) << "a dot and CR are not yet the ending line";
  EXPECT_TRUE(t.Feed("\n"));
  EXPECT_EQ(t.Take(), FromAnsi("caf\xe9\r\n.\r\n"));
  // A plain ASCII message follows one with a byte beyond ASCII, so a flag or bytes left over from
  // the first would show in the second.
  t.Start(3);
  EXPECT_TRUE(t.Feed("x\r\n.\r\n"));
  EXPECT_EQ(t.Take(), L"x\r\n") << "nothing of the message before";
}

TEST(AnnouncedOctets, ReadsTheSizeOfAPositiveStatusLine) {
  EXPECT_EQ(AnnouncedOctets("+OK 20480 octets"), 20480u);
  EXPECT_EQ(AnnouncedOctets("+OK 7"), 7u);
  // No number behind "+OK" gives 0, which RetrievedText::Start takes as no size announced.
  EXPECT_EQ(AnnouncedOctets("+OK message follows"), 0u);
  EXPECT_EQ(AnnouncedOctets("-ERR 20480"), 0u);
  EXPECT_EQ(AnnouncedOctets("+OK"), 0u);
  // The number is too large for 64 bits; the result is held at 67108864 bytes, so a false size
  // cannot ask for unlimited room.
  EXPECT_EQ(AnnouncedOctets("+OK 99999999999999999999999"), size_t{64} << 20) << "a lie is held to a bound";
}

TEST_F(Pop3Test, TheSplitGoesIntoTheWindowsOwnArrayBuffer) {
  // The old text makes an element that the client fails to overwrite visible.
  std::array<std::wstring, 4> window_buffer = {L"stale", L"stale", L"stale", L"stale"};
  MessageArrayStore own;
  Pop3Client c(w, own.arrays, &window_buffer);
  c.StartReceive(account);
  for (const char* r : {"+OK ready\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 100\r\n"}) c.OnDataArrival(r);
  c.OnDataArrival(RetrReply(Message(1)));
  EXPECT_EQ(&c.ArrayBuffer(), &window_buffer);
  // The subject is kept as it came, still encoded and with the blank behind the colon.
  EXPECT_EQ(window_buffer[0], L" =?iso-8859-1?Q?Caf=E9?= 1");
  EXPECT_EQ(window_buffer[1], L"");
  // The body moves on into its entry instead of being held twice.
  EXPECT_EQ(window_buffer[3], L"");
  EXPECT_EQ(own.body[0], L"body 1\r\n");
  EXPECT_EQ(own.raw[0], FromAnsi(Message(1)));
}

// The announced size is a hint for the buffer only: a status line that
// names too little, too much or nothing still gives the whole message.
TEST_F(Pop3Test, TheAnnouncedSizeNeverCutsOrPadsTheMessage) {
  // 14 bytes of header, 300 of text and 2 for the CR LF make the 316 that STAT announces below.
  // The cut at 100 falls inside the run of x, after 86 of them.
  const std::string body = "Subject: s\r\n\r\n" + std::string(300, 'x') + "\r\n";
  for (const std::string status : {"+OK 5 octets", "+OK 99999999999 octets", "+OK"}) {
    MessageArrayStore store;
    Pop3Client c(w, store.arrays);
    w.sent.clear();
    // Each round has its own client and store but shares the window, whose `sent` list was just
    // emptied so that the QUIT checked at the end belongs to this round.
    c.StartReceive(account);
    c.OnDataArrival("+OK ready\r\n");
    c.OnDataArrival("+OK\r\n");
    c.OnDataArrival("+OK\r\n");
    c.OnDataArrival("+OK 1 316\r\n");
    c.OnDataArrival(status + "\r\n" + body.substr(0, 100));
    c.OnDataArrival(body.substr(100) + ".\r\n");
    EXPECT_EQ(store.raw[0], FromAnsi(body)) << status;
    EXPECT_EQ(store.body[0], FromAnsi(std::string(300, 'x') + "\r\n")) << status;
    ASSERT_FALSE(w.sent.empty());
    EXPECT_EQ(w.sent.back(), "QUIT\r\n") << status;
  }
}

}  // namespace
}  // namespace vqmail
