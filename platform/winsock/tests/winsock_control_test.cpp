/*
 * Runs the socket control against real loopback sockets, with the test thread standing in for the
 * user-interface thread. The control reports through window messages, so waits for it go through
 * PumpUntil, while blocking peer calls such as accept and the bulk transfers run on helper threads
 * that leave the pump free. Listener supplies the server end, and ConnectedPeer joins it to a
 * control for tests that start from an open connection. The tests check that data is whole and in
 * order, and which state and error number each kind of failed connect leaves.
 */
#include "winsock_control.h"

#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

namespace vqplatform {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the thread's message queue until `done` holds or `limit` passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // The condition is tested before the limit, so one that already holds succeeds even with a limit
  // of zero.
  while (!done()) {
    if (Clock::now() > end) return false;
    // Wakes for queued input or after 20 ms, because a condition met by another thread's work
    // posts no message here.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG msg;
    // The wait reacts only to input that is new since the queue was last looked at, so the queue
    // is emptied before waiting again.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  return true;
}

// A listening socket on 127.0.0.1 and a peer thread with blocking calls.
struct Listener {
  SOCKET listener = INVALID_SOCKET;
  int port = 0;
  Listener() {
    WSADATA data;
    // Winsock counts its start-ups, so calling this for each Listener beside the control's own
    // call is allowed.
    WSAStartup(MAKEWORD(2, 2), &data);
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the system pick a free one; getsockname below reads
    // back which it was.
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    int length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  ~Listener() { closesocket(listener); }
  SOCKET Accept() { return accept(listener, nullptr, nullptr); }
};

// Connects the control to the listener; the server's end of the connection,
// or INVALID_SOCKET when the control did not get connected.
SOCKET ConnectedPeer(Listener& server, WinsockControl& control) {
  control.RemoteHost = "127.0.0.1";
  control.RemotePort = server.port;
  SOCKET peer = INVALID_SOCKET;
  // accept blocks, and the control cannot connect unless this thread pumps messages, so the two
  // waits need separate threads. The peer handle is read only after the join.
  std::thread accept_thread([&] { peer = server.Accept(); });
  const bool connected = control.Connect() && PumpUntil([&] { return control.State() == WinsockControl::sckConnected; },
                                                        std::chrono::seconds(10));
  if (!connected) closesocket(server.listener);  // ends the wait in accept
  accept_thread.join();
  if (connected) return peer;
  // The connection can be accepted although the control did not report it in time; the caller gets
  // no handle then, so it is closed here.
  if (peer != INVALID_SOCKET) closesocket(peer);
  return INVALID_SOCKET;
}

std::string RecvExactly(SOCKET s, size_t n) {
  std::string data;
  char buffer[65536];
  while (data.size() < n) {
    // Asks for a full buffer rather than the bytes still missing, so the result can be longer than
    // n when the peer sent more, and shorter when the connection ends early.
    const int got = recv(s, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    data.append(buffer, got);
  }
  return data;
}

TEST(WinsockControl, ConnectsSendsAndDeliversArrivalsThroughTheMessageQueue) {
  Listener server;
  WinsockControl control;
  std::string arrived;
  int arrivals = 0, closes = 0;
  bool connected = false;
  control.OnConnect = [&] { connected = true; };
  control.OnDataArrival = [&](size_t total) {
    // Must come before GetData, which empties the buffer and brings BytesReceived back to 0.
    EXPECT_EQ(total, control.BytesReceived());
    ++arrivals;
    arrived += control.GetData();
  };
  control.OnClose = [&] { ++closes; };
  int error_number = 0;
  control.OnError = [&](int n, const std::string&) { error_number = n; };
  control.RemoteHost = "127.0.0.1";
  control.RemotePort = server.port;
  ASSERT_TRUE(control.Connect());
  // The look-up result arrives as a message, and nothing has pumped the queue yet, so the state
  // cannot have moved on.
  EXPECT_NE(control.State(), WinsockControl::sckConnected) << "connecting goes on in the background";
  SOCKET peer = INVALID_SOCKET;
  std::thread accept_thread([&] { peer = server.Accept(); });
  ASSERT_TRUE(PumpUntil([&] { return control.State() == WinsockControl::sckConnected; }, std::chrono::seconds(10)));
  accept_thread.join();
  EXPECT_TRUE(connected);
  // The refusal calls OnError before Connect returns, so the error number can be checked without
  // pumping.
  EXPECT_FALSE(control.Connect()) << "a second connect on an open control is refused";
  EXPECT_EQ(error_number, WinsockControl::kInvalidState);
  EXPECT_EQ(control.State(), WinsockControl::sckConnected) << "and leaves the connection as it was";
  error_number = 0;

  // A large send goes out whole while the queue runs.
  std::string big(10 << 20, 'x');
  // Changes every 997th byte so that a lost or shifted block shows up: index 0 gets 'a', and index
  // 997 gets 'j' because 997 % 26 is 9.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] { received = RecvExactly(peer, big.size() + 7); });
  ASSERT_TRUE(control.SendData(big));
  // Has to queue behind whatever is left of the large send; the reader expects these 7 bytes last.
  ASSERT_TRUE(control.SendData("\r\nEND\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return received.size() >= big.size() + 7; }, std::chrono::seconds(30)));
  reader.join();
  EXPECT_TRUE(received == big + "\r\nEND\r\n") << "sent bytes differ";

  send(peer, "+OK hello\r\n", 11, 0);
  ASSERT_TRUE(PumpUntil([&] { return arrived.size() >= 11; }, std::chrono::seconds(10)));
  EXPECT_EQ(arrived, "+OK hello\r\n");
  // TCP keeps no message boundaries, so the 11 bytes may come in one arrival or several.
  EXPECT_GE(arrivals, 1);

  // Data sent just before the peer closes still arrives, then the close.
  send(peer, "last words\r\n", 12, 0);
  closesocket(peer);
  ASSERT_TRUE(PumpUntil([&] { return closes == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(arrived, "+OK hello\r\nlast words\r\n");
  // The peer's close alone does not bring the control back to sckClosed; that takes the Close call
  // below.
  EXPECT_EQ(control.State(), WinsockControl::sckClosing);
  EXPECT_EQ(error_number, 0);
  control.Close();
  EXPECT_EQ(control.State(), WinsockControl::sckClosed);
  EXPECT_FALSE(control.SendData("x"));
  EXPECT_EQ(error_number, WinsockControl::kNotConnected);
}

// A handler that takes the data into the same string every time gets every
// byte once and in order, over many arrivals; the by-value form still works
// in between.
TEST(WinsockControl, ArrivalsTakenIntoAReusedStringAreWholeAndInOrder) {
  Listener server;
  WinsockControl control;
  const SOCKET peer = ConnectedPeer(server, control);
  ASSERT_NE(peer, INVALID_SOCKET);
  std::string sent(3 << 20, '\0');
  // The i / 4093 term shifts the pattern at each 4093-byte step, so that blocks do not simply
  // repeat every 26 bytes. At i = 4093 the sum is 28652, a multiple of 26, giving 'a' where the
  // plain pattern would give 'z'.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  std::string reused, all;
  int arrivals = 0;
  control.OnDataArrival = [&](size_t) {
    if (++arrivals % 3 == 0) {
      all += control.GetData();
    } else {
      // The string still holds the previous arrival when it is passed in, so the total comes out
      // right only if GetData replaces the contents instead of adding to them.
      control.GetData(reused);
      all += reused;
    }
  };
  std::thread writer([&] {
    // 3145728 bytes make 62 pieces of 50000 and a last one of 45728. The sends can block until the
    // control reads, hence the separate thread.
    for (size_t at = 0; at < sent.size(); at += 50000)
      send(peer, sent.data() + at, static_cast<int>(std::min<size_t>(50000, sent.size() - at)), 0);
  });
  const bool whole = PumpUntil([&] { return all.size() >= sent.size(); }, std::chrono::seconds(30));
  writer.join();
  ASSERT_TRUE(whole) << all.size();
  EXPECT_TRUE(all == sent) << "received bytes differ";
  // More than three arrivals means both forms of GetData were used, since the third takes the
  // by-value one.
  EXPECT_GT(arrivals, 3);
  closesocket(peer);
}

TEST(WinsockControl, ArrivalsDuringAHandlerThatRunsTheQueueAreNotNested) {
  Listener server;
  WinsockControl control;
  const SOCKET peer = ConnectedPeer(server, control);
  ASSERT_NE(peer, INVALID_SOCKET);
  int depth = 0, deepest = 0, calls = 0;
  std::string all;
  control.OnDataArrival = [&](size_t) {
    ++depth;
    ++calls;
    deepest = std::max(deepest, depth);
    all += control.GetData();
    if (calls == 1) {
      send(peer, "second", 6, 0);
      // The condition never holds, so this pumps for the full 300 ms and gives "second" time to
      // arrive while the first handler is still on the stack.
      PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    --depth;
  };
  send(peer, "first", 5, 0);
  ASSERT_TRUE(PumpUntil([&] { return all.size() == 11; }, std::chrono::seconds(10)));
  EXPECT_EQ(all, "firstsecond");
  // "second" was announced only after the first handler returned; a nested call would have made
  // this 2.
  EXPECT_EQ(deepest, 1);
  closesocket(peer);
}

TEST(WinsockControl, ARefusedPortGivesTheErrorStateAndEventAtOnce) {
  int port;
  {
    // The listener closes at the end of this block, leaving a port number on which nothing
    // listens.
    Listener closed;  // a port that was free a moment ago
    port = closed.port;
  }
  WinsockControl control;
  int number = 0;
  std::string description;
  control.OnError = [&](int n, const std::string& d) {
    number = n;
    description = d;
  };
  control.RemoteHost = "127.0.0.1";
  control.RemotePort = port;
  const auto start = Clock::now();
  ASSERT_TRUE(control.Connect());
  ASSERT_TRUE(PumpUntil([&] { return control.State() == WinsockControl::sckError; }, std::chrono::seconds(10)));
  // Well below the default connect time-out of 20 s, so the error must come from the refusal and
  // not from the timer.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(number, WSAECONNREFUSED);
  EXPECT_EQ(description, "Connection refused");
  // The control can be closed and used again.
  control.Close();
  EXPECT_EQ(control.State(), WinsockControl::sckClosed);
}

TEST(WinsockControl, AHostThatDoesNotResolveEndsInTheErrorStateWithinTheBound) {
  WinsockControl control;
  control.ConnectTimeoutMs = 8000;
  int number = 0;
  control.OnError = [&](int n, const std::string&) { number = n; };
  // The .invalid top-level domain is reserved and never resolves.
  control.RemoteHost = "no-such-host.invalid";
  control.RemotePort = 110;
  const auto start = Clock::now();
  ASSERT_TRUE(control.Connect());
  ASSERT_TRUE(PumpUntil([&] { return control.State() == WinsockControl::sckError; }, std::chrono::seconds(20)));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(control.ConnectTimeoutMs + 2000));
  // Which number comes depends on how the resolver answers, or on the control's timer if it does
  // not answer in time.
  EXPECT_TRUE(number == WSAHOST_NOT_FOUND || number == WSANO_DATA || number == WSATRY_AGAIN || number == WSAETIMEDOUT ||
              number == WSANO_RECOVERY)
      << number;
}

TEST(WinsockControl, AConnectionThatHangsIsGivenUpAfterTheConnectTimeOut) {
  // A listener whose backlog is full never completes another handshake.
  Listener server;
  listen(server.listener, 0);
  std::vector<SOCKET> fillers;
  for (int i = 0; i < 8; ++i) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Non-blocking, so a connect that finds no room in the backlog returns at once. The fillers
    // stay open until the end to keep their places taken.
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(server.port));
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  WinsockControl control;
  control.ConnectTimeoutMs = 1500;
  int number = 0;
  control.OnError = [&](int n, const std::string&) { number = n; };
  control.RemoteHost = "127.0.0.1";
  control.RemotePort = server.port;
  const auto start = Clock::now();
  ASSERT_TRUE(control.Connect());
  ASSERT_TRUE(PumpUntil([&] { return control.State() == WinsockControl::sckError; }, std::chrono::seconds(10)));
  // The lower bound shows that the control really waited; it sits 100 ms under the time-out to
  // allow for timer granularity.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(number, WSAETIMEDOUT);
  for (SOCKET s : fillers) closesocket(s);
}

TEST(WinsockControl, LocalHostNameIsAFullNameOrABracketedAddress) {
  Listener server;
  WinsockControl control;
  control.RemoteHost = "127.0.0.1";
  control.RemotePort = server.port;
  std::thread accept_thread([&] { closesocket(server.Accept()); });
  ASSERT_TRUE(control.Connect());
  // The peer closes as soon as it has accepted, so the state may already be past sckConnected; the
  // higher values, sckClosing and sckError, end the wait too.
  ASSERT_TRUE(PumpUntil([&] { return control.State() >= WinsockControl::sckConnected; }, std::chrono::seconds(10)));
  accept_thread.join();
  const std::string name = control.LocalHostName();
  ASSERT_FALSE(name.empty());
  // The bracketed form is the fallback when no dotted name is found, and on this connection the
  // local address is the loopback one.
  if (name[0] == '[') {
    EXPECT_EQ(name, "[127.0.0.1]");
  } else {
    EXPECT_NE(name.find('.'), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vqplatform
