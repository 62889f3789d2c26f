/*
 * Builds a finger's minutiae from a seed and derives swipe templates from them, so the matcher can
 * be tested without drawing or scanning an image. One flow formula gives both the minutiae's
 * directions and the ridge orientation of the cells, and a swipe turns both by the same angle,
 * which keeps them consistent. Random draws come from generators seeded per finger and per swipe,
 * so adding, removing or reordering a draw changes the data behind the matcher tests' thresholds.
 */
#include "fake_finger.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "matcher.h"

namespace fptest {

namespace {

constexpr double kPrintWidth = 200, kPrintHeight = 400;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSwipeWidth = 208;
// The extraction keeps no minutia this close to the rim of the print.
constexpr double kRim = 12;

}  // namespace

// Draws places at random and discards those too close to an earlier one. The guard ends the search
// after 100000 tries, so a count too large for the print yields fewer minutiae instead of an
// endless loop.
FakeFinger MakeFakeFinger(uint32_t seed, int count, double flowPhase) {
  FakeFinger f;
  f.flowPhase = flowPhase;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ux(8, kPrintWidth - 8), uy(8, kPrintHeight - 8), coin(0, 1);
  int guard = 0;
  while (static_cast<int>(f.minutiae.size()) < count && guard++ < 100000) {
    vqfp::Minutia m;
    m.x = static_cast<float>(ux(rng));
    m.y = static_cast<float>(uy(rng));
    const bool close = std::any_of(f.minutiae.begin(), f.minutiae.end(),
                                   [&](const vqfp::Minutia& o) { return std::hypot(o.x - m.x, o.y - m.y) < 12; });
    if (close) continue;
    m.direction = vqfp::WrapDirection(static_cast<float>(FakeFlow(f, m.x, m.y) + (coin(rng) < 0.5 ? 0 : kPi)));
    m.kind = coin(rng) < 0.5 ? vqfp::MinutiaKind::kEnding : vqfp::MinutiaKind::kBifurcation;
    m.quality = 0.8f;
    f.minutiae.push_back(m);
  }
  return f;
}

double FakeFlow(const FakeFinger& f, double x, double y) {
  // Stays within 0.85 radians either way, about 49 degrees.
  return 0.5 * std::sin(x / 70 + f.flowPhase) + 0.35 * std::cos(y / 90 + 0.5 * f.flowPhase);
}

vqfp::TemplateData FakeSwipe(const FakeFinger& finger, const SwipeView& v) {
  vqfp::TemplateData t;
  const int height = v.bottom - v.top;
  t.width = kSwipeWidth;
  t.height = height;
  const double a = v.turnDegrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  const double fx = kPrintWidth / 2, fy = (v.top + v.bottom) / 2.0;
  // The middle of the rows seen lands on the middle of the image, then moves by dx and dy. For
  // rows 100 to 400, print row 250 lands on image row 150; column 100 lands on 104.
  const double ix = kSwipeWidth / 2.0 + v.dx, iy = height / 2.0 + v.dy;
  auto toImage = [&](double x, double y, double* px, double* py) {
    *px = c * (x - fx) - s * (y - fy) + ix;
    *py = s * (x - fx) + c * (y - fy) + iy;
  };
  // The inverse of toImage; the two must change together, or the cells' flow would no longer lie
  // under the minutiae.
  auto toPrint = [&](double px, double py, double* x, double* y) {
    *x = c * (px - ix) + s * (py - iy) + fx;
    *y = -s * (px - ix) + c * (py - iy) + fy;
  };
  std::mt19937 rng(v.seed);
  std::uniform_real_distribution<double> coin(0, 1), shake(-1, 1);
  for (const vqfp::Minutia& m : finger.minutiae) {
    // The coin is tossed only for minutiae inside the rows, so other rows also change the later
    // draws of the same seed.
    if (m.y < v.top + kRim || m.y >= v.bottom - kRim || coin(rng) < v.drop) continue;
    double px, py;
    toImage(m.x, m.y, &px, &py);
    px += v.jitter * shake(rng);
    py += v.jitter * shake(rng);
    if (px < kRim || py < kRim || px >= t.width - kRim || py >= t.height - kRim) continue;
    vqfp::Minutia o = m;
    o.x = static_cast<float>(std::lround(px));
    o.y = static_cast<float>(std::lround(py));
    o.direction = vqfp::WrapDirection(static_cast<float>(m.direction + a + 2.5 * v.jitter * shake(rng) * kPi / 180));
    t.minutiae.push_back(o);
  }
  for (int i = 0; i < v.spurious; ++i) {
    vqfp::Minutia o;
    o.x = static_cast<float>(std::lround(kRim + coin(rng) * (t.width - 2 * kRim - 1)));
    o.y = static_cast<float>(std::lround(kRim + coin(rng) * (t.height - 2 * kRim - 1)));
    o.direction = static_cast<float>(coin(rng) * 2 * kPi);
    o.quality = 0.5f;
    t.minutiae.push_back(o);
  }
  // Cuts from the end, so invented minutiae go first.
  if (t.minutiae.size() > static_cast<size_t>(vqfp::kMaxMinutiae)) t.minutiae.resize(vqfp::kMaxMinutiae);
  t.cellCols = (t.width + vqfp::kCellSize - 1) / vqfp::kCellSize;
  t.cellRows = (t.height + vqfp::kCellSize - 1) / vqfp::kCellSize;
  t.cellOrientation.assign(static_cast<size_t>(t.cellCols) * t.cellRows, 0);
  t.cellPeriod.assign(t.cellOrientation.size(), 90);
  for (int cy = 0; cy < t.cellRows; ++cy) {
    for (int cx = 0; cx < t.cellCols; ++cx) {
      double x, y;
      toPrint((cx + 0.5) * vqfp::kCellSize, (cy + 0.5) * vqfp::kCellSize, &x, &y);
      if (x < 0 || x >= kPrintWidth || y < v.top || y >= v.bottom) continue;
      // Orientations repeat every half turn and are stored as degrees plus 1, since 0 marks a cell
      // without ridges. -0.2 radians becomes 168.5 degrees, rounds to 169 and is stored as 170;
      // 179.6 rounds to 180, wraps to 0 and is stored as 1.
      double theta = std::fmod(FakeFlow(finger, x, y) + a, kPi);
      if (theta < 0) theta += kPi;
      t.cellOrientation[static_cast<size_t>(cy) * t.cellCols + cx] =
          static_cast<uint8_t>(static_cast<int>(std::lround(theta * 180 / kPi)) % 180 + 1);
    }
  }
  return t;
}

float ExactPairEvidence() {
  const float perPair = 1.0f / (vqfp::kTypicalCloseness * vqfp::kTypicalCloseness * vqfp::kTypicalNeighbourhood);
  // The share of pairs, weighed by the pairs' surroundings, counts against
  // the typical surroundings too (to the power 1.5); the ridge periods of
  // one print agree in full.
  return perPair / std::pow(vqfp::kTypicalNeighbourhood, 1.5f) * vqfp::kPeriodAgreement;
}

}  // namespace fptest
