/*
 * Checks the image functions on small hand-worked buffers and on random two-valued frames with
 * fixed seeds, so every run sees the same data. The shift search is tested by planting the
 * reference window at known places in an unrelated random frame. Unrelated pixels agree only about
 * half the time, so a planted window of 153 equal pixels stands out, and two planted windows leave
 * the choice to the tie rules.
 */
#include "image_ops.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "sensor_frame.h"

namespace {

using namespace vqcap;
using Bytes = std::vector<uint8_t>;

TEST(BinariseByMean, AboveTheMeanIsWhiteTheRestBlack) {
  // 25 equals the mean and turns black while 26 turns white, which pins the comparison as strictly
  // greater.
  Bytes b = {10, 20, 30, 40, 25, 26};
  EXPECT_EQ(BinariseByMean(b.data(), static_cast<int>(b.size())), 25);  // 151 div 6
  EXPECT_EQ(b, (Bytes{0, 0, 0xFF, 0xFF, 0, 0xFF}));
}

TEST(BinariseByMean, FlatBufferTurnsBlack) {
  // No byte of a flat buffer is above its own mean, so even a fully white one turns black.
  Bytes b(3072, 255);
  EXPECT_EQ(BinariseByMean(b.data(), 3072), 255);
  EXPECT_EQ(b, Bytes(3072, 0));
}

TEST(BinariseByMean, EmptyBufferIsLeftAlone) {
  Bytes b = {1, 2};
  // The count of 0 must be caught before the mean is taken, as it would be the divisor.
  EXPECT_EQ(BinariseByMean(b.data(), 0), 0);
  EXPECT_EQ(b, (Bytes{1, 2}));
}

// std::mt19937 gives the same sequence for a seed on every platform; its lowest bit picks black or
// white.
Bytes RandomBinary(uint32_t seed, int n = kFramePixels) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = (rng() & 1) ? 0xFF : 0;
  return b;
}

class Similarity : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Similarity, PercentOfEqualPositionsRoundedDown) {
  const auto [differing, percent] = GetParam();
  const Bytes a = RandomBinary(1);
  Bytes b = a;
  // 7 shares no factor with 3072, so i * 7 mod 3072 hits a different position for each i. No byte
  // is flipped back, and exactly `differing` positions differ.
  for (int i = 0; i < differing; ++i) b[i * 7 % kFramePixels] ^= 0xFF;
  EXPECT_EQ(FrameSimilarity(b.data(), a.data()), percent);
}

// 307 differing positions leave 2765 of 3072 equal: 90.006 %; 308: 89.97 %.
INSTANTIATE_TEST_SUITE_P(Thresholds, Similarity,
                         ::testing::Values(std::pair{0, 100}, std::pair{307, 90}, std::pair{308, 89},
                                           std::pair{3072, 0}, std::pair{1536, 50}));

// A new frame whose rows continue a previous one moved by (dx, dy): the
// previous frame's row 0 sits at row dy, dx columns to the right.
Bytes ShiftedFrame(const Bytes& previous, int dx, int dy, uint32_t seed) {
  // Cells that the moved frame does not cover, such as the rows above dy, keep random pixels and
  // stand for newly seen skin.
  Bytes frame = RandomBinary(seed);
  for (int r = dy; r < kFrameRows; ++r) {
    for (int c = 0; c < kFrameColumns; ++c) {
      const int from = c - dx;
      if (from >= 0 && from < kFrameColumns) frame[r * kFrameColumns + c] = previous[(r - dy) * kFrameColumns + from];
    }
  }
  return frame;
}

TEST(FindFrameShift, FindsEveryShiftInTheSearchRange) {
  const Bytes previous = RandomBinary(7);
  for (int dy = 0; dy < kFrameRows; ++dy) {
    for (int dx = -5; dx <= 4; ++dx) {
      // With dx in -5..4 the sum gives each of the 160 shifts its own seed, from 95 to 254, so
      // none shares the previous frame's seed 7.
      const Bytes frame = ShiftedFrame(previous, dx, dy, 100 + dy * 10 + dx);
      const FrameShift s = FindFrameShift(frame.data(), previous.data());
      EXPECT_EQ(s.dx, dx) << "dy " << dy;
      EXPECT_EQ(s.dy, dy) << "dx " << dx;
    }
  }
}

