/*
 * Drives one TCP client connection from a message-only window, so that socket work and handlers
 * run on the thread that created the control. Connect starts a look-up on a detached thread, which
 * posts back to the window; OnResolved then opens the socket, whose events reach OnSocketEvent as
 * messages. Received bytes gather in received_ until a handler takes them, and unsent ones wait in
 * outgoing_ for Flush. generation_ rises with each Connect and Drop, which marks results of an
 * earlier attempt as stale. The creating thread must keep handling messages for a connection to
 * progress.
 */
#include "winsock_control.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <thread>

namespace vqplatform {

namespace {
constexpr UINT kSocketMessage = WM_APP + 0x51;
constexpr UINT kResolvedMessage = WM_APP + 0x52;
constexpr UINT_PTR kConnectTimer = 1;
constexpr size_t kReadPiece = 64 * 1024;
// Four read pieces, the most one FD_READ takes before the handler is called.
constexpr size_t kArrivalLimit = 256 * 1024;
const char kClassName[] = "VqWinsockControl";

void StartWinsock() {
  // A function-local static is initialised once even with several threads, so Winsock starts once
  // however many controls are made.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
}  // namespace

// A name look-up runs on its own thread (getaddrinfo cannot be cancelled);
// the control waits for it no longer than its connect time-out.
struct WinsockControl::Resolve {
  std::string host, port;
  // Owned jointly by the control and the look-up thread through a shared_ptr; whichever lets go
  // last frees the list, so the control can drop a look-up that is still running.
  addrinfo* result = nullptr;
  int error = 0;
  ~Resolve() {
    if (result) freeaddrinfo(result);
  }
};

WinsockControl::WinsockControl() {
  StartWinsock();
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  window_ = CreateWindowA(kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleA(nullptr), nullptr);
  // Set only after creation, so messages sent while the window is being created find no object and
  // get default handling.
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WinsockControl::~WinsockControl() {
  Drop();
  if (window_) {
    // Cleared before DestroyWindow, whose messages would otherwise reach an object that is being
    // destroyed.
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

LRESULT CALLBACK WinsockControl::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<WinsockControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self) return self->Handle(message, wparam, lparam);
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

LRESULT WinsockControl::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kSocketMessage:
      OnSocketEvent(static_cast<SOCKET>(wparam), WSAGETSELECTEVENT(lparam), WSAGETSELECTERROR(lparam));
      return 0;
    case kResolvedMessage:
      OnResolved(static_cast<uint64_t>(wparam));
      return 0;
    case WM_TIMER:
      if (wparam == kConnectTimer) {
        // A window timer repeats until killed, so the first tick ends it. The state test ignores a
        // tick that was already queued when the connection came up or failed.
        KillTimer(window_, kConnectTimer);
        if (state_ == sckResolvingHost || state_ == sckConnecting) Fail(WSAETIMEDOUT);
      }
      return 0;
  }
  return DefWindowProcA(window_, message, wparam, lparam);
}

bool WinsockControl::Connect() {
  if (state_ != sckClosed) {
    if (OnError) OnError(kInvalidState, ErrorDescription(kInvalidState));
    return false;
  }
  ++generation_;
  received_.clear();
  outgoing_.clear();
  outgoing_sent_ = 0;
  state_ = sckResolvingHost;
  auto job = std::make_shared<Resolve>();
  job->host = RemoteHost;
  job->port = std::to_string(RemotePort);
  resolve_ = job;
  // One timer covers both look-up and connect; FD_CONNECT or Drop stops it.
  SetTimer(window_, kConnectTimer, ConnectTimeoutMs, nullptr);
  // The thread gets copies and never touches the control itself, which may be gone before
  // getaddrinfo returns.
  const HWND window = window_;
  const uint64_t generation = generation_;
  std::thread([job, window, generation] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    job->error = getaddrinfo(job->host.c_str(), job->port.c_str(), &hints, &job->result);
    // Look-up errors outside the four known host errors are reported as host not found, so OnError
    // gets a number that ErrorDescription can name.
    if (job->error != 0 && job->error != WSAHOST_NOT_FOUND && job->error != WSANO_DATA && job->error != WSATRY_AGAIN &&
        job->error != WSANO_RECOVERY)
      job->error = WSAHOST_NOT_FOUND;
    PostMessageA(window, kResolvedMessage, static_cast<WPARAM>(generation), 0);
  }).detach();
  return true;
}

void WinsockControl::OnResolved(uint64_t generation) {
  // Drops late answers. If Connect makes the generation 1, Close makes it 2 and a new Connect 3,
  // the first look-up's message still carries 1 and is ignored.
  if (generation != generation_ || state_ != sckResolvingHost || !resolve_) return;
  // Taking the job over keeps the address list alive until connect has used it, and frees it when
  // this method returns.
  std::shared_ptr<Resolve> job = std::move(resolve_);
  if (job->error != 0 || !job->result) {
    Fail(job->error ? job->error : WSAHOST_NOT_FOUND);
    return;
  }
  state_ = sckHostResolved;
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) {
    Fail(WSAGetLastError());
    return;
  }
  // Also makes the socket non-blocking, so it must come before connect; otherwise connect would
  // hold up the message queue.
  WSAAsyncSelect(socket_, window_, kSocketMessage, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
  state_ = sckConnecting;
  if (connect(socket_, job->result->ai_addr, static_cast<int>(job->result->ai_addrlen)) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // WSAEWOULDBLOCK is the normal answer here: the outcome follows as FD_CONNECT.
    if (error != WSAEWOULDBLOCK) Fail(error);
  }
}

void WinsockControl::OnSocketEvent(SOCKET s, WORD event, WORD error) {
  if (s != socket_ || socket_ == INVALID_SOCKET) return;  // a socket closed before
  switch (event) {
    case FD_CONNECT:
      KillTimer(window_, kConnectTimer);
      if (error) {
        Fail(error);
        return;
      }
      state_ = sckConnected;
      if (OnConnect) OnConnect();
      // Safe to reach after a handler that closed the control, because Flush does nothing without
      // a socket.
      Flush();
      return;
    case FD_READ:
      // One event takes a bounded amount; Winsock announces the rest with a
      // new FD_READ. Arrivals of megabytes cost more in fresh memory for the
      // buffer and its text than the extra events do.
      Read(kArrivalLimit);
      FireArrival();
      return;
    case FD_WRITE:
      Flush();
      return;
    case FD_CLOSE: {
      // What the peer sent before it closed is still delivered first.
      Read(SIZE_MAX);
      FireArrival();
      // The arrival handler may have closed the control, or even begun another connection; the old
      // socket's close is then not reported.
      if (s != socket_) return;
      if (error) {
        Fail(error);
        return;
      }
      // The socket itself stays open until Close or a failure drops it.
      state_ = sckClosing;
      if (OnClose) OnClose();
      return;
    }
  }
}

void WinsockControl::Read(size_t limit) {
  // Straight into the arrival buffer. A read that comes back short has
  // emptied the socket for now (another FD_READ follows when more comes),
  // which saves asking once more only to hear "would block".
  size_t taken = 0;
  while (taken < limit) {
    const size_t want = std::min(kReadPiece, limit - taken);
    const size_t old = received_.size();
    // The buffer grows first and is then cut back to what came. With 100 bytes held and 1000
    // received, it goes from 100 to 65636 and back to 1100; the short read then ends the loop.
    received_.resize(old + want);
    const int got = recv(socket_, received_.data() + old, static_cast<int>(want), 0);
    received_.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) return;  // 0: closed (FD_CLOSE follows); error: would block or gone
    taken += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < want) return;
  }
}

