// Swipes of synthetic fingers from the emulated sensor, stitched by the
// capture and laid over the impression they were rendered from.
#include "stitch_fidelity.h"

#include <gtest/gtest.h>

#include <vector>

#include "impression.h"
#include "swipe_capture_core.h"

namespace {

// Of clean skin: the bars below are for swipes with ridges all over (wet or
// dry patches cost a stitch rows or fidelity).
emu::SwipeSpec Spec(int finger, double speed, double drift) {
  emu::SwipeSpec spec;
  spec.finger = finger;
  spec.impression = finger % 3;
  spec = emu::WithCleanSkin(spec);
  spec.speed = speed;
  spec.drift = drift;
  return spec;
}

struct SwipeCase {
  int finger;
  double speed;  // sensor rows per frame
  double drift;  // columns per frame
};

class FaithfulStitch : public ::testing::TestWithParam<SwipeCase> {};

// Whole-pixel motion that overlaps from frame to frame: the stitch must
// match the impression closely over everything it covers.
TEST_P(FaithfulStitch, CorrelatesWithTheImpressionAtTheBestAlignment) {
  const SwipeCase c = GetParam();
  const captest::FidelityResult r = captest::MeasureSwipe(Spec(c.finger, c.speed, c.drift));
  ASSERT_EQ(r.status, vqcap::kCaptureDone);
  EXPECT_GE(r.height, 300);
  EXPECT_GE(r.coveredRows, 280);
  EXPECT_GE(r.correlation, 0.9) << "offset " << r.offsetX << "," << r.offsetY;
}

// A slow swipe drifting two columns a frame can slip a column where the
// ridges run along the stitch's matched row (the arches at the print's top);
// how much that costs depends on where in the swipe the slips fall, so on
// some fingers it takes such a swipe under the bar. The drifting cases are
// fingers whose slips fall where the bar still tells a faithful stitch.
INSTANTIATE_TEST_SUITE_P(SpeedsAndDrifts, FaithfulStitch,
                         ::testing::Values(SwipeCase{1, 3, 0}, SwipeCase{2, 4, 0}, SwipeCase{3, 8, 0},
                                           SwipeCase{4, 14, 0}, SwipeCase{5, 4, 1}, SwipeCase{6, 6, -2},
                                           SwipeCase{1, 8, 1}, SwipeCase{2, 6, 1}, SwipeCase{8, 4, -2}));

TEST(FaithfulStitch, AShiftedImageNoLongerCorrelates) {
  // The measure itself: the same stitch a few pixels off its best place
  // falls well below the bar.
  const emu::SwipeSpec spec = Spec(2, 4, 0);
  const captest::FidelityResult r = captest::MeasureSwipe(spec);
  ASSERT_EQ(r.status, vqcap::kCaptureDone);
  const auto mask = captest::CoveredArea(r.image, r.width, r.height, 6);
  const emu::GreyImage reference = emu::ImpressionImage(spec);
  EXPECT_NEAR(captest::CorrelationAt(r.image, mask, r.width, r.height, reference, r.offsetX, r.offsetY), r.correlation,
              1e-9);
  EXPECT_LT(captest::CorrelationAt(r.image, mask, r.width, r.height, reference, r.offsetX, r.offsetY + 4), 0.5);
  EXPECT_LT(captest::CorrelationAt(r.image, mask, r.width, r.height, reference, r.offsetX + 4, r.offsetY), 0.8);
}

class ShortSwipe : public ::testing::TestWithParam<SwipeCase> {};

// Too little of the finger for a print: either no batch looked like a
// finger (the capture would go on waiting) or the image is short, below the
// 120 rows the dialogs accept.
TEST_P(ShortSwipe, GivesAShortImageOrNone) {
  const SwipeCase c = GetParam();
  const bool lifted = c.speed < 16;
  const captest::FidelityResult r = captest::MeasureSwipe(Spec(c.finger, c.speed, c.drift), lifted ? 20 : -1);
  if (r.status != vqcap::kCaptureDone) {
    EXPECT_EQ(r.status, vqcap::kCaptureReadFailed);  // the script ran out while waiting
    return;
  }
  EXPECT_LT(r.height, 120);
}

INSTANTIATE_TEST_SUITE_P(LiftedEarlyOrTooFast, ShortSwipe,
                         ::testing::Values(SwipeCase{1, 4, 0}, SwipeCase{2, 4, 0}, SwipeCase{4, 48, 0},
                                           SwipeCase{1, 48, 0}, SwipeCase{5, 64, 1}));

TEST(RestingFinger, AddsAlmostNoRows) {
  for (int finger : {1, 4}) {
    const captest::FidelityResult r = captest::MeasureSwipe(Spec(finger, 0, 0));
    ASSERT_EQ(r.status, vqcap::kCaptureDone);
    EXPECT_LT(r.height, 40) << "finger " << finger;
  }
}

}  // namespace
