// Independent measurements of fingerprint images for the tests: they look at
// the pixels only, the way a fingerprint examiner or an extractor would, and
// know nothing of how the prints were made.
#pragma once

#include <cstdint>
#include <vector>

#include "finger.h"

namespace fingertest {

// Pixels of the finger area, 1 inside.
using Mask = std::vector<uint8_t>;

// Pixels darker than `level` (skin) filled and smoothed into one area.
Mask FingerArea(const emu::GreyImage& image, int level = 250);

// The mask shrunk by `margin` pixels (square structuring element).
Mask Erode(const Mask& mask, int width, int height, int margin);

double AreaSquareMillimetres(const Mask& mask);  // at 500 dpi

// Local ridge orientation and its coherence on a grid of square cells,
// from the smoothed gradient tensor.
struct OrientationField {
  int cell = 0;
  int columns = 0;
  int rows = 0;
  std::vector<double> angle;      // ridge direction, radians in [0, pi)
  std::vector<double> coherence;  // 0 (no direction) .. 1 (parallel ridges)
  std::vector<uint8_t> valid;     // the whole cell lies in the mask
  double At(const std::vector<double>& v, int i, int j) const { return v[static_cast<size_t>(j) * columns + i]; }
};
OrientationField EstimateOrientation(const emu::GreyImage& image, const Mask& mask, int cell, double smoothingCells);

struct Singularity {
  double x = 0;
  double y = 0;
  bool core = false;  // else a delta
};
// Cores (Poincare index +1/2) and deltas (-1/2) of the field inside the
// mask; neighbouring detections of one kind are merged.
std::vector<Singularity> FindSingularities(const OrientationField& field, const Mask& mask, int width, int height,
                                           int margin);

// Median ridge period in pixels over well-oriented cells of the mask
// (autocorrelation of the grey profile across the ridges); 0 when no cell
// qualifies.
double MedianRidgePeriod(const emu::GreyImage& image, const Mask& mask);

struct Minutia {
  int x = 0;
  int y = 0;
  bool ending = false;  // else a bifurcation
  // Radians: an ending points out of its ridge's end, a bifurcation into
  // the fork between its two close branches.
  double direction = 0;
};
// Binarises (local mean), thins (Zhang-Suen) and reads ridge endings and
// bifurcations by crossing number, with their direction from the skeleton;
// pairs closer than a ridge gap (spurs, bridges, holes) are dropped. Only
// minutiae inside `area` count.
std::vector<Minutia> FindMinutiae(const emu::GreyImage& image, const Mask& area);

// Pearson correlation of two equally long sample lists.
double Correlation(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace fingertest
