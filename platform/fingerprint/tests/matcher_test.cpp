// Matching on made-up fingers whose swipes differ in known ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fake_finger.h"
#include "matcher.h"

namespace {

using fptest::FakeSwipe;
using fptest::SwipeView;

TEST(Matcher, ATemplateAgainstItselfScoresItsMinutiaeAsExactPairs) {
  const fptest::FakeFinger f = fptest::MakeFakeFinger(1);
  const vqfp::TemplateData t = FakeSwipe(f, {});
  vqfp::MatchDetail d;
  const int score = vqfp::MatchTemplates(t, t, &d);
  EXPECT_EQ(d.pairs, static_cast<int>(t.minutiae.size()));
  EXPECT_NEAR(d.closeness, static_cast<float>(d.pairs), 0.01f);
  // Each pair exact with its surroundings in place, all minutiae paired:
  // measured in typical pairs of one finger, whose closeness and
  // surroundings agree less.
  const float exact = fptest::ExactPairEvidence();
  EXPECT_NEAR(d.evidence, d.pairs * exact, 1e-3f * d.pairs * exact);
  EXPECT_EQ(score, std::lround(vqfp::ScoreOfEvidence(d.pairs * exact)));
  EXPECT_NEAR(d.flowGap, 0.0f, 0.01f);
}

TEST(Matcher, SwipesOfOneFingerAgreeDespiteTurnShiftAndErrors) {
  const fptest::FakeFinger f = fptest::MakeFakeFinger(2);
  struct Case {
    const char* what;
    SwipeView a, b;
    int atLeast;
  };
  const Case cases[] = {
      {"shifted", {}, {0, 14, -20, 0, 400, 0, 0, 0, 2}, 9},
      {"turned 9 degrees", {}, {9, 0, 0, 0, 400, 0, 0, 0, 3}, 9},
      {"put on 45 degrees crooked", {}, {45, 6, -4, 0, 400, 0, 0, 0, 12}, 9},
      {"turned both ways", {-7, 5, 5, 0, 400, 0, 0, 0, 4}, {8, -6, 10, 0, 400, 0, 0, 0, 5}, 9},
      {"with extraction errors", {0, 0, 0, 0, 400, 0.15, 4, 2, 6}, {5, -8, 6, 0, 400, 0.15, 4, 2, 7}, 9},
      {"half the print in common", {0, 0, 0, 0, 300, 0.1, 2, 1.5, 8}, {3, 0, 0, 100, 400, 0.1, 2, 1.5, 9}, 7},
      {"top and bottom thirds apart", {0, 0, 0, 0, 270, 0.1, 2, 1.5, 10}, {-4, 0, 0, 140, 400, 0.1, 2, 1.5, 11}, 7},
  };
  for (const Case& c : cases) {
    vqfp::MatchDetail d;
    const int score = vqfp::MatchTemplates(FakeSwipe(f, c.a), FakeSwipe(f, c.b), &d);
    EXPECT_GE(score, c.atLeast) << c.what << ": " << d.pairs << " pairs of " << d.overlapA << " / " << d.overlapB;
  }
}

TEST(Matcher, MinutiaeStretchedFarFromThePairsStillPair) {
  // Pressure moves minutiae away from where the swipes agree by more than
  // the close tolerance, and not alike with their neighbours; near the
  // middle of the pairs such a move is too big to be the skin's.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(4);
  const vqfp::TemplateData a = FakeSwipe(f, {});
  struct Case {
    const char* what;
    bool far;
  };
  for (const Case c : {Case{"far from the middle", true}, Case{"near the middle", false}}) {
    vqfp::TemplateData b = a;
    int moved = 0;
    for (vqfp::Minutia& m : b.minutiae) {
      const bool far = m.y > 320;
      const bool near = std::fabs(m.x - 100) < 50 && std::fabs(m.y - 200) < 50;
      if (c.far ? !far : !near) continue;
      m.x += moved % 2 ? 10.0f : -10.0f;
      ++moved;
    }
    ASSERT_GE(moved, 3) << c.what;
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    const int all = static_cast<int>(a.minutiae.size());
    if (c.far)
      EXPECT_EQ(d.pairs, all) << c.what << ": " << moved << " moved";
    else
      EXPECT_EQ(d.pairs, all - moved) << c.what << ": " << moved << " moved";
  }
}

TEST(Matcher, SkinTwistedAboutAMinutiaPairsWhereTheTwistShows) {
  // Skin pressed sideways twists about where it is held: the minutiae there
  // turn with it and carry their neighbours round, past the close tolerance,
  // while the rest of the print stays put. Seen from a minutia that turned,
  // its neighbours are where they were. The same shifts without the turn are
  // not the skin's: nothing around them says it moved.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(4);
  const vqfp::TemplateData a = FakeSwipe(f, {});
  const int all = static_cast<int>(a.minutiae.size());
  struct Case {
    const char* what;
    float x, y;  // near the pivot
    double degrees;
    bool turned;  // the minutiae's directions turn with the skin
  };
  for (const Case c :
       {Case{"twisted", 100, 200, 12, true}, Case{"twisted the other way, near the end", 60, 280, -12, true},
        Case{"shifted as if twisted", 100, 200, 12, false},
        Case{"shifted as if twisted the other way, near the end", 60, 280, -12, false}}) {
    size_t pivot = 0;
    for (size_t i = 1; i < a.minutiae.size(); ++i) {
      if (std::hypot(a.minutiae[i].x - c.x, a.minutiae[i].y - c.y) <
          std::hypot(a.minutiae[pivot].x - c.x, a.minutiae[pivot].y - c.y))
        pivot = i;
    }
    const float px = a.minutiae[pivot].x, py = a.minutiae[pivot].y;
    const double turn = c.degrees * vqfp::kPi / 180.0;
    vqfp::TemplateData b = a;
    int far = 0;  // carried past the close tolerance
    for (vqfp::Minutia& m : b.minutiae) {
      const double dx = m.x - px, dy = m.y - py;
      if (std::hypot(dx, dy) > 60) continue;
      m.x = static_cast<float>(px + dx * std::cos(turn) - dy * std::sin(turn));
      m.y = static_cast<float>(py + dx * std::sin(turn) + dy * std::cos(turn));
      if (c.turned) m.direction = vqfp::WrapDirection(static_cast<float>(m.direction + turn));
      far += std::hypot(dx, dy) * std::fabs(turn) > 9;
    }
    ASSERT_GE(far, 3) << c.what;
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    if (c.turned)
      EXPECT_EQ(d.pairs, all) << c.what << ": " << far << " carried past the close tolerance";
    else
      EXPECT_LE(d.pairs, all - far / 2) << c.what << ": " << far << " carried past the close tolerance";
  }
}

TEST(Matcher, MinutiaeTurnedPastAnExtractionsErrorDoNotPair) {
  // At one place, a minutia of one swipe and one of another whose
  // directions differ by more than extraction errs are two minutiae: most
  // of the chance pairs of strangers of one ridge flow differ that much.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(5);
  const vqfp::TemplateData a = FakeSwipe(f, {});
  struct Case {
    double degrees;
    bool pairs;
  };
  for (const Case c : {Case{10, true}, Case{14, true}, Case{18.5, false}, Case{25, false}}) {
    vqfp::TemplateData b = a;
    int turned = 0;
    for (size_t i = 0; i < b.minutiae.size(); i += 5) {
      const double by = (turned % 2 ? -c.degrees : c.degrees) * vqfp::kPi / 180.0;
      b.minutiae[i].direction = vqfp::WrapDirection(static_cast<float>(b.minutiae[i].direction + by));
      ++turned;
    }
    ASSERT_GE(turned, 5);
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    const int all = static_cast<int>(a.minutiae.size());
    EXPECT_EQ(d.pairs, c.pairs ? all : all - turned) << c.degrees << " degrees, " << turned << " turned";
  }
}

TEST(Matcher, SkinStretchedMoreTowardsItsEndsStillPairs) {
  // Pressed down, the skin stretches along the swipe the more the further
  // from where it is held: no single stretch fits the whole print, and one
  // fitted on the middle's pairs misses the ends.
  struct Case {
    uint32_t finger;
    double stretch;
  };
  for (const Case c : {Case{20, 0.12}, Case{28, 0.10}, Case{29, 0.15}}) {
    const fptest::FakeFinger f = fptest::MakeFakeFinger(c.finger);
    const vqfp::TemplateData a = FakeSwipe(f, {});
    vqfp::TemplateData b = a;
    for (vqfp::Minutia& m : b.minutiae) {
      const double y = m.y - 200;
      m.y = static_cast<float>(m.y + c.stretch * (y * std::fabs(y) / 200.0 + 0.5 * y));
    }
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    const int all = static_cast<int>(a.minutiae.size());
    EXPECT_GE(d.pairs, all * 9 / 10) << "finger " << c.finger << ", stretch " << c.stretch << ": " << d.pulled
                                     << " pulled";
  }
}

TEST(Matcher, ATurnNoSwipeMakesIsNotFollowed) {
  // Beyond what a finger put on crooked turns the same print is refused.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(3);
  EXPECT_LT(vqfp::MatchTemplates(FakeSwipe(f, {}), FakeSwipe(f, {90, 0, 0, 0, 400, 0, 0, 0, 2})), 2);
  EXPECT_LT(vqfp::MatchTemplates(FakeSwipe(f, {}), FakeSwipe(f, {180, 0, 0, 0, 400, 0, 0, 0, 2})), 2);
}

TEST(Matcher, DifferentFingersWithTheSameRidgeFlowStayLow) {
  // The same flow everywhere: only the minutiae tell these fingers apart.
  std::vector<vqfp::TemplateData> t;
  for (uint32_t seed = 100; seed < 120; ++seed) {
    t.push_back(FakeSwipe(fptest::MakeFakeFinger(seed), {0, 0, 0, 0, 400, 0.1, 3, 1.5, seed}));
  }
  int agreeing = 0, top = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    for (size_t k = 0; k < t.size(); ++k) {
      if (i == k) continue;
      const int s = vqfp::MatchTemplates(t[i], t[k]);
      agreeing += s >= 2;
      top = std::max(top, s);
    }
  }
  // Now and then two of them would pass for an enrolment pair (2), none
  // reaches the lowest level a finger can have (5).
  EXPECT_LE(agreeing, 19) << "of " << t.size() * (t.size() - 1);
  EXPECT_LT(top, 5);
}

