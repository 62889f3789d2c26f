/*
 * Runs SmtpSender against an in-memory server and checks what it sends, logs and reports, and how
 * each kind of failure ends the session. ScriptedPeer plays both the socket and the window:
 * SendData queues the script's replies, and ProcessMessages hands them to OnDataArrival one at a
 * time, so the sender's own waiting loop drives the whole exchange on one thread. Tests change the
 * script, the greeting or the connection state before SendMail, then read the recorded traffic.
 * The short waits set by Fixture keep the timeout cases quick.
 */
#include "smtp_sender.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vqmail {
namespace {

// A server in the test's hands: every command the sender sends is recorded,
// and the replies the script gives for it arrive, piece by piece, when the
// window next processes its messages.
class ScriptedPeer : public SmtpSocket, public SmtpWindow {
 public:
  std::function<std::vector<std::string>(const std::string& sent)> script;
  std::vector<std::string> greeting = {"220 test ready\r\n"};
  int connect_state = kConnectedState;
  std::vector<std::string> sent;
  std::vector<std::string> log;
  std::vector<int> progress;
  int state = 0;
  int closes = 0;
  bool drop_on_data = false;
  // Must be set before arrivals are pumped, since ProcessMessages calls through it unchecked;
  // Fixture does so in SetUp.
  SmtpSender* sender = nullptr;

  static constexpr int kConnectedState = 7;

  void Connect(const std::string& host, int port) override {
    host_ = host;
    port_ = port;
    state = connect_state;
    if (state == kConnectedState)
      for (auto& g : greeting) arrivals_.push_back(g);
  }
  int State() const override { return state; }
  bool SendData(const std::string& bytes) override {
    if (state != kConnectedState) return false;
    sent.push_back(bytes);
    // The send itself reports success and no reply is queued, so the sender can learn of the loss
    // only from State.
    if (drop_on_data && bytes.rfind("DATA", 0) == 0) {
      state = 9;  // the peer went away
      return true;
    }
    if (script)
      for (auto& r : script(bytes)) arrivals_.push_back(r);
    return true;
  }
  void Close() override {
    state = 0;
    ++closes;
  }
  std::string LocalHostName() override { return "client.example"; }
  void SetProgress(int value) override { progress.push_back(value); }
  void ClearLog() override { log.clear(); }
  void AddLog(const std::string& arrival) override { log.push_back(arrival); }
  // Delivers at most one piece per call, so a reply split over several strings reaches the sender
  // in separate arrivals. With nothing queued it returns at once instead of waiting.
  void ProcessMessages() override {
    ++pumps;
    if (arrivals_.empty()) return;
    const std::string next = arrivals_.front();
    arrivals_.pop_front();
    sender->OnDataArrival(next);
  }

  int pumps = 0;
  std::string host_;
  int port_ = 0;

