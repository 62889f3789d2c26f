#include "plug.h"

#include <windows.h>
#include <winioctl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace emu {

namespace {

// Wine's mount manager: a drive letter for a Unix folder, the way winecfg
// defines drives, effective for every process at once.
constexpr DWORD kDefineUnixDrive = CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
constexpr ULONG kFsFat = 1;
constexpr ULONG kFsIso9660 = 3;

#pragma pack(push, 8)
struct UnixDrive {
  ULONG size;
  ULONG type;
  ULONG fsType;
  DWORD serial;
  ULONGLONG unixDev;
  WCHAR letter;
  USHORT mountPointOffset;
  USHORT deviceOffset;
  USHORT labelOffset;
};
#pragma pack(pop)

const char kUsbEnum[] = "SYSTEM\\CurrentControlSet\\Enum\\USB";
const char kUsbStorEnum[] = "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR";
const char kMountedDevices[] = "SYSTEM\\MountedDevices";
const char kScsiEnum[] = "Enum\\SCSI";
const char kWin98Bus[] = "VQSS&DISK&0000";
const char kWinMeBus[] = "USBSTOR";

class Mutex {
 public:
  Mutex() : h_(CreateMutexA(nullptr, FALSE, "vq-emu-plug")) {
    if (h_) WaitForSingleObject(h_, 30000);
  }
  ~Mutex() {
    if (h_) {
      ReleaseMutex(h_);
      CloseHandle(h_);
    }
  }

