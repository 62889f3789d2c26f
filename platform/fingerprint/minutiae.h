// Minutiae of a swipe image: ridge endings and bifurcations with their
// positions and directions, found on the thinned ridges of the enhanced
// image.
#pragma once

#include <cstdint>
#include <vector>

#include "ridge_field.h"

namespace vqfp {

enum class MinutiaKind : uint8_t { kEnding = 0, kBifurcation = 1 };

struct Minutia {
  float x = 0;  // pixels
  float y = 0;
  float direction = 0;  // radians in [0, 2 pi): where the ridge runs out (ending), into the fork (bifurcation)
  MinutiaKind kind = MinutiaKind::kEnding;
  float quality = 0;  // 0 .. 1
};

// At most this many minutiae are kept, the best first.
constexpr int kMaxMinutiae = 100;

struct Features {
  RidgeField field;
  std::vector<Minutia> minutiae;
};

Features ExtractFeatures(const GreyView& image);
// The same for a field already analysed from the image, whose mask may grow
// by the blocks EnhancedRidgesWithSecondLook lets in. Endings lie a little
// ahead of their skeleton's tip, where the ridge's fork would be if the skin
// touched its neighbour. The field's orientation is refined on the way
// (RefineOrientation from the first filtered ridges).
std::vector<Minutia> FindMinutiae(const GreyView& image, RidgeField* field);

// Builds the oriented filter bank (done on first use otherwise).
void PrepareFilterBank();

// Steps of the extraction, open for tests and tools.
// Ridge map (1 = ridge) after oriented filtering over the field's mask.
std::vector<uint8_t> EnhancedRidges(const GreyView& image, const RidgeField& field);
// The same after a second look at the skin next to the mask that the ridge
// analysis refused: blocks whose filtered ridges run on along the flow, as
// over a print, join the mask (with the period around them).
std::vector<uint8_t> EnhancedRidgesWithSecondLook(const GreyView& image, RidgeField* field);
// One-pixel-wide, 8-connected skeleton of a ridge map (changed in place).
void ThinRidges(std::vector<uint8_t>& ridges, int width, int height);
// Minutiae found on a skeleton, after the clean-up of spurs, breaks,
// islands, clusters and the mask's rim; each on its skeleton pixel.
std::vector<Minutia> CleanMinutiae(const std::vector<uint8_t>& skeleton, const RidgeField& field);

}  // namespace vqfp
