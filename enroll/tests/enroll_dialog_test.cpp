// The enrolment dialog on an emulated drive, fed synthetic swipes, with the
// records checked on the drive afterwards.
#include "enroll_dlg.h"

#include "check_key.h"
#include "system_port.h"
#include "enroll_header.h"
#include "enrolled_fingers.h"
#include "feedback.h"
#include "program_driver.h"
#include "sound_recorder.h"
#include "qlmatch.h"
#include "resource.h"
#include "suite_app.h"
#include "test_drive.h"
#include "vqdll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

CSuiteApp g_app("Enroll Test App");

constexpr int kOwner = 31;       // synthetic finger being enrolled
constexpr int kOtherOwner = 11;  // already enrolled on spot 2
constexpr int kSpot = 4;
constexpr int kLevel = 8;
constexpr uint32_t kMarkerByte = 200;  // an unused header byte

emu::SwipeSpec Swipe(int finger, int impression, double noise = 0) {
  emu::SwipeSpec s;
  s.finger = finger;
  s.impression = impression;
  s.noise = noise;
  return s;
}

using vqtest::WaitFor;

// A dialog box of this process other than `exclude`.
HWND OtherBox(HWND exclude) { return vqtest::FindDialog(0, exclude); }

// A fresh template of a swipe, made as the dialog makes it.
struct Probe {
  std::vector<uint8_t> bytes;
  int units = 0;
};
Probe Fresh(int finger, int impression) {
  Probe p;
  EXPECT_TRUE(vqtest::MakeTemplate(vqtest::CaptureSynthetic(Swipe(finger, impression)), &p.bytes, &p.units));
  return p;
}

class EnrollDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    std::string error;
    ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 2, kOtherOwner, 7, &error)) << error;
    std::vector<uint8_t> header = drive_.ReadPrivate(0, 1);
    header[kMarkerByte] = 0x5A;
    ASSERT_TRUE(drive_.WritePrivate(0, header));
    before_ = drive_.ReadPrivate(0, 301);
    port_ = vqdev::MakePort(drive_.folder(), win32_);
    ASSERT_NE(port_, nullptr);
    vqdev::SetPortForTesting(port_.get());
    g_app.m_nResult = -1;
    g_app.m_strDeviceName = "USB Flash Disk";
    InitMatch();
  }
  void TearDown() override {
    CloseDeviceSession();
    vqdev::SetPortForTesting(nullptr);
  }

  // Runs the dialog for kSpot on this thread while `user` acts on it from another.
  void Run(const std::function<void(HWND dialog, CEnrollDlg& dlg)>& user) {
    ASSERT_EQ(OpenDeviceSession(), SESSION_OPEN);
    CEnrollDlg dlg;
    dlg.m_nFinger = kSpot;
    dlg.m_nLevel = kLevel;
    std::atomic<bool> finished{false};
    std::thread actor([&] {
      HWND dialog = vqtest::WaitForWindow("#32770", nullptr, GetCurrentProcessId(), 20000);
      EXPECT_NE(dialog, nullptr) << "the enrolment dialog did not open";
      if (dialog) user(dialog, dlg);
      finished = true;
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    actor.join();
    EXPECT_TRUE(finished);
  }

  kit::EnrollHeader Header() { return kit::EnrollHeader::FromSector(drive_.ReadPrivate(0, 1).data()); }

  std::vector<uint8_t> Region(int finger, kit::TemplateSlot slot) {
    return drive_.ReadPrivate(kit::TemplateRegionSector(finger, slot), kit::kTemplateRegionSectors);
  }

  int Score(const std::vector<uint8_t>& stored, int units, const Probe& p) {
    return Match(p.bytes.data(), p.units, stored.data(), units);
  }

  // Private sectors 0..300 as they were before the run.
  void ExpectNothingStored() {
    EXPECT_EQ(drive_.ReadPrivate(0, 1), std::vector<uint8_t>(before_.begin(), before_.begin() + 512));
    EXPECT_FALSE(Header().FingerEnrolled(kSpot));
  }

  std::vector<std::string> Sounds() const { return sounds_.Played(); }
  size_t Dings() const { return sounds_.Count("ding.wav"); }

  vqtest::SoundRecorder sounds_;
  vqtest::TestDrive drive_;
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
  std::vector<uint8_t> before_;
};

TEST_F(EnrollDialog, ThreeAgreeingSwipesAreStoredWithTheLevel) {
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, i)));
  Run([&](HWND dialog, CEnrollDlg& dlg) {
    vqtest::SaveScreenshot(dialog, "enroll_dialog");
    // A change made behind the dialog's back while it runs must survive:
    // the header is read afresh before it is written.
    EXPECT_TRUE(WaitFor([&] { return dlg.m_nState >= 1; }, 30000));
    std::vector<uint8_t> h = drive_.ReadPrivate(0, 1);
    h[kMarkerByte + 1] = 0x77;
    EXPECT_TRUE(drive_.WritePrivate(0, h));
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 60000)) << "three agreeing swipes must end the dialog";
  });
  EXPECT_EQ(g_app.m_nResult, 78);
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "ding.wav", "ding.wav", "chimes.wav"}));

  const std::vector<uint8_t> after = drive_.ReadPrivate(0, 1);
  const kit::EnrollHeader h = kit::EnrollHeader::FromSector(after.data());
  EXPECT_TRUE(h.FingerEnrolled(kSpot));
  EXPECT_EQ(h.FingerLevel(kSpot), kLevel);
  EXPECT_EQ(after[kMarkerByte + 1], 0x77) << "written from a stale copy";
  // Every other byte is as it was: the other finger, the identifier, unused bytes.
  for (int i = 0; i < 512; ++i) {
    const bool fingerField = i >= 10 && i < 60 && i % 10 == kSpot;
    if (!fingerField && i != kMarkerByte + 1) {
      EXPECT_EQ(after[i], before_[i]) << "header byte " << i;
    }
  }
  const Probe owner = Fresh(kOwner, 9), stranger = Fresh(977, 1);
  for (kit::TemplateSlot slot : {kit::TemplateSlot::A, kit::TemplateSlot::B, kit::TemplateSlot::C}) {
    const int units = h.TemplateLength(kSpot, slot);
    ASSERT_GT(units, 0);
    ASSERT_LE(units, 127);
    const std::vector<uint8_t> region = Region(kSpot, slot);
    // Zero-padded behind the template.
    for (size_t i = static_cast<size_t>(units) * 20; i < region.size(); ++i) ASSERT_EQ(region[i], 0) << i;
    EXPECT_GE(Score(region, units, owner), 2) << "stored template does not match a fresh swipe";
    EXPECT_LT(Score(region, units, stranger), 2);
    // The other finger's regions are untouched.
    const uint32_t other = kit::TemplateRegionSector(2, slot);
    EXPECT_EQ(Region(2, slot),
              std::vector<uint8_t>(before_.begin() + other * 512, before_.begin() + (other + 10) * 512));
  }
}

