#include "scsi_device_manager.h"

#include <ntddscsi.h>
#include <objbase.h>
#include <winioctl.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config_pages.h"
#include "debug_trace.h"
#include "storage_id.h"
#include "system_port.h"
#include "win9x_registry.h"

namespace vqdev {

namespace {

// The pass-through record with its sense area behind it. On 32-bit
// Windows the record is 44 bytes, the sense area starts at 48 and the
// whole buffer is 124 bytes; on 64-bit the platform's own record size
// counts and the sense area follows it.
struct PassThroughBuffer {
  SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG filler;
  UCHAR sense[76];
};

#if !defined(_WIN64)
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "pass-through record is 44 bytes");
static_assert(offsetof(PassThroughBuffer, sense) == 48, "sense area at 48");
static_assert(sizeof(PassThroughBuffer) == 124, "pass-through buffer is 124 bytes");
#endif

constexpr DWORD kPassThroughTimeoutSeconds = 4000;
constexpr DWORD kAspiWaitMs = 4000;
constexpr UCHAR kSenseInfoLength = 24;
constexpr int kReadyPolls = 50;
constexpr DWORD kReadyPollMs = 200;

void VolumePath(char letter, char out[8]) { std::snprintf(out, 8, "\\\\.\\%c:", letter); }

// Run-time entry points keep their own signature; the detour through a
// plain function type says so to the compiler.
template <typename Fn>
Fn EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(Port().ProcAddress(module, name)));
}

volatile LONG g_aspiPosted = 0;
void __cdecl AspiPosted(void*) { InterlockedExchange(&g_aspiPosted, 1); }

void* DataIn(const VendorCdb& c, void* data) { return c.direction == DataDirection::In ? data : nullptr; }
int InLen(const VendorCdb& c) { return c.direction == DataDirection::In ? static_cast<int>(c.length) : 0; }
void* DataOut(const VendorCdb& c, void* data) { return c.direction == DataDirection::Out ? data : nullptr; }
int OutLen(const VendorCdb& c) { return c.direction == DataDirection::Out ? static_cast<int>(c.length) : 0; }

}  // namespace

CScsiDeviceManager::CScsiDeviceManager() {
  for (auto& h : m_hVolumes) h = INVALID_HANDLE_VALUE;
  for (auto& r : m_Devices) r.volume = INVALID_HANDLE_VALUE;
  m_nDeviceCount = 0;
  DetectOS();
}

CScsiDeviceManager::~CScsiDeviceManager() {
  CloseAll();
  if (m_nOsKind <= kOsWinMe) UnloadASPI();
}

int CScsiDeviceManager::DetectOS() {
  m_hAspi = nullptr;
  m_hAspiEvent = nullptr;
  m_pSendAspi = nullptr;
  m_pAspiSupportInfo = nullptr;
  m_nAspiAdapter = -1;
  m_nAspiTarget = -1;
  std::memset(&m_AspiRequest, 0, sizeof m_AspiRequest);
  std::memset(m_RequestSense, 0, sizeof m_RequestSense);
  std::memset(m_LastSense, 0, sizeof m_LastSense);

  const DWORD version = GetVersion();
  m_nOsMajor = LOBYTE(LOWORD(version));
  m_nOsMinor = HIBYTE(LOWORD(version));
  if (version & 0x80000000u) {
    m_nOsKind = (m_nOsMajor == 4 && m_nOsMinor >= 90) ? kOsWinMe : kOsWin9x;
    return m_nOsKind;
  }
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info))) {
    m_nOsMajor = static_cast<int>(info.dwMajorVersion);
    m_nOsMinor = static_cast<int>(info.dwMinorVersion);
    m_nServicePackMajor = info.wServicePackMajor;
  }
  m_nOsKind = m_nOsMinor == 1 ? kOsNtMinor1 : kOsNt;
  return m_nOsKind;
}

int CScsiDeviceManager::Enumerate() {
  m_nDeviceCount = m_nOsKind < kOsNt ? Enumerate98() : EnumerateNT();
  return m_nDeviceCount;
}

int CScsiDeviceManager::Reenumerate() {
  CloseAll();
  return Enumerate();
}