TEST(Matcher, DifferentRidgeFlowWithSameMinutiaeIsRefused) {
  // A chance alignment of minutiae does not make two prints one when their
  // ridges run differently.
  fptest::FakeFinger f = fptest::MakeFakeFinger(4);
  const vqfp::TemplateData a = FakeSwipe(f, {});
  f.flowPhase = 2.5;
  const vqfp::TemplateData b = FakeSwipe(f, {});
  vqfp::MatchDetail d;
  EXPECT_EQ(vqfp::MatchTemplates(a, b, &d), 0);
  EXPECT_GT(d.pairs, 20);
}

TEST(Matcher, ACreaseAcrossTheFlowDoesNotSinkAMatch) {
  // A band of cells reading across the ridges (a crease, a smudge) in one
  // swipe of the same finger: the flows still agree everywhere else.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(6);
  const vqfp::TemplateData clean = FakeSwipe(f, {});
  vqfp::TemplateData creased = clean;
  const int first = clean.cellRows * 2 / 5, rows = std::max(1, clean.cellRows / 6);
  int valid = 0, turned = 0;
  for (int cy = 0; cy < clean.cellRows; ++cy) {
    for (int cx = 0; cx < clean.cellCols; ++cx) {
      uint8_t& v = creased.cellOrientation[cy * clean.cellCols + cx];
      if (v == 0) continue;
      ++valid;
      if (cy < first || cy >= first + rows) continue;
      v = static_cast<uint8_t>((v - 1 + 90) % 180 + 1);
      ++turned;
    }
  }
  // A share whose 90 degrees would weigh as a plain flow disagreement were
  // every cell counted in full.
  ASSERT_GT(turned * 90, valid * 12) << turned << " of " << valid;
  ASSERT_LT(turned * 25, valid * 6) << turned << " of " << valid;
  vqfp::MatchDetail expected, d;
  vqfp::MatchTemplates(clean, clean, &expected);
  const int score = vqfp::MatchTemplates(clean, creased, &d);
  EXPECT_NEAR(d.evidence, expected.evidence, 0.01f * expected.evidence);
  EXPECT_EQ(score, expected.score);
}

