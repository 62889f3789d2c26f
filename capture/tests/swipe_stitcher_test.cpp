/*
 * Checks SwipeStitcher by feeding it frames whose place on a texture is known. The fixture class
 * owns the canvas and passes it to each call in the order Reset, AddFrame per frame, TakeImage;
 * Take adds the crop that yields a packed image. Several tests compare that image with
 * ExpectedStitch, while others look at the stitcher's position and size members or at the raw
 * canvas. Expected sizes follow from the 192 x 16 frame, the 256 x 400 canvas and the summed steps
 * of the path.
 */
#include "swipe_stitcher.h"

#include <gtest/gtest.h>

#include <vector>

#include "sensor_frame.h"
#include "swipe_capture_core.h"
#include "swipe_fixture.h"

namespace {

using namespace vqcap;
using captest::Bytes;
using captest::Placement;
using captest::Step;

class Stitcher : public ::testing::Test {
 protected:
  // The canvas starts as 0x11 so that a test can tell white written by Reset from memory that was
  // never touched.
  Stitcher() : canvas_(kImageBytes, 0x11), texture_(captest::RandomTexture(700, 900, 5)) {
    stitcher_.Reset(canvas_.data(), kCanvasWidth, kCanvasHeight);
  }

  void Add(const captest::Samples& samples) {
    const Bytes grey = captest::GreyOf(samples);
    stitcher_.AddFrame(canvas_.data(), grey.data());
  }
  void AddPath(const std::vector<Placement>& path) {
    for (const Placement& p : path) Add(captest::FrameAt(texture_, p));
  }
  captest::Image Take() {
    int w = -1, h = -1;
    stitcher_.TakeImage(canvas_.data(), &w, &h);
    captest::Image out;
    // The crop runs in place, with the canvas as both source and destination. Its result lies
    // packed at the front, so the first width * height bytes are the image.
    CropStitchedImage(canvas_.data(), w, h, canvas_.data(), &out.width, &out.height);
    out.pixels.assign(canvas_.begin(), canvas_.begin() + out.width * out.height);
    return out;
  }

