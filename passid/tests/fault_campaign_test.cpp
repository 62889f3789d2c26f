// Fault campaign over the operations that change what the drive holds for
// its owner: KXPassid's unlock with renewal and its lock, KXEnroll's set-up,
// finger store, deletion with the close-time save, and the rescue-password
// change. Each operation runs once on a clean drive with its commands
// recorded; then, for each recorded command and each fault (before the act,
// reply or status lost after it, drop after it, torn write, process killed
// after it), the operation runs again with that one fault, followed by a
// fault-free run as the owner would make it. After each: the owner is back
// in with the enrolled finger (or the rescue password where set), no finger
// or private file the owner did not delete is gone, and no state is left
// that only erasing the drive would open. On both roads.
//
// Long operations are swept at their first and last commands and a spread in
// between; VQ_CAMPAIGN_FULL=1 sweeps every command (run by hand, reported).
#include "finger_records.h"
#include "native_road.h"
#include "renewal.h"
#include "test_drive.h"
#include "unlock_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kFactoryKey = VQ_FACTORY_KEY;
constexpr uint8_t kReadCode = 18, kWriteCode = 19;
constexpr int kOwnerFinger = 1, kSecondFinger = 4, kNewFinger = 6;
const char kDeviceId[] = "K7Q2M9X4B1ZP";
const char kRescue[] = "pw4u";

struct Killed {};

// --- the drive, as the two programs see it -----------------------------------

class RoadKeys : public passid::KeyPort {
 public:
  explicit RoadKeys(vqtest::NativeRoad& road) : road_(road) {}
  bool ReadHeader(uint8_t sector[512]) override { return road_.ReadSectors(0, 1, sector); }
  bool WriteHeader(const uint8_t sector[512]) override { return road_.WriteSectors(0, 1, sector); }
  bool Verify(passid::Right r, const std::string& key) override { return road_.Key(Code(r), 0, key, key); }
  bool Change(passid::Right r, const std::string& from, const std::string& to) override {
    return road_.Key(Code(r), 4, from, to);
  }
  bool Unlock(passid::Right r, const std::string& key) override { return road_.Key(Code(r), 3, key, key); }
  bool StatusClear(passid::Right r) override {
    uint8_t v = 1;
    return road_.ReadRegister(0x22, Code(r), &v) && v == 0;
  }
  bool Lock(passid::Right r) override { return road_.Lock(Code(r)); }

 private:
  static uint8_t Code(passid::Right r) { return r == passid::Right::kRead ? kReadCode : kWriteCode; }
  vqtest::NativeRoad& road_;
};

class RoadSectors : public enroll::SectorPort {
 public:
  explicit RoadSectors(vqtest::NativeRoad& road) : road_(road) {}
  bool Read(uint32_t first, uint32_t count, uint8_t* out) override { return road_.ReadSectors(first, count, out); }
  bool Write(uint32_t first, uint32_t count, const uint8_t* in) override {
    return road_.WriteSectors(first, count, in);
  }

 private:
  vqtest::NativeRoad& road_;
};

