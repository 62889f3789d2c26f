/*
 * Checks how a packed sensor frame of 4-bit samples becomes 8-bit grey pixels, and how the means
 * of those pixels decide whether a batch shows a finger. The first test writes packed bytes by
 * hand, which pins the layout on its own; the later ones build their input with the captest
 * packers. A pixel is 255 - sample * (255 div (largest sample + 1)), so one strong sample changes
 * the scale of its whole frame.
 */
#include "sensor_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "swipe_fixture.h"

namespace {

using namespace vqcap;

std::vector<uint8_t> Unpack(const std::vector<uint8_t>& packed) {
  // The fill is not white, so a pixel that the unpacking leaves unwritten cannot be counted as
  // blank.
  std::vector<uint8_t> pixels(kFramePixels, 0x5A);
  UnpackSensorFrame(packed.data(), pixels.data());
  return pixels;
}

uint8_t Pixel(const std::vector<uint8_t>& pixels, int row, int column) { return pixels[row * kFrameColumns + column]; }

TEST(UnpackSensorFrame, NibblesGoToTheirColumnAndRows) {
  std::vector<uint8_t> packed(kPackedFrameBytes, 0);
  // A column takes 8 bytes with two rows in each, the upper row in the low nibble: byte 8 * 5 + 3
  // = 43 holds rows 6 and 7 of column 5.
  packed[8 * 5 + 3] = 0xF2;    // column 5: row 6 = 2, row 7 = 15
  packed[0] = 0x01;            // column 0: row 0 = 1, row 1 = 0
  packed[8 * 191 + 7] = 0x70;  // column 191: row 14 = 0, row 15 = 7
  const auto pixels = Unpack(packed);
  // The largest sample is 15, so every step darkens by 15.
  EXPECT_EQ(Pixel(pixels, 6, 5), 255 - 2 * 15);
  EXPECT_EQ(Pixel(pixels, 7, 5), 255 - 15 * 15);
  EXPECT_EQ(Pixel(pixels, 0, 0), 255 - 15);
  EXPECT_EQ(Pixel(pixels, 1, 0), 255);
  EXPECT_EQ(Pixel(pixels, 14, 191), 255);
  EXPECT_EQ(Pixel(pixels, 15, 191), 255 - 7 * 15);
  int white = 0;
  for (uint8_t p : pixels) white += p == 255;
  EXPECT_EQ(white, kFramePixels - 4);
}

TEST(UnpackSensorFrame, RoundTripsThePackingOfEverySample) {
  captest::Samples samples(kFramePixels);
  // 192 * 7 is a multiple of 16, so without p / 192 the rows would be identical and a mix-up of
  // rows would go unseen.
  for (int p = 0; p < kFramePixels; ++p) samples[p] = static_cast<uint8_t>((p * 7 + p / 192) % 16);
  const auto pixels = Unpack(captest::PackFrame(samples));
  EXPECT_EQ(pixels, captest::GreyOf(samples));
}

struct ScaleCase {
  int max;
  int sample;
  int pixel;
};

class UnpackScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(UnpackScale, ScalesByTheFramesLargestSample) {
  const ScaleCase c = GetParam();
  captest::Samples samples(kFramePixels, 0);
  // Sample 100 fixes the scale and sample 200 is the one measured, so a case needs sample <= max.
  samples[100] = static_cast<uint8_t>(c.max);
  samples[200] = static_cast<uint8_t>(c.sample);
  const auto pixels = Unpack(captest::PackFrame(samples));
  EXPECT_EQ(pixels[200], c.pixel);
  EXPECT_EQ(pixels[0], 255);
}

INSTANTIATE_TEST_SUITE_P(Factors, UnpackScale,
                         ::testing::Values(ScaleCase{0, 0, 255},                         // blank frame stays white
                                           ScaleCase{1, 1, 128},                         // 255 div 2 = 127
                                           ScaleCase{7, 7, 38},                          // 255 div 8 = 31
                                           ScaleCase{7, 3, 162}, ScaleCase{15, 15, 30},  // 255 div 16 = 15
                                           ScaleCase{15, 1, 240}));

TEST(BatchMean, FrameWithMeanHelperGivesExactMeans) {
  // The batch cases below build their frames with this helper and are only meaningful if its means
  // are exact.
  for (int mean : {229, 230, 231, 142, 255}) {
    std::vector<uint8_t> pixels(kFramePixels);
    UnpackSensorFrame(captest::PackFrame(captest::FrameWithMean(mean)).data(), pixels.data());
    EXPECT_EQ(FrameMean(pixels.data()), mean);
  }
}

struct BatchCase {
  int countA;
  int meanA;
  int meanB;  // the other 32 - countA frames
  int batchMean;
  bool finger;
};

class BatchBrightness : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchBrightness, MeanOfFrameMeansShiftedRightByFive) {
  const BatchCase c = GetParam();
  std::vector<captest::Samples> frames;
  for (int f = 0; f < kBatchFrames; ++f) frames.push_back(captest::FrameWithMean(f < c.countA ? c.meanA : c.meanB));
  const captest::Bytes packed = captest::PackBatch(frames);
  std::vector<uint8_t> pixels(kBatchPixels);
  for (int f = 0; f < kBatchFrames; ++f) {
    UnpackSensorFrame(packed.data() + f * kPackedFrameBytes, pixels.data() + f * kFramePixels);
  }
  // One frame a single grey darker can tip the result: 31 * 230 + 229 = 7359 gives 229, while 16 *
  // 231 + 16 * 229 = 7360 gives exactly 230.
  EXPECT_EQ(BatchMean(pixels.data()), c.batchMean);
  EXPECT_EQ(BatchShowsFinger(BatchMean(pixels.data())), c.finger);
}

INSTANTIATE_TEST_SUITE_P(Threshold, BatchBrightness,
                         ::testing::Values(BatchCase{32, 230, 230, 230, false},  // exactly 230: no finger
                                           BatchCase{32, 229, 229, 229, true},
                                           BatchCase{31, 230, 229, 229, true},  // 7359 >> 5 rounds down
                                           BatchCase{16, 231, 229, 230, false}, BatchCase{32, 255, 255, 255, false}));

}  // namespace