  Bytes canvas_;
  captest::Texture texture_;
  SwipeStitcher stitcher_;
};

TEST_F(Stitcher, ResetWhitesTheCanvasAndPlacesTheFirstFrameAtTheBottom) {
  EXPECT_EQ(canvas_, Bytes(kImageBytes, 0xFF));
  const captest::Samples first = captest::FrameAt(texture_, {10, 10});
  Add(first);
  EXPECT_EQ(stitcher_.m_nFrames, 1);
  EXPECT_EQ(stitcher_.m_nLeft, 0);
  EXPECT_EQ(stitcher_.m_nTop, 384);
  EXPECT_EQ(stitcher_.m_nUsedWidth, 192);
  EXPECT_EQ(stitcher_.m_nUsedHeight, 16);
  const Bytes grey = captest::GreyOf(first);
  for (int y = 0; y < kCanvasHeight; ++y) {
    for (int x = 0; x < kCanvasWidth; ++x) {
      // The first frame sits in the bottom left corner: 400 - 16 = 384 is its top row, and columns
      // 192 to 255 stay white.
      const uint8_t want = (y >= 384 && x < 192) ? grey[(y - 384) * 192 + x] : 0xFF;
      ASSERT_EQ(canvas_[y * kCanvasWidth + x], want) << x << "," << y;
    }
  }
}

TEST_F(Stitcher, ResetIgnoresAMissingCanvasOrSize) {
  Add(captest::FrameAt(texture_, {0, 0}));
  // Both calls must leave the running swipe alone; the frame count and top row checked below still
  // belong to the frame added before them.
  stitcher_.Reset(nullptr, kCanvasWidth, kCanvasHeight);
  stitcher_.Reset(canvas_.data(), 0, kCanvasHeight);
  EXPECT_EQ(stitcher_.m_nFrames, 1);
  EXPECT_EQ(stitcher_.m_nTop, 384);
}

TEST_F(Stitcher, CanvasLowerThanAFrameTakesNothing) {
  Add(captest::FrameAt(texture_, {0, 0}));
  // The fill of 0x22 must survive Reset, AddFrame and TakeImage, which shows that none of them
  // writes to a canvas of 10 rows when a frame needs 16.
  Bytes small(256 * 10, 0x22);
  stitcher_.Reset(small.data(), 256, 10);
  EXPECT_EQ(stitcher_.m_nTop, 0);
  EXPECT_EQ(stitcher_.m_nLeft, 0);
  const Bytes grey = captest::GreyOf(captest::FrameAt(texture_, {0, 20}));
  stitcher_.AddFrame(small.data(), grey.data());
  int w = -1, h = -1;
  stitcher_.TakeImage(small.data(), &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(small, Bytes(256 * 10, 0x22));
}

TEST_F(Stitcher, ReassemblesAMovingSwipePixelForPixel) {
  // Up 1..15 rows per frame, drifting both ways, some purely sideways steps.
  const std::vector<Step> steps = {{0, 3}, {-2, 5}, {3, 1}, {4, 0}, {-5, 15}, {1, 7}, {0, 2}, {-3, 4}};
  // The 59 steps climb 268 rows, seven cycles of 37 plus 3 + 5 + 1. With the frame height that is
  // 284 rows, below the canvas height, so nothing is cut.
  const auto path = captest::Walk({200, 700}, 60, steps);
  AddPath(path);
  EXPECT_EQ(stitcher_.m_nFrames, 60);
  const captest::Image got = Take();
  const captest::Image want = captest::ExpectedStitch(texture_, path, false);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST_F(Stitcher, DriftBeyondTheCanvasWidthIsCut) {
  // Drifting right by 4 per frame for 40 frames covers 192 + 160 columns.
  const auto path = captest::Walk({100, 700}, 40, {{-4, 3}});
  AddPath(path);
  const captest::Image got = Take();
  // ExpectedStitch rejects a span wider than the canvas, so this test checks sizes only.
  EXPECT_EQ(got.width, 256);
  EXPECT_EQ(got.height, 16 + 39 * 3);
  EXPECT_EQ(stitcher_.m_nUsedWidth, 256);
}

TEST_F(Stitcher, LeftwardDriftPushesContentRight) {
  const auto path = captest::Walk({300, 700}, 10, {{3, 2}});
  AddPath(path);
  EXPECT_EQ(stitcher_.m_nLeft, 0);
  // Every step reveals 3 new columns on the left. The left edge is already 0, so the existing
  // content has to move right instead, 9 * 3 = 27 columns in total. The crop then takes 219 down
  // to 216.
  EXPECT_EQ(stitcher_.m_nUsedWidth, 192 + 27);
  const captest::Image got = Take();
  const captest::Image want = captest::ExpectedStitch(texture_, path, false);
  EXPECT_EQ(got.width, 216);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST_F(Stitcher, SwipeTallerThanTheCanvasKeepsItsTopRows) {
  // The 89 steps climb 29 * 16 + 9 + 5 = 478 rows, which makes a span of 494. The lowest 94 rows,
  // where the swipe began, must fall off the canvas.
  const auto path = captest::Walk({250, 880 - 16}, 90, {{0, 9}, {1, 5}, {-1, 2}});
  AddPath(path);
  EXPECT_EQ(stitcher_.m_nUsedHeight, 400);
  EXPECT_EQ(stitcher_.m_nTop, 0);
  const captest::Image got = Take();
  const captest::Image want = captest::ExpectedStitch(texture_, path, false);
  ASSERT_EQ(got.height, 400);
  ASSERT_EQ(got.width, want.width);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST_F(Stitcher, RestingFingerFramesAreDropped) {
  const Placement at{50, 500};
  Add(captest::FrameAt(texture_, at));
  for (int i = 0; i < 20; ++i) Add(captest::FrameAt(texture_, at));
  EXPECT_EQ(stitcher_.m_nFrames, 1);
  EXPECT_EQ(stitcher_.m_nUsedHeight, 16);
}

// The parameters are the number of samples flipped in the second frame and whether that frame
// should be kept.
class NearlyAlike : public ::testing::TestWithParam<std::pair<int, bool>> {};

TEST_P(NearlyAlike, FramesAtLeastNinetyPercentAlikeAreDropped) {
  const auto [differing, kept] = GetParam();
  const captest::Texture texture = captest::RandomTexture(192, 16, 9);
  const captest::Samples first = captest::FrameAt(texture, {0, 0});
  captest::Samples second = first;
  // 11 shares no factor with 3072, so each i below 3072 hits a different sample and exactly
  // `differing` of them change. The XOR with 15 swaps the two levels 0 and 15.
  for (int i = 0; i < differing; ++i) second[i * 11 % kFramePixels] ^= 15;
  Bytes canvas(kImageBytes);
  SwipeStitcher stitcher;
  stitcher.Reset(canvas.data(), kCanvasWidth, kCanvasHeight);
  stitcher.AddFrame(canvas.data(), captest::GreyOf(first).data());
  stitcher.AddFrame(canvas.data(), captest::GreyOf(second).data());
  EXPECT_EQ(stitcher.m_nFrames, kept ? 2 : 1);
}

// 307 flipped samples leave the binarised frames 90 % alike, 308 leave 89 %.
INSTANTIATE_TEST_SUITE_P(Threshold, NearlyAlike,
                         ::testing::Values(std::pair{0, false}, std::pair{307, false}, std::pair{308, true}));

TEST_F(Stitcher, BlankFrameAfterTheFingerLandsOnTheLastFrame) {
  const auto path = captest::Walk({200, 600}, 12, {{1, 4}, {-1, 6}});
  AddPath(path);
  Add(captest::EmptyFrame());
  Add(captest::EmptyFrame());  // alike to the first blank one: dropped
  // 12 touching frames and one blank frame count; the second blank one does not.
  EXPECT_EQ(stitcher_.m_nFrames, 13);
  const captest::Image got = Take();
  // The blank frame covers the topmost 16 rows, since the path only climbs. The size therefore
  // stays that of the 12 frames while those rows turn white.
  const captest::Image want = captest::ExpectedStitch(texture_, path, true);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  EXPECT_EQ(got.pixels, want.pixels);
}

TEST_F(Stitcher, TakeImageWhitesEverythingBehindThePackedBlock) {
  const auto path = captest::Walk({200, 600}, 5, {{2, 3}});
  AddPath(path);
  int w = 0, h = 0;
  // TakeImage is called directly because Take would crop afterwards and rewrite the canvas under
  // test.
  stitcher_.TakeImage(canvas_.data(), &w, &h);
  // Four steps of 2 columns and 3 rows add 8 and 12 to a single frame, giving 200 x 28. The block
  // is packed at a stride of 200, so it ends at byte 5600 and the loop checks all that follows.
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 28);
  for (size_t i = static_cast<size_t>(w) * h; i < canvas_.size(); ++i) ASSERT_EQ(canvas_[i], 0xFF) << i;
}

}  // namespace
