// Quality scores of swipes through the emulated sensor and the real
// capture, against the suite's gates (verification 5, enrolment above 5).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "fingerprint.h"
#include "fp_template.h"
#include "impression.h"
#include "quality.h"
#include "swipe_source.h"

namespace {

// The first impression of a finger from `from` on whose skin is neither wet
// nor dry: the swipes below are good ones, spoilt (if at all) on purpose.
int CleanSkin(int finger, int from) {
  emu::SwipeSpec s;
  s.finger = finger;
  s.impression = from;
  return emu::WithCleanSkin(s).impression;
}

emu::SwipeSpec Steady(int finger, double speed = 4) {
  emu::SwipeSpec s;
  s.finger = finger;
  s.impression = CleanSkin(finger, 3);
  s.speed = speed;
  return s;
}

int Quality(const fptest::CapturedSwipe& s) { return vqfp::SwipeQualityScore(s.image.data(), s.height, s.width); }

TEST(SwipeQuality, GoodSwipesScoreWellAboveTheGates) {
  for (int finger = 1; finger <= 8; ++finger) {
    for (double speed : {4.0, 12.0}) {
      const fptest::CapturedSwipe s = fptest::CaptureSwipe(Steady(finger, speed));
      ASSERT_EQ(s.status, 1);
      EXPECT_GE(Quality(s), 7) << "finger " << finger << ", speed " << speed;
    }
  }
}

// A good swipe spoilt afterwards, or a swipe gone wrong at the sensor.
using Spoil = std::function<fptest::CapturedSwipe(int finger)>;

fptest::CapturedSwipe Spoilt(int finger, const std::function<void(fptest::CapturedSwipe&)>& change) {
  fptest::CapturedSwipe s = fptest::CaptureSwipe(Steady(finger));
  change(s);
  return s;
}

TEST(SwipeQuality, BadSwipesScoreBelowTheGate) {
  struct Case {
    const char* what;
    Spoil make;
  };
  const Case cases[] = {
      {"too short: 125 rows",
       [](int f) {
         // What a finger lifted early leaves: the start of the swipe.
         return Spoilt(f, [](fptest::CapturedSwipe& s) { fptest::KeepLastRows(s, 125); });
       }},
      {"smeared: ridges blurred into the valleys", [](int f) { return Spoilt(f, fptest::Smear); }},
      {"too light: ridges barely darker than the valleys",
       [](int f) {
         // (a faint print of a real sensor keeps a fifth of the depth and is
         // still good; this one keeps a sixteenth)
         return Spoilt(f, [](fptest::CapturedSwipe& s) { fptest::Fade(s, 6); });
       }},
      {"partial: a quarter of the width touched", [](int f) { return Spoilt(f, fptest::TouchQuarter); }},
      {"noisy sensor",
       [](int f) {
         emu::SwipeSpec s = Steady(f);
         s.noise = 4;
         return fptest::CaptureSwipe(s);
       }},
  };
  for (const Case& c : cases) {
    for (int finger = 1; finger <= 4; ++finger) {
      const fptest::CapturedSwipe s = c.make(finger);
      ASSERT_EQ(s.status, 1) << c.what;
      EXPECT_LT(Quality(s), 5) << c.what << ", finger " << finger << " (" << s.height << " rows)";
    }
  }
}

// Dry skin leaves the ridges broken in patches rather than speckled pixel by
// pixel: such a swipe loses ridge clarity and coherence much as a noisy one
// does, yet where its minutiae still repeat it must pass the gate.
TEST(SwipeQuality, DryPatchySwipesThatStillMatchPassTheGate) {
  int matching = 0;
  // Fingers whose patches leave enough minutiae with their neighbours in
  // place to match at level 7 (of fingers 1-12: 1, 2, 5, 6, 7, 8 and 10).
  for (const int finger : {2, 5, 6, 10}) {
    std::vector<std::vector<uint8_t>> stored;
    std::vector<int> units;
    for (int k = 0, impression = -1; k < 3; ++k) {
      emu::SwipeSpec spec = Steady(finger);
      impression = CleanSkin(finger, impression + 1);
      if (impression == spec.impression) impression = CleanSkin(finger, impression + 1);
      spec.impression = impression;
      const fptest::CapturedSwipe s = fptest::CaptureSwipe(spec);
      std::vector<uint8_t> t(vqfp::kTemplateRegionBytes);
      units.push_back(vqfp::ExtractSwipeTemplate(s.image.data(), s.height, s.width, t.data()));
      ASSERT_GT(units.back(), 0);
      stored.push_back(t);
    }
    const fptest::CapturedSwipe dry = Spoilt(finger, [](fptest::CapturedSwipe& s) {
      // Pale discs of about a ridge period scattered over the print.
      uint32_t seed = 12345;
      const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
      };
      const int discs = s.width * s.height / 45;
      for (int k = 0; k < discs; ++k) {
        const int cx = next(s.width), cy = next(s.height), r = 3 + next(3);
        for (int y = std::max(0, cy - r); y <= std::min(s.height - 1, cy + r); ++y)
          for (int x = std::max(0, cx - r); x <= std::min(s.width - 1, cx + r); ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
              uint8_t& p = s.image[y * s.width + x];
              p = static_cast<uint8_t>(255 - (255 - p) / 8);
            }
      }
    });
    std::vector<uint8_t> t(vqfp::kTemplateRegionBytes);
    const int u = vqfp::ExtractSwipeTemplate(dry.image.data(), dry.height, dry.width, t.data());
    ASSERT_GT(u, 0) << "finger " << finger;
    int best = 0;
    for (size_t k = 0; k < stored.size(); ++k)
      best = std::max(best, vqfp::MatchSwipeTemplates(t.data(), u, stored[k].data(), units[k]));
    std::printf("dry finger %d: quality %d, best score %d\n", finger, Quality(dry), best);
    if (best < 7) continue;  // patches over too many minutiae: either verdict is fair
    ++matching;
    EXPECT_GE(Quality(dry), 5) << "finger " << finger << " matches at " << best;
  }
  EXPECT_GE(matching, 3) << "the patches were meant to leave prints that match";
}

