// The lock flush on the NT road: run once as NT with minor version 1 and
// once with another minor version; only the latter flushes and
// lock-cycles the volume before the lock command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "road.h"
#include "scsi_device_manager.h"

namespace vqtest {
namespace {

class NtRoad : public FakeDriveTest {
 protected:
  void SetUp() override {
    FakeDriveTest::SetUp();
    drive().letters = "CZ";  // area 1 lives on Z:
    ASSERT_NE(g_expectedKind, 0) << "started without --expect-kind";
    ASSERT_EQ(vqdev::ScsiManager().OsKind(), g_expectedKind);
    ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
    port->ClearLog();
  }
  // The logged lines from the volume open to the lock command.
  std::vector<std::string> VolumeSteps() const {
    std::vector<std::string> steps;
    bool on = false;
    for (const auto& l : port->log) {
      if (l == "cdb CA 00 90") continue;  // ready polls
      if (l == "open Z") on = true;
      if (on) steps.push_back(l);
    }
    return steps;
  }
};

TEST_F(NtRoad, LockFlushesTheVolumeOnlyOnKind3) {
  ASSERT_EQ(VQDLL_LockRead(0, 1), 1);
  if (g_expectedKind == vqdev::kOsNt) {
    const std::vector<std::string> expected = {"open Z",   "flush Z", "dismount Z", "lock Z",
                                               "unlock Z", "flush Z", "close Z",    "cdb CA 31 12"};
    EXPECT_EQ(VolumeSteps(), expected);
  } else {
    EXPECT_EQ(port->Count("open"), 0);
    EXPECT_EQ(port->Count("flush"), 0);
    EXPECT_EQ(port->Count("dismount"), 0);
    EXPECT_EQ(port->Find("cdb CA 31 12"), static_cast<int>(port->log.size()) - 1);
  }
}

TEST_F(NtRoad, DismountFailureStillLocks) {
  drive().dismountFails = true;
  ASSERT_EQ(VQDLL_LockWrite(0, 1), 1);
  if (g_expectedKind == vqdev::kOsNt) {
    const std::vector<std::string> expected = {"open Z", "flush Z", "dismount Z", "close Z", "cdb CA 31 13"};
    EXPECT_EQ(VolumeSteps(), expected);
  } else {
    EXPECT_EQ(port->Count("dismount"), 0);
  }
}

TEST_F(NtRoad, VolumeLockFailingThreeTimesHoldsTheLockCommand) {
  drive().lockFails = true;
  const int expected = g_expectedKind == vqdev::kOsNt ? 0 : 1;
  EXPECT_EQ(VQDLL_LockRead(0, 1), expected);
  if (g_expectedKind == vqdev::kOsNt) {
    EXPECT_EQ(port->Count("open Z"), 3);
    EXPECT_EQ(port->Count("lock Z"), 3);
    EXPECT_EQ(port->Count("unlock Z"), 3);
    EXPECT_EQ(Sent({0xCA, 0x31}), 0);
    EXPECT_EQ(drive().open[18], 0);
  }
}

TEST_F(NtRoad, UnopenableVolumeHoldsTheLockCommand) {
  drive().open[19] = 1;
  port->refuseOpen = "Z";
  EXPECT_EQ(VQDLL_LockWrite(0, 1), g_expectedKind == vqdev::kOsNt ? 0 : 1);
  EXPECT_EQ(drive().open[19], g_expectedKind == vqdev::kOsNt ? 1 : 0);
}

}  // namespace
}  // namespace vqtest
