// Ridge analysis on patterns whose direction and spacing are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "minutiae.h"
#include "patterns.h"
#include "ridge_field.h"

namespace {

using vqfp::kPi;

TEST(RidgeField, FindsDirectionSpacingAndAreaOfParallelRidges) {
  struct Case {
    double angle;
    double period;
  };
  for (const Case c : {Case{0, 9}, Case{30, 7}, Case{60, 12}, Case{90, 9}, Case{135, 10}, Case{170, 6}}) {
    SCOPED_TRACE(testing::Message() << c.angle << " degrees, period " << c.period);
    fptest::PatternSpec spec;
    spec.angleDegrees = c.angle;
    spec.period = c.period;
    const fptest::Picture p = fptest::DrawPattern(spec);
    const vqfp::RidgeField f = vqfp::AnalyseRidges(p.View());
    ASSERT_EQ(f.cols, 24);
    ASSERT_EQ(f.rows, 50);
    int inner = 0, masked = 0;
    double worstAngle = 0, worstPeriod = 0;
    for (int by = 2; by < f.rows - 2; ++by) {
      for (int bx = 2; bx < f.cols - 2; ++bx) {
        const int k = f.Index(bx, by);
        ++inner;
        if (!f.mask[k]) continue;
        ++masked;
        worstAngle = std::max<double>(worstAngle, vqfp::OrientationGap(f.orientation[k], c.angle * kPi / 180));
        worstPeriod = std::max(worstPeriod, std::fabs(f.period[k] - c.period));
        EXPECT_GT(f.coherence[k], 0.8f);
        EXPECT_GT(f.clarity[k], 0.8f);
      }
    }
    EXPECT_EQ(masked, inner);
    EXPECT_LT(worstAngle * 180 / kPi, 3.0);
    EXPECT_LT(worstPeriod, 0.1 * c.period);
  }
}

TEST(RidgeField, BlankAndNoiseHaveNoRidgeArea) {
  EXPECT_EQ(vqfp::AnalyseRidges(fptest::Blank(256, 400).View()).MaskedBlocks(), 0);
  for (uint32_t seed : {1u, 2u, 3u}) {
    EXPECT_EQ(vqfp::AnalyseRidges(fptest::Noise(256, 400, seed).View()).MaskedBlocks(), 0) << seed;
  }
}

// A pattern's ridges squeezed to a faint grey band `depth` wide around `grey`.
uint8_t Faint(uint8_t v, int grey, int depth = 44) { return static_cast<uint8_t>(grey + (v - 128) * depth / 220); }

TEST(RidgeField, LeavesTheFaintGhostAroundAPrintOut) {
  // An optical sensor's ghost of earlier fingers around a firmly pressed
  // print: only the print is ridge area. The same ghost alone is a faint
  // print and keeps its area.
  fptest::PatternSpec spec;
  spec.width = 256;
  spec.angleDegrees = 20;
  fptest::Picture ghosted = fptest::DrawPattern(spec);
  fptest::Picture faint = ghosted;
  const double cx = 128, cy = 200, rx = 80, ry = 120;
  auto inPrint = [&](double x, double y) { return std::hypot((x - cx) / rx, (y - cy) / ry) <= 1; };
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      uint8_t& g = ghosted.pixels[static_cast<size_t>(y) * spec.width + x];
      uint8_t& f = faint.pixels[static_cast<size_t>(y) * spec.width + x];
      f = Faint(f, 190);
      if (!inPrint(x, y)) g = Faint(g, 190);
    }
  }
  const vqfp::RidgeField g = vqfp::AnalyseRidges(ghosted.View());
  int printBlocks = 0, printMasked = 0, ghostBlocks = 0, ghostMasked = 0;
  for (int by = 0; by < g.rows; ++by) {
    for (int bx = 0; bx < g.cols; ++bx) {
      // Blocks well inside or well outside the print's outline.
      const double x = (bx + 0.5) * vqfp::kBlock, y = (by + 0.5) * vqfp::kBlock;
      const double r = std::hypot((x - cx) / rx, (y - cy) / ry);
      if (r < 0.8) {
        ++printBlocks;
        printMasked += g.Masked(bx, by);
      } else if (r > 1.3) {
        ++ghostBlocks;
        ghostMasked += g.Masked(bx, by);
      }
    }
  }
  ASSERT_GT(ghostBlocks, 300);
  EXPECT_EQ(printMasked, printBlocks);
  EXPECT_LT(ghostMasked, ghostBlocks / 20) << ghostMasked << " of " << ghostBlocks;

  const vqfp::RidgeField f = vqfp::AnalyseRidges(faint.View());
  EXPECT_GT(f.MaskedBlocks(), f.cols * f.rows * 8 / 10);
}

