// The hub tunnel transport: finds the drive through the USB host controllers
// and hubs, and talks to its controller with string-descriptor requests sent
// by the hub driver to the drive's port. Needs no access to the volumes, so it
// serves a user who may not open one for writing. Everything reaches the
// system through the system port.
#pragma once

#include <windows.h>

#include <cstdint>

#include "hub_request.h"
#include "sensor_tables.h"
#include "transport.h"

namespace vqdev {

constexpr int kMaxHubs = 16;
constexpr int kMaxHubDevices = 255;
constexpr int kHubNameSize = 512;
constexpr int kDefaultTunnelDelayMs = 5;

struct HubDeviceRecord {
  HANDLE hub;
  int port;  // 1-based
  uint16_t idVendor;
  uint16_t idProduct;
  char driverKey[kHubNameSize];
  char serial[17];
  uint8_t lunCountByte;  // identity page byte 95: LUN count - 1
  uint8_t inquiry[3][36];
  char letters[8];
  int lettersResolved;
};

class CHubDeviceManager : public DeviceTransport {
 public:
  CHubDeviceManager();
  ~CHubDeviceManager() override;
  CHubDeviceManager(const CHubDeviceManager&) = delete;
  CHubDeviceManager& operator=(const CHubDeviceManager&) = delete;

  int Delay() const { return m_nDelay; }
  int DeviceCount() const { return m_nDeviceCount; }
  int HubCount() const { return m_nHubCount; }
  int IsHubKnown(const char* path) const;
  const HubDeviceRecord* Record(int dev) const;

  int OpenTunnelSession(int dev);
  int CloseTunnelSession(int dev);
  // Whether the device on a hub's port answers as the drive.
  int ProbeTunnelDevice(HANDLE hub, int port);

  // DeviceTransport.
  int Reenumerate() override;  // close, sleep 100 ms, enumerate
  int Enumerate() override { return EnumerateHostControllers(); }
  void CloseAll() override;
  bool Present(int dev) override;
  int GetDriveLetters(int dev, char* out) override;
  void OpenSession(int dev) override { OpenTunnelSession(dev); }
  void CloseSession(int dev) override { CloseTunnelSession(dev); }
  int ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t reply[2]) override;
  int ReadInfoBlock(int dev, uint8_t out[8]) override;
  int AccessStatusClear(int dev, uint8_t code) override;
  int ReadConfigPage(int dev, uint8_t page, uint8_t out[512]) override;
  int WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]) override;
  int KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) override;
  int LockCommand(int dev, uint8_t code) override;
  int ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf) override;
  int WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf) override;
  int SetByteValue(int dev, uint8_t v) override;
  int ReadByteValue(int dev, uint8_t* out) override;
  int SetSecondByteValue(int dev, uint8_t v) override;
  const SensorRoad& Sensor() const override;
  int FPSelectSensor(int dev, uint8_t type) override;
  int FPSetParameter(int dev, const uint8_t p[3]) override;
  int FPWriteConfigBlock(int dev, const uint8_t block[10]) override;
  int FPControl(int dev, uint8_t value) override;
  int FPReadStatus(int dev) override;
  int FPReadBank(int dev, uint8_t bank, uint8_t* out, uint32_t len) override;
  int FPStartSensor(int dev, uint8_t type) override;
  int FPPowerOnOff(int dev, uint8_t on) override;
  int FLB6000ReadRegister(int dev, uint8_t out[4]) override;
  int FLB6000WriteRegister(int dev, uint8_t reg, uint8_t val) override;
  int FPAuthenTecInit(int dev) override;
  int FPAuthenTecRelease(int dev) override;
  int FPAuthenTecWriteRegister(int dev, const uint8_t* table, uint8_t n) override;
  int FPReadImage(int dev, int type, uint8_t* buf) override;
  int GetDriverKeyName(int dev, char* out) override;
  int SetDelay(int ms) override;
  int SendRawRequest(int dev, const uint8_t req[5], void* buf, uint16_t bufSize, uint16_t* returned) override;

 private:
  void HubTrace(const char*) const {}  // the enumeration's own trace: kept silent
  int EnumerateHostControllers();
  int EnumerateHostController(HANDLE controller);
  int EnumerateHub(const char* name);
  int EnumerateHubPorts(HANDLE hub, int ports);
  // One request to device dev (or straight to a hub's port). 1 when the
  // control call succeeded; replied := reply bytes copied (at most replySize).
  int SendDescriptorRequest(int dev, uint8_t command, uint16_t wIndex, uint16_t wLength, void* reply,
                            uint16_t replySize, uint16_t* replied);
  int SendDescriptorRequestOnHub(HANDLE hub, int port, uint8_t command, uint16_t wIndex, uint16_t wLength, void* reply,
                                 uint16_t replySize, uint16_t* replied);
  int Send(int dev, const TunnelRequest& r, void* reply = nullptr, uint16_t replySize = 0, uint16_t* replied = nullptr);
  int PushData(int dev, const uint8_t* data, uint16_t len);
  // The status read after a command without data in: 00 00 = accepted.
  int StatusAccepted(int dev);
  int SetSectorAddress(int dev, uint32_t lba);
  int ReadIdentity(int dev, HubDeviceRecord* rec);
  int ReadBanks(int dev, const HubImageShape& shape, uint8_t* image, const char* traceText, const char* failText);
  int FPAuthenTecGetImage(int dev, uint8_t* buf);

  int m_nDelay;
  HANDLE m_hCurrentHub;
  int m_nCurrentPort;
  int m_nHubCount;
  int m_nDeviceCount;
  HANDLE m_hHubs[kMaxHubs];
  char m_szHubNames[kMaxHubs][kHubNameSize];
  char m_szDriverKey[kHubNameSize];
  HubDeviceRecord m_Devices[kMaxHubDevices];
};

namespace hub {
// The process's hub transport (tunnel delay 5 ms until set).
CHubDeviceManager& Manager();
}  // namespace hub

}  // namespace vqdev