void CScsiDeviceManager::CloseAll() {
  if (m_nOsKind >= kOsNt) {
    for (int i = 0; i < m_nDeviceCount && i < kMaxScsiDevices; ++i) {
      if (m_hVolumes[i] != INVALID_HANDLE_VALUE) {
        Port().Flush(m_hVolumes[i]);
        Port().Close(m_hVolumes[i]);
      }
      m_hVolumes[i] = INVALID_HANDLE_VALUE;
      m_Devices[i].volume = INVALID_HANDLE_VALUE;
    }
  }
  m_nDeviceCount = 0;
}

// --- pass-through ---------------------------------------------------------

HANDLE CScsiDeviceManager::ProbeOpen(char letter) {
  if (m_nOsKind < kOsNt) return INVALID_HANDLE_VALUE;
  char path[8];
  VolumePath(letter, path);
  HANDLE h = Port().Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return h;
  const VendorCdb probe = cdb::IdentificationProbe(false);
  uint8_t reply[2] = {kProbeFill, kProbeFill};
  if (issueSCSICmdSPTI(h, probe.bytes.data(), reply, 2, nullptr, 0, 0) == 1 && reply[0] == kProbeReply0 &&
      reply[1] == kProbeReply1) {
    m_cLastProbedLetter = letter;
    return h;
  }
  Port().Close(h);
  return INVALID_HANDLE_VALUE;
}

int CScsiDeviceManager::issueSCSICmdSPTI(HANDLE handle, const uint8_t cdb[16], void* in, int inLen, void* out,
                                         int outLen, uint8_t lun) {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return -2;
  PassThroughBuffer buf;
  std::memset(&buf, 0, sizeof buf);
  SCSI_PASS_THROUGH_DIRECT& s = buf.sptd;
  s.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  s.PathId = 0;
  s.TargetId = 1;
  s.Lun = lun;
  s.CdbLength = 16;
  s.SenseInfoLength = kSenseInfoLength;
  s.TimeOutValue = kPassThroughTimeoutSeconds;
  s.SenseInfoOffset = offsetof(PassThroughBuffer, sense);
  if (inLen > 0 && in) {
    s.DataIn = SCSI_IOCTL_DATA_IN;
    s.DataTransferLength = static_cast<ULONG>(inLen);
    s.DataBuffer = in;
  } else if (outLen > 0 && out) {
    s.DataIn = SCSI_IOCTL_DATA_OUT;
    s.DataTransferLength = static_cast<ULONG>(outLen);
    s.DataBuffer = out;
  } else {
    s.DataIn = SCSI_IOCTL_DATA_IN;
  }
  std::memcpy(s.Cdb, cdb, 16);
  DWORD returned = static_cast<DWORD>(-1);
  const BOOL ok = Port().Control(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &buf, sizeof buf, &buf, sizeof buf, &returned);
  std::memcpy(m_LastSense, buf.sense, sizeof m_LastSense);
  return (ok && returned != 0 && s.ScsiStatus == 0) ? 1 : 0;
}

int CScsiDeviceManager::ExecCmd(int dev, uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun) {
  StampSignature(cdb);
  if (m_nOsKind < kOsNt) return issueSCSICmdASPI(cdb, in, inLen, out, outLen, lun);
  if (!ValidDevice(dev)) return -2;
  return issueSCSICmdSPTI(m_hVolumes[dev], cdb, in, inLen, out, outLen, lun);
}

int CScsiDeviceManager::Run(int dev, const VendorCdb& c, void* data) {
  uint8_t block[16];
  std::memcpy(block, c.bytes.data(), 16);
  return ExecCmd(dev, block, DataIn(c, data), InLen(c), DataOut(c, data), OutLen(c)) == 1 ? 1 : 0;
}

int CScsiDeviceManager::RunOnHandle(HANDLE h, const VendorCdb& c, void* data) {
  uint8_t block[16];
  std::memcpy(block, c.bytes.data(), 16);
  StampSignature(block);
  return issueSCSICmdSPTI(h, block, DataIn(c, data), InLen(c), DataOut(c, data), OutLen(c), 0) == 1 ? 1 : 0;
}

int CScsiDeviceManager::ExecCmdOnLetter(char letter, uint8_t cdb[16], void* in, int inLen, void* out, int outLen) {
  StampSignature(cdb);
  if (m_nOsKind < kOsNt) return issueSCSICmdASPI(cdb, in, inLen, out, outLen, 0);
  char path[8];
  VolumePath(letter, path);
  HANDLE h = Port().Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const int r = issueSCSICmdSPTI(h, cdb, in, inLen, out, outLen, 0);
  Port().Close(h);
  return r;
}