TEST(RidgeField, FaintPrintsKeepTheirArea) {
  // Ridge depth in grey levels, down to a print whose spread is about 8.
  for (int depth : {60, 34, 24}) {
    fptest::PatternSpec spec;
    spec.angleDegrees = 110;
    fptest::Picture p = fptest::DrawPattern(spec);
    for (uint8_t& v : p.pixels) v = Faint(v, 215, depth);
    const vqfp::RidgeField f = vqfp::AnalyseRidges(p.View());
    EXPECT_GT(f.MaskedBlocks(), f.cols * f.rows * 8 / 10) << "depth " << depth;
  }
}

// A pattern's ridges `depth` grey levels deep around mid grey, with grainy
// noise of about `noise` grey levels (standard deviation) over every pixel.
fptest::Picture GrainyRidges(int depth, int noise) {
  fptest::PatternSpec spec;
  spec.angleDegrees = 30;
  fptest::Picture p = fptest::DrawPattern(spec);
  std::mt19937 rng(7);
  for (uint8_t& v : p.pixels) {
    // The sum of four even draws: near enough to a bell curve, the same on
    // every standard library.
    double sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>(rng()) / 4294967296.0;
    const double grey = 128 + (v - 128) * depth / 220.0 + (sum - 2) * std::sqrt(3.0) * noise;
    v = static_cast<uint8_t>(std::clamp(grey, 0.0, 255.0));
  }
  return p;
}

TEST(RidgeField, GrainyRidgesKeepTheirArea) {
  // Dry or porous skin: the ridge wave still shows through the grain while
  // the gradients scatter (coherence down to about 0.15).
  struct Case {
    int depth, noise;
  };
  for (const Case c : {Case{80, 70}, Case{100, 85}, Case{120, 100}, Case{160, 130}}) {
    const vqfp::RidgeField f = vqfp::AnalyseRidges(GrainyRidges(c.depth, c.noise).View());
    int inner = 0, masked = 0;
    double coherence = 0;
    for (int by = 2; by < f.rows - 2; ++by) {
      for (int bx = 2; bx < f.cols - 2; ++bx) {
        ++inner;
        masked += f.Masked(bx, by);
        coherence += f.coherence[f.Index(bx, by)];
      }
    }
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << ", noise " << c.noise << ", mean coherence "
                                    << coherence / inner);
    // (what the case is about: scattered gradients)
    EXPECT_LT(coherence / inner, 0.2);
    EXPECT_GT(masked, inner * 4 / 5) << masked << " of " << inner;
  }
  // The same grain without ridges stays out.
  const vqfp::RidgeField grain = vqfp::AnalyseRidges(GrainyRidges(0, 100).View());
  EXPECT_EQ(grain.MaskedBlocks(), 0);
}

