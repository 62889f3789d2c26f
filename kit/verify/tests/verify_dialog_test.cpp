// The verification and rescue-password dialogs on an emulated drive with
// enrolled fingers, driven from a second thread as a user would.
#include "verify_dlg.h"

#include "check_key.h"
#include "system_port.h"
#include "enroll_header.h"
#include "enrolled_fingers.h"
#include "feedback.h"
#include "program_driver.h"
#include "sound_recorder.h"
#include "suite_app.h"
#include "swipe_capture.h"
#include "test_drive.h"
#include "verify_test_ids.h"
#include "vqdll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

CSuiteApp g_app("Verify Test App");

constexpr int kEnrolledA = 11;  // synthetic fingers of the drive's owner
constexpr int kEnrolledB = 12;
constexpr int kStranger = 977;

emu::SwipeSpec Swipe(int finger, int impression) {
  emu::SwipeSpec s;
  s.finger = finger;
  s.impression = impression;
  return s;
}

using vqtest::WaitFor;

// A message box of this process captioned "Unlock ", other than `exclude`.
HWND OtherBox(HWND exclude) {
  return vqtest::FindDialog(0, exclude, [](HWND h) { return vqtest::WindowText(h) == "Unlock "; });
}

class VerifyDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    std::string error;
    ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 2, kEnrolledA, 7, &error)) << error;
    ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 5, kEnrolledB, 7, &error)) << error;
    port_ = vqdev::MakePort(drive_.folder(), win32_);
    ASSERT_NE(port_, nullptr);
    vqdev::SetPortForTesting(port_.get());
    g_app.m_nResult = 0;
    g_app.m_strDeviceName = "USB Flash Disk";
  }
  void TearDown() override {
    CloseDeviceSession();
    vqdev::SetPortForTesting(nullptr);
  }

  void SetRescuePassword(const std::string& password) {
    std::vector<uint8_t> sector = drive_.ReadPrivate(0, 1);
    kit::EnrollHeader h = kit::EnrollHeader::FromSector(sector.data());
    h.SetRescuePasswordOn(true);
    h.SetRescuePassword(password);
    ASSERT_TRUE(drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end())));
  }

  // Runs the dialog on this thread while `user` acts on it from another.
  void Run(const std::function<void(HWND dialog)>& user) {
    ASSERT_EQ(OpenDeviceSession(), SESSION_OPEN);
    std::atomic<bool> finished{false};
    std::thread actor([&] {
      HWND dialog = vqtest::WaitForWindow("#32770", "Change password", GetCurrentProcessId(), 20000);
      EXPECT_NE(dialog, nullptr) << "the verification dialog did not open";
      if (dialog) user(dialog);
      finished = true;
    });
    CVerifyDlg dlg(kTestVerifyIds, kTestRescueIds);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    actor.join();
    EXPECT_TRUE(finished);
  }

  std::vector<std::string> Sounds() const { return sounds_.Played(); }

  vqtest::SoundRecorder sounds_;
  vqtest::TestDrive drive_;
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
};

TEST_F(VerifyDialog, EnrolledFingerVerifies) {
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kEnrolledB, 5)));
  Run([&](HWND dialog) {
    vqtest::SaveScreenshot(dialog, "verify_dialog");
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 60000)) << "a matching swipe must close the dialog";
  });
  EXPECT_EQ(g_app.m_nResult, RESULT_VERIFIED);
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "chimes.wav"}));
}

TEST_F(VerifyDialog, StrangerIsToldAndTheNextSwipeStillCounts) {
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kStranger, 1)));
  Run([&](HWND dialog) {
    EXPECT_TRUE(WaitFor(
        [&] {
          return vqtest::ControlText(dialog, IDC_VERIFY_STATUS) ==
                 "Please use the same finger in the enrolling process";
        },
        60000));
    vqtest::SaveScreenshot(dialog, "verify_dialog_wrong_finger");
    // The timer is armed again: the owner's swipe now gets through.
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(kEnrolledA, 7)));
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 60000));
  });
  EXPECT_EQ(g_app.m_nResult, RESULT_VERIFIED);
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "chord.wav", "ding.wav", "chimes.wav"}));
}

