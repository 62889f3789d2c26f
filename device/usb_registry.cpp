/*
 * Reads the registry keys that tie a USB device to its drive letters. A driver key selects the
 * device instance under Enum\USB, a storage ID and instance select a key under Enum\USBSTOR, and a
 * ParentIdPrefix found there can be searched for in the MountedDevices data. The functions keep no
 * state between calls, so the caller carries each result to the next step. Output strings are
 * emptied first, which leaves them valid when a lookup fails.
 */
#include "usb_registry.h"

#include <windows.h>

#include "registry_key.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace vqdev {

namespace {

// A string value of at most size - 1 bytes, NUL-terminated; false when
// missing or larger.
bool ReadString(HKEY key, const char* name, char* out, DWORD size) {
  // One byte is held back from the query because registry strings may be stored without a
  // terminator; line end is then set at the returned length.
  DWORD type = 0, got = size - 1;
  std::memset(out, 0, size);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &got) != ERROR_SUCCESS) {
    out[0] = '\0';
    return false;
  }
  // Other types are refused, since their bytes need not be text.
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
    out[0] = '\0';
    return false;
  }
  out[got < size ? got : size - 1] = '\0';
  return true;
}

}  // namespace

int FindUsbInstanceByDriver(const char* driverKey, uint16_t vid, uint16_t pid, char* instance, char* parentIdPrefix) {
  instance[0] = '\0';
  parentIdPrefix[0] = '\0';
  if (!driverKey) return 0;
  char path[96];
  // Four hex digits with leading zeros: vid 0x5A3 gives "Vid_05a3". The lower case does no harm,
  // as registry key names ignore case.
  std::snprintf(path, sizeof path, "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_%04x&Pid_%04x", vid, pid);
  RegistryKey usb;
  if (!usb.Open(HKEY_LOCAL_MACHINE, path)) return 0;
  char name[kRegistryNameSize];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, because RegEnumKeyExA replaces the buffer size with the length of the
    // name it returned.
    DWORD len = sizeof name;
    const LONG r = RegEnumKeyExA(usb.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_MORE_DATA) continue;  // a name longer than any instance name
    if (r != ERROR_SUCCESS) break;
    RegistryKey sub;
    if (!sub.Open(HKEY_LOCAL_MACHINE, std::string(path) + "\\" + name)) continue;
    char driver[kRegistryValueSize];
    if (!ReadString(sub.get(), "Driver", driver, sizeof driver)) continue;
    if (std::strcmp(driver, driverKey) != 0) continue;
    // len leaves out the terminator, so one more byte is copied.
    std::memcpy(instance, name, len + 1);
    // The result is not checked: a device without this value still counts as found, with an empty
    // prefix.
    ReadString(sub.get(), "ParentIdPrefix", parentIdPrefix, kRegistryValueSize);
    return 1;
  }
  return 0;
}

int GetUsbstorParentIdPrefix(const char* storageId, const char* instance, char* prefix) {
  prefix[0] = '\0';
  if (!storageId || !instance) return 0;
  const std::string path = std::string("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\") + storageId + "\\" + instance;
  RegistryKey stor;
  if (!stor.Open(HKEY_LOCAL_MACHINE, path)) return 0;
  ReadString(stor.get(), "ParentIdPrefix", prefix, kRegistryValueSize);
  return 1;
}

char FindMountedDriveLetter(const char* prefix) {
  if (!prefix) return 0;
  RegistryKey mounted;
  if (!mounted.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices")) return 0;
  const DWORD present = GetLogicalDrives();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    // Bit 0 stands for A, so C is tested with bit 2, value 4.
    if (!(present & (1u << (letter - 'A')))) continue;
    char name[16];
    std::snprintf(name, sizeof name, "\\DosDevices\\%c:", letter);
    // Up to 1024 bytes of UTF-16 text, read into room for a terminator.
    wchar_t data[513] = {};
    DWORD size = 1024;
    if (RegQueryValueExA(mounted.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
      continue;
    // A full read of 1024 bytes gives index 512, the last element of data.
    data[size / sizeof(wchar_t)] = L'\0';
    char text[1100];
    if (!WideToAnsi(data, text)) continue;
    // The prefix may stand anywhere in the entry, and the lowest matching letter wins.
    if (std::strstr(text, prefix)) return letter;
  }
  return 0;
}

int WideToAnsi(const wchar_t* text, char* out) {
  if (!text || !out) return 0;
  // With length -1 the terminator is converted and counted too. The caller must supply a large
  // enough out, as its size is not passed in.
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;
  std::memset(out, 0, static_cast<size_t>(needed));
  return WideCharToMultiByte(CP_ACP, 0, text, -1, out, needed, nullptr, nullptr);
}

}  // namespace vqdev
