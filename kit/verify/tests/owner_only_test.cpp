// Nobody but the owner gets past the verification: the built programs on an
// emulated drive, with this test process doing what a second program on the
// same desktop can do (tick hidden boxes, post clicks), a stranger's finger
// on the sensor, and headers that no program of the suite writes. Each row
// names the attack; the owner's own ways in are rows too.
#include "enroll_header.h"
#include "enrolled_fingers.h"
#include "program_controls.h"
#include "program_driver.h"
#include "test_drive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kOwner = 21;  // the drive owner's synthetic finger, enrolled on spot 3
constexpr int kStranger = 977;
constexpr uint8_t kRead = 18, kWrite = 19;
const char kWrongFinger[] = "Please use the same finger in the enrolling process";
const char kSystem[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

enum class Target { kPassid, kVeilock, kEnroll };

const char* Name(Target t) {
  switch (t) {
    case Target::kPassid:
      return "KXPassid";
    case Target::kVeilock:
      return "Veilock";
    case Target::kEnroll:
      return "KXEnroll";
  }
  return "";
}

// The verification dialog's controls in each program.
const ProgramControls& IdsOf(Target t) {
  switch (t) {
    case Target::kPassid:
      return kPassidControls;
    case Target::kVeilock:
      return kVeilockControls;
    case Target::kEnroll:
      break;
  }
  return kEnrollControls;
}

bool IsBox(HWND h) { return vqtest::Control(h, 0xFFFF) != nullptr; }

emu::SwipeSpec Swipe(int finger, int impression) {
  emu::SwipeSpec s;
  s.finger = finger;
  s.impression = impression;
  return s;
}

std::optional<DWORD> PolicyValue(const char* name) {
  DWORD v = 0, size = sizeof v;
  if (RegGetValueA(HKEY_CURRENT_USER, kSystem, name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return v;
}

// A program ended from outside leaves the suite's mutex abandoned, which the
// next program takes for a busy drive once: taken and handed back here.
void HandBackSuiteMutex() {
  HANDLE m = CreateMutexA(nullptr, FALSE, "VQ_ZT7340");
  if (!m) return;
  const DWORD wait = WaitForSingleObject(m, 0);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(m);
  CloseHandle(m);
}

class OwnerOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    std::string error;
    ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 3, kOwner, 7, &error)) << error;
    owner_ = Header();
  }
  void TearDown() override { EndProgram(); }

  // Ends the program; a lock ended that way leaves its values behind, which
  // the next program would report: they are cleared here.
  void EndProgram() {
    program_.End();
    HandBackSuiteMutex();
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\USB\\USB Harbix");
    for (const char* name : {"DisableTaskMgr", "DisableLockWorkstation", "DisableChangePassword"}) {
      RegDeleteKeyValueA(HKEY_CURRENT_USER, kSystem, name);
    }
    RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
                       "NoLogoff");
  }

  kit::EnrollHeader Header() { return kit::EnrollHeader::FromSector(drive_.ReadPrivate(0, 1).data()); }
  void Write(const kit::EnrollHeader& h) {
    ASSERT_TRUE(drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end())));
  }
  // The owner's header with the key seeds the drive holds now: a row that
  // let someone in renewed the keys, and the next row must still find them.
  kit::EnrollHeader OwnerNow() {
    const kit::EnrollHeader now = Header();
    kit::EnrollHeader h = owner_;
    h.SetKeyDerivedFlag(now.KeyDerivedFlag());
    h.SetKeySeed(now.KeySeed());
    h.SetPrevKeySeed(now.PrevKeySeed());
    return h;
  }

  // Starts the program and answers its verification dialog (null when none
  // came). Veilock is locked first and the dialog opened by a click after
  // the grace period.
  HWND StartVerification(Target t) {
    switch (t) {
      case Target::kPassid:
        program_ = vqtest::Program::Start("KXPassid.exe", "/M", vqtest::ExeDir());
        return vqtest::WaitForWindow("#32770", "Change password", program_.Pid(), 20000);
      case Target::kEnroll:
        program_ = vqtest::Program::Start("KXEnroll.exe", "", vqtest::ExeDir());
        return vqtest::WaitForDialog(
            program_.Pid(),
            [](HWND h) {
              return vqtest::WindowText(h) == "Change password" ||
                     vqtest::Control(h, kEnrollControls.fingerMapLevel) != nullptr;
            },
            20000);
      case Target::kVeilock: {
        program_ = vqtest::Program::Start("Veilock.exe", "", vqtest::ExeDir());
        lock_ = vqtest::WaitForWindow("#32770", "Nightpane Lock", program_.Pid(), 20000);
        if (!lock_) return nullptr;
        Sleep(4300);  // the lock's grace period, in whole seconds of its own clock
        PostMessageA(lock_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        HWND lock = lock_;
        return vqtest::WaitForDialog(
            program_.Pid(),
            [lock](HWND h) {
              return GetWindow(h, GW_OWNER) == lock && vqtest::Control(h, kVeilockControls.verifyStatus) != nullptr;
            },
            20000);
      }
    }
    return nullptr;
  }

  // Whether the program let the user in: KXPassid opened the unit, Veilock
  // ended its lock, KXEnroll showed its finger map. Waits up to `ms` for it.
  bool GotIn(Target t, DWORD ms) {
    return vqtest::WaitFor(
        [&] {
          switch (t) {
            case Target::kPassid:
              return drive_.RightOpen(kRead) && drive_.RightOpen(kWrite);
            case Target::kVeilock:
              return !program_.Running();
            case Target::kEnroll:
              return vqtest::FindDialog(program_.Pid(), nullptr, [](HWND h) {
                       return vqtest::Control(h, kEnrollControls.fingerMapLevel) != nullptr &&
                              vqtest::Control(h, kEnrollControls.fingerMapSpot0) != nullptr;
                     }) != nullptr;
          }
          return false;
        },
        ms);
  }

  // A unit that a row let someone into is locked again for the next row.
  void RelockIfOpen() {
    if (!drive_.RightOpen(kRead) && !drive_.RightOpen(kWrite)) return;
    vqtest::Program lock = vqtest::Program::Start("KXPassid.exe", "/M", vqtest::ExeDir());
    ASSERT_TRUE(lock.WaitExit(30000));
    ASSERT_FALSE(drive_.RightOpen(kRead) || drive_.RightOpen(kWrite));
  }

  // The attack is over and the program must not have let anyone in: the
  // verification is closed as its user would close it; KXPassid and KXEnroll
  // then end by themselves with the unit locked and no finger map shown,
  // Veilock goes back to its lock with the policies still set.
  void StaysOut(Target t, HWND verify) {
    EXPECT_FALSE(GotIn(t, 0));
    vqtest::PostCommand(verify, IDCANCEL);
    EXPECT_TRUE(vqtest::WaitWindowGone(verify, 10000));
    if (t == Target::kVeilock) {
      EXPECT_TRUE(program_.Running());
      EXPECT_TRUE(IsWindowVisible(lock_)) << "the lock is still up";
      EXPECT_EQ(PolicyValue("DisableTaskMgr"), std::optional<DWORD>(1));
      return;
    }
    EXPECT_FALSE(GotIn(t, 0));
    EXPECT_TRUE(program_.WaitExit(30000)) << "it did not end after the verification closed";
    EXPECT_FALSE(drive_.RightOpen(kRead) || drive_.RightOpen(kWrite)) << "the unit opened";
  }

  vqtest::TestDrive drive_;
  vqtest::Program program_;
  HWND lock_ = nullptr;
  kit::EnrollHeader owner_;
};

