// Minutiae of patterns whose minutiae are known: each phase singularity is
// one ridge ending or bifurcation, and inverting the image swaps the two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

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

// A print and its inversion show each singularity as a ridge ending in one
// and a bifurcation in the other, as skin that touches or parts does between
// two swipes. The skeleton of the ending stops short of the fork's junction
// by about half a ridge period; an ending is placed ahead of its tip so that
// the two lie together.
TEST(Minutiae, AnEndingLiesWhereTheForkOfItsSiteLies) {
  for (double period : {7.0, 9.0, 12.0}) {
    for (double angle : {0.0, 20.0, 65.0, 140.0}) {
      SCOPED_TRACE(testing::Message() << period << " px, " << angle << " degrees");
      fptest::PatternSpec spec;
      spec.angleDegrees = angle;
      spec.period = period;
      spec.minutiae = fptest::SingularityGrid(spec.width, spec.height);
      const vqfp::Features dark = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
      spec.inverted = true;
      const vqfp::Features light = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
      double along = 0;
      int sites = 0;
      for (const fptest::Singularity& s : spec.minutiae) {
        double d1 = 0, d2 = 0;
        const Minutia* a = Nearest(dark.minutiae, s.x, s.y, &d1);
        const Minutia* b = Nearest(light.minutiae, s.x, s.y, &d2);
        // (a site the extraction misses on either side is left out)
        if (!a || !b || d1 > 0.8 * period || d2 > 0.8 * period || a->kind == b->kind) continue;
        const Minutia& ending = a->kind == MinutiaKind::kEnding ? *a : *b;
        const Minutia& fork = a->kind == MinutiaKind::kEnding ? *b : *a;
        // How far the fork lies ahead of the ending, the way its ridge runs out.
        along += (fork.x - ending.x) * std::cos(ending.direction) + (fork.y - ending.y) * std::sin(ending.direction);
        ++sites;
      }
      ASSERT_GE(sites + 3, static_cast<int>(spec.minutiae.size()));
      // At the skeleton's tip the gap is about half a period.
      EXPECT_LT(std::fabs(along / sites), 0.4 * period);
    }
  }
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

// Dry skin: each ridge a row of dots `spacing` pixels apart (period 9),
// the dots of neighbouring ridges `stagger` of a spacing apart, over specks
// of +-20 grey levels.
fptest::Picture DottedRidges(double angleDegrees, double spacing, double stagger) {
  fptest::Picture p;
  p.width = 192;
  p.height = 256;
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  const double a = angleDegrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  constexpr double kPeriod = 9, kDotRadius = 1.6;
  std::mt19937 rng(3);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const double across = -(x - p.width / 2.0) * s + (y - p.height / 2.0) * c;
      const double along = (x - p.width / 2.0) * c + (y - p.height / 2.0) * s;
      const double ridge = std::floor(across / kPeriod + 0.5);
      const double u = across - ridge * kPeriod;
      const double t = along + stagger * spacing * ridge;
      const double v = t - std::floor(t / spacing + 0.5) * spacing;
      double grey = 230 - 180 * std::exp(-(u * u + v * v) / (2 * kDotRadius * kDotRadius));
      grey += static_cast<double>(rng() % 41) - 20;
      p.pixels[static_cast<size_t>(y) * p.width + x] = static_cast<uint8_t>(std::clamp(grey, 0.0, 255.0));
    }
  }
  return p;
}

