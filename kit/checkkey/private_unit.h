// The private unit (LUN 1) of the session's drive: its locked state, the
// drive letters, and the key operations the unlock program needs.
#pragma once

#include <cstdint>

constexpr uint8_t PRIVATE_AREA = 1;

// False (open) only when LUN 1 has a letter and both of its rights are open.
bool IsPrivateAreaLocked();
// The letter of LUN n (one character, no terminator).
void GetLunDriveLetter(int lun, char* letter);

enum UnlockType {
  UNLOCK_READ = 1,
  UNLOCK_WRITE = 2,
  UNLOCK_BOTH = 3,
  VERIFY_READ_KEY = 4,
  VERIFY_WRITE_KEY = 5,
};
enum KeyChangeType { CHANGE_READ_KEY = 1, CHANGE_WRITE_KEY = 2 };

// Unlock or verify on area 1; refused at once when LUN 1 has no letter.
bool UnLockDeviceByType(int type, const char* key);
// Change the read (1) or write (2) key of area 1 from oldKey to newKey.
bool SetUnLockKeyByType(int type, const char* oldKey, const char* newKey);
