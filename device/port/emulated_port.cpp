/*
 * Answers device calls for an emulated drive and passes the rest to the next port. Open recognises
 * a path, stores a Node for it and returns an event handle as its key; Control, Flush and Close
 * look that handle up and forward it when it is not in the map. Control then branches on the
 * node's kind: SCSI requests on a volume go to the drive, while hub requests are answered from a
 * fixed bus table combined with the drive's state, read afresh on each request. The mutex guards
 * the handle map alone and is not held while the drive works.
 */
#include "emulated_port.h"

#include <winioctl.h>
#include <ntddscsi.h>
#include <usbioctl.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace vqdev {

const char kEmulatedControllerPath[] =
    "\\\\?\\pci#ven_1b36&dev_000d&subsys_11001af4&rev_01#3&vqemu&0&18#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";

namespace {

// The bus the emulated drive hangs on: a root hub with a keyboard on port 1
// and an external hub on port 3; behind that hub a mouse on port 1 and the
// drive on port 2. The rest of the ports are empty.
struct PortLayout {
  enum What { kEmpty, kDevice, kHub, kDrive } what;
  // Placeholders on the drive's port: Hub takes its ids from the drive's state and its driver key
  // from NamesFor.
  uint16_t vendor, product;
  const char* driverKey;
};

struct HubLayout {
  const char* name;
  PortLayout ports[4];
};

// The position in this table is the hub number kept in Node::index: 0 is the root hub, 1 the
// external one. Hub relies on this when it names kHubs[1] for a port holding a hub and reports
// number 1 as bus powered.
const HubLayout kHubs[2] = {
    {"USB#ROOT_HUB20#4&1d2c3b4a&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
     {{PortLayout::kDevice, 0x413C, 0x2113, "{4D36E96B-E325-11CE-BFC1-08002BE10318}\\0000"},
      {PortLayout::kEmpty, 0, 0, ""},
      {PortLayout::kHub, 0x05E3, 0x0608, "{36FC9E60-C465-11CF-8056-444553540000}\\0003"},
      {PortLayout::kEmpty, 0, 0, ""}}},
    {"USB#VID_05E3&PID_0608#5&2f0e1d3c&0&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}",
     {{PortLayout::kDevice, 0x046D, 0xC077, "{4D36E96F-E325-11CE-BFC1-08002BE10318}\\0001"},
      {PortLayout::kDrive, 0, 0, ""},
      {PortLayout::kEmpty, 0, 0, ""},
      {PortLayout::kEmpty, 0, 0, ""}}},
};
constexpr int kPortsPerHub = 4;

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because toupper is undefined for negative values, which a plain char
    // above 127 can have.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Widens char by char without a code page, which is right for ASCII text.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A name record (length field, then UTF-16 text) of the USB stack: the whole
// record when it fits, else the length it needs and an empty name.
BOOL PutName(void* out, DWORD outSize, size_t lengthAt, size_t nameAt, const std::string& name, DWORD* returned) {
  const std::wstring text = Wide(name);
  // The length counts the fields in front of the name and the terminator. With the name at offset
  // 8, ten characters need 8 + 11 * 2 = 30 bytes.
  const DWORD needed = static_cast<DWORD>(nameAt + (text.size() + 1) * sizeof(wchar_t));
  if (!out || outSize < nameAt + sizeof(wchar_t)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* base = static_cast<uint8_t*>(out);
  // The needed length is written even when the name doesn't fit, and the call still succeeds. A
  // caller can thus ask with a small buffer, read the length and ask again with enough room.
  std::memcpy(base + lengthAt, &needed, sizeof needed);
  if (outSize >= needed) {
    std::memcpy(base + nameAt, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    *returned = needed;
  } else {
    std::memset(base + nameAt, 0, sizeof(wchar_t));
    *returned = static_cast<DWORD>(nameAt + sizeof(wchar_t));
  }
  return TRUE;
}

USB_DEVICE_DESCRIPTOR DeviceDescriptor(const PortLayout& p, uint16_t vendor, uint16_t product) {
  USB_DEVICE_DESCRIPTOR d{};
  d.bLength = sizeof d;
  d.bDescriptorType = 1;
  d.bcdUSB = 0x0200;
  d.bDeviceClass = p.what == PortLayout::kHub ? 9 : 0;
  d.bMaxPacketSize0 = 64;
  d.idVendor = vendor;
  d.idProduct = product;
  d.bcdDevice = 0x0100;
  // Only the drive announces strings; index 0 means that a device has none. This agrees with Hub,
  // where the other devices answer a string request for number 0 alone.
  d.iManufacturer = p.what == PortLayout::kDrive ? 1 : 0;
  d.iProduct = p.what == PortLayout::kDrive ? 2 : 0;
  d.iSerialNumber = p.what == PortLayout::kDrive ? 3 : 0;
  d.bNumConfigurations = 1;
  return d;
}

}  // namespace

EmulatedPort::EmulatedPort(std::unique_ptr<emu::Drive> drive, SystemPort& next)
    : drive_(std::move(drive)), next_(next) {}

EmulatedPort::~EmulatedPort() {
  // Closes the events of handles still open. No lock is taken, so no other thread may be using the
  // port by now.
  for (auto& n : nodes_) CloseHandle(n.first);
}

// Copies the node out under the lock, so the caller can go on without it and a Close on another
// thread can't remove the record being used.
bool EmulatedPort::Find(HANDLE handle, Node* node) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = nodes_.find(handle);
  if (it == nodes_.end()) return false;
  *node = it->second;
  return true;
}

// Every emulated handle is a real handle (an event), so that it can never be
// mistaken for a handle Win32 gave out.
HANDLE EmulatedPort::Track(const Node& node) {
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!h) return INVALID_HANDLE_VALUE;
  std::lock_guard<std::mutex> g(mutex_);
  nodes_[h] = node;
  return h;
}

