// Block-wise analysis of a swipe image: where the finger's ridge pattern is,
// which way the ridges run, how far apart they are and how clearly they
// stand out. Quality scoring and template extraction both start here.
#pragma once

#include <cstdint>
#include <vector>

namespace vqfp {

// An 8-bit grey image, rows top to bottom, white 255, ridges dark.
struct GreyView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Images the analysis accepts; anything else is treated as empty.
constexpr int kMinSide = 16;
constexpr int kMaxWidth = 512;
constexpr int kMaxHeight = 512;

inline bool UsableSize(int width, int height) {
  return width >= kMinSide && height >= kMinSide && width <= kMaxWidth && height <= kMaxHeight;
}

constexpr int kBlock = 8;  // pixels per block side

struct RidgeField {
  int width = 0;  // image size, pixels
  int height = 0;
  int cols = 0;  // blocks across and down
  int rows = 0;

  // Per block, row after row:
  std::vector<float> orientation;  // ridge direction, radians in [0, pi), smoothed
  std::vector<float> coherence;    // 0 (no dominant direction) .. 1 (parallel ridges)
  std::vector<float> clarity;      // how much of the grey variation is an oriented ridge wave, 0..1
  std::vector<float> contrast;     // standard deviation of the grey level
  std::vector<float> period;       // ridge-to-ridge distance, pixels (filled in over the mask)
  std::vector<uint8_t> mask;       // 1 = usable ridge area
  // Per pixel: darkness with the local grey level taken out and the local
  // spread brought to one scale (128 = the local mean), so that faint,
  // dark, grey-backed and evenly lit prints look alike to what follows.
  std::vector<uint8_t> normalised;

  int Index(int bx, int by) const { return by * cols + bx; }
  bool Masked(int bx, int by) const { return bx >= 0 && by >= 0 && bx < cols && by < rows && mask[Index(bx, by)] != 0; }
  int MaskedBlocks() const;
};

// Darkness (255 - grey) of an image normalised as RidgeField::normalised.
std::vector<uint8_t> NormaliseDarkness(const GreyView& image);

// Empty field (no blocks) for unusable sizes or a null image.
RidgeField AnalyseRidges(const GreyView& image);

// Reads the ridge direction again from a ridge map (1 = ridge, per pixel)
// made with the field: the oriented filters join dotted, porous ridges into
// continuous bands whose edges show the flow more cleanly than the grey
// image did.
void RefineOrientation(RidgeField* field, const std::vector<uint8_t>& ridges);

// Ridge orientation at a pixel, interpolated between block centres
// (radians in [0, pi)).
float OrientationAt(const RidgeField& field, float x, float y);
float PeriodAt(const RidgeField& field, float x, float y);

// Distance in blocks from each block to the nearest block outside the mask
// (0 outside it); the image edge counts as outside.
std::vector<int> MaskDepth(const RidgeField& field);

constexpr float kPi = 3.14159265358979323846f;

// Difference of two orientations (period pi), 0 .. pi/2.
float OrientationGap(float a, float b);
// Difference of two directions (period 2 pi), 0 .. pi.
float DirectionGap(float a, float b);
// Into [0, 2 pi).
float WrapDirection(float a);

}  // namespace vqfp
