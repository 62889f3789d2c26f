/*
 * Checks the lock state of area 1 and runs its key operations through the device library, always
 * on SessionDevice. The check, unlock and key-change calls first wait for unit 1; when it does not
 * become ready, the check answers locked and the others answer false. Library calls count as
 * successful only when they return 1.
 */
#include "private_unit.h"

#include "check_key.h"
#include "vqdll.h"

#include <cstring>

namespace {

// Keys travel in zero-filled buffers: unlock and verify take up to 15
// characters, changes up to 19.
template <size_t N>
struct KeyBuffer {
  explicit KeyBuffer(const char* key) {
    std::memset(text, 0, N);
    // Copies at most N - 1 characters, so the last zero from the memset stays as the terminator:
    // with N = 16 a longer key is cut to 15 characters. A null key becomes an empty one.
    if (key) std::strncpy(text, key, N - 1);
  }
  char text[N];
};

}  // namespace

bool IsPrivateAreaLocked() {
  if (!WaitVolumeReady(1)) return true;
  if (VQDLL_IsReadOpen(SessionDevice, PRIVATE_AREA) != 1) return true;
  return VQDLL_IsWriteOpen(SessionDevice, PRIVATE_AREA) != 1;
}

void GetLunDriveLetter(int lun, char* letter) {
  char letters[12] = {};
  VQDLL_GetDriveLetters(SessionDevice, letters);
  // An index outside 0 to 11 leaves *letter as the caller set it.
  if (lun >= 0 && lun < static_cast<int>(sizeof letters)) *letter = letters[lun];
}

bool UnLockDeviceByType(int type, const char* key) {
  if (!WaitVolumeReady(1)) return false;
  const KeyBuffer<16> k(key);
  switch (type) {
    case UNLOCK_READ:
      return VQDLL_UnlockRead(SessionDevice, PRIVATE_AREA, k.text) == 1;
    case UNLOCK_WRITE:
      return VQDLL_UnlockWrite(SessionDevice, PRIVATE_AREA, k.text) == 1;
    case UNLOCK_BOTH:
      // The write unlock is tried only after the read unlock succeeded.
      return VQDLL_UnlockRead(SessionDevice, PRIVATE_AREA, k.text) == 1 &&
             VQDLL_UnlockWrite(SessionDevice, PRIVATE_AREA, k.text) == 1;
    case VERIFY_READ_KEY:
      return VQDLL_VerifyReadKey(SessionDevice, PRIVATE_AREA, k.text) == 1;
    case VERIFY_WRITE_KEY:
      return VQDLL_VerifyWriteKey(SessionDevice, PRIVATE_AREA, k.text) == 1;
    default:
      return false;
  }
}

bool SetUnLockKeyByType(int type, const char* oldKey, const char* newKey) {
  if (!WaitVolumeReady(1)) return false;
  const KeyBuffer<20> from(oldKey), to(newKey);
  if (type == CHANGE_READ_KEY) return VQDLL_ChangeReadKey(SessionDevice, PRIVATE_AREA, from.text, to.text) == 1;
  if (type == CHANGE_WRITE_KEY) return VQDLL_ChangeWriteKey(SessionDevice, PRIVATE_AREA, from.text, to.text) == 1;
  return false;
}
