/*
 * Walks two levels of the SCSI enumeration branch, the bus keys and the device keys below each,
 * until a device key whose name matches yields a letter.
 */
#include "win9x_registry.h"

#include <windows.h>

#include "registry_key.h"

#include <cstring>

namespace vqdev {

namespace {}  // namespace

int FindWin9xDriveLetter(const char* id, char* letter) {
  RegistryKey scsi;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Enum\\SCSI", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, scsi.out(),
                      &disposition) != ERROR_SUCCESS)
    return 0;
  char bus[MAX_PATH];
  for (DWORD i = 0;; ++i) {
    // The call replaces the length with that of the name it returned, so the full buffer size is
    // set again on every pass.
    DWORD busLen = sizeof bus;
    if (RegEnumKeyExA(scsi.get(), i, bus, &busLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegistryKey busKey;
    if (RegOpenKeyExA(scsi.get(), bus, 0, KEY_READ, busKey.out()) != ERROR_SUCCESS) continue;
    char device[MAX_PATH];
    for (DWORD j = 0;; ++j) {
      DWORD deviceLen = sizeof device;
      if (RegEnumKeyExA(busKey.get(), j, device, &deviceLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      if (_stricmp(device, id) != 0) continue;
      RegistryKey deviceKey;
      // A match that cannot be opened, or holds no letter, does not end the search: another bus
      // may list the same id.
      if (RegOpenKeyExA(busKey.get(), device, 0, KEY_READ, deviceKey.out()) != ERROR_SUCCESS) continue;
      BYTE data[512];
      DWORD size = sizeof data;
      if (RegQueryValueExA(deviceKey.get(), "CurrentDriveLetterAssignment", nullptr, nullptr, data, &size) ==
              ERROR_SUCCESS &&
          size > 0) {
        *letter = static_cast<char>(data[0]);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace vqdev
