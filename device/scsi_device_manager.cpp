/*
 * Carries vendor command blocks to the drive over one of two routes, chosen by the Windows family
 * found at construction: SCSI pass-through on volume handles for NT, ASPI for 9x and ME.
 * Enumeration comes first, since it fills in the handles, or the ASPI adapter and target, that
 * later commands use. A command method builds a block, Run copies it, ExecCmd stamps it and picks
 * the route, and the outcome folds to 1 or 0. The ASPI route reuses one request block and one
 * event kept in the object, so its commands must run one at a time.
 */
#include "scsi_device_manager.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config_pages.h"
#include "debug_trace.h"
#include "sensor_tables.h"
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
  // The driver finds this area through SenseInfoOffset, which counts from the start of the record,
  // so both have to share one buffer. On 32-bit, 48 + 76 gives the 124 bytes asserted below.
  UCHAR sense[76];
};

#if !defined(_WIN64)
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "pass-through record is 44 bytes");
static_assert(offsetof(PassThroughBuffer, sense) == 48, "sense area at 48");
static_assert(sizeof(PassThroughBuffer) == 124, "pass-through buffer is 124 bytes");
#endif

// In seconds, the unit of TimeOutValue, while kAspiWaitMs has the same figure in milliseconds:
// 4000 s is over an hour, 4000 ms is four seconds.
constexpr DWORD kPassThroughTimeoutSeconds = 4000;
constexpr DWORD kAspiWaitMs = 4000;
constexpr UCHAR kSenseInfoLength = 24;

// A path such as \\.\C: takes six characters and the terminator, 7 of the 8 bytes.
void VolumePath(char letter, char out[8]) { std::snprintf(out, 8, "\\\\.\\%c:", letter); }

// Run-time entry points keep their own signature; the detour through a
// plain function type says so to the compiler.
template <typename Fn>
Fn EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(Port().ProcAddress(module, name)));
}

// Set from the posting callback and polled in ExecuteAspiRequest, hence volatile and written with
// an interlocked exchange. There is one flag for the whole process, not one per manager.
volatile LONG g_aspiPosted = 0;
void __cdecl AspiPosted(void*) { InterlockedExchange(&g_aspiPosted, 1); }

// These four split a command's single data pointer into the in and out pairs the transports take.
// An In command of 512 bytes gives (data, 512) and (null, 0); a command that is neither In nor Out
// gives two empty pairs.
void* DataIn(const VendorCdb& c, void* data) { return c.direction == DataDirection::In ? data : nullptr; }
int InLen(const VendorCdb& c) { return c.direction == DataDirection::In ? static_cast<int>(c.length) : 0; }
void* DataOut(const VendorCdb& c, void* data) { return c.direction == DataDirection::Out ? data : nullptr; }
int OutLen(const VendorCdb& c) { return c.direction == DataDirection::Out ? static_cast<int>(c.length) : 0; }

}  // namespace

// The handle arrays start out as null, but CloseAll and ReopenAfterUnlock test for
// INVALID_HANDLE_VALUE, so each slot is set to that first.
CScsiDeviceManager::CScsiDeviceManager() {
  for (auto& h : m_hVolumes) h = INVALID_HANDLE_VALUE;
  for (auto& r : m_Devices) r.volume = INVALID_HANDLE_VALUE;
  m_nDeviceCount = 0;
  DetectOS();
}

// CloseAll closes volume handles on NT only; the ASPI library and event are released separately
// for the older kinds.
CScsiDeviceManager::~CScsiDeviceManager() {
  CloseAll();
  if (m_nOsKind <= kOsWinMe) UnloadASPI();
}

// Clears the ASPI members without freeing anything, so it has to run before LoadASPI, as it does
// in the constructor.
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
  // The top bit of GetVersion marks the 9x family. Version 4.90 gives kOsWinMe; 4.0 and 4.10 give
  // kOsWin9x.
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
  // Only the minor number decides: 5.1 and 6.1 give kOsNtMinor1, while 5.0, 6.0 and 10.0 give
  // kOsNt. If GetVersionExA fails, the numbers from GetVersion stand.
  m_nOsKind = m_nOsMinor == 1 ? kOsNtMinor1 : kOsNt;
  return m_nOsKind;
}

int CScsiDeviceManager::Enumerate() {
  m_nDeviceCount = m_nOsKind < kOsNt ? Enumerate98() : EnumerateNT();
  return m_nDeviceCount;
}

