// Stitching alone: the frames of a 13-batch swipe (already unpacked) through
// the stitcher, from reset to the taken image. One thread. Two swipes: a
// random texture (every frame placed, pushed down once the canvas is full)
// and, where the synthetic fingers are built, a real-looking finger.
#include <benchmark/benchmark.h>

#include <vector>

#include "sensor_frame.h"
#include "swipe_capture_core.h"
#include "swipe_fixture.h"
#include "swipe_stitcher.h"

#if VQ_BENCH_FINGERS
#include "swipe.h"
#endif

namespace {

using namespace vqcap;

// 416 frames of a finger moving 1 to 3 rows a frame with a little drift,
// taller than the canvas so the push-down is part of the work.
std::vector<uint8_t> SwipeFrames() {
  const captest::Texture texture = captest::RandomTexture(400, 1000, 3);
  const auto path = captest::Walk({100, 1000 - 16}, 13 * kBatchFrames, {{0, 2}, {1, 1}, {-1, 3}, {0, 1}});
  std::vector<uint8_t> frames;
  for (const auto& p : path) {
    const captest::Bytes grey = captest::GreyOf(captest::FrameAt(texture, p));
    frames.insert(frames.end(), grey.begin(), grey.end());
  }
  return frames;
}

void Stitch(benchmark::State& state, const std::vector<uint8_t>& frames) {
  const int count = static_cast<int>(frames.size() / kFramePixels);
  std::vector<uint8_t> canvas(kImageBytes);
  SwipeStitcher stitcher;
  int width = 0, height = 0;
  for (auto _ : state) {
    stitcher.Reset(canvas.data(), kCanvasWidth, kCanvasHeight);
    for (int f = 0; f < count; ++f) stitcher.AddFrame(canvas.data(), frames.data() + f * kFramePixels);
    stitcher.TakeImage(canvas.data(), &width, &height);
    benchmark::DoNotOptimize(canvas.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["height"] = height;
}
void BM_StitchThirteenBatches(benchmark::State& state) { Stitch(state, SwipeFrames()); }
BENCHMARK(BM_StitchThirteenBatches)->Unit(benchmark::kMillisecond);

#if VQ_BENCH_FINGERS
// A slow swipe (one row a frame): the finger covers all 13 batches.
std::vector<uint8_t> FingerFrames() {
  emu::SwipeSpec spec;
  spec.finger = 3;
  spec.speed = 1;
  const auto places = emu::SwipeLayout(spec);
  const auto rendered = emu::RenderSwipe(spec);
  size_t first = 0;
  while (first < places.size() && !places[first].touching) ++first;
  std::vector<uint8_t> frames;
  for (size_t k = first; k < rendered.size() && k < first + 13 * kBatchFrames; ++k) {
    captest::Samples samples(rendered[k].begin(), rendered[k].end());
    const captest::Bytes packed = captest::PackFrame(samples);
    std::vector<uint8_t> pixels(kFramePixels);
    UnpackSensorFrame(packed.data(), pixels.data());
    frames.insert(frames.end(), pixels.begin(), pixels.end());
  }
  return frames;
}

void BM_StitchFingerSwipe(benchmark::State& state) { Stitch(state, FingerFrames()); }
BENCHMARK(BM_StitchFingerSwipe)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