TEST(Minutiae, TheFlowIsReadAgainFromTheFilteredRidges) {
  // Dots about as far apart along the ridges as across them scatter the
  // grey gradients (the first estimate strays by 10 to 17 degrees in
  // places); the filtered ridges are continuous bands.
  struct Case {
    double angle, stagger;
  };
  for (const Case c : {Case{30, 0}, Case{60, 0.5}, Case{120, 0}, Case{150, 0.5}}) {
    SCOPED_TRACE(testing::Message() << c.angle << " degrees, stagger " << c.stagger);
    const fptest::Picture p = DottedRidges(c.angle, 7, c.stagger);
    const vqfp::Features f = vqfp::ExtractFeatures(p.View());
    const vqfp::RidgeField& field = f.field;
    int inner = 0, masked = 0;
    double coherence = 0, worst = 0;
    for (int by = 2; by < field.rows - 2; ++by) {
      for (int bx = 2; bx < field.cols - 2; ++bx) {
        ++inner;
        const int k = field.Index(bx, by);
        coherence += field.coherence[k];
        if (!field.mask[k]) continue;
        ++masked;
        worst = std::max<double>(worst, vqfp::OrientationGap(field.orientation[k], c.angle * kPi / 180));
      }
    }
    // (what the case is about: scattered gradients)
    EXPECT_LT(coherence / inner, 0.2);
    EXPECT_GT(masked, inner * 4 / 5);
    EXPECT_LT(worst * 180 / kPi, 4.0);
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

namespace {

// Thinning as its rules read, one pixel at a time: Zhang-Suen sub-iterations
// (each decided on the picture before it), then the corners of diagonal
// steps taken off row by row.
int RingBit(const std::vector<uint8_t>& img, int w, int h, int x, int y, int k) {
  static const int dx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  const int nx = x + dx[k & 7], ny = y + dy[k & 7];
  return nx >= 0 && ny >= 0 && nx < w && ny < h && img[ny * w + nx];
}

bool SingleGroup(const int ring[8]) {
  // The set ring pixels form one 8-connected group: along the ring, the
  // pixels of a group follow each other, a 4-neighbour also joins the two
  // diagonals next to it and those diagonals' runs.
  static const int dx[8] = {0, 1, 1, 1, 0, -1, -1, -1}, dy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  int group[8], groups = 0;
  for (int& g : group) g = -1;
  for (int i = 0; i < 8; ++i) {
    if (!ring[i] || group[i] >= 0) continue;
    int stack[8], top = 0;
    stack[top++] = i;
    group[i] = groups;
    while (top) {
      const int j = stack[--top];
      for (int k = 0; k < 8; ++k) {
        if (ring[k] && group[k] < 0 && std::abs(dx[j] - dx[k]) <= 1 && std::abs(dy[j] - dy[k]) <= 1) {
          group[k] = groups;
          stack[top++] = k;
        }
      }
    }
    ++groups;
  }
  return groups == 1;
}

void ThinOneByOne(std::vector<uint8_t>& img, int w, int h) {
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint8_t> next = img;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (!img[y * w + x]) continue;
          int b[9], n = 0, steps = 0;
          for (int k = 0; k < 9; ++k) b[k] = RingBit(img, w, h, x, y, k);
          for (int k = 0; k < 8; ++k) {
            n += b[k];
            steps += !b[k] && b[k + 1];
          }
          const int N = b[0], E = b[2], S = b[4], W = b[6];
          const bool keep = pass == 0 ? (N && E && S) || (E && S && W) : (N && E && W) || (N && S && W);
          if (n >= 2 && n <= 6 && steps == 1 && !keep) {
            next[y * w + x] = 0;
            changed = true;
          }
        }
      }
      img = next;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!img[y * w + x]) continue;
      int b[8];
      for (int k = 0; k < 8; ++k) b[k] = RingBit(img, w, h, x, y, k);
      if (!SingleGroup(b)) continue;
      for (int r = 0; r < 8; r += 2) {
        if (b[r] && b[(r + 2) & 7] && !b[r + 1] && !b[(r + 4) & 7] && !b[(r + 6) & 7] && !b[(r + 5) & 7]) {
          img[y * w + x] = 0;
          break;
        }
      }
    }
  }
}