int CScsiDeviceManager::ProbePath(const char* path) {
  HANDLE h = Port().Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const VendorCdb probe = cdb::IdentificationProbe(false);
  uint8_t reply[2] = {kProbeFill, kProbeFill};
  const int ok = issueSCSICmdSPTI(h, probe.bytes.data(), reply, 2, nullptr, 0, 0) == 1 && reply[0] == kProbeReply0 &&
                 reply[1] == kProbeReply1;
  Port().Close(h);
  return ok ? 1 : 0;
}

void CScsiDeviceManager::GetLastSense(uint8_t out[3]) const {
  out[0] = m_LastSense[2] & 0x0F;
  out[1] = m_LastSense[12];
  out[2] = m_LastSense[13];
}

// --- NT enumeration -------------------------------------------------------

int CScsiDeviceManager::EnumerateNT() {
  int count = 0;
  const DWORD mask = GetLogicalDrives();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (!(mask & (1u << (letter - 'A')))) continue;
    HANDLE h = ProbeOpen(letter);
    if (h == INVALID_HANDLE_VALUE) continue;
    uint8_t reply[2] = {0, 0};
    const uint8_t identity = RunOnHandle(h, cdb::ReadRegister(kRegDeviceId, 0), reply) ? reply[1] : 0xFF;
    int listed = -1;
    for (int i = 0; i < count; ++i)
      if (m_Devices[i].identity == identity) listed = i;
    if (listed >= 0) {
      ScsiDeviceRecord& r = m_Devices[listed];
      // A drive has at most three LUNs; further letters of the same
      // identity would not fit the record and are left out.
      if (r.letterCount < kMaxDeviceLetters) {
        r.letters[r.letterCount++] = letter;
        r.letters[r.letterCount] = '\0';
      }
      Port().Close(h);
      continue;
    }
    if (count >= kMaxScsiDevices) {
      // The lists hold 16 drives; a further one is not listed and its
      // handle is not kept.
      Port().Close(h);
      continue;
    }
    ScsiDeviceRecord& r = m_Devices[count];
    r.volume = h;
    r.identity = identity;
    r.letterCount = 1;
    r.letters[0] = letter;
    r.letters[1] = '\0';
    m_hVolumes[count] = h;
    ++count;
  }
  return count;
}

int CScsiDeviceManager::GetDriveLetters(int dev, char* out) {
  if (m_nOsKind >= kOsNt) {
    if (!ValidDevice(dev)) return 0;
    std::memcpy(out, m_Devices[dev].letters, m_Devices[dev].letterCount);
    out[m_Devices[dev].letterCount] = '\0';
    return m_Devices[dev].letterCount;
  }
  if (m_nOsKind == kOsWin9x || m_nOsKind == kOsWinMe) return GetDriveLettersWin9x(dev, out);
  return 0;
}

int CScsiDeviceManager::GetDriveLettersWin9x(int dev, char* out) {
  uint8_t page[512];
  if (!ReadConfigPage(dev, kIdentityPage, page)) return 0;
  int n = page[kIdentityLunCountByte];
  // Windows 98 reads a count byte above 2 as a single LUN.
  if (n > 2) n = 0;
  char serial[17];
  IdentitySerial(page, serial);
  for (int i = 0; i <= n; ++i) {
    std::string id;
    if (m_nOsKind == kOsWin9x) {
      id = Win98ScsiId(serial, i);
    } else {
      char storage[kStorageIdSize];
      BuildStorageId(IdentityInquiry(page, i), storage);
      id = WinMeScsiId(storage, serial, i);
    }
    char letter = 0;
    if (!FindWin9xDriveLetter(id.c_str(), &letter)) letter = 0;
    out[i] = letter;
  }
  out[n + 1] = '\0';
  return n + 1;
}

int CScsiDeviceManager::ReopenDevice(int dev) {
  if (m_nOsKind < kOsNt) return 1;
  if (!ValidDevice(dev)) return 0;
  if (m_hVolumes[dev] == INVALID_HANDLE_VALUE) return 0;
  Port().Close(m_hVolumes[dev]);
  HANDLE h = ProbeOpen(m_Devices[dev].letters[0]);
  m_hVolumes[dev] = h;
  m_Devices[dev].volume = h;
  return h != INVALID_HANDLE_VALUE ? 1 : 0;
}

