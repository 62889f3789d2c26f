// Cost of the swipe-sensor driver and matcher stand-ins on captured swipes of
// synthetic fingers: quality, template extraction, single comparisons, and
// one verification as the verification dialog runs it (the probe's quality
// and template, then the 3 stored templates of each of 10 enrolled fingers).
// One thread; CPU time is what the dialog's budget is about.
#include <benchmark/benchmark.h>

#include <vector>

#include "accuracy.h"
#include "fingerprint.h"
#include "fp_template.h"

namespace {

struct Set {
  std::vector<fptest::CapturedSwipe> swipes;   // gated swipes of fingers 1..10
  std::vector<fptest::StoredTemplate> stored;  // 3 per finger, fingers 1..10
  std::vector<fptest::StoredTemplate> probes;  // one more swipe of each
};

fptest::StoredTemplate Template(const fptest::CapturedSwipe& s) {
  fptest::StoredTemplate t;
  t.bytes.assign(vqfp::kTemplateRegionBytes, 0);
  t.units = vqfp::ExtractSwipeTemplate(s.image.data(), s.height, s.width, t.bytes.data());
  return t;
}

const Set& Swipes() {
  static const Set set = [] {
    Set s;
    for (int finger = 1; finger <= 10; ++finger) {
      const fptest::Enrolment e = fptest::Enrol(finger, 0);
      for (const auto& t : e.templates) s.stored.push_back(t);
      for (int impression = 2000;; ++impression) {
        fptest::Probe p = fptest::TakeProbe(finger, impression);
        if (!p.acquired) continue;
        s.probes.push_back(p.probe);
        s.swipes.push_back(fptest::CaptureEveryday(finger, impression));
        break;
      }
    }
    return s;
  }();
  return set;
}

void BM_SwipeQuality(benchmark::State& state) {
  const Set& s = Swipes();
  size_t i = 0;
  for (auto _ : state) {
    const fptest::CapturedSwipe& w = s.swipes[i++ % s.swipes.size()];
    benchmark::DoNotOptimize(vqfp::SwipeQualityScore(w.image.data(), w.height, w.width));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwipeQuality)->Unit(benchmark::kMillisecond);

void BM_ExtractTemplate(benchmark::State& state) {
  const Set& s = Swipes();
  std::vector<uint8_t> out(vqfp::kTemplateRegionBytes);
  size_t i = 0;
  for (auto _ : state) {
    const fptest::CapturedSwipe& w = s.swipes[i++ % s.swipes.size()];
    benchmark::DoNotOptimize(vqfp::ExtractSwipeTemplate(w.image.data(), w.height, w.width, out.data()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtractTemplate)->Unit(benchmark::kMillisecond);

// One comparison: a probe against one stored template, of its own finger
// (range 1) or of another (range 0).
void BM_Match(benchmark::State& state) {
  const Set& s = Swipes();
  const bool genuine = state.range(0) != 0;
  size_t i = 0;
  for (auto _ : state) {
    const size_t probe = i % s.probes.size();
    const size_t finger = genuine ? probe : (probe + 1 + i / s.probes.size() % 9) % 10;
    const fptest::StoredTemplate& a = s.probes[probe];
    const fptest::StoredTemplate& b = s.stored[finger * 3 + i % 3];
    benchmark::DoNotOptimize(vqfp::MatchSwipeTemplates(a.bytes.data(), a.units, b.bytes.data(), b.units));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Match)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A verification that finds no match: every one of the 30 stored templates is
// compared (a stranger's swipe, the longest case). With range 1 the probe's
// quality score and template are made first, as each tick of the dialog does
// (two strangers take turns, so that no swipe is scored twice in a row).
void BM_Verify10Fingers(benchmark::State& state) {
  const Set& s = Swipes();
  const bool withExtraction = state.range(0) != 0;
  // Swipes of fingers 11 and 12 are nobody's.
  static const std::vector<fptest::CapturedSwipe> strangers = [] {
    std::vector<fptest::CapturedSwipe> out;
    for (int finger = 11; finger <= 12; ++finger) {
      for (int impression = 0;; ++impression) {
        fptest::CapturedSwipe w = fptest::CaptureEveryday(finger, impression);
        if (w.status == 1 && w.height >= 120 && vqfp::SwipeQualityScore(w.image.data(), w.height, w.width) >= 5) {
          out.push_back(std::move(w));
          break;
        }
      }
    }
    return out;
  }();
  std::vector<fptest::StoredTemplate> strangerTemplates;
  for (const auto& w : strangers) strangerTemplates.push_back(Template(w));
  std::vector<uint8_t> probe(vqfp::kTemplateRegionBytes);
  int accepted = 0;
  size_t turn = 0;
  for (auto _ : state) {
    const fptest::CapturedSwipe& w = strangers[turn % 2];
    const uint8_t* p = strangerTemplates[turn % 2].bytes.data();
    int units = strangerTemplates[turn % 2].units;
    ++turn;
    if (withExtraction) {
      benchmark::DoNotOptimize(vqfp::SwipeQualityScore(w.image.data(), w.height, w.width));
      units = vqfp::ExtractSwipeTemplate(w.image.data(), w.height, w.width, probe.data());
      p = probe.data();
    }
    for (const fptest::StoredTemplate& t : s.stored) {
      accepted += vqfp::MatchSwipeTemplates(p, units, t.bytes.data(), t.units) >= 7;
    }
  }
  benchmark::DoNotOptimize(accepted);
}
BENCHMARK(BM_Verify10Fingers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
