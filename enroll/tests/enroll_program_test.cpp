// KXEnroll.exe on an emulated drive, as the user meets it: a new drive is
// set up, fingers are enrolled and deleted, the level and the rescue
// password are kept, and a protected drive asks who is there first.
#include "enroll_header.h"
#include "enrolled_fingers.h"
#include "program_driver.h"
#include "resource.h"
#include "test_drive.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cctype>
#include <functional>
#include <vector>

namespace {

constexpr int kOwner = 41;  // the drive owner's synthetic finger
// A spot's button is addressed as kSpot0 + f, so these tests rely on the finger controls having
// consecutive ids: spot 8 is IDC_FINGER_0 + 8.
constexpr int kSpot0 = IDC_FINGER_0, kSlider = IDC_LEVEL, kRescueCheck = IDC_RESCUE_CHECK, kPassword = IDC_PASSWORD,
              kClose = IDC_CLOSE;
constexpr int kVerifyClose = IDC_VERIFY_CLOSE;
const char kAppTitle[] = "Enroll fingerprint";

using vqtest::WaitFor;

// A visible dialog of the program that `want` picks, waited for.
HWND WaitDialog(DWORD pid, const std::function<bool(HWND)>& want, DWORD ms = 20000) {
  // Gives null when no dialog matches in time. Tests that expect a dialog to be absent pass a
  // short wait, 200 or 0 ms, instead of the 20 seconds.
  return vqtest::WaitForDialog(pid, want, ms);
}

// Dialogs are told apart by a control they contain, so the check does not depend on the title.
bool IsFingerMap(HWND h) { return vqtest::Control(h, kSlider) != nullptr; }
// The rescue password dialog carries the same title, so the rescue test finds that one by its edit
// control instead.
bool IsVerify(HWND h) { return vqtest::WindowText(h) == "Change password"; }
// A message box: its text sits in static 0xFFFF.
bool IsBox(HWND h) { return vqtest::Control(h, 0xFFFF) != nullptr; }
// The enrolment dialog: a status line, no slider.
bool IsEnroll(HWND h) { return vqtest::Control(h, IDC_STEP) != nullptr; }

// The same finger with another impression number stands for another swipe by the same person. The
// tests vary the number so that a verifying swipe is not a repeat of one queued for enrolment.
emu::SwipeSpec Swipe(int finger, int impression) {
  emu::SwipeSpec s;
  s.finger = finger;
  s.impression = impression;
  return s;
}

// Each test gets its own plugged drive. The program is not started here, because tests first write
// a header, queue swipes or arm faults that it must meet at its start.
class KXEnroll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
  }

  void Start() {
    // May be called twice in a test: the new process then replaces the ended one in program_, and
    // the later waits use the new process id.
    program_ = vqtest::Program::Start("KXEnroll.exe", "", vqtest::ExeDir());
    ASSERT_TRUE(program_.Valid());
  }

  HWND FingerMap() { return WaitDialog(program_.Pid(), IsFingerMap); }

  // Answers the message box the program shows next and gives its text.
  std::string AnswerBox(int button) {
    // The text is read before the button is pressed, as the box is gone afterwards. Waiting for it
    // to go keeps a following AnswerBox from picking up the same box, which matters where two
    // boxes come in a row. Without a box the result is empty, so the caller's comparison fails
    // too.
    HWND box = WaitDialog(program_.Pid(), IsBox);
    EXPECT_NE(box, nullptr) << "no message box";
    if (!box) return "";
    const std::string text = vqtest::ControlText(box, 0xFFFF);
    vqtest::PostCommand(box, button);
    EXPECT_TRUE(vqtest::WaitWindowGone(box, 5000));
    return text;
  }

  // Enrols spot f with three swipes of `finger` from the open finger map.
  void Enrol(HWND map, int f, int finger) {
    // The swipes are queued before the click, so they are there when the dialog starts to capture.
    // Impressions are 10 * f + i: spot 2 uses 21, 22 and 23. The spot must be free, since a click
    // on an enrolled one asks about deletion instead.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(drive_.QueueSwipe(Swipe(finger, 10 * f + i)));
    vqtest::PostCommand(map, kSpot0 + f);
    HWND enroll = WaitDialog(program_.Pid(), IsEnroll);
    ASSERT_NE(enroll, nullptr) << "the enrolment dialog did not open";
    // No button is pressed here: the dialog closes by itself once the three swipes are taken and
    // stored.
    EXPECT_TRUE(vqtest::WaitWindowGone(enroll, 60000)) << "the enrolment did not finish";
  }

  void ExpectEnded() {
    // Starts at 1 so that a program that has not ended, and so gives no exit code, also fails the
    // check for 0.
    DWORD code = 1;
    EXPECT_TRUE(program_.WaitExit(15000, &code)) << "KXEnroll did not end";
    EXPECT_EQ(code, 0u);
  }

  // Reads the drive anew at each call, so it can be polled while the program is running to see
  // when a change arrives.
  std::vector<uint8_t> Sector0() { return drive_.ReadPrivate(0, 1); }
  kit::EnrollHeader Header() { return kit::EnrollHeader::FromSector(Sector0().data()); }

  void Write(const kit::EnrollHeader& h) {
    ASSERT_TRUE(drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end())));
  }

  // Members are destroyed in reverse order, so program_ goes before the drive it runs on.
  vqtest::TestDrive drive_;
  vqtest::Program program_;
};

