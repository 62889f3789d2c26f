// The SCSI transport: finds the drive over the volumes (NT family) or ASPI
// (Windows 9x/ME), keeps its volume handles and letters, and executes the
// vendor command blocks. Everything reaches the drive through the system
// port.
#pragma once

#include <windows.h>

#include <cstdint>

#include "aspi_layout.h"
#include "vendor_cdb.h"

namespace vqdev {

enum OsKind : int {
  kOsWin9x = 1,
  kOsWinMe = 2,
  kOsNt = 3,        // NT family, minor version other than 1
  kOsNtMinor1 = 4,  // NT family, minor version 1
};

constexpr int kMaxScsiDevices = 16;
constexpr int kMaxDeviceLetters = 5;

struct ScsiDeviceRecord {
  HANDLE volume;
  uint8_t identity;
  uint8_t letterCount;
  char letters[kMaxDeviceLetters + 1];
};

class CScsiDeviceManager {
 public:
  CScsiDeviceManager();
  virtual ~CScsiDeviceManager();
  CScsiDeviceManager(const CScsiDeviceManager&) = delete;
  CScsiDeviceManager& operator=(const CScsiDeviceManager&) = delete;

  int DetectOS();
  int OsKind() const { return m_nOsKind; }
  int DeviceCount() const { return m_nDeviceCount; }

  int Enumerate();
  int Reenumerate();  // close, then enumerate
  void CloseAll();
  int GetDriveLetters(int dev, char* out);

  // Executes a block on device dev (bytes 14-15 become "VQ"). 1 only for a
  // completed transfer; 0, -1 or -2 otherwise.
  int ExecCmd(int dev, uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun = 0);
  int issueSCSICmdSPTI(HANDLE handle, const uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun);
  int issueSCSICmdASPI(const uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun);

  int ReopenDevice(int dev);
  int FlushBeforeLock(int dev, uint8_t area);
  int FlushAndLockCycle(char letter);

  // Volume controls on the device's volume handle; 1 at once on 9x/ME.
  int DismountVolume(HANDLE h);
  int LockVolume(HANDLE h);
  int UnlockVolume(HANDLE h);
  int IsVolumeMounted(int dev);
  int GetDriveGeometry(int dev, uint8_t out[40]);
  int FlushVolume(int dev);

  int ExecCmdOnLetter(char letter, uint8_t cdb[16], void* in, int inLen, void* out, int outLen);
  int ProbePath(const char* path);
  char GetLastProbedLetter() const { return m_cLastProbedLetter; }
  void GetLastSense(uint8_t out[3]) const;