void WinsockControl::FireArrival() {
  // A handler that lets window messages run sees no nested arrival: what
  // arrives meanwhile is announced once it has returned.
  if (firing_) {
    more_ = true;
    return;
  }
  firing_ = true;
  const uint64_t generation = generation_;
  // Repeats only if something arrived during the handler, bytes are still waiting and the
  // connection is the same. A Close inside the handler raises generation_ and so ends the loop.
  do {
    more_ = false;
    if (!received_.empty() && OnDataArrival) OnDataArrival(received_.size());
  } while (more_ && !received_.empty() && generation == generation_);
  firing_ = false;
}

bool WinsockControl::SendData(const std::string& bytes) {
  if (state_ != sckConnected || socket_ == INVALID_SOCKET) {
    if (OnError) OnError(kNotConnected, ErrorDescription(kNotConnected));
    return false;
  }
  // With everything sent, the buffer starts afresh; otherwise new bytes are added behind the
  // unsent ones, which keeps the order.
  if (outgoing_sent_ == outgoing_.size()) {
    outgoing_.clear();
    outgoing_sent_ = 0;
  }
  outgoing_.append(bytes);
  Flush();
  // Flush may have failed and left the state at sckError. True means the bytes were accepted, not
  // that they have all gone out.
  return state_ == sckConnected || state_ == sckClosing;
}

