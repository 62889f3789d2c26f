// Made-up fingers at the template level: minutiae scattered over a print
// whose ridges follow a smooth flow, and templates of swipes that see them
// turned, shifted, cut and with the usual extraction errors.
#pragma once

#include <cstdint>
#include <vector>

#include "fp_template.h"

namespace fptest {

struct FakeFinger {
  std::vector<vqfp::Minutia> minutiae;  // print coordinates, 200 x 400
  double flowPhase = 0;                 // fingers with the same phase share their ridge flow
};

// `count` minutiae at least 12 pixels apart, from `seed`.
FakeFinger MakeFakeFinger(uint32_t seed, int count = 50, double flowPhase = 0);

// Ridge direction of the print at a point, radians.
double FakeFlow(const FakeFinger& finger, double x, double y);

struct SwipeView {
  double turnDegrees = 0;     // the print turned on the sensor
  double dx = 0, dy = 0;      // and moved
  int top = 0, bottom = 400;  // print rows the swipe covers
  double drop = 0;            // share of minutiae the extraction misses
  int spurious = 0;           // minutiae it invents
  double jitter = 0;          // position error, pixels (direction error 2.5 degrees per pixel)
  uint32_t seed = 1;
};

vqfp::TemplateData FakeSwipe(const FakeFinger& finger, const SwipeView& view);

// The evidence one pair adds when a template is matched against itself:
// exact, its surroundings in place, every minutia paired (counted in the
// matcher's typical pairs of one finger).
float ExactPairEvidence();

}  // namespace fptest
