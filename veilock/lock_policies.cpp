/*
 * Changes some of the current user's registry values for the length of a lock and puts the old
 * ones back afterwards. Before a value is overwritten, a copy goes under one saved key; restoring
 * uses up the copies and removes that key once it is empty. The key's presence therefore marks a
 * lock that was not undone, and RestoreUnfinishedLock acts on it only after getting the lock's
 * mutex.
 */
#include "lock_policies.h"

#include <cstring>
#include <string>
#include <vector>

const char kSavedPoliciesKey[] = "Software\\USB\\USB Harbix\\Before lock";
const char kLockMutexName[] = "MutexToSingleOpen";

namespace {

const char kSystemPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kExplorerPolicies[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kDesktop[] = "Control Panel\\Desktop";
const char kSaverValue[] = "SCRNSAVE.EXE";

struct PolicyValue {
  const char* key;
  const char* name;
};
constexpr PolicyValue kPolicyValues[] = {
    {kSystemPolicies, "DisableTaskMgr"},
    {kSystemPolicies, "DisableLockWorkstation"},
    {kSystemPolicies, "DisableChangePassword"},
    {kExplorerPolicies, "NoLogoff"},
};

constexpr UINT kScreenSaverRunning = 97;

// The caller closes the key; null means that it could be neither opened nor created.
HKEY OpenOrCreate(const char* subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) return key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    return key;
  }
  return nullptr;
}

// The full path in the entry name keeps values of the same name under different keys apart.
std::string SavedName(const char* subkey, const char* name) { return std::string(subkey) + "\\" + name; }

// Keeps the value as it is now (its type and bytes, or that there is none),
// unless an earlier lock that never ended kept it already: then the value
// now is that lock's own and the kept one is the user's.
void SaveBeforeLock(HKEY key, const char* subkey, const char* name) {
  HKEY saved = OpenOrCreate(kSavedPoliciesKey);
  if (!saved) return;
  const std::string entry = SavedName(subkey, name);
  // Only asks whether the entry exists, so no buffers are passed.
  if (RegQueryValueExA(saved, entry.c_str(), nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    DWORD type = 0, size = 0;
    std::vector<BYTE> record;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      // A record is the type in four bytes, then the data: a DWORD of 1 takes 8 bytes, the first
      // four holding REG_DWORD. An existing value without data takes 4 bytes, a missing value 0,
      // so the two stay distinct.
      record.resize(4 + size);
      std::memcpy(record.data(), &type, 4);
      if (size && RegQueryValueExA(key, name, nullptr, &type, record.data() + 4, &size) != ERROR_SUCCESS) {
        RegCloseKey(saved);
        return;  // unreadable now: nothing kept, the unlock deletes the value
      }
      // The second query may have returned fewer bytes than the first announced.
      record.resize(4 + size);
    }
    RegSetValueExA(saved, entry.c_str(), 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
  }
  RegCloseKey(saved);
}

// Puts back what SaveBeforeLock kept; a value with nothing kept is deleted.
void RestoreAfterLock(HKEY key, const char* subkey, const char* name) {
  HKEY saved = nullptr;
  bool restored = false;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedPoliciesKey, 0, KEY_ALL_ACCESS, &saved) == ERROR_SUCCESS) {
    const std::string entry = SavedName(subkey, name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(saved, entry.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> record(size);
      if (size == 0 || RegQueryValueExA(saved, entry.c_str(), nullptr, &type, record.data(), &size) == ERROR_SUCCESS) {
        // An empty record means that the value did not exist: restored stays false and the value
        // is deleted below.
        if (size >= 4) {
          DWORD originalType = 0;
          std::memcpy(&originalType, record.data(), 4);
          restored = RegSetValueExA(key, name, 0, originalType, record.data() + 4, size - 4) == ERROR_SUCCESS;
        }
        // Kept as absent, or put back: the kept copy has done its work.
        if (size < 4 || restored) RegDeleteValueA(saved, entry.c_str());
      }
    }
    // Other values may still have their copies here, so the key goes only with its last entry.
    DWORD values = 0;
    const bool empty = RegQueryInfoKeyA(saved, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                        nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                       values == 0;
    RegCloseKey(saved);
    if (empty) RegDeleteKeyA(HKEY_CURRENT_USER, kSavedPoliciesKey);
  }
  // Also reached when writing back failed: the lock's own setting is not left in force.
  if (!restored) RegDeleteValueA(key, name);
}

}  // namespace