enum class Outcome { kNoDialog, kRefused, kAccepted };

// Another program ticks the rescue box, clicks it and presses OK in the
// rescue dialog with what it typed (or nothing). Refused: a box says so;
// accepted: the rescue dialog goes without one.
Outcome RescueAttack(HWND verify, DWORD pid, const ProgramControls& ids, const char* typed) {
  const int checkId = ids.rescueCheck;
  HWND check = vqtest::Control(verify, checkId);
  if (!check) return Outcome::kNoDialog;
  SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
  PostMessageA(verify, WM_COMMAND, MAKEWPARAM(checkId, BN_CLICKED), reinterpret_cast<LPARAM>(check));
  HWND rescue = vqtest::WaitForDialog(
      pid, [&](HWND h) { return vqtest::Control(h, ids.rescueEdit) != nullptr; }, 3000);
  if (!rescue) return Outcome::kNoDialog;
  vqtest::SetControlText(rescue, ids.rescueEdit, typed);
  vqtest::PostCommand(rescue, IDOK);
  Outcome outcome = Outcome::kNoDialog;
  vqtest::WaitFor(
      [&] {
        if (HWND box = vqtest::FindDialog(pid, nullptr, IsBox)) {
          vqtest::PostCommand(box, IDOK);
          outcome = Outcome::kRefused;
          return true;
        }
        if (!IsWindow(rescue)) outcome = Outcome::kAccepted;
        return outcome == Outcome::kAccepted;
      },
      30000);
  if (outcome == Outcome::kRefused) {
    vqtest::WaitWindowGone(vqtest::FindDialog(pid, nullptr, IsBox), 5000);
    vqtest::PostCommand(rescue, IDCANCEL);
    vqtest::WaitWindowGone(rescue, 5000);
  }
  return outcome;
}