TEST_F(VerifyDialog, ShortSwipeIsRejectedWithoutASound) {
  emu::SwipeSpec resting = Swipe(kEnrolledA, 3);
  resting.speed = 0;  // the finger rests: the image stays a few frames high
  ASSERT_TRUE(drive_.QueueSwipe(resting));
  Run([&](HWND dialog) {
    // The rejected swipe asks for another; nothing is scored.
    Sleep(4000);
    EXPECT_EQ(vqtest::ControlText(dialog, IDC_VERIFY_STATUS), "Please slide your finger on the sensor.");
    vqtest::PostCommand(dialog, IDC_VERIFY_CLOSE);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  });
  EXPECT_EQ(g_app.m_nResult, 0);
  for (const std::string& s : Sounds()) EXPECT_NE(s, "ding.wav");
}

TEST_F(VerifyDialog, ClosingDuringACaptureCancelsSilently) {
  Run([&](HWND dialog) {
    // The capture has set the sensor up and waits for a finger that never comes.
    EXPECT_TRUE(WaitFor([&] { return drive_.State().sensor.swipeTableOk; }, 20000));
    vqtest::PostCommand(dialog, IDC_VERIFY_CLOSE);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
    // No message box followed.
    EXPECT_EQ(vqtest::WaitForWindow("#32770", nullptr, GetCurrentProcessId(), 1000), nullptr);
  });
  EXPECT_EQ(g_app.m_nResult, 0);
  EXPECT_TRUE(Sounds().empty());
}

TEST_F(VerifyDialog, RescueCheckBoxHiddenWhenThePasswordIsOff) {
  Run([&](HWND dialog) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_VERIFY_RESCUE_CHECK)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_VERIFY_RESCUE_LABEL)));
    vqtest::PostCommand(dialog, IDC_VERIFY_CLOSE);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  });
}

TEST_F(VerifyDialog, RescuePasswordOpensTheWay) {
  SetRescuePassword("pw123");
  // Count the drive's sector reads from here on.
  ASSERT_TRUE(drive_.RefuseNth("sector-read", 1000000));
  auto sectorReads = [&] { return drive_.State().faults.at(0).seen; };
  Run([&](HWND dialog) {
    HWND check = GetDlgItem(dialog, IDC_VERIFY_RESCUE_CHECK);
    ASSERT_TRUE(IsWindowVisible(check));
    vqtest::SaveScreenshot(dialog, "verify_dialog_rescue_on");
    // Posted: the click runs the rescue dialog modally inside its handler.
    PostMessageA(check, BM_CLICK, 0, 0);
    HWND rescue = vqtest::WaitForWindow("#32770", "Unlock ", GetCurrentProcessId(), 10000);
    ASSERT_NE(rescue, nullptr);
    vqtest::SaveScreenshot(rescue, "rescue_password_dialog");
    EXPECT_EQ(vqtest::ControlText(rescue, IDC_RESCUE_LABEL), "Password:");

    // Nine characters: refused without a look at the drive.
    const uint32_t before = sectorReads();
    vqtest::SetControlText(rescue, IDC_RESCUE_EDIT, "123456789");
    vqtest::PostCommand(rescue, IDOK);
    // The refusal's box takes the rescue dialog's title as its caption.
    HWND box = nullptr;
    WaitFor([&] { return (box = OtherBox(rescue)) != nullptr; }, 10000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), "Verify Fail");
    EXPECT_EQ(sectorReads(), before);
    vqtest::PostCommand(box, IDOK);
    ASSERT_TRUE(vqtest::WaitWindowGone(box, 5000));

    vqtest::SetControlText(rescue, IDC_RESCUE_EDIT, "pw123");
    vqtest::PostCommand(rescue, IDOK);
    EXPECT_TRUE(vqtest::WaitWindowGone(rescue, 10000));
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  });
  EXPECT_EQ(g_app.m_nResult, RESULT_VERIFIED);
}

}  // namespace
