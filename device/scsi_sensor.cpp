// The fingerprint sensor over SCSI blocks (pass-through or ASPI).
#include <windows.h>

#include <memory>

#include "config_pages.h"
#include "scsi_device_manager.h"
#include "sensor_tables.h"

namespace vqdev {

namespace {
// These two bound both polling loops below: five tries with a 200 ms sleep after each miss, so an
// absent finger costs about one second plus the command time.
constexpr int kFingerPolls = 5;
constexpr DWORD kSensorPollMs = 200;
}  // namespace

// The result of the init command is dropped; the table write alone decides the answer.
int CScsiDeviceManager::FPAuthenTecOpen(int dev) {
  FPAuthenTecInit(dev);
  return FPAuthenTecWriteRegister(dev, kAuthenTecRegisterTable, kAuthenTecTableBytes);
}

int CScsiDeviceManager::FPOpenSensor(int dev, int type) {
  // The swipe type must branch off before the select, power and start steps, which it does not
  // use.
  if (type == SENSOR_AUTHENTEC_SWIPE) return FPAuthenTecOpen(dev);
  const uint8_t t = static_cast<uint8_t>(type);
  if (!FPSelectSensor(dev, t)) return 0;
  if (!FPPowerOnOff(dev, 1)) return 0;
  // A sensor that was powered but did not start is switched off again before the failure is
  // returned.
  if (!FPStartSensor(dev, t)) {
    FPPowerOnOff(dev, 0);
    return 0;
  }
  // FPSetConfig returns 1 whatever the drive answers, so for this type a successful start already
  // settles the result.
  if (type == kSensorBankRead1) return FPSetConfig(dev, kType1ConfigBlock);
  if (type == kSensorFlb6000) return FLB6000WriteRegisters(dev, kFlb6000Registers, kFlb6000Values);
  return 1;
}

int CScsiDeviceManager::FPCloseSensor(int dev, int type) {
  if (type == SENSOR_AUTHENTEC_SWIPE) return FPAuthenTecRelease(dev);
  FPPowerOnOff(dev, 0);
  if (!WaitDeviceReady(dev)) return 0;
  uint8_t page[512];
  // The page is read only for its result: closing succeeds when the drive becomes ready again and
  // answers a normal read.
  return ReadConfigPage(dev, kIdentityPage, page);
}

int CScsiDeviceManager::FPSetConfig(int dev, const uint8_t block[10]) {
  // The sensor takes the block and the control byte without a useful answer.
  FPWriteConfigBlock(dev, block);
  FPControl(dev, kControlConfigured);
  return 1;
}

int CScsiDeviceManager::FLB6000WriteRegisters(int dev, const uint8_t* regs, const uint8_t* vals) {
  // regs and vals are parallel and need kFlb6000Writes entries each. The first refused write ends
  // the loop, with the earlier registers already changed.
  for (int i = 0; i < kFlb6000Writes; ++i)
    if (!FLB6000WriteRegister(dev, regs[i], vals[i])) return 0;
  return 1;
}

int CScsiDeviceManager::FLB6000WaitReady(int dev) {
  for (int i = 0; i < kFingerPolls; ++i) {
    uint8_t reply[4] = {0, 0, 0, 0};
    if (FLB6000ReadRegister(dev, reply) && reply[kFlb6000ReadyByte] == kFlb6000Ready) return 1;
    Sleep(kSensorPollMs);
  }
  return 0;
}

int CScsiDeviceManager::FPReadFirstBanks(int dev) {
  std::unique_ptr<uint8_t[]> bank(new uint8_t[kSwipeBankBytes]);
  return FPReadBank(dev, 1, bank.get(), kSwipeBankBytes);
}

int CScsiDeviceManager::FPWaitFinger(int dev) {
  bool finger = false;
  for (int i = 0; i < kFingerPolls && !finger; ++i) {
    finger = (FPReadStatus(dev) & kFingerOnSensor) != 0;
    if (!finger) Sleep(kSensorPollMs);
  }
  if (!finger) return 0;
  FPControl(dev, kControlFingerSeen);
  // The bank's bytes are thrown away and neither result is checked; once a finger was seen the
  // answer is 1.
  FPReadFirstBanks(dev);
  return 1;
}

int CScsiDeviceManager::FPGetImage(int dev, int type, uint8_t* buf) {
  if (type == SENSOR_AUTHENTEC_SWIPE) {
    // One 64 KB transfer of 32 banks; each frame is the head of its bank.
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[kSwipeImageBytes]());
    // The scratch buffer starts zeroed, so a failed transfer yields no uninitialised heap bytes in
    // the frames.
    const int read = FPAuthenTecGetImage(dev, scratch.get(), kSwipeImageBytes);
    ExtractSwipeFrames(scratch.get(), buf);
    return read;
  }
  const uint32_t bytes = ScsiImageBytes(type);
  if (bytes == 0) return 0;
  // The wait's result is ignored: after five misses the bank is read anyway.
  if (type == kSensorFlb6000) FLB6000WaitReady(dev);
  return FPReadBank(dev, static_cast<uint8_t>(type), buf, bytes);
}

}  // namespace vqdev
