/*
 * Finds a drive by walking the USB host controllers and hubs, then talks to it with descriptor
 * requests that the parent hub's driver sends to the drive's port. Enumeration goes from
 * controller to root hub to ports, calling itself for nested hubs, and fills one table of open hub
 * handles and one of device records that borrow them. A device index is a position in the second
 * table, valid until the next enumeration or CloseAll. Commands go through Send down to
 * SendDescriptorRequestOnHub; those for pages, sectors, keys and locks expect their caller to hold
 * a tunnel session open.
 */
#include "hub_device_manager.h"

#include <winioctl.h>
#include <usbioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config_pages.h"
#include "debug_trace.h"
#include "storage_id.h"
#include "system_port.h"
#include "usb_registry.h"

namespace vqdev {

namespace {

// Requests and replies are handled as raw bytes at fixed offsets, so a different structure packing
// would misplace fields without any error at run time. These checks stop the build instead.
static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == kDescriptorRequestHeader, "descriptor request header is 12 bytes");
static_assert(offsetof(USB_DESCRIPTOR_REQUEST, SetupPacket.wValue) == 6, "wValue at 6");
static_assert(sizeof(USB_NODE_INFORMATION) == 76, "node information is 76 bytes");
static_assert(sizeof(USB_NODE_CONNECTION_NAME) == 10, "connection name record is 10 bytes");
static_assert(sizeof(USB_ROOT_HUB_NAME) == 6, "root hub name record is 6 bytes");

// Connection information with room for 30 pipe records.
constexpr DWORD kConnectionInfoSize = 365;
// The record without pipes takes 35 bytes and a pipe takes 11, so 35 + 30 * 11 = 365.
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) + 30 * sizeof(USB_PIPE_INFO) == kConnectionInfoSize,
              "connection information buffer is 365 bytes");

constexpr DWORD kRecoverySleepMs = 100;

// The caller owns the returned handle; failure shows as INVALID_HANDLE_VALUE.
HANDLE OpenForRequests(const char* path) {
  return Port().Open(path, GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0);
}

// A name the USB stack answers in two steps: the record's own size first for
// the length it needs, then a record of that length. name is ANSI.
bool AskName(HANDLE h, DWORD code, ULONG connection, DWORD firstSize, size_t lengthAt, size_t nameAt,
             bool lengthMustExceedFirst, std::string* name) {
  std::vector<uint8_t> first(firstSize, 0);
  // Port queries read the port number from the first four bytes. In the root hub record those
  // bytes are the length field, which the driver overwrites, and connection is 0 there.
  std::memcpy(first.data(), &connection, sizeof connection);
  DWORD got = 0;
  if (!Port().Control(h, code, first.data(), firstSize, first.data(), firstSize, &got)) return false;
  ULONG needed = 0;
  std::memcpy(&needed, first.data() + lengthAt, sizeof needed);
  // A port record of 10 bytes has room for a terminator and no name, so a needed length of 10 is
  // refused while 12 passes. The root hub query only requires that its 6-byte record is covered.
  if (lengthMustExceedFirst ? needed <= firstSize : needed < firstSize) return false;
  // The length comes from the driver, so it is capped before it sizes an allocation.
  if (needed > 64 * 1024) return false;
  // The extra zero wchar_t lies beyond the length told to the driver, so the name stays terminated
  // even if the driver fills the whole record.
  std::vector<uint8_t> full(needed + sizeof(wchar_t), 0);
  std::memcpy(full.data(), &connection, sizeof connection);
  if (!Port().Control(h, code, full.data(), needed, full.data(), needed, &got)) return false;
  const auto* wide = reinterpret_cast<const wchar_t*>(full.data() + nameAt);
  // WideToAnsi is given no buffer size, so the room is generous: with needed 50 and nameAt 8, 42
  // bytes hold 21 wide characters and the buffer gets 86 bytes, four for each character and two
  // spare.
  std::vector<char> ansi((needed - nameAt) * 2 + 2, 0);
  if (!WideToAnsi(wide, ansi.data())) return false;
  *name = ansi.data();
  return true;
}

}  // namespace