TEST(FindFrameShift, NothingAlikeGivesNoShift) {
  // With no equal byte anywhere each count is 0, and the search must keep its initial (0, 0).
  const Bytes previous(kFramePixels, 0xFF);
  const Bytes frame(kFramePixels, 0);
  const FrameShift s = FindFrameShift(frame.data(), previous.data());
  EXPECT_EQ(s.dx, 0);
  EXPECT_EQ(s.dy, 0);
}

TEST(FindFrameShift, EqualCountsEverywherePickTheFirstRowWithoutSidewaysShift) {
  // A blank frame after a textured one: every candidate counts the same.
  const Bytes previous = RandomBinary(3);
  // Each candidate counts the black pixels of the same reference window. The search takes dx -5
  // first, moves on to 0 through ever smaller |dx|, and no later row can improve on that.
  const Bytes blank(kFramePixels, 0);
  const FrameShift s = FindFrameShift(blank.data(), previous.data());
  EXPECT_EQ(s.dx, 0);
  EXPECT_EQ(s.dy, 0);
}

TEST(FindFrameShift, ShiftsOutsideMinus5To4AreNotTried) {
  // Perfect matches at dx = +5 and -6 lose to a near-perfect one in range.
  for (int outside : {5, -6}) {
    const Bytes previous = RandomBinary(41);
    Bytes frame = RandomBinary(42);
    for (int j = 0; j < 153; ++j) {
      frame[2 * kFrameColumns + 19 + outside + j] = previous[19 + j];
      // Inverting j = 0, 50, 100 and 150 leaves 149 of 153 equal. That is far above a chance
      // match, yet below the 153 that the planted row 2 would score if its dx were tried.
      frame[9 * kFrameColumns + 19 + 4 + j] = previous[19 + j] ^ (j % 50 == 0 ? 0xFF : 0);
    }
    const FrameShift s = FindFrameShift(frame.data(), previous.data());
    EXPECT_EQ(s.dx, 4) << outside;
    EXPECT_EQ(s.dy, 9) << outside;
  }
}

// Two places for the same window and the shift that should win. The rows differ within a case, so
// the second copy does not overwrite the first.
struct TieCase {
  int rowA, dxA;  // two rows holding the reference window perfectly
  int rowB, dxB;
  int wantDx, wantDy;
};

class ShiftTies : public ::testing::TestWithParam<TieCase> {};

TEST_P(ShiftTies, EqualCountsPreferSmallerSidewaysShiftThenEarlierCandidate) {
  const TieCase c = GetParam();
  const Bytes previous = RandomBinary(11);
  Bytes frame = RandomBinary(12);
  // Both copies score 153, so only the tie rules decide. In the first case row 2 is met first with
  // dx -3, then row 7 replaces it because its |dx| is 1.
  for (auto [row, dx] : {std::pair{c.rowA, c.dxA}, std::pair{c.rowB, c.dxB}}) {
    for (int j = 0; j < 153; ++j) frame[row * kFrameColumns + 19 + dx + j] = previous[19 + j];
  }
  const FrameShift s = FindFrameShift(frame.data(), previous.data());
  EXPECT_EQ(s.dx, c.wantDx);
  EXPECT_EQ(s.dy, c.wantDy);
}

INSTANTIATE_TEST_SUITE_P(Order, ShiftTies,
                         ::testing::Values(TieCase{2, -3, 7, 1, 1, 7},    // later row, smaller |dx|
                                           TieCase{2, 1, 7, -3, 1, 2},    // earlier row keeps it
                                           TieCase{3, 2, 9, 2, 2, 3},     // same dx: earlier row
                                           TieCase{6, 4, 9, -4, 4, 6}));  // same |dx|: earlier row

class WindowEdges : public ::testing::TestWithParam<int> {};