TEST(RidgeField, FineGrainAcrossTheRidgesDoesNotTurnTheirDirection) {
  // Pores and specks finer than the ridges, lined up so that their
  // gradients outweigh the ridges' own: three-pixel stripes across them.
  struct Case {
    double angle;      // of the ridges
    bool grainAlongY;  // the stripes' direction
    int grain;         // the stripes' swing, grey levels (the ridges' is 80)
  };
  for (const Case c : {Case{0, true, 30}, Case{0, true, 40}, Case{90, false, 25}, Case{90, false, 35}}) {
    SCOPED_TRACE(testing::Message() << c.angle << " degrees, grain " << c.grain);
    fptest::PatternSpec spec;
    spec.angleDegrees = c.angle;
    fptest::Picture p = fptest::DrawPattern(spec);
    static const int kStripe[3] = {0, 1, -1};
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        uint8_t& v = p.pixels[static_cast<size_t>(y) * p.width + x];
        const int stripe = kStripe[(c.grainAlongY ? x : y) % 3];
        v = static_cast<uint8_t>(std::clamp(128 + (v - 128) * 80 / 220 + c.grain * stripe, 0, 255));
      }
    }
    const vqfp::RidgeField f = vqfp::AnalyseRidges(p.View());
    int inner = 0, masked = 0;
    double worst = 0;
    for (int by = 2; by < f.rows - 2; ++by) {
      for (int bx = 2; bx < f.cols - 2; ++bx) {
        ++inner;
        const int k = f.Index(bx, by);
        if (!f.mask[k]) continue;
        ++masked;
        worst = std::max<double>(worst, vqfp::OrientationGap(f.orientation[k], c.angle * kPi / 180));
      }
    }
    EXPECT_GT(masked, inner * 4 / 5);
    EXPECT_LT(worst * 180 / kPi, 10.0);
  }
}

// A clear print (period 9, 30 degrees) with a patch of 16 x 6 blocks (from
// block 4, 20) where the ridges are `depth` grey levels deep under grain of
// `noise` grey levels (standard deviation).
constexpr int kPatchX = 4, kPatchY = 20, kPatchCols = 16, kPatchRows = 6;

fptest::Picture PrintWithPatch(int depth, int noise, uint32_t seed) {
  fptest::PatternSpec spec;
  spec.angleDegrees = 30;
  fptest::Picture p = fptest::DrawPattern(spec);
  std::mt19937 rng(seed);
  for (int y = kPatchY * vqfp::kBlock; y < (kPatchY + kPatchRows) * vqfp::kBlock; ++y) {
    for (int x = kPatchX * vqfp::kBlock; x < (kPatchX + kPatchCols) * vqfp::kBlock; ++x) {
      uint8_t& v = p.pixels[static_cast<size_t>(y) * p.width + x];
      double sum = 0;
      for (int i = 0; i < 4; ++i) sum += static_cast<double>(rng()) / 4294967296.0;
      const double grey = 128 + (v - 128) * depth / 220.0 + (sum - 2) * std::sqrt(3.0) * noise;
      v = static_cast<uint8_t>(std::clamp(grey, 0.0, 255.0));
    }
  }
  return p;
}

int PatchMasked(const vqfp::RidgeField& f) {
  int masked = 0;
  for (int by = kPatchY; by < kPatchY + kPatchRows; ++by) {
    for (int bx = kPatchX; bx < kPatchX + kPatchCols; ++bx) masked += f.Masked(bx, by);
  }
  return masked;
}

TEST(RidgeField, FaintRegularRidgesNextToThePrintJoinItsArea) {
  // Faint ridges deep in grain: the block windows refuse the patch's middle,
  // the oriented filters still find ridges running on along the flow. Grain
  // alone of the same spread gives no such ridges and stays out.
  constexpr int kBlocks = kPatchCols * kPatchRows;
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const fptest::Picture faint = PrintWithPatch(40, 80, seed);
    const int first = PatchMasked(vqfp::AnalyseRidges(faint.View()));
    // (what the case is about: the first look refuses most of the patch)
    ASSERT_LT(first, kBlocks * 6 / 10);
    const vqfp::Features f = vqfp::ExtractFeatures(faint.View());
    EXPECT_GE(PatchMasked(f.field), kBlocks * 3 / 4);

    // The same spread: ridges of 40 (a wave of 14 standard deviation) under
    // grain of 80 against grain of 81.
    const vqfp::Features noise = vqfp::ExtractFeatures(PrintWithPatch(0, 81, seed).View());
    EXPECT_LT(PatchMasked(noise.field), kBlocks * 6 / 10);
    // The clear print around the patch keeps all its area either way.
    EXPECT_EQ(f.field.MaskedBlocks() - PatchMasked(f.field), f.field.cols * f.field.rows - kBlocks);
    EXPECT_EQ(noise.field.MaskedBlocks() - PatchMasked(noise.field), noise.field.cols * noise.field.rows - kBlocks);
  }
}