CHubDeviceManager::CHubDeviceManager()
    : m_nDelay(kDefaultTunnelDelayMs),
      m_hCurrentHub(INVALID_HANDLE_VALUE),
      m_nCurrentPort(0),
      m_nHubCount(0),
      m_nDeviceCount(0) {
  for (auto& h : m_hHubs) h = INVALID_HANDLE_VALUE;
  std::memset(m_szHubNames, 0, sizeof m_szHubNames);
  std::memset(m_szDriverKey, 0, sizeof m_szDriverKey);
  std::memset(m_Devices, 0, sizeof m_Devices);
}

CHubDeviceManager::~CHubDeviceManager() { CloseAll(); }

int CHubDeviceManager::SetDelay(int ms) {
  m_nDelay = ms;
  return ms;
}

// Device records hold copies of the hub handles closed here. Setting the device count to zero puts
// those records out of reach of the index checks, so a stale handle is not used through them.
void CHubDeviceManager::CloseAll() {
  for (int i = 0; i < m_nHubCount; ++i) {
    if (m_hHubs[i] != INVALID_HANDLE_VALUE) Port().Close(m_hHubs[i]);
    m_hHubs[i] = INVALID_HANDLE_VALUE;
    m_szHubNames[i][0] = '\0';
  }
  // Cleared for the whole table, so that letters are looked up afresh after the next enumeration.
  for (auto& d : m_Devices) d.lettersResolved = 0;
  m_nHubCount = 0;
  m_nDeviceCount = 0;
}

// Only hubs kept open for a drive are in this list, and the comparison ignores case.
int CHubDeviceManager::IsHubKnown(const char* path) const {
  for (int i = 0; i < m_nHubCount; ++i)
    if (_stricmp(m_szHubNames[i], path) == 0) return 1;
  return 0;
}

// The pointer leads into the table itself, so it must not be kept across an enumeration or
// CloseAll.
const HubDeviceRecord* CHubDeviceManager::Record(int dev) const {
  return dev >= 0 && dev < m_nDeviceCount ? &m_Devices[dev] : nullptr;
}

// --- enumeration ----------------------------------------------------------------

int CHubDeviceManager::EnumerateHostControllers() {
  CloseAll();
  HubTrace("EnumerateHostControllers(new)");
  for (const std::string& path : Port().HostControllerPaths()) {
    HANDLE h = OpenForRequests(path.c_str());
    if (h == INVALID_HANDLE_VALUE) continue;
    EnumerateHostController(h);
    Port().Close(h);
  }
  // The count covers only hubs with a drive on them, so the numbered HCD0 to HCD9 paths are also
  // tried when the first pass worked but met no drive. Controller handles are needed just for the
  // root hub name and are closed at once, unlike those of the kept hubs.
  if (m_nHubCount == 0) {
    Trace("EnumerateHostControllers(Old)");
    HubTrace("EnumerateHostControllers(old)");
    for (int i = 0; i < 10; ++i) {
      char path[16];
      std::snprintf(path, sizeof path, "\\\\.\\HCD%d", i);
      HANDLE h = OpenForRequests(path);
      if (h == INVALID_HANDLE_VALUE) continue;
      EnumerateHostController(h);
      Port().Close(h);
    }
  }
  return m_nDeviceCount;
}

int CHubDeviceManager::Reenumerate() {
  CloseAll();
  Sleep(100);
  return EnumerateHostControllers();
}

// A listed index is accepted without asking the USB stack. Any other non-negative index triggers a
// full enumeration, which closes the hub handles and may give devices new positions.
bool CHubDeviceManager::Present(int dev) {
  if (dev < 0) return false;
  if (dev < m_nDeviceCount) return true;
  EnumerateHostControllers();
  return dev < m_nDeviceCount;
}

