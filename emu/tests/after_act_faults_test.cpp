// Faults after the drive has acted: the command is carried out and its reply
// (or, on the hub road, its separately read status) is lost; the drive drops
// off the bus right after acting; a multi-sector write lands only partly; the
// sender is killed between two commands. And the record of the commands that
// may change the drive, from which a campaign picks its fault points.
#include "emu_test_util.h"

namespace {

using emutest::Cdb;
using emutest::DriveTest;

const std::string kFactory = VQ_FACTORY_KEY;

void AddRule(emu::Drive& d, const std::string& kind, emu::FaultAction action, uint32_t nth) {
  ASSERT_TRUE(d.Modify([&](emu::State& s) { s.faults.push_back({kind, action, nth, 1, 0}); }));
}

// Private-unit read key (AccessCode 18) changed from the factory key to "NEW".
emutest::Reply ScsiChangeReadKey(emu::Drive& d) {
  return emutest::RunOut(d, Cdb({0xCA, 0x30, 18, 4}), emutest::KeyBlock(kFactory, "NEW"));
}

bool HubChangeReadKey(emu::Drive& d) {
  return emutest::Push(d, emutest::KeyBlock(kFactory, "NEW")) && d.Tunnel(0x60, 18 | 4 << 8, 2).completed;
}

std::vector<uint8_t> Sectors(uint8_t fill, uint32_t count) { return std::vector<uint8_t>(count * 512, fill); }

emutest::Reply ScsiWrite(emu::Drive& d, uint32_t lba, const std::vector<uint8_t>& data) {
  const uint32_t count = static_cast<uint32_t>(data.size() / 512);
  return emutest::RunOut(d,
                         Cdb({0xCA, 0x41, int(lba >> 24), int(lba >> 16 & 0xFF), int(lba >> 8 & 0xFF), int(lba & 0xFF),
                              int(count >> 8), int(count & 0xFF)}),
                         data);
}

std::vector<uint8_t> Read(emu::Drive& d, uint32_t lba, uint32_t count) {
  std::vector<uint8_t> out(count * 512);
  EXPECT_TRUE(d.ReadSectors(lba, count, out.data()));
  return out;
}

bool HubWriteSector(emu::Drive& d, uint32_t lba, const std::vector<uint8_t>& sector) {
  return d.Tunnel(0x50, static_cast<uint16_t>(lba), 4).completed &&
         d.Tunnel(0x51, static_cast<uint16_t>(lba >> 16), 4).completed && emutest::Push(d, sector) &&
         d.Tunnel(0x53, 0, 4).completed;
}

TEST_F(DriveTest, ALostReplyOnScsiComesAfterTheKeyHasChanged) {
  AddRule(drive(), "key", emu::FaultAction::kLose, 1);
  EXPECT_FALSE(ScsiChangeReadKey(drive()).outcome.delivered);
  EXPECT_EQ(emu::KeyText(state().rights[2].key), "NEW");
  // The drive stays on the bus and answers the next command.
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x11, 2}), 512).outcome.status, 0);
}

TEST_F(DriveTest, OnTheHubRoadTheKeyCommandIsTakenAndItsStatusReadIsLost) {
  ASSERT_TRUE(OpenSession());
  AddRule(drive(), "key", emu::FaultAction::kLose, 1);
  EXPECT_TRUE(HubChangeReadKey(drive()));
  EXPECT_FALSE(drive().Tunnel(0x30, 0, 2).completed);
  EXPECT_EQ(emu::KeyText(state().rights[2].key), "NEW");
  // Only that one status read is lost.
  EXPECT_EQ(emutest::TunnelStatus(drive()), (std::vector<uint8_t>{0, 0}));
}

TEST_F(DriveTest, AFailedStatusReadAfterAKeyChangeIsAFaultAfterTheAct) {
  // The same through a rule on the status read itself, as the tool sets it.
  ASSERT_TRUE(OpenSession());
  AddRule(drive(), "status", emu::FaultAction::kFail, 1);
  EXPECT_TRUE(HubChangeReadKey(drive()));
  EXPECT_FALSE(drive().Tunnel(0x30, 0, 2).completed);
  EXPECT_EQ(emu::KeyText(state().rights[2].key), "NEW");
}

