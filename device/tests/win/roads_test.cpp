// Starts each road program under the Windows version that selects its road
// (Wine's per-program AppDefaults), then puts the setting back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

struct Road {
  const char* program;
  const char* version;
  int kind;
};

std::string ProgramDir() {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path);
  return dir.substr(0, dir.find_last_of("\\/") + 1);
}

// Sets AppDefaults\<program>\Version for the life of the object.
class VersionSetting {
 public:
  VersionSetting(const std::string& program, const char* version)
      : key_("Software\\Wine\\AppDefaults\\" + program) {
    HKEY k;
    existed_ = RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS;
    if (existed_) {
      DWORD size = sizeof old_;
      hadValue_ = RegQueryValueExA(k, "Version", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(old_), &size) == ERROR_SUCCESS;
      RegCloseKey(k);
    }
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &k, nullptr) == ERROR_SUCCESS) {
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
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
      return;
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

DWORD RunProgram(const std::string& commandLine, DWORD timeoutMs) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = commandLine;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 0xFFFFFFFF;
  DWORD code = 0xFFFFFFFE;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 0xFFFFFFFD);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

class Roads : public ::testing::TestWithParam<Road> {};

TEST_P(Roads, ProgramPassesUnderItsVersion) {
  const Road& r = GetParam();
  const std::string program = std::string(r.program) + ".exe";
  VersionSetting setting(program, r.version);
  const std::string cmd = "\"" + ProgramDir() + program + "\" --gtest_brief=1 --expect-kind=" +
                          std::to_string(r.kind);
  EXPECT_EQ(RunProgram(cmd, 240000), 0u) << cmd << " under " << r.version;
}

INSTANTIATE_TEST_SUITE_P(
    Device, Roads,
    ::testing::Values(Road{"device_nt_road", "winxp", 4}, Road{"device_nt_road", "win2k", 3},
                      Road{"device_nt_road", "winxp64", 3}, Road{"device_win9x_road", "win98", 1},
                      Road{"device_win9x_road", "winme", 2}),
    [](const ::testing::TestParamInfo<Road>& info) {
      return std::string(info.param.program).substr(7) + "_" + info.param.version;
    });

}  // namespace
