// The SCSI transport: finds the drive over the volumes (NT family) or ASPI
// (Windows 9x/ME), keeps its volume handles and letters, and executes the
// vendor command blocks. Everything reaches the drive through the system
// port.
#pragma once

#include <windows.h>

#include <cstdint>

#include "aspi.h"
#include "transport.h"
#include "vendor_cdb.h"

namespace vqdev {

// The order carries meaning: range tests such as < kOsNt choose the ASPI route and >= kOsNt the
// volume handles, so a new kind must be numbered on the right side. m_nOsKind is 0 until DetectOS
// has run.
enum OsKind : int {
  kOsWin9x = 1,
  kOsWinMe = 2,
  kOsNt = 3,        // NT family, minor version other than 1
  kOsNtMinor1 = 4,  // NT family, minor version 1
};

constexpr int kMaxScsiDevices = 16;
constexpr int kMaxDeviceLetters = 5;

// One drive of the NT list, with the letters of its volumes as a terminated string. volume repeats
// the handle in m_hVolumes and must not be closed a second time. On 9x and ME the letters are
// looked up on request and the records stay unfilled.
struct ScsiDeviceRecord {
  HANDLE volume;
  uint8_t identity;
  uint8_t letterCount;
  char letters[kMaxDeviceLetters + 1];
};

// Owns the volume handles and the ASPI library, hence no copying: a second object would release
// them again. Callers name a drive by its index in the latest enumeration, so after Reenumerate
// the same index may mean another drive.
class CScsiDeviceManager : public DeviceTransport {
 public:
  CScsiDeviceManager();
  ~CScsiDeviceManager() override;
  CScsiDeviceManager(const CScsiDeviceManager&) = delete;
  CScsiDeviceManager& operator=(const CScsiDeviceManager&) = delete;

  int OsKind() const { return m_nOsKind; }
  int DeviceCount() const { return m_nDeviceCount; }
  // Unloads ASPI (Windows 9x/ME); also done at process exit.
  void UnloadASPI();

  // Register 0x10; 0xFF when the read fails.
  uint8_t ReadDeviceId(int dev);
  // What the LUN layout writer sends.
  int SetLunSlot(int dev, uint8_t slot, uint32_t sectors, uint8_t v);
  int WriteSectorsVendor(int dev, uint32_t lba, uint16_t count, const uint8_t* in);

  // DeviceTransport.
  int Reenumerate() override;
  int Enumerate() override;
  void CloseAll() override;
  bool Present(int dev) override;
  int GetDriveLetters(int dev, char* out) override;
  int ReadRegister(int dev, uint8_t reg, uint8_t index, uint8_t reply[2]) override;
  bool ReadyAfterPolls(int dev, uint8_t reply[2]) override;
  int ReadInfoBlock(int dev, uint8_t out[8]) override;
  int AccessStatusClear(int dev, uint8_t code) override;
  int ReadConfigPage(int dev, uint8_t page, uint8_t out[512]) override;
  int WriteConfigPage(int dev, uint8_t page, const uint8_t in[512]) override;
  int KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB) override;
  int ReopenAfterUnlock(int dev) override;
  int FlushBeforeLock(int dev, uint8_t area) override;
  int LockCommand(int dev, uint8_t code) override;
  uint32_t MaxSectorsPerCall() const override { return kMaxVendorSectorCount; }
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
  int SendScsiBlock(int dev, const uint8_t cdb[16], void* in, int inLen, void* out, int outLen) override;
  CScsiDeviceManager* LayoutTarget() override { return this; }

 private:
  // False for every index until an enumeration has found a drive, and again after CloseAll.
  bool ValidDevice(int dev) const { return dev >= 0 && dev < m_nDeviceCount; }
  int DetectOS();
  // Executes a block on device dev (bytes 14-15 become "VQ"). 1 only for a
  // completed transfer; 0, -1 or -2 otherwise.
  int ExecCmd(int dev, uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun);
  // Returns 1 for a completed transfer, 0 for a failed one and -2 for a null or invalid handle.
  int issueSCSICmdSPTI(HANDLE handle, const uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun);
  int issueSCSICmdASPI(const uint8_t cdb[16], void* in, int inLen, void* out, int outLen, uint8_t lun);
  int Run(int dev, const VendorCdb& c, void* data);
  int RunOnHandle(HANDLE h, const VendorCdb& c, void* data);
  // Returns an open handle that the caller must keep or close, or INVALID_HANDLE_VALUE if the
  // volume does not answer the probe as expected.
  HANDLE ProbeOpen(char letter);
  int EnumerateNT();
  int Enumerate98();
  int readASPIInfo();
  int LoadASPI();
  DWORD SendAspi(void* request);
  DWORD AspiSupportInfoWord();
  // Expects m_AspiRequest to be filled in except for the completion field and its flag, and
  // returns the final request status.
  int ExecuteAspiRequest();
  int GetDriveLettersWin9x(int dev, char* out);
  int FlushAndLockCycle(char letter);
  int VolumeControl(HANDLE h, DWORD code);

  int m_nOsMajor = 0;
  int m_nOsMinor = 0;
  int m_nServicePackMajor = 0;
  int m_bWin9xEnumeration = 0;
  // Holds one request at a time and is reused to fetch sense data, so its results must be read
  // before the next command is sent.
  aspi::ExecuteCommand m_AspiRequest{};
  int m_nLastWait = 0;
  // Null selects the callback path in ExecuteAspiRequest.
  HANDLE m_hAspiEvent = nullptr;
  // Sense bytes of the ASPI route, fetched by a second command; those of the pass-through route
  // arrive with the command itself and go to m_LastSense.
  uint8_t m_RequestSense[32] = {};
  int m_nAspiAdapter = -1;
  int m_nAspiTarget = -1;
  HMODULE m_hAspi = nullptr;
  aspi::SendCommandFn m_pSendAspi = nullptr;
  aspi::SupportInfoFn m_pAspiSupportInfo = nullptr;
  uint8_t m_LastSense[32] = {};
  int m_nOsKind = 0;
  int m_nDeviceCount = 0;
  // Changes only when a probe succeeds.
  char m_cLastProbedLetter = 0;
  ScsiDeviceRecord m_Devices[kMaxScsiDevices] = {};
  // Parallel to m_Devices: slot i holds the same handle as that record's volume, and code that
  // sets one must set the other.
  HANDLE m_hVolumes[kMaxScsiDevices] = {};
};

}  // namespace vqdev
