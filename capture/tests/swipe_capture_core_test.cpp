/*
 * Drives SwipeCapture with scripted sensor reads and compares its image, status and read count
 * with what the script should give. Frames are cut from a random texture along a known path, and
 * ExpectedStitch works out the image from the same path. A capture pumps messages before each
 * read, waits for a batch that shows a finger, then follows the swipe until a blank batch or the
 * thirteenth one. The fixture holds the capture, its output buffers and the pump counter, through
 * which tests cancel at a chosen moment.
 */
#include "swipe_capture_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensor_frame.h"
#include "swipe_fixture.h"

namespace {

using namespace vqcap;
using captest::Bytes;
using captest::ScriptedSensor;

class Capture : public ::testing::Test {
 protected:
  // The 0x5A fill, like the -1 in width_ and height_, lets a test see that a capture which did not
  // finish wrote no output.
  Capture() : image_(kImageBytes, 0x5A), texture_(captest::RandomTexture(600, 1000, 17)) {}

  // The swipe's frames in batches of 32, starting at a batch boundary.
  std::vector<Bytes> SwipeBatches(const std::vector<captest::Placement>& path) {
    std::vector<captest::Samples> frames;
    for (const auto& p : path) frames.push_back(captest::FrameAt(texture_, p));
    return captest::PackBatches(frames);
  }

  // Counters are not reset here, so pumps_ and log_ carry on over several runs in one test.
  int Run(ScriptedSensor& sensor) {
    return capture_.Capture(
        sensor.Source(), [this] { OnPump(); }, image_.data(), &width_, &height_);
  }

  void OnPump() {
    ++pumps_;
    log_ += 'P';
    // pumps_ is already at least 1 here, so a cancelAtPump_ of 0 means no cancel, and the equality
    // test cancels just once.
    if (pumps_ == cancelAtPump_) capture_.Cancel();
  }

  void ExpectImage(const captest::Image& want) {
    // A failed ASSERT leaves only this helper, but it does so before the pixel comparison, which
    // needs matching sizes to make sense.
    ASSERT_EQ(width_, want.width);
    ASSERT_EQ(height_, want.height);
    EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.end(), image_.begin()));
  }

  SwipeCapture capture_;
  Bytes image_;
  captest::Texture texture_;
  int width_ = -1;
  int height_ = -1;
  int pumps_ = 0;
  int cancelAtPump_ = 0;
  std::string log_;
};

TEST_F(Capture, WaitsForAFingerThenStitchesUntilItHasGone) {
  const auto path = captest::Walk({200, 900}, 64, {{1, 3}, {-1, 4}, {2, 5}, {-2, 2}});
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  sensor.Add(captest::EmptyBatch());
  sensor.Add(SwipeBatches(path));  // two batches
  sensor.Add(captest::EmptyBatch());
  sensor.AddFailure();  // never reached
  ASSERT_EQ(Run(sensor), kCaptureDone);
  EXPECT_EQ(sensor.reads(), 5);
  EXPECT_EQ(pumps_, 5);
  ExpectImage(captest::ExpectedStitch(texture_, path, true));
}

TEST_F(Capture, ThirteenBatchesEndTheSwipeWithTheFingerStillOn) {
  // 416 frames one row apart: taller than the canvas.
  const auto path = captest::Walk({150, 990 - 16}, 13 * 32, {{0, 1}, {1, 1}, {-1, 1}, {0, 2}});
  ScriptedSensor sensor;
  sensor.Add(SwipeBatches(path));
  sensor.AddFailure();  // a 14th read would fail the capture
  ASSERT_EQ(Run(sensor), kCaptureDone);
  EXPECT_EQ(sensor.reads(), 13);
  EXPECT_EQ(pumps_, 13);
  EXPECT_EQ(height_, 400);
  // The last argument is false here, where the batch limit ends the swipe, and true in the tests
  // where a blank batch does.
  ExpectImage(captest::ExpectedStitch(texture_, path, false));
}

TEST_F(Capture, CoveredWidth199GivesAnImage196Wide) {
  // Seven columns of drift to the left widen the swipe to 199.
  auto path = captest::Walk({300, 900}, 32, {{1, 4}});
  // The clamp stops the drift at 300 - 293 = 7 columns: 192 + 7 = 199 covered, which rounds down
  // to 196.
  for (auto& p : path) p.x = std::max(p.x, 293);
  ScriptedSensor sensor;
  sensor.Add(SwipeBatches(path));
  sensor.Add(captest::EmptyBatch());
  ASSERT_EQ(Run(sensor), kCaptureDone);
  const captest::Image want = captest::ExpectedStitch(texture_, path, true);
  EXPECT_EQ(want.width, 196);
  ExpectImage(want);
  EXPECT_EQ(height_, 16 + 31 * 4);
}

