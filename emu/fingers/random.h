// Deterministic random numbers for the synthetic fingers. Our own generator
// and distributions, so that a finger number gives the same print with every
// standard library.
#pragma once

#include <cmath>
#include <cstdint>

namespace emu::fingers_detail {

inline uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One independent stream per (finger, impression, purpose).
inline uint64_t StreamSeed(int finger, int impression, uint32_t purpose) {
  uint64_t z = Mix64(static_cast<uint64_t>(static_cast<uint32_t>(finger)) + 0x9E3779B97F4A7C15ull);
  z = Mix64(z ^ (static_cast<uint64_t>(static_cast<uint32_t>(impression)) << 17));
  return Mix64(z + purpose * 0xD1B54A32D192ED03ull);
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix64(state_);
  }
  // [0, 1)
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  int Below(int n) { return static_cast<int>(Uniform() * n); }
  // Standard normal (Box-Muller, one value per call so that the stream is
  // the same however the values are consumed).
  double Normal() {
    const double u = 1.0 - Uniform();  // (0, 1]
    const double v = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  double Normal(double mean, double sd) { return mean + sd * Normal(); }

 private:
  uint64_t state_;
};

// Cheap near-normal deviate from 64 random bits (sum of four uniforms),
// good enough for grain and sensor noise.
inline double Grain(uint64_t bits) {
  double s = 0;
  for (int k = 0; k < 4; ++k) s += static_cast<double>((bits >> (16 * k)) & 0xFFFF);
  return (s / 65535.0 - 2.0) * 1.7320508;  // unit variance
}

// Smooth random field in [-1, 1]: random values on a square lattice of the
// given cell size, joined by a C1 interpolation. Needs no storage.
class SmoothNoise {
 public:
  SmoothNoise(uint64_t seed, double cell) : seed_(seed), inv_cell_(1.0 / cell) {}

  double operator()(double x, double y) const {
    const double fx = x * inv_cell_, fy = y * inv_cell_;
    const double gx = std::floor(fx), gy = std::floor(fy);
    const int64_t ix = static_cast<int64_t>(gx), iy = static_cast<int64_t>(gy);
    const double tx = Fade(fx - gx), ty = Fade(fy - gy);
    const double a = Node(ix, iy), b = Node(ix + 1, iy);
    const double c = Node(ix, iy + 1), d = Node(ix + 1, iy + 1);
    const double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
  }

 private:
  static double Fade(double t) { return t * t * (3.0 - 2.0 * t); }
  double Node(int64_t ix, int64_t iy) const {
    const uint64_t h =
        Mix64(seed_ ^ Mix64(static_cast<uint64_t>(ix) * 0x632BE59BD9B4E019ull + static_cast<uint64_t>(iy)));
    return static_cast<double>(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
  }

  uint64_t seed_;
  double inv_cell_;
};

}  // namespace emu::fingers_detail