// Sites in rows [top, bottom) and columns [left, right], `step` apart, at
// least 16 pixels from every place in `taken` and from each other (each
// taken in turn), at most `count` of them: minutiae put there pair with
// nothing.
std::vector<std::pair<float, float>> FreeSites(std::vector<std::pair<float, float>>& taken, float top, float bottom,
                                               float left, float right, float step,
                                               size_t count = std::numeric_limits<size_t>::max()) {
  std::vector<std::pair<float, float>> sites;
  for (float y = top; y < bottom && sites.size() < count; y += step) {
    for (float x = left; x <= right && sites.size() < count; x += step) {
      const bool clear = std::none_of(taken.begin(), taken.end(),
                                      [&](const auto& t) { return std::hypot(t.first - x, t.second - y) < 16; });
      if (!clear) continue;
      sites.emplace_back(x, y);
      taken.emplace_back(x, y);
    }
  }
  return sites;
}

// A minutia along the finger's ridge flow at print site `s`, in a swipe
// whose first row is print row `top`.
vqfp::Minutia OnFlow(const fptest::FakeFinger& f, const std::pair<float, float>& s, float top, float quality) {
  vqfp::Minutia m;
  m.x = s.first;
  m.y = s.second - top;
  m.direction = vqfp::WrapDirection(static_cast<float>(fptest::FakeFlow(f, s.first, s.second)));
  m.quality = quality;
  return m;
}

