// The verification dialog at its edges: the height and quality gates, the
// order in which stored templates are compared and the level that accepts
// a score, the limits on rejected swipes and mismatches, and a stored empty
// rescue password. Swipes come from a scripted sensor whose stitched height
// is known; the swipe driver and the matcher are doubles whose answers each
// case sets. The drive is the emulated one.
#include "verify_dlg.h"

#include "check_key.h"
#include "emulated_port.h"
#include "enroll_header.h"
#include "feedback.h"
#include "proc_address.h"
#include "program_driver.h"
#include "rescue_dlg.h"
#include "suite_app.h"
#include "swipe_capture.h"
#include "swipe_fixture.h"
#include "test_drive.h"
#include "verify_test_ids.h"
#include "vqdll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

CSuiteApp g_app("Verify Edges Test App");

using kit::TemplateSlot;
using vqtest::WaitFor;

const char kPrompt[] = "Please slide your finger on the sensor.";
const char kWrongFinger[] = "Please use the same finger in the enrolling process";
const char kBadCapture[] = "Please clear the sensor and finger , then try again!";
constexpr int kCloseButton = IDC_VERIFY_CLOSE;
constexpr int kRescueCheck = IDC_VERIFY_RESCUE_CHECK;
constexpr int kRescueLabel = IDC_VERIFY_RESCUE_LABEL;

// The first byte of each stored template names its finger and slot.
int Tag(int finger, TemplateSlot slot) { return 1 + 3 * finger + static_cast<int>(slot); }

std::mutex g_soundsLock;
std::vector<std::string> g_sounds;

BOOL RecordSound(const char* name, HMODULE, DWORD) {
  std::lock_guard<std::mutex> lock(g_soundsLock);
  if (name) g_sounds.push_back(name);
  return TRUE;
}

std::vector<std::string> Sounds() {
  std::lock_guard<std::mutex> lock(g_soundsLock);
  return g_sounds;
}

// The sensor as the capture reads it: queued swipes first, then an idle
// sensor (blank batches) for as long as the capture waits.
class ScriptedSwipes {
 public:
  ScriptedSwipes() : texture_(captest::RandomTexture(600, 1000, 29)) {}

  // A swipe that stitches to exactly `rows` rows: frames one row apart.
  int Queue(int rows) {
    const auto path = captest::Walk({150, 900}, rows - 15, {{0, 1}});
    std::vector<captest::Samples> frames;
    for (const auto& p : path) frames.push_back(captest::FrameAt(texture_, p));
    std::lock_guard<std::mutex> lock(lock_);
    for (const captest::Bytes& b : captest::PackBatches(frames)) batches_.push_back(b);
    batches_.push_back(captest::EmptyBatch());  // the finger has gone
    idleSinceServed_ = 0;
    return captest::ExpectedStitch(texture_, path, true).height;
  }

  int Read(uint8_t* raw) {
    std::unique_lock<std::mutex> lock(lock_);
    if (batches_.empty()) {
      ++idleSinceServed_;
      lock.unlock();
      const captest::Bytes blank = captest::EmptyBatch();
      std::memcpy(raw, blank.data(), blank.size());
      Sleep(5);
      return 1;
    }
    std::memcpy(raw, batches_.front().data(), batches_.front().size());
    batches_.pop_front();
    return 1;
  }

  // Reads of the idle sensor since the last queued swipe was read whole: a
  // capture after that swipe's tick has begun.
  int IdleSinceServed() {
    std::lock_guard<std::mutex> lock(lock_);
    return batches_.empty() ? idleSinceServed_ : 0;
  }

 private:
  captest::Texture texture_;
  std::mutex lock_;
  std::deque<captest::Bytes> batches_;
  int idleSinceServed_ = 0;
};

// The dialog with its counters as they stand after earlier swipes.
class PresetVerifyDlg : public CVerifyDlg {
 public:
  PresetVerifyDlg(int attempts, int mismatches)
      : CVerifyDlg(kTestVerifyIds, kTestRescueIds), attempts_(attempts), mismatches_(mismatches) {}