TEST(Minutiae, ThinningFollowsItsRulesOnEveryPixel) {
  // Thick strokes and blots at random, on widths around whole multiples of
  // 64 pixels and touching every side of the image.
  std::mt19937 random(7);
  for (int w : {17, 63, 64, 65, 127, 130, 200}) {
    for (int round = 0; round < 3; ++round) {
      const int h = 20 + static_cast<int>(random() % 60);
      std::vector<uint8_t> img(w * h, 0);
      for (int stroke = 0; stroke < w * h / 300 + 2; ++stroke) {
        double x = random() % w, y = random() % h;
        const double angle = (random() % 360) * kPi / 180, radius = 1 + random() % 4;
        for (int step = 0; step < 40; ++step, x += std::cos(angle), y += std::sin(angle)) {
          for (int j = -4; j <= 4; ++j)
            for (int i = -4; i <= 4; ++i) {
              const int px = static_cast<int>(x) + i, py = static_cast<int>(y) + j;
              if (px >= 0 && py >= 0 && px < w && py < h && i * i + j * j <= radius * radius) img[py * w + px] = 1;
            }
        }
      }
      for (int speck = 0; speck < w * h / 40; ++speck) img[random() % (w * h)] ^= 1;
      std::vector<uint8_t> expected = img;
      ThinOneByOne(expected, w, h);
      vqfp::ThinRidges(img, w, h);
      EXPECT_EQ(img, expected) << w << " x " << h << ", round " << round;
    }
  }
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

// Two windings of the same sense a little apart: the skeleton shows a knot
// of short pieces whose minutiae lie closer together than skin puts them.
// Such close pairs seldom come back in another swipe, so none is kept.
TEST(Minutiae, NoTwoKeptWithinMostOfARidgePeriod) {
  size_t kept = 0;
  for (bool diagonal : {false, true}) {
    for (double k : {0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.2}) {
      SCOPED_TRACE(testing::Message() << (diagonal ? "diagonal, " : "along the ridges, ") << k << " periods");
      fptest::PatternSpec spec;
      const double half = k * spec.period / 2, dx = diagonal ? half * 0.7 : half, dy = diagonal ? half * 0.7 : 0;
      for (double y : {80.0, 200.0, 320.0}) {
        spec.minutiae.push_back({96 - dx, y - dy, 1});
        spec.minutiae.push_back({96 + dx, y + dy, 1});
      }
      const vqfp::Features f = vqfp::ExtractFeatures(fptest::DrawPattern(spec).View());
      kept += f.minutiae.size();
      for (size_t i = 0; i < f.minutiae.size(); ++i) {
        for (size_t j = i + 1; j < f.minutiae.size(); ++j) {
          const Minutia &a = f.minutiae[i], &b = f.minutiae[j];
          EXPECT_GE(std::hypot(a.x - b.x, a.y - b.y), 0.68 * spec.period)
              << a.x << ", " << a.y << " and " << b.x << ", " << b.y;
        }
      }
    }
  }
  // The knots do leave minutiae: the rule thins them, it does not empty them.
  EXPECT_GT(kept, 0u);
}

}  // namespace

// A hand-drawn skeleton over the field of plain parallel ridges (period 9,
// along x): lines every period, to which each case adds its own pieces.
struct Skeleton {
  static constexpr int kWidth = 192, kHeight = 400;
  vqfp::RidgeField field;
  std::vector<uint8_t> pixels;
  Skeleton() : pixels(static_cast<size_t>(kWidth) * kHeight, 0) {
    fptest::PatternSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    field = vqfp::AnalyseRidges(fptest::DrawPattern(spec).View());
  }
  void Set(int x, int y) { pixels[static_cast<size_t>(y) * kWidth + x] = 1; }
  void Row(int y, int from, int to) {
    for (int x = from; x <= to; ++x) Set(x, y);
  }
  // Down and right one pixel a step from (x, y), `steps` pixels.
  void Diagonal(int x, int y, int steps) {
    for (int i = 1; i <= steps; ++i) Set(x + i, y + i);
  }
  int Depth(int x, int y) const { return vqfp::MaskDepth(field)[field.Index(x / vqfp::kBlock, y / vqfp::kBlock)]; }
};

const Minutia* KindNear(const std::vector<Minutia>& found, MinutiaKind kind, double x, double y) {
  const Minutia* best = nullptr;
  double nearest = 5.0;
  for (const Minutia& m : found) {
    const double d = std::hypot(m.x - x, m.y - y);
    if (m.kind == kind && d < nearest) {
      nearest = d;
      best = &m;
    }
  }
  return best;
}

