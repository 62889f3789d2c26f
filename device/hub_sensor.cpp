// The fingerprint sensor's commands over the hub tunnel, and its image reads:
// an image batch in one session.
#include <windows.h>

#include <cstring>
#include <vector>

#include "config_pages.h"
#include "debug_trace.h"
#include "hub_device_manager.h"
#include "sensor_tables.h"

namespace vqdev {

// --- single commands (no session of their own) --------------------------------------

const SensorRoad& CHubDeviceManager::Sensor() const {
  // A function-local static is built on the first call and lives to the end of the process, so all
  // managers share this one record and the returned reference stays valid.
  static const SensorRoad road{10, kSwipeFrames, true, false};
  return road;
}

// The two reply bytes are read but not looked at: the result of Send alone decides success. The
// other commands with a two-byte reply buffer follow the same rule, except FPReadStatus, which
// hands the first byte on.
int CHubDeviceManager::FPSelectSensor(int dev, uint8_t type) {
  uint8_t reply[2];
  return Send(dev, tunnel::SensorSelect(type), reply, sizeof reply);
}

// SensorParameter() takes no arguments, so the values travel in the block pushed just before it.
// The order matters, and a failed push returns 0 without sending the command. The three bytes are
// padded with a zero to four.
int CHubDeviceManager::FPSetParameter(int dev, const uint8_t p[3]) {
  const uint8_t block[4] = {p[0], p[1], p[2], 0};
  if (!PushData(dev, block, sizeof block)) return 0;
  uint8_t reply[2];
  return Send(dev, tunnel::SensorParameter(), reply, sizeof reply);
}

int CHubDeviceManager::FPWriteConfigBlock(int dev, const uint8_t block[10]) {
  // The length is written out because an array parameter is really a pointer: sizeof block would
  // give 4 or 8 here, not 10.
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
  // Returns the first reply byte as the status. 0 stands both for a status of 0 and for a failed
  // send, so callers can't tell the two apart.
  return Send(dev, tunnel::SensorStatus(), reply, sizeof reply) ? reply[0] : 0;
}

int CHubDeviceManager::FPReadBank(int dev, uint8_t bank, uint8_t* out, uint32_t len) {
  Trace("FPGetOneBank");
  uint16_t got = 0;
  const uint16_t size = static_cast<uint16_t>(len);  // banks on the tunnel are at most 2048 bytes
  // A reply counts as a bank only when it is longer than 2 bytes: got = 2 fails, got = 3 passes.
  // The received length is not handed back to the caller.
  if (Send(dev, tunnel::SensorBank(bank, size), out, size, &got) && got > 2) return 1;
  Trace("FPGetOneBank Fail!");
  return 0;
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
  // The same n is the number of bytes pushed and the argument of the command, so it must be the
  // table's size in bytes.
  if (!PushData(dev, table, n)) return 0;
  uint8_t reply[2];
  return Send(dev, tunnel::AuthenTecTable(n), reply, sizeof reply);
}

// --- image reads ---------------------------------------------------------------------

int CHubDeviceManager::ReadBanks(int dev, const HubImageShape& shape, uint8_t* image, const char* traceText,
                                 const char* failText) {
  Trace(traceText);
  // Declared ahead of the loop so that it covers all the reads, and its destructor runs on the
  // failing return as well.
  Session s(*this, dev);
  std::vector<uint8_t> bank(shape.bankBytes);
  for (int i = 0; i < shape.reads; ++i) {
    // The same bank number is read each time; only the counter i tells KeepBankPieces where the
    // pieces go. A failed read ends the batch, and pieces kept before it stay in the image.
    if (!FPReadBank(dev, shape.bank, bank.data(), shape.bankBytes)) {
      Trace(failText);
      return 0;
    }
    KeepBankPieces(shape, i, bank.data(), image);
  }
  return 1;
}

int CHubDeviceManager::FPAuthenTecGetImage(int dev, uint8_t* buf) {
  Trace("FPAuthenTecGetImage");
  Session s(*this, dev);
  // Each bank lands in a scratch and only its head is kept, so the caller's
  // buffer needs room for the frames alone.
  std::vector<uint8_t> bank(kSwipeBankBytes);
  for (int i = 0; i < kSwipeFrames; ++i) {
    uint16_t got = 0;
    if (!Send(dev, tunnel::AuthenTecImageBank(), bank.data(), kSwipeBankBytes, &got) || got <= 2) {
      Trace("FPAuthenTecGetImage Fail!");
      return 0;
    }
    // Frame i starts at i * kSwipeFrameBytes, so the frames lie without gaps although each bank
    // read is kSwipeBankBytes long.
    std::memcpy(buf + size_t{kSwipeFrameBytes} * i, bank.data(), kSwipeFrameBytes);
  }
  return 1;
}

int CHubDeviceManager::FPReadImage(int dev, int type, uint8_t* buf) {
  HubImageShape shape{};
  switch (type) {
    case kSensorBankRead1:
    case kSensorBankRead3:
    case kSensorBankRead4:
      // Each bank whole, one after another.
      HubImageShapeOf(type, &shape);
      // These three types share the trace texts; what sets them apart is the shape filled in for
      // the type.
      return ReadBanks(dev, shape, buf, "iscFPLLTS500GetImage", "FPLLTS500GetImage Fail!");
    case kSensorLltC500:
      HubImageShapeOf(type, &shape);
      return ReadBanks(dev, shape, buf, "LLTC500GetImage", "LLTC500GetImage Fail!");
    case kSensorFlb6000:
      HubImageShapeOf(type, &shape);
      return ReadBanks(dev, shape, buf, "FLB6000GetImage", "FLB6000GetImage Fail!");
    case SENSOR_AUTHENTEC_SWIPE:
      // The swipe sensor has an image command of its own, so it takes no shape and does not pass
      // through ReadBanks.
      return FPAuthenTecGetImage(dev, buf);
    default:
      // No sensor of that type: nothing read is not an image.
      return 0;
  }
}

}  // namespace vqdev
