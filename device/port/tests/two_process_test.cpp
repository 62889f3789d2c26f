// Two processes on one drive folder, one through the volume's pass-through
// control and one through the hub tunnel, see each other's private sectors.
#include <gtest/gtest.h>

#include "port_test_util.h"

namespace {

PROCESS_INFORMATION Start(const std::string& commandLine) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA wants a command line it may write to, hence the copy. A failed start is
  // reported as a null hProcess, which the test asserts on.
  std::string line = commandLine;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) pi.hProcess = nullptr;
  return pi;
}

std::string ExeDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  // With no separator in the path, npos + 1 wraps to 0 and the result is empty.
  return p.substr(0, p.find_last_of("\\/") + 1);
}

TEST(TwoProcesses, SeeEachOthersPrivateSectorWrites) {
  const std::string folder = porttest::TempDriveFolder();
  ASSERT_TRUE(emu::CreateDrive(folder, emu::CreateOptions{}, nullptr));
  {
    // Records letter Q, which the scsi peer opens, and closes the drive before either process
    // starts.
    auto d = emu::Drive::Open(folder);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Modify([](emu::State& s) { s.letters = "QR"; }));
  }
  const std::string peer = "\"" + ExeDir() + "port_peer.exe\" \"" + folder + "\" ";
  const int rounds = 12;
  // The sector numbers are crossed: each process writes the sector that the other one watches.
  PROCESS_INFORMATION a = Start(peer + "scsi 20 21 " + std::to_string(rounds));
  PROCESS_INFORMATION b = Start(peer + "tunnel 21 20 " + std::to_string(rounds));
  ASSERT_NE(a.hProcess, nullptr);
  ASSERT_NE(b.hProcess, nullptr);
  HANDLE both[2] = {a.hProcess, b.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 180000), WAIT_OBJECT_0);
  // port_peer never returns 99, so the value remains only if the exit code could not be read.
  DWORD codeA = 99, codeB = 99;
  GetExitCodeProcess(a.hProcess, &codeA);
  GetExitCodeProcess(b.hProcess, &codeB);
  EXPECT_EQ(codeA, 0u);
  EXPECT_EQ(codeB, 0u);
  for (HANDLE h : {a.hProcess, a.hThread, b.hProcess, b.hThread}) CloseHandle(h);

  // Both last rounds are on the drive.
  auto d = emu::Drive::Open(folder);
  ASSERT_TRUE(d);
  uint8_t s20[512], s21[512];
  ASSERT_TRUE(d->ReadSectors(20, 1, s20));
  ASSERT_TRUE(d->ReadSectors(21, 1, s21));
  uint32_t r20, r21;
  // The round follows the id byte, as Pattern in port_peer lays it out; both sectors must hold 12.
  std::memcpy(&r20, s20 + 1, 4);
  std::memcpy(&r21, s21 + 1, 4);
  EXPECT_EQ(s20[0], 1);
  EXPECT_EQ(s21[0], 2);
  EXPECT_EQ(r20, static_cast<uint32_t>(rounds));
  EXPECT_EQ(r21, static_cast<uint32_t>(rounds));
  d.reset();
  porttest::RemoveTree(folder);
}

}  // namespace
