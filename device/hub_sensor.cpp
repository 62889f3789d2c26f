// The fingerprint sensor over the hub tunnel: each operation in sessions of
// its own, an image batch in one session.
#include <windows.h>

#include <cstring>
#include <vector>

#include "config_pages.h"
#include "debug_trace.h"
#include "hub_device_manager.h"
#include "sensor_tables.h"

namespace vqdev {

namespace {
constexpr DWORD kAuthenTecSettleMs = 10;
constexpr int kSensorPolls = 5;
constexpr DWORD kSensorPollMs = 200;

// Opens a session for the life of the object.
class Session {
 public:
  Session(CHubDeviceManager& hub, int dev) : hub_(hub), dev_(dev) { hub_.OpenTunnelSession(dev_); }
  ~Session() { hub_.CloseTunnelSession(dev_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  CHubDeviceManager& hub_;
  int dev_;
};
}  // namespace

// --- single commands (no session of their own) --------------------------------------

int CHubDeviceManager::FPSelectSensor(int dev, uint8_t type) {
  uint8_t reply[2];
  return Send(dev, tunnel::SensorSelect(type), reply, sizeof reply);
}

int CHubDeviceManager::FPSetParameter(int dev, const uint8_t p[3]) {
  const uint8_t block[4] = {p[0], p[1], p[2], 0};
  if (!PushData(dev, block, sizeof block)) return 0;
  uint8_t reply[2];
  return Send(dev, tunnel::SensorParameter(), reply, sizeof reply);
}

int CHubDeviceManager::FPWriteConfigBlock(int dev, const uint8_t block[10]) {
  if (!PushData(dev, block, 10)) return 0;
  uint8_t reply[2];
  return Send(dev, tunnel::SensorConfigBlock(), reply, sizeof reply);
}

int CHubDeviceManager::FPControl(int dev, uint8_t value) {
  const uint8_t block[2] = {value, 0};
  if (!PushData(dev, block, sizeof block)) return 0;
  uint8_t reply[2];
  return Send(dev, tunnel::SensorControl(), reply, sizeof reply);
}

int CHubDeviceManager::FPReadStatus(int dev) {
  uint8_t reply[2] = {0, 0};
  return Send(dev, tunnel::SensorStatus(), reply, sizeof reply) ? reply[0] : 0;
}

int CHubDeviceManager::FPReadBank(int dev, uint8_t bank, uint8_t* out, uint16_t len) {
  Trace("FPGetOneBank");
  uint16_t got = 0;
  if (Send(dev, tunnel::SensorBank(bank, len), out, len, &got) && got > 2) return 1;
  Trace("FPGetOneBank Fail!");
  return 0;
}

int CHubDeviceManager::FPMitsumiStop(int dev, uint8_t v) {
  Trace("FPMitsumiStop");
  uint8_t reply[2];
  return Send(dev, tunnel::SensorStop(v), reply, sizeof reply);
}

int CHubDeviceManager::FPStartSensor(int dev, uint8_t type) {
  uint8_t reply[2];
  return Send(dev, tunnel::SensorStart(type), reply, sizeof reply);
}

int CHubDeviceManager::FPPowerOnOff(int dev, uint8_t on) {
  Trace(on ? "FPPowerOn" : "FPPowerOff");
  uint8_t reply[2];
  return Send(dev, tunnel::SensorPower(on), reply, sizeof reply);
}

int CHubDeviceManager::FLB6000ReadRegister(int dev, uint8_t out[4]) {
  Trace("FLB6000ReadRegister");
  return Send(dev, tunnel::Flb6000Status(), out, 4);
}

int CHubDeviceManager::FLB6000WriteRegister(int dev, uint8_t reg, uint8_t val) {
  Trace("FLB6000WriteRegister");
  uint8_t reply[2];
  return Send(dev, tunnel::Flb6000Write(reg, val), reply, sizeof reply);
}

int CHubDeviceManager::FPAuthenTecInit(int dev) {
  Trace("FPAuthenTecInit");
  uint8_t reply[2];
  return Send(dev, tunnel::AuthenTecInit(), reply, sizeof reply);
}

int CHubDeviceManager::FPAuthenTecRelease(int dev) {
  Trace("FPAuthenTecRelease");
  uint8_t reply[2];
  return Send(dev, tunnel::AuthenTecRelease(), reply, sizeof reply);
}

int CHubDeviceManager::FPAuthenTecWriteRegister(int dev, const uint8_t* table, uint8_t n) {
  Trace("FPAuthenTecWriteRegister");
  if (!PushData(dev, table, n)) return 0;
  uint8_t reply[2];
  return Send(dev, tunnel::AuthenTecTable(n), reply, sizeof reply);
}

// --- the sensor operations ------------------------------------------------------------

int CHubDeviceManager::FPAuthenTecOpen(int dev) {
  Session s(*this, dev);
  FPAuthenTecInit(dev);
  Sleep(kAuthenTecSettleMs);
  const int table = FPAuthenTecWriteRegister(dev, kAuthenTecRegisterTable, kAuthenTecTableBytes);
  Sleep(kAuthenTecSettleMs);
  return table;
}

int CHubDeviceManager::FPOpenSensor(int dev, int type) {
  if (type == SENSOR_AUTHENTEC_SWIPE) return FPAuthenTecOpen(dev);
  const uint8_t t = static_cast<uint8_t>(type);
  {
    Session s(*this, dev);
    if (!FPSelectSensor(dev, t)) return 0;
    if (!FPPowerOnOff(dev, 1)) return 0;
    if (!FPStartSensor(dev, t)) {
      FPPowerOnOff(dev, 0);
      return 0;
    }
  }
  if (type == kSensorBankRead1) return FPSetConfig(dev, kType1ConfigBlock);
  if (type == kSensorFlb6000) return FLB6000WriteRegisters(dev, kFlb6000Registers, kFlb6000Values);
  return 1;
}

int CHubDeviceManager::FPCloseSensor(int dev, int type) {
  {
    Session s(*this, dev);
    if (type == SENSOR_AUTHENTEC_SWIPE)
      FPAuthenTecRelease(dev);
    else
      FPPowerOnOff(dev, 0);
  }
  {
    Session s(*this, dev);
    WaitDeviceReady(dev);
  }
  uint8_t page[512];
  Session s(*this, dev);
  return ReadConfigPage(dev, kIdentityPage, page);
}

int CHubDeviceManager::FPSetConfig(int dev, const uint8_t block[10]) {
  Session s(*this, dev);
  FPWriteConfigBlock(dev, block);
  FPControl(dev, kControlConfigured);
  return 1;
}

int CHubDeviceManager::FLB6000WriteRegisters(int dev, const uint8_t* regs, const uint8_t* vals) {
  Session s(*this, dev);
  for (int i = 0; i < kFlb6000Writes; ++i)
    if (!FLB6000WriteRegister(dev, regs[i], vals[i])) return 0;
  return 1;
}

int CHubDeviceManager::FLB6000WaitReady(int dev) {
  Session s(*this, dev);
  for (int i = 0; i < kSensorPolls; ++i) {
    uint8_t reply[4] = {0, 0, 0, 0};
    if (FLB6000ReadRegister(dev, reply) && reply[kFlb6000ReadyByte] == kFlb6000Ready) return 1;
    Sleep(kSensorPollMs);
  }
  return 0;
}

int CHubDeviceManager::FPReadFirstBanks(int dev) {
  Session s(*this, dev);
  std::vector<uint8_t> bank(kSwipeBankBytes);
  for (int i = 0; i < kSwipeFrames; ++i)
    if (!FPReadBank(dev, 1, bank.data(), kSwipeBankBytes)) break;
  return 1;
}

int CHubDeviceManager::FPWaitFinger(int dev) {
  bool finger = false;
  {
    Session s(*this, dev);
    for (int i = 0; i < kSensorPolls && !finger; ++i) {
      finger = (FPReadStatus(dev) & kFingerOnSensor) != 0;
      if (!finger) Sleep(kSensorPollMs);
    }
    if (finger) FPControl(dev, kControlFingerSeen);
  }
  if (!finger) return 0;
  FPReadFirstBanks(dev);
  return 1;
}

int CHubDeviceManager::ReadBanks(int dev, const HubImageShape& shape, uint8_t* image, const char* failText) {
  Session s(*this, dev);
  std::vector<uint8_t> bank(shape.bankBytes);
  for (int i = 0; i < shape.reads; ++i) {
    if (!FPReadBank(dev, shape.bank, bank.data(), shape.bankBytes)) {
      Trace(failText);
      return 0;
    }
    KeepBankPieces(shape, i, bank.data(), image);
  }
  return 1;
}

int CHubDeviceManager::iscFPLLTS500GetImage(int dev, uint8_t bank, uint8_t* buf, int count, uint16_t size, int stride) {
  Trace("iscFPLLTS500GetImage");
  // Each bank whole, one after another.
  const HubImageShape shape{bank, count, size, 1, stride, stride};
  return ReadBanks(dev, shape, buf, "FPLLTS500GetImage Fail!");
}

int CHubDeviceManager::LLTC500GetImage(int dev, uint8_t* buf) {
  Trace("LLTC500GetImage");
  HubImageShape shape{};
  HubImageShapeOf(kSensorLltC500, &shape);
  return ReadBanks(dev, shape, buf, "LLTC500GetImage Fail!");
}

int CHubDeviceManager::FLB6000GetImage(int dev, uint8_t* buf) {
  Trace("FLB6000GetImage");
  HubImageShape shape{};
  HubImageShapeOf(kSensorFlb6000, &shape);
  return ReadBanks(dev, shape, buf, "FLB6000GetImage Fail!");
}

int CHubDeviceManager::FPAuthenTecGetImage(int dev, uint8_t* buf, int count, uint16_t size, int stride) {
  Trace("FPAuthenTecGetImage");
  Session s(*this, dev);
  // Each bank lands in a scratch and only its head is kept, so the caller's
  // buffer needs room for the frames alone.
  std::vector<uint8_t> bank(size);
  const int keep = stride < size ? stride : size;
  for (int i = 0; i < count; ++i) {
    uint16_t got = 0;
    if (!Send(dev, tunnel::AuthenTecImageBank(), bank.data(), size, &got) || got <= 2) {
      Trace("FPAuthenTecGetImage Fail!");
      return 0;
    }
    std::memcpy(buf + static_cast<size_t>(stride) * i, bank.data(), keep);
  }
  return 1;
}

int CHubDeviceManager::FPGetImage(int dev, int type, uint8_t* buf) {
  HubImageShape shape{};
  switch (type) {
    case kSensorBankRead1:
    case kSensorBankRead3:
    case kSensorBankRead4:
      HubImageShapeOf(type, &shape);
      return iscFPLLTS500GetImage(dev, shape.bank, buf, shape.reads, shape.bankBytes, shape.pieceBytes);
    case kSensorLltC500:
      return LLTC500GetImage(dev, buf);
    case kSensorFlb6000:
      FLB6000WaitReady(dev);
      return FLB6000GetImage(dev, buf);
    case SENSOR_AUTHENTEC_SWIPE:
      return FPAuthenTecGetImage(dev, buf, kSwipeFrames, kSwipeBankBytes, kSwipeFrameBytes);
    default:
      // No sensor of that type: nothing read is not an image.
      return 0;
  }
}

}  // namespace vqdev