int CHubDeviceManager::EnumerateHostController(HANDLE controller) {
  HubTrace("EnumerateHostController");
  std::string name;
  if (!AskName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, 0, sizeof(USB_ROOT_HUB_NAME),
               offsetof(USB_ROOT_HUB_NAME, ActualLength), offsetof(USB_ROOT_HUB_NAME, RootHubName), false, &name)) {
    HubTrace("Get root hub name error");
    return 0;
  }
  HubTrace(name.c_str());
  return EnumerateHub(name.c_str());
}

// The result counts drives plugged directly into this hub; nested hubs register themselves during
// the port scan and so come before their parent in the table. The handle passes to m_hHubs only if
// a drive was found and a slot is free, and is closed on the other paths.
int CHubDeviceManager::EnumerateHub(const char* name) {
  HubTrace("EnumerateHub");
  const std::string path = std::string("\\\\.\\") + name;
  // The stored name needs its terminator too, so 511 characters is the longest path accepted. The
  // known-hub test keeps a hub reached twice from listing its drives twice.
  if (path.size() >= kHubNameSize || IsHubKnown(path.c_str())) return 0;
  HANDLE hub = OpenForRequests(path.c_str());
  if (hub == INVALID_HANDLE_VALUE) {
    HubTrace("EnumerateHubError");
    return 0;
  }
  USB_NODE_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  DWORD got = 0;
  if (!Port().Control(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info, &got)) {
    HubTrace("EnumerateHubError");
    Port().Close(hub);
    return 0;
  }
  const int before = m_nDeviceCount;
  const int found = EnumerateHubPorts(hub, info.u.HubInformation.HubDescriptor.bNumberOfPorts);
  if (found > 0 && m_nHubCount < kMaxHubs) {
    HubTrace("Find one HUB");
    std::memcpy(m_szHubNames[m_nHubCount], path.c_str(), path.size() + 1);
    m_hHubs[m_nHubCount++] = hub;
    return found;
  }
  if (found > 0) {
    // No room to keep this hub open: its devices cannot be reached, so they
    // are not listed either.
    for (int i = m_nDeviceCount - 1; i >= before; --i) {
      if (m_Devices[i].hub == hub) {
        std::memmove(&m_Devices[i], &m_Devices[i + 1],
                     sizeof(HubDeviceRecord) * static_cast<size_t>(m_nDeviceCount - i - 1));
        --m_nDeviceCount;
      }
    }
  }
  Port().Close(hub);
  return 0;
}

int CHubDeviceManager::EnumerateHubPorts(HANDLE hub, int ports) {
  HubTrace("EnumerateHubPorts");
  int found = 0;
  std::vector<uint8_t> buf(kConnectionInfoSize);
  for (int port = 1; port <= ports; ++port) {
    // The buffer serves as input and output, so the previous port's answer is wiped before the new
    // port number is set.
    std::fill(buf.begin(), buf.end(), 0);
    auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buf.data());
    info->ConnectionIndex = static_cast<ULONG>(port);
    DWORD got = 0;
    if (!Port().Control(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buf.data(), kConnectionInfoSize, buf.data(),
                        kConnectionInfoSize, &got))
      continue;
    if (info->ConnectionStatus == NoDeviceConnected) continue;
    // Hubs are followed before the stricter status test below, so a hub in another state than
    // DeviceConnected is still tried. Its drives do not add to found, since they belong to another
    // handle.
    if (info->DeviceIsHub) {
      std::string name;
      if (AskName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, static_cast<ULONG>(port), sizeof(USB_NODE_CONNECTION_NAME),
                  offsetof(USB_NODE_CONNECTION_NAME, ActualLength), offsetof(USB_NODE_CONNECTION_NAME, NodeName), true,
                  &name))
        EnumerateHub(name.c_str());
      continue;
    }
    if (info->ConnectionStatus != DeviceConnected) continue;
    const uint16_t vid = info->DeviceDescriptor.idVendor, pid = info->DeviceDescriptor.idProduct;
    char text[48];
    std::snprintf(text, sizeof text, "idVendor=%04X idProduct=%04X", vid, pid);
    Trace(text);
    if (vid != kDriveVendorId || pid != kDriveProductId) continue;
    Trace("Find Tarvo Device!");
    HubTrace("Find one device");
    std::string driverKey;
    // A drive without a readable driver key is still listed, with an empty key, because requests
    // need only the hub and port.
    if (!AskName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, static_cast<ULONG>(port),
                 sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME), offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, ActualLength),
                 offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName), true, &driverKey))
      driverKey.clear();
    // The tables hold 255 devices; a further one is not listed.
    if (m_nDeviceCount >= kMaxHubDevices) continue;
    // Cuts a long key to 511 characters plus terminator. The record's field has the same size, so
    // the whole buffer can be copied.
    std::snprintf(m_szDriverKey, sizeof m_szDriverKey, "%s", driverKey.c_str());
    HubDeviceRecord& r = m_Devices[m_nDeviceCount++];
    std::memset(&r, 0, sizeof r);
    r.hub = hub;
    r.port = port;
    r.idVendor = vid;
    r.idProduct = pid;
    std::memcpy(r.driverKey, m_szDriverKey, sizeof r.driverKey);
    ++found;
  }
  return found;
}