// Two swipes of one made-up finger overlapping in the print's middle: the
// upper sees print rows 0-299, the lower rows 100-399. `taken` holds the
// minutiae of both at their print rows.
struct OverlappingSwipes {
  fptest::FakeFinger f = fptest::MakeFakeFinger(6);
  vqfp::TemplateData upper = FakeSwipe(f, {0, 0, 0, 0, 300, 0, 0, 0, 1});
  vqfp::TemplateData lower = FakeSwipe(f, {0, 0, 0, 100, 400, 0, 0, 0, 1});
  std::vector<std::pair<float, float>> taken;
  OverlappingSwipes() {
    for (const auto& m : upper.minutiae) taken.emplace_back(m.x, m.y);
    for (const auto& m : lower.minutiae) taken.emplace_back(m.x, m.y + 100);
  }
};

TEST(Matcher, FaintUnpairedMinutiaeCostTheShareLess) {
  // Two swipes overlapping in the print's middle, each with minutiae of its
  // own that the other lacks. Faint ones often fail to show again in a
  // finger's other swipes, so leaving them unpaired costs less than leaving
  // clear ones unpaired; but pairs of faint minutiae prove less too.
  OverlappingSwipes swipes;
  const fptest::FakeFinger& f = swipes.f;
  const vqfp::TemplateData &a0 = swipes.upper, &b0 = swipes.lower;
  auto& taken = swipes.taken;
  constexpr size_t kExtra = 6;
  // In the common rows.
  const auto extraA = FreeSites(taken, 150, 250, 40, 160, 3, kExtra);
  const auto extraB = FreeSites(taken, 150, 250, 40, 160, 3, kExtra);
  ASSERT_EQ(extraA.size() + extraB.size(), 2 * kExtra);

  struct Case {
    const char* what;
    float extraQuality, pairedQuality;
  };
  auto evidence = [&](const Case& c, int* pairs) {
    vqfp::TemplateData a = a0, b = b0;
    for (auto* t : {&a, &b}) {
      for (auto& m : t->minutiae) m.quality = c.pairedQuality;
    }
    auto add = [&](vqfp::TemplateData& t, const std::vector<std::pair<float, float>>& sites, float top) {
      for (const auto& site : sites) t.minutiae.push_back(OnFlow(f, site, top, c.extraQuality));
    };
    add(a, extraA, 0);
    add(b, extraB, 100);
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    *pairs = d.pairs;
    return d.evidence;
  };
  int pairs0 = 0;
  const float clear = evidence({"all clear", 1.0f, 1.0f}, &pairs0);
  ASSERT_GE(pairs0, 12);
  const struct {
    Case c;
    float lowest, highest;  // of the evidence, as a share of the clear swipes'
  } cases[] = {
      {{"the others faint", 0.1f, 1.0f}, 1.2f, 2.0f},
      {{"the others middling", 0.6f, 1.0f}, 1.05f, 1.3f},
      {{"the pairs faint, the others clear", 1.0f, 0.1f}, 0.0f, 0.8f},
  };
  for (const auto& k : cases) {
    int pairs = 0;
    const float e = evidence(k.c, &pairs);
    EXPECT_EQ(pairs, pairs0) << k.c.what;
    EXPECT_GE(e, k.lowest * clear) << k.c.what;
    EXPECT_LE(e, k.highest * clear) << k.c.what;
  }
}

