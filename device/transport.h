// The seam between the device API and the two transports: the SCSI blocks
// (pass-through or ASPI) and the hub descriptor tunnel each carry the vendor
// commands their own way; the API and the sensor sequences are written once
// above this interface. Each command answers 1 when the drive took it.
#pragma once

#include <cstdint>

namespace vqdev {

class CScsiDeviceManager;

// Where the sensor sequences differ between the transports, as they always
// have on the drive's two roads.
struct SensorRoad {
  int authenTecSettleMs;      // pause after the AuthenTec init and table
  int firstBankReads;         // bank reads after a finger was seen
  bool identityAfterRelease;  // a type-6 close also waits and re-reads page 2
  bool closeNeedsReady;       // a close fails when the drive stays busy
};

class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;

  // Enumeration. Reenumerate closes first; Enumerate keeps what is open.
  virtual int Reenumerate() = 0;
  virtual int Enumerate() = 0;
  virtual void CloseAll() = 0;
  // Presence check: an index this transport has not listed makes it
  // enumerate again.
  virtual bool Present(int dev) = 0;
  virtual int GetDriveLetters(int dev, char* out) = 0;

  // The frame around the commands of one operation (the tunnel's handshake
  // and close); the SCSI blocks need none.
  virtual void OpenSession(int) {}
  virtual void CloseSession(int) {}

  // reply[1] is the register's value; a failed read leaves reply as it was.
  virtual int ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t reply[2]) = 0;
  // The ready wait's last try after its polls ran out.
  virtual bool ReadyAfterPolls(int, uint8_t[2]) { return false; }

  virtual int ReadInfoBlock(int dev, uint8_t out[8]) = 0;
  virtual int AccessStatusClear(int dev, uint8_t code) = 0;
  virtual int ReadConfigPage(int dev, uint8_t page, uint8_t out[512]) = 0;
  virtual int WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]) = 0;
  virtual int KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) = 0;
  virtual int ReopenAfterUnlock(int) { return 1; }
  virtual int FlushBeforeLock(int, uint8_t) { return 1; }
  virtual int LockCommand(int dev, uint8_t code) = 0;
  // Most sectors one call may carry.
  virtual uint32_t MaxSectorsPerCall() const { return UINT32_MAX; }
  virtual int ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf) = 0;
  virtual int WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf) = 0;
  // Commands 0x70 to 0x72: a byte value set, read back, and a second one set.
  virtual int SetByteValue(int dev, uint8_t v) = 0;
  virtual int ReadByteValue(int dev, uint8_t* out) = 0;
  virtual int SetSecondByteValue(int dev, uint8_t v) = 0;

  // The sensor's commands.
  virtual const SensorRoad& Sensor() const = 0;
  virtual int FPSelectSensor(int dev, uint8_t type) = 0;
  virtual int FPSetParameter(int dev, const uint8_t p[3]) = 0;
  virtual int FPWriteConfigBlock(int dev, const uint8_t block[10]) = 0;
  virtual int FPControl(int dev, uint8_t value) = 0;
  virtual int FPReadStatus(int dev) = 0;  // reply byte 0, 0 on failure
  virtual int FPReadBank(int dev, uint8_t bank, uint8_t* out, uint32_t len) = 0;
  virtual int FPStartSensor(int dev, uint8_t type) = 0;
  virtual int FPPowerOnOff(int dev, uint8_t on) = 0;
  virtual int FLB6000ReadRegister(int dev, uint8_t out[4]) = 0;
  virtual int FLB6000WriteRegister(int dev, uint8_t reg, uint8_t val) = 0;
  virtual int FPAuthenTecInit(int dev) = 0;
  virtual int FPAuthenTecRelease(int dev) = 0;
  virtual int FPAuthenTecWriteRegister(int dev, const uint8_t* table, uint8_t n) = 0;
  // One image read of a sensor type, in this transport's shape.
  virtual int FPReadImage(int dev, int type, uint8_t* buf) = 0;

  // Operations only one transport has; the other answers 0 (or none).
  virtual int GetDriverKeyName(int, char*) { return 0; }
  virtual int SetDelay(int) { return 0; }
  virtual int SendRawRequest(int, const uint8_t[5], void*, uint16_t, uint16_t*) { return 0; }
  virtual int SendScsiBlock(int, const uint8_t[16], void*, int, void*, int) { return 0; }
  virtual CScsiDeviceManager* LayoutTarget() { return nullptr; }
};

// Opens the transport's session for the life of the object.
class Session {
 public:
  Session(DeviceTransport& t, int dev) : t_(t), dev_(dev) { t_.OpenSession(dev_); }
  ~Session() { t_.CloseSession(dev_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  DeviceTransport& t_;
  int dev_;
};

// The sequences over either transport.
bool WaitReady(DeviceTransport& t, int dev);
int FPOpenSensor(DeviceTransport& t, int dev, int type);
int FPCloseSensor(DeviceTransport& t, int dev, int type);
int FPGetImage(DeviceTransport& t, int dev, int type, uint8_t* buf);
int FPWaitFinger(DeviceTransport& t, int dev);
int FPSetConfig(DeviceTransport& t, int dev, const uint8_t block[10]);
int FLB6000WriteRegisters(DeviceTransport& t, int dev, const uint8_t* regs, const uint8_t* vals);

}  // namespace vqdev
