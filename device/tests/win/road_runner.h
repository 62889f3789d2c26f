// Starting a test program under a chosen Windows version: Wine reads
// HKCU\Software\Wine\AppDefaults\<program>\Version when a program starts.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

namespace vqtest {

inline std::string ProgramDir() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// Sets AppDefaults\<program>\Version for the life of the object.
class VersionSetting {
 public:
  VersionSetting(const std::string& program, const char* version) : key_("Software\\Wine\\AppDefaults\\" + program) {
    HKEY k;
    existed_ = RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
    if (existed_) {
      DWORD size = sizeof old_;
      hadValue_ =
          RegQueryValueExA(k, "Version", nullptr, nullptr, reinterpret_cast<BYTE*>(old_), &size) == ERROR_SUCCESS;
      RegCloseKey(k);
    }
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExA(k, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                     static_cast<DWORD>(strlen(version) + 1));
      RegCloseKey(k);
    }
  }
  ~VersionSetting() {
    if (!existed_) {
      RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str());
      return;
    }
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    if (hadValue_)
      RegSetValueExA(k, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(old_),
                     static_cast<DWORD>(strlen(old_) + 1));
    else
      RegDeleteValueA(k, "Version");
    RegCloseKey(k);
  }

 private:
  std::string key_;
  bool existed_ = false;
  bool hadValue_ = false;
  char old_[64] = {};
};

// Exit code of the program, or 0xFFFFFFFx when it could not start or ran
// past the time-out (then it is ended).
inline DWORD RunProgram(const std::string& commandLine, DWORD timeoutMs) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = commandLine;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0xFFFFFFFF;
  DWORD code = 0xFFFFFFFE;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 0xFFFFFFFD);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

}  // namespace vqtest