  // The command family; each answers 1 for a completed transfer.
  int WaitDeviceReady(int dev);
  int ReadInfoBlock(int dev, uint8_t out[8]);
  int ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t out[2]);
  uint8_t ReadDeviceId(int dev);
  int WriteRegister(int dev, uint8_t reg, const uint8_t value[2]);
  int SetRegister90(int dev);
  int SendPattern64K(int dev);
  int ReadConfigPage(int dev, uint8_t page, uint8_t out[512]);
  int WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]);
  int SendCommand20(int dev, uint32_t v);
  int SetLunSlot(int dev, uint8_t slot, uint32_t sectors, uint8_t v);
  int KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB);
  int LockCommand(int dev, uint8_t code, uint8_t v);
  int SendCommand32(int dev, uint8_t code, uint8_t v);
  int ReadSectorsVendor(int dev, uint32_t lba, uint16_t count, uint8_t* out);
  int WriteSectorsVendor(int dev, uint32_t lba, uint16_t count, const uint8_t* in);
  int SendCommand50(int dev, uint8_t v);
  int ReadCommand51(int dev, uint8_t out[512]);
  int ReadPages52(int dev, uint32_t a, uint8_t count, uint8_t* out);
  int SendCommand53(int dev, uint32_t a);
  int WritePages54(int dev, uint32_t a, uint8_t count, const uint8_t* in);
  int SendCommand60(int dev, uint16_t a, uint16_t b, uint16_t c);
  int ReadCommand61(int dev, uint8_t out[2]);
  int ReadCommand62(int dev, uint16_t a, uint8_t out[512]);
  int SendCommand63(int dev, uint8_t v);
  int SendCommand64(int dev, uint8_t v);
  int SendCommand70(int dev, uint8_t v);
  int ReadCommand71(int dev, uint8_t* out);
  int SendCommand72(int dev, uint8_t v);
  int FPSelectSensor(int dev, uint8_t type);
  int FPSetParameter(int dev, const uint8_t p[3]);
  int FPWriteConfigBlock(int dev, const uint8_t block[10]);
  int FPControl(int dev, uint8_t value);
  int FPReadStatus(int dev);
  int FPReadBank(int dev, uint8_t bank, uint8_t* out, uint32_t len);
  int FPMitsumiStop(int dev, uint8_t v);
  int FPStartSensor(int dev, uint8_t type);
  int FPPowerOnOff(int dev, uint8_t on);
  int FLB6000ReadRegister(int dev, uint8_t out[4]);
  int FLB6000WriteRegister(int dev, uint8_t reg, uint8_t val);
  int FPAuthenTecInit(int dev);
  int FPAuthenTecRelease(int dev);
  int FPAuthenTecWriteRegister(int dev, const uint8_t* table, uint8_t n);
  int FPAuthenTecGetImage(int dev, uint8_t* out, uint32_t len);
  int Read10(int dev, uint8_t lun, uint32_t lba, uint16_t count, uint8_t* out);
  int Write10(int dev, uint8_t lun, uint32_t lba, uint16_t count, const uint8_t* in);
  int Inquiry(int dev, uint8_t* out, uint8_t len);
  int TestUnitReady(int dev);
  int EjectMedia(int dev);

  // The sensor on this transport (the API does the presence check first).
  int FPOpenSensor(int dev, int type);
  int FPCloseSensor(int dev, int type);
  int FPGetImage(int dev, int type, uint8_t* buf);
  int FPWaitFinger(int dev);
  int FPSetConfig(int dev, const uint8_t block[10]);
  int FLB6000WriteRegisters(int dev, const uint8_t* regs, const uint8_t* vals);
  int FLB6000WaitReady(int dev);
  int FPAuthenTecOpen(int dev);
  int FPReadFirstBanks(int dev);

  static int IsFloppyInterfacePath(const uint16_t* path, int len);
  static int IsUsbFloppyInterfacePath(const uint16_t* path, int len);
  static void NewGuidBigEndian(uint8_t out[16]);

  // Unloads ASPI (Windows 9x/ME); also done at process exit.
  void UnloadASPI();

 private:
  bool ValidDevice(int dev) const { return dev >= 0 && dev < m_nDeviceCount; }
  int Run(int dev, const VendorCdb& c, void* data);
  int RunOnHandle(HANDLE h, const VendorCdb& c, void* data);
  HANDLE ProbeOpen(char letter);
  int EnumerateNT();
  int Enumerate98();
  int readASPIInfo();
  int LoadASPI();
  DWORD SendAspi(void* request);
  DWORD AspiSupportInfoWord();
  int ExecuteAspiRequest();
  int GetDriveLettersWin9x(int dev, char* out);
  int VolumeControl(HANDLE h, DWORD code);

  int m_nOsMajor = 0;
  int m_nOsMinor = 0;
  int m_nServicePackMajor = 0;
  int m_bWin9xEnumeration = 0;
  AspiExecRequest m_AspiRequest{};
  int m_nLastWait = 0;
  HANDLE m_hAspiEvent = nullptr;
  uint8_t m_RequestSense[32] = {};
  int m_nAspiAdapter = -1;
  int m_nAspiTarget = -1;
  HMODULE m_hAspi = nullptr;
  AspiSendCommand m_pSendAspi = nullptr;
  AspiSupportInfo m_pAspiSupportInfo = nullptr;
  uint8_t m_LastSense[32] = {};
  int m_nOsKind = 0;
  int m_nDeviceCount = 0;
  char m_cLastProbedLetter = 0;
  ScsiDeviceRecord m_Devices[kMaxScsiDevices] = {};
  HANDLE m_hVolumes[kMaxScsiDevices] = {};
};

}  // namespace vqdev