 protected:
  BOOL OnInitDialog() override {
    const BOOL r = CVerifyDlg::OnInitDialog();
    m_nAttempts = attempts_;
    m_nMismatches = mismatches_;
    return r;
  }

 private:
  int attempts_, mismatches_;
};

struct Finger {
  int index;
  int8_t level;
};

struct Counters {
  int attempts = -1;
  int mismatches = -1;
};

class VerifyEdges : public ::testing::Test {
 protected:
  using SetQualityFn = void (*)(int);
  using ScoredRowsFn = int (*)(int*, int);
  using SetScoresFn = void (*)(int, const int*, const int*, int);
  using ComparedTagsFn = int (*)(int*, int);

  void SetUp() override {
    // The doubles beside this program, not the real libraries.
    HMODULE driver = GetModuleHandleA("qlftSWP.dll");
    HMODULE matcher = GetModuleHandleA("qlmatch.dll");
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(matcher, nullptr);
    setQuality_ = vqtest::ProcAddress<SetQualityFn>(driver, "DoubleSetQuality");
    scoredRows_ = vqtest::ProcAddress<ScoredRowsFn>(driver, "DoubleScoredRows");
    setScores_ = vqtest::ProcAddress<SetScoresFn>(matcher, "DoubleSetScores");
    comparedTags_ = vqtest::ProcAddress<ComparedTagsFn>(matcher, "DoubleComparedTags");
    ASSERT_TRUE(setQuality_ && scoredRows_ && setScores_ && comparedTags_) << "the real driver or matcher was loaded";

    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    port_ = vqdev::MakePort(drive_.folder(), win32_);
    ASSERT_NE(port_, nullptr);
    vqdev::SetPortForTesting(port_.get());
    g_app.m_nResult = 0;
    g_app.m_strDeviceName = "USB Flash Disk";
    SetPlaySoundForTesting(&RecordSound);
    previousSource_ = SetSwipeFrameSource([this](uint8_t* raw) { return swipes_->Read(raw); });
  }
  void TearDown() override {
    SetSwipeFrameSource(previousSource_);
    CloseDeviceSession();
    SetPlaySoundForTesting(nullptr);
    vqdev::SetPortForTesting(nullptr);
  }

  // A fresh sensor, sound record and matcher for each case of a table.
  void Reset(int quality, int fallbackScore, const std::vector<std::pair<int, int>>& scores = {}) {
    swipes_ = std::make_unique<ScriptedSwipes>();
    {
      std::lock_guard<std::mutex> lock(g_soundsLock);
      g_sounds.clear();
    }
    g_app.m_nResult = 0;
    setQuality_(quality);
    std::vector<int> tags, values;
    for (const auto& s : scores) {
      tags.push_back(s.first);
      values.push_back(s.second);
    }
    setScores_(fallbackScore, tags.data(), values.data(), static_cast<int>(tags.size()));
  }