// Closing comes first because EnumerateNT fills the records from slot 0 and overwrites the handles
// there without closing them.
int CScsiDeviceManager::Reenumerate() {
  CloseAll();
  return Enumerate();
}

// Enumerates on demand, but only while the list is empty; a drive added to a list that already has
// entries needs a new enumeration.
bool CScsiDeviceManager::Present(int dev) {
  if (m_nDeviceCount <= 0 && Enumerate() <= 0) return false;
  return ValidDevice(dev);
}

// Each handle is held in m_hVolumes and repeated in the record, so it is closed once and both
// copies are reset. On 9x and ME only the count drops to 0, and ASPI stays loaded.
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
  // The probe goes to issueSCSICmdSPTI directly, without the signature that ExecCmd and
  // RunOnHandle stamp. A volume is accepted only if the command succeeds and both reply bytes
  // match; otherwise the handle is closed here.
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
  // -2 marks a slot without a usable handle, for instance after a failed ReopenAfterUnlock, as
  // against 0 for a command that was sent and failed.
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
  // Input wins if both buffers are given. With neither, the length and buffer stay zero from the
  // memset and the direction is only nominal.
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
  // Copied whether or not the command succeeded. The buffer was zeroed beforehand, so if no sense
  // data was written these bytes read as zero, not as leftovers of an earlier command.
  std::memcpy(m_LastSense, buf.sense, sizeof m_LastSense);
  // All three must hold: the call succeeded, it returned some bytes, and the device reported SCSI
  // status 0. A check condition therefore gives 0 even when the control call itself went through.
  return (ok && returned != 0 && s.ScsiStatus == 0) ? 1 : 0;
}

// Stamping changes the caller's block, which is why Run and SendScsiBlock pass a copy. On 9x and
// ME dev is not looked at: the command goes to the adapter and target that readASPIInfo selected.
int CScsiDeviceManager::ExecCmd(int dev, uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun) {
  StampSignature(cdb);
  if (m_nOsKind < kOsNt) return issueSCSICmdASPI(cdb, in, inLen, out, outLen, lun);
  if (!ValidDevice(dev)) return -2;
  return issueSCSICmdSPTI(m_hVolumes[dev], cdb, in, inLen, out, outLen, lun);
}

// Folds -1 and -2 into 0, so callers can test the result as a truth value; a raw -2 would count as
// true.
int CScsiDeviceManager::Run(int dev, const VendorCdb& c, void* data) {
  uint8_t block[16];
  std::memcpy(block, c.bytes.data(), 16);
  return ExecCmd(dev, block, DataIn(c, data), InLen(c), DataOut(c, data), OutLen(c), 0) == 1 ? 1 : 0;
}

// Serves EnumerateNT, where the handle has no slot yet and ExecCmd would refuse the index. It
// stamps the block itself because issueSCSICmdSPTI does not.
int CScsiDeviceManager::RunOnHandle(HANDLE h, const VendorCdb& c, void* data) {
  uint8_t block[16];
  std::memcpy(block, c.bytes.data(), 16);
  StampSignature(block);
  return issueSCSICmdSPTI(h, block, DataIn(c, data), InLen(c), DataOut(c, data), OutLen(c), 0) == 1 ? 1 : 0;
}

// --- NT enumeration -------------------------------------------------------

int CScsiDeviceManager::EnumerateNT() {
  int count = 0;
  const DWORD mask = GetLogicalDrives();
  // Bit 0 of the mask is A, so the walk starts at bit 2, and for E the test is 1u << 4, or 0x10. A
  // and B are not probed.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (!(mask & (1u << (letter - 'A')))) continue;
    HANDLE h = ProbeOpen(letter);
    if (h == INVALID_HANDLE_VALUE) continue;
    uint8_t reply[2] = {0, 0};
    // Letters are grouped by this byte: if E and F answer with the same value, F joins the record
    // of E, which then holds "EF". A failed read counts as 0xFF.
    const uint8_t identity = RunOnHandle(h, cdb::ReadRegister(kRegDeviceId, 0), reply) ? reply[1] : 0xFF;
    int listed = -1;
    for (int i = 0; i < count; ++i)
      if (m_Devices[i].identity == identity) listed = i;
    if (listed >= 0) {
      ScsiDeviceRecord& r = m_Devices[listed];
      // A drive has at most three LUNs; further letters of the same
      // identity would not fit the record and are left out.
      if (r.letterCount < kMaxDeviceLetters) {
        // The fifth letter lands at index 4 and its terminator at index 5, the last byte of the
        // array.
        r.letters[r.letterCount++] = letter;
        r.letters[r.letterCount] = '\0';
      }
      // The record already keeps the handle of its first letter, and commands to the drive go
      // through that one.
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

// The caller's buffer must hold up to six bytes on NT, five letters and the terminator, and up to
// four on 9x and ME.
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
  // The byte holds the number of LUNs less one: 0 gives one letter, 2 gives three.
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
    // A LUN without a letter leaves 0 in its place, so the index stays the LUN number. With the
    // first of two missing, the buffer holds 0, 'F', 0 and the result is 2, so the count has to be
    // used, not the string length.
    out[i] = letter;
  }
  out[n + 1] = '\0';
  return n + 1;
}

