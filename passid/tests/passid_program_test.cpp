// KXPassid.exe as the menu starts it, on an emulated drive whose owner has an
// enrolled finger: locking, unlocking with renewed keys, its step log, and
// what it does when the drive misbehaves part-way.
#include "enroll_header.h"
#include "enrolled_fingers.h"
#include "program_driver.h"
#include "test_drive.h"
#include "unlock_key.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kOwnerFinger = 21;  // synthetic finger of the drive's owner
constexpr uint8_t kRead = 18, kWrite = 19;
const char kFactoryKey[] = VQ_FACTORY_KEY;

std::vector<std::string> StepLogs() {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE f = FindFirstFileA("c:\\??????.log", &d);
  if (f == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string n = d.cFileName;
    if (n.size() == 10 && std::all_of(n.begin(), n.begin() + 6, ::isdigit)) names.push_back(n);
  } while (FindNextFileA(f, &d));
  FindClose(f);
  return names;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < all.size()) {
    const size_t end = all.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(all.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

struct PassidRun {
  bool windowShown = false;
  DWORD exitCode = 0xFFFFFFFF;
  std::string logName;           // "HHMMSS.log", empty when none was written
  std::vector<std::string> log;  // its lines
};

class KXPassid : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    std::string error;
    ASSERT_TRUE(vqtest::EnrollSynthetic(drive_, 3, kOwnerFinger, 7, &error)) << error;
    for (const std::string& n : StepLogs()) DeleteFileA(("c:\\" + n).c_str());
  }

  kit::EnrollHeader Header() { return kit::EnrollHeader::FromSector(drive_.ReadPrivate(0, 1).data()); }

  // Starts KXPassid with `args`; with a swipe, the owner's finger is put on
  // the sensor and the verification dialog is expected.
  PassidRun Start(const std::string& args, bool swipe, int impression = 0) {
    PassidRun run;
    if (swipe) {
      emu::SwipeSpec s;
      s.finger = kOwnerFinger;
      s.impression = impression;
      EXPECT_TRUE(drive_.QueueSwipe(s));
    }
    vqtest::Program p = vqtest::Program::Start("KXPassid.exe", args, vqtest::ExeDir());
    EXPECT_TRUE(p.Valid());
    if (swipe) {
      HWND dialog = vqtest::WaitForWindow("#32770", "Change password", p.Pid(), 20000);
      run.windowShown = dialog != nullptr;
      if (dialog && !shot_) shot_ = !vqtest::SaveScreenshot(dialog, "kxpassid_verify").empty();
    } else {
      run.windowShown = vqtest::WaitForWindow(nullptr, nullptr, p.Pid(), 1500) != nullptr;
    }
    // Until it ends: a message box the run shows is read and dismissed.
    bool ended = false;
    for (int waited = 0; !ended && waited < 90000; waited += 200) {
      ended = p.WaitExit(200, &run.exitCode);
      if (!ended) {
        if (HWND box = vqtest::WaitForWindow("#32770", "", p.Pid(), 0)) {
          message_ = vqtest::ControlText(box, 0xFFFF);
          vqtest::PostCommand(box, IDOK);
        }
      }
    }
    EXPECT_TRUE(ended) << "KXPassid did not end";
    drive_.ClearSwipes();
    const std::vector<std::string> logs = StepLogs();
    if (!logs.empty()) {
      run.logName = logs.back();
      run.log = ReadLines("c:\\" + run.logName);
      for (const std::string& n : logs) DeleteFileA(("c:\\" + n).c_str());
    }
    return run;
  }

  // Locked unit, then unlocked by the owner's swipe: both rights open with
  // the key the stored seed derives.
  void ExpectUnlockedWithDerivedKey() {
    const kit::EnrollHeader h = Header();
    EXPECT_TRUE(h.KeyDerivedFlag());
    const std::string key = UnLockKeyOf(h.data(), h.KeySeed());
    EXPECT_TRUE(drive_.RightOpen(kRead));
    EXPECT_TRUE(drive_.RightOpen(kWrite));
    EXPECT_EQ(drive_.RightKey(kRead), key);
    EXPECT_EQ(drive_.RightKey(kWrite), key);
  }

  void Lock() {
    const PassidRun r = Start("/M", false);
    EXPECT_FALSE(r.windowShown);
    EXPECT_FALSE(drive_.RightOpen(kRead));
    EXPECT_FALSE(drive_.RightOpen(kWrite));
  }

  vqtest::TestDrive drive_;
  std::string message_;
  bool shot_ = false;
};