TEST_P(WindowEdges, ReferenceIsColumns19To171OfTheTopRow) {
  // Row 3 holds columns 19..171 at dx = 2; row 1 holds a window one column
  // off at dx = 0 and would win any tie. Only the exact window makes row 3
  // the better match.
  const int offset = GetParam();
  const Bytes previous = RandomBinary(31);
  Bytes frame = RandomBinary(32);
  // Writes one column of the reference row into `row`, moved by dx, either as it is or inverted so
  // that it surely differs.
  auto set = [&](int row, int dx, int column, bool equal) {
    const uint8_t v = previous[column];
    frame[row * kFrameColumns + column + dx] = equal ? v : static_cast<uint8_t>(v ^ 0xFF);
  };
  for (int c = 19; c <= 171; ++c) set(3, 2, c, true);
  set(3, 2, 18, false);
  set(3, 2, 172, false);
  // For offset -1, row 1 matches columns 18..170 and fails at 171, scoring 152 against row 3's
  // 153. A search using 18..170 as its window would see the reverse, because row 3 is inverted at
  // column 18, and would answer row 1.
  for (int c = 19 + offset; c <= 171 + offset; ++c) set(1, 0, c, true);
  set(1, 0, offset < 0 ? 171 : 19, false);
  const FrameShift s = FindFrameShift(frame.data(), previous.data());
  EXPECT_EQ(s.dx, 2);
  EXPECT_EQ(s.dy, 3);
}

INSTANTIATE_TEST_SUITE_P(OneColumnOff, WindowEdges, ::testing::Values(-1, 1));

struct PeriodCase {
  int period;
  int phase;  // the new row is the previous row moved by this many columns
  int wantDx;
};

class PeriodicTies : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodicTies, OneRowMatchingAtSeveralShifts) {
  // A periodic pattern matches the reference fully at every dx with
  // (dx + phase) mod period = 0.
  const PeriodCase c = GetParam();
  // The first half of each period is white, rounded down for odd periods: period 5 gives two white
  // and three black columns. The pattern therefore does not repeat sooner than its period.
  auto pattern = [&](int column) { return column % c.period < c.period / 2 ? 0xFF : 0; };
  Bytes previous = RandomBinary(21);
  Bytes frame = RandomBinary(22);
  const int row = 5;
  // Only row 0 of the previous frame is used as reference, so the pattern is needed there and in
  // the one row that should match; the other rows stay random and score lower.
  for (int col = 0; col < kFrameColumns; ++col) {
    previous[col] = static_cast<uint8_t>(pattern(col));
    frame[row * kFrameColumns + col] = static_cast<uint8_t>(pattern(col + c.phase));
  }
  const FrameShift s = FindFrameShift(frame.data(), previous.data());
  EXPECT_EQ(s.dx, c.wantDx);
  EXPECT_EQ(s.dy, row);
}

INSTANTIATE_TEST_SUITE_P(Order, PeriodicTies,
                         ::testing::Values(PeriodCase{3, 0, 0},    // -3, 0, 3: no sideways shift
                                           PeriodCase{8, 4, -4},   // -4 and 4: the earlier
                                           PeriodCase{4, 2, -2},   // -2 and 2
                                           PeriodCase{5, 2, -2},   // -2 and 3: the smaller
                                           PeriodCase{5, 3, 2}));  // -3 and 2

// Pixel-by-pixel definition of a shift, to hold ShiftImage against.
Bytes ShiftedCopy(const Bytes& in, int w, int h, int sx, int sy, uint8_t fill) {
  // Building into a second buffer makes the order of the pixels irrelevant, unlike the in-place
  // function it is compared with.
  Bytes out(in.size(), fill);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int fx = x - sx, fy = y - sy;
      if (fx >= 0 && fx < w && fy >= 0 && fy < h) out[y * w + x] = in[fy * w + fx];
    }
  }
  return out;
}

class Shift : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Shift, MovesContentAndFillsWhatIsUncovered) {
  const auto [sx, sy] = GetParam();
  const int w = 9, h = 7;
  Bytes image(w * h);
  // The values 1..63 are all different and none is the fill 0xEE, so a misplaced pixel or a wrong
  // fill shows up.
  std::iota(image.begin(), image.end(), 1);
  const Bytes want = ShiftedCopy(image, w, h, sx, sy, 0xEE);
  ShiftImage(image.data(), w, h, sx, sy, 0xEE);
  EXPECT_EQ(image, want);
}

