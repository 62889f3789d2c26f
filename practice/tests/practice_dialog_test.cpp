// The practice dialog on an emulated drive, run in the test's own process
// and driven from a second thread as a user would: queued synthetic swipes,
// the exit button during a capture, a drive that goes away.
#include "practice_dlg.h"

#include "check_key.h"
#include "system_port.h"
#include "feedback.h"
#include "practice_app.h"
#include "program_driver.h"
#include "sound_recorder.h"
#include "qlftswp.h"
#include "resource.h"
#include "test_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

CPracticeApp g_app("Practice Test App");

constexpr int kFinger = 31;
constexpr int kStatus = IDC_PRACTICE_STATUS;
constexpr int kExit = IDC_PRACTICE_EXIT;
const char kPrompt[] = "Please slide your finger on the sensor.";
const char kGood[] = "Fingerprint OK";
const char kPoor[] = "Inappropriate fingerprint capturing,try again!";
const char kNotReady[] = "Your USB Flash Disk is not ready ! Please re-plug it.";

using vqtest::WaitFor;

emu::SwipeSpec Swipe(int impression) {
  emu::SwipeSpec s;
  s.finger = kFinger;
  s.impression = impression;
  return s;
}

// A dialog window of this process other than the practice dialog: a message box.
HWND MessageBoxOver(HWND dialog) { return vqtest::FindDialog(0, dialog); }

// The preview as drawn: bottom row first, 184 x 164.
int DarkPixels(const CFingerPreview& p) {
  int n = 0;
  for (int i = 0; i < CFingerPreview::kWidth * CFingerPreview::kHeight; ++i) n += p.Pixels()[i] < 160;
  return n;
}

// The swipe sensor opened on the drive (and not released since).
bool SensorOn(vqtest::TestDrive& drive) { return drive.State().sensor.swipeInit; }

class PracticeDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    port_ = vqdev::MakePort(drive_.folder(), win32_);
    ASSERT_NE(port_, nullptr);
    vqdev::SetPortForTesting(port_.get());
    g_app.m_strDeviceName = "USB Flash Disk";
  }
  void TearDown() override {
    CloseDeviceSession();
    vqdev::SetPortForTesting(nullptr);
  }

  // Runs the dialog on this thread while `user` acts on it from another.
  void Run(const std::function<void(HWND dialog)>& user) {
    ASSERT_EQ(OpenDeviceSession(), SESSION_OPEN);
    dlg_ = std::make_unique<CPracticeDlg>();
    std::atomic<bool> finished{false};
    std::thread actor([&] {
      HWND dialog = nullptr;
      WaitFor(
          [&] {
            return (dialog = vqtest::WaitForWindow("#32770", nullptr, GetCurrentProcessId(), 0)) &&
                   GetDlgItem(dialog, kStatus);
          },
          20000);
      EXPECT_NE(dialog, nullptr) << "the practice dialog did not open";
      if (dialog) user(dialog);
      finished = true;
      // A check that failed part-way leaves the dialog open: close it.
      if (dialog && IsWindow(dialog)) {
        if (HWND box = MessageBoxOver(dialog)) vqtest::PostCommand(box, IDOK);
        vqtest::PostCommand(dialog, kExit);
        vqtest::WaitWindowGone(dialog, 10000);
      }
    });
    EXPECT_EQ(dlg_->DoModal(), IDCANCEL);
    actor.join();
    EXPECT_TRUE(finished);
  }

  bool WaitStatus(HWND dialog, const char* text, DWORD ms = 60000) {
    return WaitFor([&] { return vqtest::ControlText(dialog, kStatus) == text; }, ms);
  }
  bool WaitSounds(size_t n, DWORD ms = 60000) { return sounds_.WaitPlayed(n, ms); }
  void ExpectNotReady(bool afterAGoodSwipe, const std::function<bool()>& pull) {
    Run([&](HWND dialog) {
      if (afterAGoodSwipe) {
        // The pull comes inside the second's pause after a judged swipe.
        ASSERT_TRUE(WaitStatus(dialog, kGood));
      } else {
        ASSERT_TRUE(WaitStatus(dialog, kPrompt, 10000));
        Sleep(300);
      }
      const size_t before = Sounds().size();
      ASSERT_TRUE(pull());
      HWND box = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (box = MessageBoxOver(dialog)) != nullptr; }, 20000));
      EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), kNotReady);
      const std::vector<std::string> sounds = Sounds();
      EXPECT_EQ(std::vector<std::string>(sounds.begin() + before, sounds.end()), std::vector<std::string>{"chord.wav"});
      vqtest::PostCommand(box, IDOK);
      ASSERT_TRUE(vqtest::WaitWindowGone(box, 5000));
      // No timer is set again: no further capture, sound or message.
      Sleep(2500);
      EXPECT_EQ(Sounds().size(), before + 1);
      EXPECT_EQ(MessageBoxOver(dialog), nullptr);
      EXPECT_NE(dlg_->m_nCaptureState, CAPTURE_IN_PROGRESS);
      Close(dialog);
    });
  }

  // The preview is the last image's top-left corner, bottom row first, with
  // the first five of every ten rows white.
  void ExpectPreviewShowsTheImage() {
    const CFingerPreview& p = dlg_->Preview();
    const uint8_t* image = dlg_->CaptureBuffer();
    const int width = dlg_->m_nImageWidth;
    int inked = 0;
    for (int row = 0; row < CFingerPreview::kHeight; ++row) {
      const uint8_t* line = p.Pixels() + row * CFingerPreview::kWidth;
      for (int x = 0; x < CFingerPreview::kWidth; ++x) {
        const uint8_t want = row % 10 < 5 ? 0xFF : image[(CFingerPreview::kHeight - 1 - row) * width + x];
        ASSERT_EQ(line[x], want) << "row " << row << ", column " << x;
        inked += want != 0xFF;
      }
    }
    EXPECT_GT(inked, 0) << "an image shows";
  }

  void Close(HWND dialog) {
    vqtest::PostCommand(dialog, kExit);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  }

  std::vector<std::string> Sounds() const { return sounds_.Played(); }

  vqtest::SoundRecorder sounds_;
  vqtest::TestDrive drive_;
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
  std::unique_ptr<CPracticeDlg> dlg_;
};

