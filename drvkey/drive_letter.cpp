/*
 * Answers one drive-letter query per call, opening the device library and closing it again before
 * returning.
 */
#include "drvkey.h"

#include "vqdll.h"

namespace {
constexpr int kFirstDevice = 0;
constexpr uint8_t kPrivateUnit = 1;

// Evaluation stops at the first failed check, so the key state is queried only once the letter
// wait has succeeded.
bool PrivateUnitOpen() {
  return VQDLL_WaitDriveLetter(kFirstDevice, kPrivateUnit) == 1 &&
         VQDLL_IsReadStatusClear(kFirstDevice, kPrivateUnit) == 1 &&
         VQDLL_IsWriteStatusClear(kFirstDevice, kPrivateUnit) == 1 &&
         VQDLL_IsReadOpen(kFirstDevice, kPrivateUnit) == 1 && VQDLL_IsWriteOpen(kFirstDevice, kPrivateUnit) == 1;
}
}  // namespace

extern "C" int WINAPI GetZIDEDriveletter(char* letter) {
  if (VQDLL_EnumerateDevices() < 1) return 0;
  int answer = 0;
  if (PrivateUnitOpen()) {
    char letters[10] = {};
    // Entries are indexed by LUN; zero means no letter.
    VQDLL_GetDriveLetters(kFirstDevice, letters);
    if (letter && letters[kPrivateUnit] != 0) {
      *letter = letters[kPrivateUnit];
      answer = 1;
    }
  }
  VQDLL_CloseDevices();
  return answer;
}
