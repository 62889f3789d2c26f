// The mail windows' socket control: one TCP client connection over
// Winsock2 whose events (connected, data arrival, peer closed, error) come
// through the message queue of the thread that created the control, so its
// handlers run on the user-interface thread like any window message.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vqplatform {

class WinsockControl {
 public:
  enum State {
    sckClosed = 0,
    sckOpen = 1,
    sckListening = 2,
    sckConnectionPending = 3,
    sckResolvingHost = 4,
    sckHostResolved = 5,
    sckConnecting = 6,
    sckConnected = 7,
    sckClosing = 8,  // the peer has closed its side
    sckError = 9,
  };

  // Error numbers beside the Winsock ones.
  static constexpr int kInvalidState = 40020;  // operation not allowed in this state
  static constexpr int kNotConnected = 40006;  // no connection to send on

  WinsockControl();
  ~WinsockControl();
  WinsockControl(const WinsockControl&) = delete;
  WinsockControl& operator=(const WinsockControl&) = delete;

  std::string RemoteHost;
  int RemotePort = 0;
  // How long resolving and connecting may take together before the control
  // gives up with error 10060 and the error state.
  DWORD ConnectTimeoutMs = 20000;

  // Starts resolving and connecting; the outcome comes as Connect or Error.
  // False (and nothing started) when the control is not closed.
  bool Connect();
  int State() const { return state_; }
  // Queues the bytes and sends what the connection takes now; the rest
  // goes out as the connection drains. False when not connected.
  bool SendData(const std::string& bytes);
  // Takes every byte received so far.
  std::string GetData();
  // The same into `data`, whose room the control keeps for the next
  // arrivals: a session that passes the same string each time receives into
  // memory already in use instead of fresh blocks.
  void GetData(std::string& data);
  size_t BytesReceived() const { return received_.size(); }
  void Close();

  // The client's name for EHLO: its fully qualified host name, else its
  // address on this connection in square brackets.
  std::string LocalHostName() const;
  std::string LocalIP() const;

  std::function<void()> OnConnect;
  std::function<void(size_t bytes_total)> OnDataArrival;
  std::function<void()> OnClose;
  std::function<void(int number, const std::string& description)> OnError;

  static std::string ErrorDescription(int number);

 private:
  struct Resolve;
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void OnResolved(uint64_t generation);
  void OnSocketEvent(SOCKET s, WORD event, WORD error);
  void Read(size_t limit);
  void FireArrival();
  void Flush();
  void Fail(int number);
  void Drop();

  HWND window_ = nullptr;
  SOCKET socket_ = INVALID_SOCKET;
  int state_ = sckClosed;
  uint64_t generation_ = 0;
  std::shared_ptr<Resolve> resolve_;
  std::string received_;
  std::string outgoing_;
  size_t outgoing_sent_ = 0;
  bool firing_ = false;
  bool more_ = false;
};

}  // namespace vqplatform