// The renewed header goes first, then the two keys.
const std::vector<std::string> kFullRenewal = {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ",
                                               "SetUnLockDevicekeyUSB_WRITE"};

TEST_F(KXPassid, UnlockLockUnlockRenewsTheKeysEachTime) {
  ASSERT_FALSE(drive_.RightOpen(kRead));
  const PassidRun first = Start("/M", true, 1);
  EXPECT_TRUE(first.windowShown);
  EXPECT_EQ(first.exitCode, 0u);
  ASSERT_EQ(first.logName.size(), 10u) << "no step log";
  EXPECT_EQ(first.log, kFullRenewal);
  kit::EnrollHeader h = Header();
  // The new seed is the minutes and seconds of the run, as the log is named.
  EXPECT_EQ(h.KeySeed(), first.logName.substr(2, 4));
  ExpectUnlockedWithDerivedKey();
  EXPECT_NE(drive_.RightKey(kRead), kFactoryKey);

  // The unit's files: written while it is open, gone while locked.
  const char letter = drive_.Letter(1);
  const std::string note = std::string(1, letter) + ":\\note.txt";
  { std::ofstream(note) << "kept"; }
  ASSERT_EQ(GetFileAttributesA(note.c_str()) != INVALID_FILE_ATTRIBUTES, true);

  Lock();
  EXPECT_EQ(GetFileAttributesA(note.c_str()), INVALID_FILE_ATTRIBUTES);

  const std::string firstSeed = h.KeySeed();
  Sleep(1100);  // a new second, so a new seed
  const PassidRun third = Start("/M", true, 2);
  EXPECT_EQ(third.log, kFullRenewal);
  h = Header();
  EXPECT_EQ(h.PrevKeySeed(), firstSeed);
  EXPECT_EQ(h.KeySeed(), third.logName.substr(2, 4));
  ExpectUnlockedWithDerivedKey();
  EXPECT_NE(GetFileAttributesA(note.c_str()), INVALID_FILE_ATTRIBUTES) << "the unit's files are back";
}

TEST_F(KXPassid, WithoutTheSwitchNothingHappens) {
  const std::vector<uint8_t> before = drive_.ReadPrivate(0, 1);
  for (const char* args : {"", "/m", "M", "-M"}) {
    const PassidRun r = Start(args, false);
    EXPECT_FALSE(r.windowShown) << args;
    EXPECT_TRUE(r.logName.empty()) << args;
  }
  EXPECT_EQ(drive_.ReadPrivate(0, 1), before);
  EXPECT_FALSE(drive_.RightOpen(kRead));
}

TEST_F(KXPassid, EndsSilentlyWhileAnotherProgramHoldsTheDrive) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "VqPassidHolderReady");
  vqtest::Program holder = vqtest::Program::Start("session_holder.exe", "VqPassidHolderReady");
  ASSERT_TRUE(holder.Valid());
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(holder.Running());
  const PassidRun r = Start("/M", false);
  EXPECT_FALSE(r.windowShown);
  EXPECT_TRUE(r.logName.empty());
  EXPECT_FALSE(drive_.RightOpen(kRead));
  holder.End();
  CloseHandle(ready);
}

TEST_F(KXPassid, SeedKeyRefusedThenPreviousSeedUnlocks) {
  Start("/M", true, 1);
  Lock();
  kit::EnrollHeader h = Header();
  const std::string current = h.KeySeed();
  // KeySeed names a key the drive never had; PrevKeySeed the key in force.
  h.SetPrevKeySeed(current);
  h.SetKeySeed(current == "1111" ? "2222" : "1111");
  ASSERT_TRUE(drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end())));
  Sleep(1100);
  const PassidRun r = Start("/M", true, 2);
  EXPECT_EQ(r.log, (std::vector<std::string>{"UnLockDevice NEW", "WritePrivateSectors", "SetUnLockDevicekeyUSB_READ",
                                             "SetUnLockDevicekeyUSB_WRITE"}));
  EXPECT_EQ(Header().PrevKeySeed(), current) << "left as it was";
  ExpectUnlockedWithDerivedKey();
}

