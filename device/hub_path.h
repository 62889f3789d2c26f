// The hub tunnel side of every VQDLL_ operation: the API dispatches here
// when TransportMode is non-zero. Each operation runs in tunnel sessions of
// its own (open with the handshake, command, close) on the process's hub
// device manager.
#pragma once

#include <cstdint>

namespace vqdev {
class CHubDeviceManager;
}

namespace vqdev::hub {

// The process's hub manager (tunnel delay 5 ms until set).
CHubDeviceManager& Manager();

int EnumerateDevices();
int RefreshDevices();
int CloseDevices();
int GetDriveLetters(int dev, char* letters);
int GetDriverKeyName(int dev, char* out);
int GetDeviceInfo(int dev, uint8_t out[8]);
int ReadConfigPage(int dev, int page, uint8_t out[512]);
int WriteConfigPage(int dev, int page, const uint8_t in[512]);
int IsOpen(int dev, uint8_t code);
int IsStatusClear(int dev, uint8_t code);
int KeyCommand(int dev, uint8_t code, uint8_t op, const char* keyA, const char* keyB);
int Lock(int dev, uint8_t code);
int ReadPrivateSectors(int dev, uint32_t lba, uint32_t count, uint8_t* buf);
int WritePrivateSectors(int dev, uint32_t lba, uint32_t count, const uint8_t* buf);
int SendCommand70(int dev, uint8_t v);
int ReadCommand71(int dev, uint8_t* out);
int SendCommand72(int dev, uint8_t v);
int SendHubRequest(int dev, const uint8_t req[5], void* buf, uint16_t bufSize, uint16_t* returned);
int SetDelay(int ms);

int FPOpenSensor(int dev, int type);
int FPCloseSensor(int dev, int type);
int FPGetImage(int dev, int type, uint8_t* buf);
int FPWaitFinger(int dev);
int FPSetParameter(int dev, const uint8_t p[3]);
int FLB6000WriteRegisters(int dev, const uint8_t* regs, const uint8_t* vals);
int FPSetConfig(int dev, const uint8_t block[10]);

}  // namespace vqdev::hub
