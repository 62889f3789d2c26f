// The ready wait and the sensor sequences, once for both transports.
#include "transport.h"

#include <windows.h>

#include <vector>

#include "config_pages.h"
#include "sensor_tables.h"
#include "vendor_cdb.h"

namespace vqdev {

namespace {
// Fifty polls at 200 ms make WaitReady give up after about ten seconds, plus the time the reads
// themselves take.
constexpr int kReadyPolls = 50;
constexpr DWORD kReadyPollMs = 200;
constexpr int kSensorPolls = 5;
constexpr DWORD kSensorPollMs = 200;

void Settle(const DeviceTransport& t) {
  if (t.Sensor().authenTecSettleMs > 0) Sleep(static_cast<DWORD>(t.Sensor().authenTecSettleMs));
}

// The answer is that of the table write alone; the init's answer is dropped. One session spans
// both commands and both pauses.
int FPAuthenTecOpen(DeviceTransport& t, int dev) {
  Session s(t, dev);
  t.FPAuthenTecInit(dev);
  Settle(t);
  const int table = t.FPAuthenTecWriteRegister(dev, kAuthenTecRegisterTable, kAuthenTecTableBytes);
  Settle(t);
  return table;
}

int FLB6000WaitReady(DeviceTransport& t, int dev) {
  Session s(t, dev);
  for (int i = 0; i < kSensorPolls; ++i) {
    // Cleared for each poll, so a ready byte can only come from the read just made.
    uint8_t reply[4] = {0, 0, 0, 0};
    if (t.FLB6000ReadRegister(dev, reply) && reply[kFlb6000ReadyByte] == kFlb6000Ready) return 1;
    Sleep(kSensorPollMs);
  }
  return 0;
}

// Empties the sensor's first banks after a finger was seen; their content
// is not wanted.
void FPReadFirstBanks(DeviceTransport& t, int dev) {
  Session s(t, dev);
  std::vector<uint8_t> bank(kSwipeBankBytes);
  // A refused read ends the loop without being reported, so FPWaitFinger still answers 1.
  for (int i = 0; i < t.Sensor().firstBankReads; ++i)
    if (!t.FPReadBank(dev, 1, bank.data(), kSwipeBankBytes)) break;
}
}  // namespace

bool WaitReady(DeviceTransport& t, int dev) {
  Session s(t, dev);
  uint8_t reply[2] = {0, 0};  // kept between polls: a failed read leaves it
  for (int i = 0; i < kReadyPolls; ++i) {
    t.ReadRegister(dev, kRegReady, 0, reply);
    if (IsReadyValue(reply[1])) return true;
    Sleep(kReadyPollMs);
  }
  // The last reply goes along for a transport that can judge by it; the interface's default
  // answers false.
  return t.ReadyAfterPolls(dev, reply);
}

int FPOpenSensor(DeviceTransport& t, int dev, int type) {
  if (type == SENSOR_AUTHENTEC_SWIPE) return FPAuthenTecOpen(t, dev);
  const uint8_t ty = static_cast<uint8_t>(type);
  {
    // This block ends the session before the register setup below, which opens its own; sessions
    // are thus not nested.
    Session s(t, dev);
    if (!t.FPSelectSensor(dev, ty)) return 0;
    if (!t.FPPowerOnOff(dev, 1)) return 0;
    if (!t.FPStartSensor(dev, ty)) {
      // Power is already on here, so a sensor that refuses to start is switched off again before
      // the failure is reported.
      t.FPPowerOnOff(dev, 0);
      return 0;
    }
  }
  if (type == kSensorBankRead1) return FPSetConfig(t, dev, kType1ConfigBlock);
  if (type == kSensorFlb6000) return FLB6000WriteRegisters(t, dev, kFlb6000Registers, kFlb6000Values);
  return 1;
}

int FPCloseSensor(DeviceTransport& t, int dev, int type) {
  int stopped;
  {
    Session s(t, dev);
    stopped = type == SENSOR_AUTHENTEC_SWIPE ? t.FPAuthenTecRelease(dev) : t.FPPowerOnOff(dev, 0);
  }
  // From here on stopped no longer counts: the close is answered by the identity page read
  // instead.
  if (type == SENSOR_AUTHENTEC_SWIPE && !t.Sensor().identityAfterRelease) return stopped;
  // A drive still busy fails the close only where closeNeedsReady is set; otherwise the page read
  // is tried regardless.
  if (!WaitReady(t, dev) && t.Sensor().closeNeedsReady) return 0;
  uint8_t page[512];
  Session s(t, dev);
  return t.ReadConfigPage(dev, kIdentityPage, page);
}

int FPGetImage(DeviceTransport& t, int dev, int type, uint8_t* buf) {
  // The wait's answer is ignored: after about a second without a ready byte the image read is
  // tried anyway.
  if (type == kSensorFlb6000) FLB6000WaitReady(t, dev);
  return t.FPReadImage(dev, type, buf);
}

int FPWaitFinger(DeviceTransport& t, int dev) {
  bool finger = false;
  {
    Session s(t, dev);
    // The loop stops at the first status with the finger bit, and no pause follows it, so the
    // control byte goes out at once in the same session.
    for (int i = 0; i < kSensorPolls && !finger; ++i) {
      finger = (t.FPReadStatus(dev) & kFingerOnSensor) != 0;
      if (!finger) Sleep(kSensorPollMs);
    }
    if (finger) t.FPControl(dev, kControlFingerSeen);
  }
  if (!finger) return 0;
  FPReadFirstBanks(t, dev);
  return 1;
}

int FPSetConfig(DeviceTransport& t, int dev, const uint8_t block[10]) {
  // The sensor takes the block and the control byte without a useful answer.
  Session s(t, dev);
  t.FPWriteConfigBlock(dev, block);
  t.FPControl(dev, kControlConfigured);
  return 1;
}

int FLB6000WriteRegisters(DeviceTransport& t, int dev, const uint8_t* regs, const uint8_t* vals) {
  Session s(t, dev);
  // The first refused write ends the sequence; registers already written are not put back.
  for (int i = 0; i < kFlb6000Writes; ++i)
    if (!t.FLB6000WriteRegister(dev, regs[i], vals[i])) return 0;
  return 1;
}

}  // namespace vqdev
