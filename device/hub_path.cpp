// Hub tunnel transport: not built yet. Each entry below is where the hub
// device manager's session (open, command, status, close) goes; until then
// each one fails, which callers already treat as "no drive" or "refused".
#include "hub_path.h"

namespace vqdev::hub {

namespace {
int g_tunnelDelayMs = 5;
}

int EnumerateDevices() { return 0; }
int RefreshDevices() { return 0; }
int CloseDevices() { return 1; }
int GetDriveLetters(int, char* letters) {
  if (letters) letters[0] = '\0';
  return 0;
}
int GetDriverKeyName(int, char*) { return 0; }
int GetDeviceInfo(int, uint8_t*) { return 0; }
int ReadConfigPage(int, int, uint8_t*) { return 0; }
int WriteConfigPage(int, int, const uint8_t*) { return 0; }
int IsOpen(int, uint8_t) { return 0; }
int IsStatusClear(int, uint8_t) { return 0; }
int KeyCommand(int, uint8_t, uint8_t, const char*, const char*) { return 0; }
int Lock(int, uint8_t) { return 0; }
int ReadPrivateSectors(int, uint32_t, uint32_t, uint8_t*) { return 0; }
int WritePrivateSectors(int, uint32_t, uint32_t, const uint8_t*) { return 0; }
int SendCommand70(int, uint8_t) { return 0; }
int ReadCommand71(int, uint8_t*) { return 0; }
int SendCommand72(int, uint8_t) { return 0; }
int SendHubRequest(int, const uint8_t*, void*, uint16_t, uint16_t* returned) {
  if (returned) *returned = 0;
  return 0;
}
int SetDelay(int ms) {
  g_tunnelDelayMs = ms;
  return ms;
}

int FPOpenSensor(int, int) { return 0; }
int FPCloseSensor(int, int) { return 0; }
int FPGetImage(int, int, uint8_t*) { return 0; }
int FPWaitFinger(int) { return 0; }
int FPSetParameter(int, const uint8_t*) { return 0; }
int FLB6000WriteRegisters(int, const uint8_t*, const uint8_t*) { return 0; }
int FPSetConfig(int, const uint8_t*) { return 0; }

}  // namespace vqdev::hub
