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

class CHubDeviceManager {
 public:
  CHubDeviceManager();
  ~CHubDeviceManager();
  CHubDeviceManager(const CHubDeviceManager&) = delete;
  CHubDeviceManager& operator=(const CHubDeviceManager&) = delete;

  int SetDelay(int ms);
  int Delay() const { return m_nDelay; }
  int DeviceCount() const { return m_nDeviceCount; }
  int HubCount() const { return m_nHubCount; }

  int EnumerateHostControllers();
  int Reenumerate();  // close, sleep 100 ms, enumerate
  void CloseAll();
  int IsHubKnown(const char* path) const;
  const HubDeviceRecord* Record(int dev) const;

  // One request to device dev (or straight to a hub's port). 1 when the
  // control call succeeded; replied := reply bytes copied (at most replySize).
  int SendDescriptorRequest(int dev, uint8_t command, uint16_t wIndex, uint16_t wLength, void* reply,
                            uint16_t replySize, uint16_t* replied);
  int SendDescriptorRequestOnHub(HANDLE hub, int port, uint8_t command, uint16_t wIndex, uint16_t wLength, void* reply,
                                 uint16_t replySize, uint16_t* replied);
  int Send(int dev, const TunnelRequest& r, void* reply = nullptr, uint16_t replySize = 0, uint16_t* replied = nullptr);

  int OpenTunnelSession(int dev);
  int CloseTunnelSession(int dev);
  int PushData(int dev, const uint8_t* data, uint16_t len);

  // One member per tunnel command; none opens or closes a session.
  int GetDeviceInfo(int dev, uint8_t out[8]);
  int ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t out[8]);
  int ReadStatus(int dev, uint8_t out[2]);  // out pre-set FF FF
  int StatusAccepted(int dev);              // status read answers 00 00
  int ReadConfigPage(int dev, uint8_t page, uint8_t out[512]);
  int WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]);
  int SetSectorAddress(int dev, uint32_t lba);
  int ReadSector(int dev, uint8_t out[512]);
  int WriteSector(int dev, const uint8_t in[512]);  // push, then the write
  int KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB);
  int LockCommand(int dev, uint8_t code, uint8_t v);
  int SendCommand70(int dev, uint8_t v);
  int ReadCommand71(int dev, uint8_t* out);
  int SendCommand72(int dev, uint8_t v);
  int WaitDeviceReady(int dev);

  int ReadIdentity(int dev, HubDeviceRecord* rec);
  int GetDriveLetters(int dev, char* out);
  int GetDriverKeyName(int dev, char* out);
  int ProbeTunnelDevice(HANDLE hub, int port);

  // The sensor in this transport's sessions.
  int FPSelectSensor(int dev, uint8_t type);
  int FPSetParameter(int dev, const uint8_t p[3]);
  int FPWriteConfigBlock(int dev, const uint8_t block[10]);
  int FPControl(int dev, uint8_t value);
  int FPReadStatus(int dev);
  int FPReadBank(int dev, uint8_t bank, uint8_t* out, uint16_t len);
  int FPMitsumiStop(int dev, uint8_t v);
  int FPStartSensor(int dev, uint8_t type);
  int FPPowerOnOff(int dev, uint8_t on);
  int FLB6000ReadRegister(int dev, uint8_t out[4]);
  int FLB6000WriteRegister(int dev, uint8_t reg, uint8_t val);
  int FPAuthenTecInit(int dev);
  int FPAuthenTecRelease(int dev);
  int FPAuthenTecWriteRegister(int dev, const uint8_t* table, uint8_t n);

  int FPOpenSensor(int dev, int type);
  int FPCloseSensor(int dev, int type);
  int FPGetImage(int dev, int type, uint8_t* buf);
  int FPWaitFinger(int dev);
  int FPSetConfig(int dev, const uint8_t block[10]);
  int FLB6000WriteRegisters(int dev, const uint8_t* regs, const uint8_t* vals);
  int FLB6000WaitReady(int dev);
  int FPAuthenTecOpen(int dev);
  int FPReadFirstBanks(int dev);
  int iscFPLLTS500GetImage(int dev, uint8_t bank, uint8_t* buf, int count, uint16_t size, int stride);
  int LLTC500GetImage(int dev, uint8_t* buf);
  int FLB6000GetImage(int dev, uint8_t* buf);
  int FPAuthenTecGetImage(int dev, uint8_t* buf, int count, uint16_t size, int stride);

 private:
  void HubTrace(const char*) const {}  // the enumeration's own trace: kept silent
  int EnumerateHostController(HANDLE controller);
  int EnumerateHub(const char* name);
  int EnumerateHubPorts(HANDLE hub, int ports);
  int ReadBanks(int dev, const HubImageShape& shape, uint8_t* image, const char* failText);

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

}  // namespace vqdev