// --- volume controls --------------------------------------------------------

int CScsiDeviceManager::VolumeControl(HANDLE h, DWORD code) {
  if (m_nOsKind < kOsNt) return 1;
  DWORD returned = 0;
  return Port().Control(h, code, nullptr, 0, nullptr, 0, &returned) ? 1 : 0;
}

int CScsiDeviceManager::DismountVolume(HANDLE h) { return VolumeControl(h, FSCTL_DISMOUNT_VOLUME); }
int CScsiDeviceManager::LockVolume(HANDLE h) { return VolumeControl(h, FSCTL_LOCK_VOLUME); }
int CScsiDeviceManager::UnlockVolume(HANDLE h) { return VolumeControl(h, FSCTL_UNLOCK_VOLUME); }

int CScsiDeviceManager::IsVolumeMounted(int dev) {
  if (m_nOsKind < kOsNt) return 1;
  if (!ValidDevice(dev)) return 0;
  DWORD returned = 0;
  // Answers 1 when the control fails, as this member always has.
  return Port().Control(m_hVolumes[dev], FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, nullptr, 0, &returned) ? 0 : 1;
}

int CScsiDeviceManager::GetDriveGeometry(int dev, uint8_t out[40]) {
  if (m_nOsKind < kOsNt) return 1;
  if (!ValidDevice(dev)) return 0;
  DWORD returned = 0;
  return Port().Control(m_hVolumes[dev], IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, out, 40, &returned) ? 1 : 0;
}

int CScsiDeviceManager::FlushVolume(int dev) {
  if (m_nOsKind < kOsNt) return 1;
  if (!ValidDevice(dev)) return 0;
  return Port().Flush(m_hVolumes[dev]) ? 1 : 0;
}

int CScsiDeviceManager::FlushAndLockCycle(char letter) {
  char path[8];
  VolumePath(letter, path);
  HANDLE h = Port().Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  if (!Port().Flush(h)) Trace("FlushFileBuffers Fail!");
  if (!DismountVolume(h)) {
    Trace("DisMount Disk Fail(Skip Flush Disk)!");
    Port().Close(h);
    return 1;
  }
  Sleep(5);
  const int locked = LockVolume(h);
  Trace(locked ? "LockVolume OK!" : "LockVolume Fail!");
  Sleep(5);
  UnlockVolume(h);
  if (!Port().Flush(h)) Trace("FlushFileBuffers Fail!");
  Port().Close(h);
  return locked;
}

int CScsiDeviceManager::FlushBeforeLock(int dev, uint8_t area) {
  if (m_nOsKind != kOsNt) return 1;
  if (!ValidDevice(dev)) return 0;
  const ScsiDeviceRecord& r = m_Devices[dev];
  // An area without a letter has no volume whose buffers could be lost.
  if (area >= r.letterCount) return 1;
  const char letter = r.letters[area];
  char root[4] = {letter, ':', '\\', '\0'};
  if (GetDriveTypeA(root) == DRIVE_CDROM) {
    Trace("CODROM: Skip Flush....");
    return 1;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(50);
    if (FlushAndLockCycle(letter)) return 1;
  }
  return 0;
}

// --- ASPI -----------------------------------------------------------------

int CScsiDeviceManager::LoadASPI() {
  Trace("LoadLibrary WNASPI32.DLL...");
  if (m_hAspi) {
    Trace("WNASPI32.DLL has  beed loaded!");
    return 1;
  }
  m_hAspi = Port().LoadAspiLibrary("WNASPI32.DLL");
  if (!m_hAspi) {
    Trace("LoadLibrary WNASPI32.DLL Fail!");
    UnloadASPI();
    return 0;
  }
  m_hAspiEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_pSendAspi = EntryPoint<AspiSendCommand>(m_hAspi, "SendASPI32Command");
  m_pAspiSupportInfo = EntryPoint<AspiSupportInfo>(m_hAspi, "GetASPI32SupportInfo");
  return 1;
}

void CScsiDeviceManager::UnloadASPI() {
  if (m_hAspi) {
    Sleep(100);
    Port().FreeAspiLibrary(m_hAspi);
    m_hAspi = nullptr;
  }
  if (m_hAspiEvent) {
    Sleep(100);
    CloseHandle(m_hAspiEvent);
    m_hAspiEvent = nullptr;
  }
  m_pSendAspi = nullptr;
  m_pAspiSupportInfo = nullptr;
  m_nAspiAdapter = -1;
  m_nAspiTarget = -1;
}