TEST(Matcher, UnpairedMinutiaeCostTheSameOnEitherSide) {
  // Two identical swipes, then minutiae that pair with nothing added where
  // both see the print: all to one swipe, or half to each. A swipe pairing
  // all of its few minutiae over a print with many more there proves no more
  // than two swipes with the same extras shared between them.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(6);
  const vqfp::TemplateData base = FakeSwipe(f, {0, 0, 0, 0, 300, 0, 0, 0, 1});
  std::vector<std::pair<float, float>> taken;
  for (const auto& m : base.minutiae) taken.emplace_back(m.x, m.y);
  constexpr size_t kExtra = 12;
  const auto sites = FreeSites(taken, 60, 240, 50, 150, 3, kExtra);
  ASSERT_EQ(sites.size(), kExtra);
  // The first `count` sites, the first `toA` of them added to A, the rest to B.
  auto evidence = [&](size_t count, size_t toA, int* pairs) {
    vqfp::TemplateData a = base, b = base;
    for (size_t i = 0; i < count; ++i) (i < toA ? a : b).minutiae.push_back(OnFlow(f, sites[i], 0, 1.0f));
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    *pairs = d.pairs;
    return d.evidence;
  };
  int pairsNone = 0, pairsOne = 0, pairsBoth = 0;
  const float none = evidence(0, 0, &pairsNone);
  const float oneSide = evidence(kExtra, 0, &pairsOne);
  const float bothSides = evidence(kExtra, kExtra / 2, &pairsBoth);
  ASSERT_GE(pairsNone, 12);
  EXPECT_EQ(pairsOne, pairsNone);
  EXPECT_EQ(pairsBoth, pairsNone);
  EXPECT_LT(oneSide, 0.9f * none);
  EXPECT_NEAR(oneSide / bothSides, 1.0f, 0.15f);
}

TEST(Matcher, PairsWhoseSurroundingsDisagreeCountLess) {
  // The lower part of a swipe's minutiae turned 14 degrees (within the
  // pairing tolerance): all one way, so that each pair's neighbours still
  // point as they did seen from it, or every other one the other way, as
  // when minutiae of two fingers happen to pair one by one while what lies
  // around them differs. Equally close pairs, but only the first have
  // surroundings that agree. The upper part, left as it is, aligns them.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(2);
  const vqfp::TemplateData a = FakeSwipe(f, {});
  const float turn = 14.0f * vqfp::kPi / 180.0f;
  auto turned = [&](bool alternating, vqfp::MatchDetail* d) {
    vqfp::TemplateData b = a;
    int lower = 0;
    for (auto& m : b.minutiae) {
      if (m.y < 150) continue;
      const float by = alternating && lower++ % 2 ? -turn : turn;
      m.direction = vqfp::WrapDirection(m.direction + by);
    }
    vqfp::MatchTemplates(a, b, d);
  };
  vqfp::MatchDetail alike, apart;
  turned(false, &alike);
  turned(true, &apart);
  ASSERT_GE(alike.pairs, 20);
  EXPECT_EQ(apart.pairs, alike.pairs);
  EXPECT_NEAR(apart.closeness, alike.closeness, 0.02f * alike.closeness);
  EXPECT_LT(apart.evidence, 0.9f * alike.evidence) << apart.evidence << " / " << alike.evidence;
}