// Closes the old handle, then probes the record's first letter again. If the probe fails, the slot
// stays listed with INVALID_HANDLE_VALUE: commands to it fail and another call here returns 0 at
// once, until Reenumerate builds the list anew.
int CScsiDeviceManager::ReopenAfterUnlock(int dev) {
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

// Opens its own handle on the letter, apart from the one kept for commands, and closes it on each
// path. Once the dismount has worked, the result says whether the lock could be taken; the lock
// itself is released again before the return.
int CScsiDeviceManager::FlushAndLockCycle(char letter) {
  char path[8];
  VolumePath(letter, path);
  HANDLE h = Port().Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  if (!Port().Flush(h)) Trace("FlushFileBuffers Fail!");
  // A volume that will not dismount is reported as done, so FlushBeforeLock does not try again.
  if (!VolumeControl(h, FSCTL_DISMOUNT_VOLUME)) {
    Trace("DisMount Disk Fail(Skip Flush Disk)!");
    Port().Close(h);
    return 1;
  }
  Sleep(5);
  const int locked = VolumeControl(h, FSCTL_LOCK_VOLUME);
  Trace(locked ? "LockVolume OK!" : "LockVolume Fail!");
  Sleep(5);
  VolumeControl(h, FSCTL_UNLOCK_VOLUME);
  if (!Port().Flush(h)) Trace("FlushFileBuffers Fail!");
  Port().Close(h);
  return locked;
}

// Does its work for kOsNt only; other kinds return 1 at once. area indexes the record's letters:
// with "EF", area 1 is F and area 2 has no letter.
int CScsiDeviceManager::FlushBeforeLock(int dev, uint8_t area) {
  if (m_nOsKind != kOsNt) return 1;
  if (!ValidDevice(dev)) return 0;
  const ScsiDeviceRecord& r = m_Devices[dev];
  // An area without a letter has no volume whose buffers could be lost.
  if (area >= r.letterCount) return 1;
  const char letter = r.letters[area];
  // GetDriveTypeA wants the trailing backslash, which the volume path used for opening must not
  // have.
  char root[4] = {letter, ':', '\\', '\0'};
  if (GetDriveTypeA(root) == DRIVE_CDROM) {
    Trace("CODROM: Skip Flush....");
    return 1;
  }
  // The 50 ms pauses fall between attempts only. Three rounds that each fail at the lock sleep 2 x
  // 50 ms here and 3 x 10 ms inside the cycle, 130 ms in all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) Sleep(50);
    if (FlushAndLockCycle(letter)) return 1;
  }
  return 0;
}

// --- ASPI -----------------------------------------------------------------

int CScsiDeviceManager::LoadASPI() {
  Trace("LoadLibrary WNASPI32.DLL...");
  // A second call keeps the library and event of the first. Loading again would raise the
  // library's reference count, while UnloadASPI frees it once.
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
  // Auto-reset and unsignalled at first. If creation fails the handle is null, and
  // ExecuteAspiRequest uses the posting callback instead.
  m_hAspiEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  m_pSendAspi = EntryPoint<aspi::SendCommandFn>(m_hAspi, "SendASPI32Command");
  m_pAspiSupportInfo = EntryPoint<aspi::SupportInfoFn>(m_hAspi, "GetASPI32SupportInfo");
  return 1;
}

// Each handle is cleared once released, so a repeated call finds nothing to free. The destructor
// depends on this when readASPIInfo has already unloaded the library.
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
  if (!m_pSendAspi) return aspi::kFailedInit;
  return m_pSendAspi(request);
}

DWORD CScsiDeviceManager::AspiSupportInfoWord() {
  // Stands in for the support word when the library or its entry point is absent: the second byte
  // is 0xE4, not the 1 readASPIInfo requires, and the low byte gives 0 adapters.
  if (!m_pAspiSupportInfo) return 0xE400;
  return m_pAspiSupportInfo();
}

