// Injected faults: the n-th command of a kind failing or refused, a dropped
// drive, a drive that stays busy.
#include "emu_test_util.h"

namespace {

using emutest::Cdb;
using emutest::DriveTest;

// Writes fault rules, a dropped connection or a stall into the drive's state through Modify, then
// sends commands and checks which ones suffer. A failed command is not delivered or completed at
// all, while a refused one arrives and reports an error in the way of its carrier. Rules count
// only commands of their kind, across both carriers. A failed assertion in AddRule leaves only
// AddRule, so the calling test would go on without its rule.
void AddRule(emu::Drive& d, const std::string& kind, emu::FaultAction action, uint32_t nth, uint32_t count = 1) {
  ASSERT_TRUE(d.Modify([&](emu::State& s) {
    emu::FaultRule r;
    r.kind = kind;
    r.action = action;
    r.nth = nth;
    r.count = count;
    s.faults.push_back(r);
  }));
}

emutest::Reply PageRead(emu::Drive& d) { return emutest::RunIn(d, Cdb({0xCA, 0x11, 2}), 512); }

TEST_F(DriveTest, TheNthCommandOfAKindFailsAndOnlyThatOne) {
  // The position counts from 1 and the count defaults to 1, so the first and third page reads
  // pass.
  AddRule(drive(), "page-read", emu::FaultAction::kFail, 2);
  EXPECT_TRUE(PageRead(drive()).outcome.delivered);
  // Other kinds do not count.
  EXPECT_TRUE(emutest::RunIn(drive(), Cdb({0xF5}), 2).outcome.delivered);
  EXPECT_FALSE(PageRead(drive()).outcome.delivered);
  const auto third = PageRead(drive());
  EXPECT_TRUE(third.outcome.delivered);
  EXPECT_EQ(third.outcome.status, 0);
}

TEST_F(DriveTest, ARefusedCommandIsACheckConditionOnScsiAndAStatusOnTheTunnel) {
  // Covers the first two key commands: the SCSI one below and the first tunnel request 0x60.
  // Opening the session and pushing the key block in between do not use up the rule.
  AddRule(drive(), "key", emu::FaultAction::kRefuse, 1, 2);
  const auto scsi =
      emutest::RunOut(drive(), Cdb({0xCA, 0x30, 18, 0}), emutest::KeyBlock(VQ_FACTORY_KEY, VQ_FACTORY_KEY));
  EXPECT_TRUE(scsi.outcome.delivered);
  EXPECT_EQ(scsi.outcome.status, 2);
  EXPECT_EQ(scsi.key(), emu::kSenseAborted);
  ASSERT_TRUE(OpenSession());
  ASSERT_TRUE(emutest::Push(drive(), emutest::KeyBlock(VQ_FACTORY_KEY, VQ_FACTORY_KEY)));
  EXPECT_TRUE(drive().Tunnel(0x60, 18, 2).completed);
  EXPECT_NE(emutest::TunnelStatus(drive()), (std::vector<uint8_t>{0, 0}));
  // The rule covered two commands; the third is taken.
  ASSERT_TRUE(emutest::Push(drive(), emutest::KeyBlock(VQ_FACTORY_KEY, VQ_FACTORY_KEY)));
  EXPECT_TRUE(drive().Tunnel(0x60, 18, 2).completed);
  EXPECT_EQ(emutest::TunnelStatus(drive()), (std::vector<uint8_t>{0, 0}));
}

TEST_F(DriveTest, AnyKindCountsEveryCommand) {
  // The session opening is the first command, request 0x40 the second and the first register read
  // the third, so the repeated read passes.
  AddRule(drive(), "any", emu::FaultAction::kFail, 3);
  EXPECT_TRUE(OpenSession());
  EXPECT_TRUE(drive().Tunnel(0x40, 2, 512).completed);
  EXPECT_FALSE(drive().Tunnel(0x30, 0x0090, 8).completed);
  EXPECT_TRUE(drive().Tunnel(0x30, 0x0090, 8).completed);
}

TEST_F(DriveTest, ADroppedDriveAnswersNothingOnAnyCarrier) {
  ASSERT_TRUE(drive().Modify([](emu::State& s) { s.connected = false; }));
  EXPECT_FALSE(emutest::RunIn(drive(), Cdb({0xF5}), 2).outcome.delivered);
  EXPECT_FALSE(PageRead(drive()).outcome.delivered);
  EXPECT_FALSE(drive().Tunnel(0x10, 0xAA55, 8).completed);
  // Modify still reaches the state of a dropped drive, which is how the test brings it back.
  ASSERT_TRUE(drive().Modify([](emu::State& s) { s.connected = true; }));
  EXPECT_TRUE(emutest::RunIn(drive(), Cdb({0xF5}), 2).outcome.delivered);
}

TEST_F(DriveTest, AStallKeepsTheReadyRegisterBusyForItsPolls) {
  ASSERT_TRUE(drive().Modify([](emu::State& s) { s.stallPolls = 3; }));
  // Each call is itself a poll and uses up one of the stall's busy answers.
  auto ready = [&] { return emutest::RunIn(drive(), Cdb({0xCA, 0x00, 0x90}), 2).data[1]; };
  // Data commands wait for the drive.
  const auto busy = PageRead(drive());
  EXPECT_EQ(busy.outcome.status, 2);
  EXPECT_EQ(busy.key(), emu::kSenseNotReady);
  // Three busy answers are still due here, since the refused page read took none of them. The
  // fourth poll finds the drive ready.
  EXPECT_EQ(ready(), 1);
  EXPECT_EQ(ready(), 1);
  EXPECT_EQ(ready(), 1);
  EXPECT_EQ(ready(), 0);
  EXPECT_EQ(PageRead(drive()).outcome.status, 0);
}

TEST_F(DriveTest, AStallUntilClearedOutlastsAnyNumberOfPolls) {
  // A negative value is not counted down, so the stall lasts until the state is set to 0.
  ASSERT_TRUE(drive().Modify([](emu::State& s) { s.stallPolls = -1; }));
  ASSERT_TRUE(OpenSession());
  for (int i = 0; i < 60; ++i) {
    const emu::TunnelOutcome o = drive().Tunnel(0x30, 0x0090, 8);
    // Ends the test on a failed request, before reply[1] is read from a reply that may be empty.
    ASSERT_TRUE(o.completed);
    ASSERT_EQ(o.reply[1], 1);
  }
  // On the tunnel a busy drive leaves the data request incomplete, where SCSI gives a check
  // condition.
  EXPECT_FALSE(drive().Tunnel(0x40, 2, 512).completed);
  ASSERT_TRUE(drive().Modify([](emu::State& s) { s.stallPolls = 0; }));
  EXPECT_TRUE(drive().Tunnel(0x40, 2, 512).completed);
}

}  // namespace
