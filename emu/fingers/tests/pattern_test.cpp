// Finger numbers, patterns and master prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "finger.h"
#include "print_analysis.h"

namespace emu {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool SamePattern(const FingerPattern& a, const FingerPattern& b) {
  auto samePoints = [](const std::vector<PrintPoint>& p, const std::vector<PrintPoint>& q) {
    if (p.size() != q.size()) return false;
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k].x != q[k].x || p[k].y != q[k].y) return false;
    }
    return true;
  };
  return a.kind == b.kind && samePoints(a.cores, b.cores) && samePoints(a.deltas, b.deltas) &&
         a.centre.x == b.centre.x && a.centre.y == b.centre.y && a.halfWidth == b.halfWidth &&
         a.ridgePeriod == b.ridgePeriod && a.textureSeed == b.textureSeed;
}

int FirstFingerOfClass(FingerClass kind, int from = 0) {
  for (int n = from;; ++n) {
    if (DescribeFinger(n).kind == kind) return n;
  }
}

TEST(FingerPattern, SameNumberSamePatternOtherNumbersDiffer) {
  for (int n : {0, 1, 17, -5, 123456}) {
    EXPECT_TRUE(SamePattern(DescribeFinger(n), DescribeFinger(n))) << n;
    EXPECT_FALSE(SamePattern(DescribeFinger(n), DescribeFinger(n + 1))) << n;
  }
}

// Arches about 4 %, tented arches 3 %, loops two thirds (left and right
// about equally), whorls 28 %, as in large surveys of fingerprints.
TEST(FingerPattern, ClassesComeInTheirNaturalProportions) {
  std::map<FingerClass, int> count;
  const int n = 6000;
  for (int f = 0; f < n; ++f) ++count[DescribeFinger(f).kind];
  auto share = [&](FingerClass k) { return static_cast<double>(count[k]) / n; };
  EXPECT_NEAR(share(FingerClass::kArch), 0.037, 0.012);
  EXPECT_NEAR(share(FingerClass::kTentedArch), 0.029, 0.011);
  EXPECT_NEAR(share(FingerClass::kLeftLoop), 0.338, 0.03);
  EXPECT_NEAR(share(FingerClass::kRightLoop), 0.317, 0.03);
  EXPECT_NEAR(share(FingerClass::kWhorl), 0.279, 0.03);
}

TEST(FingerPattern, SingularPointsMatchTheClassAndLieWellInsideThePad) {
  for (int f = 0; f < 400; ++f) {
    const FingerPattern p = DescribeFinger(f);
    SCOPED_TRACE(f);
    switch (p.kind) {
      case FingerClass::kArch:
        EXPECT_EQ(p.cores.size(), 0u);
        EXPECT_EQ(p.deltas.size(), 0u);
        break;
      case FingerClass::kTentedArch:
        ASSERT_EQ(p.cores.size(), 1u);
        ASSERT_EQ(p.deltas.size(), 1u);
        EXPECT_GT(p.deltas[0].y, p.cores[0].y);  // the delta right under the core
        EXPECT_LT(std::fabs(p.deltas[0].x - p.cores[0].x), 30);
        break;
      case FingerClass::kLeftLoop:
      case FingerClass::kRightLoop: {
        ASSERT_EQ(p.cores.size(), 1u);
        ASSERT_EQ(p.deltas.size(), 1u);
        EXPECT_GT(p.deltas[0].y, p.cores[0].y);
        // The delta lies on the side away from which the loop opens.
        const double side = p.deltas[0].x - p.cores[0].x;
        EXPECT_GT(p.kind == FingerClass::kLeftLoop ? side : -side, 40);
        break;
      }
      case FingerClass::kWhorl:
        ASSERT_EQ(p.cores.size(), 2u);
        ASSERT_EQ(p.deltas.size(), 2u);
        EXPECT_LT(p.deltas[0].x, p.cores[0].x);
        EXPECT_GT(p.deltas[1].x, p.cores[0].x);
        break;
    }
    std::vector<PrintPoint> all = p.cores;
    all.insert(all.end(), p.deltas.begin(), p.deltas.end());
    for (const PrintPoint& s : all) {
      for (double a = 0; a < 2 * kPi; a += kPi / 8) {
        EXPECT_EQ(OutlineWeight(p, s.x + 32 * std::cos(a), s.y + 32 * std::sin(a)), 1.0);
      }
    }
  }
}