int CScsiDeviceManager::ExecuteAspiRequest() {
  aspi::ExecuteCommand& r = m_AspiRequest;
  if (m_hAspiEvent) {
    // The flag is added, not assigned, because the caller has already put the data direction
    // there.
    r.header.flags |= aspi::kEventNotify;
    r.completion = m_hAspiEvent;
    // Reset before sending, so that a signal left over from an earlier command cannot count for
    // this one.
    ResetEvent(m_hAspiEvent);
    SendAspi(&r);
    // One bound for the whole command: a drive that never completes ends
    // as aborted instead of holding the caller.
    const DWORD start = GetTickCount();
    m_nLastWait = WAIT_OBJECT_0;
    while (r.header.status == aspi::kPending) {
      // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
      // gives 32 ms. Each wait gets only the rest of the bound, so waking after 1500 ms with the
      // status still pending leaves 2500 ms.
      const DWORD spent = GetTickCount() - start;
      if (spent >= kAspiWaitMs) {
        r.header.status = aspi::kAborted;
        break;
      }
      m_nLastWait = static_cast<int>(WaitForSingleObject(m_hAspiEvent, kAspiWaitMs - spent));
    }
    if (m_nLastWait == WAIT_OBJECT_0) ResetEvent(m_hAspiEvent);
  } else {
    InterlockedExchange(&g_aspiPosted, 0);
    r.completion = reinterpret_cast<void*>(&AspiPosted);
    r.header.flags |= aspi::kPosting;
    SendAspi(&r);
    const DWORD start = GetTickCount();
    // Polls without sleeping, and ends on the callback flag, a changed status or the same
    // four-second bound.
    while (!g_aspiPosted && r.header.status == aspi::kPending) {
      if (GetTickCount() - start >= kAspiWaitMs) {
        r.header.status = aspi::kAborted;
        break;
      }
    }
  }
  return r.header.status;
}

int CScsiDeviceManager::issueSCSICmdASPI(const uint8_t cdb[16], void* in, int inLen, void* out, int outLen,
                                         uint8_t lun) {
  Trace("issueSCSICmdASPI...");
  // -1 means no library and -2 no chosen adapter and target; past these checks the result is 1 or
  // 0.
  if (!m_hAspi) return -1;
  if (m_nAspiAdapter < 0 || m_nAspiTarget < 0) return -2;
  aspi::ExecuteCommand& r = m_AspiRequest;
  std::memset(&r, 0, sizeof r);
  r.header.command = aspi::kExecuteScsiCommand;
  r.header.adapter = static_cast<uint8_t>(m_nAspiAdapter);
  r.target = static_cast<uint8_t>(m_nAspiTarget);
  r.lun = lun;
  r.senseLength = aspi::kSenseLength;
  r.cdbLength = 16;
  std::memcpy(r.cdb, cdb, 16);
  if (inLen > 0 && in) {
    r.header.flags = aspi::kDataIn;
    r.buffer = static_cast<uint8_t*>(in);
    r.bufferLength = static_cast<uint32_t>(inLen);
  } else if (outLen > 0 && out) {
    r.header.flags = aspi::kDataOut;
    r.buffer = static_cast<uint8_t*>(out);
    r.bufferLength = static_cast<uint32_t>(outLen);
  }
  ExecuteAspiRequest();
  // Request, host and target status must all pass. Besides 0, host status 0x13 and target status
  // 0xFF are accepted.
  int ok = r.header.status == aspi::kComplete && (r.hostStatus == 0x00 || r.hostStatus == 0x13) &&
           (r.targetStatus == 0x00 || r.targetStatus == 0xFF);
  // Opcode 0x03 is the SCSI request sense itself, so a failing one is not followed by another.
  if (!ok && r.targetStatus == 0x02 && cdb[0] != 0x03) {
    // Check condition: fetch the sense data with the same request block.
    const uint8_t target = r.target, adapter = r.header.adapter;
    std::memset(&r, 0, sizeof r);
    r.header.command = aspi::kExecuteScsiCommand;
    r.header.adapter = adapter;
    r.target = target;
    r.lun = lun;
    r.senseLength = aspi::kSenseLength;
    r.cdbLength = 16;
    const VendorCdb sense = cdb::RequestSense();
    std::memcpy(r.cdb, sense.bytes.data(), 16);
    r.header.flags = aspi::kDataIn;
    // The 32 bytes of m_RequestSense must cover sense.length. However this second command ends,
    // the first one is still reported as failed.
    r.buffer = m_RequestSense;
    r.bufferLength = sense.length;
    ExecuteAspiRequest();
    ok = 0;
  }
  Trace(ok ? "issueSCSICmdASPI OK!" : "issueSCSICmdASPI Fail!");
  return ok ? 1 : 0;
}