TEST_F(OwnerOnly, TheRescueRouteOpensOnlyForTheStoredPassword) {
  struct Row {
    const char* name;
    Target target;
    bool rescueOn;
    const char* stored;
    const char* typed;
    bool getsIn;
  };
  const Row rows[] = {
      {"rescue off as KXEnroll stores it, empty entry", Target::kPassid, false, "", "", false},
      {"rescue off as KXEnroll stores it, empty entry", Target::kVeilock, false, "", "", false},
      {"rescue on with an empty password, empty entry", Target::kPassid, true, "", "", false},
      {"rescue on with an empty password, empty entry", Target::kVeilock, true, "", "", false},
      {"rescue on, empty entry", Target::kPassid, true, "pw123", "", false},
      {"rescue off with a password left, that password", Target::kPassid, false, "pw123", "pw123", false},
      {"the owner's password", Target::kPassid, true, "pw123", "pw123", true},
      {"the owner's password", Target::kVeilock, true, "pw123", "pw123", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(Name(row.target)) + ": " + row.name);
    kit::EnrollHeader h = OwnerNow();
    h.SetRescuePasswordOn(row.rescueOn);
    h.SetRescuePassword(row.stored);
    Write(h);
    HWND verify = StartVerification(row.target);
    ASSERT_NE(verify, nullptr) << "no verification dialog";
    const ProgramControls& ids = IdsOf(row.target);
    const bool shown = IsWindowVisible(vqtest::Control(verify, ids.rescueCheck)) != FALSE;
    EXPECT_EQ(shown, row.rescueOn && row.stored[0] != '\0') << "the box is shown exactly when the route is open";
    const Outcome outcome = RescueAttack(verify, program_.Pid(), ids, row.typed);
    EXPECT_EQ(outcome == Outcome::kAccepted, row.getsIn);
    if (row.getsIn) {
      EXPECT_TRUE(GotIn(row.target, 60000));
      EXPECT_TRUE(program_.WaitExit(30000));
    } else {
      StaysOut(row.target, verify);
    }
    EndProgram();
    RelockIfOpen();
  }
  Write(OwnerNow());
}

