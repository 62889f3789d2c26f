/*
 * Implements the VQDLL calls on top of two transports, the hub tunnel and the SCSI blocks. A call
 * checks its arguments, asks Road() for the current transport, checks that the drive is present
 * and, for pages, keys, locks and private sectors, waits until it is ready; the commands then run
 * inside a Session. TransportMode selects the transport and is chosen anew at enumeration unless a
 * caller has forced it. The two transport objects and the record of the open sensor are shared by
 * the whole process, and nothing here locks them.
 */
#include "vqdll.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_trace.h"
#include "hub_device_manager.h"
#include "scsi_device_manager.h"
#include "system_port.h"
#include "transport.h"
#include "vendor_cdb.h"

using vqdev::CScsiDeviceManager;
using vqdev::DeviceTransport;
using vqdev::Session;
using vqdev::Trace;

// 0 selects the SCSI blocks; anything else selects the hub tunnel.
int TransportMode = 1;

namespace {

// Once set it stays set, so later enumerations keep the caller's mode instead of probing the
// privilege.
int g_transportForced = 0;

// The open sensor: {open flag, SensorType}.
struct SensorSession {
  // One record serves the whole process, not one per drive. VQDLL_FPGetImage and VQDLL_FPClose
  // take the sensor type from it.
  int open = 0;
  int type = 0;
};
SensorSession g_sensor;

// Built before the program's own start-up code, as the drive's tools
// always were.
CScsiDeviceManager g_scsi;
vqdev::CHubDeviceManager g_hub;

// Handles and the ASPI library are released at exit through the port,
// so the release must run while the port still exists: it is registered
// right after the port's first use, and runs before the port goes away.
void ReleaseAtExit() {
  g_scsi.CloseAll();
  // Only the kinds up to kOsWinMe go through this unload.
  if (g_scsi.OsKind() <= vqdev::kOsWinMe) g_scsi.UnloadASPI();
}

// Both Road() and CheckUserPrivilege come through here, so whichever uses the port first registers
// the release, and the static flag keeps it to one registration.
vqdev::SystemPort& PortWithExitRelease() {
  static bool registered = false;
  vqdev::SystemPort& port = vqdev::Port();
  if (!registered) {
    registered = true;
    std::atexit(&ReleaseAtExit);
  }
  return port;
}

// The transport every call goes to, read at the time of the call.
DeviceTransport& Road() {
  if (TransportMode != 0) return g_hub;
  PortWithExitRelease();
  return g_scsi;
}

// Presence is tested first, so a missing drive is refused without the ready wait of about ten
// seconds.
bool PresentAndReady(DeviceTransport& t, int dev) { return t.Present(dev) && vqdev::WaitReady(t, dev); }

bool ValidPage(int page) { return page >= 0 && page <= 0xFF; }

// Skips the ready wait, so a drive that fails the read is answered quickly. A missing drive and a
// failed read both give 0, the same as closed access.
int IsOpen(int dev, uint8_t code) {
  DeviceTransport& t = Road();
  if (!t.Present(dev)) return 0;
  Session s(t, dev);
  uint8_t reply[2] = {0, 0};
  if (!t.ReadRegister(dev, vqdev::kRegAccessOpen, code, reply)) return 0;
  return reply[1] != 0 ? 1 : 0;
}

int IsStatusClear(int dev, uint8_t code) {
  DeviceTransport& t = Road();
  if (!t.Present(dev)) return 0;
  Session s(t, dev);
  return t.AccessStatusClear(dev, code);
}

// Keys longer than a KeyBlock field are refused: cutting them would set
// or match a key the user never gave.
int KeyOperation(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) {
  // Checked before the transport is touched, so an oversized key sends nothing to the drive.
  if (!vqdev::KeyFits(keyA) || !vqdev::KeyFits(keyB)) return 0;
  DeviceTransport& t = Road();
  if (!PresentAndReady(t, dev)) return 0;
  int done;
  {
    // The session is closed by this block before the volume is reopened below.
    Session s(t, dev);
    done = t.KeyCommand(dev, code, op, keyA, keyB);
  }
  // Verify and change pass the command's own answer through unaltered; only an unlock is reduced
  // to 1 or 0.
  if (op != vqdev::kKeyUnlock) return done;
  // The volume is opened afresh after every unlock, whatever the answer.
  const int reopened = t.ReopenAfterUnlock(dev);
  return done == 1 && reopened == 1 ? 1 : 0;
}

int LockCode(int dev, uint8_t area, uint8_t code) {
  DeviceTransport& t = Road();
  if (!PresentAndReady(t, dev)) return 0;
  // The flush must come before the lock, while the area is still open to writes. If it fails, the
  // lock is not sent and the area stays as it was.
  if (!t.FlushBeforeLock(dev, area)) return 0;
  Session s(t, dev);
  return t.LockCommand(dev, code);
}

}  // namespace