TEST_F(DriveTest, ADropAfterTheActLeavesTheChangeAndNoDrive) {
  AddRule(drive(), "key", emu::FaultAction::kDrop, 1);
  EXPECT_FALSE(ScsiChangeReadKey(drive()).outcome.delivered);
  emu::State s = state();
  EXPECT_EQ(emu::KeyText(s.rights[2].key), "NEW");
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(emutest::RunIn(drive(), Cdb({0xF5}), 2).outcome.delivered);
  EXPECT_FALSE(drive().Tunnel(0x10, 0xAA55, 8).completed);
}

TEST_F(DriveTest, ADropAfterAHubSectorWriteKeepsTheSector) {
  ASSERT_TRUE(OpenSession());
  AddRule(drive(), "sector-write", emu::FaultAction::kDrop, 1);
  EXPECT_FALSE(HubWriteSector(drive(), 7, Sectors(0x42, 1)));
  EXPECT_EQ(Read(drive(), 7, 1), Sectors(0x42, 1));
  EXPECT_FALSE(state().connected);
}

TEST_F(DriveTest, ATornMultiSectorWriteLandsItsFirstHalfOnly) {
  ASSERT_TRUE(ScsiWrite(drive(), 10, Sectors(0x11, 4)).outcome.status == 0);
  AddRule(drive(), "sector-write", emu::FaultAction::kTorn, 1);
  EXPECT_FALSE(ScsiWrite(drive(), 10, Sectors(0x22, 4)).outcome.delivered);
  std::vector<uint8_t> want = Sectors(0x22, 2);
  const auto old = Sectors(0x11, 2);
  want.insert(want.end(), old.begin(), old.end());
  EXPECT_EQ(Read(drive(), 10, 4), want);
  EXPECT_TRUE(state().connected);
}

TEST_F(DriveTest, ATornOneSectorWriteLandsHalfTheSectorOnEitherRoad) {
  std::vector<uint8_t> want(512, 0x33);
  std::fill(want.begin(), want.begin() + 256, 0x44);
  ASSERT_EQ(ScsiWrite(drive(), 20, Sectors(0x33, 1)).outcome.status, 0);
  AddRule(drive(), "sector-write", emu::FaultAction::kTorn, 1);
  EXPECT_FALSE(ScsiWrite(drive(), 20, Sectors(0x44, 1)).outcome.delivered);
  EXPECT_EQ(Read(drive(), 20, 1), want);

  ASSERT_EQ(ScsiWrite(drive(), 21, Sectors(0x33, 1)).outcome.status, 0);
  ASSERT_TRUE(OpenSession());
  AddRule(drive(), "sector-write", emu::FaultAction::kTorn, 1);
  EXPECT_FALSE(HubWriteSector(drive(), 21, Sectors(0x44, 1)));
  EXPECT_EQ(Read(drive(), 21, 1), want);
}

struct KilledHere {};

TEST_F(DriveTest, AKillEndsTheSenderAfterTheDriveHasActedAndAnswered) {
  emu::SetKillHandler([] { throw KilledHere{}; });
  AddRule(drive(), "key", emu::FaultAction::kKill, 1);
  EXPECT_THROW(ScsiChangeReadKey(drive()), KilledHere);
  emu::SetKillHandler(nullptr);
  EXPECT_EQ(emu::KeyText(state().rights[2].key), "NEW");
  EXPECT_TRUE(state().connected);
}