TEST_F(Capture, BatchMeanOf230IsNoFingerAnd229IsOne) {
  // Both means run on the same capture object, so the second run also shows that a failed capture
  // leaves nothing behind to disturb the next.
  for (int mean : {230, 229}) {
    ScriptedSensor sensor;
    sensor.Add(captest::PackBatch({captest::FrameWithMean(mean)}));
    sensor.Add(captest::EmptyBatch());
    sensor.AddFailure();
    const int result = Run(sensor);
    if (mean == 230) {
      // Still waiting when the third read fails.
      EXPECT_EQ(result, kCaptureReadFailed);
      EXPECT_EQ(sensor.reads(), 3);
    } else {
      // The blank second batch ended the swipe.
      EXPECT_EQ(result, kCaptureDone);
      EXPECT_EQ(sensor.reads(), 2);
      EXPECT_EQ(width_, 192);
      // The size of a single frame: equal frames add no rows.
      EXPECT_EQ(height_, 16);
    }
  }
}

TEST_F(Capture, RestingFingerAddsNoRows) {
  // The finger lies still for a whole batch, then moves 40 rows up.
  const captest::Samples resting = captest::FrameAt(texture_, {100, 800});
  std::vector<captest::Samples> frames(32, resting);
  const auto moving = captest::Walk({100, 800}, 11, {{0, 4}});
  // Starts at 1 because moving[0] is the resting place, already sent 32 times. The ten steps left
  // add 10 * 4 = 40 rows.
  for (size_t i = 1; i < moving.size(); ++i) frames.push_back(captest::FrameAt(texture_, moving[i]));
  ScriptedSensor sensor;
  sensor.Add(captest::PackBatches(frames));
  sensor.Add(captest::EmptyBatch());
  ASSERT_EQ(Run(sensor), kCaptureDone);
  ExpectImage(captest::ExpectedStitch(texture_, moving, true));
  EXPECT_EQ(height_, 16 + 40);
}

TEST_F(Capture, CancelDuringTheFingerWaitReturnsWithoutAnotherRead) {
  ScriptedSensor sensor;
  // This one entry answers two reads, so the script repeats its last batch; tests that need an end
  // to it add a failure.
  sensor.Add(captest::EmptyBatch());
  // The third pump comes before the third read, which therefore never happens.
  cancelAtPump_ = 3;
  EXPECT_EQ(Run(sensor), kCaptureCancelled);
  EXPECT_EQ(sensor.reads(), 2);
  EXPECT_EQ(image_, Bytes(kImageBytes, 0x5A));
  EXPECT_FALSE(capture_.CancelPending());

  // The cancel was used up: the next capture runs normally.
  const auto path = captest::Walk({200, 900}, 32, {{0, 5}});
  // pumps_ stands at 3 by now, so this run counts 4 and 5 and does not meet cancelAtPump_ again.
  ScriptedSensor next;
  next.Add(SwipeBatches(path));
  next.Add(captest::EmptyBatch());
  EXPECT_EQ(Run(next), kCaptureDone);
  EXPECT_EQ(next.reads(), 2);
}

TEST_F(Capture, CancelWhileFollowingTheSwipe) {
  const auto path = captest::Walk({200, 900}, 96, {{0, 2}});
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  sensor.Add(SwipeBatches(path));
  cancelAtPump_ = 4;  // before the third batch of the finger
  EXPECT_EQ(Run(sensor), kCaptureCancelled);
  EXPECT_EQ(sensor.reads(), 3);
  // Width and height are not set by a cancelled capture, even with two finger batches already
  // taken.
  EXPECT_EQ(width_, -1);
}

TEST_F(Capture, CancelMadeBeforeTheCaptureEndsItAtOnce) {
  // A cancel made in advance is kept rather than cleared at the start. The capture still pumps
  // once, then stops before its first read.
  capture_.Cancel();
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  EXPECT_EQ(Run(sensor), kCaptureCancelled);
  EXPECT_EQ(sensor.reads(), 0);
  EXPECT_EQ(pumps_, 1);
}