class Steps : public passid::StepSink {
 public:
  void Line(const char* text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// The owner's templates of a finger: fixed bytes, 30 units each.
constexpr int kUnits = 30;
std::vector<uint8_t> TemplateOf(int finger, int slot) {
  std::vector<uint8_t> t(kUnits * kit::kTemplateUnit);
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(1 + (i * 13 + finger * 7 + slot * 3) % 251);
  return t;
}

// --- one drive for the whole sweep of an operation -----------------------------

constexpr uint32_t kRecordSectors = 301;  // header and every template region

class Rig {
 public:
  explicit Rig(vqtest::Road road) : road_(drive_.drive(), road) {}
  bool ok() const { return drive_.ok(); }
  vqtest::TestDrive& drive() { return drive_; }
  vqtest::NativeRoad& road() { return road_; }

  kit::EnrollHeader Header() { return kit::EnrollHeader::FromSector(drive_.ReadPrivate(0, 1).data()); }
  void PutHeader(const kit::EnrollHeader& h) {
    drive_.WritePrivate(0, std::vector<uint8_t>(h.bytes().begin(), h.bytes().end()));
  }
  void PutFinger(int f) {
    const kit::TemplateSlot slots[3] = {kit::TemplateSlot::A, kit::TemplateSlot::B, kit::TemplateSlot::C};
    kit::EnrollHeader h = Header();
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> region(kit::kTemplateRegionBytes, 0);
      const auto t = TemplateOf(f, i);
      std::copy(t.begin(), t.end(), region.begin());
      drive_.WritePrivate(kit::TemplateRegionSector(f, slots[i]), region);
      h.SetTemplateLength(f, slots[i], kUnits);
    }
    h.SetFingerEnrolled(f, true);
    h.SetFingerLevel(f, 6);
    PutHeader(h);
  }
  // A finger the header names, with the templates the owner enrolled.
  bool FingerUsable(int f) {
    const kit::EnrollHeader h = Header();
    if (!h.FingerEnrolled(f)) return false;
    const kit::TemplateSlot slots[3] = {kit::TemplateSlot::A, kit::TemplateSlot::B, kit::TemplateSlot::C};
    for (int i = 0; i < 3; ++i) {
      if (h.TemplateLength(f, slots[i]) != kUnits) return false;
      const auto region = drive_.ReadPrivate(kit::TemplateRegionSector(f, slots[i]), kit::kTemplateRegionSectors);
      const auto t = TemplateOf(f, i);
      if (region.size() < t.size() || !std::equal(t.begin(), t.end(), region.begin())) return false;
    }
    return true;
  }

  // A file of the owner on the private unit: its first sector.
  uint32_t PrivateFileSector() { return emu::LunFirstSector(drive_.State(), 1) + 64; }
  std::vector<uint8_t> PrivateFile() {
    std::vector<uint8_t> s(512);
    drive_.drive().ReadSectors(PrivateFileSector(), 1, s.data());
    return s;
  }

  void Snapshot() {
    state_ = drive_.State();
    records_ = drive_.ReadPrivate(0, kRecordSectors);
    file_ = PrivateFile();
  }
  void Restore() {
    const emu::State snap = state_;
    drive_.drive().Modify([&](emu::State& s) {
      const std::string letters = s.letters;
      s = snap;
      s.letters = letters;
    });
    drive_.WritePrivate(0, records_);
    drive_.drive().WriteSectors(PrivateFileSector(), 1, file_.data());
  }
  const std::vector<uint8_t>& SnapshotFile() const { return file_; }

 private:
  vqtest::TestDrive drive_;
  vqtest::NativeRoad road_;
  emu::State state_;
  std::vector<uint8_t> records_, file_;
};

// --- the operations --------------------------------------------------------------

// A drive the owner has set up, with one enrolled finger and protection on;
// the private unit locked with the factory key (as fresh from recovery).
void OwnedDrive(Rig& r) {
  kit::EnrollHeader h = r.Header();
  h.SetSetupDone(true);
  h.SetDeviceIdentifier(kDeviceId);
  for (int i = 0; i < kit::EnrollHeader::kMenuOptionCount; ++i) h.SetMenuOption(i, true);
  h.SetProtectionOn(true);
  for (int f = 0; f < 10; ++f) h.SetFingerEnrolled(f, false);
  h.SetRescuePasswordOn(false);
  r.PutHeader(h);
  r.PutFinger(kOwnerFinger);
  std::vector<uint8_t> file(512, 0x6B);
  r.drive().drive().WriteSectors(r.PrivateFileSector(), 1, file.data());
}

// Every step line of every run, to be checked for secrets.
std::vector<std::string>& StepLines() {
  static std::vector<std::string> lines;
  return lines;
}

passid::RenewResult Renew(Rig& r, const char* seed) {
  RoadKeys keys(r.road());
  Steps steps;
  const passid::RenewResult result = passid::UnLockAndRenew(keys, steps, seed, kFactoryKey);
  StepLines().insert(StepLines().end(), steps.lines.begin(), steps.lines.end());
  return result;
}

// The log names steps only: no key, seed or password of any run.
std::string SecretIn(const std::vector<std::string>& lines, const kit::EnrollHeader& h) {
  std::vector<std::string> secrets = {kFactoryKey, "2345", "1357", "4711", "4712", kRescue};
  for (const char* seed : {"2345", "1357", "4711", "4712"}) secrets.push_back(UnLockKeyOf(h.data(), seed));
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) {
      if (line.find(secret) != std::string::npos) return line;
    }
  }
  return "";
}

void Lock(Rig& r) {
  RoadKeys keys(r.road());
  passid::LockRights(keys);
}

bool UnitOpen(Rig& r) { return r.drive().RightOpen(kReadCode) && r.drive().RightOpen(kWriteCode); }

// KXPassid: a locked unit unlocked by the verified owner, or an open one locked.
// The fault-free run afterwards: whatever state the unit is in, the owner
// locks it if it is open and unlocks it.
std::string PassidCheck(Rig& r) {
  // The key each right holds is one the stored seeds or the factory key derive.
  const kit::EnrollHeader h = r.Header();
  const std::vector<std::string> known = {UnLockKeyOf(h.data(), h.KeySeed()), UnLockKeyOf(h.data(), h.PrevKeySeed()),
                                          kFactoryKey};
  for (uint8_t code : {kReadCode, kWriteCode}) {
    if (std::find(known.begin(), known.end(), r.drive().RightKey(code)) == known.end())
      return std::string(code == kReadCode ? "read" : "write") + " right holds a key nothing stored derives";
  }
  if (UnitOpen(r)) Lock(r);
  if (UnitOpen(r)) return "the unit does not lock";
  if (Renew(r, "4711") != passid::RenewResult::kDone) return "no key accepted on the next run";
  if (!UnitOpen(r)) return "the next run leaves the unit locked";
  if (!r.FingerUsable(kOwnerFinger)) return "the owner's finger is gone";
  if (r.PrivateFile() != r.SnapshotFile()) return "a private file changed";
  // And once more, so the renewed state renews again.
  Lock(r);
  if (Renew(r, "4712") != passid::RenewResult::kDone || !UnitOpen(r)) return "the second run leaves the unit locked";
  return "";
}