// The orientation field turns by half a turn around each core (+) and
// delta (-), and not at all around a loop that holds none.
TEST(FingerPattern, OrientationFieldWindsAroundItsSingularPoints) {
  auto winding = [](const FingerPattern& p, PrintPoint c, double radius) {
    double sum = 0;
    const int steps = 180;
    double prev = RidgeOrientation(p, c.x + radius, c.y);
    for (int k = 1; k <= steps; ++k) {
      const double a = 2 * kPi * k / steps;
      const double cur = RidgeOrientation(p, c.x + radius * std::cos(a), c.y + radius * std::sin(a));
      double d = cur - prev;
      while (d > kPi / 2) d -= kPi;
      while (d <= -kPi / 2) d += kPi;
      sum += d;
      prev = cur;
    }
    return sum / (2 * kPi);
  };
  for (FingerClass kind : {FingerClass::kTentedArch, FingerClass::kLeftLoop, FingerClass::kWhorl}) {
    const FingerPattern p = DescribeFinger(FirstFingerOfClass(kind));
    for (const PrintPoint& c : p.cores) EXPECT_NEAR(winding(p, c, 6), 0.5, 1e-6);
    for (const PrintPoint& d : p.deltas) EXPECT_NEAR(winding(p, d, 6), -0.5, 1e-6);
  }
  const FingerPattern arch = DescribeFinger(FirstFingerOfClass(FingerClass::kArch));
  EXPECT_NEAR(winding(arch, arch.centre, 60), 0.0, 1e-6);
}

// Two fingers with the same singular points still differ in how their
// ridges sweep between them, as real fingers of one class do; with only the
// singular points to shape it, strangers of one class would lie over each
// other ridge for ridge and share their minutia sites.
TEST(FingerPattern, FlowDiffersBeyondWhatTheSingularPointsFix) {
  std::vector<double> gaps;
  for (int f = 0; f < 40; ++f) {
    const FingerPattern p = DescribeFinger(f);
    FingerPattern twin = p;
    twin.textureSeed = DescribeFinger(f + 1000).textureSeed;
    double sum = 0;
    int n = 0;
    for (double y = 20; y < kPrintHeight; y += 12) {
      for (double x = 20; x < kPrintWidth; x += 12) {
        if (OutlineWeight(p, x, y) < 1) continue;
        const double d = std::fabs(RidgeOrientation(p, x, y) - RidgeOrientation(twin, x, y));
        sum += std::min(d, kPi - d);
        ++n;
      }
    }
    ASSERT_GT(n, 100);
    gaps.push_back(sum / n);
  }
  std::sort(gaps.begin(), gaps.end());
  const double median = gaps[gaps.size() / 2];
  // Only the fine waver gives about 0.07 rad; the broad sweep twice that.
  EXPECT_GT(median, 0.12) << "least " << gaps.front();
}

TEST(MasterFinger, SameNumberSameBytesAndTheCacheHoldsTheSamePrint) {
  const MasterFinger a = DrawMasterFinger(42);
  const MasterFinger b = DrawMasterFinger(42);
  EXPECT_EQ(a.ridges, b.ridges);
  EXPECT_EQ(a.image.pixels, b.image.pixels);
  const std::shared_ptr<const MasterFinger> cached = GetMasterFinger(42);
  EXPECT_EQ(cached->image.pixels, a.image.pixels);
  EXPECT_EQ(GetMasterFinger(42).get(), cached.get());
  EXPECT_NE(DrawMasterFinger(43).image.pixels, a.image.pixels);
}

TEST(MasterFinger, WhiteAroundThePadDarkRidgesInside) {
  for (int f : {0, 5, 9}) {
    const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
    ASSERT_EQ(m->image.width, kPrintWidth);
    ASSERT_EQ(m->image.height, kPrintHeight);
    ASSERT_EQ(m->image.pixels.size(), static_cast<size_t>(kPrintWidth) * kPrintHeight);
    int outsideNotWhite = 0, inside = 0, dark = 0;
    for (int y = 0; y < kPrintHeight; ++y) {
      for (int x = 0; x < kPrintWidth; ++x) {
        const double w = OutlineWeight(m->pattern, x + 0.5, y + 0.5);
        if (w == 0) outsideNotWhite += m->image.At(x, y) != 255;
        if (w == 1) {
          ++inside;
          dark += m->image.At(x, y) < 128;
        }
      }
    }
    EXPECT_EQ(outsideNotWhite, 0) << f;
    // Ridges and valleys about equally wide.
    EXPECT_GT(static_cast<double>(dark) / inside, 0.35) << f;
    EXPECT_LT(static_cast<double>(dark) / inside, 0.65) << f;
    // The pad fills about half the image: some 15 x 23 mm.
    EXPECT_GT(inside, 0.45 * kPrintWidth * kPrintHeight) << f;
    EXPECT_LT(inside, 0.8 * kPrintWidth * kPrintHeight) << f;
  }
}

// Many threads asking for the same and for different fingers get one print
// per number, the same as drawn directly.
TEST(MasterFinger, CacheIsSafeUnderConcurrentUse) {
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const MasterFinger>> got(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &got] { got[t] = GetMasterFinger(1000 + t % 2); });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(got[t]->finger, 1000 + t % 2);
    EXPECT_EQ(got[t]->image.pixels, got[t % 2]->image.pixels);
  }
  EXPECT_EQ(got[0]->image.pixels, DrawMasterFinger(1000).image.pixels);
}

}  // namespace
}  // namespace emu