// --- requests ---------------------------------------------------------------------

int CHubDeviceManager::SendDescriptorRequestOnHub(HANDLE hub, int port, uint8_t command, uint16_t wIndex,
                                                  uint16_t wLength, void* reply, uint16_t replySize,
                                                  uint16_t* replied) {
  const TunnelRequest r{command, wIndex, wLength};
  std::vector<uint8_t> buf = BuildDescriptorRequest(static_cast<uint32_t>(port), r);
  Trace(RequestTraceText(r).c_str());
  DWORD got = 0;
  const BOOL ok = Port().Control(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buf.data(),
                                 static_cast<DWORD>(buf.size()), buf.data(), static_cast<DWORD>(buf.size()), &got);
  if (replied) *replied = 0;
  // got counts the 12-byte header as well, so 12 or less means no data. With got 20 and replySize
  // 2, 8 data bytes arrived and 2 are copied. The result reports only the control call, so a
  // caller that needs a full reply must check replied.
  if (ok && reply && replied && got > kDescriptorRequestHeader) {
    const DWORD data = std::min<DWORD>(got, static_cast<DWORD>(buf.size())) - kDescriptorRequestHeader;
    const uint16_t n = static_cast<uint16_t>(std::min<DWORD>(replySize, data));
    std::memcpy(reply, buf.data() + kDescriptorRequestHeader, n);
    *replied = n;
  }
  return ok ? 1 : 0;
}

int CHubDeviceManager::SendDescriptorRequest(int dev, uint8_t command, uint16_t wIndex, uint16_t wLength, void* reply,
                                             uint16_t replySize, uint16_t* replied) {
  if (replied) *replied = 0;
  if (dev < 0 || dev >= m_nDeviceCount) return 0;
  m_hCurrentHub = m_Devices[dev].hub;
  m_nCurrentPort = m_Devices[dev].port;
  return SendDescriptorRequestOnHub(m_hCurrentHub, m_nCurrentPort, command, wIndex, wLength, reply, replySize, replied);
}

// The lower layer copies reply data only when it also has a place for the count, so a scratch
// counter stands in when the caller passes none.
int CHubDeviceManager::Send(int dev, const TunnelRequest& r, void* reply, uint16_t replySize, uint16_t* replied) {
  uint16_t scratch = 0;
  return SendDescriptorRequest(dev, r.command, r.wIndex, r.wLength, reply, replySize, replied ? replied : &scratch);
}

// Returns 1 even after the recovery reads, whose results are not looked at; only a negative index
// gives 0. Whether the drive works shows in the command that follows.
int CHubDeviceManager::OpenTunnelSession(int dev) {
  if (dev < 0) return 0;
  Sleep(static_cast<DWORD>(m_nDelay));
  uint8_t reply[8];
  uint16_t got = 0;
  if (Send(dev, tunnel::Handshake(), reply, sizeof reply, &got) && got == 8) return 1;
  // A drive that missed the handshake is brought back by two page reads.
  Sleep(kRecoverySleepMs);
  std::vector<uint8_t> scratch(1024);
  Send(dev, tunnel::RecoveryPageRead(), scratch.data(), 1024);
  Send(dev, tunnel::RecoveryPageRead(), scratch.data(), 1024);
  return 1;
}