// KXEnroll: a fault-free start afterwards, and what the owner finds there.
std::string EnrollCheck(Rig& r, const std::vector<int>& kept, bool rescueMayBeSet) {
  RoadSectors sectors(r.road());
  kit::EnrollHeader h;
  const enroll::StartRoute route = enroll::PrepareStart(sectors, kDeviceId, &h);
  if (route == enroll::StartRoute::kNotReady) return "the next start cannot read or set up the drive";
  for (int f : kept) {
    if (!r.FingerUsable(f)) return "finger " + std::to_string(f) + " was lost";
  }
  if (route == enroll::StartRoute::kVerify) {
    bool usable = false;
    for (int f = 0; f < 10; ++f) usable = usable || r.FingerUsable(f);
    const auto pw = h.RescuePassword();
    const bool rescue = h.RescuePasswordOn() && rescueMayBeSet &&
                        std::string(reinterpret_cast<const char*>(pw.data()),
                                    strnlen(reinterpret_cast<const char*>(pw.data()), 8)) == kRescue;
    if (!usable && !rescue) return "protected with no usable finger and no known rescue password";
  }
  if (r.PrivateFile() != r.SnapshotFile()) return "a private file changed";
  return "";
}

std::vector<uint8_t> Templates(int f, int slot) { return TemplateOf(f, slot); }

struct Operation {
  const char* name;
  std::function<void(Rig&)> prepare;  // the drive as the owner has it before
  std::function<void(Rig&)> run;      // the operation
  std::function<std::string(Rig&)> check;
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"PassidUnlockWithRenewal", [](Rig& r) { OwnedDrive(r); }, [](Rig& r) { Renew(r, "2345"); }, PassidCheck},
      {"PassidUnlockAfterEarlierRenewal",
       [](Rig& r) {
         OwnedDrive(r);
         Renew(r, "1357");
         Lock(r);
       },
       [](Rig& r) { Renew(r, "2345"); }, PassidCheck},
      // A run cut short between its two key changes: the read right on the
      // renewed key, the write right still on the one before.
      {"PassidUnlockAfterACutRenewal",
       [](Rig& r) {
         OwnedDrive(r);
         Renew(r, "1357");
         Lock(r);
         r.drive().SetRight(kWriteCode, false, kFactoryKey);
       },
       [](Rig& r) { Renew(r, "2345"); }, PassidCheck},
      {"PassidLock",
       [](Rig& r) {
         OwnedDrive(r);
         Renew(r, "1357");
       },
       [](Rig& r) { Lock(r); }, PassidCheck},
      {"EnrollSetUp", [](Rig&) {},
       [](Rig& r) {
         RoadSectors s(r.road());
         kit::EnrollHeader h;
         enroll::PrepareStart(s, kDeviceId, &h);
       },
       [](Rig& r) { return EnrollCheck(r, {}, false); }},
      {"EnrollStoreFinger", [](Rig& r) { OwnedDrive(r); },
       [](Rig& r) {
         RoadSectors s(r.road());
         const auto a = Templates(kNewFinger, 0), b = Templates(kNewFinger, 1), c = Templates(kNewFinger, 2);
         const uint8_t* const t[3] = {a.data(), b.data(), c.data()};
         const int lengths[3] = {kUnits, kUnits, kUnits};
         enroll::StoreFinger(s, kNewFinger, 7, t, lengths);
       },
       [](Rig& r) { return EnrollCheck(r, {kOwnerFinger}, false); }},
      {"EnrollDeleteLastFingerThenSave", [](Rig& r) { OwnedDrive(r); },
       [](Rig& r) {
         RoadSectors s(r.road());
         enroll::DeleteFinger(s, kOwnerFinger);
         enroll::SaveSettings(s, false, "", true);
       },
       [](Rig& r) { return EnrollCheck(r, {}, false); }},
      {"EnrollDeleteOneOfTwoThenSave",
       [](Rig& r) {
         OwnedDrive(r);
         r.PutFinger(kSecondFinger);
       },
       [](Rig& r) {
         RoadSectors s(r.road());
         enroll::DeleteFinger(s, kSecondFinger);
         enroll::SaveSettings(s, false, "", true);
       },
       [](Rig& r) { return EnrollCheck(r, {kOwnerFinger}, false); }},
      {"EnrollRescuePasswordSet", [](Rig& r) { OwnedDrive(r); },
       [](Rig& r) {
         RoadSectors s(r.road());
         enroll::SaveSettings(s, true, kRescue, true);
       },
       [](Rig& r) { return EnrollCheck(r, {kOwnerFinger}, true); }},
      {"EnrollRescueOnlyThenDeleteLastFinger",
       [](Rig& r) {
         OwnedDrive(r);
         RoadSectors s(r.road());
         enroll::SaveSettings(s, true, kRescue, true);
       },
       [](Rig& r) {
         RoadSectors s(r.road());
         enroll::DeleteFinger(s, kOwnerFinger);
         enroll::SaveSettings(s, true, kRescue, true);
       },
       [](Rig& r) { return EnrollCheck(r, {}, true); }},
  };
  return ops;
}

