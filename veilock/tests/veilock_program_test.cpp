// Veilock.exe on an emulated drive whose owner has an enrolled finger: the
// lock over the whole screen, what does not end it, unlocking by the owner's
// swipe and by the rescue password, a stranger's swipe, another drive, the
// keep-in-front timer, and the desktop policies before, during and after.
#include "binding_text.h"
#include "check_key.h"
#include "system_port.h"
#include "enroll_header.h"
#include "enrolled_fingers.h"
#include "program_driver.h"
#include "resource.h"
#include "test_drive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// The swipe of this finger is enrolled in SetUp; kStranger only has to be a different number.
constexpr int kOwnerFinger = 21;
constexpr int kStranger = 977;
const char kTitle[] = "Nightpane Lock";
const char kSystem[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kExplorer[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kDesktop[] = "Control Panel\\Desktop";
const char kBindingKey[] = "Software\\USB\\USB Harbix";
// Compared in full with the text of the message box, so a change of wording has to be made here
// too.
const char kLockRestoredText[] =
    "The screen lock ended without being unlocked by its owner. The desktop settings it had switched off have been "
    "put back.";

struct Policy {
  const char* key;
  const char* name;
};
const Policy kPolicies[] = {{kSystem, "DisableTaskMgr"},
                            {kSystem, "DisableLockWorkstation"},
                            {kSystem, "DisableChangePassword"},
                            {kExplorer, "NoLogoff"}};

std::optional<DWORD> ReadDword(const char* subkey, const char* name) {
  DWORD v = 0, size = sizeof v, type = 0;
  if (RegGetValueA(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY, &type, &v, &size) != ERROR_SUCCESS) return std::nullopt;
  // A value of another type becomes 0xBAD, which equals neither the 0 nor the 1 the tests expect.
  // Data longer than four bytes does not fit the buffer, so the read fails and gives nullopt, as
  // for an absent value.
  return type == REG_DWORD ? std::optional<DWORD>(v) : std::optional<DWORD>(0xBAD);
}

std::optional<std::string> ReadText(const char* subkey, const char* name) {
  char buf[600] = {};
  DWORD size = sizeof buf - 1;
  if (RegGetValueA(HKEY_CURRENT_USER, subkey, name, RRF_RT_ANY, nullptr, buf, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The reported size counts the closing NUL when there is one: "ab" arrives with size 3 and is
  // returned with 2 characters. The test of size first keeps an empty result from reading before
  // the buffer.
  return std::string(buf, size && buf[size - 1] == '\0' ? size - 1 : size);
}

void WriteDword(const char* subkey, const char* name, DWORD v) {
  // Creates the subkey when it is missing, so a test can set a policy before any lock has made the
  // key.
  RegSetKeyValueA(HKEY_CURRENT_USER, subkey, name, REG_DWORD, &v, sizeof v);
}

void WriteText(const char* subkey, const char* name, const std::string& v) {
  RegSetKeyValueA(HKEY_CURRENT_USER, subkey, name, REG_SZ, v.c_str(), static_cast<DWORD>(v.size() + 1));
}

// These tests work on the registry of the user who runs them, because Veilock.exe is a process of
// its own and would not see a redirection made here. Only the four policy values are deleted and
// other values under those keys stay; the binding key goes as a whole.
void ClearUserValues() {
  for (const Policy& p : kPolicies) RegDeleteKeyValueA(HKEY_CURRENT_USER, p.key, p.name);
  RegDeleteTreeA(HKEY_CURRENT_USER, kBindingKey);
}

using vqtest::WaitFor;

HWND FindDialog(DWORD pid, const std::function<bool(HWND)>& match) { return vqtest::FindDialog(pid, nullptr, match); }

HWND WaitDialog(DWORD pid, const std::function<bool(HWND)>& match, DWORD ms) {
  return vqtest::WaitForDialog(pid, match, ms);
}

// A program ended from outside leaves the suite's mutex abandoned, which the
// next program takes for a busy drive once: taken and handed back here.
void HandBackSuiteMutex() {
  // Opens the mutex if it already exists and does not ask to own it; the wait below does that.
  HANDLE m = CreateMutexA(nullptr, FALSE, "VQ_ZT7340");
  if (!m) return;
  const DWORD wait = WaitForSingleObject(m, 0);
  // WAIT_ABANDONED also makes this thread the owner, so it needs the same release. When another
  // program holds the mutex the wait times out at once and nothing is released, since only the
  // owner may do that.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(m);
  CloseHandle(m);
}

// A test window that takes the foreground away from the lock.
class Bystander {
 public:
  Bystander() {
    // Topmost like the lock itself, so that it can lie above the lock and really compete with it.
    hwnd_ = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "bystander", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  }
  ~Bystander() { DestroyWindow(hwnd_); }
  void TakeForeground() {
    SetForegroundWindow(hwnd_);
    Pump(100);
  }
  // Whether the foreground stays with this window for `ms`.
  bool KeepsForeground(DWORD ms) {
    const DWORD start = GetTickCount();
    // Looks about every 50 ms, so a shorter loss of the foreground could be missed. The unsigned
    // subtraction stays right when the tick count wraps.
    while (GetTickCount() - start < ms) {
      Pump(50);
      if (GetForegroundWindow() != hwnd_) return false;
    }
    return true;
  }
  // The windows of this thread answer only while it handles messages, so waits that involve the
  // bystander have to go through here and not through a plain Sleep. At least one round runs, even
  // for 0 ms.
  static void Pump(DWORD ms) {
    const DWORD start = GetTickCount();
    MSG msg;
    do {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(10);
    } while (GetTickCount() - start < ms);
  }
  HWND hwnd_;
};

// Each test starts the real program against an emulated drive with one enrolled owner. Test and
// program share the drive's content, the user's registry and window messages, and the tests judge
// the lock by these and by its exit code.
class Veilock : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearUserValues();
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    std::string error;
    ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 3, kOwnerFinger, 7, &error)) << error;
    // The user's own screen saver entry, which may be absent. It is recorded before any lock so
    // that the tests can ask for exactly this state afterwards.
    saverBefore_ = ReadText(kDesktop, "SCRNSAVE.EXE");
  }
  void TearDown() override {
    // The program is ended before the values are cleared, so a lock still running cannot write
    // after the cleanup.
    program_.End();
    ClearUserValues();
  }

  // The header is the first sector of the private area. Tests change a copy and write it back
  // whole, which keeps the fields they do not touch.
  kit::EnrollHeader Header() { return kit::EnrollHeader::FromSector(drive_.ReadPrivate(0, 1).data()); }
  void WriteHeader(const kit::EnrollHeader& h) {
    ASSERT_TRUE(drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end())));
  }

  // Starts Veilock and waits for its lock screen; the grace period starts about then.
  HWND StartLock() {
    program_ = vqtest::Program::Start("Veilock.exe", "", vqtest::ExeDir());
    EXPECT_TRUE(program_.Valid());
    // "#32770" is the window class of every Windows dialog, message boxes included, so the title
    // is needed to tell the lock from others.
    HWND lock = vqtest::WaitForWindow("#32770", kTitle, program_.Pid(), 20000);
    lockedAt_ = GetTickCount();
    EXPECT_NE(lock, nullptr) << "no lock screen";
    return lock;
  }
  void WaitGrace() {
    const DWORD passed = GetTickCount() - lockedAt_;
    // The program counts whole seconds and lets input through at most 4 seconds after the lock
    // began; 300 ms are added as a margin. With 1000 ms already passed, this sleeps 3300.
    if (passed < 4300) Sleep(4300 - passed);
  }

  HWND VerifyDialog(HWND lock, DWORD ms) {
    // The title does not tell the dialogs apart, as the verification dialog has the same one as
    // the lock. Its owner and its status control do.
    return WaitDialog(
        program_.Pid(),
        [lock](HWND h) { return GetWindow(h, GW_OWNER) == lock && GetDlgItem(h, IDC_VERIFY_STATUS) != nullptr; }, ms);
  }

  void Swipe(int finger, int impression) {
    emu::SwipeSpec s;
    s.finger = finger;
    s.impression = impression;
    // Tests queue the swipe before the input that opens the dialog, so that it is already waiting
    // when the verification begins.
    ASSERT_TRUE(drive_.QueueSwipe(s));
  }

  // Locked means three things here: the window is up, the process runs and all four policies read
  // 1. A lock that is only drawn, or only set in the registry, fails.
  void ExpectLocked(HWND lock, const char* when) {
    EXPECT_TRUE(IsWindow(lock) && IsWindowVisible(lock)) << when;
    EXPECT_TRUE(program_.Running()) << when;
    for (const Policy& p : kPolicies) EXPECT_EQ(ReadDword(p.key, p.name), std::optional<DWORD>(1)) << when << p.name;
  }

  // The process ends with exit code 1 once a verified user unlocks.
  void ExpectUnlocked() {
    DWORD code = 0;
    ASSERT_TRUE(program_.WaitExit(60000, &code)) << "still locked";
    // Code 1 comes from the ExitProcess call after a verified unlock. A refused lock and a second
    // instance end with 0, so this also rules those out.
    EXPECT_EQ(code, 1u);
  }

  vqtest::TestDrive drive_;
  vqtest::Program program_;
  DWORD lockedAt_ = 0;
  std::optional<std::string> saverBefore_;
};