namespace vqdev {
// Hands out the same objects that Road() uses, so a caller works on the shared transport state and
// does not own it.
CScsiDeviceManager& ScsiManager() { return g_scsi; }
CHubDeviceManager& hub::Manager() { return g_hub; }
}  // namespace vqdev

// --- support functions -------------------------------------------------------

int IsWinNT() { return (GetVersion() & 0x80000000u) == 0 ? 1 : 0; }

// The answer doubles as a transport mode: 1, no raw access to the Windows volume, leads to the hub
// tunnel, and 0 to the SCSI blocks. Windows 98 and ME answer 0 without a probe.
int CheckUserPrivilege() {
  if (!IsWinNT()) {
    Trace("Admin Privilege(Win98/ME)!");
    return 0;
  }
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  char path[8];
  // Only the drive letter of the Windows directory is used: "C:\WINDOWS" gives "\\.\C:". If the
  // directory could not be read, the buffer is still zero and C is taken.
  std::snprintf(path, sizeof path, "\\\\.\\%c:", windows[0] ? windows[0] : 'C');
  vqdev::SystemPort& port = PortWithExitRelease();
  // Opening the volume for reading and writing is the whole test; nothing is read or written, and
  // the handle is closed again at once.
  HANDLE h = port.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  if (h == INVALID_HANDLE_VALUE) {
    Trace("User Privilege!");
    return 1;
  }
  port.Close(h);
  Trace("Admin Privilege!");
  return 0;
}

int InitTransportMode() {
  TransportMode = CheckUserPrivilege();
  return 1;
}

// The mode is stored unchecked and takes effect with the next call, since Road() reads it each
// time. Drives opened over the former transport are not closed here.
int VQDLL_SetTransportMode(int mode) {
  g_transportForced = 1;
  TransportMode = mode;
  return mode;
}

// --- enumeration and letters ---------------------------------------------------

int VQDLL_EnumerateDevices() {
  Trace("VQDLL_EnumerateDevices");
  if (!g_transportForced) TransportMode = CheckUserPrivilege();
  return Road().Reenumerate();
}

// Unlike VQDLL_EnumerateDevices this neither closes open drives nor chooses the transport again,
// and it reduces the count to 1 or 0.
int VQDLL_RefreshDevices() { return Road().Enumerate() > 0 ? 1 : 0; }

int VQDLL_CloseDevices() {
  Road().CloseAll();
  return 1;
}

int VQDLL_GetDriveLetters(int dev, char* letters) {
  if (!letters) return 0;
  // Emptied first, so the caller holds a valid string even if the transport writes nothing.
  letters[0] = '\0';
  return Road().GetDriveLetters(dev, letters);
}

int VQDLL_WaitDriveLetter(int dev, uint8_t lun) {
  char letters[8] = {};
  const int count = VQDLL_GetDriveLetters(dev, letters);
  if (lun >= count) return 0;
  const char letter = letters[lun];
  // Each round sleeps before it looks, so success takes at least 300 ms and failure about 1.5
  // seconds.
  for (int i = 0; i < 5; ++i) {
    Sleep(300);
    const DWORD present = GetLogicalDrives();
    // The range test must precede the shift: a zero byte in letters would otherwise give a
    // negative shift count. 'E' tests bit 4.
    if (letter >= 'A' && letter <= 'Z' && (present & (1u << (letter - 'A')))) return 1;
  }
  return 0;
}

int VQDLL_GetDriverKeyName(int dev, char* out) { return out ? Road().GetDriverKeyName(dev, out) : 0; }

int VQDLL_GetDeviceInfo(int dev, uint8_t out[8]) {
  DeviceTransport& t = Road();
  if (!out || !t.Present(dev)) return 0;
  return t.ReadInfoBlock(dev, out);
}