DWORD CScsiDeviceManager::SendAspi(void* request) {
  if (!m_pSendAspi) return kAspiStatusNoEntry;
  return m_pSendAspi(request);
}

DWORD CScsiDeviceManager::AspiSupportInfoWord() {
  if (!m_pAspiSupportInfo) return 0xE400;
  return m_pAspiSupportInfo();
}

int CScsiDeviceManager::ExecuteAspiRequest() {
  AspiExecRequest& r = m_AspiRequest;
  if (m_hAspiEvent) {
    r.flags |= kAspiFlagEventNotify;
    r.completion = m_hAspiEvent;
    ResetEvent(m_hAspiEvent);
    SendAspi(&r);
    // One bound for the whole command: a drive that never completes ends
    // as aborted instead of holding the caller.
    const DWORD start = GetTickCount();
    m_nLastWait = WAIT_OBJECT_0;
    while (r.status == kAspiStatusPending) {
      const DWORD spent = GetTickCount() - start;
      if (spent >= kAspiWaitMs) {
        r.status = kAspiStatusAborted;
        break;
      }
      m_nLastWait = static_cast<int>(WaitForSingleObject(m_hAspiEvent, kAspiWaitMs - spent));
    }
    if (m_nLastWait == WAIT_OBJECT_0) ResetEvent(m_hAspiEvent);
  } else {
    InterlockedExchange(&g_aspiPosted, 0);
    r.completion = reinterpret_cast<void*>(&AspiPosted);
    r.flags |= kAspiFlagPosting;
    SendAspi(&r);
    const DWORD start = GetTickCount();
    while (!g_aspiPosted && r.status == kAspiStatusPending) {
      if (GetTickCount() - start >= kAspiWaitMs) {
        r.status = kAspiStatusAborted;
        break;
      }
    }
  }
  return r.status;
}

int CScsiDeviceManager::issueSCSICmdASPI(const uint8_t cdb[16], void* in, int inLen, void* out, int outLen,
                                         uint8_t lun) {
  Trace("issueSCSICmdASPI...");
  if (!m_hAspi) return -1;
  if (m_nAspiAdapter < 0 || m_nAspiTarget < 0) return -2;
  AspiExecRequest& r = m_AspiRequest;
  std::memset(&r, 0, sizeof r);
  r.command = kAspiExecuteScsiCommand;
  r.adapter = static_cast<uint8_t>(m_nAspiAdapter);
  r.target = static_cast<uint8_t>(m_nAspiTarget);
  r.lun = lun;
  r.senseLength = kAspiSenseLength;
  r.cdbLength = 16;
  std::memcpy(r.cdb, cdb, 16);
  if (inLen > 0 && in) {
    r.flags = kAspiFlagDataIn;
    r.buffer = static_cast<uint8_t*>(in);
    r.bufferLength = static_cast<uint32_t>(inLen);
  } else if (outLen > 0 && out) {
    r.flags = kAspiFlagDataOut;
    r.buffer = static_cast<uint8_t*>(out);
    r.bufferLength = static_cast<uint32_t>(outLen);
  }
  ExecuteAspiRequest();
  int ok = r.status == kAspiStatusDone && (r.hostStatus == 0x00 || r.hostStatus == 0x13) &&
           (r.targetStatus == 0x00 || r.targetStatus == 0xFF);
  if (!ok && r.targetStatus == 0x02 && cdb[0] != 0x03) {
    // Check condition: fetch the sense data with the same request block.
    const uint8_t target = r.target, adapter = r.adapter;
    std::memset(&r, 0, sizeof r);
    r.command = kAspiExecuteScsiCommand;
    r.adapter = adapter;
    r.target = target;
    r.lun = lun;
    r.senseLength = kAspiSenseLength;
    r.cdbLength = 16;
    const VendorCdb sense = cdb::RequestSense();
    std::memcpy(r.cdb, sense.bytes.data(), 16);
    r.flags = kAspiFlagDataIn;
    r.buffer = m_RequestSense;
    r.bufferLength = sense.length;
    ExecuteAspiRequest();
    ok = 0;
  }
  Trace(ok ? "issueSCSICmdASPI OK!" : "issueSCSICmdASPI Fail!");
  return ok ? 1 : 0;
}