HANDLE EmulatedPort::Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  const std::string p = path ? path : "";
  // Both rights are required. A volume opened with one of them gets a node that is not writable,
  // and PassThrough refuses it.
  const bool writable = (access & GENERIC_READ) && (access & GENERIC_WRITE);
  emu::State s;
  // Matches exactly six characters such as \\.\E: with the letter at index 4 and the colon at 5.
  // Peek comes last, so the drive is asked only for paths of this form; if it fails, the path is
  // treated like any other.
  if (p.size() == 6 && p.compare(0, 4, "\\\\.\\") == 0 && p[5] == ':' && drive_->Peek(&s)) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[4])));
    // The position of a letter is its LUN: with letters "EF", F gives LUN 1.
    const size_t lun = s.letters.find(letter);
    if (lun != std::string::npos) {
      // Tested before the access rights, so an absent drive reports "not ready" to a plain user
      // too.
      if (!s.connected) {
        SetLastError(ERROR_NOT_READY);
        return INVALID_HANDLE_VALUE;
      }
      if (disposition != OPEN_EXISTING || (writable && !s.admin)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
      }
      return Track({Kind::kVolume, static_cast<int>(lun), writable});
    }
    // A plain user may not open the system volume for writing.
    char windows[MAX_PATH] = {};
    // This concerns a real volume: with Windows in C:\Windows, \\.\C: is refused here and not
    // passed on. It makes the emulated user's lack of admin rights hold for the system volume as
    // well, whatever rights the process really has.
    if (!s.admin && (access & GENERIC_WRITE) && GetWindowsDirectoryA(windows, sizeof windows) &&
        std::toupper(static_cast<unsigned char>(windows[0])) == letter) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (SameText(p, kEmulatedControllerPath)) {
    if (disposition != OPEN_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return Track({Kind::kController, 0, writable});
  }
  for (int hub = 0; hub < 2; ++hub) {
    // The prefix is added here because the names reported by the hub and controller requests come
    // without it; a caller puts it in front before opening.
    if (SameText(p, std::string("\\\\.\\") + kHubs[hub].name)) return Track({Kind::kHub, hub, writable});
  }
  return next_.Open(path, access, share, disposition, flags);
}

BOOL EmulatedPort::Close(HANDLE handle) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = nodes_.find(handle);
    if (it != nodes_.end()) {
      // The node is removed and the event closed under one lock. Windows may hand the same handle
      // value out again at once, and a lookup of it must not find the old node.
      nodes_.erase(it);
      return CloseHandle(handle);
    }
  }
  return next_.Close(handle);
}

BOOL EmulatedPort::Flush(HANDLE handle) {
  Node n;
  if (!Find(handle, &n)) return next_.Flush(handle);
  // A volume holds nothing back in this port, so a flush succeeds without reaching the drive.
  return n.kind == Kind::kVolume ? TRUE : Fail(ERROR_INVALID_FUNCTION);
}

