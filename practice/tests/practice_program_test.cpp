// Dudarara.exe as the menu starts it, on an emulated drive: a good and a
// poor swipe, the exit button, and the silent end when it cannot have the
// drive to itself.
#include "program_driver.h"
#include "resource.h"
#include "test_drive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

namespace {

constexpr int kStatus = IDC_PRACTICE_STATUS;
constexpr int kExit = IDC_PRACTICE_EXIT;

using vqtest::WaitFor;

emu::SwipeSpec Swipe(int impression, double noise = 0) {
  emu::SwipeSpec s;
  s.finger = 41;
  s.impression = impression;
  s.noise = noise;
  return s;
}

// The suite mutex is free again once the program has ended.
bool SuiteMutexFree() {
  HANDLE m = CreateMutexA(nullptr, FALSE, "VQ_ZT7340");
  const bool free = m && WaitForSingleObject(m, 0) == WAIT_OBJECT_0;
  if (free) ReleaseMutex(m);
  if (m) CloseHandle(m);
  return free;
}

class Dudarara : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(drive_.ok()) << drive_.error(); }

  // Starts the program as the menu does and expects it to end by itself
  // without showing any window.
  void ExpectSilentEnd() {
    vqtest::Program p = vqtest::Program::Start("Dudarara.exe", "", vqtest::ExeDir());
    ASSERT_TRUE(p.Valid());
    EXPECT_EQ(vqtest::WaitForWindow(nullptr, nullptr, p.Pid(), 1500), nullptr);
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(p.WaitExit(20000, &code));
    EXPECT_EQ(code, 0u);
  }

  vqtest::TestDrive drive_;
};

TEST_F(Dudarara, JudgesEachSwipeAndEndsByItsExitButton) {
  ASSERT_TRUE(drive_.Plug()) << drive_.error();
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(1)));
  vqtest::Program p = vqtest::Program::Start("Dudarara.exe", "", vqtest::ExeDir());
  ASSERT_TRUE(p.Valid());
  HWND dialog = vqtest::WaitForWindow("#32770", nullptr, p.Pid(), 20000);
  ASSERT_NE(dialog, nullptr);
  RECT r;
  GetWindowRect(dialog, &r);
  EXPECT_EQ(r.right - r.left, 243);
  EXPECT_EQ(r.bottom - r.top, 391);

  EXPECT_TRUE(WaitFor([&] { return vqtest::ControlText(dialog, kStatus) == "Fingerprint OK"; }, 60000));
  vqtest::SaveScreenshot(dialog, "dudarara_good_swipe");
  EXPECT_FALSE(SuiteMutexFree()) << "the drive is held for the whole run";

  ASSERT_TRUE(drive_.QueueSwipe(Swipe(3, 4)));
  EXPECT_TRUE(WaitFor(
      [&] { return vqtest::ControlText(dialog, kStatus) == "Inappropriate fingerprint capturing,try again!"; }, 60000));
  vqtest::SaveScreenshot(dialog, "dudarara_poor_swipe");

  // The next capture waits for a finger; the exit button ends it and the program.
  EXPECT_TRUE(WaitFor([&] { return vqtest::ControlText(dialog, kStatus) == "Please slide your finger on the sensor."; },
                      10000));
  vqtest::PostCommand(dialog, kExit);
  DWORD code = 0xFFFFFFFF;
  EXPECT_TRUE(p.WaitExit(10000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(SuiteMutexFree());
}

TEST_F(Dudarara, EndsSilentlyWhileAnotherProgramHoldsTheDrive) {
  ASSERT_TRUE(drive_.Plug()) << drive_.error();
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "VqPracticeHolderReady");
  vqtest::Program holder = vqtest::Program::Start("session_holder.exe", "VqPracticeHolderReady");
  ASSERT_TRUE(holder.Valid());
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(holder.Running()) << "the holder did not get the drive";
  ExpectSilentEnd();
  holder.End();
  CloseHandle(ready);
}

TEST_F(Dudarara, EndsSilentlyWithoutADrive) { ExpectSilentEnd(); }

}  // namespace