 private:
  HANDLE h_;
};

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string UnixPath(const std::string& windowsPath) {
  using Fn = char*(CDECL*)(LPCWSTR);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return "";
  char full[MAX_PATH];
  if (!GetFullPathNameA(windowsPath.c_str(), sizeof full, full, nullptr)) return "";
  std::wstring wide(full, full + std::strlen(full));
  char* unix = fn(wide.c_str());
  if (!unix) return "";
  std::string out(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// type DRIVE_NO_ROOT_DIR removes the letter.
bool DefineLetter(char letter, UINT type, ULONG fsType, const std::string& unixFolder) {
  HANDLE mgr = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (mgr == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> buf(sizeof(UnixDrive) + unixFolder.size() + 1, 0);
  auto* d = reinterpret_cast<UnixDrive*>(buf.data());
  d->size = static_cast<ULONG>(buf.size());
  d->type = type;
  d->fsType = fsType;
  d->letter = static_cast<WCHAR>(std::tolower(static_cast<unsigned char>(letter)));
  if (type != DRIVE_NO_ROOT_DIR) {
    d->mountPointOffset = sizeof(UnixDrive);
    std::memcpy(buf.data() + sizeof(UnixDrive), unixFolder.c_str(), unixFolder.size() + 1);
  }
  DWORD n = 0;
  const BOOL ok =
      DeviceIoControl(mgr, kDefineUnixDrive, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &n, nullptr);
  CloseHandle(mgr);
  return ok != 0;
}

bool SetString(HKEY root, const std::string& path, const char* name, const std::string& value) {
  HKEY k;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

void DeleteValue(HKEY root, const std::string& path, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueA(k, name);
  RegCloseKey(k);
}

// Instance keys of drives plugged earlier stay, as they do in a real
// registry, but a driver key name belongs to one instance only: an earlier
// instance whose made-up name equals this drive's is taken away.
void DropOtherInstancesWithDriver(const std::string& deviceKey, const std::string& instance,
                                  const std::string& driverKey) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, deviceKey.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
  std::vector<std::string> stale;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof name;
    if (RegEnumKeyExA(k, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (instance == name) continue;
    char driver[256] = {};
    DWORD size = sizeof driver - 1;
    if (RegGetValueA(k, name, "Driver", RRF_RT_REG_SZ, nullptr, driver, &size) == ERROR_SUCCESS &&
        driverKey == driver) {
      stale.push_back(name);
    }
  }
  for (const std::string& n : stale) RegDeleteTreeA(k, n.c_str());
  RegCloseKey(k);
}

// A mounted-device entry holds the device's name as UTF-16 text.
bool SetMountedDevice(char letter, const std::string& text) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMountedDevices, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring wide(text.begin(), text.end());
  const std::string name = std::string("\\DosDevices\\") + letter + ":";
  const LONG r = RegSetValueExA(k, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(wide.data()),
                                static_cast<DWORD>(wide.size() * sizeof(wchar_t)));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

std::string Lower4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v);
  return b;
}

}  // namespace

std::string MountedDeviceText(const State& s, int lun) {
  const DeviceNames n = NamesFor(Serial(s), lun);
  if (IsCdRom(s, lun))
    return "\\??\\USBSTOR#" + StorageId(s, lun) + "#" + n.storInstance + "#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
  return "\\??\\STORAGE#RemovableMedia#" + n.diskParentPrefix + "&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
}

std::string Win98ScsiId(const State& s, int lun) {
  char b[128];
  std::snprintf(b, sizeof b, "VQSS&DISK&0000USB&VID_%04X&PID_%04X&%s%02d", VendorIdOf(s), ProductIdOf(s),
                Serial(s).c_str(), lun);
  return b;
}

std::string WinMeScsiId(const State& s, int lun) {
  char b[160];
  std::snprintf(b, sizeof b, "USBSTOR&%s&%s&%1d00", StorageId(s, lun).c_str(), Serial(s).c_str(), lun);
  return b;
}

bool Plug(Drive& drive, std::string* error, const std::string& wantedLetters) {
  Mutex guard;
  State s;
  if (!drive.Inspect(&s)) return Fail(error, "cannot read the drive's state");
  if (!s.letters.empty() && !Unplug(drive, error)) return false;
  // Plugged in after a re-layout, the LUNs show their new volumes.
  drive.RefreshViews();
  if (!drive.Modify([](State& st) { st.connected = true; })) return Fail(error, "cannot write the drive's state");
  if (!drive.Inspect(&s)) return Fail(error, "cannot read the drive's state");
  const int luns = LunCount(s);

  // Letters: the ones asked for, or the first free ones from E: on.
  std::string letters;
  const DWORD used = GetLogicalDrives();
  if (!wantedLetters.empty()) {
    if (static_cast<int>(wantedLetters.size()) != luns) return Fail(error, "one letter per LUN is needed");
    for (char c : wantedLetters) {
      const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (l < 'D' || l > 'Y' || (used & (1u << (l - 'A')))) return Fail(error, std::string(1, l) + ": is taken");
      letters.push_back(l);
    }
  } else {
    for (char l = 'E'; l <= 'Y' && static_cast<int>(letters.size()) < luns; ++l) {
      if (!(used & (1u << (l - 'A')))) letters.push_back(l);
    }
    if (static_cast<int>(letters.size()) < luns) return Fail(error, "no free drive letters");
  }

  for (int lun = 0; lun < luns; ++lun) {
    const std::string unix = UnixPath(drive.LunFolder(lun));
    if (unix.empty()) return Fail(error, "no Unix path for " + drive.LunFolder(lun) + " (not under Wine?)");
    const bool cd = IsCdRom(s, lun);
    if (!DefineLetter(letters[lun], cd ? DRIVE_CDROM : DRIVE_REMOVABLE, cd ? kFsIso9660 : kFsFat, unix)) {
      for (int k = 0; k < lun; ++k) DefineLetter(letters[k], DRIVE_NO_ROOT_DIR, 0, "");
      return Fail(error, std::string("the mount manager refused ") + letters[lun] + ":");
    }
  }

  // What the storage stack leaves: the USB device instance, a storage
  // instance per LUN, the mounted-device names, and the Windows 9x branch.
  const DeviceNames names = NamesFor(Serial(s));
  const std::string deviceKey =
      std::string(kUsbEnum) + "\\Vid_" + Lower4(VendorIdOf(s)) + "&Pid_" + Lower4(ProductIdOf(s));
  const std::string usbKey = deviceKey + "\\" + names.usbInstance;
  DropOtherInstancesWithDriver(deviceKey, names.usbInstance, names.driverKey);
  bool ok = SetString(HKEY_LOCAL_MACHINE, usbKey, "Driver", names.driverKey) &&
            SetString(HKEY_LOCAL_MACHINE, usbKey, "ParentIdPrefix", names.usbParentPrefix) &&
            SetString(HKEY_LOCAL_MACHINE, usbKey, "DeviceDesc", "USB Mass Storage Device");
  for (int lun = 0; ok && lun < luns; ++lun) {
    const DeviceNames ln = NamesFor(Serial(s), lun);
    const std::string storKey = std::string(kUsbStorEnum) + "\\" + StorageId(s, lun) + "\\" + ln.storInstance;
    ok = SetString(HKEY_LOCAL_MACHINE, storKey, "FriendlyName", "Tessleaf USB Device");
    // A disk LUN has a volume below it; a CD-ROM LUN is the device itself.
    if (IsCdRom(s, lun)) {
      DeleteValue(HKEY_LOCAL_MACHINE, storKey, "ParentIdPrefix");
    } else {
      ok = ok && SetString(HKEY_LOCAL_MACHINE, storKey, "ParentIdPrefix", ln.diskParentPrefix);
    }
    // After the mount manager, which writes its own entry for the letter.
    ok = ok && SetMountedDevice(letters[lun], MountedDeviceText(s, lun));
    const std::string letter(1, letters[lun]);
    ok = ok &&
         SetString(HKEY_LOCAL_MACHINE, std::string(kScsiEnum) + "\\" + kWin98Bus + "\\" + Win98ScsiId(s, lun),
                   "CurrentDriveLetterAssignment", letter) &&
         SetString(HKEY_LOCAL_MACHINE, std::string(kScsiEnum) + "\\" + kWinMeBus + "\\" + WinMeScsiId(s, lun),
                   "CurrentDriveLetterAssignment", letter);
  }
  if (!ok) {
    for (int lun = 0; lun < luns; ++lun) DefineLetter(letters[lun], DRIVE_NO_ROOT_DIR, 0, "");
    return Fail(error, "cannot write the registry keys");
  }
  if (!drive.Modify([&](State& st) { st.letters = letters; })) return Fail(error, "cannot write the drive's state");
  return true;
}

bool Unplug(Drive& drive, std::string* error, bool /*abrupt*/) {
  Mutex guard;
  State s;
  if (!drive.Inspect(&s)) return Fail(error, "cannot read the drive's state");
  for (size_t lun = 0; lun < s.letters.size(); ++lun) {
    const char letter = s.letters[lun];
    DefineLetter(letter, DRIVE_NO_ROOT_DIR, 0, "");
    DeleteValue(HKEY_LOCAL_MACHINE, kMountedDevices, (std::string("\\DosDevices\\") + letter + ":").c_str());
    if (static_cast<int>(lun) < LunCount(s)) {
      DeleteValue(HKEY_LOCAL_MACHINE,
                  std::string(kScsiEnum) + "\\" + kWin98Bus + "\\" + Win98ScsiId(s, static_cast<int>(lun)),
                  "CurrentDriveLetterAssignment");
      DeleteValue(HKEY_LOCAL_MACHINE,
                  std::string(kScsiEnum) + "\\" + kWinMeBus + "\\" + WinMeScsiId(s, static_cast<int>(lun)),
                  "CurrentDriveLetterAssignment");
    }
  }
  if (!drive.Modify([](State& st) {
        st.letters.clear();
        st.connected = false;
      }))
    return Fail(error, "cannot write the drive's state");
  return true;
}

// One LUN's letter taken away while the drive stays on the bus, as a unit
// whose volume the system did not mount.
bool RemoveLetter(Drive& drive, int lun, std::string* error) {
  Mutex guard;
  State s;
  if (!drive.Inspect(&s)) return Fail(error, "cannot read the drive's state");
  if (lun < 0 || lun >= static_cast<int>(s.letters.size())) return Fail(error, "that LUN has no letter");
  const char letter = s.letters[static_cast<size_t>(lun)];
  if (!DefineLetter(letter, DRIVE_NO_ROOT_DIR, 0, "")) return Fail(error, "the mount manager refused");
  DeleteValue(HKEY_LOCAL_MACHINE, kMountedDevices, (std::string("\\DosDevices\\") + letter + ":").c_str());
  return true;
}

}  // namespace emu
