// The device API: plain functions, the device index first. 1 = success,
// 0 = failure, or a count where one is asked for; negative results are
// error codes (VQDLL_MakeLuns).
#pragma once

#include <cstdint>

#include "config_pages.h"
#include "lun_layout.h"

// Process-wide transport: 0 = SCSI pass-through or ASPI, non-zero = hub
// tunnel. Starts at 1; set by VQDLL_EnumerateDevices unless forced.
extern int TransportMode;

int VQDLL_EnumerateDevices();
int VQDLL_RefreshDevices();
int VQDLL_CloseDevices();
int VQDLL_GetDriveLetters(int dev, char* letters);  // letters: at least 8 bytes
int VQDLL_WaitDriveLetter(int dev, uint8_t lun);
int VQDLL_GetDriverKeyName(int dev, char* out);
int VQDLL_GetDeviceInfo(int dev, uint8_t out[8]);

int VQDLL_ReadConfigPage(int dev, int page, uint8_t out[512]);
int VQDLL_WriteConfigPage(int dev, int page, const uint8_t in[512]);
int VQDLL_ReadDeviceConfig(int dev, uint8_t out[512]);
int VQDLL_GetLunCount(int dev);
uint32_t VQDLL_GetCapacityValue(int dev, int index);
uint32_t VQDLL_GetTotalSectors(int dev);
uint32_t VQDLL_GetPrivateSectorCount(int dev);
uint32_t VQDLL_GetCapacityValue3(int dev);
uint32_t VQDLL_GetCapacityValue4(int dev);
uint32_t VQDLL_GetCapacityValue5(int dev);
int VQDLL_ReadName(int dev, uint8_t slot, uint8_t out[32]);
int VQDLL_WriteName(int dev, uint8_t slot, const char* name);
int VQDLL_WriteIdentity(int dev, vqdev::IdentityRecord* id);

int VQDLL_IsReadOpen(int dev, uint8_t area);
int VQDLL_IsWriteOpen(int dev, uint8_t area);
int VQDLL_IsReadStatusClear(int dev, uint8_t area);
int VQDLL_IsWriteStatusClear(int dev, uint8_t area);
int VQDLL_UnlockRead(int dev, uint8_t area, const char* key);
int VQDLL_UnlockWrite(int dev, uint8_t area, const char* key);
int VQDLL_LockRead(int dev, uint8_t area);
int VQDLL_LockWrite(int dev, uint8_t area);
int VQDLL_VerifyReadKey(int dev, uint8_t area, const char* key);
int VQDLL_VerifyWriteKey(int dev, uint8_t area, const char* key);
int VQDLL_ChangeReadKey(int dev, uint8_t area, const char* oldKey, const char* newKey);
int VQDLL_ChangeWriteKey(int dev, uint8_t area, const char* oldKey, const char* newKey);

int VQDLL_ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf);
int VQDLL_WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf);

int VQDLL_SendCommand70(int dev, uint8_t v);
int VQDLL_ReadCommand71(int dev, uint8_t* out);
int VQDLL_SendCommand72(int dev, uint8_t v);
int VQDLL_SendSCSICommand(int dev, uint8_t cdb[16], void* in, int inLen, void* out, int outLen);
int VQDLL_SendHubRequest(int dev, const uint8_t req[5], void* buf, uint16_t bufSize, uint16_t* returned);
int VQDLL_SetHubDelay(int ms);
int VQDLL_SetTransportMode(int mode);

int VQDLL_MakeLuns(int dev, const vqdev::LunLayout* layout);

// The fingerprint sensor: one sensor open at a time, of a SensorType 1..6.
// A type-6 image read gives 32 frames of 1536 packed bytes (49152 bytes).
int VQDLL_FPOpen(int dev, int type);
int VQDLL_FPClose(int dev);
int VQDLL_FPGetImage(int dev, uint8_t* buf);
int VQDLL_FPWaitFinger(int dev);
int VQDLL_FPSetParameter(int dev, const uint8_t p[3]);
int VQDLL_FPWriteRegisters(int dev, const uint8_t regs[24], const uint8_t vals[24]);
int VQDLL_FPSetConfig(int dev, const uint8_t block[10]);

int IsWinNT();
int CheckUserPrivilege();
int InitTransportMode();
int DebugTrace(const char* message, int wParam, const char* tag, int value);

namespace vqdev {
class CScsiDeviceManager;
// The process's SCSI transport (the LUN layout writer sends through it).
CScsiDeviceManager& ScsiManager();
}  // namespace vqdev