// --- the sweep --------------------------------------------------------------------

const emu::FaultAction kFaults[] = {emu::FaultAction::kFail, emu::FaultAction::kLose, emu::FaultAction::kDrop,
                                    emu::FaultAction::kTorn, emu::FaultAction::kKill};

// Which recorded commands are struck: every one when the operation is short
// or the full sweep is asked for; else the first, the last and an even
// spread of about `kSpread` in between.
constexpr size_t kSpread = 10;
std::vector<size_t> FaultPoints(size_t n) {
  std::vector<size_t> points;
  const char* full = std::getenv("VQ_CAMPAIGN_FULL");
  if (n <= kSpread + 2 || (full && std::string(full) == "1")) {
    for (size_t i = 0; i < n; ++i) points.push_back(i);
    return points;
  }
  for (size_t k = 0; k <= kSpread + 1; ++k) points.push_back(k * (n - 1) / (kSpread + 1));
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

struct Case {
  const Operation* op;
  vqtest::Road road;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& i) {
  return std::string(i.param.op->name) + (i.param.road == vqtest::Road::kScsi ? "_Scsi" : "_Hub");
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Operation& op : Operations()) {
    for (vqtest::Road road : {vqtest::Road::kScsi, vqtest::Road::kHub}) cases.push_back({&op, road});
  }
  return cases;
}

class FaultCampaign : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    emu::SetKillHandler([] { throw Killed{}; });
  }
  void TearDown() override { emu::SetKillHandler(nullptr); }
};

TEST_P(FaultCampaign, NoSingleFaultLocksTheOwnerOut) {
  const Operation& op = *GetParam().op;
  Rig rig(GetParam().road);
  ASSERT_TRUE(rig.ok()) << rig.drive().error();
  op.prepare(rig);
  rig.Snapshot();

  // The clean run: the commands that may change the drive, and its outcome.
  ASSERT_TRUE(rig.drive().StartRecording());
  op.run(rig);
  ASSERT_TRUE(rig.drive().StopRecording());
  const std::vector<emu::RecordedCommand> commands = rig.drive().Recorded();
  ASSERT_FALSE(commands.empty()) << "the operation changed nothing";
  EXPECT_EQ(op.check(rig), "") << "the clean run";

  size_t tried = 0, lockouts = 0;
  for (size_t i : FaultPoints(commands.size())) {
    const emu::RecordedCommand& c = commands[i];
    for (emu::FaultAction fault : kFaults) {
      // A torn write needs a write.
      if (fault == emu::FaultAction::kTorn && c.kind != "sector-write") continue;
      rig.Restore();
      StepLines().clear();
      ASSERT_TRUE(rig.drive().FaultNth(c.kind, fault, c.nth));
      try {
        op.run(rig);
      } catch (const Killed&) {
      }
      ASSERT_TRUE(rig.drive().ClearFaults());
      ASSERT_TRUE(rig.drive().Reconnect());
      const std::string why = op.check(rig);
      EXPECT_EQ(SecretIn(StepLines(), rig.Header()), "") << "a step line holds a secret";
      ++tried;
      if (!why.empty()) ++lockouts;
      EXPECT_EQ(why, "") << "command " << i + 1 << " of " << commands.size() << " (" << c.kind << " " << c.what
                         << "), fault " << emu::FaultActionName(fault);
    }
  }
  // For the report: points and faults tried, lock-outs found.
  RecordProperty("fault_points", static_cast<int>(commands.size()));
  RecordProperty("faults_tried", static_cast<int>(tried));
  RecordProperty("lockouts", static_cast<int>(lockouts));
  std::printf("[campaign] %s %s: %zu commands, %zu faults tried, %zu lock-outs\n", op.name,
              GetParam().road == vqtest::Road::kScsi ? "scsi" : "hub", commands.size(), tried, lockouts);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultCampaign, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