// Some sensors capture a whole print at only 11 to 14 grey levels of
// spread; where its ridges are clear such a print matches like a strong one
// and must be taken for enrolment. Faint and blurred, or fainter than the
// sensor's noise, it must not pass the gate.
TEST(SwipeQuality, FaintClearPrintsReachTheEnrolmentGate) {
  struct Case {
    const char* what;
    vqfp::QualityParts parts;
    int atLeast, below;
  };
  const Case cases[] = {
      {"faint, clear", {70000, 0.52f, 0.46f, 12.0f, 0.23f}, 6, 11},
      {"faint, clear, smaller", {45000, 0.55f, 0.50f, 12.5f, 0.22f}, 6, 11},
      {"faint and blurred", {45000, 0.45f, 0.39f, 10.2f, 0.24f}, 0, 5},
      {"fainter than the noise", {70000, 0.70f, 0.70f, 6.0f, 0.23f}, 0, 1},
  };
  for (const Case& c : cases) {
    const int q = vqfp::QualityScore(c.parts);
    EXPECT_GE(q, c.atLeast) << c.what;
    EXPECT_LT(q, c.below) << c.what;
  }
}

TEST(SwipeQuality, FallsAsNoiseRises) {
  const double noise[] = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4};
  const int fingers = 6;
  std::printf("%8s %s\n", "noise", "quality of fingers 1..6 (median)");
  int previous = 11, first = 0, last = 0;
  for (double n : noise) {
    std::vector<int> q;
    for (int finger = 1; finger <= fingers; ++finger) {
      emu::SwipeSpec s = Steady(finger);
      s.noise = n;
      q.push_back(Quality(fptest::CaptureSwipe(s)));
    }
    std::printf("%8.1f ", n);
    for (int v : q) std::printf("%3d", v);
    std::sort(q.begin(), q.end());
    const int median = q[fingers / 2];
    std::printf("   (%d)\n", median);
    EXPECT_LE(median, previous) << "noise " << n;
    previous = median;
    if (n == 0) first = median;
    last = median;
  }
  EXPECT_GE(first, 8);
  EXPECT_LT(last, 5);
  EXPECT_GE(first - last, 5);
}

TEST(SwipeTemplates, SameSwipeSameTemplate) {
  emu::SwipeSpec spec = Steady(9, 6.5);
  spec.noise = 0.7;
  spec.drift = 0.4;
  const fptest::CapturedSwipe a = fptest::CaptureSwipe(spec), b = fptest::CaptureSwipe(spec);
  ASSERT_EQ(a.image, b.image);
  std::vector<uint8_t> ta(vqfp::kTemplateRegionBytes), tb(vqfp::kTemplateRegionBytes);
  const int ua = vqfp::ExtractSwipeTemplate(a.image.data(), a.height, a.width, ta.data());
  const int ub = vqfp::ExtractSwipeTemplate(b.image.data(), b.height, b.width, tb.data());
  ASSERT_GT(ua, 0);
  EXPECT_EQ(ua, ub);
  EXPECT_EQ(ta, tb);
}

}  // namespace