// Headers whose levels or flags no enrolment writes: a stranger's swipe
// must not match, and KXEnroll must not take the drive for an open one.
TEST_F(OwnerOnly, NoStrangerGetsPastALevelOrFlagOutOfRange) {
  struct Row {
    const char* name;
    Target target;
    std::function<void(kit::EnrollHeader&)> change;
  };
  auto randomHeader = [](kit::EnrollHeader& h) {
    uint32_t x = 20261217;
    for (int i = 0; i < kit::kSectorSize; ++i) {
      x = x * 1103515245u + 12345u;
      h.data()[i] = static_cast<uint8_t>(x >> 16);
    }
  };
  const Row rows[] = {
      {"level 0", Target::kPassid, [](kit::EnrollHeader& h) { h.SetFingerLevel(3, 0); }},
      {"level 0xFF", Target::kPassid, [](kit::EnrollHeader& h) { h.SetFingerLevel(3, -1); }},
      {"every finger enrolled at the reset level 0xFF", Target::kPassid,
       [](kit::EnrollHeader& h) {
         for (int f = 0; f < kit::kFingerCount; ++f) {
           if (f == 3) continue;
           h.SetFingerEnrolled(f, true);
           h.data()[kit::EnrollHeader::kFingerLevel + f] = 0xFF;
         }
       }},
      {"level 0", Target::kVeilock, [](kit::EnrollHeader& h) { h.SetFingerLevel(3, 0); }},
      {"random header", Target::kEnroll, randomHeader},
      {"protected, level 0xFF", Target::kEnroll,
       [](kit::EnrollHeader& h) {
         h.SetProtectionOn(true);
         h.SetFingerLevel(3, -1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(Name(row.target)) + ": " + row.name);
    kit::EnrollHeader h = OwnerNow();
    row.change(h);
    Write(h);
    const std::vector<uint8_t> before = drive_.ReadPrivate(0, 1);
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(kStranger, 1)));
    HWND verify = StartVerification(row.target);
    ASSERT_NE(verify, nullptr) << "no verification dialog";
    if (row.target == Target::kEnroll) {
      EXPECT_EQ(vqtest::WindowText(verify), "Change password") << "the finger map opened without a verification";
    }
    // The stranger's swipe is taken and refused: the wrong-finger status,
    // or, where no finger counts as enrolled, the box that says so.
    const int status = IdsOf(row.target).verifyStatus;
    bool refused =
        vqtest::WaitFor(
            [&] {
              if (HWND box = vqtest::FindDialog(program_.Pid(), nullptr, IsBox)) {
                vqtest::PostCommand(box, IDOK);
                return true;
              }
              return (IsWindow(verify) && vqtest::ControlText(verify, status) == kWrongFinger) || GotIn(row.target, 0);
            },
            60000) &&
        !GotIn(row.target, 0);
    EXPECT_TRUE(refused) << "the swipe was not refused";
    if (refused) StaysOut(row.target, verify);
    if (row.target == Target::kEnroll) {
      EXPECT_EQ(drive_.ReadPrivate(0, 1), before) << "a header no program wrote is not set up over";
    }
    EndProgram();
    RelockIfOpen();
    drive_.ClearSwipes();
  }
  Write(OwnerNow());
}

TEST_F(OwnerOnly, TheOwnersSwipeStillGetsIn) {
  for (Target t : {Target::kPassid, Target::kVeilock}) {
    SCOPED_TRACE(Name(t));
    ASSERT_TRUE(drive_.QueueSwipe(Swipe(kOwner, 2)));
    ASSERT_NE(StartVerification(t), nullptr);
    EXPECT_TRUE(GotIn(t, 60000));
    EXPECT_TRUE(program_.WaitExit(30000));
    EndProgram();
  }
}

// The cases that used to end without a word.
TEST_F(OwnerOnly, WhatWentWrongIsSaid) {
  // The screen lock while KXEnroll holds the drive: the PC is not locked.
  owner_.SetProtectionOn(true);
  Write(owner_);
  vqtest::Program enroll = vqtest::Program::Start("KXEnroll.exe", "", vqtest::ExeDir());
  ASSERT_NE(vqtest::WaitForWindow("#32770", "Change password", enroll.Pid(), 20000), nullptr);
  program_ = vqtest::Program::Start("Veilock.exe", "", vqtest::ExeDir());
  HWND box = vqtest::WaitForDialog(program_.Pid(), IsBox, 20000);
  ASSERT_NE(box, nullptr) << "Veilock said nothing";
  EXPECT_EQ(vqtest::ControlText(box, 0xFFFF),
            "The PC is not locked: another program is using your USB Flash Disk. Close it, then start the lock "
            "again.");
  vqtest::PostCommand(box, IDOK);
  DWORD code = 0xFFFF;
  EXPECT_TRUE(program_.WaitExit(10000, &code));
  EXPECT_EQ(PolicyValue("DisableTaskMgr"), std::nullopt) << "no policy was set";
  enroll.End();
  HandBackSuiteMutex();

  // The drive pulled while the verification waits for a finger.
  program_ = vqtest::Program::Start("KXPassid.exe", "/M", vqtest::ExeDir());
  HWND verify = vqtest::WaitForWindow("#32770", "Change password", program_.Pid(), 20000);
  ASSERT_NE(verify, nullptr);
  ASSERT_TRUE(vqtest::WaitFor(
      [&] {
        return vqtest::ControlText(verify, kPassidControls.verifyStatus) == "Please slide your finger on the sensor.";
      },
      10000));
  ASSERT_TRUE(drive_.Drop()) << drive_.error();
  box = vqtest::WaitForDialog(program_.Pid(), IsBox, 30000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), "Your USB Flash Disk is not ready ! Please re-plug it.");
  vqtest::PostCommand(box, IDOK);
}

}  // namespace