TEST_F(KXEnroll, NewDriveIsSetUpAndAFingerEnrolled) {
  ASSERT_EQ(Sector0(), std::vector<uint8_t>(512, 0xFF)) << "a factory-fresh drive";
  Start();
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr) << "no verification on a new drive: straight to the finger map";
  EXPECT_EQ(vqtest::WindowText(map), kAppTitle);
  const std::vector<uint8_t> setUp = Sector0();
  const kit::EnrollHeader h = kit::EnrollHeader::FromSector(setUp.data());
  EXPECT_TRUE(h.SetupDone());
  // Set-up writes 1 into each of the four bytes 130 to 133.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(setUp[130 + i], 1);
  const std::string id = h.DeviceIdentifier();
  ASSERT_EQ(id.size(), 12u);
  for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  // Set-up may change 17 bytes: byte 0, the 12 identifier bytes at 80 to 91, and the four at 130
  // to 133. The other 495 must still be 0xFF, so a set-up that cleared the whole sector would fail
  // here.
  for (int i = 0; i < 512; ++i) {
    if (i != 0 && !(i >= 80 && i < 92) && !(i >= 130 && i < 134)) {
      ASSERT_EQ(setUp[i], 0xFF) << "byte " << i << " is left as it was";
    }
  }
  vqtest::SaveScreenshot(map, "kxenroll_finger_map");
  // A tip over a spot, for the eye (the tip lasts until the dialog repaints).
  RECT spot;
  GetWindowRect(vqtest::Control(map, kSpot0 + 2), &spot);
  SetCursorPos(spot.left + 7, spot.top + 7);
  // WM_SETCURSOR is sent by hand with the spot's window and a mouse move as its cause, so the tip
  // does not depend on real mouse input. The cursor was first placed 7 pixels inside the spot, so
  // its position agrees with the message.
  SendMessageA(map, WM_SETCURSOR, reinterpret_cast<WPARAM>(vqtest::Control(map, kSpot0 + 2)),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  Sleep(300);
  vqtest::SaveScreenshot(map, "kxenroll_finger_map_tip", false);

  Enrol(map, 2, kOwner);
  vqtest::PostCommand(map, kClose);
  ExpectEnded();
  // Read after the program has ended, so that whatever it saves on closing is already on the
  // drive.
  const kit::EnrollHeader after = Header();
  EXPECT_TRUE(after.FingerEnrolled(2));
  EXPECT_EQ(after.FingerLevel(2), 7) << "the slider starts at 7";
  EXPECT_TRUE(after.ProtectionOn()) << "an enrolled finger switches protection on";
  EXPECT_FALSE(after.RescuePasswordOn());
  EXPECT_EQ(after.DeviceIdentifier(), id) << "recorded once";
}