// The shifts (9, 0) and (0, 7) are the full width and the full height alone: they are carried out
// and leave nothing but fill.
INSTANTIATE_TEST_SUITE_P(Directions, Shift,
                         ::testing::Values(std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 2}, std::pair{0, -3},
                                           std::pair{4, 3}, std::pair{-2, -2}, std::pair{3, -1}, std::pair{9, 0},
                                           std::pair{0, 7}, std::pair{0, 0}));

TEST(ShiftImage, OutOfRangeOrWholeSizeShiftsChangeNothing) {
  const int w = 5, h = 4;
  Bytes image(w * h);
  std::iota(image.begin(), image.end(), 1);
  const Bytes before = image;
  // On a 5 x 4 image the first two go one step past the width or the height, and the last two
  // equal both sizes at once. The image holds no 0, so any filling would be noticed.
  for (auto [sx, sy] : {std::pair{6, 0}, std::pair{0, -5}, std::pair{5, 4}, std::pair{-5, -4}}) {
    ShiftImage(image.data(), w, h, sx, sy, 0);
    EXPECT_EQ(image, before) << sx << "," << sy;
  }
}

TEST(PasteImageRect, CutsAtTheDestinationsRightAndBottomEdges) {
  const int w = 6, h = 5;
  Bytes dest(w * h, 0);
  const Bytes src = {1, 2, 3, 4, 5, 6};  // 3 x 2
  // At (4, 4) of a 6 x 5 destination only two columns and one row fit, so just 1 and 2 of the
  // source arrive.
  PasteImageRect(dest.data(), w, h, 4, 4, src.data(), 3, 2);
  Bytes want(w * h, 0);
  want[4 * w + 4] = 1;
  want[4 * w + 5] = 2;
  EXPECT_EQ(dest, want);
  // This block fits whole, and the two pixels of the first paste must survive it.
  PasteImageRect(dest.data(), w, h, 1, 0, src.data(), 3, 2);
  want[1] = 1, want[2] = 2, want[3] = 3, want[w + 1] = 4, want[w + 2] = 5, want[w + 3] = 6;
  EXPECT_EQ(dest, want);
}

TEST(PasteImageRect, NothingWhenTheBlockStartsBeyondTheWidth) {
  Bytes dest(16, 0);
  const Bytes src(4, 9);
  // Position 4 is the first column, and in the next call the first row, outside a 4 x 4
  // destination.
  PasteImageRect(dest.data(), 4, 4, 4, 0, src.data(), 2, 2);
  PasteImageRect(dest.data(), 4, 4, 0, 4, src.data(), 2, 2);
  EXPECT_EQ(dest, Bytes(16, 0));
}

TEST(CopyImageRect, CopiesTheBlockPacked) {
  const int w = 5, h = 4;
  Bytes src(w * h);
  // Each byte equals its index, so the block at column 2, row 1 starts with 1 * 5 + 2 = 7 and its
  // next row with 12.
  std::iota(src.begin(), src.end(), 0);
  Bytes out(6, 0xEE);
  CopyImageRect(src.data(), w, h, 2, 1, out.data(), 3, 2);
  EXPECT_EQ(out, (Bytes{7, 8, 9, 12, 13, 14}));
}

TEST(FlipImageRows, ReversesRowOrderInPlace) {
  // With three rows the middle one has no partner and stays; with four each row is swapped, and a
  // single row is left as it is.
  Bytes image = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  FlipImageRows(image.data(), 3, 3);
  EXPECT_EQ(image, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  Bytes even = {1, 2, 3, 4, 5, 6, 7, 8};
  FlipImageRows(even.data(), 2, 4);
  EXPECT_EQ(even, (Bytes{7, 8, 5, 6, 3, 4, 1, 2}));
  Bytes single = {1, 2, 3};
  FlipImageRows(single.data(), 3, 1);
  EXPECT_EQ(single, (Bytes{1, 2, 3}));
}

}  // namespace