  // Enrols exactly `fingers`, each template region tagged by finger and slot.
  void Enrol(const std::vector<Finger>& fingers, bool rescueOn = false, const std::string& password = "") {
    std::vector<uint8_t> sector = drive_.ReadPrivate(0, 1);
    ASSERT_EQ(sector.size(), 512u);
    kit::EnrollHeader h = kit::EnrollHeader::FromSector(sector.data());
    h.SetSetupDone(true);
    h.SetProtectionOn(true);
    for (int f = 0; f < kit::kFingerCount; ++f) {
      h.SetFingerEnrolled(f, false);
      h.SetFingerLevel(f, 0);
    }
    for (const Finger& f : fingers) {
      h.SetFingerEnrolled(f.index, true);
      h.SetFingerLevel(f.index, f.level);
      for (TemplateSlot slot : {TemplateSlot::A, TemplateSlot::B, TemplateSlot::C}) {
        h.SetTemplateLength(f.index, slot, 12);
        std::vector<uint8_t> region(kit::kTemplateRegionBytes, 0);
        region[0] = static_cast<uint8_t>(Tag(f.index, slot));
        ASSERT_TRUE(drive_.WritePrivate(kit::TemplateRegionSector(f.index, slot), region));
      }
    }
    h.SetRescuePasswordOn(rescueOn);
    h.SetRescuePassword(password);
    ASSERT_TRUE(drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end())));
  }

  std::vector<int> ScoredRows() {
    int rows[64];
    const int n = scoredRows_(rows, 64);
    return std::vector<int>(rows, rows + std::min(n, 64));
  }
  std::vector<int> ComparedTags() {
    int tags[64];
    const int n = comparedTags_(tags, 64);
    return std::vector<int>(tags, tags + std::min(n, 64));
  }

  // Runs the dialog on this thread while `user` acts on it from another;
  // answers the dialog's counters as it ended.
  Counters Run(const std::function<void(HWND dialog)>& user, int attempts = 0, int mismatches = 0) {
    Counters c;
    EXPECT_EQ(OpenDeviceSession(), SESSION_OPEN);
    std::thread actor([&] {
      HWND dialog = vqtest::WaitForWindow("#32770", "Change password", GetCurrentProcessId(), 20000);
      EXPECT_NE(dialog, nullptr) << "the verification dialog did not open";
      if (dialog) {
        user(dialog);
        EndWhatIsLeft(dialog);
      }
    });
    PresetVerifyDlg dlg(attempts, mismatches);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    actor.join();
    CloseDeviceSession();
    c.attempts = dlg.m_nAttempts;
    c.mismatches = dlg.m_nMismatches;
    return c;
  }

  // A case that failed may leave the dialog (and a message over it) open:
  // close them, so that the next case still runs.
  void EndWhatIsLeft(HWND dialog) {
    if (!IsWindow(dialog)) return;
    ADD_FAILURE() << "the dialog was left open";
    WaitFor(
        [&] {
          for (HWND box; (box = vqtest::FindDialog(0, dialog)) != nullptr;) {
            PostMessageA(box, WM_CLOSE, 0, 0);
            if (!vqtest::WaitWindowGone(box, 2000)) break;
          }
          vqtest::PostCommand(dialog, kCloseButton);
          return vqtest::WaitWindowGone(dialog, 1000);
        },
        20000);
  }

  // Waits until the tick of the queued swipe is over and the next capture
  // has begun, then closes the dialog.
  void CloseAfterNextCaptureBegins(HWND dialog) {
    EXPECT_TRUE(WaitFor([&] { return swipes_->IdleSinceServed() > 0; }, 30000))
        << "no capture followed the swipe's tick";
    vqtest::PostCommand(dialog, kCloseButton);
    EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
  }

  // A message box over the dialog (it takes the dialog's title).
  HWND Box(HWND dialog) {
    return vqtest::FindDialog(0, dialog, [](HWND h) { return vqtest::WindowText(h) == "Change password"; });
  }

  vqtest::TestDrive drive_;
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
  std::unique_ptr<ScriptedSwipes> swipes_ = std::make_unique<ScriptedSwipes>();
  vqcap::FrameSource previousSource_;
  SetQualityFn setQuality_ = nullptr;
  ScoredRowsFn scoredRows_ = nullptr;
  SetScoresFn setScores_ = nullptr;
  ComparedTagsFn comparedTags_ = nullptr;
};

// The start-up scores one blank 400-row image; swipes are scored after it.
constexpr int kStartupRows = 400;

TEST_F(VerifyEdges, HeightAndQualityGates) {
  struct Case {
    int rows, quality;
    bool scored, verified;
    std::vector<std::string> sounds;
  };
  const Case cases[] = {
      {119, 9, false, false, {}},
      {120, 4, true, false, {"ding.wav"}},
      {120, 5, true, true, {"ding.wav", "chimes.wav"}},
      {121, 6, true, true, {"ding.wav", "chimes.wav"}},
  };
  ASSERT_NO_FATAL_FAILURE(Enrol({{2, 7}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, quality " + std::to_string(c.quality));
    Reset(c.quality, 9);  // any template that is compared matches
    ASSERT_EQ(swipes_->Queue(c.rows), c.rows);
    const Counters after = Run([&](HWND dialog) {
      if (c.verified) {
        EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 30000)) << "an accepted swipe of the owner must verify";
        return;
      }
      CloseAfterNextCaptureBegins(dialog);
    });
    const std::vector<int> scored = c.scored ? std::vector<int>{kStartupRows, c.rows} : std::vector<int>{kStartupRows};
    EXPECT_EQ(ScoredRows(), scored);
    EXPECT_EQ(Sounds(), c.sounds);
    EXPECT_EQ(g_app.m_nResult, c.verified ? RESULT_VERIFIED : 0);
    if (!c.verified) {
      EXPECT_EQ(after.attempts, 1) << "a rejected swipe counts";
      EXPECT_TRUE(ComparedTags().empty()) << "a rejected swipe is not matched";
    }
  }
}