int CScsiDeviceManager::readASPIInfo() {
  Sleep(300);
  m_bWin9xEnumeration = 1;
  Sleep(300);
  LoadASPI();
  const DWORD info = AspiSupportInfoWord();
  const int adapters = static_cast<int>(info & 0xFF);
  char text[128];
  std::snprintf(text, sizeof text, "readASPIInfo =%04X hostAdapterNum=%d", static_cast<unsigned>(info), adapters);
  Trace(text);
  if (((info >> 8) & 0xFF) != 1) {
    UnloadASPI();
    Trace("readASPIInfo Fail!");
    return -2;
  }
  for (int a = 0; a < adapters; ++a) {
    AspiAdapterInquiry inq{};
    inq.command = kAspiHostAdapterInquiry;
    inq.adapter = static_cast<uint8_t>(a);
    SendAspi(&inq);
    char identifier[17] = {};
    std::memcpy(identifier, inq.identifier, 16);
    std::snprintf(text, sizeof text, "hostID=%d Identifier=%s", a, identifier);
    Trace(text);
    if (inq.status != kAspiStatusDone) continue;
    identifier[8] = static_cast<char>(identifier[8] + 0x30);
    std::snprintf(text, sizeof text, "VendorID=%s", identifier);
    Trace(text);
    if (_strnicmp(inq.identifier, "USBMPHLP", 8) != 0 && _strnicmp(inq.identifier, "snx_011", 8) != 0) continue;
    m_nAspiAdapter = a;
    Sleep(300);
    for (int t = 0; t <= 1; ++t) {
      m_nAspiTarget = t;
      const VendorCdb probe = cdb::IdentificationProbe(true);
      uint8_t reply[2] = {kProbeFill, kProbeFill};
      if (issueSCSICmdASPI(probe.bytes.data(), reply, 2, nullptr, 0, 0) == 1 && reply[0] == kProbeReply0 &&
          reply[1] == kProbeReply1) {
        Trace("Win98/ME Device Found!");
        Sleep(300);
        return 1;
      }
    }
  }
  m_nAspiAdapter = -1;
  m_nAspiTarget = -1;
  Sleep(300);
  UnloadASPI();
  Trace("Win98/ME Device  Not Found!");
  return -2;
}

int CScsiDeviceManager::Enumerate98() {
  Trace("Enumerate98");
  Sleep(500);
  return readASPIInfo() == 1 ? 1 : 0;
}

// --- command family ---------------------------------------------------------

int CScsiDeviceManager::WaitDeviceReady(int dev) {
  uint8_t reply[2] = {0, 0};  // kept between polls: a failed read leaves it
  for (int i = 0; i < kReadyPolls; ++i) {
    ReadRegister(dev, kRegReady, 0, reply);
    if (IsReadyValue(reply[1])) return 1;
    Sleep(kReadyPollMs);
  }
  for (int i = 0; i < 3; ++i) TestUnitReady(dev);
  ReadRegister(dev, kRegReady, 0, reply);
  return IsReadyValue(reply[1]) ? 1 : 0;
}

int CScsiDeviceManager::ReadInfoBlock(int dev, uint8_t out[8]) { return Run(dev, cdb::ReadInfoBlock(), out); }

int CScsiDeviceManager::ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t out[2]) {
  return Run(dev, cdb::ReadRegister(reg, index), out);
}

uint8_t CScsiDeviceManager::ReadDeviceId(int dev) {
  uint8_t reply[2] = {0, 0};
  return ReadRegister(dev, kRegDeviceId, 0, reply) ? reply[1] : 0xFF;
}

int CScsiDeviceManager::WriteRegister(int dev, uint8_t reg, const uint8_t value[2]) {
  return Run(dev, cdb::WriteRegister(reg, value[0], value[1]), nullptr);
}

int CScsiDeviceManager::SetRegister90(int dev) { return Run(dev, cdb::SetRegister90(), nullptr); }

int CScsiDeviceManager::SendPattern64K(int dev) {
  auto filler = FillerPayload(65536);
  return Run(dev, cdb::SendPattern64K(), filler.data());
}

int CScsiDeviceManager::ReadConfigPage(int dev, uint8_t page, uint8_t out[512]) {
  return Run(dev, cdb::ReadConfigPage(page), out);
}

int CScsiDeviceManager::WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]) {
  return Run(dev, cdb::WriteConfigPage(page), const_cast<uint8_t*>(in));
}