void WinsockControl::Flush() {
  while (socket_ != INVALID_SOCKET && outgoing_sent_ < outgoing_.size()) {
    const size_t left = outgoing_.size() - outgoing_sent_;
    // Pieces of at most 1 MB keep the cast to int in range; 2.5 MB goes out as 1, 1 and 0.5 MB if
    // each is taken whole.
    const int chunk = static_cast<int>(left > (1u << 20) ? (1u << 20) : left);
    const int sent = send(socket_, outgoing_.data() + outgoing_sent_, chunk, 0);
    if (sent == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) Fail(error);
      return;  // FD_WRITE comes when there is room again
    }
    // send may take less than asked. Advancing an offset avoids moving the remaining bytes to the
    // front each time.
    outgoing_sent_ += static_cast<size_t>(sent);
  }
  if (outgoing_sent_ == outgoing_.size()) {
    outgoing_.clear();
    // Gives back the memory of a large message, which clear alone would usually keep.
    outgoing_.shrink_to_fit();
    outgoing_sent_ = 0;
  }
}

std::string WinsockControl::GetData() {
  std::string data;
  // The swap empties the arrival buffer without copying its bytes.
  data.swap(received_);
  return data;
}

void WinsockControl::GetData(std::string& data) {
  // Cleared before the swap, so the caller's old contents do not turn into received data while its
  // memory becomes the next arrival buffer.
  data.clear();
  data.swap(received_);
}

void WinsockControl::Drop() {
  // Makes any look-up under way stale. received_ and state_ are left alone, so bytes that came
  // before a failure can still be taken; Close clears them.
  ++generation_;
  resolve_.reset();
  if (window_) KillTimer(window_, kConnectTimer);
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  outgoing_.clear();
  outgoing_sent_ = 0;
}

void WinsockControl::Close() {
  Drop();
  received_.clear();
  state_ = sckClosed;
}

void WinsockControl::Fail(int number) {
  // The connection is torn down and the state set before OnError runs, so a handler that calls
  // Close and then Connect is not refused.
  Drop();
  state_ = sckError;
  if (OnError) OnError(number, ErrorDescription(number));
}

std::string WinsockControl::LocalIP() const {
  sockaddr_in address{};
  int length = sizeof address;
  // Without a socket, or when its address cannot be read, the loopback address stands in.
  if (socket_ == INVALID_SOCKET || getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return "127.0.0.1";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

std::string WinsockControl::LocalHostName() const {
  char name[256] = {};
  if (gethostname(name, sizeof name) == 0) {
    std::string host = name;
    // A dot is taken as the sign of a full name; a bare machine name goes on to the canonical-name
    // look-up.
    if (host.find('.') != std::string::npos) return host;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (!host.empty() && getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0) {
      std::string canonical = result->ai_canonname ? result->ai_canonname : "";
      freeaddrinfo(result);
      if (canonical.find('.') != std::string::npos) return canonical;
    }
  }
  return "[" + LocalIP() + "]";
}

std::string WinsockControl::ErrorDescription(int number) {
  switch (number) {
    case kInvalidState:
      return "The control is busy with another connection";
    case kNotConnected:
      return "Not connected";
    case WSAECONNREFUSED:
      return "Connection refused";
    case WSAETIMEDOUT:
      return "Connection timed out";
    case WSAECONNRESET:
      return "Connection reset by the server";
    case WSAECONNABORTED:
      return "Connection aborted";
    case WSAENETUNREACH:
      return "Network unreachable";
    case WSAEHOSTUNREACH:
      return "Host unreachable";
    case WSAHOST_NOT_FOUND:
      return "Host not found";
    case WSATRY_AGAIN:
      return "Host not found (the name server may answer later)";
    case WSANO_RECOVERY:
      return "Name server failure";
    case WSANO_DATA:
      return "No address for this host name";
    case WSAEADDRNOTAVAIL:
      return "Address not available";
    case WSAENOBUFS:
      return "Out of buffer space";
    default:
      // Other codes keep their number in the text, so 10013 reads "Socket error 10013".
      return "Socket error " + std::to_string(number);
  }
}

}  // namespace vqplatform