TEST(RidgeField, RefusesImagesOfNoSwipeSize) {
  const fptest::Picture p = fptest::DrawPattern({});
  struct Case {
    const uint8_t* pixels;
    int width, height;
  };
  for (const Case c : {Case{nullptr, 192, 400}, Case{p.pixels.data(), 15, 400}, Case{p.pixels.data(), 192, 0},
                       Case{p.pixels.data(), -192, 400}, Case{p.pixels.data(), 513, 100}}) {
    const vqfp::RidgeField f = vqfp::AnalyseRidges({c.pixels, c.width, c.height});
    EXPECT_EQ(f.cols, 0) << c.width << " x " << c.height;
    EXPECT_TRUE(f.mask.empty());
  }
}

TEST(RidgeField, MaskDepthCountsBlocksToTheRim) {
  fptest::PatternSpec spec;
  spec.width = 96;
  spec.height = 96;
  const vqfp::RidgeField f = vqfp::AnalyseRidges(fptest::DrawPattern(spec).View());
  const std::vector<int> depth = vqfp::MaskDepth(f);
  ASSERT_EQ(f.cols, 12);
  // The image edge is the rim: depth grows by one block per block inwards.
  for (int bx = 0; bx < 6; ++bx) EXPECT_EQ(depth[f.Index(bx, 6)], bx + 1) << bx;
}

// Every pixel is set from the box of 25 x 25 pixels around it, cut by the
// image's sides: its darkness against the box's mean, over the box's spread
// (at least 8 grey levels), around 128. Summed here box by box, so sides,
// corners and images narrower than a box are checked against the rule.
TEST(RidgeField, NormalisationUsesTheBoxAroundEachPixel) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{16, 16}, Case{24, 31}, Case{25, 25}, Case{26, 40}, Case{37, 16}, Case{70, 53}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    std::vector<uint8_t> grey(static_cast<size_t>(c.width) * c.height);
    uint32_t seed = 12345;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // Ridges, a light gradient and noise; a blank band where the
        // spread falls below the floor.
        const double ridge = x > 2 * c.width / 3 ? 0 : 60 * std::sin(0.7 * x + 0.3 * y);
        grey[static_cast<size_t>(y) * c.width + x] =
            static_cast<uint8_t>(std::clamp(150 + ridge + y + static_cast<int>(seed >> 29), 0.0, 255.0));
      }
    }
    const std::vector<uint8_t> out = vqfp::NormaliseDarkness({grey.data(), c.width, c.height});
    ASSERT_EQ(out.size(), grey.size());
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        int64_t sum = 0, squares = 0, n = 0;
        for (int j = std::max(0, y - 12); j <= std::min(c.height - 1, y + 12); ++j) {
          for (int i = std::max(0, x - 12); i <= std::min(c.width - 1, x + 12); ++i) {
            const int v = 255 - grey[static_cast<size_t>(j) * c.width + i];
            sum += v;
            squares += v * v;
            ++n;
          }
        }
        const double mean = static_cast<double>(sum) / n;
        const double spread = std::sqrt(std::max(0.0, static_cast<double>(squares) / n - mean * mean));
        const double v = 255 - grey[static_cast<size_t>(y) * c.width + x];
        const double want = std::clamp(128 + 48 * (v - mean) / std::max(spread, 8.0), 0.0, 255.0);
        const int got = out[static_cast<size_t>(y) * c.width + x];
        worst = std::max(worst, std::abs(got - static_cast<int>(want)));
      }
    }
    // (float against double: a level either way where a value meets a whole level)
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