int CHubDeviceManager::CloseTunnelSession(int dev) {
  if (dev < 0) return 0;
  Sleep(static_cast<DWORD>(m_nDelay));
  uint8_t reply[2];
  return Send(dev, tunnel::SessionClose(), reply, sizeof reply);
}

// Sends the pieces in order and stops at the first failure. The data has no target of its own: the
// command sent next decides whether it becomes a page, a sector or a key block.
int CHubDeviceManager::PushData(int dev, const uint8_t* data, uint16_t len) {
  uint8_t reply[2];
  for (const TunnelRequest& r : tunnel::PushRequests(data, len))
    if (!Send(dev, r, reply, sizeof reply)) return 0;
  return 1;
}

// --- commands -----------------------------------------------------------------------

int CHubDeviceManager::ReadInfoBlock(int dev, uint8_t out[8]) {
  // The handshake answers the block; the close ends the session it opened.
  uint16_t got = 0;
  const int read = Send(dev, tunnel::Handshake(), out, 8, &got) && got == 8 ? 1 : 0;
  // Runs after a failed handshake as well.
  CloseTunnelSession(dev);
  return read;
}

int CHubDeviceManager::ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t reply[2]) {
  // The register answers 2 bytes into a buffer of 8.
  uint8_t buf[tunnel::kRegisterReplyBuffer] = {reply[0], reply[1]};
  const int read = Send(dev, tunnel::RegisterRead(reg, index), buf, sizeof buf);
  // buf starts with the caller's two bytes, so if no data arrives reply keeps what the caller put
  // there.
  std::memcpy(reply, buf, 2);
  return read;
}

// The preset also covers a short answer: a single 00 leaves FF in the second byte and counts as
// refused.
int CHubDeviceManager::StatusAccepted(int dev) {
  uint8_t status[2] = {0xFF, 0xFF};  // a failed read counts as refused
  Send(dev, tunnel::StatusRead(), status, 2);
  return status[0] == 0 && status[1] == 0 ? 1 : 0;
}

int CHubDeviceManager::AccessStatusClear(int dev, uint8_t code) {
  // The tunnel reports the register through the status read that follows.
  uint8_t reply[2] = {0, 0};
  ReadRegister(dev, kRegAccessStatus, code, reply);
  return StatusAccepted(dev);
}

int CHubDeviceManager::ReadConfigPage(int dev, uint8_t page, uint8_t out[512]) {
  return Send(dev, tunnel::PageRead(page), out, kPageSize);
}

int CHubDeviceManager::WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]) {
  // The data must reach the drive before the command that names the page; if a piece fails, that
  // command is not sent.
  if (!PushData(dev, in, kPageSize)) return 0;
  uint8_t reply[2];
  return Send(dev, tunnel::PageWrite(page), reply, sizeof reply);
}

// The address takes two requests, since wIndex carries just 16 bits; the second is skipped if the
// first fails.
int CHubDeviceManager::SetSectorAddress(int dev, uint32_t lba) {
  uint8_t reply[4];
  return Send(dev, tunnel::SectorAddressLow(lba), reply, sizeof reply) &&
                 Send(dev, tunnel::SectorAddressHigh(lba), reply, sizeof reply)
             ? 1
             : 0;
}

// One tunnel sequence per sector, stopping at the first that fails.
int CHubDeviceManager::ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf) {
  // A count of 0 returns 0. After a failure the sectors already read stay in buf.
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    result =
        SetSectorAddress(dev, lba + i) && Send(dev, tunnel::SectorRead(), buf + size_t{kSectorSize} * i, kSectorSize);
    if (!result) break;
  }
  return result;
}

int CHubDeviceManager::WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf) {
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t reply[4];
    // Address, data, then the write command, for one sector at a time. A failure does not undo
    // sectors written earlier.
    result = SetSectorAddress(dev, lba + i) && PushData(dev, buf + size_t{kSectorSize} * i, kSectorSize) &&
             Send(dev, tunnel::SectorWrite(), reply, sizeof reply);
    if (!result) break;
  }
  return result;
}