TEST_F(EnrollDialog, OneDisagreeingSwipeIsReplacedByAnExtraOne) {
  // Swipes 1 and 3 agree, 2 is a stranger's.
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 1)));
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(977, 1)));
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 3)));
  Run([&](HWND dialog, CEnrollDlg& dlg) {
    EXPECT_TRUE(WaitFor([&] { return dlg.m_nState == CEnrollDlg::STATE_EXTRA; }, 30000));
    // A stranger's extra swipe is simply asked for again.
    const size_t dings = Dings();
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(978, 2)));
    EXPECT_TRUE(WaitFor([&] { return Dings() > dings; }, 30000));
    Sleep(1000);  // scored and matched by now; no further swipe is queued
    EXPECT_EQ(dlg.m_nState, CEnrollDlg::STATE_EXTRA);
    EXPECT_EQ(dlg.m_ctlStep.ShownBitmapId(), 206u);
    vqtest::SaveScreenshot(dialog, "enroll_dialog_extra_swipe");
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 4)));
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 60000));
  });
  EXPECT_EQ(g_app.m_nResult, 78);
  const kit::EnrollHeader h = Header();
  ASSERT_TRUE(h.FingerEnrolled(kSpot));
  // A is swipe 1, B took swipe 3's template, C is the extra swipe: all the owner's.
  const Probe owner = Fresh(kOwner, 9), stranger = Fresh(977, 1);
  for (kit::TemplateSlot slot : {kit::TemplateSlot::A, kit::TemplateSlot::B, kit::TemplateSlot::C}) {
    const std::vector<uint8_t> region = Region(kSpot, slot);
    const int units = h.TemplateLength(kSpot, slot);
    EXPECT_GE(Score(region, units, owner), 2) << "template " << static_cast<int>(slot);
    EXPECT_LT(Score(region, units, stranger), 2) << "template " << static_cast<int>(slot);
  }
}

TEST_F(EnrollDialog, NoAgreeingPairStartsAgain) {
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 1)));
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(32, 1)));
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(33, 1)));
  Run([&](HWND dialog, CEnrollDlg& dlg) {
    EXPECT_TRUE(WaitFor([&] { return Dings() == 3; }, 30000));
    // Back to the first swipe's picture, without a message.
    EXPECT_TRUE(WaitFor([&] { return dlg.m_nState == 0 && dlg.m_ctlStep.ShownBitmapId() == 202u; }, 10000));
    EXPECT_EQ(OtherBox(dialog), nullptr);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(drive_.QueueSwipe(Swipe(34, i)));
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 60000));
  });
  EXPECT_EQ(g_app.m_nResult, 78);
  const kit::EnrollHeader h = Header();
  const std::vector<uint8_t> a = Region(kSpot, kit::TemplateSlot::A);
  EXPECT_GE(Score(a, h.TemplateLength(kSpot, kit::TemplateSlot::A), Fresh(34, 9)), 2);
  EXPECT_LT(Score(a, h.TemplateLength(kSpot, kit::TemplateSlot::A), Fresh(kOwner, 9)), 2);
}