TEST_F(PracticeDialog, GoodSwipeIsShownAndCountedGoodThenTheNextCaptureFollows) {
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(1)));
  Run([&](HWND dialog) {
    EXPECT_TRUE(WaitStatus(dialog, kGood));
    EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "chimes.wav"}));
    ExpectPreviewShowsTheImage();
    const CFingerPreview& p = dlg_->Preview();
    EXPECT_GT(DarkPixels(p), 2000) << "the swipe shows in the preview";
    // What is on the screen at (29, 28) is the preview.
    HDC screen = GetDC(nullptr);
    POINT origin{CFingerPreview::kX, CFingerPreview::kY};
    ClientToScreen(dialog, &origin);
    int same = 0, compared = 0;
    for (int y = 5; y < CFingerPreview::kHeight; y += 10) {
      for (int x = 0; x < CFingerPreview::kWidth; x += 9, ++compared) {
        const uint8_t want = p.Pixels()[(CFingerPreview::kHeight - 1 - y) * CFingerPreview::kWidth + x];
        same += GetRValue(GetPixel(screen, origin.x + x, origin.y + y)) == want;
      }
    }
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(same, compared);
    vqtest::SaveScreenshot(dialog, "practice_dialog_good");

    // The timer was set again: the next swipe is judged on its own.
    emu::SwipeSpec noisy = Swipe(2);
    noisy.noise = 4;
    ASSERT_TRUE(drive_.QueueSwipe(noisy));
    EXPECT_TRUE(WaitStatus(dialog, kPoor));
    Close(dialog);
  });
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "chimes.wav", "ding.wav", "chord.wav"}));
}

// Swipes the quality score turns down: each is judged, counted poor, and
// the dialog goes on to the next capture.
TEST_F(PracticeDialog, NoisyOrFadedSwipesAreCountedPoor) {
  struct Case {
    const char* what;
    double noise, pressure;
  };
  // The driver's score rescales contrast, so a faint touch counts poor only
  // over the sensor's own noise floor.
  const Case cases[] = {{"noisy sensor", 4, 1}, {"faint finger", 2, 0.05}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    emu::SwipeSpec s = Swipe(3 + static_cast<int>(i));
    s.noise = cases[i].noise;
    s.pressure = cases[i].pressure;
    ASSERT_TRUE(drive_.QueueSwipe(s));
  }
  Run([&](HWND dialog) {
    EXPECT_TRUE(WaitSounds(4, 90000));
    EXPECT_EQ(vqtest::ControlText(dialog, kStatus), kPoor);
    vqtest::SaveScreenshot(dialog, "practice_dialog_poor");
    Close(dialog);
  });
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "chord.wav", "ding.wav", "chord.wav"}));
}

// The verdict follows the driver's score of the shown image, good from 5:
// light touches over a little sensor noise score around the gate.
TEST_F(PracticeDialog, VerdictFollowsTheScoreWithTheGateAtFive) {
  struct Light {
    int finger, impression;
    double noise;
  };
  // Light touches over more or less sensor noise: scores 10, 5, 4 and 10.
  const Light swipes[] = {{41, 1, 1.0}, {42, 1, 1.4}, {42, 1, 1.5}, {42, 2, 1.0}};
  std::vector<int> scores;
  Run([&](HWND dialog) {
    for (const Light& w : swipes) {
      emu::SwipeSpec s;
      s.finger = w.finger;
      s.impression = w.impression;
      s.pressure = 0.2;
      s.noise = w.noise;
      const size_t before = Sounds().size();
      ASSERT_TRUE(drive_.QueueSwipe(s));
      ASSERT_TRUE(WaitSounds(before + 2));
      // At once: the next tick, a second later, blanks the image.
      const int score = SwipeImageQuality(dlg_->CaptureBuffer(), dlg_->m_nImageHeight, dlg_->m_nImageWidth);
      scores.push_back(score);
      const bool good = score >= 5;
      EXPECT_EQ(Sounds().back(), good ? "chimes.wav" : "chord.wav") << "score " << score;
      EXPECT_TRUE(WaitStatus(dialog, good ? kGood : kPoor, 2000)) << "score " << score;
    }
    Close(dialog);
  });
  std::string seen;
  for (int v : scores) seen += " " + std::to_string(v);
  EXPECT_NE(std::find(scores.begin(), scores.end(), 4), scores.end()) << "a swipe just under the gate; scores" << seen;
  EXPECT_NE(std::find(scores.begin(), scores.end(), 5), scores.end()) << "a swipe just at the gate; scores" << seen;
}

