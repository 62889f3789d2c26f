#include "check_key.h"

#include "vqdll.h"

HANDLE SessionMutex = nullptr;
int SessionDevice = -1;

namespace {
const char kSuiteMutexName[] = "VQ_ZT7340";
constexpr DWORD kMutexWaitMs = 500;
}  // namespace

HANDLE AcquireSuiteMutex() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kSuiteMutexName);
  if (!mutex) return nullptr;
  // Only a clean hand-over counts: an abandoned mutex means a program died
  // holding the drive, and its state is unknown.
  const DWORD wait = WaitForSingleObject(mutex, kMutexWaitMs);
  if (wait == WAIT_OBJECT_0) return mutex;
  // The wait made us the owner all the same: give it back, so that the next
  // program is not refused for ever.
  if (wait == WAIT_ABANDONED) ReleaseMutex(mutex);
  CloseHandle(mutex);
  return nullptr;
}

bool IsSessionOpen() { return SessionMutex != nullptr; }

int OpenDeviceSession() {
  int code = SESSION_OPEN;
  if (IsSessionOpen()) {
    code = SESSION_ALREADY_OPEN;
  } else if (!(SessionMutex = AcquireSuiteMutex())) {
    code = SESSION_MUTEX_BUSY;
  } else if (VQDLL_EnumerateDevices() != 1) {
    code = SESSION_NOT_ONE_DEVICE;
  } else {
    SessionDevice = 0;
    if (!WaitVolumeReady(0) || !WaitVolumeReady(1)) {
      code = SESSION_NO_DRIVE_LETTER;
    } else if (GetVolumeCount() != 2) {
      code = SESSION_NOT_TWO_LUNS;
    }
  }
  if (code != SESSION_OPEN) CloseDeviceSession();
  return code;
}

void CloseDeviceSession() {
  if (SessionMutex) {
    ReleaseMutex(SessionMutex);
    CloseHandle(SessionMutex);
    SessionMutex = nullptr;
  }
  if (SessionDevice == 0) {
    VQDLL_CloseDevices();
    SessionDevice = -1;
  }
}

bool SessionReadSectors(uint32_t first, uint32_t count, uint8_t* buffer) {
  return VQDLL_ReadPrivateSectors(SessionDevice, first, count, buffer) == 1;
}

bool SessionWriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer) {
  return VQDLL_WritePrivateSectors(SessionDevice, first, count, buffer) == 1;
}

bool WaitVolumeReady(uint8_t lun) { return VQDLL_WaitDriveLetter(SessionDevice, lun) == 1; }

int GetVolumeCount() {
  char letters[10] = {};
  return VQDLL_GetDriveLetters(SessionDevice, letters);
}

int SensorOpen() { return VQDLL_FPOpen(SessionDevice, SENSOR_AUTHENTEC_SWIPE); }

void SensorClose() { VQDLL_FPClose(SessionDevice); }
