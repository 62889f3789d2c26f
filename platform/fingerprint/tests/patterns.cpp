/*
 * Builds synthetic grey pictures as row-major bytes, without reading any input files. A ridge
 * pattern is a cosine of a phase that grows across the ridges, with each singularity adding its
 * own winding angle. The grid supplies such singularities for a spec, and noise overwrites a blank
 * picture.
 */
#include "patterns.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace fptest {

Picture DrawPattern(const PatternSpec& spec) {
  Picture p;
  p.width = spec.width;
  p.height = spec.height;
  p.pixels.resize(static_cast<size_t>(spec.width) * spec.height);
  const double a = spec.angleDegrees * 3.14159265358979323846 / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double cx = spec.width / 2.0, cy = spec.height / 2.0;
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      // Distance across the ridges, in the pattern's own frame.
      const double across = -(x - cx) * s + (y - cy) * c;
      double phase = 2 * 3.14159265358979323846 * across / spec.period;
      for (const Singularity& m : spec.minutiae) {
        // atan2 in the pattern's frame, so the minutiae turn with it.
        const double dx = x - m.x, dy = y - m.y;
        // The angle jumps by a full turn at its seam, but a whole-number turn makes that invisible
        // to the cosine below.
        phase += m.turn * std::atan2(-dx * s + dy * c, dx * c + dy * s);
      }
      // Stays within 18 to 238, or 17 to 237 inverted, so the byte cast cannot wrap.
      double grey = 128 - 110 * std::cos(phase);
      if (spec.inverted) grey = 255 - grey;
      p.pixels[static_cast<size_t>(y) * spec.width + x] = static_cast<uint8_t>(std::lround(grey));
    }
  }
  return p;
}

std::vector<Singularity> SingularityGrid(int width, int height) {
  std::vector<Singularity> out;
  int k = 0;
  for (double y = 50; y < height - 30; y += 70) {
    for (double x = 45; x < width - 30; x += 55) {
      // Offsets break up the regular grid: the first two points are (45, 50) turning -1 and (106,
      // 59) turning +1.
      out.push_back({x + (k % 3) * 6, y + (k % 2) * 9, k % 2 ? 1 : -1});
      ++k;
    }
  }
  return out;
}

Picture Blank(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(static_cast<size_t>(width) * height, 0xFF);
  return p;
}

Picture Noise(int width, int height, uint32_t seed) {
  Picture p = Blank(width, height);
  std::mt19937 rng(seed);
  // The standard fixes this generator's output, so a seed gives the same picture with every
  // library.
  for (uint8_t& v : p.pixels) v = static_cast<uint8_t>(rng() & 0xFF);
  return p;
}

}  // namespace fptest