TEST(Matcher, UnpairedMinutiaeByTheOtherPrintsRimCostLess) {
  // Minutiae of the upper swipe that the lower lacks cost its share less where they
  // land just inside the lower swipe's top edge (its extraction finds few
  // there) than deep inside it.
  OverlappingSwipes swipes;
  const fptest::FakeFinger& f = swipes.f;
  const vqfp::TemplateData &a0 = swipes.upper, &b = swipes.lower;
  auto& taken = swipes.taken;
  // The lower swipe's second row of cells (its first has none above it),
  // and rows deep inside both swipes.
  auto byRim = FreeSites(taken, 117, 131, 48, 152, 2), deep = FreeSites(taken, 180, 240, 48, 152, 2);
  const size_t n = std::min<size_t>(4, std::min(byRim.size(), deep.size()));
  ASSERT_GE(n, 3u);
  byRim.resize(n);
  deep.resize(n);
  // The share of pairs itself: extra minutiae also change how far the
  // pairs' surroundings agree, by the rim or not.
  auto share = [&](const std::vector<std::pair<float, float>>& sites, int* pairs) {
    vqfp::TemplateData a = a0;
    for (const auto& site : sites) a.minutiae.push_back(OnFlow(f, site, 0, 1.0f));
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    *pairs = d.pairs;
    return d.share;
  };
  int pairsNone = 0, pairsRim = 0, pairsDeep = 0;
  const float none = share({}, &pairsNone);
  const float rim = share(byRim, &pairsRim);
  const float inside = share(deep, &pairsDeep);
  ASSERT_GE(pairsNone, 12);
  EXPECT_EQ(pairsRim, pairsNone);
  EXPECT_EQ(pairsDeep, pairsNone);
  EXPECT_LT(inside, none);
  EXPECT_LT(rim, none);
  // Each costs the share; by the rim at least a tenth less than inside.
  EXPECT_LT(none - rim, 0.9f * (none - inside)) << "none " << none << ", by the rim " << rim << ", inside " << inside;
}

TEST(Matcher, ASmallCommonAreaCountsItsMinutiaeNotTheirWeights) {
  // Fewer minutiae in common than the matcher trusts count as that many,
  // faint or clear: faint ones must not shrink the common area further.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(7, 6);
  const vqfp::TemplateData clear = FakeSwipe(f, {});
  ASSERT_GE(clear.minutiae.size(), 5u);
  vqfp::TemplateData faint = clear;
  for (auto& m : faint.minutiae) m.quality = 0.1f;
  vqfp::MatchDetail dc, df;
  vqfp::MatchTemplates(clear, clear, &dc);
  vqfp::MatchTemplates(faint, faint, &df);
  EXPECT_EQ(df.pairs, dc.pairs);
  EXPECT_GT(dc.evidence, 0.0f);
  EXPECT_FLOAT_EQ(df.evidence, dc.evidence);
}

TEST(Matcher, FewCommonMinutiaeAllPairedCountInFullOverAWideArea) {
  // Skin that shows few minutiae over a wide common area: when all of
  // eight pair, that is the finger, not chance. Fewer still, or as few in
  // a narrow band, count as more, so a handful of chance pairs stays weak.
  const struct {
    int minutiae;  // on the print
    int rows;      // of it the swipe sees
    bool full;     // counts its pairs in full
  } cases[] = {{8, 400, true}, {10, 400, true}, {6, 400, false}, {50, 96, false}};
  for (const auto& c : cases) {
    const fptest::FakeFinger f = fptest::MakeFakeFinger(7, c.minutiae);
    const vqfp::TemplateData t = FakeSwipe(f, {0, 0, 0, 0, c.rows, 0, 0, 0, 1});
    const int n = static_cast<int>(t.minutiae.size());
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(t, t, &d);
    ASSERT_EQ(d.pairs, n) << c.minutiae << " minutiae, " << c.rows << " rows";
    // The share of the common area's minutiae paired: all of them, or
    // discounted by the floor.
    if (c.full) {
      ASSERT_EQ(n, c.minutiae);
      EXPECT_NEAR(d.share, 1.0f, 0.02f) << n << " minutiae";
    } else {
      // A band of a few rows holding about as many minutiae as the wide
      // cases is too narrow to trust them.
      if (c.rows < 400) {
        ASSERT_TRUE(n >= 8 && n < 12) << n;
      }
      EXPECT_GT(d.evidence, 0.0f) << n << " minutiae, " << c.rows << " rows";
      EXPECT_LT(d.share, 0.93f) << n << " minutiae, " << c.rows << " rows";
    }
  }
}

