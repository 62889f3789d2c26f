// IsSensorDevicePresent over the device library's scripted port.
#include <gtest/gtest.h>

#include "fixture.h"
#include "swipe_capture.h"

namespace {

using PresenceTest = vqtest::FakeDriveTest;

TEST_F(PresenceTest, ADriveIsFoundAndClosedAgain) {
  EXPECT_EQ(IsSensorDevicePresent(), 1);
  EXPECT_GT(port->Count("open C"), 0);
  // Nothing stays open once the answer is known.
  EXPECT_EQ(port->Count("open C"), port->Count("close C"));
}

TEST_F(PresenceTest, TwoDrivesCountAsPresent) {
  port->drives.emplace_back();
  drive(1).letters = "Z";
  drive(1).identity = 0x43;
  EXPECT_EQ(IsSensorDevicePresent(), 1);
}

TEST_F(PresenceTest, NoDriveGivesMinusFive) {
  port->drives.clear();
  EXPECT_EQ(IsSensorDevicePresent(), kSensorNotFound);
}

}  // namespace
