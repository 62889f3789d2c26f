// The sensor's view of a finger passing over it.
#include "swipe.h"

#include <algorithm>
#include <cmath>

#include "impression.h"
#include "random.h"

namespace emu {
namespace {

using fingers_detail::Random;
using fingers_detail::StreamSeed;

constexpr uint32_t kSwipeStream = 5;
constexpr uint32_t kSensorNoiseStream = 6;
constexpr double kSensorLeft = (kPrintWidth - kFrameColumns) / 2.0;
// After the finger has gone, more than one batch of the sensor stays empty,
// so a reader of 32-frame batches always meets a batch without a finger.
constexpr int kTrailingEmptyFrames = 40;

double Clean(double value, double fallback, double lo, double hi) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

}  // namespace

SwipeSpec NormalisedSwipeSpec(const SwipeSpec& spec) {
  const SwipeSpec defaults;
  SwipeSpec out = spec;
  out.speed = Clean(spec.speed, defaults.speed, -64, 64);
  out.drift = Clean(spec.drift, defaults.drift, -8, 8);
  out.pressure = Clean(spec.pressure, defaults.pressure, 0, 3);
  out.noise = Clean(spec.noise, defaults.noise, 0, 4);
  return out;
}

std::vector<FramePlace> SwipeLayout(const SwipeSpec& raw) {
  const SwipeSpec spec = NormalisedSwipeSpec(raw);
  if (spec.noFinger || spec.pressure <= 0) return std::vector<FramePlace>(kEmptySwipeFrames);

  // The finger arrives after a varying number of empty frames, so that its
  // passage falls differently into the sensor's batches.
  Random rng(StreamSeed(spec.finger, spec.impression, kSwipeStream));
  const int lead = 6 + rng.Below(20);
  std::vector<FramePlace> places;
  std::vector<FramePlace> touching;
  if (spec.speed == 0) {
    // Resting: the finger lies still over the middle of the print, with a
    // slight tremor, then is lifted.
    const ImpressionPose pose = DrawImpressionPose(spec);
    const double rest = kPrintHeight / 2.0 + pose.shiftY - kFrameRows / 2.0;
    for (int k = 0; k < kRestingFrames; ++k) {
      const double tremor = 0.3 * std::sin(0.9 * k);
      touching.push_back({rest + tremor, kSensorLeft - (k - kRestingFrames / 2.0) * spec.drift, true});
    }
  } else {
    // From just below the print (or above it, pulled the wrong way) until
    // the sensor has left it.
    const double speed = spec.speed;
    const double start = speed > 0 ? kPrintHeight - speed : -kFrameRows - speed;
    const double needed = std::ceil((kPrintHeight + kFrameRows) / std::fabs(speed));
    const int count = static_cast<int>(std::min<double>(needed, kMaxTouchFrames));
    // The drift is centred on the frame that lies over the print's middle
    // (a whole frame, so that whole-pixel motion stays on whole pixels).
    const double middle = std::round((start - (kPrintHeight - kFrameRows) / 2.0) / speed);
    for (int m = 0; m < count; ++m) {
      touching.push_back({start - m * speed, kSensorLeft - (m - middle) * spec.drift, true});
    }
  }
  // Frames without the finger continue the same motion, so that the rules
  // (frame k starts at row y0 - k * speed and column x0 - k * drift) hold
  // for every frame.
  const double rise = spec.speed, step = -spec.drift;
  for (int k = 0; k < lead; ++k) {
    places.push_back({touching.front().top + (lead - k) * rise, touching.front().left - (lead - k) * step, false});
  }
  places.insert(places.end(), touching.begin(), touching.end());
  for (int k = 1; k <= kTrailingEmptyFrames; ++k) {
    places.push_back({touching.back().top - k * rise, touching.back().left + k * step, false});
  }
  return places;
}

std::vector<SensorFrame> RenderSwipe(const SwipeSpec& raw) {
  const SwipeSpec spec = NormalisedSwipeSpec(raw);
  const std::vector<FramePlace> places = SwipeLayout(spec);
  std::vector<SensorFrame> frames(places.size());
  for (SensorFrame& f : frames) f.fill(0);
  if (std::none_of(places.begin(), places.end(), [](const FramePlace& p) { return p.touching; })) {
    return frames;
  }
  const Impression impression(spec);
  const GreyImage& image = impression.image();
  // Pressed skin in 4-bit steps (white 0, black 15), with a zero border wide
  // enough that a frame reaching past the impression reads 0 there.
  constexpr int kPad = kFrameColumns + 2;
  constexpr int kStride = kPrintWidth + 2 * kPad;
  std::vector<float> level(static_cast<size_t>(kStride) * kPrintHeight, 0.0f);
  for (int y = 0; y < kPrintHeight; ++y) {
    for (int x = 0; x < kPrintWidth; ++x) {
      level[static_cast<size_t>(y) * kStride + kPad + x] = (255 - image.At(x, y)) * (15.0f / 255.0f);
    }
  }
  const std::vector<float> blank(kStride, 0.0f);
  const uint64_t noiseSeed = StreamSeed(spec.finger, spec.impression, kSensorNoiseStream);
  for (size_t k = 0; k < places.size(); ++k) {
    const FramePlace& place = places[k];
    if (!place.touching) continue;
    const double fx = std::floor(place.left), fy = std::floor(place.top);
    if (fx + kFrameColumns + 1 <= 0 || fx >= kPrintWidth || fy + kFrameRows + 1 <= 0 || fy >= kPrintHeight) {
      continue;  // the sensor lies beyond the impression: nothing touches
    }
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    const float u = static_cast<float>(place.left - fx), v = static_cast<float>(place.top - fy);
    auto row = [&](int y) -> const float* {
      const float* base = (y < 0 || y >= kPrintHeight) ? blank.data() : &level[static_cast<size_t>(y) * kStride];
      return base + kPad + x0;
    };
    SensorFrame& frame = frames[k];
    for (int r = 0; r < kFrameRows; ++r) {
      const float* a = row(y0 + r);
      const float* b = row(y0 + r + 1);
      uint8_t* out = &frame[static_cast<size_t>(r) * kFrameColumns];
      for (int c = 0; c < kFrameColumns; ++c) {
        const float top = a[c] + (a[c + 1] - a[c]) * u;
        const float bottom = b[c] + (b[c + 1] - b[c]) * u;
        int sample = static_cast<int>(top + (bottom - top) * v + 0.5f);
        if (sample > 0 && spec.noise > 0) {
          // Sensor noise only where skin touches: an untouched sample stays 0.
          const uint64_t bits = fingers_detail::Mix64(noiseSeed ^ (k << 24) ^ (static_cast<uint64_t>(r) << 12) ^ c);
          sample += static_cast<int>(std::lround(0.9 * spec.noise * fingers_detail::Grain(bits)));
          sample = std::clamp(sample, 1, 15);
        }
        out[c] = static_cast<uint8_t>(std::min(sample, 15));
      }
    }
  }
  return frames;
}

}  // namespace emu