TEST_F(KXEnroll, ProtectedDriveVerifiesThenDeletesEnrolsAndKeepsTheRescuePassword) {
  std::string error;
  ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 1, kOwner, 6, &error)) << error;
  ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 6, 42, 6, &error)) << error;
  kit::EnrollHeader h = Header();
  // Enrolled fingers alone do not bring up verification. DeletionTheDriveRefusesKeepsTheFinger
  // enrols one without setting this flag and lands straight on the finger map.
  h.SetProtectionOn(true);
  Write(h);
  // Spot 6 is the bystander: its first template region, 10 sectors long, is compared at the end to
  // show that deleting spot 1 and enrolling spot 0 did not touch it.
  const std::vector<uint8_t> spot6 = drive_.ReadPrivate(kit::TemplateRegionSector(6, kit::TemplateSlot::A), 10);
  const std::string id = Header().DeviceIdentifier();

  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 77)));
  Start();
  HWND verify = WaitDialog(program_.Pid(), IsVerify);
  ASSERT_NE(verify, nullptr) << "protection asks for verification first";
  // The wait is kept to 200 ms because the queued swipe soon opens the map. A longer one would
  // find it and fail.
  EXPECT_EQ(WaitDialog(program_.Pid(), IsFingerMap, 200), nullptr);
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr) << "the owner's swipe opens the finger map";

  // Delete spot 1 (the owner's finger): asked first, No keeps it.
  vqtest::PostCommand(map, kSpot0 + 1);
  EXPECT_EQ(AnswerBox(IDNO), "Are you sure you want to delete the fingerprint?");
  EXPECT_TRUE(Header().FingerEnrolled(1));
  vqtest::PostCommand(map, kSpot0 + 1);
  EXPECT_EQ(AnswerBox(IDYES), "Are you sure you want to delete the fingerprint?");
  // Polled, because the box closes before the program, a separate process, has necessarily written
  // the deletion.
  EXPECT_TRUE(WaitFor([&] { return !Header().FingerEnrolled(1); }, 5000));

  // Enrol spot 0 at level 9.
  SendMessageA(vqtest::Control(map, kSlider), TBM_SETPOS, TRUE, 9);
  // The slider was moved to 9 before the spot is clicked, and the level expected on the drive
  // below is this 9 and not the starting 7.
  Enrol(map, 0, 43);

  // Rescue password on, typed into the edit.
  SendMessageA(vqtest::Control(map, kRescueCheck), BM_CLICK, 0, 0);
  vqtest::SetControlText(map, kPassword, "Ab3");
  vqtest::SaveScreenshot(map, "kxenroll_finger_map_rescue");
  vqtest::PostCommand(map, kClose);
  ExpectEnded();

  const std::vector<uint8_t> raw = Sector0();
  const kit::EnrollHeader after = kit::EnrollHeader::FromSector(raw.data());
  EXPECT_FALSE(after.FingerEnrolled(1));
  EXPECT_TRUE(after.FingerEnrolled(6));
  EXPECT_TRUE(after.FingerEnrolled(0));
  EXPECT_EQ(after.FingerLevel(0), 9);
  EXPECT_EQ(after.FingerLevel(1), 6) << "a deleted finger's level stays";
  EXPECT_EQ(drive_.ReadPrivate(kit::TemplateRegionSector(6, kit::TemplateSlot::A), 10), spot6);
  EXPECT_TRUE(after.ProtectionOn());
  EXPECT_TRUE(after.RescuePasswordOn());
  // The rescue password field is the 8 bytes 60 to 67. "Ab3" fills three, and the other five must
  // be zero, not the 0xFF of a fresh drive.
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 60, raw.begin() + 68),
            (std::vector<uint8_t>{'A', 'b', '3', 0, 0, 0, 0, 0}));
  EXPECT_EQ(after.DeviceIdentifier(), id);
}

TEST_F(KXEnroll, ClosedVerificationEndsWithoutTheFingerMap) {
  std::string error;
  ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 1, kOwner, 6, &error)) << error;
  kit::EnrollHeader h = Header();
  h.SetProtectionOn(true);
  Write(h);
  // Taken after the header is written, so the comparison at the end shows that a closed
  // verification changes nothing in sector 0.
  const std::vector<uint8_t> before = Sector0();
  Start();
  HWND verify = WaitDialog(program_.Pid(), IsVerify);
  ASSERT_NE(verify, nullptr);
  vqtest::SaveScreenshot(verify, "kxenroll_verify");
  Sleep(500);
  vqtest::PostCommand(verify, kVerifyClose);
  ExpectEnded();
  EXPECT_EQ(Sector0(), before);
}

