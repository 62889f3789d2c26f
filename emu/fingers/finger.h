// Synthetic fingers: distinct, reproducible fingerprint patterns at about
// 500 dpi, one per finger number, and the master print drawn from each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace emu {

// Size of every master print and impression image, in pixels (about
// 17 x 25 mm at 500 dpi; the sensor's 192 columns cover the middle).
constexpr int kPrintWidth = 336;
constexpr int kPrintHeight = 496;

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom; 255 white, ridges dark

  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct PrintPoint {
  double x = 0;
  double y = 0;
};

// The pattern classes, drawn in the proportions they have in the population.
enum class FingerClass { kArch, kTentedArch, kLeftLoop, kRightLoop, kWhorl };

// What a finger number stands for; cheap to compute (nothing is drawn).
// Positions are master-print pixels, y downwards.
struct FingerPattern {
  FingerClass kind = FingerClass::kArch;
  std::vector<PrintPoint> cores;
  std::vector<PrintPoint> deltas;
  PrintPoint centre;         // centre of the fingertip's outline
  double halfWidth = 0;      // outline: half width
  double topHeight = 0;      // outline: centre to the tip
  double bottomHeight = 0;   // outline: centre to the lower edge
  double ridgePeriod = 0;    // mean ridge-to-ridge distance, pixels
  double archAmplitude = 0;  // how far the ridges rise in the middle
  double archWidth = 0;      // horizontal extent of that rise
  uint64_t textureSeed = 0;  // seed of the smooth variations of the print
};

FingerPattern DescribeFinger(int finger);

// Ridge orientation of the pattern at a point, radians in [0, pi), 0 along x.
double RidgeOrientation(const FingerPattern& pattern, double x, double y);

// Local ridge period of the pattern at a point, pixels.
double RidgePeriod(const FingerPattern& pattern, double x, double y);

// How far a point lies inside the fingertip's outline: 1 inside, 0 outside,
// a soft edge between.
double OutlineWeight(const FingerPattern& pattern, double x, double y);

struct MasterFinger {
  int finger = 0;
  FingerPattern pattern;
  // Ridge height per pixel, kPrintWidth x kPrintHeight: 255 on a ridge's
  // crest, 0 in a valley, about 128 at the ridge edge; 128 outside the ridge
  // area. Impressions threshold it to set the ridge width.
  std::vector<uint8_t> ridges;
  // The print as an ideal impression would show it.
  GreyImage image;

  uint8_t RidgeAt(int x, int y) const { return ridges[static_cast<size_t>(y) * kPrintWidth + x]; }
};

// Draws the master print of a finger (about a tenth of a second).
MasterFinger DrawMasterFinger(int finger);

// The master print of a finger, drawn once per process and kept (the 128
// most recently used are kept). Safe to call from several threads.
std::shared_ptr<const MasterFinger> GetMasterFinger(int finger);

}  // namespace emu