// --- pages ---------------------------------------------------------------------

int VQDLL_ReadConfigPage(int dev, int page, uint8_t out[512]) {
  DeviceTransport& t = Road();
  // The page number is checked before it is narrowed to a byte; 256 would otherwise turn into page
  // 0.
  if (!out || !ValidPage(page) || !PresentAndReady(t, dev)) return 0;
  Session s(t, dev);
  return t.ReadConfigPage(dev, static_cast<uint8_t>(page), out);
}

int VQDLL_WriteConfigPage(int dev, int page, const uint8_t in[512]) {
  DeviceTransport& t = Road();
  if (!in || !ValidPage(page) || !PresentAndReady(t, dev)) return 0;
  Session s(t, dev);
  return t.WriteConfigPage(dev, static_cast<uint8_t>(page), in);
}
int VQDLL_ReadDeviceConfig(int dev, uint8_t out[512]) {
  if (!out) return 0;
  // Read into a local page first, so out keeps its content when the read fails.
  uint8_t page[512];
  if (!VQDLL_ReadConfigPage(dev, vqdev::kIdentityPage, page)) return 0;
  std::memcpy(out, page, sizeof page);
  return 1;
}

int VQDLL_GetLunCount(int dev) {
  uint8_t page[512];
  if (!VQDLL_ReadConfigPage(dev, vqdev::kIdentityPage, page)) return 0;
  return vqdev::LunCountFromIdentity(page);
}

// 0 can mean a failed read as well as a stored zero; callers cannot tell the two apart. Each call
// reads the capacity page anew.
uint32_t VQDLL_GetCapacityValue(int dev, int index) {
  uint8_t page[512];
  if (!VQDLL_ReadConfigPage(dev, vqdev::kCapacityPage, page)) return 0;
  return vqdev::CapacityValue(page, index);
}

uint32_t VQDLL_GetTotalSectors(int dev) { return VQDLL_GetCapacityValue(dev, vqdev::kCapacityTotalSectors); }
uint32_t VQDLL_GetPrivateSectorCount(int dev) { return VQDLL_GetCapacityValue(dev, vqdev::kCapacityPrivateSectors); }
uint32_t VQDLL_GetCapacityValue3(int dev) { return VQDLL_GetCapacityValue(dev, 3); }
uint32_t VQDLL_GetCapacityValue4(int dev) { return VQDLL_GetCapacityValue(dev, 4); }
uint32_t VQDLL_GetCapacityValue5(int dev) { return VQDLL_GetCapacityValue(dev, 5); }

// Slots above 7 lie outside the names page and are refused.
int VQDLL_ReadName(int dev, uint8_t slot, uint8_t out[32]) {
  if (!out || slot >= vqdev::kNameSlotCount) return 0;
  uint8_t page[512];
  if (!VQDLL_ReadConfigPage(dev, vqdev::kNamesPage, page)) return 0;
  return vqdev::ReadNameSlot(page, slot, out) ? 1 : 0;
}

int VQDLL_WriteName(int dev, uint8_t slot, const char* name) {
  if (!name || slot >= vqdev::kNameSlotCount) return 0;
  uint8_t page[512];
  // The whole page is read, one slot changed and the page written back, which keeps the other
  // names. A failed read stops here, before anything is written.
  if (!VQDLL_ReadConfigPage(dev, vqdev::kNamesPage, page)) return 0;
  vqdev::PutNameSlot(page, slot, name);
  return VQDLL_WriteConfigPage(dev, vqdev::kNamesPage, page) ? 1 : 0;
}

int VQDLL_WriteIdentity(int dev, vqdev::IdentityRecord* id) {
  if (!id) return 0;
  uint8_t page[512];
  // The present page is the base for the change, so bytes that ApplyIdentity leaves alone go back
  // as they were.
  if (!VQDLL_ReadConfigPage(dev, vqdev::kIdentityPage, page)) return 0;
  vqdev::ApplyIdentity(page, *id);
  return VQDLL_WriteConfigPage(dev, vqdev::kIdentityPage, page) ? 1 : 0;
}

// --- access rights -------------------------------------------------------------

