// Minutiae of patterns whose minutiae are known: each phase singularity is
// one ridge ending or bifurcation, and inverting the image swaps the two.
#include <gtest/gtest.h>

#include <cmath>

#include "minutiae.h"
#include "patterns.h"

namespace {

using vqfp::kPi;
using vqfp::Minutia;
using vqfp::MinutiaKind;

// Within two thirds of a ridge period of the singularity: the skeleton's
// junction need not sit on it exactly.
const Minutia* Nearest(const std::vector<Minutia>& found, double x, double y, double* distance) {
  const Minutia* best = nullptr;
  *distance = 1e9;
  for (const Minutia& m : found) {
    const double d = std::hypot(m.x - x, m.y - y);
    if (d < *distance) {
      *distance = d;
      best = &m;
    }
  }
  return best;
}

TEST(Minutiae, EverySingularityIsFoundOnceInPlace) {
  for (double angle : {0.0, 25.0, 90.0, 140.0}) {
    SCOPED_TRACE(testing::Message() << angle << " degrees");
    fptest::PatternSpec spec;
    spec.angleDegrees = angle;
    spec.minutiae = fptest::SingularityGrid(spec.width, spec.height);
    const vqfp::Features f = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
    EXPECT_EQ(f.minutiae.size(), spec.minutiae.size());
    for (const fptest::Singularity& s : spec.minutiae) {
      double d = 0;
      const Minutia* m = Nearest(f.minutiae, s.x, s.y, &d);
      ASSERT_NE(m, nullptr);
      EXPECT_LT(d, 6.0) << "near " << s.x << ", " << s.y;
      // The direction runs along the ridges, one way or the other.
      EXPECT_LT(vqfp::OrientationGap(m->direction, static_cast<float>(angle * kPi / 180)) * 180 / kPi, 15.0)
          << "near " << s.x << ", " << s.y;
    }
  }
}

TEST(Minutiae, InvertingSwapsEndingsAndBifurcationsAndReversesDirections) {
  fptest::PatternSpec spec;
  spec.angleDegrees = 20;
  spec.minutiae = fptest::SingularityGrid(spec.width, spec.height);
  const vqfp::Features dark = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
  spec.inverted = true;
  const vqfp::Features light = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
  ASSERT_EQ(dark.minutiae.size(), spec.minutiae.size());
  ASSERT_EQ(light.minutiae.size(), spec.minutiae.size());
  int endings = 0;
  for (const fptest::Singularity& s : spec.minutiae) {
    double d1 = 0, d2 = 0;
    const Minutia* a = Nearest(dark.minutiae, s.x, s.y, &d1);
    const Minutia* b = Nearest(light.minutiae, s.x, s.y, &d2);
    ASSERT_TRUE(a && b && d1 < 6 && d2 < 6);
    EXPECT_NE(a->kind, b->kind);
    endings += a->kind == MinutiaKind::kEnding;
    // A ridge ending points where its ridge runs out; the valley there ends
    // in a bifurcation of the inverted print, which points into its fork:
    // the other way.
    EXPECT_GT(vqfp::DirectionGap(a->direction, b->direction) * 180 / kPi, 160.0) << s.x << ", " << s.y;
  }
  // Both kinds occur in the grid.
  EXPECT_GT(endings, 0);
  EXPECT_LT(endings, static_cast<int>(spec.minutiae.size()));
}

TEST(Minutiae, DirectionsTurnWithThePrint) {
  fptest::PatternSpec spec;
  spec.minutiae = fptest::SingularityGrid(spec.width, spec.height);
  const vqfp::Features upright = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
  for (double angle : {12.0, -30.0, 75.0}) {
    spec.angleDegrees = angle;
    const vqfp::Features turned = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
    EXPECT_EQ(turned.minutiae.size(), spec.minutiae.size()) << angle;
    for (const fptest::Singularity& s : spec.minutiae) {
      double d1 = 0, d2 = 0;
      const Minutia* a = Nearest(upright.minutiae, s.x, s.y, &d1);
      const Minutia* b = Nearest(turned.minutiae, s.x, s.y, &d2);
      ASSERT_TRUE(a && b) << angle;
      EXPECT_LT(d2, 6) << angle << " at " << s.x << ", " << s.y;
      // Turning the ridges about the image centre moves them across the
      // singularity, which may then sit on a valley: the ending becomes a
      // bifurcation and points the other way.
      const float turn = static_cast<float>(angle * kPi / 180) + (a->kind == b->kind ? 0 : kPi);
      const float expected = vqfp::WrapDirection(a->direction + turn);
      EXPECT_LT(vqfp::DirectionGap(b->direction, expected) * 180 / kPi, 15.0) << angle << " at " << s.x << ", " << s.y;
    }
  }
}

TEST(Minutiae, ParallelRidgesHaveNone) {
  // Ridges end at the image edge, which is no minutia.
  for (double angle : {0.0, 45.0, 100.0}) {
    fptest::PatternSpec spec;
    spec.angleDegrees = angle;
    EXPECT_TRUE(vqfp::ExtractFeatures(fptest::DrawPattern(spec).View()).minutiae.empty()) << angle;
  }
}

TEST(Minutiae, ThinningLeavesOneLineOfPixels) {
  const int w = 80, h = 40;
  std::vector<uint8_t> bar(w * h, 0);
  for (int y = 16; y < 23; ++y)
    for (int x = 10; x < 70; ++x) bar[y * w + x] = 1;
  vqfp::ThinRidges(bar, w, h);
  int pixels = 0, ends = 0;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      if (!bar[y * w + x]) continue;
      ++pixels;
      int neighbours = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) neighbours += (i || j) && bar[(y + j) * w + x + i];
      EXPECT_LE(neighbours, 2) << x << ", " << y;
      ends += neighbours == 1;
    }
  }
  EXPECT_EQ(ends, 2);
  EXPECT_GE(pixels, 50);
  EXPECT_LE(pixels, 62);
}

TEST(Minutiae, SameImageSameMinutiae) {
  fptest::PatternSpec spec;
  spec.angleDegrees = 33;
  spec.period = 8.5;
  spec.minutiae = fptest::SingularityGrid(spec.width, spec.height);
  const fptest::Picture p = fptest::DrawPattern(spec);
  const vqfp::Features a = vqfp::ExtractFeatures(p.View());
  const vqfp::Features b = vqfp::ExtractFeatures(p.View());
  ASSERT_EQ(a.minutiae.size(), b.minutiae.size());
  for (size_t i = 0; i < a.minutiae.size(); ++i) {
    EXPECT_EQ(a.minutiae[i].x, b.minutiae[i].x);
    EXPECT_EQ(a.minutiae[i].y, b.minutiae[i].y);
    EXPECT_EQ(a.minutiae[i].direction, b.minutiae[i].direction);
    EXPECT_EQ(a.minutiae[i].kind, b.minutiae[i].kind);
  }
}

}  // namespace