BOOL EmulatedPort::Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned) {
  Node n;
  if (!Find(handle, &n)) return next_.Control(handle, code, in, inSize, out, outSize, returned);
  // The handlers write through this pointer unchecked, so a null one is replaced. It is zeroed
  // before the branch so that a failing request reports no bytes.
  DWORD scratch = 0;
  if (!returned) returned = &scratch;
  *returned = 0;
  switch (n.kind) {
    case Kind::kVolume:
      return Volume(n, code, in, inSize, out, outSize, returned);
    case Kind::kHub:
      return Hub(n, code, in, inSize, out, outSize, returned);
    case Kind::kController:
      return Controller(code, out, outSize, returned);
  }
  return Fail(ERROR_INVALID_FUNCTION);
}

BOOL EmulatedPort::Volume(const Node& node, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                          DWORD* returned) {
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
      return PassThrough(node, in, inSize, out, outSize, returned);
    // These four requests share one answer: success while the drive is connected. No lock or mount
    // state is recorded, so a lock here does not keep another handle out.
    case FSCTL_LOCK_VOLUME:
    case FSCTL_UNLOCK_VOLUME:
    case FSCTL_DISMOUNT_VOLUME:
    case FSCTL_IS_VOLUME_MOUNTED: {
      emu::State s;
      if (!drive_->Peek(&s) || !s.connected) return Fail(ERROR_NOT_READY);
      return TRUE;
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
      emu::State s;
      // The entry looked at for LUN n is number 2 * n, so LUN 1 uses rights[2]. A LUN that is not
      // open there has no geometry to report.
      if (!drive_->Peek(&s) || !s.connected || !s.rights[2 * node.index].open) return Fail(ERROR_NOT_READY);
      // The smallest accepted buffer holds the geometry and the disk size, 24 + 8 = 32 bytes. The
      // full structure is larger, so the copy below is cut to what the caller has room for.
      if (!out || outSize < sizeof(DISK_GEOMETRY) + sizeof(LARGE_INTEGER)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      DISK_GEOMETRY_EX g{};
      const bool cd = emu::IsCdRom(s, node.index);
      // Widened before multiplying: at 512 bytes a sector, 8388608 sectors already make 4 GiB, one
      // more than 32 bits can hold.
      const uint64_t bytes = static_cast<uint64_t>(emu::LunSectors(s, node.index)) * emu::kSectorBytes;
      g.Geometry.BytesPerSector = cd ? 2048 : 512;
      g.Geometry.MediaType = RemovableMedia;
      g.Geometry.TracksPerCylinder = 255;
      g.Geometry.SectorsPerTrack = 63;
      // Whole cylinders only. With 512-byte sectors a cylinder is 255 * 63 * 512 = 8225280 bytes,
      // so 1 GiB gives 130 and the rest is dropped; DiskSize keeps the exact figure.
      g.Geometry.Cylinders.QuadPart = static_cast<LONGLONG>(bytes / (255ull * 63 * g.Geometry.BytesPerSector));
      g.DiskSize.QuadPart = static_cast<LONGLONG>(bytes);
      const DWORD n = std::min<DWORD>(outSize, sizeof g);
      std::memcpy(out, &g, n);
      *returned = n;
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
}

BOOL EmulatedPort::PassThrough(const Node& node, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
  if (!node.writable) return Fail(ERROR_ACCESS_DENIED);
  if (!in || !out || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT) || outSize < sizeof(SCSI_PASS_THROUGH_DIRECT))
    return Fail(ERROR_INVALID_PARAMETER);
  SCSI_PASS_THROUGH_DIRECT spt;
  // Working on a copy lets the caller pass the same buffer as in and out: the request has been
  // read in full before anything is written.
  std::memcpy(&spt, in, sizeof spt);
  // The Cdb field holds 16 bytes, hence the upper limit. The sense range is added in 64 bits
  // because in 32 bits an offset of 4294967295 plus 18 would wrap to 17 and pass the test.
  if (spt.Length != sizeof(SCSI_PASS_THROUGH_DIRECT) || spt.CdbLength == 0 || spt.CdbLength > 16 ||
      spt.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED || (spt.DataTransferLength && !spt.DataBuffer) ||
      (spt.SenseInfoLength && static_cast<uint64_t>(spt.SenseInfoOffset) + spt.SenseInfoLength > outSize))
    return Fail(ERROR_INVALID_PARAMETER);

  emu::ScsiCommand cmd;
  // Points into the local copy, which outlives the Scsi call below.
  cmd.cdb = spt.Cdb;
  cmd.cdbLength = spt.CdbLength;
  cmd.lun = static_cast<uint8_t>(node.index);  // the port driver addresses the volume's own LUN
  cmd.length = spt.DataTransferLength;
  cmd.data = static_cast<uint8_t*>(spt.DataBuffer);
  // The length decides first: without data there is no direction, whatever DataIn says. With data,
  // everything except OUT is taken as IN, including UNSPECIFIED.
  cmd.direction = cmd.length == 0                     ? emu::Direction::kNone
                  : spt.DataIn == SCSI_IOCTL_DATA_OUT ? emu::Direction::kOut
                                                      : emu::Direction::kIn;
  const emu::ScsiOutcome o = drive_->Scsi(cmd);
  // Only a command that never reached the drive fails the call. One that the drive rejected still
  // returns TRUE with its status in ScsiStatus, so callers have to check both.
  if (!o.delivered) return Fail(ERROR_IO_DEVICE);

  spt.ScsiStatus = o.status;
  spt.DataTransferLength = o.transferred;
  DWORD senseBytes = 0;
  if (o.status == emu::kStatusCheckCondition && spt.SenseInfoLength) {
    senseBytes = std::min<DWORD>(spt.SenseInfoLength, emu::kSenseBytes);
    std::memcpy(static_cast<uint8_t*>(out) + spt.SenseInfoOffset, o.sense.data(), senseBytes);
  }
  // Reports the sense bytes really copied, which is 0 unless the status was CHECK CONDITION and
  // the caller asked for some. The returned size then reaches to their end: offset 48 with 18
  // bytes gives 66.
  spt.SenseInfoLength = static_cast<UCHAR>(senseBytes);
  std::memcpy(out, &spt, sizeof spt);
  *returned = senseBytes ? spt.SenseInfoOffset + senseBytes : static_cast<DWORD>(sizeof spt);
  return TRUE;
}

BOOL EmulatedPort::Controller(DWORD code, void* out, DWORD outSize, DWORD* returned) {
  // The root hub's name is all the controller can tell; a walk over the bus begins with it and
  // goes on through Hub.
  if (code != IOCTL_USB_GET_ROOT_HUB_NAME) return Fail(ERROR_INVALID_FUNCTION);
  return PutName(out, outSize, offsetof(USB_ROOT_HUB_NAME, ActualLength), offsetof(USB_ROOT_HUB_NAME, RootHubName),
                 kHubs[0].name, returned);
}

BOOL EmulatedPort::Hub(const Node& node, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) {
  const HubLayout& hub = kHubs[node.index];
  emu::State s;
  if (!drive_->Peek(&s)) return Fail(ERROR_GEN_FAILURE);
  // The names are worked out from the serial number at each request, so the driver key follows the
  // drive's current state.
  const emu::DeviceNames names = emu::NamesFor(emu::Serial(s));

  // Handled ahead of the port checks because this request describes the hub itself and carries no
  // port number.
  if (code == IOCTL_USB_GET_NODE_INFORMATION) {
    if (!out || outSize < sizeof(USB_NODE_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    USB_NODE_INFORMATION info{};
    info.NodeType = UsbHub;
    USB_HUB_DESCRIPTOR& d = info.u.HubInformation.HubDescriptor;
    d.bDescriptorLength = 9;
    d.bDescriptorType = 0x29;
    d.bNumberOfPorts = kPortsPerHub;
    d.wHubCharacteristics = 0x0009;
    // Counted in steps of 2 ms, so 50 means 100 ms.
    d.bPowerOnToPowerGood = 50;
    d.bHubControlCurrent = 100;
    info.u.HubInformation.HubIsBusPowered = node.index == 1;
    std::memcpy(out, &info, sizeof info);
    *returned = sizeof info;
    return TRUE;
  }

  // The remaining requests name a port in their first field.
  if (!in || inSize < sizeof(ULONG)) return Fail(ERROR_INVALID_PARAMETER);
  ULONG index = 0;
  std::memcpy(&index, in, sizeof index);
  // Ports are numbered from 1, the array from 0: port 3 is ports[2]. Port 0 must be refused here,
  // or the index would wrap.
  if (index < 1 || index > kPortsPerHub) return Fail(ERROR_INVALID_PARAMETER);
  const PortLayout& port = hub.ports[index - 1];
  // The drive's port looks empty while the drive is disconnected; the keyboard, hub and mouse are
  // there all the time.
  const bool present = port.what != PortLayout::kEmpty && (port.what != PortLayout::kDrive || s.connected);
  const uint16_t vendor = port.what == PortLayout::kDrive ? emu::VendorIdOf(s) : port.vendor;
  const uint16_t product = port.what == PortLayout::kDrive ? emu::ProductIdOf(s) : port.product;

  switch (code) {
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION: {
      if (!out || outSize < sizeof(USB_NODE_CONNECTION_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      // A byte vector, not a plain structure, because the pipe records are appended behind the
      // fixed part.
      std::vector<uint8_t> record(sizeof(USB_NODE_CONNECTION_INFORMATION), 0);
      auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(record.data());
      info->ConnectionIndex = index;
      info->ConnectionStatus = present ? DeviceConnected : NoDeviceConnected;
      if (present) {
        info->DeviceDescriptor = DeviceDescriptor(port, vendor, product);
        info->CurrentConfigurationValue = 1;
        info->DeviceIsHub = port.what == PortLayout::kHub;
        // Gives each port its own address: hub 0 uses 2 to 5 and hub 1 uses 6 to 9, so the drive
        // on port 2 of hub 1 gets 1 * 4 + 2 + 1 = 7.
        info->DeviceAddress = static_cast<USHORT>(node.index * 4 + index + 1);
        if (port.what == PortLayout::kDrive) {
          // Bulk in and bulk out of the mass-storage interface.
          for (uint8_t endpoint : {0x81, 0x02}) {
            USB_PIPE_INFO pipe{};
            pipe.EndpointDescriptor.bLength = 7;
            pipe.EndpointDescriptor.bDescriptorType = 5;
            pipe.EndpointDescriptor.bEndpointAddress = endpoint;
            pipe.EndpointDescriptor.bmAttributes = 2;
            pipe.EndpointDescriptor.wMaxPacketSize = 512;
            const auto* b = reinterpret_cast<const uint8_t*>(&pipe);
            record.insert(record.end(), b, b + sizeof pipe);
          }
          // The pointer is taken anew because the inserts may have moved the vector's storage,
          // leaving info dangling.
          reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(record.data())->NumberOfOpenPipes = 2;
        }
      }
      // A buffer with room for the fixed part alone is accepted: the pipe records are cut off,
      // while NumberOfOpenPipes still says 2.
      const DWORD n = std::min<DWORD>(outSize, static_cast<DWORD>(record.size()));
      std::memcpy(out, record.data(), n);
      *returned = n;
      return TRUE;
    }
    case IOCTL_USB_GET_NODE_CONNECTION_NAME: {
      if (inSize < sizeof(USB_NODE_CONNECTION_NAME) || !out || outSize < sizeof(USB_NODE_CONNECTION_NAME))
        return Fail(ERROR_INVALID_PARAMETER);
      // Only a hub on the port has a name.
      const std::string name = present && port.what == PortLayout::kHub ? kHubs[1].name : "";
      // PutName fills in the length and the name but not this field. For a port without a hub the
      // call succeeds with an empty name.
      static_cast<USB_NODE_CONNECTION_NAME*>(out)->ConnectionIndex = index;
      return PutName(out, outSize, offsetof(USB_NODE_CONNECTION_NAME, ActualLength),
                     offsetof(USB_NODE_CONNECTION_NAME, NodeName), name, returned);
    }
    case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: {
      if (inSize < sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME) || !out ||
          outSize < sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME))
        return Fail(ERROR_INVALID_PARAMETER);
      // Unlike the connection name, a driver key can't be empty here: asking an unoccupied port is
      // an error.
      if (!present) return Fail(ERROR_DEVICE_NOT_CONNECTED);
      static_cast<USB_NODE_CONNECTION_DRIVERKEY_NAME*>(out)->ConnectionIndex = index;
      return PutName(out, outSize, offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, ActualLength),
                     offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName),
                     port.what == PortLayout::kDrive ? names.driverKey : port.driverKey, returned);
    }
    case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: {
      if (inSize < sizeof(USB_DESCRIPTOR_REQUEST) || !out || outSize < sizeof(USB_DESCRIPTOR_REQUEST))
        return Fail(ERROR_INVALID_PARAMETER);
      USB_DESCRIPTOR_REQUEST req;
      std::memcpy(&req, in, sizeof req);
      const uint16_t wValue = req.SetupPacket.wValue, wIndex = req.SetupPacket.wIndex,
                     wLength = req.SetupPacket.wLength;
      // The size check above keeps this subtraction from going below zero. The buffer must have
      // room behind the request for all wLength bytes, even if the reply turns out shorter.
      if (outSize - sizeof(USB_DESCRIPTOR_REQUEST) < wLength) return Fail(ERROR_INVALID_PARAMETER);
      if (!present) return Fail(ERROR_DEVICE_NOT_CONNECTED);
      std::vector<uint8_t> reply;
      // The high byte is the descriptor type, the low byte its number: 0x0302 asks for string 2.
      const uint8_t type = static_cast<uint8_t>(wValue >> 8), number = static_cast<uint8_t>(wValue);
      if (type == 1 && number == 0) {
        const USB_DEVICE_DESCRIPTOR d = DeviceDescriptor(port, vendor, product);
        const auto* b = reinterpret_cast<const uint8_t*>(&d);
        reply.assign(b, b + sizeof d);
      } else if (type == 3 && port.what == PortLayout::kDrive) {
        // The drive's firmware takes string requests as its command tunnel.
        emu::TunnelOutcome o = drive_->Tunnel(number, wIndex, wLength);
        // The drive gets every string number, 0 included, because its branch comes before the
        // language list. The number, wIndex and wLength together carry the command.
        if (!o.completed) return Fail(ERROR_GEN_FAILURE);
        reply = std::move(o.reply);
      } else if (type == 3 && number == 0) {
        reply = {4, 3, 0x09, 0x04};  // US English only
      } else {
        return Fail(ERROR_GEN_FAILURE);
      }
      // A device may have more than was asked for: the 18-byte device descriptor requested with
      // wLength 8 is cut to 8. Behind the 12-byte request that makes 20 bytes returned.
      if (reply.size() > wLength) reply.resize(wLength);
      std::memcpy(out, &req, sizeof req);
      std::memcpy(static_cast<uint8_t*>(out) + sizeof req, reply.data(), reply.size());
      *returned = static_cast<DWORD>(sizeof req + reply.size());
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
}

std::vector<std::string> EmulatedPort::HostControllerPaths() {
  std::vector<std::string> paths = next_.HostControllerPaths();
  // Appended last, so the real controllers keep their order and the emulated one is found by the
  // same walk.
  paths.push_back(kEmulatedControllerPath);
  return paths;
}

namespace {

// Wine prefers its own built-in WNASPI32.DLL even when a path is given,
// unless the library is marked as one to take from the disk.
void PreferLibraryOnDisk(const char* module) {
  // Only Wine's ntdll exports this function, so on Windows the registry is left alone.
  if (!GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) return;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\DllOverrides", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  // The size counts the terminator: six letters and a NUL make 7. The value stays in the user's
  // registry after the process ends.
  RegSetValueExA(key, module, 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), 7);
  RegCloseKey(key);
}

}  // namespace

// The stand-in ASPI library from the program's own folder, by full path, so
// that no other WNASPI32.DLL of the system is ever picked.
HMODULE EmulatedPort::LoadAspiLibrary(const char* name) {
  if (!name || !SameText(name, "WNASPI32.DLL")) return next_.LoadAspiLibrary(name);
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result as large as the buffer means the path was cut short, and a cut path would lead to the
  // wrong folder.
  if (n == 0 || n >= sizeof path) return nullptr;
  std::string full(path, n);
  // Keeps everything up to the last separator: C:\App\run.exe becomes C:\App\WNASPI32.DLL.
  full = full.substr(0, full.find_last_of("\\/") + 1) + "WNASPI32.DLL";
  // Checked before the override is written, so a missing library leaves the registry untouched.
  if (GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  PreferLibraryOnDisk("wnaspi32");
  return LoadLibraryA(full.c_str());
}

// The module loaded above is an ordinary Win32 module, so the next port can look up its functions
// and free it like its own.
FARPROC EmulatedPort::ProcAddress(HMODULE module, const char* name) { return next_.ProcAddress(module, name); }

BOOL EmulatedPort::FreeAspiLibrary(HMODULE module) { return next_.FreeAspiLibrary(module); }

}  // namespace vqdev
