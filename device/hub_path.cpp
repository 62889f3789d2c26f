/*
 * Offers the hub transport as plain functions over one shared manager, g_hub. A call first checks
 * that the device index is listed, enumerating again if it is not; page, key, lock and sector
 * operations then wait for readiness in one tunnel session and do their work in a second. Session
 * ties the closing request to scope, so early returns close too. The functions share the manager's
 * device table with no locking here, and an enumeration by one call can change what an index means
 * to the next.
 */
#include "hub_path.h"

#include <windows.h>

#include <memory>

#include "hub_device_manager.h"
#include "vendor_cdb.h"

namespace vqdev::hub {

namespace {

// Built before the program's own start-up code; its hubs are closed at exit.
CHubDeviceManager g_hub;

// The access-right register answers its value in reply byte 1, as the
// command set lays out every register reply (and as the ready wait reads
// register 0x90 over the same request).
constexpr int kAccessValueByte = 1;

// Presence check: a device index the last enumeration did not list makes
// the manager enumerate again.
bool Present(int dev) {
  if (dev < 0) return false;
  if (dev < g_hub.DeviceCount()) return true;
  // This closes the current hub handles and rebuilds the list, so other indexes may point to
  // different devices afterwards.
  g_hub.EnumerateHostControllers();
  return dev < g_hub.DeviceCount();
}

// Opening sends the handshake and the destructor sends the close. Copying is barred because each
// copy would send a close of its own.
class Session {
 public:
  explicit Session(int dev) : dev_(dev) { g_hub.OpenTunnelSession(dev_); }
  ~Session() { g_hub.CloseTunnelSession(dev_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  int dev_;
};

// The hub ready wait runs in a session of its own before data operations.
bool Ready(int dev) {
  // This session ends on return, before the caller opens its own, so the two never nest.
  Session s(dev);
  return g_hub.WaitDeviceReady(dev) == 1;
}

bool PresentAndReady(int dev) { return Present(dev) && Ready(dev); }

}  // namespace

CHubDeviceManager& Manager() { return g_hub; }

int EnumerateDevices() { return g_hub.Reenumerate(); }

// Turns the device count into 1 or 0 and, unlike EnumerateDevices, skips the pause between closing
// and enumerating.
int RefreshDevices() { return g_hub.EnumerateHostControllers() > 0 ? 1 : 0; }

int CloseDevices() {
  g_hub.CloseAll();
  return 1;
}

int GetDriveLetters(int dev, char* letters) {
  // Leaves an empty string if the manager fails. An unlisted index fails here without a new
  // enumeration.
  letters[0] = '\0';
  return g_hub.GetDriveLetters(dev, letters);
}

int GetDriverKeyName(int dev, char* out) {
  if (!Present(dev)) return 0;
  return g_hub.GetDriverKeyName(dev, out);
}

int GetDeviceInfo(int dev, uint8_t out[8]) {
  if (!Present(dev)) return 0;
  const int got = g_hub.GetDeviceInfo(dev, out);
  g_hub.CloseTunnelSession(dev);
  return got;
}

int ReadConfigPage(int dev, int page, uint8_t out[512]) {
  if (!PresentAndReady(dev)) return 0;
  Session s(dev);
  // Only the low eight bits of page are used, so 256 selects page 0.
  return g_hub.ReadConfigPage(dev, static_cast<uint8_t>(page), out);
}

int WriteConfigPage(int dev, int page, const uint8_t in[512]) {
  if (!PresentAndReady(dev)) return 0;
  Session s(dev);
  return g_hub.WriteConfigPage(dev, static_cast<uint8_t>(page), in);
}

int IsOpen(int dev, uint8_t code) {
  if (!Present(dev)) return 0;
  Session s(dev);
  uint8_t reply[8] = {};
  if (!g_hub.ReadRegister(dev, kRegAccessOpen, code, reply)) return 0;
  // A result of 0 means either a zero value or a failed check or read; callers cannot tell these
  // apart.
  return reply[kAccessValueByte] != 0 ? 1 : 0;
}

int IsStatusClear(int dev, uint8_t code) {
  if (!Present(dev)) return 0;
  Session s(dev);
  uint8_t reply[8] = {};
  // The register's reply and result are dropped, because the verdict comes from the status read,
  // which must follow directly in the same session.
  g_hub.ReadRegister(dev, kRegAccessStatus, code, reply);
  return g_hub.StatusAccepted(dev);
}

int KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) {
  if (!PresentAndReady(dev)) return 0;
  Session s(dev);
  if (!g_hub.KeyCommand(dev, code, op, keyA, keyB)) return 0;
  // The session object is destroyed after the return value is worked out, so this status read
  // still runs inside the session.
  return g_hub.StatusAccepted(dev);
}

int Lock(int dev, uint8_t code) {
  if (!PresentAndReady(dev)) return 0;
  Session s(dev);
  if (!g_hub.LockCommand(dev, code, 1)) return 0;
  return g_hub.StatusAccepted(dev);
}

int ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf) {
  // A count of 0 is turned away before any USB traffic. Otherwise one session covers all sectors,
  // and the loop ends at the first failure.
  if (count == 0 || !PresentAndReady(dev)) return 0;
  Session s(dev);
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    result = g_hub.SetSectorAddress(dev, lba + i) && g_hub.ReadSector(dev, buf + size_t{kSectorSize} * i);
    if (!result) break;
  }
  return result;
}

int WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf) {
  if (count == 0 || !PresentAndReady(dev)) return 0;
  Session s(dev);
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    result = g_hub.SetSectorAddress(dev, lba + i) && g_hub.WriteSector(dev, buf + size_t{kSectorSize} * i);
    if (!result) break;
  }
  return result;
}

int SendCommand70(int dev, uint8_t v) {
  // The three single-byte commands need the device to be present but do not run the ready wait.
  if (!Present(dev)) return 0;
  Session s(dev);
  return g_hub.SendCommand70(dev, v);
}

int ReadCommand71(int dev, uint8_t* out) {
  if (!Present(dev)) return 0;
  Session s(dev);
  return g_hub.ReadCommand71(dev, out);
}

int SendCommand72(int dev, uint8_t v) {
  if (!Present(dev)) return 0;
  Session s(dev);
  return g_hub.SendCommand72(dev, v);
}

int SendHubRequest(int dev, const uint8_t req[5], void* buf, uint16_t bufSize, uint16_t* returned) {
  if (returned) *returned = 0;
  // A manager of its own for this one request, closed again afterwards.
  auto temporary = std::make_unique<CHubDeviceManager>();
  temporary->SetDelay(kDefaultTunnelDelayMs);
  temporary->EnumerateHostControllers();
  int sent = 0;
  if (dev >= 0 && dev < temporary->DeviceCount()) {
    uint16_t scratch = 0;
    // For example 63 00 00 80 00 asks for command 0x63 with wIndex 0 and wLength 128. The request
    // uses the temporary manager's list, so g_hub keeps its handles and indexes.
    sent = temporary->SendDescriptorRequest(dev, req[0], static_cast<uint16_t>(req[1] | req[2] << 8),
                                            static_cast<uint16_t>(req[3] | req[4] << 8), buf, buf ? bufSize : 0,
                                            returned ? returned : &scratch);
  }
  temporary->CloseAll();
  return sent;
}

// Changes the pause for g_hub only; SendHubRequest sets the default on its own manager.
int SetDelay(int ms) { return g_hub.SetDelay(ms); }

// --- sensor -----------------------------------------------------------------------------

int FPOpenSensor(int dev, int type) {
  if (!Present(dev)) return 0;
  return g_hub.FPOpenSensor(dev, type);
}

int FPCloseSensor(int dev, int type) {
  if (!Present(dev)) return 0;
  return g_hub.FPCloseSensor(dev, type);
}

int FPGetImage(int dev, int type, uint8_t* buf) {
  if (!Present(dev)) return 0;
  return g_hub.FPGetImage(dev, type, buf);
}

int FPWaitFinger(int dev) {
  if (!Present(dev)) return 0;
  return g_hub.FPWaitFinger(dev);
}

int FPSetParameter(int dev, const uint8_t p[3]) {
  if (!Present(dev)) return 0;
  // The other sensor functions here go straight to the manager after the presence check; this one
  // wraps its single request in a session.
  Session s(dev);
  return g_hub.FPSetParameter(dev, p);
}

int FLB6000WriteRegisters(int dev, const uint8_t* regs, const uint8_t* vals) {
  if (!Present(dev)) return 0;
  return g_hub.FLB6000WriteRegisters(dev, regs, vals);
}

int FPSetConfig(int dev, const uint8_t block[10]) {
  if (!Present(dev)) return 0;
  return g_hub.FPSetConfig(dev, block);
}

}  // namespace vqdev::hub
