// Finger numbers to patterns: class, singular points, outline, ridge period.
#include <algorithm>
#include <cmath>

#include "finger.h"
#include "random.h"

namespace emu {
namespace {

using fingers_detail::Random;
using fingers_detail::SmoothNoise;
using fingers_detail::StreamSeed;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kPatternStream = 1;
constexpr double kWaver = 0.15;
// Mean ridge period of a finger, pixels: people differ by about a tenth
// either way (0.41 to 0.56 mm at 500 dpi), so strangers seldom agree in it.
constexpr double kPeriodLow = 8.0;
constexpr double kPeriodHigh = 11.0;
// Fingers of one class still differ in their broad flow: where the loops
// lean, how the ridges sweep round the cores. Without it strangers of one
// class lie over each other ridge for ridge and share many minutia sites.
constexpr double kSweep = 0.3;
constexpr double kSweepScale = 120.0;

double SmoothStep(double edge0, double edge1, double v) {
  double t = (v - edge0) / (edge1 - edge0);
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Share of each class among fingers (large surveys of ten-print cards):
// arches and tented arches are rare, loops the majority, whorls about 28 %.
FingerClass DrawClass(Random& rng) {
  const double u = rng.Uniform();
  if (u < 0.037) return FingerClass::kArch;
  if (u < 0.066) return FingerClass::kTentedArch;
  if (u < 0.404) return FingerClass::kLeftLoop;
  if (u < 0.721) return FingerClass::kRightLoop;
  return FingerClass::kWhorl;
}

bool WellInside(const FingerPattern& p, PrintPoint s) {
  constexpr double kMargin = 36.0;
  for (int k = 0; k < 16; ++k) {
    const double a = kPi * k / 8;
    if (OutlineWeight(p, s.x + kMargin * std::cos(a), s.y + kMargin * std::sin(a)) < 1.0) return false;
  }
  return true;
}

}  // namespace

FingerPattern DescribeFinger(int finger) {
  Random rng(StreamSeed(finger, 0, kPatternStream));
  FingerPattern p;
  p.kind = DrawClass(rng);
  p.centre = {kPrintWidth / 2.0 + rng.Normal(0, 4), kPrintHeight / 2.0 + rng.Normal(0, 5)};
  p.halfWidth = rng.Uniform(142, 160);
  p.topHeight = std::min(rng.Uniform(205, 232), p.centre.y - 6);
  p.bottomHeight = std::min(rng.Uniform(200, 228), kPrintHeight - p.centre.y - 6);
  p.ridgePeriod = rng.Uniform(kPeriodLow, kPeriodHigh);
  p.textureSeed = rng.Next();

  // Singular points lie in the middle of the pad, well inside the outline,
  // so that every impression and most swipes show them.
  const double cx = p.centre.x, cy = p.centre.y;
  switch (p.kind) {
    case FingerClass::kArch:
      p.archAmplitude = rng.Uniform(45, 80);
      p.archWidth = rng.Uniform(70, 100);
      break;
    case FingerClass::kTentedArch: {
      p.archAmplitude = rng.Uniform(15, 35);
      p.archWidth = rng.Uniform(70, 100);
      const PrintPoint core{cx + rng.Normal(0, 8), cy + rng.Normal(-25, 14)};
      p.cores.push_back(core);
      p.deltas.push_back({core.x + rng.Normal(0, 6), core.y + rng.Uniform(55, 85)});
      break;
    }
    case FingerClass::kLeftLoop:
    case FingerClass::kRightLoop: {
      // A left loop's ridges come in and go back out on the left, so its
      // delta sits on the right; a right loop is the mirror image.
      const double side = p.kind == FingerClass::kLeftLoop ? 1.0 : -1.0;
      p.archAmplitude = rng.Uniform(10, 30);
      p.archWidth = rng.Uniform(80, 110);
      const PrintPoint core{cx + side * rng.Normal(-10, 10), cy + rng.Normal(-35, 16)};
      p.cores.push_back(core);
      p.deltas.push_back({core.x + side * rng.Uniform(60, 100), core.y + rng.Uniform(95, 135)});
      break;
    }
    case FingerClass::kWhorl: {
      p.archAmplitude = rng.Uniform(10, 25);
      p.archWidth = rng.Uniform(80, 110);
      // Two cores: close together for a plain whorl, further apart for a
      // double loop; the pair leans a little either way.
      const double gap = rng.Uniform() < 0.7 ? rng.Uniform(22, 38) : rng.Uniform(40, 60);
      const double lean = rng.Normal(kPi / 2, 0.5);
      const PrintPoint mid{cx + rng.Normal(0, 8), cy + rng.Normal(-30, 14)};
      p.cores.push_back({mid.x + 0.5 * gap * std::cos(lean), mid.y - 0.5 * gap * std::sin(lean)});
      p.cores.push_back({mid.x - 0.5 * gap * std::cos(lean), mid.y + 0.5 * gap * std::sin(lean)});
      const double drop = rng.Uniform(95, 130);
      p.deltas.push_back({mid.x - rng.Uniform(75, 105), mid.y + drop + rng.Normal(0, 10)});
      p.deltas.push_back({mid.x + rng.Uniform(75, 105), mid.y + drop + rng.Normal(0, 10)});
      break;
    }
  }
  // A point too near the edge moves in towards the centre until a margin of
  // skin surrounds it.
  for (std::vector<PrintPoint>* points : {&p.cores, &p.deltas}) {
    for (PrintPoint& s : *points) {
      for (int step = 0; step < 60 && !WellInside(p, s); ++step) {
        const double dx = p.centre.x - s.x, dy = p.centre.y - s.y;
        const double d = std::hypot(dx, dy);
        if (d < 2) break;
        s.x += 2 * dx / d;
        s.y += 2 * dy / d;
      }
    }
  }
  return p;
}

double RidgeOrientation(const FingerPattern& p, double x, double y) {
  // Arch-shaped background: the ridges are the level lines of
  // phi = y + A(y) * bump(x), raised in the middle, flattening towards the
  // lower edge. Singular points then add the usual half-turns: +1/2 of the
  // angle around each core, -1/2 around each delta.
  const double dx = x - p.centre.x;
  const double w = p.archWidth;
  const double bump = std::exp(-dx * dx / (2 * w * w));
  const double fall = 70.0;  // keeps the level lines from crossing
  const double s = 1.0 / (1.0 + std::exp((y - p.centre.y - 20) / fall));
  const double a = p.archAmplitude * s;
  const double da = -p.archAmplitude * s * (1 - s) / fall;
  const double phiX = a * bump * (-dx / (w * w));
  const double phiY = 1.0 + da * bump;
  double theta = std::atan2(-phiX, phiY);
  for (const PrintPoint& c : p.cores) theta += 0.5 * std::atan2(y - c.y, x - c.x);
  for (const PrintPoint& d : p.deltas) theta -= 0.5 * std::atan2(y - d.y, x - d.x);
  // Skin is never that regular: the flow wavers a little, which makes
  // ridges converge and part (endings, bifurcations) everywhere.
  const SmoothNoise waver(p.textureSeed ^ 0xA11Eull, 55.0);
  theta += kWaver * waver(x, y);
  const SmoothNoise sweep(p.textureSeed ^ 0xB40Dull, kSweepScale);
  theta += kSweep * sweep(x, y);
  theta = std::fmod(theta, kPi);
  if (theta < 0) theta += kPi;
  return theta;
}

double RidgePeriod(const FingerPattern& p, double x, double y) {
  const SmoothNoise wobble(p.textureSeed ^ 0x5157ull, 90.0);
  double period = p.ridgePeriod * (1.0 + 0.08 * wobble(x, y));
  // Ridges run a little wider apart towards the tip above the pattern and
  // towards the joint below it.
  double top = p.centre.y - 30, bottom = p.centre.y + 90;
  for (const PrintPoint& c : p.cores) top = std::min(top, c.y);
  for (const PrintPoint& d : p.deltas) bottom = std::max(bottom, d.y);
  period *= 1.0 + 0.10 * SmoothStep(0, 150, top - y);
  period *= 1.0 + 0.08 * SmoothStep(0, 100, y - bottom);
  return period;
}

double OutlineWeight(const FingerPattern& p, double x, double y) {
  const double u = std::fabs(x - p.centre.x) / p.halfWidth;
  const double inner = 1.0 - 12.0 / p.halfWidth;  // about 12 pixels of soft edge
  double rho;
  if (y < p.centre.y) {
    const double v = (p.centre.y - y) / p.topHeight;
    const double r2 = u * u + v * v;  // round tip
    if (r2 <= inner * inner) return 1.0;
    if (r2 >= 1.0) return 0.0;
    rho = std::sqrt(r2);
  } else {
    const double v = (y - p.centre.y) / p.bottomHeight;
    const double r3 = u * u * u + v * v * v;  // squarer towards the joint
    if (r3 <= inner * inner * inner) return 1.0;
    if (r3 >= 1.0) return 0.0;
    rho = std::cbrt(r3);
  }
  return SmoothStep(1.0, inner, rho);
}

}  // namespace emu