TEST(Matcher, ASliverOfCommonAreaProvesInProportionToItsSize) {
  // Every minutia of a dense print paired exactly, over bands of rows the
  // swipe sees: a wide band counts its pairs in full, a sliver (under about
  // a third of a narrow swipe) by the share of such an area it covers, even
  // though all of its minutiae pair.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(11, 100);
  const float exact = fptest::ExactPairEvidence();
  const struct {
    int rows;
    bool sliver;
  } cases[] = {{400, false}, {176, false}, {96, true}, {80, true}};
  for (const auto& c : cases) {
    const vqfp::TemplateData t = FakeSwipe(f, {0, 0, 0, 0, c.rows, 0, 0, 0, 1});
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(t, t, &d);
    ASSERT_EQ(d.pairs, static_cast<int>(t.minutiae.size())) << c.rows << " rows";
    // Enough minutiae that the share of pairs is whole: only the area
    // discounts.
    ASSERT_NEAR(d.share, 1.0f, 0.02f) << c.rows << " rows";
    const float ratio = d.evidence / (static_cast<float>(d.pairs) * exact);
    if (c.sliver) {
      ASSERT_LT(d.overlapCells, 100) << c.rows << " rows";
      EXPECT_LT(ratio, 0.9f) << d.overlapCells << " cells";
      EXPECT_NEAR(ratio, d.overlapCells / 100.0f, 0.03f) << d.overlapCells << " cells";
    } else {
      ASSERT_GE(d.overlapCells, 100) << c.rows << " rows";
      EXPECT_NEAR(ratio, 1.0f, 0.01f) << d.overlapCells << " cells";
    }
  }
}

TEST(Matcher, AnAlignmentAnUnrelatedOneNearlyEqualsProvesLess) {
  // A swipe's upper minutiae, matched against a print that holds them where
  // they were and a second time further down: as a plain copy, which a
  // second, unrelated alignment pairs as well as the first, or mirrored,
  // which none can. The same pairs, equally close, over the same area.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(3);
  const vqfp::TemplateData full = FakeSwipe(f, {});
  vqfp::TemplateData a = full;
  a.minutiae.clear();
  for (const vqfp::Minutia& m : full.minutiae)
    if (m.y < 150) a.minutiae.push_back(m);
  ASSERT_GE(a.minutiae.size(), 12u);
  auto twice = [&](bool mirrored, vqfp::MatchDetail* d) {
    vqfp::TemplateData b = a;
    for (vqfp::Minutia m : a.minutiae) {
      m.y += 230;
      if (mirrored) {
        m.x = static_cast<float>(full.width - 1) - m.x;
        m.direction = vqfp::WrapDirection(vqfp::kPi - m.direction);
      }
      b.minutiae.push_back(m);
    }
    vqfp::MatchTemplates(a, b, d);
  };
  vqfp::MatchDetail copied, mirrored;
  twice(false, &copied);
  twice(true, &mirrored);
  ASSERT_EQ(mirrored.pairs, static_cast<int>(a.minutiae.size()));
  EXPECT_EQ(copied.pairs, mirrored.pairs);
  EXPECT_NEAR(copied.closeness, mirrored.closeness, 0.02f * mirrored.closeness);
  EXPECT_NEAR(copied.share, mirrored.share, 0.02f);
  EXPECT_EQ(copied.overlapCells, mirrored.overlapCells);
  EXPECT_LT(copied.evidence, 0.9f * mirrored.evidence) << copied.evidence << " / " << mirrored.evidence;
}

TEST(Matcher, RidgePeriodsThatAgreeCloselyProveMore) {
  // One swipe against itself with the two sides' ridge periods set apart
  // (tenths of a pixel; the other's are 10.0 throughout): the same pairs,
  // flow and area each time. Periods within 5 % of each other, as a finger's
  // own swipes mostly show, count the evidence kPeriodAgreement times; at a
  // gap of 8 % it counts once; in between it rises; further apart it counts
  // less.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(6);
  const vqfp::TemplateData a = FakeSwipe(f, {});
  const struct {
    uint8_t period;  // of this side's cells
    float times;     // the evidence over that at a gap of 8 %
  } cases[] = {{100, vqfp::kPeriodAgreement}, {105, vqfp::kPeriodAgreement}, {106, 1.4f}, {110, 0.2f / 0.22f}};
  vqfp::TemplateData b = a, moved = a;
  std::fill(b.cellPeriod.begin(), b.cellPeriod.end(), static_cast<uint8_t>(100));
  std::fill(moved.cellPeriod.begin(), moved.cellPeriod.end(), static_cast<uint8_t>(108));
  vqfp::MatchDetail apart;
  vqfp::MatchTemplates(moved, b, &apart);
  ASSERT_NEAR(apart.periodGap, 0.08f, 1e-4f);
  ASSERT_GT(apart.evidence, 2.0f);
  ASSERT_EQ(apart.pairs, static_cast<int>(a.minutiae.size()));
  for (const auto& c : cases) {
    std::fill(moved.cellPeriod.begin(), moved.cellPeriod.end(), c.period);
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(moved, b, &d);
    ASSERT_EQ(d.pairs, apart.pairs) << "period " << int{c.period};
    ASSERT_EQ(d.overlapCells, apart.overlapCells) << "period " << int{c.period};
    EXPECT_NEAR(d.evidence / apart.evidence, c.times, 0.01f) << "period " << int{c.period};
  }
}