// Tries targets 0 and 1 on each adapter whose identifier matches one of two names. On success it
// returns 1 and leaves ASPI loaded, with adapter and target set for later commands; on failure it
// unloads ASPI and returns -2.
int CScsiDeviceManager::readASPIInfo() {
  Sleep(300);
  m_bWin9xEnumeration = 1;
  Sleep(300);
  // The result is not needed: after a failed load the support word is 0xE400, and the check below
  // ends the search.
  LoadASPI();
  const DWORD info = AspiSupportInfoWord();
  const int adapters = static_cast<int>(info & 0xFF);
  char text[128];
  std::snprintf(text, sizeof text, "readASPIInfo =%04X hostAdapterNum=%d", static_cast<unsigned>(info), adapters);
  Trace(text);
  // A word of 0x0102 passes, with status 1 and two adapters, numbered 0 and 1 in the loop.
  if (((info >> 8) & 0xFF) != 1) {
    UnloadASPI();
    Trace("readASPIInfo Fail!");
    return -2;
  }
  for (int a = 0; a < adapters; ++a) {
    aspi::AdapterInquiry inq{};
    inq.header.command = aspi::kHostAdapterInquiry;
    inq.header.adapter = static_cast<uint8_t>(a);
    SendAspi(&inq);
    char identifier[17] = {};
    std::memcpy(identifier, inq.identifier, 16);
    std::snprintf(text, sizeof text, "hostID=%d Identifier=%s", a, identifier);
    Trace(text);
    if (inq.header.status != aspi::kComplete) continue;
    // Alters only the local copy for the trace; the comparison below reads the untouched
    // inq.identifier.
    identifier[8] = static_cast<char>(identifier[8] + 0x30);
    std::snprintf(text, sizeof text, "VendorID=%s", identifier);
    Trace(text);
    if (_strnicmp(inq.identifier, "USBMPHLP", 8) != 0 && _strnicmp(inq.identifier, "snx_011", 8) != 0) continue;
    m_nAspiAdapter = a;
    Sleep(300);
    for (int t = 0; t <= 1; ++t) {
      // Set before the probe because issueSCSICmdASPI reads adapter and target from the members
      // and refuses negative ones.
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

// Lists at most one drive, so 0 is the only valid index on 9x and ME.
int CScsiDeviceManager::Enumerate98() {
  Trace("Enumerate98");
  Sleep(500);
  return readASPIInfo() == 1 ? 1 : 0;
}

// --- commands -----------------------------------------------------------------

bool CScsiDeviceManager::ReadyAfterPolls(int dev, uint8_t reply[2]) {
  // The results of the three polls are dropped; the verdict comes from the second byte of the
  // ready register, read afterwards.
  for (int i = 0; i < 3; ++i) Run(dev, cdb::TestUnitReady(), nullptr);
  ReadRegister(dev, kRegReady, 0, reply);
  return IsReadyValue(reply[1]);
}

int CScsiDeviceManager::ReadInfoBlock(int dev, uint8_t out[8]) { return Run(dev, cdb::ReadInfoBlock(), out); }

int CScsiDeviceManager::ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t reply[2]) {
  return Run(dev, cdb::ReadRegister(reg, index), reply);
}

uint8_t CScsiDeviceManager::ReadDeviceId(int dev) {
  uint8_t reply[2] = {0, 0};
  return ReadRegister(dev, kRegDeviceId, 0, reply) ? reply[1] : 0xFF;
}

// 0 stands for a failed read as well as for a non-zero status; the two are not told apart.
int CScsiDeviceManager::AccessStatusClear(int dev, uint8_t code) {
  uint8_t reply[2] = {0, 0};
  if (!ReadRegister(dev, kRegAccessStatus, code, reply)) return 0;
  return reply[1] == 0 ? 1 : 0;
}

int CScsiDeviceManager::ReadConfigPage(int dev, uint8_t page, uint8_t out[512]) {
  return Run(dev, cdb::ReadConfigPage(page), out);
}

int CScsiDeviceManager::WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]) {
  // Run has one data pointer for both directions, so the const is cast away here and in
  // WriteSectorsVendor.
  return Run(dev, cdb::WriteConfigPage(page), const_cast<uint8_t*>(in));
}