TEST_F(KXPassid, BothSeedsRefusedThenTheFactoryKeyUnlocks) {
  kit::EnrollHeader h = Header();
  h.SetKeyDerivedFlag(true);
  h.SetKeySeed("1234");
  h.SetPrevKeySeed("4321");
  ASSERT_TRUE(drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end())));
  const PassidRun r = Start("/M", true, 1);
  EXPECT_EQ(r.log, (std::vector<std::string>{"UnLockDevice NEW", "UnLockDevice OLD", "WritePrivateSectors",
                                             "SetUnLockDevicekeyUSB_READ", "SetUnLockDevicekeyUSB_WRITE"}));
  ExpectUnlockedWithDerivedKey();
  // Never a key in the log.
  for (const std::string& line : r.log) EXPECT_EQ(line.find(kFactoryKey), std::string::npos);
}

TEST_F(KXPassid, NoCandidateAcceptedLeavesTheDriveUntouched) {
  ASSERT_TRUE(drive_.RefuseNth("key", 1, 3));  // all three verifications
  const std::vector<uint8_t> before = drive_.ReadPrivate(0, 1);
  const PassidRun r = Start("/M", true, 1);
  EXPECT_EQ(r.log, (std::vector<std::string>{"UnLockDevice NEW", "UnLockDevice OLD", "UnLockDevice DEFAULT"}));
  EXPECT_EQ(message_, "USB Flash Disk initialization fail !");
  EXPECT_EQ(drive_.ReadPrivate(0, 1), before);
  EXPECT_FALSE(drive_.RightOpen(kRead));
  EXPECT_EQ(drive_.RightKey(kRead), kFactoryKey);
  ASSERT_TRUE(drive_.ClearFaults());
  Start("/M", true, 2);
  ExpectUnlockedWithDerivedKey();
}

TEST_F(KXPassid, AVerifiedUserWhoseUnitStaysLockedIsTold) {
  // The drive stops taking key commands after the read key changed: the
  // user was verified, but the unit cannot be opened.
  ASSERT_TRUE(drive_.FailNth("key", 4, 1000));
  Start("/M", true, 1);
  EXPECT_FALSE(drive_.RightOpen(kRead) && drive_.RightOpen(kWrite));
  EXPECT_EQ(message_, "Your USB Flash Disk could not be unlocked. Please re-plug it, then try again.");
  ASSERT_TRUE(drive_.ClearFaults());
  // An unlock that works says nothing.
  message_.clear();
  Sleep(1100);
  Start("/M", true, 2);
  ExpectUnlockedWithDerivedKey();
  EXPECT_EQ(message_, "");
}

// After each fault the next run with the owner's finger unlocks the unit
// with a key the stored seeds derive.
struct Fault {
  const char* name;
  const char* kind;
  uint32_t nth;
  uint32_t count;
  std::vector<std::string> log;
  emu::FaultAction action;         // before the act (fail, refuse) or after it (lose, drop, kill)
  const char* alsoKind = nullptr;  // a second kind failing from its `alsoNth` on
  uint32_t alsoNth = 0;
  bool user = false;  // the hub road: the user may not open the system volume
};

class KXPassidFaults : public KXPassid, public ::testing::WithParamInterface<Fault> {};

