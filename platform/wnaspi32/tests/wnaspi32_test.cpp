// Runs the ASPI checks in a program that Wine reports as Windows 98, with a
// fresh emulated drive named by VQ_DRIVE.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drive.h"

namespace {

// Names both the file to start and the registry key below. Wine matches AppDefaults keys by
// executable name, so the two must agree.
const char kChecks[] = "wnaspi32_win98_checks.exe";

// Keeps the trailing separator, so a file name can be appended directly.
std::string ExeDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

TEST(Wnaspi32, WorksForAWindows98Program) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + "vqaspi-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(emu::CreateDrive(folder, emu::CreateOptions{}, nullptr));
  // Set before CreateProcessA, because the child inherits this environment.
  ASSERT_TRUE(SetEnvironmentVariableA("VQ_DRIVE", folder.c_str()));

  const std::string key = std::string("Software\\Wine\\AppDefaults\\") + kChecks;
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating zero: five characters plus one.
  ASSERT_EQ(RegSetValueExA(k, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win98"), 6), ERROR_SUCCESS);
  RegCloseKey(k);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string line = "\"" + ExeDir() + kChecks + "\" --gtest_brief=1";
  const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  // Nonzero, so a code that is never fetched cannot pass for success. After a timeout the fetched
  // code is STILL_ACTIVE, which is nonzero too.
  DWORD code = 99;
  if (started) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 120000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  // The key and the folder are removed before ASSERT_TRUE(started), since a failed ASSERT would
  // leave the test without cleaning up.
  RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u) << "the checks under Windows 98 failed (their output is above)";
}

}  // namespace
