// The device session against an emulated drive plugged into the test prefix.
#include "check_key.h"

#include "system_port.h"
#include "program_driver.h"
#include "test_drive.h"
#include "vqdll.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A plugged drive and the device library pointed at it.
class Session : public ::testing::Test {
 protected:
  // The library is given a raw pointer to the port, so the fixture keeps the port, and the win32_
  // it was built on, alive as members for the whole test.
  void Use(vqtest::TestDrive& drive) {
    ASSERT_TRUE(drive.ok()) << drive.error();
    ASSERT_TRUE(drive.Plug()) << drive.error();
    port_ = vqdev::MakePort(drive.folder(), win32_);
    ASSERT_NE(port_, nullptr);
    vqdev::SetPortForTesting(port_.get());
  }
  // Closes the session while the port is still in place, then takes the pointer back before the
  // fixture destroys port_.
  void TearDown() override {
    CloseDeviceSession();
    vqdev::SetPortForTesting(nullptr);
  }
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
};

TEST_F(Session, OpensOnTheOneDriveAndClosesCleanly) {
  vqtest::TestDrive drive;
  Use(drive);
  ASSERT_EQ(OpenDeviceSession(), SESSION_OPEN);
  EXPECT_TRUE(IsSessionOpen());
  EXPECT_EQ(SessionDevice, 0);
  EXPECT_EQ(GetVolumeCount(), 2);
  uint8_t sector[512];
  ASSERT_TRUE(SessionReadSectors(0, 1, sector));
  EXPECT_EQ(sector[0], 0xFF);

  CloseDeviceSession();
  EXPECT_FALSE(IsSessionOpen());
  EXPECT_EQ(SessionDevice, -1);
  CloseDeviceSession();  // twice is harmless
  // The mutex is free again for the next program.
  HANDLE m = AcquireSuiteMutex();
  ASSERT_NE(m, nullptr);
  ReleaseMutex(m);
  CloseHandle(m);
}

// Another program holds the drive: the open gives up after its 500 ms wait.
TEST_F(Session, BusyWhileAnotherProgramHoldsTheDrive) {
  vqtest::TestDrive drive;
  Use(drive);
  // The holder is a process of its own, which the port set by Use does not reach, so the drive is
  // named for it before it starts.
  drive.SetAsProcessDrive();
  // Created before the holder starts, because the holder only opens the event by name and has
  // nothing to signal if it does not exist yet.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "VqSessionHolderReady");
  vqtest::Program holder = vqtest::Program::Start("session_holder.exe", "VqSessionHolderReady");
  ASSERT_TRUE(holder.Valid());
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  // The holder signals even when its open failed, and then exits with 10 plus the code, so the
  // event alone does not prove that it has the session.
  ASSERT_TRUE(holder.Running()) << "the holder could not open its session";
  const DWORD start = GetTickCount();
  EXPECT_EQ(OpenDeviceSession(), SESSION_MUTEX_BUSY);
  // The 50 ms below the nominal wait allow for the coarse steps of GetTickCount.
  EXPECT_GE(GetTickCount() - start, 450u);
  EXPECT_EQ(SessionDevice, -1);
  // The holder dies holding the mutex while another program keeps it in
  // existence: that first hand-over is refused, the next one is clean.
  HANDLE keep = CreateMutexA(nullptr, FALSE, "VQ_ZT7340");
  // Without the extra handle, the mutex object would vanish with its last owner, and the next open
  // would create a fresh one instead of meeting an abandoned one.
  holder.End();
  EXPECT_EQ(OpenDeviceSession(), SESSION_MUTEX_BUSY);
  EXPECT_EQ(OpenDeviceSession(), SESSION_OPEN);
  CloseHandle(keep);
  CloseHandle(ready);
}

TEST_F(Session, SecondOpenAnswersOneAndLeavesNothingOpen) {
  vqtest::TestDrive drive;
  Use(drive);
  ASSERT_EQ(OpenDeviceSession(), SESSION_OPEN);
  // The refused open is expected to end the first session as well, so the device number falls back
  // to -1.
  EXPECT_EQ(OpenDeviceSession(), SESSION_ALREADY_OPEN);
  EXPECT_FALSE(IsSessionOpen());
  EXPECT_EQ(SessionDevice, -1);
}

TEST_F(Session, ThreeLunsAnswerFive) {
  vqtest::TestDrive drive;
  ASSERT_TRUE(drive.ok());
  // The state is changed before Use plugs the drive in, so the session meets the altered drive
  // from the start.
  ASSERT_TRUE(drive.drive().Modify([](emu::State& s) { s.page2[95] = 2; }));
  Use(drive);
  EXPECT_EQ(OpenDeviceSession(), SESSION_NOT_TWO_LUNS);
  EXPECT_FALSE(IsSessionOpen());
  EXPECT_EQ(SessionDevice, -1);
}

TEST_F(Session, PrivateUnitWithoutLetterAnswersFour) {
  vqtest::TestDrive drive;
  Use(drive);
  // The drive keeps both of its units and loses only a letter, which is why the answer is 4 and
  // not 5.
  ASSERT_TRUE(drive.RemoveLetter(1)) << drive.error();
  EXPECT_EQ(OpenDeviceSession(), SESSION_NO_DRIVE_LETTER);
  EXPECT_FALSE(IsSessionOpen());
  EXPECT_EQ(SessionDevice, -1);
}

TEST_F(Session, TwoDrivesAnswerThree) {
  vqtest::TestDrive first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first.Plug()) << first.error();
  ASSERT_TRUE(second.Plug()) << second.error();
  // Use handles a single drive; here one port has to cover both folders, joined by a semicolon.
  port_ = vqdev::MakePort(first.folder() + ";" + second.folder(), win32_);
  ASSERT_NE(port_, nullptr);
  vqdev::SetPortForTesting(port_.get());
  // No drive and two drives give the same session error, so this makes sure that the refusal below
  // comes from a count of two.
  ASSERT_EQ(VQDLL_EnumerateDevices(), 2);
  EXPECT_EQ(OpenDeviceSession(), SESSION_NOT_ONE_DEVICE);
  EXPECT_FALSE(IsSessionOpen());
}

TEST_F(Session, NoDriveAnswersThree) {
  vqtest::TestDrive drive;
  Use(drive);
  // Unplugged after Use, so the port is still installed and the library simply finds no drive
  // there.
  ASSERT_TRUE(drive.Unplug());
  EXPECT_EQ(OpenDeviceSession(), SESSION_NOT_ONE_DEVICE);
  EXPECT_FALSE(IsSessionOpen());
}

}  // namespace