#ifndef _WIN32
// (Under Wine the default is seen on the programs themselves.)
TEST(KillDefault, TheProcessEndsAtOnce) {
  // The default ends the process; seen from outside, in a death test.
  EXPECT_EXIT(
      {
        emutest::TempFolder folder;
        std::string error;
        emu::CreateOptions o;
        o.serial = "VQ7340TEST000002";
        if (!emu::CreateDrive(folder.Sub("d"), o, &error)) std::_Exit(1);
        auto d = emu::Drive::Open(folder.Sub("d"), &error);
        d->Modify([](emu::State& s) { s.faults.push_back({"page-read", emu::FaultAction::kKill, 1, 1, 0}); });
        emutest::RunIn(*d, Cdb({0xCA, 0x11, 2}), 512);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(137), "");
}
#endif

TEST_F(DriveTest, ActionsAfterTheActTravelThroughTheDriveFolder) {
  // Another process reads the rule from the state file: every action by name.
  for (emu::FaultAction a : {emu::FaultAction::kFail, emu::FaultAction::kRefuse, emu::FaultAction::kLose,
                             emu::FaultAction::kDrop, emu::FaultAction::kTorn, emu::FaultAction::kKill}) {
    emu::State s;
    s.faults.push_back({"key", a, 3, 2, 1});
    s.loseNextStatus = true;
    emu::State back;
    ASSERT_TRUE(emu::Deserialize(emu::Serialize(s), &back));
    ASSERT_EQ(back.faults.size(), 1u);
    EXPECT_EQ(back.faults[0].action, a) << emu::FaultActionName(a);
    EXPECT_TRUE(back.loseNextStatus);
  }
}

TEST_F(DriveTest, TheRecordListsTheChangingCommandsWithTheirPlaceAmongTheirKind) {
  ASSERT_TRUE(drive().StartRecording());
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x11, 2}), 512).outcome.status, 0);  // read: not listed
  EXPECT_EQ(emutest::RunOut(drive(), Cdb({0xCA, 0x30, 18, 0}), emutest::KeyBlock(kFactory, kFactory)).outcome.status,
            0);                                                       // key 1
  EXPECT_EQ(ScsiWrite(drive(), 5, Sectors(1, 2)).outcome.status, 0);  // sector-write 1
  ASSERT_TRUE(OpenSession());
  EXPECT_TRUE(HubChangeReadKey(drive()));  // key 2
  EXPECT_EQ(emutest::TunnelStatus(drive()), (std::vector<uint8_t>{0, 0}));
  ASSERT_TRUE(drive().StopRecording());
  EXPECT_EQ(ScsiWrite(drive(), 5, Sectors(1, 2)).outcome.status, 0);  // after the stop: not listed

  const auto list = drive().Recorded();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind, "key");
  EXPECT_EQ(list[0].nth, 1u);
  EXPECT_EQ(list[0].road, "scsi");
  EXPECT_EQ(list[0].what, "code=18 op=0");
  EXPECT_EQ(list[1].kind, "sector-write");
  EXPECT_EQ(list[1].what, "lba=5");
  EXPECT_EQ(list[2].kind, "key");
  EXPECT_EQ(list[2].nth, 2u);
  EXPECT_EQ(list[2].road, "hub");
  EXPECT_EQ(list[2].what, "code=18 op=4");
}

TEST_F(DriveTest, ARuleBuiltFromTheRecordStrikesTheRecordedCommand) {
  // Record a run, then strike its second key command only, after the act.
  auto run = [&] {
    emutest::RunOut(drive(), Cdb({0xCA, 0x30, 18, 0}), emutest::KeyBlock(kFactory, kFactory));
    return ScsiChangeReadKey(drive());
  };
  ASSERT_TRUE(drive().StartRecording());
  run();
  ASSERT_TRUE(drive().StopRecording());
  const auto list = drive().Recorded();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(drive().Modify([](emu::State& s) { s.rights[2].key = emu::KeyFromText(VQ_FACTORY_KEY); }));
  AddRule(drive(), list[1].kind, emu::FaultAction::kLose, list[1].nth);
  EXPECT_FALSE(run().outcome.delivered);
  EXPECT_EQ(emu::KeyText(state().rights[2].key), "NEW");
}

}  // namespace