TEST_F(VerifyEdges, StoredTemplatesAreComparedFingerByFingerAThenBThenC) {
  using S = TemplateSlot;
  struct Case {
    const char* name;
    std::vector<Finger> fingers;
    int fallback;
    std::vector<std::pair<int, int>> scores;
    std::vector<int> compared;
    bool verified;
  };
  const Case cases[] = {
      {"only the second finger's C matches",
       {{2, 7}, {5, 7}},
       6,
       {{Tag(5, S::C), 7}},
       {Tag(2, S::A), Tag(2, S::B), Tag(2, S::C), Tag(5, S::A), Tag(5, S::B), Tag(5, S::C)},
       true},
      {"the first match ends the search",
       {{2, 7}, {5, 7}},
       0,
       {{Tag(2, S::B), 8}, {Tag(5, S::A), 9}},
       {Tag(2, S::A), Tag(2, S::B)},
       true},
      {"lower finger first, whatever the scores",
       {{5, 7}, {1, 7}},
       0,
       {{Tag(5, S::A), 9}, {Tag(1, S::C), 7}},
       {Tag(1, S::A), Tag(1, S::B), Tag(1, S::C)},
       true},
      {"a score equal to the level", {{3, 9}}, 8, {{Tag(3, S::A), 9}}, {Tag(3, S::A)}, true},
      {"one below the level", {{3, 9}}, 8, {}, {Tag(3, S::A), Tag(3, S::B), Tag(3, S::C)}, false},
      {"each finger has its own level",
       {{2, 9}, {5, 5}},
       6,
       {},
       {Tag(2, S::A), Tag(2, S::B), Tag(2, S::C), Tag(5, S::A)},
       true},
      {"the lowest level, met by the last template",
       {{4, 5}},
       4,
       {{Tag(4, S::C), 5}},
       {Tag(4, S::A), Tag(4, S::B), Tag(4, S::C)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Enrol(c.fingers));
    Reset(9, c.fallback, c.scores);
    swipes_->Queue(130);
    const Counters after = Run([&](HWND dialog) {
      if (c.verified) {
        EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 30000)) << "the swipe should have verified";
        return;
      }
      EXPECT_TRUE(WaitFor([&] { return vqtest::ControlText(dialog, IDC_VERIFY_STATUS) == kWrongFinger; }, 30000));
      CloseAfterNextCaptureBegins(dialog);
    });
    EXPECT_EQ(ComparedTags(), c.compared);
    EXPECT_EQ(g_app.m_nResult, c.verified ? RESULT_VERIFIED : 0);
    if (!c.verified) {
      EXPECT_EQ(after.mismatches, 1);
    }
  }
}