// Follows one lock from start to unlock: geometry, attempts to close it, the stored binding, a
// second instance, the owner's swipe and the state left behind. The steps share one running
// program, so their order matters.
TEST_F(Veilock, CoversTheScreenUntilTheOwnersSwipe) {
  HWND lock = StartLock();
  ASSERT_NE(lock, nullptr);
  RECT r;
  GetWindowRect(lock, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(r.bottom, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_TRUE(GetWindowLongA(lock, GWL_EXSTYLE) & WS_EX_TOPMOST);
  HWND movie = GetDlgItem(lock, IDC_MOVIE);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(vqtest::WindowText(movie), vqtest::ExeDir() + "\\Quorvinsaver.swf");
  RECT m;
  GetWindowRect(movie, &m);
  EXPECT_EQ(m.right - m.left, r.right - r.left);
  EXPECT_EQ(m.bottom - m.top, r.bottom - r.top);
  // TRUE says that the lock has dealt with the cursor itself; it sets none, which hides the
  // pointer.
  EXPECT_EQ(SendMessageA(lock, WM_SETCURSOR, reinterpret_cast<WPARAM>(lock), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)), TRUE);

  // Nothing closes it, and input in the first seconds does not start an attempt.
  PostMessageA(lock, WM_CLOSE, 0, 0);
  PostMessageA(lock, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageA(lock, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  // Bit 29 of the last argument says that Alt is down, as in a real Alt+F4.
  PostMessageA(lock, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
  vqtest::PostCommand(lock, IDCANCEL);
  vqtest::PostCommand(lock, IDOK);
  vqtest::PostKey(movie, VK_ESCAPE);
  vqtest::PostKey(movie, VK_RETURN);
  PostMessageA(lock, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  // The move before this one may only have been recorded as the first position. This one differs
  // from it and counts as a move, so only the grace period holds it back.
  PostMessageA(lock, WM_MOUSEMOVE, 0, MAKELPARAM(200, 150));
  PostMessageA(lock, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 150));
  EXPECT_EQ(VerifyDialog(lock, 1500), nullptr) << "an attempt inside the grace period";
  ExpectLocked(lock, "after the close attempts");
  EXPECT_FALSE(IsIconic(lock));

  // While locked: the four policies, no screen-saver entry on an NT system,
  // and the binding to this drive.
  ExpectLocked(lock, "locked");
  // The tests run on a system reported as NT, class 5, so the entry must be just what SetUp
  // recorded.
  EXPECT_EQ(ReadText(kDesktop, "SCRNSAVE.EXE"), saverBefore_);
  const std::optional<std::string> binding = ReadText(kBindingKey, "dir");
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->size(), 29u);
  // The text cannot be compared with a fixed string, since its filler changes with each write; the
  // check looks at the identifier and the marker.
  EXPECT_TRUE(veilock::BindingTextMatches(*binding, Header().DeviceIdentifier()));
  Sleep(300);
  vqtest::SaveScreenshot(lock, "veilock_lock_screen");

  // A second Veilock ends without showing anything.
  vqtest::Program second = vqtest::Program::Start("Veilock.exe", "", vqtest::ExeDir());
  // Starts with a value that is not a valid result here, so that a program which does not end is
  // not taken for one that ended with 0.
  DWORD secondCode = 0xFFFF;
  bool shown = false;
  // Waits for the end in steps of 50 ms and looks for any window in between, so a window that
  // appears only briefly has a chance to be noticed. The loop gives up after about 5 seconds.
  for (int waited = 0; waited < 5000 && !second.WaitExit(50, &secondCode); waited += 50) {
    shown = shown || vqtest::WaitForWindow(nullptr, nullptr, second.Pid(), 0) != nullptr;
  }
  EXPECT_FALSE(second.Running());
  EXPECT_FALSE(shown) << "the second Veilock showed a window";
  EXPECT_EQ(secondCode, 0u);

  // After the grace a move to a new place opens the verification dialog.
  WaitGrace();
  Swipe(kOwnerFinger, 4);
  // The lock compares with the first position it kept, not with the last one, so (300, 300) counts
  // as a move whatever came between.
  PostMessageA(lock, WM_MOUSEMOVE, 0, MAKELPARAM(300, 300));
  HWND verify = VerifyDialog(lock, 10000);
  ASSERT_NE(verify, nullptr) << "no verification dialog";
  EXPECT_EQ(vqtest::WindowText(verify), kTitle);
  vqtest::SaveScreenshot(verify, "veilock_verify_dialog");
  ExpectUnlocked();
  // SetUp had deleted the four values, so going back to the earlier state means that they are
  // absent again.
  for (const Policy& p : kPolicies) EXPECT_EQ(ReadDword(p.key, p.name), std::nullopt) << p.name;
  EXPECT_EQ(ReadText(kDesktop, "SCRNSAVE.EXE"), saverBefore_);

  // The drive is free at once for the next program of the suite.
  vqdev::Win32Port win32;
  // Gives the test process its own access to the emulated drive, so that it can open a session
  // just as another program would. An unlock that left its mutex abandoned would show here as a
  // session that does not open.
  std::unique_ptr<vqdev::SystemPort> port = vqdev::MakePort(drive_.folder(), win32);
  vqdev::SetPortForTesting(port.get());
  EXPECT_EQ(OpenDeviceSession(), SESSION_OPEN);
  CloseDeviceSession();
  // The port is taken out of use before the unique_ptr destroys it at the end of the test.
  vqdev::SetPortForTesting(nullptr);
}

// Covers a failed attempt and what follows it: the timer stops during an attempt and runs again
// afterwards, a new grace period begins, and the rescue password is refused once and then
// accepted.
TEST_F(Veilock, StrangerStaysOutAndTheRescuePasswordUnlocks) {
  kit::EnrollHeader h = Header();
  // The password has to be on the drive before the program starts, so that the lock finds it there
  // from the beginning.
  h.SetRescuePasswordOn(true);
  h.SetRescuePassword("pw123");
  WriteHeader(h);
  HWND lock = StartLock();
  ASSERT_NE(lock, nullptr);
  Bystander bystander;
  WaitGrace();

  // The keep-in-front timer brings the lock back.
  bystander.TakeForeground();
  // The timer ticks once a second, so 3 seconds leave room for more than one tick.
  EXPECT_TRUE(WaitFor(
      [&] {
        Bystander::Pump(20);
        return GetForegroundWindow() == lock;
      },
      3000));

  Swipe(kStranger, 1);
  PostMessageA(lock, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  HWND verify = VerifyDialog(lock, 10000);
  ASSERT_NE(verify, nullptr);
  // Waiting for this text makes sure that the swipe has been judged. Checking the lock earlier
  // would prove nothing about a stranger.
  EXPECT_TRUE(WaitFor(
      [&] {
        return vqtest::ControlText(verify, IDC_VERIFY_STATUS) == "Please use the same finger in the enrolling process";
      },
      60000));
  ExpectLocked(lock, "after the stranger's swipe");
  // No keep-in-front during the attempt.
  bystander.TakeForeground();
  // 2500 ms span two ticks of the one-second timer, so a timer still running would have taken the
  // foreground back.
  EXPECT_TRUE(bystander.KeepsForeground(2500)) << "the timer ran during the attempt";

  // Closing the dialog returns to the lock, its timer running again...
  vqtest::PostCommand(verify, IDCANCEL);
  ASSERT_TRUE(vqtest::WaitWindowGone(verify, 10000));
  // RestartLock sets a new start time when the dialog closes, so the waits below count from here
  // and no longer from lockedAt_.
  const DWORD closedAt = GetTickCount();
  ExpectLocked(lock, "after the failed attempt");
  bystander.TakeForeground();
  EXPECT_TRUE(WaitFor(
      [&] {
        Bystander::Pump(20);
        return GetForegroundWindow() == lock;
      },
      3000));
  // ... and a new grace period.
  PostMessageA(lock, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  // A click right after a failed attempt must lead nowhere, since the grace period began again.
  EXPECT_EQ(VerifyDialog(lock, 1000), nullptr);
  const DWORD since = GetTickCount() - closedAt;
  // Only the rest of the 4300 ms is slept: the time spent on the checks above has already been
  // part of the new grace period.
  if (since < 4300) Sleep(4300 - since);

  // A key released over the movie starts the next attempt.
  vqtest::PostKey(GetDlgItem(lock, IDC_MOVIE), VK_SPACE);
  verify = VerifyDialog(lock, 10000);
  ASSERT_NE(verify, nullptr);
  HWND check = GetDlgItem(verify, IDC_VERIFY_RESCUE_CHECK);
  ASSERT_TRUE(IsWindowVisible(check));
  // Posted and not sent: the click leads to another dialog, and a sent message might not return
  // before that one closes.
  PostMessageA(check, BM_CLICK, 0, 0);
  HWND rescue = WaitDialog(
      program_.Pid(), [](HWND w) { return GetDlgItem(w, 1012) != nullptr; }, 10000);
  ASSERT_NE(rescue, nullptr);
  EXPECT_EQ(vqtest::WindowText(rescue), kTitle);
  EXPECT_EQ(vqtest::ControlText(rescue, IDC_RESCUE_LABEL), "password:");
  vqtest::SaveScreenshot(rescue, "veilock_rescue_dialog");

  // A wrong password is refused in a box captioned with the program's title.
  vqtest::SetControlText(rescue, IDC_RESCUE_EDIT, "pw124");
  vqtest::PostCommand(rescue, IDOK);
  HWND box = WaitDialog(
      program_.Pid(), [](HWND w) { return vqtest::WindowText(w) == "Veilock"; }, 10000);
  ASSERT_NE(box, nullptr);
  // 0xFFFF is the control id under which a Windows message box holds its text.
  EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), "Verify failed !");
  vqtest::PostCommand(box, IDOK);
  ASSERT_TRUE(vqtest::WaitWindowGone(box, 5000));
  ExpectLocked(lock, "after a wrong password");

  // The rescue dialog is still open after the refusal, so the second password goes into the same
  // window.
  vqtest::SetControlText(rescue, IDC_RESCUE_EDIT, "pw123");
  vqtest::PostCommand(rescue, IDOK);
  ExpectUnlocked();
  for (const Policy& p : kPolicies) EXPECT_EQ(ReadDword(p.key, p.name), std::nullopt) << p.name;
}

// Tries another drive, then the same drive with a binding that fits it, then a killed lock. The
// earlier value 0 of DisableTaskMgr runs through the whole test and shows whether values are put
// back or merely deleted.
TEST_F(Veilock, OnlyTheDriveThatLockedItGetsIn) {
  // The user's own setting, to be seen again after the unlock.
  WriteDword(kSystem, "DisableTaskMgr", 0);
  const kit::EnrollHeader owner = Header();
  HWND lock = StartLock();
  ASSERT_NE(lock, nullptr);
  const std::optional<std::string> binding = ReadText(kBindingKey, "dir");
  ASSERT_TRUE(binding);

  // Another drive: its identifier differs.
  kit::EnrollHeader other = owner;
  // Twelve letters and digits, so this identifier can be encoded. The refusal must come from the
  // comparison and not from an unusable identifier.
  other.SetDeviceIdentifier("Zq9Zq9Zq9Zq9");
  WriteHeader(other);
  WaitGrace();
  // The finger would be accepted on this drive, as only its identifier was changed. The binding is
  // therefore the only thing that can stop the attempt.
  Swipe(kOwnerFinger, 2);
  PostMessageA(lock, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(VerifyDialog(lock, 2500), nullptr) << "another drive reached the verification";
  ExpectLocked(lock, "after another drive's attempt");

  // Nor with a binding value written for it from outside.
  const DWORD forgedAt = GetTickCount();
  // This text matches the drive now present, so comparing the two alone would let it in; the lock
  // also has to hold on to the identifier it was started with. The generator may return one fixed
  // number because 4711 has more than one digit; a fixed one-digit number would be drawn again
  // without end.
  WriteText(kBindingKey, "dir", *veilock::MakeBindingText("Zq9Zq9Zq9Zq9", [] { return 4711; }));
  // The refused attempt started a new grace period about 4.3 seconds after the lock, which ends by
  // about 8.3. Waiting until 9 seconds after the lock clears it: forged at 6800 ms, this sleeps
  // 2200, and past 9000 it does not sleep.
  Sleep(forgedAt - lockedAt_ < 9000 ? 9000 - (forgedAt - lockedAt_) : 0);
  PostMessageA(lock, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(VerifyDialog(lock, 2500), nullptr) << "a forged binding opened the way";
  ExpectLocked(lock, "after a forged binding");

  // The program is killed: the values stay until the next start puts back
  // what the user had and says so; its own lock sets them again and its
  // unlock gives back what the user had.
  program_.End();
  // A killed program cannot put anything back, so its values must still be found.
  for (const Policy& p : kPolicies) EXPECT_EQ(ReadDword(p.key, p.name), std::optional<DWORD>(1)) << p.name;
  WriteHeader(owner);
  // The swipe queued for the refused attempt was not used up and would otherwise be waiting for
  // the next verification.
  drive_.ClearSwipes();
  program_ = vqtest::Program::Start("Veilock.exe", "", vqtest::ExeDir());
  HWND told = WaitDialog(
      program_.Pid(), [](HWND w) { return GetDlgItem(w, 0xFFFF) != nullptr; }, 20000);
  ASSERT_NE(told, nullptr) << "the ended lock was not reported";
  EXPECT_EQ(vqtest::ControlText(told, 0xFFFF), kLockRestoredText);
  // Read while the message box is still open. The new lock has not set its policies yet, so the 0
  // can only come from putting back the old values.
  EXPECT_EQ(ReadDword(kSystem, "DisableTaskMgr"), std::optional<DWORD>(0)) << "put back before the new lock";
  EXPECT_EQ(ReadDword(kSystem, "DisableLockWorkstation"), std::nullopt);
  vqtest::PostCommand(told, IDOK);
  lock = vqtest::WaitForWindow("#32770", kTitle, program_.Pid(), 20000);
  lockedAt_ = GetTickCount();
  ASSERT_NE(lock, nullptr);
  WaitGrace();
  Swipe(kOwnerFinger, 5);
  PostMessageA(lock, WM_KEYUP, 'A', 0);
  ASSERT_NE(VerifyDialog(lock, 10000), nullptr);
  ExpectUnlocked();
  EXPECT_EQ(ReadDword(kSystem, "DisableTaskMgr"), std::optional<DWORD>(0));
  EXPECT_EQ(ReadDword(kSystem, "DisableLockWorkstation"), std::nullopt);
  EXPECT_EQ(ReadDword(kExplorer, "NoLogoff"), std::nullopt);
}

// What another process on the same desktop can do to a running lock, one row
// each: the lock stays up, comes back over the whole screen within its
// keep-in-front tick, and keeps the desktop policies set.
TEST_F(Veilock, NothingAnotherProgramPostsEndsTheLock) {
  // kStays is for messages that must have no effect. kComesBack is for changes another program can
  // really make to the windows, which the next timer tick has to repair.
  enum Expect { kStays, kComesBack };
  struct Row {
    const char* name;
    std::function<void(HWND lock, DWORD thread)> attack;
    Expect expect;
  };
  auto key = [](UINT down, UINT up, WPARAM vk, LPARAM flags) {
    return [=](HWND lock, DWORD) {
      HWND movie = GetDlgItem(lock, IDC_MOVIE);
      // Both windows get the keys, since the movie covers the lock and may have the focus in its
      // place.
      for (HWND to : {lock, movie}) {
        PostMessageA(to, down, vk, 1 | flags);
        // Bits 30 and 31 mark a key that was down and is now released, as Windows sets them for a
        // real key-up.
        PostMessageA(to, up, vk, 1 | flags | (3u << 30));
      }
    };
  };
  // The inner function copies its values, because it runs later, when the parameters of post are
  // gone.
  auto post = [](UINT msg, WPARAM wp, LPARAM lp) { return [=](HWND lock, DWORD) { PostMessageA(lock, msg, wp, lp); }; };
  // The context bit of a key message, set while Alt is held down.
  const LPARAM alt = 1 << 29;
  const Row rows[] = {
      // Window state, put right by the keep-in-front timer.
      {"made not topmost and shrunk",
       [](HWND lock, DWORD) { SetWindowPos(lock, HWND_NOTOPMOST, 10, 10, 200, 150, SWP_NOACTIVATE); }, kComesBack},
      {"hidden", [](HWND lock, DWORD) { ShowWindow(lock, SW_HIDE); }, kComesBack},
      {"minimised", [](HWND lock, DWORD) { ShowWindow(lock, SW_MINIMIZE); }, kComesBack},
      {"movie shrunk and hidden",
       [](HWND lock, DWORD) {
         HWND movie = GetDlgItem(lock, IDC_MOVIE);
         SetWindowPos(movie, nullptr, 0, 0, 10, 10, SWP_NOZORDER | SWP_NOACTIVATE);
         ShowWindow(movie, SW_HIDE);
       },
       kComesBack},
      // Messages posted from outside.
      {"WM_QUIT to its thread", [](HWND, DWORD thread) { PostThreadMessageA(thread, WM_QUIT, 0, 0); }, kStays},
      {"movie call with a made-up address",
       [](HWND lock, DWORD) {
         HWND movie = GetDlgItem(lock, IDC_MOVIE);
         for (unsigned kind : {1u, 2u, 4u}) {
           for (unsigned id : {0x66u, 0x70u, 0x7Bu, 0x7Du}) {
             // The last argument is a made-up number where a pointer could be expected. A program
             // that followed it would crash, and the row would then see the lock end.
             PostMessageA(movie, 0x83D2, MAKEWPARAM(id, kind), 0x41414141);
           }
         }
       },
       kStays},
      {"WM_CLOSE", post(WM_CLOSE, 0, 0), kStays},
      {"SC_CLOSE", post(WM_SYSCOMMAND, SC_CLOSE, 0), kStays},
      {"SC_MINIMIZE", post(WM_SYSCOMMAND, SC_MINIMIZE, 0), kStays},
      {"IDOK", post(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0), kStays},
      {"IDCANCEL", post(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0), kStays},
      {"WM_QUERYENDSESSION", post(WM_QUERYENDSESSION, 0, 0), kStays},
      {"WM_ENDSESSION", post(WM_ENDSESSION, TRUE, 0), kStays},
      // Keys.
      {"Alt+F4", key(WM_SYSKEYDOWN, WM_SYSKEYUP, VK_F4, alt), kStays},
      {"Esc", key(WM_KEYDOWN, WM_KEYUP, VK_ESCAPE, 0), kStays},
      {"Enter", key(WM_KEYDOWN, WM_KEYUP, VK_RETURN, 0), kStays},
      {"Ctrl+Esc",
       [](HWND lock, DWORD) {
         PostMessageA(lock, WM_KEYDOWN, VK_CONTROL, 1);
         PostMessageA(lock, WM_KEYDOWN, VK_ESCAPE, 1);
         PostMessageA(lock, WM_KEYUP, VK_ESCAPE, 1 | (3u << 30));
         PostMessageA(lock, WM_KEYUP, VK_CONTROL, 1 | (3u << 30));
       },
       kStays},
      {"Alt+Tab", key(WM_SYSKEYDOWN, WM_SYSKEYUP, VK_TAB, alt), kStays},
  };
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  // The full condition for a covered screen: the lock visible, not minimised, topmost and exactly
  // as large as the screen, with the movie visible in the same size.
  auto whole = [&](HWND lock) {
    RECT r{}, m{};
    GetWindowRect(lock, &r);
    GetWindowRect(GetDlgItem(lock, IDC_MOVIE), &m);
    return IsWindowVisible(lock) && !IsIconic(lock) && (GetWindowLongA(lock, GWL_EXSTYLE) & WS_EX_TOPMOST) &&
           r.left == 0 && r.top == 0 && r.right == width && r.bottom == height &&
           IsWindowVisible(GetDlgItem(lock, IDC_MOVIE)) && m.right - m.left == width && m.bottom - m.top == height;
  };
  HWND lock = nullptr;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one lock, and a new one is started only for the first row or after an attack
    // ended the old one. A failing row therefore does not drag the later ones down with it.
    if (!lock || !program_.Running()) {
      ClearUserValues();
      RegDeleteKeyValueA(HKEY_CURRENT_USER, kSystem, "DisableTaskMgr");
      lock = StartLock();
      ASSERT_NE(lock, nullptr);
    }
    // WM_QUIT is posted to a thread and not to a window, so the row needs the id of the thread
    // that runs the lock.
    const DWORD thread = GetWindowThreadProcessId(lock, nullptr);
    row.attack(lock, thread);
    if (row.expect == kComesBack) {
      // The timer comes once a second; 3500 ms allow for several ticks on a slow machine.
      EXPECT_TRUE(WaitFor([&] { return whole(lock); }, 3500)) << "not back over the whole screen";
    } else {
      // An end would come within the next ticks of the lock's own loop.
      DWORD code = 0;
      // Here an exit is the failure. 1500 ms are longer than one tick, so the timer's work after
      // the message is covered too.
      EXPECT_FALSE(program_.WaitExit(1500, &code)) << "the lock ended, code " << code;
    }
    ExpectLocked(lock, row.name);
    EXPECT_TRUE(whole(lock));
    // Input after the grace period opens the verification: close it again.
    HWND verify = VerifyDialog(lock, 0);
    // Key rows can start an attempt once the grace period is over. While it runs the keep-in-front
    // timer is off, so the dialog is closed to give the next row a lock in its usual state.
    if (verify) {
      vqtest::PostCommand(verify, IDCANCEL);
      EXPECT_TRUE(vqtest::WaitWindowGone(verify, 10000));
    }
  }
  program_.End();
}

// A lock that ends without its owner (killed here) leaves the desktop
// switched off only until the next program of the suite starts: that one
// puts back what the user had and says so.
TEST_F(Veilock, AKilledLockIsUndoneAndReportedByTheNextProgram) {
  // A value of 0 tells the two outcomes apart: putting back gives 0, while deleting would leave
  // nothing.
  WriteDword(kSystem, "DisableTaskMgr", 0);
  struct Row {
    const char* program;
    const char* args;
  };
  for (const Row& row : {Row{"Dudarara.exe", ""}, Row{"KXPassid.exe", "/M"}, Row{"KXEnroll.exe", ""}}) {
    SCOPED_TRACE(row.program);
    HWND lock = StartLock();
    ASSERT_NE(lock, nullptr);
    ExpectLocked(lock, "before the kill");
    // Ends the process from outside, so none of the unlock steps run and the four policies stay at
    // 1.
    program_.End();
    vqtest::Program next = vqtest::Program::Start(row.program, row.args, vqtest::ExeDir());
    HWND told = WaitDialog(
        next.Pid(), [](HWND w) { return GetDlgItem(w, 0xFFFF) != nullptr; }, 20000);
    ASSERT_NE(told, nullptr) << "nothing was said";
    EXPECT_EQ(vqtest::ControlText(told, 0xFFFF), kLockRestoredText);
    EXPECT_EQ(ReadDword(kSystem, "DisableTaskMgr"), std::optional<DWORD>(0));
    for (const Policy& p : kPolicies) {
      // The other three did not exist before the lock, so putting them back means deleting them.
      if (std::string(p.name) != "DisableTaskMgr") EXPECT_EQ(ReadDword(p.key, p.name), std::nullopt) << p.name;
    }
    vqtest::PostCommand(told, IDOK);
    // Once put back, nothing is said again.
    next.End();
    HandBackSuiteMutex();
    vqtest::Program again = vqtest::Program::Start(row.program, row.args, vqtest::ExeDir());
    // A box within 2 seconds would mean that the kept values were still there after they had been
    // put back.
    EXPECT_EQ(WaitDialog(
                  again.Pid(), [](HWND w) { return GetDlgItem(w, 0xFFFF) != nullptr; }, 2000),
              nullptr);
    again.End();
    HandBackSuiteMutex();
  }
}

// Wine reports the Windows version named under AppDefaults to the program.
class ReportedVersion {
 public:
  explicit ReportedVersion(const char* version) {
    // Has to be in place before Veilock.exe starts, so the object is created ahead of StartLock
    // and lives until the end of the test.
    RegSetKeyValueA(HKEY_CURRENT_USER, kKey, "Version", REG_SZ, version, static_cast<DWORD>(strlen(version) + 1));
  }
  ~ReportedVersion() { RegDeleteTreeA(HKEY_CURRENT_USER, kKey); }

 private:
  // The name of the program is part of the key, so the test process itself and the other programs
  // keep their usual version.
  static constexpr const char* kKey = "Software\\Wine\\AppDefaults\\Veilock.exe";
};

// Windows 98 is class 3, which is not above kLastNineXClass, so the lock also sets the screen
// saver entry here. The four policies are set as on other systems.
TEST_F(Veilock, OnWindows98ItIsTheRunningScreenSaverWhileLocked) {
  ReportedVersion win98("win98");
  HWND lock = StartLock();
  ASSERT_NE(lock, nullptr);
  ExpectLocked(lock, "locked on Windows 98");
  const std::optional<std::string> saver = ReadText(kDesktop, "SCRNSAVE.EXE");
  ASSERT_TRUE(saver);
  // Case is ignored because Windows file names do not distinguish it, and the program may report
  // its own path in another spelling. The -1 lengths mean that both strings end at their NUL.
  EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, saver->c_str(), -1,
                           (vqtest::ExeDir() + "\\Veilock.exe").c_str(), -1),
            CSTR_EQUAL)
      << *saver;
  WaitGrace();
  Swipe(kOwnerFinger, 6);
  PostMessageA(lock, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  ASSERT_NE(VerifyDialog(lock, 10000), nullptr);
  ExpectUnlocked();
  EXPECT_EQ(ReadText(kDesktop, "SCRNSAVE.EXE"), saverBefore_);
  for (const Policy& p : kPolicies) EXPECT_EQ(ReadDword(p.key, p.name), std::nullopt) << p.name;
}

// Both cases must end in the same message with nothing changed. The second identifier has the
// right length of 12, so it is its punctuation that makes the binding impossible.
TEST_F(Veilock, RefusesToLockADriveThatIsNotSetUp) {
  struct Case {
    const char* name;
    std::function<void(kit::EnrollHeader&)> change;
  };
  const Case cases[] = {
      {"not set up", [](kit::EnrollHeader& h) { h.SetSetupDone(false); }},
      {"identifier that cannot be encoded", [](kit::EnrollHeader& h) { h.SetDeviceIdentifier("AB-CD_EF.GH!"); }},
  };
  const kit::EnrollHeader original = Header();
  for (const Case& c : cases) {
    kit::EnrollHeader h = original;
    c.change(h);
    WriteHeader(h);
    program_ = vqtest::Program::Start("Veilock.exe", "", vqtest::ExeDir());
    HWND box = WaitDialog(
        program_.Pid(), [](HWND w) { return GetDlgItem(w, 0xFFFF) != nullptr; }, 20000);
    ASSERT_NE(box, nullptr) << c.name;
    EXPECT_EQ(vqtest::ControlText(box, 0xFFFF),
              "Notice:\n  Please enroll the fingerprint or set up the password first.")
        << c.name;
    vqtest::SaveScreenshot(box, "veilock_not_set_up");
    vqtest::PostCommand(box, IDOK);
    DWORD code = 0xFFFF;
    EXPECT_TRUE(program_.WaitExit(10000, &code)) << c.name;
    // The dialog was ended as cancelled, so the exit code is 0 and not the 1 of an unlock.
    EXPECT_EQ(code, 0u);
    // The refusal comes before the policies are set and before a binding is stored, so neither may
    // be found.
    for (const Policy& p : kPolicies) EXPECT_EQ(ReadDword(p.key, p.name), std::nullopt) << c.name << p.name;
    EXPECT_EQ(ReadText(kBindingKey, "dir"), std::nullopt) << c.name;
    // Puts the good header back, so that each case differs from it in one point only.
    WriteHeader(original);
  }
}

}  // namespace