int VQDLL_IsReadOpen(int dev, uint8_t area) { return IsOpen(dev, vqdev::ReadAccessCode(area)); }
int VQDLL_IsWriteOpen(int dev, uint8_t area) { return IsOpen(dev, vqdev::WriteAccessCode(area)); }
int VQDLL_IsReadStatusClear(int dev, uint8_t area) { return IsStatusClear(dev, vqdev::ReadAccessCode(area)); }
int VQDLL_IsWriteStatusClear(int dev, uint8_t area) { return IsStatusClear(dev, vqdev::WriteAccessCode(area)); }

// An unlock or a verify needs one key, which fills both key arguments; only a change sends two
// different ones.
int VQDLL_UnlockRead(int dev, uint8_t area, const char* key) {
  return KeyOperation(dev, vqdev::ReadAccessCode(area), vqdev::kKeyUnlock, key, key);
}
int VQDLL_UnlockWrite(int dev, uint8_t area, const char* key) {
  return KeyOperation(dev, vqdev::WriteAccessCode(area), vqdev::kKeyUnlock, key, key);
}
int VQDLL_VerifyReadKey(int dev, uint8_t area, const char* key) {
  return KeyOperation(dev, vqdev::ReadAccessCode(area), vqdev::kKeyVerify, key, key);
}
int VQDLL_VerifyWriteKey(int dev, uint8_t area, const char* key) {
  return KeyOperation(dev, vqdev::WriteAccessCode(area), vqdev::kKeyVerify, key, key);
}
int VQDLL_ChangeReadKey(int dev, uint8_t area, const char* oldKey, const char* newKey) {
  return KeyOperation(dev, vqdev::ReadAccessCode(area), vqdev::kKeyChange, oldKey, newKey);
}
int VQDLL_ChangeWriteKey(int dev, uint8_t area, const char* oldKey, const char* newKey) {
  return KeyOperation(dev, vqdev::WriteAccessCode(area), vqdev::kKeyChange, oldKey, newKey);
}
// The area goes along with its access code, because the flush before the lock works by area.
int VQDLL_LockRead(int dev, uint8_t area) { return LockCode(dev, area, vqdev::ReadAccessCode(area)); }
int VQDLL_LockWrite(int dev, uint8_t area) { return LockCode(dev, area, vqdev::WriteAccessCode(area)); }

// --- private sectors -------------------------------------------------------------

int VQDLL_ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf) {
  // A count of 0 is refused here and does not reach the drive.
  if (count == 0 || !buf) return 0;
  DeviceTransport& t = Road();
  // A SCSI block carries at most 65535 sectors; a larger count would be
  // cut short by its 16-bit field.
  if (count > t.MaxSectorsPerCall() || !PresentAndReady(t, dev)) return 0;
  Session s(t, dev);
  return t.ReadPrivateSectors(dev, lba, count, buf);
}

int VQDLL_WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf) {
  if (count == 0 || !buf) return 0;
  // Bound of the private space, counted without 32-bit wrap-around.
  const uint64_t end = uint64_t{lba} + count;
  // With 8 private sectors, lba 6 and count 2 end at 8 and pass, while lba 7 and count 2 end at 9
  // and are refused. If the capacity cannot be read the bound is 0, and as count is at least 1,
  // the write is refused.
  if (end > VQDLL_GetPrivateSectorCount(dev)) return 0;
  DeviceTransport& t = Road();
  if (count > t.MaxSectorsPerCall() || !PresentAndReady(t, dev)) return 0;
  Session s(t, dev);
  return t.WritePrivateSectors(dev, lba, count, buf);
}

// --- plain commands ----------------------------------------------------------------

int VQDLL_SendCommand70(int dev, uint8_t v) {
  DeviceTransport& t = Road();
  if (!t.Present(dev)) return 0;
  Session s(t, dev);
  return t.SetByteValue(dev, v);
}

int VQDLL_ReadCommand71(int dev, uint8_t* out) {
  DeviceTransport& t = Road();
  if (!out || !t.Present(dev)) return 0;
  Session s(t, dev);
  return t.ReadByteValue(dev, out);
}

int VQDLL_SendCommand72(int dev, uint8_t v) {
  DeviceTransport& t = Road();
  if (!t.Present(dev)) return 0;
  Session s(t, dev);
  return t.SetSecondByteValue(dev, v);
}