TEST(Matcher, AFewCellsOfOtherPeriodDoNotOutweighTheRest) {
  // A third of one side's cells read twice the period (a crease, a scar, a
  // misread cell): the rest agree exactly, so the periods agree as closely
  // as the untouched pair's. Two thirds so read leave periods that differ,
  // and the evidence falls to what minutiae and flow alone prove.
  const fptest::FakeFinger f = fptest::MakeFakeFinger(6);
  const vqfp::TemplateData a = FakeSwipe(f, {});
  vqfp::MatchDetail same;
  vqfp::MatchTemplates(a, a, &same);
  ASSERT_NEAR(same.periodGap, 0.0f, 1e-4f);
  ASSERT_GT(same.evidence, 2.0f);
  for (const int offOfThree : {1, 2}) {
    vqfp::TemplateData b = a;
    int off = 0, valid = 0;
    for (size_t i = 0; i < b.cellPeriod.size(); ++i) {
      if (b.cellPeriod[i] == 0) continue;
      if (valid++ % 3 < offOfThree) {
        b.cellPeriod[i] = static_cast<uint8_t>(std::min(255, 2 * b.cellPeriod[i]));
        ++off;
      }
    }
    ASSERT_GT(off, 10);
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(a, b, &d);
    ASSERT_EQ(d.pairs, same.pairs);
    if (offOfThree == 1) {
      EXPECT_NEAR(d.periodGap, 0.0f, 1e-4f);
      EXPECT_NEAR(d.evidence, same.evidence, 0.01f * same.evidence);
    } else {
      EXPECT_GT(d.periodGap, 0.3f);
      EXPECT_LT(d.evidence, 0.5f * same.evidence / vqfp::kPeriodAgreement);
    }
  }
}

TEST(Matcher, TooFewMinutiaeScoreNothing) {
  const fptest::FakeFinger f = fptest::MakeFakeFinger(5, 2);
  const vqfp::TemplateData t = FakeSwipe(f, {});
  EXPECT_EQ(vqfp::MatchTemplates(t, t), 0);
  EXPECT_EQ(vqfp::MatchTemplates(t, FakeSwipe(fptest::MakeFakeFinger(5), {})), 0);
}

}  // namespace

namespace {

TEST(Matcher, ScoreScaleIsIncreasingAndKeepsTheEnrolmentPairEdge) {
  // Up to an enrolment pair's agreement the score counts 1.3 per fully
  // paired minutia, so that two swipes agree (2) from evidence 1.5 / 1.3 on,
  // wherever the levels above lie.
  EXPECT_FLOAT_EQ(vqfp::ScoreOfEvidence(0), 0.0f);
  EXPECT_NEAR(vqfp::ScoreOfEvidence(1.0f), 1.3f, 1e-4f);
  EXPECT_EQ(std::lround(vqfp::ScoreOfEvidence(1.15f)), 1);
  EXPECT_EQ(std::lround(vqfp::ScoreOfEvidence(1.16f)), 2);
  EXPECT_FLOAT_EQ(vqfp::ScoreOfEvidence(-3), 0.0f);
  // Never falls, no jumps; the levels 5 to 9 lie on it in order (an
  // enrolment pair's agreement and level 5 only a quarter of a pair apart,
  // where the strangers' tails end, so a hundredth of a pair may move it by
  // up to an eighth of a level).
  float previous = 0;
  for (float e = 0.01f; e < 40; e += 0.01f) {
    const float s = vqfp::ScoreOfEvidence(e);
    ASSERT_GT(s, previous) << e;
    ASSERT_LT(s - previous, 0.125f) << e;
    previous = s;
  }
}

}  // namespace