TEST_P(KXPassidFaults, NextRunStillUnlocks) {
  const Fault& f = GetParam();
  const std::vector<uint8_t> headerBefore = drive_.ReadPrivate(0, 1);
  if (f.user) ASSERT_TRUE(drive_.SetAdmin(false));
  ASSERT_TRUE(drive_.FaultNth(f.kind, f.action, f.nth, f.count));
  if (f.alsoKind) {
    ASSERT_TRUE(drive_.FailNth(f.alsoKind, f.alsoNth, 1000));
  }
  const PassidRun faulty = Start("/M", true, 1);
  EXPECT_EQ(faulty.log, f.log);
  ASSERT_TRUE(drive_.ClearFaults());
  ASSERT_TRUE(drive_.Reconnect());
  // The key each right holds is one the stored seeds (or the factory key) derive.
  const kit::EnrollHeader h = Header();
  const std::vector<std::string> known = {UnLockKeyOf(h.data(), h.KeySeed()), UnLockKeyOf(h.data(), h.PrevKeySeed()),
                                          kFactoryKey};
  for (uint8_t code : {kRead, kWrite}) {
    EXPECT_NE(std::find(known.begin(), known.end(), drive_.RightKey(code)), known.end()) << int(code);
  }
  // Every enrolled record is as it was: only the seeds may have moved.
  const std::vector<uint8_t> headerAfter = drive_.ReadPrivate(0, 1);
  for (size_t i = 0; i < headerAfter.size(); ++i) {
    if (i == 2 || (i >= 110 && i < 114) || (i >= 120 && i < 124)) continue;
    ASSERT_EQ(headerAfter[i], headerBefore[i]) << "header byte " << i;
  }
  // A run that could not unlock leaves the unit locked; else lock it first.
  if (drive_.RightOpen(kRead) && drive_.RightOpen(kWrite)) Lock();
  Sleep(1100);
  const PassidRun next = Start("/M", true, 2);
  EXPECT_NE(std::find(next.log.begin(), next.log.end(), "WritePrivateSectors"), next.log.end());
  EXPECT_EQ(next.log.back(), "SetUnLockDevicekeyUSB_WRITE");
  ExpectUnlockedWithDerivedKey();
}

// Key commands of a run on a fresh drive: 1 verify read, 2 verify write,
// 3 change read, 4 change write, then the two unlocks. On the hub road each
// key command's status is read by a request of its own: status read n
// belongs to key command n.
using emu::FaultAction;
INSTANTIATE_TEST_SUITE_P(
    Renewal, KXPassidFaults,
    ::testing::Values(
        Fault{"ReadKeyChangeRefused",
              "key",
              3,
              1,
              {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ\tNO"},
              FaultAction::kRefuse},
        Fault{"WriteKeyChangeRefused",
              "key",
              4,
              1,
              {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ", "SetUnLockDevicekeyUSB_WRITE\tNO"},
              FaultAction::kRefuse},
        Fault{"HeaderWriteFails", "sector-write", 1, 1, {"WritePrivateSectors\tNO"}, FaultAction::kFail},
        Fault{"HeaderWrittenAnswerLost",
              "sector-write",
              1,
              1,
              {"WritePrivateSectors\tDONE, ANSWER LOST", "SetUnLockDevicekeyUSB_READ", "SetUnLockDevicekeyUSB_WRITE"},
              FaultAction::kLose},
        Fault{"DriveGoneAfterTheReadKeyChange",
              "key",
              4,
              1000,
              {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ",
               "SetUnLockDevicekeyUSB_WRITE\tNO ANSWER, KEY UNKNOWN"},
              FaultAction::kFail},
        // Keys and sector writes stop working after the header went ahead.
        Fault{"DriveGoneBeforeAnyKeyChange",
              "key",
              3,
              1000,
              {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ\tNO ANSWER, KEY UNKNOWN"},
              FaultAction::kFail,
              "sector-write",
              2},
        Fault{"DropRightAfterTheReadKeyChange",
              "key",
              3,
              1,
              {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ\tNO ANSWER, KEY UNKNOWN"},
              FaultAction::kDrop},
        // The user's road, as it was met: the read key changed, its status lost.
        Fault{"HubReadKeyChangeStatusLost",
              "status",
              3,
              1,
              {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ\tDONE, ANSWER LOST", "SetUnLockDevicekeyUSB_WRITE"},
              FaultAction::kFail,
              nullptr,
              0,
              true},
        Fault{"HubWriteKeyChangeStatusLost",
              "status",
              4,
              1,
              {"WritePrivateSectors", "SetUnLockDevicekeyUSB_READ", "SetUnLockDevicekeyUSB_WRITE\tDONE, ANSWER LOST"},
              FaultAction::kFail,
              nullptr,
              0,
              true},
        // Killed right after the read key changed: no line after the header's.
        Fault{"KilledAfterTheReadKeyChange", "key", 3, 1, {"WritePrivateSectors"}, FaultAction::kKill}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