void SetLockPolicies(bool on) {
  HKEY system = OpenOrCreate(kSystemPolicies);
  HKEY explorer = OpenOrCreate(kExplorerPolicies);
  for (const PolicyValue& v : kPolicyValues) {
    // Compares pointers, not text, so the table must name these same arrays; an equal string
    // stored elsewhere would be taken for the Explorer key.
    HKEY key = v.key == kSystemPolicies ? system : explorer;
    if (!key) continue;
    if (on) {
      // Has to come before the write, or the copy would hold the lock's 1 instead of the user's
      // value.
      SaveBeforeLock(key, v.key, v.name);
      const DWORD one = 1;
      RegSetValueExA(key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
      RestoreAfterLock(key, v.key, v.name);
    }
  }
  if (system) RegCloseKey(system);
  if (explorer) RegCloseKey(explorer);
}

int SetIdleSaverEntry(bool on) {
  HKEY desktop = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktop, 0, KEY_ALL_ACCESS, &desktop) != ERROR_SUCCESS) return 0;
  if (on) {
    char path[MAX_PATH + 1] = {};
    // The running program enters itself as the screen saver.
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    SaveBeforeLock(desktop, kDesktop, kSaverValue);
    RegSetValueExA(desktop, kSaverValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                   static_cast<DWORD>(std::strlen(path) + 1));
    SystemParametersInfoA(kScreenSaverRunning, 1, nullptr, 0);
  } else {
    RestoreAfterLock(desktop, kDesktop, kSaverValue);
    SystemParametersInfoA(kScreenSaverRunning, 0, nullptr, 0);
  }
  RegCloseKey(desktop);
  return 1;
}

int OsClassOf(DWORD platformId, DWORD majorVersion, DWORD minorVersion) {
  if (platformId != VER_PLATFORM_WIN32_WINDOWS) return 5;
  const bool meOrLater = majorVersion > 4 || (majorVersion == 4 && minorVersion >= 90);
  return meOrLater ? 4 : 3;
}

int GetOSClass() {
  OSVERSIONINFOA info{};
  // GetVersionExA fails unless the size is set first.
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&info)) return 5;
#pragma GCC diagnostic pop
  return OsClassOf(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
}

bool RestoreKeptLockValues() {
  HKEY saved = nullptr;
  // Opened only to see whether it exists. Without it there is nothing to undo, and going on would
  // delete policies that the user had set, since a restore without a copy deletes.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedPoliciesKey, 0, KEY_READ, &saved) != ERROR_SUCCESS) return false;
  RegCloseKey(saved);
  SetLockPolicies(false);
  // The screen-saver entry goes back whichever system the lock ran on.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSavedPoliciesKey, 0, KEY_READ, &saved) == ERROR_SUCCESS) {
    // SetLockPolicies may have removed the saved key by now, hence the second open. The saver's
    // entry is checked by itself because restoring it without a copy would delete the user's own
    // screen saver.
    const bool saverKept = RegQueryValueExA(saved, SavedName(kDesktop, kSaverValue).c_str(), nullptr, nullptr, nullptr,
                                            nullptr) == ERROR_SUCCESS;
    RegCloseKey(saved);
    if (saverKept) SetIdleSaverEntry(false);
  }
  // Whatever could not be put back is not kept for ever: the next start
  // would report the same lock again.
  RegDeleteTreeA(HKEY_CURRENT_USER, kSavedPoliciesKey);
  RegDeleteKeyA(HKEY_CURRENT_USER, kSavedPoliciesKey);
  // Tells that kept values were found, not that each one was written back.
  return true;
}

// Must not be called on a thread that already owns this mutex: the wait would succeed at once and
// undo the running lock.
bool RestoreUnfinishedLock() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kLockMutexName);
  if (!mutex) return false;
  // A running lock holds the mutex; one that was killed left it abandoned.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  bool restored = false;
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    // On a time-out another lock is active and its kept values are left alone.
    restored = RestoreKeptLockValues();
    // Only the owner can release a mutex, so this stays inside the branch where the wait
    // succeeded.
    ReleaseMutex(mutex);
  }
  CloseHandle(mutex);
  return restored;
}
