/*
 * Spreads packed 4-bit samples into rows of grey pixels, and averages those pixels per frame and
 * per batch.
 */
#include "sensor_frame.h"

namespace vqcap {

void UnpackSensorFrame(const uint8_t* packed, uint8_t* pixels) {
  // First pass: samples into place and the frame's largest one.
  int max = 0;
  for (int a = 0; a < kFrameColumns; ++a) {
    for (int i = 0; i < kFrameRows / 2; ++i) {
      const uint8_t b = packed[8 * a + i];
      const uint8_t low = b & 0x0F;
      const uint8_t high = b >> 4;
      pixels[(2 * i) * kFrameColumns + a] = low;
      pixels[(2 * i + 1) * kFrameColumns + a] = high;
      if (low > max) max = low;
      if (high > max) max = high;
    }
  }
  // A largest sample of 15 gives factor 15, so pixels run from 255 down to 30. An all-zero frame
  // gives factor 255 and stays white; the + 1 prevents a division by zero.
  const int factor = 255 / (max + 1);
  for (int p = 0; p < kFramePixels; ++p) {
    pixels[p] = static_cast<uint8_t>(255 - pixels[p] * factor);
  }
}

int FrameMean(const uint8_t* pixels) {
  uint32_t sum = 0;
  for (int p = 0; p < kFramePixels; ++p) sum += pixels[p];
  return static_cast<int>(sum / kFramePixels);
}

int BatchMean(const uint8_t* framePixels) {
  int sum = 0;
  for (int f = 0; f < kBatchFrames; ++f) sum += FrameMean(framePixels + f * kFramePixels);
  return sum >> 5;
}

}  // namespace vqcap