// A fork whose shortest branch ends or meets another junction within a
// period or two (a touch of two ridges, a nick in one) comes back in other
// swipes far less often than one whose branches run on; its reliability
// says so, the clarity of the skin being the same.
TEST(Minutiae, ForksWithAShortBranchAreLessReliable) {
  struct Case {
    const char* name;
    int branchEnd;  // the diagonal branch runs on along this row to this column (-1: it joins the next line)
    float atMost;   // of the long fork's reliability
  };
  for (const Case& c :
       {Case{"a stub of one and a half periods", 110, 0.8f}, Case{"a stub of two and a half periods", 118, 0.95f},
        Case{"a bridge to the next line", -1, 0.6f}}) {
    SCOPED_TRACE(c.name);
    Skeleton s;
    for (int y = 13; y < Skeleton::kHeight - 8; y += 9) s.Row(y, 0, Skeleton::kWidth - 1);
    // The long fork: a new ridge leaves the line at y 103 and runs on to the edge.
    s.Diagonal(96, 103, 4);
    s.Row(107, 100, Skeleton::kWidth - 1);
    // The fork under test, at (96, 202).
    if (c.branchEnd > 0) {
      s.Diagonal(96, 202, 4);
      s.Row(206, 100, c.branchEnd);
    } else {
      s.Diagonal(96, 202, 8);  // reaches the line at y 211
    }
    const std::vector<Minutia> found = vqfp::CleanMinutiae(s.pixels, s.field);
    const Minutia* longFork = KindNear(found, MinutiaKind::kBifurcation, 97, 103);
    const Minutia* shortFork = KindNear(found, MinutiaKind::kBifurcation, 97, 202);
    ASSERT_NE(longFork, nullptr);
    ASSERT_NE(shortFork, nullptr);
    EXPECT_GT(longFork->quality, 0.5f);
    EXPECT_LT(shortFork->quality, c.atMost * longFork->quality);
  }
}

// Next to the print's rim a line often ends where the print was cut off:
// an ending there counts for less than half of one deeper in.
TEST(Minutiae, EndingsNextToTheRimAreLessReliable) {
  Skeleton s;
  int rimX = -1;
  for (int x = 1; x < 40 && rimX < 0; ++x)
    if (s.Depth(x, 148) == 2) rimX = x + 3;
  ASSERT_GT(rimX, 0);
  ASSERT_EQ(s.Depth(rimX, 148), 2);
  ASSERT_GE(s.Depth(96, 256), 3);
  for (int y = 13; y < Skeleton::kHeight - 8; y += 9) {
    if (y == 148) {
      s.Row(y, rimX, Skeleton::kWidth - 1);
    } else if (y == 256) {
      s.Row(y, 96, Skeleton::kWidth - 1);
    } else {
      s.Row(y, 0, Skeleton::kWidth - 1);
    }
  }
  const std::vector<Minutia> found = vqfp::CleanMinutiae(s.pixels, s.field);
  const Minutia* rim = KindNear(found, MinutiaKind::kEnding, rimX, 148);
  const Minutia* deep = KindNear(found, MinutiaKind::kEnding, 96, 256);
  ASSERT_NE(rim, nullptr);
  ASSERT_NE(deep, nullptr);
  EXPECT_GT(deep->quality, 0.5f);
  EXPECT_LT(rim->quality, 0.5f * deep->quality);
}