TEST_F(KXEnroll, RescuePasswordOpensTheFingerMapOfAProtectedDrive) {
  std::string error;
  ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 1, kOwner, 6, &error)) << error;
  kit::EnrollHeader h = Header();
  h.SetProtectionOn(true);
  h.SetRescuePasswordOn(true);
  h.SetRescuePassword("pw");
  Write(h);
  Start();
  HWND verify = WaitDialog(program_.Pid(), IsVerify);
  ASSERT_NE(verify, nullptr);
  // Posted, not sent: SendMessage would return only when the modal dialog had ended, and the test
  // could not go on to type the password that ends it.
  PostMessageA(vqtest::Control(verify, IDC_VERIFY_RESCUE_CHECK), BM_CLICK, 0, 0);  // the click runs a modal dialog
  HWND rescue = WaitDialog(program_.Pid(), [](HWND w) { return vqtest::Control(w, IDC_RESCUE_EDIT) != nullptr; });
  ASSERT_NE(rescue, nullptr) << "the rescue password dialog did not open";
  EXPECT_EQ(vqtest::WindowText(rescue), "Change password");
  EXPECT_EQ(vqtest::ControlText(rescue, IDC_RESCUE_LABEL), "PassWord:");
  vqtest::SaveScreenshot(rescue, "kxenroll_rescue");
  vqtest::SetControlText(rescue, IDC_RESCUE_EDIT, "pw");
  vqtest::PostCommand(rescue, IDOK);
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr) << "the accepted password opens the finger map";
  EXPECT_EQ(SendMessageA(vqtest::Control(map, kRescueCheck), BM_GETCHECK, 0, 0), BST_CHECKED);
  vqtest::PostCommand(map, kClose);
  ExpectEnded();
}

TEST_F(KXEnroll, DeletionTheDriveRefusesKeepsTheFinger) {
  std::string error;
  ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 8, kOwner, 6, &error)) << error;
  Start();
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr);
  // Armed once the map is open, so the first write to fail is the deletion's and not one made
  // during start-up.
  ASSERT_TRUE(drive_.FailNth("sector-write", 1, 1000));
  vqtest::PostCommand(map, kSpot0 + 8);
  EXPECT_EQ(AnswerBox(IDYES), "Are you sure you want to delete the fingerprint?");
  EXPECT_EQ(AnswerBox(IDOK), "Scanner is not attach or it may be faulty");
  // Cleared before the header is read and before the second attempt, which has to reach the drive.
  ASSERT_TRUE(drive_.ClearFaults());
  EXPECT_TRUE(Header().FingerEnrolled(8));
  // Shown as enrolled still: a second click asks again, and now it goes.
  vqtest::PostCommand(map, kSpot0 + 8);
  EXPECT_EQ(AnswerBox(IDYES), "Are you sure you want to delete the fingerprint?");
  EXPECT_TRUE(WaitFor([&] { return !Header().FingerEnrolled(8); }, 5000));
  vqtest::PostCommand(map, kClose);
  // The notice holds up the closing, so it must be answered before the program can end.
  EXPECT_EQ(AnswerBox(IDOK).substr(0, 7), "Notice:") << "no finger and no rescue password left";
  ExpectEnded();
  EXPECT_FALSE(Header().ProtectionOn());
}

// A protected drive with one finger: verified, the finger deleted, then the
// close-time save never reaches the drive (its read fails, or the program is
// killed once the deletion is on the drive). The owner must still reach the
// finger map to enrol again.
struct LastFingerCase {
  const char* name;
  // True kills the program right after the deletion's write; false lets it close normally with its
  // reads failing.
  bool killAfterDeletion;
};

class KXEnrollLastFinger : public KXEnroll, public ::testing::WithParamInterface<LastFingerCase> {};

TEST_P(KXEnrollLastFinger, TheFingerMapStaysReachable) {
  std::string error;
  ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 3, kOwner, 6, &error)) << error;
  kit::EnrollHeader h = Header();
  h.SetProtectionOn(true);
  Write(h);
  ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 55)));
  Start();
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr) << "the owner's swipe opens the finger map";
  // Armed before the click, so the program dies after its next sector write. Since the finger and
  // the protection are both expected to be off afterwards, the deletion must clear both in that
  // one write. Split into two writes, it could leave a protected drive with nobody to verify.
  if (GetParam().killAfterDeletion) ASSERT_TRUE(drive_.KillAfter("sector-write", 1));
  vqtest::PostCommand(map, kSpot0 + 3);
  EXPECT_EQ(AnswerBox(IDYES), "Are you sure you want to delete the fingerprint?");
  if (GetParam().killAfterDeletion) {
    // The code is fetched but not compared, since a killed program's exit code says nothing here.
    DWORD code = 0;
    EXPECT_TRUE(program_.WaitExit(15000, &code)) << "killed after the deletion";
  } else {
    // The fault is armed once the deletion is seen on the drive, so it strikes the save at
    // closing. The program must still end with exit code 0.
    EXPECT_TRUE(WaitFor([&] { return !Header().FingerEnrolled(3); }, 5000));
    ASSERT_TRUE(drive_.FailNth("sector-read", 1, 1000));
    vqtest::PostCommand(map, kClose);
    ExpectEnded();
  }
  ASSERT_TRUE(drive_.ClearFaults());
  EXPECT_FALSE(Header().FingerEnrolled(3));
  EXPECT_FALSE(Header().ProtectionOn()) << "nothing left to verify against";

  // The next start: straight to the finger map, where a finger can be enrolled.
  Start();
  map = FingerMap();
  ASSERT_NE(map, nullptr) << "the finger map is out of reach";
  Enrol(map, 4, kOwner);
  vqtest::PostCommand(map, kClose);
  ExpectEnded();
  EXPECT_TRUE(Header().FingerEnrolled(4));
  EXPECT_TRUE(Header().ProtectionOn());
}

