// A system port in front of another that keeps every hub tunnel request it
// passes on (command, wIndex, wLength), and can alter a request's reply the
// way a different device would answer.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <usbioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hub_request.h"
#include "system_port.h"

namespace vqtest {

class CountingPort : public vqdev::SystemPort {
 public:
  explicit CountingPort(vqdev::SystemPort& next) : next_(next) {}

  std::vector<vqdev::TunnelRequest> requests;
  int passThroughs = 0;  // SCSI pass-through controls passed on
  // Called after a completed tunnel request with its reply bytes and the
  // count of them; may change both.
  std::function<void(const vqdev::TunnelRequest&, uint8_t* reply, DWORD* replyBytes)> alter;

  int Count(uint8_t command) const {
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const vqdev::TunnelRequest& r) { return r.command == command; }));
  }
  // The requests between each handshake and the close that follows it.
  std::vector<std::vector<vqdev::TunnelRequest>> SessionBodies() const {
    std::vector<std::vector<vqdev::TunnelRequest>> bodies;
    bool in = false;
    for (const auto& r : requests) {
      if (r.command == 0x10) {
        bodies.emplace_back();
        in = true;
      } else if (r.command == 0x11) {
        in = false;
      } else if (in) {
        bodies.back().push_back(r);
      }
    }
    return bodies;
  }

  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    return next_.Open(path, access, share, disposition, flags);
  }
  BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    const BOOL ok = next_.Control(handle, code, in, inSize, out, outSize, returned);
    if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) ++passThroughs;
    if (code != IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION || !in || inSize < 12) return ok;
    const auto* b = static_cast<const uint8_t*>(in);
    vqdev::TunnelRequest r{static_cast<uint8_t>(b[6]), static_cast<uint16_t>(b[8] | b[9] << 8),
                           static_cast<uint16_t>(b[10] | b[11] << 8)};
    requests.push_back(r);
    if (ok && alter && returned && *returned >= 12) {
      DWORD bytes = *returned - 12;
      alter(r, static_cast<uint8_t*>(out) + 12, &bytes);
      *returned = 12 + bytes;
    }
    return ok;
  }
  BOOL Flush(HANDLE handle) override { return next_.Flush(handle); }
  BOOL Close(HANDLE handle) override { return next_.Close(handle); }
  std::vector<std::string> HostControllerPaths() override { return next_.HostControllerPaths(); }
  HMODULE LoadAspiLibrary(const char* name) override { return next_.LoadAspiLibrary(name); }
  FARPROC ProcAddress(HMODULE module, const char* name) override { return next_.ProcAddress(module, name); }
  BOOL FreeAspiLibrary(HMODULE module) override { return next_.FreeAspiLibrary(module); }

 private:
  vqdev::SystemPort& next_;
};

}  // namespace vqtest
