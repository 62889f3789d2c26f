// Helpers of the system port's tests: a fresh emulated drive, pass-through
// records and a walk of the emulated USB tree, written out here on their own.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <usbioctl.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"
#include "system_port.h"

namespace porttest {

// Only makes up a path and creates nothing. The process id separates parallel test programs, and
// the counter separates calls that fall in the same clock tick.
inline std::string TempDriveFolder() {
  char base[MAX_PATH];
  GetTempPathA(sizeof base, base);
  static int serial = 0;
  return std::string(base) + "vqport-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) +
         "-" + std::to_string(serial++);
}

// The error_code form does not throw for file system errors, so a file still held open leaves
// remains behind without failing the test.
inline void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The defaults describe a command that never ran; 0xFF keeps an unset status from passing for
// success, which is 0.
struct Passed {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD returned = 0;
  UCHAR status = 0xFF;
  std::vector<uint8_t> sense;
  ULONG transferred = 0;
};

// One command through IOCTL_SCSI_PASS_THROUGH_DIRECT; the sense area right
// after the record, or further on when `senseFarther`.
inline Passed PassThrough(vqdev::SystemPort& port, HANDLE volume, const std::vector<uint8_t>& cdb, bool dataIn,
                          void* data, ULONG length, bool senseFarther = false) {
  // The gap gives the sense data two possible places: right after the record, over the gap, or 64
  // bytes further on in the sense array.
  struct {
    SCSI_PASS_THROUGH_DIRECT spt;
    uint8_t gap[64];
    uint8_t sense[32];
  } buf;
  std::memset(&buf, 0, sizeof buf);
  buf.spt.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  buf.spt.TargetId = 1;
  buf.spt.CdbLength = static_cast<UCHAR>(cdb.size());
  buf.spt.SenseInfoLength = 24;
  // A command without data is marked as inbound, with a null buffer and length 0.
  buf.spt.DataIn = dataIn || length == 0 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  buf.spt.DataTransferLength = length;
  buf.spt.TimeOutValue = 4000;
  buf.spt.DataBuffer = length ? data : nullptr;
  buf.spt.SenseInfoOffset =
      senseFarther ? static_cast<ULONG>(offsetof(decltype(buf), sense)) : static_cast<ULONG>(sizeof buf.spt);
  // The command block may hold at most 16 bytes, the size of the record's Cdb array.
  std::memcpy(buf.spt.Cdb, cdb.data(), cdb.size());
  Passed p;
  DWORD returned = static_cast<DWORD>(-1);
  p.ok = port.Control(volume, IOCTL_SCSI_PASS_THROUGH_DIRECT, &buf, sizeof buf, &buf, sizeof buf, &returned);
  // Read straight after the control, before another call can replace the thread's last error.
  p.error = p.ok ? 0 : GetLastError();
  p.returned = returned;
  p.status = buf.spt.ScsiStatus;
  p.transferred = buf.spt.DataTransferLength;
  // The record is both input and output, so the offset, sense length and transfer count used here
  // are the values it holds after the call.
  const uint8_t* sense = reinterpret_cast<const uint8_t*>(&buf) + buf.spt.SenseInfoOffset;
  p.sense.assign(sense, sense + buf.spt.SenseInfoLength);
  return p;
}

// Pads to 16 bytes and puts 'V' and 'Q' last, so a caller can use at most the first 14. {0xCA,
// 0x11, 9} becomes CA 11 09, eleven zeros, then 56 51.
inline std::vector<uint8_t> VendorCdb(std::initializer_list<int> bytes) {
  std::vector<uint8_t> c(16, 0);
  size_t i = 0;
  for (int b : bytes) c[i++] = static_cast<uint8_t>(b);
  c[14] = 'V';
  c[15] = 'Q';
  return c;
}

// Keeps the low byte of each character, which is enough for plain ASCII names. The text must end
// in a zero; the callers here pass names from zeroed buffers.
inline std::string Narrow(const WCHAR* w) {
  std::string s;
  for (; *w; ++w) s.push_back(static_cast<char>(*w));
  return s;
}

// Where a device with the given identifiers hangs in the USB tree.
struct Found {
  // Left open for the caller, who sends Tunnel requests through it and has to close it. It stays
  // invalid when no device matched.
  HANDLE hub = INVALID_HANDLE_VALUE;
  ULONG port = 0;
  std::string driverKey;
  int hubsVisited = 0;
  int devicesSeen = 0;
  int matches = 0;
};

// Searches depth first, opening each hub by name and calling itself for hubs plugged into it. The
// counters in f add up over the whole walk.
inline void WalkHub(vqdev::SystemPort& port, const std::string& name, uint16_t vid, uint16_t pid, Found* f) {
  HANDLE hub = port.Open(("\\\\.\\" + name).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (hub == INVALID_HANDLE_VALUE) return;
  ++f->hubsVisited;
  USB_NODE_INFORMATION info{};
  DWORD n = 0;
  bool keep = false;
  if (port.Control(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info, &n)) {
    // USB hub ports are numbered from 1, so the last port is included.
    for (ULONG i = 1; i <= info.u.HubInformation.HubDescriptor.bNumberOfPorts; ++i) {
      uint8_t buf[365] = {};
      auto* conn = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buf);
      conn->ConnectionIndex = i;
      if (!port.Control(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buf, sizeof buf, buf, sizeof buf, &n)) continue;
      if (conn->ConnectionStatus != DeviceConnected) continue;
      if (conn->DeviceIsHub) {
        uint8_t nameBuf[512] = {};
        auto* cn = reinterpret_cast<USB_NODE_CONNECTION_NAME*>(nameBuf);
        cn->ConnectionIndex = i;
        if (port.Control(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, cn, sizeof nameBuf, cn, sizeof nameBuf, &n))
          WalkHub(port, Narrow(cn->NodeName), vid, pid, f);
        // A hub is left here before the device count, so devicesSeen covers end devices alone.
        continue;
      }
      ++f->devicesSeen;
      if (conn->DeviceDescriptor.idVendor != vid || conn->DeviceDescriptor.idProduct != pid) continue;
      ++f->matches;
      uint8_t keyBuf[512] = {};
      auto* dk = reinterpret_cast<USB_NODE_CONNECTION_DRIVERKEY_NAME*>(keyBuf);
      dk->ConnectionIndex = i;
      if (port.Control(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, dk, sizeof keyBuf, dk, sizeof keyBuf, &n))
        f->driverKey = Narrow(dk->DriverKeyName);
      f->port = i;
      keep = true;
    }
  }
  // Only a hub with a match stays open; the others are closed as the walk returns.
  if (keep) {
    f->hub = hub;
  } else {
    port.Close(hub);
  }
}

inline Found FindDevice(vqdev::SystemPort& port, uint16_t vid, uint16_t pid) {
  Found f;
  for (const std::string& path : port.HostControllerPaths()) {
    HANDLE hc = port.Open(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (hc == INVALID_HANDLE_VALUE) continue;
    USB_ROOT_HUB_NAME probe{};
    DWORD n = 0;
    // The name's size is not known beforehand: this call fetches ActualLength, and the next one
    // reads the name into a buffer of that size. A length no greater than the fixed structure
    // carries no name worth following.
    if (port.Control(hc, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &probe, sizeof probe, &n) &&
        probe.ActualLength > sizeof probe) {
      std::vector<uint8_t> buf(probe.ActualLength);
      if (port.Control(hc, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, buf.data(), probe.ActualLength, &n))
        WalkHub(port, Narrow(reinterpret_cast<USB_ROOT_HUB_NAME*>(buf.data())->RootHubName), vid, pid, &f);
    }
    port.Close(hc);
  }
  return f;
}

// One string-descriptor request to a hub port; the reply, or nothing.
inline bool Tunnel(vqdev::SystemPort& port, const Found& f, uint8_t command, uint16_t wIndex, uint16_t wLength,
                   std::vector<uint8_t>* reply = nullptr) {
  // Room for the 12-byte header and at least 255 bytes of reply: wLength 8 gives 267 bytes,
  // wLength 512 gives 524.
  std::vector<uint8_t> buf(12 + (wLength > 255 ? wLength : 255), 0);
  auto* req = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buf.data());
  req->ConnectionIndex = f.port;
  // The high byte 3 asks for a string descriptor and the low byte carries the command, so 0x10 is
  // sent as 0x0310.
  req->SetupPacket.wValue = static_cast<USHORT>(0x0300 + command);
  req->SetupPacket.wIndex = wIndex;
  req->SetupPacket.wLength = wLength;
  DWORD n = 0;
  if (!port.Control(f.hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buf.data(), static_cast<DWORD>(buf.size()),
                    buf.data(), static_cast<DWORD>(buf.size()), &n))
    return false;
  // n counts the header too: 20 bytes returned make an 8-byte reply, and 12 or fewer make an empty
  // one.
  if (reply) reply->assign(buf.begin() + 12, buf.begin() + (n > 12 ? n : 12));
  return true;
}

}  // namespace porttest
