// Test images with a known answer: ridge patterns drawn from a phase field,
// where every phase singularity is one minutia at a known place.
#pragma once

#include <cstdint>
#include <vector>

#include "ridge_field.h"

namespace fptest {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  vqfp::GreyView View() const { return {pixels.data(), width, height}; }
};

// A minutia of the pattern: where the phase winds once around (x, y), in the
// sense `turn` (+1 or -1).
struct Singularity {
  double x = 0;
  double y = 0;
  int turn = 1;
};

struct PatternSpec {
  int width = 192;
  int height = 400;
  double period = 9.0;      // ridge to ridge, pixels
  double angleDegrees = 0;  // ridge direction, 0 = along x, turning clockwise on screen
  std::vector<Singularity> minutiae;
  bool inverted = false;  // valleys dark instead of ridges: every ending becomes a bifurcation
};

// Ridges dark (about 18), valleys light (about 238).
Picture DrawPattern(const PatternSpec& spec);

// A grid of singularities at least 50 pixels apart and 30 from the edges,
// turning alternately.
std::vector<Singularity> SingularityGrid(int width, int height);

Picture Blank(int width, int height);
Picture Noise(int width, int height, uint32_t seed);

}  // namespace fptest