TEST_F(PracticeDialog, ShortSwipeIsShownButNotScored) {
  emu::SwipeSpec flick = Swipe(6);
  flick.speed = 48;  // faster than the stitching follows: under 120 rows
  ASSERT_TRUE(drive_.QueueSwipe(flick));
  Run([&](HWND dialog) {
    // Checked at once: the next tick, a second later, blanks the preview.
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_nImageHeight > 0; }, 30000));
    ExpectPreviewShowsTheImage();
    EXPECT_LT(dlg_->m_nImageHeight, 120);
    // No sound, the prompt stays, and the next capture still comes.
    Sleep(500);
    EXPECT_TRUE(Sounds().empty());
    EXPECT_EQ(vqtest::ControlText(dialog, kStatus), kPrompt);
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(8)));
    EXPECT_TRUE(WaitStatus(dialog, kGood));
    Close(dialog);
  });
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"ding.wav", "chimes.wav"}));
}

// The skinned pieces: the body drags the window, the exit picture follows
// the cursor, and the program's icon is the window's.
TEST_F(PracticeDialog, BodyDragsExitButtonHoversIconIsSet) {
  Run([&](HWND dialog) {
    RECT r;
    GetWindowRect(dialog, &r);
    EXPECT_EQ(r.right - r.left, 243);
    EXPECT_EQ(r.bottom - r.top, 391);
    EXPECT_EQ(SendMessageA(dialog, WM_NCHITTEST, 0, MAKELPARAM(r.left + 120, r.top + 100)), HTCAPTION);

    HWND exit = GetDlgItem(dialog, kExit);
    GetWindowRect(exit, &r);
    POINT at{r.left, r.top};
    ScreenToClient(dialog, &at);
    EXPECT_EQ(at.x, 200);
    EXPECT_EQ(at.y, 351);
    EXPECT_EQ(dlg_->m_ctlExit.ShownBitmapId(), 130u);
    // The pointer moved onto the exit picture, then back onto the body.
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_TRUE(WaitFor([&] { return dlg_->m_ctlExit.ShownBitmapId() == 131u; }, 3000));
    SetCursorPos(r.left - 60, r.top - 60);
    EXPECT_TRUE(WaitFor([&] { return dlg_->m_ctlExit.ShownBitmapId() == 130u; }, 3000));

    const LRESULT icon = SendMessageA(dialog, WM_GETICON, ICON_BIG, 0);
    EXPECT_NE(icon, 0);
    EXPECT_EQ(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0), icon);
    EXPECT_EQ(SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0), icon);
    Close(dialog);
  });
}

// Exit button, Esc and Enter during a capture that waits for a finger: the
// dialog ends at once, silently, with the sensor closed.
TEST_F(PracticeDialog, ClosingDuringACaptureEndsItSilently) {
  for (int command : {kExit, IDCANCEL, IDOK}) {
    SCOPED_TRACE(command);
    Run([&](HWND dialog) {
      ASSERT_TRUE(WaitStatus(dialog, kPrompt, 10000));
      Sleep(300);  // well inside the capture's wait for a finger
      EXPECT_EQ(dlg_->m_nCaptureState, CAPTURE_IN_PROGRESS);
      EXPECT_TRUE(SensorOn(drive_));
      vqtest::PostCommand(dialog, command);
      EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 3000));
      EXPECT_EQ(MessageBoxOver(dialog), nullptr);
    });
    EXPECT_EQ(dlg_->m_nCaptureState, -3);
    EXPECT_FALSE(SensorOn(drive_));
    EXPECT_TRUE(Sounds().empty());
    CloseDeviceSession();
  }
}

// The drive goes while the window is open: chord, the message naming the
// drive, and no captures after it.
TEST_F(PracticeDialog, DrivePulledDuringACaptureIsReportedAndCapturesStop) {
  ExpectNotReady(false, [&] { return drive_.Drop(); });
}

TEST_F(PracticeDialog, LetterGoneBetweenCapturesIsReportedAndCapturesStop) {
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(7)));
  ExpectNotReady(true, [&] { return drive_.RemoveLetter(0); });
}

}  // namespace