int CScsiDeviceManager::SendCommand20(int dev, uint32_t v) { return Run(dev, cdb::SendCommand20(v), nullptr); }

int CScsiDeviceManager::SetLunSlot(int dev, uint8_t slot, uint32_t sectors, uint8_t v) {
  // Only slots 0-3 exist: anything else would resize slot 0 without data.
  const auto c = cdb::SetLunSlot(slot, sectors, v);
  if (!c) return 0;
  auto filler = FillerPayload(c->length);
  return Run(dev, *c, filler.data());
}

int CScsiDeviceManager::KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) {
  KeyBlock block = MakeKeyBlock(keyA, keyB);
  return Run(dev, cdb::KeyCommand(code, op), block.data());
}

int CScsiDeviceManager::LockCommand(int dev, uint8_t code, uint8_t v) {
  return Run(dev, cdb::LockCommand(code, v), nullptr);
}

int CScsiDeviceManager::SendCommand32(int dev, uint8_t code, uint8_t v) {
  return Run(dev, cdb::SendCommand32(code, v), nullptr);
}

int CScsiDeviceManager::ReadSectorsVendor(int dev, uint32_t lba, uint16_t count, uint8_t* out) {
  return Run(dev, cdb::ReadSectorsVendor(lba, count), out);
}

int CScsiDeviceManager::WriteSectorsVendor(int dev, uint32_t lba, uint16_t count, const uint8_t* in) {
  return Run(dev, cdb::WriteSectorsVendor(lba, count), const_cast<uint8_t*>(in));
}

int CScsiDeviceManager::SendCommand50(int dev, uint8_t v) { return Run(dev, cdb::SendCommand50(v), nullptr); }
int CScsiDeviceManager::ReadCommand51(int dev, uint8_t out[512]) { return Run(dev, cdb::ReadCommand51(), out); }
int CScsiDeviceManager::ReadPages52(int dev, uint32_t a, uint8_t count, uint8_t* out) {
  return Run(dev, cdb::ReadPages52(a, count), out);
}
int CScsiDeviceManager::SendCommand53(int dev, uint32_t a) { return Run(dev, cdb::SendCommand53(a), nullptr); }
int CScsiDeviceManager::WritePages54(int dev, uint32_t a, uint8_t count, const uint8_t* in) {
  return Run(dev, cdb::WritePages54(a, count), const_cast<uint8_t*>(in));
}
int CScsiDeviceManager::SendCommand60(int dev, uint16_t a, uint16_t b, uint16_t c) {
  return Run(dev, cdb::SendCommand60(a, b, c), nullptr);
}
int CScsiDeviceManager::ReadCommand61(int dev, uint8_t out[2]) { return Run(dev, cdb::ReadCommand61(), out); }
int CScsiDeviceManager::ReadCommand62(int dev, uint16_t a, uint8_t out[512]) {
  return Run(dev, cdb::ReadCommand62(a), out);
}
int CScsiDeviceManager::SendCommand63(int dev, uint8_t v) { return Run(dev, cdb::SendCommand63(v), nullptr); }
int CScsiDeviceManager::SendCommand64(int dev, uint8_t v) { return Run(dev, cdb::SendCommand64(v), nullptr); }
int CScsiDeviceManager::SendCommand70(int dev, uint8_t v) { return Run(dev, cdb::SendCommand70(v), nullptr); }
int CScsiDeviceManager::ReadCommand71(int dev, uint8_t* out) {
  uint8_t reply[2] = {0, 0};
  if (!Run(dev, cdb::ReadCommand71(), reply)) return 0;
  *out = reply[0];
  return 1;
}
int CScsiDeviceManager::SendCommand72(int dev, uint8_t v) { return Run(dev, cdb::SendCommand72(v), nullptr); }