INSTANTIATE_TEST_SUITE_P(Faults, KXEnrollLastFinger,
                         ::testing::Values(LastFingerCase{"CloseTimeSaveFails", false},
                                           LastFingerCase{"KilledBetweenDeletionAndClose", true}),
                         [](const ::testing::TestParamInfo<LastFingerCase>& i) { return std::string(i.param.name); });

TEST_F(KXEnroll, AProtectedHeaderWithNothingToVerifyAgainstOpensTheFingerMap) {
  // As an earlier version could leave it: protection on, no finger, no password.
  kit::EnrollHeader h = Header();
  h.SetSetupDone(true);
  h.SetProtectionOn(true);
  h.SetRescuePasswordOn(false);
  // All ten flags are cleared one by one, because the header comes from a fresh drive whose bytes
  // are 0xFF.
  for (int f = 0; f < 10; ++f) h.SetFingerEnrolled(f, false);
  h.SetDeviceIdentifier("ABCDEF123456");
  Write(h);
  Start();
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr) << "no verification can succeed here";
  Enrol(map, 2, kOwner);
  vqtest::PostCommand(map, kClose);
  ExpectEnded();
  EXPECT_TRUE(Header().FingerEnrolled(2));
  EXPECT_TRUE(Header().ProtectionOn());
}

TEST_F(KXEnroll, UntickedRescueWithNoFingerWarnsAndSwitchesProtectionOff) {
  kit::EnrollHeader h = Header();
  h.SetSetupDone(true);
  h.SetDeviceIdentifier("Tq7Rw2Kp9Zx4");
  // The protection flag is left as the fresh drive has it, which the program takes as off. So the
  // map opens without verification although a rescue password is set.
  h.SetRescuePasswordOn(true);
  h.SetRescuePassword("pw");
  Write(h);
  Start();
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(SendMessageA(vqtest::Control(map, kRescueCheck), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(vqtest::ControlText(map, kPassword), "pw");
  // Sent, so the click has been handled when the call returns and the edit can be checked at once
  // without polling.
  SendMessageA(vqtest::Control(map, kRescueCheck), BM_CLICK, 0, 0);
  EXPECT_EQ(vqtest::ControlText(map, kPassword), "") << "emptied at once";
  EXPECT_FALSE(IsWindowEnabled(vqtest::Control(map, kPassword)));
  vqtest::PostCommand(map, kClose);
  EXPECT_EQ(AnswerBox(IDOK).substr(0, 7), "Notice:");
  ExpectEnded();
  const std::vector<uint8_t> raw = Sector0();
  const kit::EnrollHeader after = kit::EnrollHeader::FromSector(raw.data());
  EXPECT_FALSE(after.RescuePasswordOn());
  EXPECT_FALSE(after.ProtectionOn());
  // Unticking wipes all 8 password bytes as well as switching the flag off; the old "pw" must not
  // stay on the drive.
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 60, raw.begin() + 68), std::vector<uint8_t>(8, 0));
}

TEST_F(KXEnroll, ATickedRescueBoxWithNoPasswordIsKeptOff) {
  // An empty rescue password opens nothing, so with no finger enrolled the
  // drive is not left protected by a way in that does not exist.
  kit::EnrollHeader h = Header();
  h.SetSetupDone(true);
  h.SetDeviceIdentifier("Tq7Rw2Kp9Zx4");
  Write(h);
  Start();
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr);
  SendMessageA(vqtest::Control(map, kRescueCheck), BM_CLICK, 0, 0);
  // The tick enables the edit, but nothing is typed, so the program closes with a ticked box and
  // an empty password.
  ASSERT_TRUE(IsWindowEnabled(vqtest::Control(map, kPassword)));
  vqtest::PostCommand(map, kClose);
  EXPECT_EQ(AnswerBox(IDOK).substr(0, 7), "Notice:");
  ExpectEnded();
  const kit::EnrollHeader after = Header();
  EXPECT_FALSE(after.RescuePasswordOn());
  EXPECT_FALSE(after.ProtectionOn());
}