TEST_F(Capture, FailedReadWhileWaitingEndsTheCapture) {
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  sensor.Add(captest::EmptyBatch());
  sensor.AddFailure();
  EXPECT_EQ(Run(sensor), kCaptureReadFailed);
  EXPECT_EQ(sensor.reads(), 3);
  EXPECT_EQ(image_, Bytes(kImageBytes, 0x5A));
  EXPECT_EQ(width_, -1);
  EXPECT_EQ(height_, -1);
}

TEST_F(Capture, FailedReadWhileFollowingDropsTheSwipe) {
  const auto path = captest::Walk({200, 900}, 64, {{0, 3}});
  ScriptedSensor sensor;
  sensor.Add(SwipeBatches(path));
  sensor.AddFailure();
  EXPECT_EQ(Run(sensor), kCaptureReadFailed);
  EXPECT_EQ(sensor.reads(), 3);
  // Two finger batches were already followed, so the caller's buffer must stay untouched until the
  // swipe is complete.
  EXPECT_EQ(image_, Bytes(kImageBytes, 0x5A));
}

TEST_F(Capture, MessagesArePumpedBeforeEveryRead) {
  const auto path = captest::Walk({200, 900}, 32, {{0, 3}});
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  sensor.Add(SwipeBatches(path));
  sensor.Add(captest::EmptyBatch());
  // Calls Capture directly instead of through Run, because the source has to log its reads between
  // the pumps.
  const int result = capture_.Capture(
      [&](uint8_t* raw) {
        log_ += 'R';
        return sensor.Read(raw);
      },
      [this] { OnPump(); }, image_.data(), &width_, &height_);
  EXPECT_EQ(result, kCaptureDone);
  EXPECT_EQ(log_, "PRPRPR");
}

// Refusals share kCaptureReadFailed with a failed read, so only the read count tells them apart.
TEST_F(Capture, MissingOutputIsRefusedWithoutReading) {
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  EXPECT_EQ(capture_.Capture(sensor.Source(), {}, nullptr, &width_, &height_), kCaptureReadFailed);
  EXPECT_EQ(capture_.Capture(sensor.Source(), {}, image_.data(), nullptr, &height_), kCaptureReadFailed);
  EXPECT_EQ(capture_.Capture({}, {}, image_.data(), &width_, &height_), kCaptureReadFailed);
  EXPECT_EQ(sensor.reads(), 0);
}

TEST_F(Capture, ReusedObjectStartsEachCaptureAfresh) {
  const auto first = captest::Walk({100, 900}, 32, {{-2, 6}});
  const auto second = captest::Walk({300, 500}, 32, {{2, 2}});
  // The paths drift opposite ways and differ in height, 16 + 31 * 6 = 202 against 16 + 31 * 2 = 78
  // rows, so a position or size left from the first would spoil the second.
  for (const auto* path : {&first, &second}) {
    ScriptedSensor sensor;
    sensor.Add(SwipeBatches(*path));
    sensor.Add(captest::EmptyBatch());
    ASSERT_EQ(Run(sensor), kCaptureDone);
    ExpectImage(captest::ExpectedStitch(texture_, *path, true));
  }
}

struct CropCase {
  int width;
  int outWidth;
};

class Crop : public ::testing::TestWithParam<CropCase> {};

TEST_P(Crop, WidthRoundsDownToAMultipleOfFour) {
  const CropCase c = GetParam();
  const int h = 3;
  Bytes packed(c.width * h);
  // The odd factor gives neighbouring bytes different values, so a copy with the wrong stride
  // shows up.
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 31 + 7);
  Bytes out(c.width * h, 0xEE);
  int w = 0, oh = 0;
  CropStitchedImage(packed.data(), c.width, h, out.data(), &w, &oh);
  EXPECT_EQ(w, c.outWidth);
  EXPECT_EQ(oh, h);
  for (int r = 0; r < h; ++r) {
    // Input and output have different strides: at width 199, row 1 is read from packed[199] but
    // must land at out[196].
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[r * w + x], packed[r * c.width + x]) << r << "," << x;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, Crop,
                         ::testing::Values(CropCase{192, 192}, CropCase{195, 192}, CropCase{196, 196},
                                           CropCase{199, 196}, CropCase{255, 252}, CropCase{256, 256}));

}  // namespace