TEST_F(EnrollDialog, PoorAndShortSwipesAreAskedForAgain) {
  // Quality 5 is heard but refused; 6 is taken; a resting finger is too short to judge.
  emu::SwipeSpec resting = Swipe(kOwner, 2);
  resting.speed = 0;
  ASSERT_TRUE(drive_.QueueSwipe(resting));
  Run([&](HWND dialog, CEnrollDlg& dlg) {
    Sleep(3000);
    EXPECT_EQ(Dings(), 0u) << "a short swipe is not scored";
    EXPECT_EQ(dlg.m_nState, 0);
    EXPECT_EQ(vqtest::ControlText(dialog, IDC_STATUS), "Please slide your finger on the sensor.");
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 1, 3.5)));  // scores 5
    EXPECT_TRUE(WaitFor([&] { return Dings() == 1; }, 30000));
    Sleep(1000);  // scored and matched by now; no further swipe is queued
    EXPECT_EQ(dlg.m_nState, 0);
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 1, 3.4)));  // scores 6
    EXPECT_TRUE(WaitFor([&] { return dlg.m_nState == 1; }, 30000));
    vqtest::PostCommand(dialog, 1039);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  });
  EXPECT_EQ(g_app.m_nResult, 0);
  ExpectNothingStored();
}

TEST_F(EnrollDialog, ClosingBeforeTheExtraSwipeStoresNothing) {
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 1)));
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(977, 1)));
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 3)));
  Run([&](HWND dialog, CEnrollDlg& dlg) {
    EXPECT_TRUE(WaitFor([&] { return dlg.m_nState == CEnrollDlg::STATE_EXTRA; }, 30000));
    Sleep(1500);  // the capture now waits for a finger
    vqtest::PostCommand(dialog, 1039);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
    EXPECT_EQ(vqtest::WaitForWindow("#32770", nullptr, GetCurrentProcessId(), 500), nullptr);
  });
  EXPECT_EQ(g_app.m_nResult, 0);
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "ding.wav", "ding.wav"}));
  ExpectNothingStored();
}

TEST_F(EnrollDialog, SensorFailureIsToldAndTheDialogWaitsToBeClosed) {
  ASSERT_TRUE(drive_.FailNth("image", 1, 1000));
  std::string message;
  Run([&](HWND dialog, CEnrollDlg& dlg) {
    HWND box = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (box = OtherBox(dialog)) != nullptr; }, 20000));
    if (box) {
      message = vqtest::ControlText(box, 0xFFFF);
      vqtest::PostCommand(box, IDOK);
    }
    // Idle: no further capture, no further message.
    Sleep(2500);
    EXPECT_EQ(OtherBox(dialog), nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(dlg.m_nState, 0);
    vqtest::PostCommand(dialog, 1039);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  });
  ASSERT_TRUE(drive_.ClearFaults());
  EXPECT_EQ(message, "Fingerprint not present,or bad quailty image.\nClean the sensor and finger,then try again!");
  EXPECT_EQ(g_app.m_nResult, 0);
  ExpectNothingStored();
}

// The drive fails while the finger is stored: the finger is not enrolled,
// the dialog says so and the header is never written from an unread copy.
struct StoreFault {
  const char* name;
  const char* kind;
  uint32_t nth;
};

class EnrollDialogFaults : public EnrollDialog, public ::testing::WithParamInterface<StoreFault> {};

TEST_P(EnrollDialogFaults, NothingCountsAsEnrolled) {
  const StoreFault& f = GetParam();
  ASSERT_TRUE(drive_.FailNth(f.kind, f.nth, 1000));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, i)));
  std::string message;
  Run([&](HWND dialog, CEnrollDlg&) {
    HWND box = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (box = OtherBox(dialog)) != nullptr; }, 60000));
    if (box) {
      message = vqtest::ControlText(box, 0xFFFF);
      vqtest::PostCommand(box, IDOK);
    }
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  });
  ASSERT_TRUE(drive_.ClearFaults());
  EXPECT_EQ(message, "Your USB Flash Disk is not ready ! Please re-plug it.");
  EXPECT_EQ(g_app.m_nResult, 0);
  const std::vector<std::string> sounds = Sounds();
  ASSERT_FALSE(sounds.empty());
  EXPECT_EQ(sounds.back(), "chord.wav");
  ExpectNothingStored();
}

INSTANTIATE_TEST_SUITE_P(Store, EnrollDialogFaults,
                         ::testing::Values(StoreFault{"TemplateWriteFails", "sector-write", 2},
                                           StoreFault{"HeaderReadFails", "sector-read", 1},
                                           StoreFault{"HeaderWriteFails", "sector-write", 4}),
                         [](const ::testing::TestParamInfo<StoreFault>& i) { return std::string(i.param.name); });

}  // namespace