int CScsiDeviceManager::FPSelectSensor(int dev, uint8_t type) { return Run(dev, cdb::FPSelectSensor(type), nullptr); }
int CScsiDeviceManager::FPSetParameter(int dev, const uint8_t p[3]) {
  return Run(dev, cdb::FPSetParameter(p), nullptr);
}
int CScsiDeviceManager::FPWriteConfigBlock(int dev, const uint8_t block[10]) {
  auto payload = ConfigBlockPayload(block);
  return Run(dev, cdb::FPWriteConfigBlock(), payload.data());
}
int CScsiDeviceManager::FPControl(int dev, uint8_t value) {
  auto payload = ControlPayload(value);
  return Run(dev, cdb::FPControl(), payload.data());
}
int CScsiDeviceManager::FPReadStatus(int dev) {
  uint8_t reply[2] = {0, 0};
  return Run(dev, cdb::FPReadStatus(), reply) ? reply[0] : 0;
}
int CScsiDeviceManager::FPReadBank(int dev, uint8_t bank, uint8_t* out, uint32_t len) {
  return Run(dev, cdb::FPReadBank(bank, len), out);
}
int CScsiDeviceManager::FPMitsumiStop(int dev, uint8_t v) { return Run(dev, cdb::FPMitsumiStop(v), nullptr); }
int CScsiDeviceManager::FPStartSensor(int dev, uint8_t type) { return Run(dev, cdb::FPStartSensor(type), nullptr); }
int CScsiDeviceManager::FPPowerOnOff(int dev, uint8_t on) { return Run(dev, cdb::FPPowerOnOff(on), nullptr); }
int CScsiDeviceManager::FLB6000ReadRegister(int dev, uint8_t out[4]) {
  return Run(dev, cdb::FLB6000ReadRegister(), out);
}
int CScsiDeviceManager::FLB6000WriteRegister(int dev, uint8_t reg, uint8_t val) {
  return Run(dev, cdb::FLB6000WriteRegister(reg, val), nullptr);
}
int CScsiDeviceManager::FPAuthenTecInit(int dev) { return Run(dev, cdb::FPAuthenTecInit(), nullptr); }
int CScsiDeviceManager::FPAuthenTecRelease(int dev) { return Run(dev, cdb::FPAuthenTecRelease(), nullptr); }
int CScsiDeviceManager::FPAuthenTecWriteRegister(int dev, const uint8_t* table, uint8_t n) {
  if (!table || n > 128) return 0;  // the table travels in a 128-byte block
  auto payload = AuthenTecTablePayload(table, n);
  return Run(dev, cdb::FPAuthenTecWriteRegister(n), payload.data());
}
int CScsiDeviceManager::FPAuthenTecGetImage(int dev, uint8_t* out, uint32_t len) {
  return Run(dev, cdb::FPAuthenTecGetImage(len), out);
}

int CScsiDeviceManager::Read10(int dev, uint8_t lun, uint32_t lba, uint16_t count, uint8_t* out) {
  return Run(dev, cdb::Read10(lun, lba, count), out);
}
int CScsiDeviceManager::Write10(int dev, uint8_t lun, uint32_t lba, uint16_t count, const uint8_t* in) {
  return Run(dev, cdb::Write10(lun, lba, count), const_cast<uint8_t*>(in));
}
int CScsiDeviceManager::Inquiry(int dev, uint8_t* out, uint8_t len) { return Run(dev, cdb::Inquiry(len), out); }
int CScsiDeviceManager::TestUnitReady(int dev) { return Run(dev, cdb::TestUnitReady(), nullptr); }
int CScsiDeviceManager::EjectMedia(int dev) {
  const int stopped = Run(dev, cdb::StartStopEject(), nullptr);
  const int ready = TestUnitReady(dev);
  return stopped && ready ? 1 : 0;
}

// --- path and identifier helpers -------------------------------------------

namespace {
bool PathContains(const uint16_t* path, int len, const char* word) {
  std::string upper;
  for (int i = 0; i < len && path[i]; ++i)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(path[i] & 0xFF)));
  return upper.find(word) != std::string::npos;
}
}  // namespace

int CScsiDeviceManager::IsFloppyInterfacePath(const uint16_t* path, int len) {
  return PathContains(path, len, "\\??\\FDC#") && PathContains(path, len, "FLOPPY") ? 1 : 0;
}

int CScsiDeviceManager::IsUsbFloppyInterfacePath(const uint16_t* path, int len) {
  return PathContains(path, len, "\\??\\USBSTOR#") && PathContains(path, len, "FLOPPY") ? 1 : 0;
}

void CScsiDeviceManager::NewGuidBigEndian(uint8_t out[16]) {
  GUID g{};
  CoCreateGuid(&g);
  IntToBigEndian(g.Data1, out, 4);
  IntToBigEndian(g.Data2, out + 4, 2);
  IntToBigEndian(g.Data3, out + 6, 2);
  std::memcpy(out + 8, g.Data4, 8);
}

}  // namespace vqdev