// Two endings facing each other a ridge period or so apart. With the gap
// between them along the flow (in one ridge, or its far side a little off
// the line) they are the two sides of a break, and both go; from
// neighbouring ridges, a period apart across the flow, one ridge stops where
// the next takes over, and both stay, overlapping or not.
TEST(Minutiae, FacingEndingsGoOnlyAsABreakAlongTheFlow) {
  struct Case {
    const char* name;
    int upperEnd;  // the line at y 193 runs from the left edge to here
    int farRow;    // the other ending's line runs along this row ...
    int farStart;  // ... from here to the right edge
    bool kept;
  };
  for (const Case& c : {Case{"a gap of ten pixels in one ridge", 90, 193, 100, false},
                        Case{"a gap of ten pixels, the far side five pixels off", 90, 198, 100, false},
                        Case{"neighbouring ridges overlapping by ten pixels", 100, 202, 90, true},
                        Case{"neighbouring ridges overlapping by four pixels", 100, 202, 96, true},
                        Case{"neighbouring ridges overlapping by one pixel", 100, 202, 99, true},
                        Case{"neighbouring ridges ten pixels apart along the flow", 100, 202, 110, true}}) {
    SCOPED_TRACE(c.name);
    Skeleton s;
    for (int y = 13; y < Skeleton::kHeight - 8; y += 9) {
      if (y == 193) {
        s.Row(y, 0, c.upperEnd);
      } else if (y != c.farRow) {
        s.Row(y, 0, Skeleton::kWidth - 1);
      }
    }
    s.Row(c.farRow, c.farStart, Skeleton::kWidth - 1);
    const std::vector<Minutia> found = vqfp::CleanMinutiae(s.pixels, s.field);
    EXPECT_EQ(KindNear(found, MinutiaKind::kEnding, c.upperEnd, 193) != nullptr, c.kept);
    EXPECT_EQ(KindNear(found, MinutiaKind::kEnding, c.farStart, c.farRow) != nullptr, c.kept);
  }
}

}  // namespace

// Endings whose last few pixels bend off the flow (a ragged end, a crease
// across it), at rows 40, 112 and 184, beside one that runs straight out at
// row 256; every ending is deep in the print, in plain parallel ridges.
struct BentEndings {
  struct Bend {
    int steps;  // pixels of the bend, one up and one left each
    int row;
  };
  static constexpr Bend kBends[] = {{3, 40}, {5, 112}, {7, 184}};
  static constexpr int kStart = 96, kStraightRow = 256;
  Skeleton s;
  std::vector<Minutia> found;
  BentEndings() {
    for (int y = 4; y < Skeleton::kHeight - 8; y += 9) {
      bool bent = false;
      for (const Bend& b : kBends) {
        if (b.row != y) continue;
        bent = true;
        s.Row(y, kStart, Skeleton::kWidth - 1);
        for (int i = 1; i <= b.steps; ++i) s.Set(kStart - i, y - i);
      }
      if (!bent) s.Row(y, y == kStraightRow ? kStart : 0, Skeleton::kWidth - 1);
    }
    found = vqfp::CleanMinutiae(s.pixels, s.field);
  }
  const Minutia* Straight() const { return KindNear(found, MinutiaKind::kEnding, kStart, kStraightRow); }
  const Minutia* Bent(const Bend& b) const {
    return KindNear(found, MinutiaKind::kEnding, kStart - b.steps, b.row - b.steps);
  }
};
constexpr BentEndings::Bend BentEndings::kBends[];

// A bent end's direction follows the ridge flow (the way its ridge runs
// out), not the chord of its last pixels: the next swipe bends it otherwise.
TEST(Minutiae, DirectionsFollowTheRidgeFlow) {
  const BentEndings e;
  ASSERT_NE(e.Straight(), nullptr);
  EXPECT_LT(vqfp::DirectionGap(e.Straight()->direction, kPi) * 180 / kPi, 2.0);
  for (const BentEndings::Bend& b : BentEndings::kBends) {
    SCOPED_TRACE(testing::Message() << "bent over " << b.steps << " pixels");
    const Minutia* m = e.Bent(b);
    ASSERT_NE(m, nullptr);
    EXPECT_LT(vqfp::DirectionGap(m->direction, kPi) * 180 / kPi, 4.0);
  }
}

// The further an ending's line runs off the flow, the less it counts.
TEST(Minutiae, MinutiaeOffTheFlowAreLessReliable) {
  const BentEndings e;
  const Minutia* straight = e.Straight();
  ASSERT_NE(straight, nullptr);
  EXPECT_GT(straight->quality, 0.5f);
  const float atMost[] = {0.8f, 0.55f, 0.55f};
  for (size_t i = 0; i < std::size(BentEndings::kBends); ++i) {
    const BentEndings::Bend& b = BentEndings::kBends[i];
    SCOPED_TRACE(testing::Message() << "bent over " << b.steps << " pixels");
    const Minutia* m = e.Bent(b);
    ASSERT_NE(m, nullptr);
    EXPECT_LT(m->quality, atMost[i] * straight->quality);
  }
}