TEST_F(VerifyEdges, RejectedAndMismatchLimits) {
  struct Case {
    const char* name;
    int attempts, mismatches;  // counted before the case's swipe
    bool good;                 // the swipe passes the gates (and matches no finger)
    const char* box;           // the message of the tick after it, or none
    Counters after;
  };
  const Case cases[] = {
      {"250 rejected swipes are still allowed", 249, 0, false, nullptr, {250, 0}},
      {"the 251st rejected swipe stops", 250, 0, false, kBadCapture, {251, 0}},
      {"99 mismatches are still allowed", 0, 98, true, nullptr, {0, 99}},
      {"the 100th mismatch stops", 0, 99, true, kWrongFinger, {0, 100}},
  };
  ASSERT_NO_FATAL_FAILURE(Enrol({{2, 7}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset(9, 0);  // nothing matches
    swipes_->Queue(c.good ? 130 : 119);
    const Counters after = Run(
        [&](HWND dialog) {
          if (!c.box) {
            // A capture began after the swipe: its tick showed no message.
            EXPECT_TRUE(WaitFor([&] { return swipes_->IdleSinceServed() > 0; }, 30000));
            EXPECT_EQ(Box(dialog), nullptr);
            CloseAfterNextCaptureBegins(dialog);
            return;
          }
          HWND box = nullptr;
          EXPECT_TRUE(WaitFor([&] { return (box = Box(dialog)) != nullptr; }, 30000));
          if (!box) return;
          EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), c.box);
          vqtest::PostCommand(box, IDOK);
          EXPECT_TRUE(vqtest::WaitWindowGone(box, 10000));
          // The failure sound follows the message.
          EXPECT_TRUE(WaitFor(
              [&] {
                return !Sounds().empty() && Sounds().back() == "chord.wav" && Sounds().size() == (c.good ? 3u : 1u);
              },
              10000));
          vqtest::PostCommand(dialog, kCloseButton);
          EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
          // The limit ended the ticks before another capture could begin.
          EXPECT_EQ(swipes_->IdleSinceServed(), 0);
        },
        c.attempts, c.mismatches);
    EXPECT_EQ(after.attempts, c.after.attempts);
    EXPECT_EQ(after.mismatches, c.after.mismatches);
    EXPECT_EQ(g_app.m_nResult, 0);
  }
}

TEST_F(VerifyEdges, AnEmptyStoredRescuePasswordOpensNothing) {
  struct Case {
    const char* name;
    bool on;
    std::string stored;
    bool shown;
  };
  const Case cases[] = {
      {"on and empty", true, "", false},
      {"on with a password", true, "pw1", true},
      {"off with a password", false, "pw1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Enrol({{2, 7}}, c.on, c.stored));
    Reset(9, 0);
    Run([&](HWND dialog) {
      HWND check = GetDlgItem(dialog, kRescueCheck);
      EXPECT_EQ(IsWindowVisible(check) != FALSE, c.shown);
      EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog, kRescueLabel)) != FALSE, c.shown);
      if (!c.shown) {
        EXPECT_FALSE(IsWindowEnabled(check));
        // A click sent from outside returns at once: no rescue dialog ran
        // inside it, and the box is left unticked.
        SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
        DWORD_PTR ignored = 0;
        const LRESULT handled = SendMessageTimeoutA(dialog, WM_COMMAND, MAKEWPARAM(kRescueCheck, BN_CLICKED),
                                                    reinterpret_cast<LPARAM>(check), SMTO_NORMAL, 10000, &ignored);
        EXPECT_NE(handled, 0) << "the click opened a dialog";
        EXPECT_EQ(vqtest::FindDialog(0, dialog, [](HWND h) { return vqtest::WindowText(h) == "Unlock "; }), nullptr);
        EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
      }
      vqtest::PostCommand(dialog, kCloseButton);
      EXPECT_TRUE(vqtest::WaitWindowGone(dialog, 10000));
    });
    EXPECT_EQ(g_app.m_nResult, 0);
  }
}

TEST_F(VerifyEdges, RescuePasswordComparisonAgainstTheStoredField) {
  struct Case {
    const char* name;
    bool on;
    std::string stored;
    std::string entry;
    bool matches;
  };
  const Case cases[] = {
      {"empty against a stored empty", true, "", "", false},
      {"a text against a stored empty", true, "", "a", false},
      {"empty against a password", true, "pw1", "", false},
      {"the password", true, "pw1", "pw1", true},
      {"the password, stored off", false, "pw1", "pw1", false},
      {"eight characters", true, "Pw345678", "Pw345678", true},
      {"case differs", true, "Pw345678", "pw345678", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Enrol({{2, 7}}, c.on, c.stored));
    ASSERT_EQ(OpenDeviceSession(), SESSION_OPEN);
    uint8_t entry[8] = {};
    std::memcpy(entry, c.entry.data(), c.entry.size());
    CRescuePasswordDlg rescue(kTestRescueIds, nullptr);
    EXPECT_EQ(rescue.CheckRescuePassword(entry), c.matches);
    CloseDeviceSession();
  }
}

}  // namespace