int CHubDeviceManager::KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) {
  const KeyBlock block = MakeKeyBlock(keyA, keyB);
  // The key block goes first, then the command that uses it, then the status read that gives the
  // drive's verdict. Success of the control calls alone does not mean the keys were accepted.
  if (!PushData(dev, block.data(), static_cast<uint16_t>(block.size()))) return 0;
  uint8_t reply[2];
  if (!Send(dev, tunnel::KeyCommand(code, op), reply, sizeof reply)) return 0;
  return StatusAccepted(dev);
}

int CHubDeviceManager::LockCommand(int dev, uint8_t code) {
  uint8_t reply[2];
  if (!Send(dev, tunnel::Lock(code, 1), reply, sizeof reply)) return 0;
  return StatusAccepted(dev);
}

int CHubDeviceManager::SetByteValue(int dev, uint8_t v) {
  uint8_t reply[2];
  return Send(dev, tunnel::SetByteValue(v), reply, sizeof reply);
}

int CHubDeviceManager::ReadByteValue(int dev, uint8_t* out) {
  uint8_t reply[2] = {0, 0};
  // On failure out is left untouched.
  if (!Send(dev, tunnel::ReadByteValue(), reply, sizeof reply)) return 0;
  *out = reply[0];
  return 1;
}

int CHubDeviceManager::SetSecondByteValue(int dev, uint8_t v) {
  uint8_t reply[2];
  return Send(dev, tunnel::SetSecondByteValue(v), reply, sizeof reply);
}

int CHubDeviceManager::SendRawRequest(int dev, const uint8_t req[5], void* buf, uint16_t bufSize, uint16_t* returned) {
  if (returned) *returned = 0;
  // A manager of its own for this one request, closed again afterwards.
  auto temporary = std::make_unique<CHubDeviceManager>();
  temporary->SetDelay(kDefaultTunnelDelayMs);
  temporary->EnumerateHostControllers();
  int sent = 0;
  if (dev >= 0 && dev < temporary->DeviceCount()) {
    uint16_t scratch = 0;
    // req holds the command, then wIndex and wLength, low byte first: 20 AA 55 02 00 gives command
    // 0x20, wIndex 0x55AA and wLength 2. dev counts in the temporary manager's own list.
    sent = temporary->SendDescriptorRequest(dev, req[0], static_cast<uint16_t>(req[1] | req[2] << 8),
                                            static_cast<uint16_t>(req[3] | req[4] << 8), buf, buf ? bufSize : 0,
                                            returned ? returned : &scratch);
  }
  temporary->CloseAll();
  return sent;
}

// --- identity and letters ------------------------------------------------------------------

int CHubDeviceManager::ReadIdentity(int dev, HubDeviceRecord* rec) {
  uint8_t page[512];
  OpenTunnelSession(dev);
  const int read = ReadConfigPage(dev, kIdentityPage, page);
  // Closed before the result is tested, so a failed read does not leave the session open. rec
  // changes only after a good read.
  CloseTunnelSession(dev);
  if (!read) return 0;
  rec->lunCountByte = page[kIdentityLunCountByte];
  for (int k = 0; k < kMaxLuns; ++k) std::memcpy(rec->inquiry[k], IdentityInquiry(page, k), 36);
  IdentitySerial(page, rec->serial);
  return 1;
}