TEST_F(KXEnroll, ClosingWithoutAChangeWarnsAndWritesNothing) {
  kit::EnrollHeader h = Header();
  h.SetSetupDone(true);
  h.SetDeviceIdentifier("Tq7Rw2Kp9Zx4");
  Write(h);
  const std::vector<uint8_t> before = Sector0();
  Start();
  HWND map = FingerMap();
  ASSERT_NE(map, nullptr);
  vqtest::PostCommand(map, kClose);
  EXPECT_EQ(AnswerBox(IDOK).substr(0, 7), "Notice:");
  ExpectEnded();
  // The whole sector is compared, so even writing an explicit "off" over the untouched protection
  // byte would fail. Closing saves only when something was changed.
  EXPECT_EQ(Sector0(), before);
}

TEST_F(KXEnroll, EndsSilentlyWhileAnotherProgramHoldsTheDrive) {
  // A manual-reset event, not yet signalled, created before the holder starts so that the name
  // passed to it already exists.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "VqEnrollHolderReady");
  vqtest::Program holder = vqtest::Program::Start("session_holder.exe", "VqEnrollHolderReady");
  ASSERT_TRUE(holder.Valid());
  // KXEnroll must not start before the holder has reported ready, or it could get the drive first
  // and set it up.
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  Start();
  // This also checks the silence: nobody answers a box here, so a message would keep the program
  // from ending in time.
  ExpectEnded();
  EXPECT_EQ(vqtest::WaitForWindow(nullptr, nullptr, program_.Pid(), 0), nullptr);
  EXPECT_EQ(Sector0(), std::vector<uint8_t>(512, 0xFF)) << "not set up by a program without the drive";
  holder.End();
  CloseHandle(ready);
}

// The header cannot be read, or the set-up cannot be written, or the finger
// map cannot read the drive: the program says so and ends, and nothing is
// written from an unread header.
struct StartFault {
  const char* name;
  const char* kind;
  // Counts calls of that kind from 1, beginning when the fault is armed.
  uint32_t nth;
  const char* message;
  bool setUp;  // the set-up was written before the failure
};

class KXEnrollStartFaults : public KXEnroll, public ::testing::WithParamInterface<StartFault> {};

TEST_P(KXEnrollStartFaults, EndsWithAMessageAndWritesNothing) {
  const StartFault& f = GetParam();
  // Armed before the start, so the count begins with the program's own first access to the drive.
  ASSERT_TRUE(drive_.FailNth(f.kind, f.nth, 1000));
  Start();
  EXPECT_EQ(AnswerBox(IDOK), f.message);
  ExpectEnded();
  EXPECT_EQ(WaitDialog(program_.Pid(), IsFingerMap, 0), nullptr);
  ASSERT_TRUE(drive_.ClearFaults());
  const std::vector<uint8_t> after = Sector0();
  if (f.setUp) {
    EXPECT_TRUE(Header().SetupDone());
    // Bytes 1 and 3 still at 0xFF show that set-up was the last thing written and that the failed
    // map did not save its settings on the way out.
    EXPECT_EQ(after[1], 0xFF) << "protection untouched: the finger map saved nothing";
    EXPECT_EQ(after[3], 0xFF);
  } else {
    EXPECT_EQ(after, std::vector<uint8_t>(512, 0xFF));
  }
}

const char kNotReady[] = "Your USB Flash Disk is not ready ! Please re-plug it.";

// The cases follow the order of a first start: read 1 fetches the header, write 1 stores the
// set-up, read 2 is the finger map's. Only the last fails after set-up is on the drive, hence its
// true. An added read or write in start-up shifts these numbers.
INSTANTIATE_TEST_SUITE_P(Header, KXEnrollStartFaults,
                         ::testing::Values(StartFault{"ReadFails", "sector-read", 1, kNotReady, false},
                                           StartFault{"SetUpWriteFails", "sector-write", 1, kNotReady, false},
                                           StartFault{"FingerMapReadFails", "sector-read", 2,
                                                      "Scanner is not attach or it may be faulty", true}),
                         [](const ::testing::TestParamInfo<StartFault>& i) { return std::string(i.param.name); });

}  // namespace