int CScsiDeviceManager::SetLunSlot(int dev, uint8_t slot, uint32_t sectors, uint8_t v) {
  // Only slots 0-3 exist: anything else would resize slot 0 without data.
  const auto c = cdb::SetLunSlot(slot, sectors, v);
  if (!c) return 0;
  // Slot, size and v travel in the command block; the payload is filler, sized to the length the
  // block announces.
  auto filler = FillerPayload(c->length);
  return Run(dev, *c, filler.data());
}

int CScsiDeviceManager::KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) {
  KeyBlock block = MakeKeyBlock(keyA, keyB);
  return Run(dev, cdb::KeyCommand(code, op), block.data());
}

int CScsiDeviceManager::LockCommand(int dev, uint8_t code) { return Run(dev, cdb::LockCommand(code, 1), nullptr); }

int CScsiDeviceManager::WriteSectorsVendor(int dev, uint32_t lba, uint16_t count, const uint8_t* in) {
  return Run(dev, cdb::WriteSectorsVendor(lba, count), const_cast<uint8_t*>(in));
}

// The count narrows to 16 bits, so 65537 would become 1. Callers have to split larger transfers by
// MaxSectorsPerCall, here and in WritePrivateSectors.
int CScsiDeviceManager::ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf) {
  return Run(dev, cdb::ReadSectorsVendor(lba, static_cast<uint16_t>(count)), buf);
}

int CScsiDeviceManager::WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf) {
  return WriteSectorsVendor(dev, lba, static_cast<uint16_t>(count), buf);
}

int CScsiDeviceManager::SetByteValue(int dev, uint8_t v) { return Run(dev, cdb::SetByteValue(v), nullptr); }

int CScsiDeviceManager::ReadByteValue(int dev, uint8_t* out) {
  uint8_t reply[2] = {0, 0};
  // On failure the caller's byte is left as it was.
  if (!Run(dev, cdb::ReadByteValue(), reply)) return 0;
  *out = reply[0];
  return 1;
}

int CScsiDeviceManager::SetSecondByteValue(int dev, uint8_t v) { return Run(dev, cdb::SetSecondByteValue(v), nullptr); }

// Goes through Present, so it may enumerate first, which the other command methods do not do. The
// copy keeps the signature out of the caller's block.
int CScsiDeviceManager::SendScsiBlock(int dev, const uint8_t cdb[16], void* in, int inLen, void* out, int outLen) {
  if (!Present(dev)) return 0;
  uint8_t block[16];
  std::memcpy(block, cdb, sizeof block);
  return ExecCmd(dev, block, in, inLen, out, outLen, 0) == 1 ? 1 : 0;
}

// --- sensor ---------------------------------------------------------------------

const SensorRoad& CScsiDeviceManager::Sensor() const {
  // One constant object shared by all managers, so the returned reference does not depend on the
  // life of this one.
  static const SensorRoad road{0, 1, false, true};
  return road;
}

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
// A failed read gives 0, the same as a status byte of 0.
int CScsiDeviceManager::FPReadStatus(int dev) {
  uint8_t reply[2] = {0, 0};
  return Run(dev, cdb::FPReadStatus(), reply) ? reply[0] : 0;
}
int CScsiDeviceManager::FPReadBank(int dev, uint8_t bank, uint8_t* out, uint32_t len) {
  return Run(dev, cdb::FPReadBank(bank, len), out);
}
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

int CScsiDeviceManager::FPReadImage(int dev, int type, uint8_t* buf) {
  if (type == SENSOR_AUTHENTEC_SWIPE) {
    // One 64 KB transfer of 32 banks; each frame is the head of its bank.
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[kSwipeImageBytes]());
    const int read = Run(dev, cdb::FPAuthenTecGetImage(kSwipeImageBytes), scratch.get());
    // Runs even after a failed read, when the scratch buffer may still be all zeros, so only the
    // return value tells whether buf holds an image.
    ExtractSwipeFrames(scratch.get(), buf);
    return read;
  }
  // For other sensors the type number doubles as the bank. A type with no image size returns 0
  // before any command is sent.
  const uint32_t bytes = ScsiImageBytes(type);
  if (bytes == 0) return 0;
  return FPReadBank(dev, static_cast<uint8_t>(type), buf, bytes);
}

}  // namespace vqdev