int CHubDeviceManager::GetDriveLetters(int dev, char* out) {
  if (dev < 0 || dev >= m_nDeviceCount) return 0;
  HubDeviceRecord& r = m_Devices[dev];
  // The letters are kept until CloseAll clears the flag, so repeated calls need neither the drive
  // nor the registry.
  if (!r.lettersResolved) {
    std::memset(r.letters, 0, sizeof r.letters);
    // Without the identity page the LUNs are unknown; try again next time.
    if (!ReadIdentity(dev, &r)) return 0;
    char instance[kRegistryNameSize], parentIdPrefix[kRegistryNameSize];
    FindUsbInstanceByDriver(r.driverKey, r.idVendor, r.idProduct, instance, parentIdPrefix);
    std::string usbInstance = instance;
    if (parentIdPrefix[0]) usbInstance = std::string(parentIdPrefix) + "&" + r.serial;
    // The byte is the LUN count less one, so 0 means one LUN; larger values are held to kMaxLuns
    // to stay inside the inquiry table.
    const int luns = std::min<int>(r.lunCountByte, kMaxLuns - 1) + 1;
    for (int i = 0; i < luns; ++i) {
      char storageId[kStorageIdSize];
      BuildStorageId(r.inquiry[i], storageId);
      std::string stor = usbInstance;
      // Only an instance of exactly 16 characters gets the LUN number added, as in "&1" for the
      // second LUN.
      if (usbInstance.size() == 16) stor += "&" + std::to_string(i);
      char prefix[kRegistryValueSize];
      // A LUN without an entry keeps letter 0, so positions still match LUN numbers.
      if (!GetUsbstorParentIdPrefix(storageId, stor.c_str(), prefix)) continue;
      const std::string wanted = prefix[0] ? std::string(prefix) : stor;
      r.letters[i] = FindMountedDriveLetter(wanted.c_str());
    }
    r.lettersResolved = 1;
  }
  const int luns = std::min<int>(r.lunCountByte, kMaxLuns - 1) + 1;
  // Copies all 8 bytes, so out must have room for them. A gap is a zero byte, so callers should go
  // by the returned count and not by string length.
  std::memcpy(out, r.letters, sizeof r.letters);
  out[luns] = '\0';
  return luns;
}

int CHubDeviceManager::GetDriverKeyName(int dev, char* out) {
  if (!Present(dev)) return 0;
  std::memcpy(out, m_Devices[dev].driverKey, std::strlen(m_Devices[dev].driverKey) + 1);
  return 1;
}

int CHubDeviceManager::ProbeTunnelDevice(HANDLE hub, int port) {
  uint8_t reply[128];
  uint16_t got = 0;
  int result = -1;
  // Only a failed control call is retried. Any answer settles the result at once, and -1 stands
  // for still undecided.
  for (int attempt = 0; attempt < 2 && result < 0; ++attempt) {
    if (attempt > 0) Sleep(100);
    const TunnelRequest h = tunnel::Handshake();
    if (!SendDescriptorRequestOnHub(hub, port, h.command, h.wIndex, h.wLength, reply, 8, &got)) continue;
    if (got == 8 && reply[1] == 0x20 && reply[2] == 2) {
      Trace("Find Tarvo Device!");
      result = 1;
    } else {
      Trace("Find Other Device!");
      result = 0;
    }
  }
  // Reached when both handshakes failed. The first of the two 0x63 requests is sent without
  // checking; the second decides whether to go on.
  if (result < 0) {
    SendDescriptorRequestOnHub(hub, port, 0x63, 0, 128, reply, sizeof reply, &got);
    if (SendDescriptorRequestOnHub(hub, port, 0x63, 0, 128, reply, sizeof reply, &got)) {
      Trace("Flush Buffer OK!");
      // Cleared so that bytes left from the flush cannot pass for the expected answer, which is
      // 0x55AA low byte first.
      reply[0] = reply[1] = 0;
      SendDescriptorRequestOnHub(hub, port, 0x20, 0x55AA, 2, reply, 2, &got);
      if (reply[0] == 0xAA && reply[1] == 0x55) {
        Trace("Check DownStream Command OK!(Tarvo Device)");
        result = 1;
      } else {
        Trace("Check DownStream Command Fail!(Other Device)");
        result = 0;
      }
    } else {
      Trace("Flush Buffer Fail!(Other Device)");
      result = 0;
    }
  }
  // Sent whatever the outcome, since a handshake may have opened a session.
  const TunnelRequest c = tunnel::SessionClose();
  SendDescriptorRequestOnHub(hub, port, c.command, c.wIndex, c.wLength, reply, 2, &got);
  return result;
}

}  // namespace vqdev
