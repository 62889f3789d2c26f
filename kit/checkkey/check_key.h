// The device session every dialog program opens: the suite mutex, exactly
// one drive, drive letters for both of its units, exactly two LUNs. While it
// is open the program addresses that drive as device 0.
#pragma once

#include <windows.h>

#include <cstdint>

// Results of OpenDeviceSession: 0 = open, else the first check that failed.
enum SessionError {
  SESSION_OPEN = 0,
  SESSION_ALREADY_OPEN = 1,
  SESSION_MUTEX_BUSY = 2,
  SESSION_NOT_ONE_DEVICE = 3,
  SESSION_NO_DRIVE_LETTER = 4,
  SESSION_NOT_TWO_LUNS = 5,
};

constexpr int SENSOR_AUTHENTEC_SWIPE = 6;

// The mutex handle while this process owns the suite mutex, else null.
extern HANDLE SessionMutex;
// -1 without a device, 0 while a session holds the drive.
extern int SessionDevice;

HANDLE AcquireSuiteMutex();
int OpenDeviceSession();
void CloseDeviceSession();
bool IsSessionOpen();

bool SessionReadSectors(uint32_t first, uint32_t count, uint8_t* buffer);
bool SessionWriteSectors(uint32_t first, uint32_t count, const uint8_t* buffer);
bool WaitVolumeReady(uint8_t lun);
int GetVolumeCount();

// The swipe sensor of the session's drive (type 6).
int SensorOpen();
void SensorClose();