int VQDLL_SendSCSICommand(int dev, uint8_t cdb[16], void* in, int inLen, void* out, int outLen) {
  // Only cdb is checked here; the buffers and lengths go to the transport as given. A transport
  // without this operation answers 0 through the interface's default.
  return cdb ? Road().SendScsiBlock(dev, cdb, in, inLen, out, outLen) : 0;
}

int VQDLL_SendHubRequest(int dev, const uint8_t req[5], void* buf, uint16_t bufSize, uint16_t* returned) {
  return req ? Road().SendRawRequest(dev, req, buf, bufSize, returned) : 0;
}

int VQDLL_SetHubDelay(int ms) { return Road().SetDelay(ms); }

// --- re-layout -----------------------------------------------------------------------

int VQDLL_MakeLuns(int dev, const vqdev::LunLayout* layout) {
  // The SCSI manager behind the current transport, or null when that transport cannot change the
  // layout.
  CScsiDeviceManager* target = Road().LayoutTarget();
  if (!target) return -1;  // the tunnel carries no re-layout
  if (!layout) return -6;
  const int32_t total = static_cast<int32_t>(VQDLL_GetTotalSectors(dev));
  const int32_t totalKB = static_cast<int32_t>(layout->totalKB);
  // Sectors of 512 bytes halve into KB: 1,000,000 sectors allow a totalKB of up to 500,000. If the
  // capacity read fails, total is 0 and no layout passes.
  if (totalKB < 500 || totalKB > total / 2) return -6;
  std::unique_ptr<vqdev::LunLayoutWriter> writer = vqdev::CreateLunLayoutWriter(*target, dev);
  // SetLayout must accept the layout before Run is called; after that the answer is the writer's
  // own.
  if (!writer->SetLayout(layout, 1)) return -6;
  return writer->Run();
}

// --- fingerprint sensor ------------------------------------------------------------

int VQDLL_FPOpen(int dev, int type) {
  // One sensor can be open at a time, so an earlier one is closed first; the result of that close
  // is not looked at.
  if (g_sensor.open) VQDLL_FPClose(dev);
  DeviceTransport& t = Road();
  const int opened = t.Present(dev) ? vqdev::FPOpenSensor(t, dev, type) : 0;
  // Recorded only on success, so after a failed open VQDLL_FPGetImage refuses to read.
  if (opened) g_sensor = {1, type};
  return opened;
}

int VQDLL_FPClose(int dev) {
  // With no sensor recorded the type is 0, and the close still goes to the drive.
  const int type = g_sensor.open ? g_sensor.type : 0;
  DeviceTransport& t = Road();
  const int closed = t.Present(dev) ? vqdev::FPCloseSensor(t, dev, type) : 0;
  // Cleared whatever the drive answered, so a failed close does not leave the sensor marked as
  // open.
  g_sensor = SensorSession{};
  return closed;
}

int VQDLL_FPGetImage(int dev, uint8_t* buf) {
  if (!g_sensor.open || !buf) return 0;
  DeviceTransport& t = Road();
  // The type comes from the open call, so buf must be large enough for an image of that sensor.
  return t.Present(dev) ? vqdev::FPGetImage(t, dev, g_sensor.type, buf) : 0;
}

// One call polls for about a second; 0 means that no finger was seen or that the drive is not
// present.
int VQDLL_FPWaitFinger(int dev) {
  DeviceTransport& t = Road();
  return t.Present(dev) ? vqdev::FPWaitFinger(t, dev) : 0;
}

int VQDLL_FPSetParameter(int dev, const uint8_t p[3]) {
  DeviceTransport& t = Road();
  if (!p || !t.Present(dev)) return 0;
  Session s(t, dev);
  return t.FPSetParameter(dev, p);
}

int VQDLL_FPWriteRegisters(int dev, const uint8_t regs[24], const uint8_t vals[24]) {
  DeviceTransport& t = Road();
  if (!regs || !vals || !t.Present(dev)) return 0;
  // No Session is opened here, because the sequence opens its own; the same holds for FPSetConfig
  // below.
  return vqdev::FLB6000WriteRegisters(t, dev, regs, vals);
}

int VQDLL_FPSetConfig(int dev, const uint8_t block[10]) {
  DeviceTransport& t = Road();
  if (!block || !t.Present(dev)) return 0;
  // Once the drive is present the answer is 1, whether or not the sensor took the block.
  return vqdev::FPSetConfig(t, dev, block);
}
