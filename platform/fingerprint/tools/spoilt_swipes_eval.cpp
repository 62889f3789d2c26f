// Quality and matchability of synthetic swipes gone wrong: for each finger,
// three clean swipes are stored as the enrolment would, then swipes spoilt
// in the ways the quality gate must catch (sensor noise, too light, a
// quarter touched, too short, smeared) are scored and matched against them.
//
//   spoilt_swipes_eval [--fingers N] [--first F]
//   spoilt_swipes_eval --swipe FINGER IMPRESSION NOISE PRESSURE
//
// One CSV line per swipe: the case, the finger, the quality and its parts,
// and the best score against the finger's stored templates; then per case
// the median quality and median best score. --swipe prints the quality of
// one steady swipe (to pick swipes of a given quality for the tests).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "fp_template.h"
#include "minutiae.h"
#include "quality.h"
#include "swipe_source.h"

namespace {

using Swipe = fptest::CapturedSwipe;

emu::SwipeSpec Steady(int finger, int impression, double noise = 0) {
  emu::SwipeSpec s;
  s.finger = finger;
  s.impression = impression;
  s.speed = 4;
  s.noise = noise;
  return s;
}

// A good swipe of the finger, spoilt by `spoil`.
Swipe SpoiltSwipe(int finger, void (*spoil)(Swipe&)) {
  Swipe s = fptest::CaptureSwipe(Steady(finger, 3));
  spoil(s);
  return s;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int fingers = 12, first = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--fingers") && i + 1 < argc)
      fingers = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--first") && i + 1 < argc)
      first = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--swipe") && i + 4 < argc) {
      emu::SwipeSpec spec = Steady(std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atof(argv[i + 3]));
      spec.pressure = std::atof(argv[i + 4]);
      const Swipe s = fptest::CaptureSwipe(spec);
      std::printf("%d\n", s.status == 1 ? vqfp::SwipeQualityScore(s.image.data(), s.height, s.width) : -1);
      return 0;
    } else {
      std::fprintf(stderr, "usage: %s [--fingers N] [--first F] | --swipe F I NOISE PRESSURE\n", argv[0]);
      return 2;
    }
  }
  struct Case {
    std::string name;
    std::function<Swipe(int finger)> make;
  };
  std::vector<Case> cases;
  for (double noise : {0.0, 1.0, 2.0, 2.5, 3.0, 3.5, 4.0}) {
    char name[32];
    std::snprintf(name, sizeof name, "noise %.1f", noise);
    cases.push_back({name, [noise](int f) { return fptest::CaptureSwipe(Steady(f, 3, noise)); }});
  }
  cases.push_back({"light 20%", [](int f) { return SpoiltSwipe(f, [](Swipe& s) { fptest::Fade(s, 20); }); }});
  cases.push_back({"light 6%", [](int f) { return SpoiltSwipe(f, [](Swipe& s) { fptest::Fade(s, 6); }); }});
  cases.push_back({"quarter", [](int f) { return SpoiltSwipe(f, fptest::TouchQuarter); }});
  cases.push_back({"short", [](int f) { return SpoiltSwipe(f, [](Swipe& s) { fptest::KeepLastRows(s, 125); }); }});
  cases.push_back({"smeared", [](int f) { return SpoiltSwipe(f, fptest::Smear); }});

  vqfp::PrepareTables();
  std::printf("case,finger,quality,pixels,clarity,coherence,contrast,grain,minutiae,best\n");
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> byCase;
  for (int finger = first; finger < first + fingers; ++finger) {
    std::vector<std::vector<uint8_t>> stored;
    std::vector<int> units;
    for (int impression = 0; impression < 3; ++impression) {
      const Swipe s = fptest::CaptureSwipe(Steady(finger, impression));
      std::vector<uint8_t> t(vqfp::kTemplateRegionBytes);
      const int u = s.status == 1 ? vqfp::ExtractSwipeTemplate(s.image.data(), s.height, s.width, t.data()) : 0;
      if (u > 0) {
        stored.push_back(t);
        units.push_back(u);
      }
    }
    for (const Case& c : cases) {
      const Swipe s = c.make(finger);
      if (s.status != 1) continue;
      const int quality = vqfp::SwipeQualityScore(s.image.data(), s.height, s.width);
      std::vector<uint8_t> t(vqfp::kTemplateRegionBytes);
      const int u = vqfp::ExtractSwipeTemplate(s.image.data(), s.height, s.width, t.data());
      int best = 0;
      for (size_t k = 0; k < stored.size() && u > 0; ++k)
        best = std::max(best, vqfp::MatchSwipeTemplates(t.data(), u, stored[k].data(), units[k]));
      const vqfp::Features f = vqfp::ExtractFeatures(s.View());
      const vqfp::QualityParts q = vqfp::MeasureQuality(f.field);
      std::printf("%s,%d,%d,%d,%.3f,%.3f,%.1f,%.3f,%zu,%d\n", c.name.c_str(), finger, quality, q.usablePixels,
                  q.clarity, q.coherence, q.contrast, q.grain, f.minutiae.size(), best);
      byCase[c.name].first.push_back(quality);
      byCase[c.name].second.push_back(best);
    }
  }
  std::printf("\n%-12s %16s %20s\n", "case", "median quality", "median best score");
  for (const Case& c : cases) {
    const auto& v = byCase[c.name];
    std::printf("%-12s %16.1f %20.1f\n", c.name.c_str(), Median(v.first), Median(v.second));
  }
  return 0;
}