 private:
  std::deque<std::string> arrivals_;
};

// The EHLO answer is one reply of three lines in two arrivals, so a full session logs eight
// entries for seven replies, greeting included. The message text has no fixed start and is
// recognised by its closing CR LF, dot, CR LF.
std::vector<std::string> Polite(const std::string& sent) {
  if (sent.rfind("EHLO", 0) == 0) return {"250-test\r\n", "250-8BITMIME\r\n250 HELP\r\n"};
  if (sent.rfind("MAIL", 0) == 0 || sent.rfind("RCPT", 0) == 0) return {"250 OK\r\n"};
  if (sent == "DATA\r\n") return {"354 go ahead\r\n"};
  if (sent.size() > 5 && sent.compare(sent.size() - 5, 5, "\r\n.\r\n") == 0) return {"250 queued\r\n"};
  if (sent == "QUIT\r\n") return {"221 bye\r\n"};
  return {"500 what\r\n"};
}

SmtpJob Job() {
  SmtpJob job;
  job.smtp_host = "mail.example";
  job.client_name = "[127.0.0.1]";
  job.message.from = "me@mail.example";
  job.message.to = "you@example.org";
  job.message.subject = "s";
  job.message.date = "Thu, 17 Dec 2026 13:05:09 +0100";
  job.message.body = ".hidden\r\nbody";
  return job;
}

struct Fixture : ::testing::Test {
  ScriptedPeer peer;
  // The peer is passed twice, once for each interface, and is declared first because the sender
  // keeps references to it.
  SmtpSender sender{peer, peer};
  void SetUp() override {
    peer.sender = &sender;
    peer.script = Polite;
    sender.reply_wait = std::chrono::milliseconds(300);
    sender.connect_wait = std::chrono::milliseconds(300);
  }
};

TEST_F(Fixture, DialogueInOrderWithStuffedDataAndProgress) {
  ASSERT_TRUE(sender.SendMail(Job()));
  EXPECT_EQ(peer.host_, "mail.example");
  EXPECT_EQ(peer.port_, 25);
  ASSERT_EQ(peer.sent.size(), 6u);
  EXPECT_EQ(peer.sent[0], "EHLO [127.0.0.1]\r\n");
  EXPECT_EQ(peer.sent[1], "MAIL FROM: me@mail.example\r\n");
  EXPECT_EQ(peer.sent[2], "RCPT TO: you@example.org\r\n");
  EXPECT_EQ(peer.sent[3], "DATA\r\n");
  EXPECT_EQ(peer.sent[4], DataTransmission(BuildMessageText(Job().message)));
  EXPECT_NE(peer.sent[4].find("\r\n..hidden\r\nbody\r\n"), std::string::npos);
  EXPECT_EQ(peer.sent[5], "QUIT\r\n");
  // 3 and 5 are not reported: the steps go from 2 to 4 and from 4 to 6.
  EXPECT_EQ(peer.progress, (std::vector<int>{0, 1, 2, 4, 6}));
  EXPECT_EQ(peer.closes, 1);
  // The log holds every arrival as it came, the greeting first.
  ASSERT_EQ(peer.log.size(), 8u);
  EXPECT_EQ(peer.log[0], "220 test ready\r\n");
  EXPECT_EQ(peer.log[2], "250-8BITMIME\r\n250 HELP\r\n");
  EXPECT_EQ(peer.log.back(), "221 bye\r\n");
}

TEST_F(Fixture, WithoutANameTheSocketNamesTheClient) {
  SmtpJob job = Job();
  job.client_name.clear();
  ASSERT_TRUE(sender.SendMail(job));
  EXPECT_EQ(peer.sent[0], "EHLO client.example\r\n");
}

TEST_F(Fixture, AReplyCountsOnceItsLastLineIsComplete) {
  // The EHLO reply's first line alone must not let MAIL FROM go: the rest of
  // it would then be read as the answer to MAIL FROM.
  peer.script = [](const std::string& s) -> std::vector<std::string> {
    // A hyphen after the code marks a line that is not the last, so this reply is complete only
    // with the fourth piece, which ends the "250 HELP" line.
    if (s.rfind("EHLO", 0) == 0) return {"250-te", "st\r\n250-SIZE\r\n", "250 HE", "LP\r\n"};
    if (s.rfind("MAIL", 0) == 0) return {"550 no such sender\r\n"};
    return Polite(s);
  };
  EXPECT_FALSE(sender.SendMail(Job()));
  ASSERT_EQ(peer.sent.size(), 2u) << "nothing follows a refused MAIL FROM";
  EXPECT_EQ(peer.closes, 1);
  EXPECT_EQ(peer.progress, (std::vector<int>{0, 1}));
}

TEST_F(Fixture, ARefusedRecipientSendsNoMessageText) {
  peer.script = [](const std::string& s) -> std::vector<std::string> {
    if (s.rfind("RCPT", 0) == 0) return {"550 unknown user\r\n"};
    return Polite(s);
  };
  EXPECT_FALSE(sender.SendMail(Job()));
  ASSERT_EQ(peer.sent.size(), 3u);
  EXPECT_EQ(peer.state, 0);
}

TEST_F(Fixture, ASilentServerEndsTheSessionAfterTheReplyWait) {
  peer.greeting.clear();
  peer.script = [](const std::string&) { return std::vector<std::string>{}; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sender.SendMail(Job()));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, sender.reply_wait);
  EXPECT_LT(took, sender.reply_wait * 3);
  // EHLO goes out as soon as the connection stands, without waiting for the greeting. The upper
  // time limit above shows that the session ends after this one unanswered wait.
  EXPECT_EQ(peer.sent.size(), 1u);
  EXPECT_EQ(peer.closes, 1);
}

TEST_F(Fixture, AConnectionThatFailsEndsTheSessionWithoutSending) {
  peer.connect_state = 9;
  EXPECT_FALSE(sender.SendMail(Job()));
  EXPECT_TRUE(peer.sent.empty());
  EXPECT_EQ(peer.closes, 1);
}

TEST_F(Fixture, AConnectionThatNeverCompletesEndsWithinTheConnectWait) {
  // Neither connected nor failed, so only the clock can end this wait.
  peer.connect_state = 6;  // connecting, for ever
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sender.SendMail(Job()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, sender.connect_wait * 3);
  EXPECT_TRUE(peer.sent.empty());
}

TEST_F(Fixture, APeerThatDropsEndsTheWaitAtOnce) {
  peer.drop_on_data = true;
  // Far longer than the five seconds allowed below, so the test passes only if the lost
  // connection, not the timeout, ends the wait.
  sender.reply_wait = std::chrono::seconds(30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sender.SendMail(Job()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(peer.sent.back(), "DATA\r\n");
}

TEST_F(Fixture, AnotherCodeStaysUntilTheNextArrivalReplacesIt) {
  // The greeting (220) is what the EHLO wait sees first.
  peer.script = [](const std::string& s) -> std::vector<std::string> {
    if (s.rfind("EHLO", 0) == 0) return {"250 ok\r\n"};
    return Polite(s);
  };
  // The EHLO wait meets 220 twice before its 250 arrives, and must neither accept nor give up on
  // either.
  peer.greeting = {"220 a\r\n", "220 b\r\n"};
  EXPECT_TRUE(sender.SendMail(Job()));
}

TEST_F(Fixture, WaitReplyTakesTheLastOfSeveralRepliesInOneArrival) {
  sender.OnDataArrival("220 hi\r\n250 ok\r\n");
  EXPECT_EQ(sender.SmtpReply(), "250 ok\r\n");
  // The peer starts at state 0, which WaitReply would take for a lost connection. A matched reply
  // is then cleared, so the same 250 cannot satisfy the next wait as well.
  peer.state = 7;
  EXPECT_TRUE(sender.WaitReply("250"));
  EXPECT_TRUE(sender.SmtpReply().empty());
}

}  // namespace
}  // namespace vqmail
