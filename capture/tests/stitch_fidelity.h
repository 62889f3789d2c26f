// How faithfully a swipe of a synthetic finger is stitched: the capture runs
// over the emulated sensor's frames of the swipe, and the image it gives is
// laid over the impression the swipe was rendered from.
#pragma once

#include <cstdint>
#include <vector>

#include "finger.h"
#include "swipe.h"

namespace captest {

struct FidelityResult {
  int status = 0;  // what the capture answered
  int width = 0;
  int height = 0;
  std::vector<uint8_t> image;
  int touchingFrames = 0;  // frames of the swipe that show the finger
  int batchesRead = 0;
  // Best translation of the image onto the impression (image pixel (x, y)
  // over impression pixel (x + offsetX, y + offsetY)) and the normalised
  // correlation there, over the covered area.
  int offsetX = 0;
  int offsetY = 0;
  double correlation = 0;
  int coveredPixels = 0;
  int coveredRows = 0;  // image rows holding any covered pixel
};

// Packs the swipe's frames into sensor reads and captures them. With
// `liftAfter` >= 0 the finger leaves the sensor after that many frames of
// contact (the rest of the swipe reads blank).
FidelityResult MeasureSwipe(const emu::SwipeSpec& spec, int liftAfter = -1);

// The covered area of a stitched image: pixels within `radius` of a pixel
// that shows skin (darker than the blank sensor).
std::vector<uint8_t> CoveredArea(const std::vector<uint8_t>& image, int width, int height, int radius);

// Normalised correlation of the image's covered pixels with the reference
// at the given offset (reference pixels outside it count as white).
double CorrelationAt(const std::vector<uint8_t>& image, const std::vector<uint8_t>& mask, int width, int height,
                     const emu::GreyImage& reference, int offsetX, int offsetY);

struct Alignment {
  int offsetX = 0;
  int offsetY = 0;
  double correlation = -1;
};

// The translation with the highest correlation, over every offset that
// leaves at least half of the image's width and of its height on the
// reference (a swipe drifting sideways can run off the print's edge).
Alignment BestAlignment(const std::vector<uint8_t>& image, const std::vector<uint8_t>& mask, int width, int height,
                        const emu::GreyImage& reference);

}  // namespace captest
