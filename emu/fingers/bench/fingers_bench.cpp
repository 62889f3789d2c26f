// Cost of synthetic fingers: a master print, an impression, a whole swipe.
#include <benchmark/benchmark.h>

#include "finger.h"
#include "impression.h"
#include "swipe.h"

namespace {

// A new finger each time (no cache).
void BM_DrawMasterFinger(benchmark::State& state) {
  int finger = 0;
  for (auto _ : state) benchmark::DoNotOptimize(emu::DrawMasterFinger(finger++));
}
BENCHMARK(BM_DrawMasterFinger)->Unit(benchmark::kMillisecond);

// The master is cached, as in the emulator after a finger's first swipe.
void BM_Impression(benchmark::State& state) {
  emu::SwipeSpec spec;
  spec.finger = 7;
  emu::GetMasterFinger(spec.finger);
  for (auto _ : state) {
    benchmark::DoNotOptimize(emu::ImpressionImage(spec));
    ++spec.impression;
  }
}
BENCHMARK(BM_Impression)->Unit(benchmark::kMillisecond);

// Impression and frames together, the emulator's cost per sensor swipe.
void BM_RenderSwipe(benchmark::State& state) {
  emu::SwipeSpec spec;
  spec.finger = 7;
  spec.speed = static_cast<double>(state.range(0)) / 2;
  spec.noise = 0.5;
  emu::GetMasterFinger(spec.finger);
  for (auto _ : state) {
    benchmark::DoNotOptimize(emu::RenderSwipe(spec));
    ++spec.impression;
  }
}
BENCHMARK(BM_RenderSwipe)->Arg(3)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
