// The sensor's frames of a swipe: geometry, empty frames, and the
// statistics the swipe capture relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "impression.h"
#include "swipe.h"

namespace emu {
namespace {

SwipeSpec Spec(int finger, int impression, double speed, double drift = 0) {
  SwipeSpec s;
  s.finger = finger;
  s.impression = impression;
  s.speed = speed;
  s.drift = drift;
  return s;
}

// What the sensor reads for a grey pixel: 0 for white paper, 15 for black.
int Quantise(double grey) { return static_cast<int>(std::floor((255.0 - grey) * 15.0 / 255.0 + 0.5)); }

int ImpressionSample(const GreyImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
  return Quantise(image.At(x, y));
}

bool IsEmpty(const SensorFrame& f) {
  return std::all_of(f.begin(), f.end(), [](uint8_t v) { return v == 0; });
}

// The swipe capture's view of a frame: each frame scaled by its own largest
// sample, 255 white; and its brightness test over a batch of 32 frames.
std::array<uint8_t, kFrameRows * kFrameColumns> Unpack(const SensorFrame& f) {
  const int top = *std::max_element(f.begin(), f.end());
  std::array<uint8_t, kFrameRows * kFrameColumns> out{};
  for (size_t k = 0; k < f.size(); ++k) out[k] = static_cast<uint8_t>(255 - f[k] * (255 / (top + 1)));
  return out;
}

int BatchMean(const std::vector<SensorFrame>& frames, size_t first) {
  int sum = 0;
  for (size_t k = first; k < first + 32; ++k) {
    const SensorFrame f = k < frames.size() ? frames[k] : SensorFrame{};
    const auto px = Unpack(f);
    int frameSum = 0;
    for (uint8_t p : px) frameSum += p;
    sum += frameSum / 3072;
  }
  return sum >> 5;
}

std::vector<size_t> TouchingFrames(const std::vector<FramePlace>& layout) {
  std::vector<size_t> out;
  for (size_t k = 0; k < layout.size(); ++k) {
    if (layout[k].touching) out.push_back(k);
  }
  return out;
}

TEST(Swipe, SameSpecSameFramesOtherImpressionOtherFrames) {
  SwipeSpec s = Spec(12, 3, 3.5, 0.5);
  s.noise = 1.0;
  const auto a = RenderSwipe(s);
  EXPECT_EQ(a, RenderSwipe(s));
  s.impression = 4;
  EXPECT_NE(a, RenderSwipe(s));
  for (const SensorFrame& f : a) {
    for (uint8_t v : f) ASSERT_LE(v, 15);
  }
}

// Pasting every frame where the layout puts it rebuilds the impression strip
// under the sensor exactly; consecutive frames show the same print `speed`
// rows lower and `drift` columns further right.
TEST(Swipe, FramesReassembleIntoTheImpressionStrip) {
  struct Case {
    int speed, drift;
  };
  for (const Case c : {Case{1, 0}, Case{3, 1}, Case{4, 0}, Case{4, -2}, Case{7, 2}, Case{12, 0}, Case{16, -1}}) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " drift " << c.drift);
    const SwipeSpec s = Spec(5, 1, c.speed, c.drift);
    const auto frames = RenderSwipe(s);
    const auto layout = SwipeLayout(s);
    const GreyImage image = ImpressionImage(s);
    ASSERT_EQ(frames.size(), layout.size());
    const auto touching = TouchingFrames(layout);
    ASSERT_FALSE(touching.empty());

    // Canvas over the whole impression; -1 where no frame landed.
    std::vector<int> canvas(static_cast<size_t>(kPrintWidth) * kPrintHeight, -1);
    int mismatches = 0, landed = 0;
    for (size_t k : touching) {
      const FramePlace& p = layout[k];
      ASSERT_EQ(p.top, std::floor(p.top));
      ASSERT_EQ(p.left, std::floor(p.left));
      for (int r = 0; r < kFrameRows; ++r) {
        for (int col = 0; col < kFrameColumns; ++col) {
          const int x = static_cast<int>(p.left) + col, y = static_cast<int>(p.top) + r;
          const int v = frames[k][static_cast<size_t>(r) * kFrameColumns + col];
          if (x < 0 || y < 0 || x >= kPrintWidth || y >= kPrintHeight) {
            mismatches += v != 0;
            continue;
          }
          int& cell = canvas[static_cast<size_t>(y) * kPrintWidth + x];
          if (cell >= 0 && cell != v) ++mismatches;  // two frames disagree
          cell = v;
        }
      }
    }
    for (int y = 0; y < kPrintHeight; ++y) {
      for (int x = 0; x < kPrintWidth; ++x) {
        const int cell = canvas[static_cast<size_t>(y) * kPrintWidth + x];
        if (cell < 0) continue;
        ++landed;
        mismatches += cell != ImpressionSample(image, x, y);
      }
    }
    EXPECT_EQ(mismatches, 0);
    // Without drift the frames cover the sensor's 192 columns over the whole height.
    if (c.drift == 0) {
      EXPECT_EQ(landed, kFrameColumns * kPrintHeight);
    }

    // The motion holds for every frame, with or without the finger.
    for (size_t k = 0; k + 1 < layout.size(); ++k) {
      EXPECT_EQ(layout[k + 1].top, layout[k].top - c.speed) << k;
      EXPECT_EQ(layout[k + 1].left, layout[k].left - c.drift) << k;
    }
    for (size_t i = 0; i + 1 < touching.size(); ++i) {
      const size_t k = touching[i];
      ASSERT_EQ(touching[i + 1], k + 1);
      for (int r = 0; r + c.speed < kFrameRows; ++r) {
        for (int col = std::max(0, -c.drift); col < kFrameColumns && col + c.drift < kFrameColumns; ++col) {
          const int before = frames[k][static_cast<size_t>(r) * kFrameColumns + col];
          const int after = frames[k + 1][static_cast<size_t>(r + c.speed) * kFrameColumns + col + c.drift];
          if (before != after) {
            ADD_FAILURE() << "frame " << k << " row " << r << " column " << col;
            return;
          }
        }
      }
    }
  }
}

// Fractional speed and drift: samples are interpolated between the pixels.
TEST(Swipe, FractionalMotionInterpolatesBetweenPixels) {
  const SwipeSpec s = Spec(8, 2, 2.5, 0.5);
  const auto frames = RenderSwipe(s);
  const auto layout = SwipeLayout(s);
  const GreyImage image = ImpressionImage(s);
  int far = 0, checked = 0;
  const auto touching = TouchingFrames(layout);
  for (size_t k : touching) {
    const FramePlace& p = layout[k];
    for (int r = 0; r < kFrameRows; ++r) {
      for (int col = 0; col < kFrameColumns; ++col) {
        const double x = p.left + col, y = p.top + r;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        int lo = 15, hi = 0;
        for (int dy = 0; dy <= 1; ++dy) {
          for (int dx = 0; dx <= 1; ++dx) {
            lo = std::min(lo, ImpressionSample(image, x0 + dx, y0 + dy));
            hi = std::max(hi, ImpressionSample(image, x0 + dx, y0 + dy));
          }
        }
        const int v = frames[k][static_cast<size_t>(r) * kFrameColumns + col];
        far += v < lo || v > hi;
        ++checked;
      }
    }
  }
  EXPECT_EQ(far, 0) << "of " << checked;
  // Two frames apart the motion is whole pixels (5 rows, 1 column): same samples.
  for (size_t i = 0; i + 2 < touching.size(); ++i) {
    const size_t k = touching[i];
    EXPECT_DOUBLE_EQ(layout[k + 2].top, layout[k].top - 5);
    for (int r = 0; r + 5 < kFrameRows; ++r) {
      for (int col = 0; col + 1 < kFrameColumns; ++col) {
        ASSERT_EQ(frames[k][static_cast<size_t>(r) * kFrameColumns + col],
                  frames[k + 2][static_cast<size_t>(r + 5) * kFrameColumns + col + 1]);
      }
    }
  }
}

// Empty frames before the finger arrives and after it leaves, exactly 0
// even with sensor noise; at least a whole batch of them after it.
TEST(Swipe, EmptyFramesBeforeAndAfterTheFinger) {
  for (double noise : {0.0, 2.0}) {
    for (int impression = 0; impression < 6; ++impression) {
      SwipeSpec s = Spec(3, impression, 4.0);
      s.noise = noise;
      const auto frames = RenderSwipe(s);
      size_t lead = 0;
      while (lead < frames.size() && IsEmpty(frames[lead])) ++lead;
      size_t trail = 0;
      while (trail < frames.size() && IsEmpty(frames[frames.size() - 1 - trail])) ++trail;
      EXPECT_GE(lead, 6u);
      EXPECT_GE(trail, 32u);
      EXPECT_LT(lead + trail, frames.size());
    }
  }
}

TEST(Swipe, NoFingerOrNoPressureGivesOnlyEmptyFrames) {
  SwipeSpec none = Spec(1, 0, 4.0);
  none.noFinger = true;
  none.noise = 3.0;
  SwipeSpec light = Spec(1, 0, 4.0);
  light.pressure = 0;
  for (const SwipeSpec& s : {none, light}) {
    const auto frames = RenderSwipe(s);
    EXPECT_EQ(frames.size(), static_cast<size_t>(kEmptySwipeFrames));
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), IsEmpty));
    EXPECT_EQ(BatchMean(frames, 0), 255);
  }
}

// What the capture computes: a batch over the finger is clearly darker than
// its finger threshold (230); empty batches are white; and however the
// frames fall into batches, one batch finds the finger and a later one sees
// it gone.
TEST(Swipe, BatchBrightnessSeparatesFingerFromNoFinger) {
  for (int finger = 0; finger < 6; ++finger) {
    for (double pressure : {0.5, 1.0, 1.5}) {
      for (double noise : {0.0, 1.0}) {
        SwipeSpec s = Spec(finger, 1, 4.0);
        s.pressure = pressure;
        s.noise = noise;
        SCOPED_TRACE(::testing::Message() << "finger " << finger << " pressure " << pressure << " noise " << noise);
        const auto frames = RenderSwipe(s);
        const auto touching = TouchingFrames(SwipeLayout(s));
        const size_t middle = touching[touching.size() / 2];
        EXPECT_LT(BatchMean(frames, middle - 16), 200);
        EXPECT_EQ(BatchMean(frames, frames.size() - 32), 255);
        for (size_t start = 0; start < 32; ++start) {
          size_t b = start;
          while (b < frames.size() && BatchMean(frames, b) >= 230) b += 32;
          ASSERT_LT(b, frames.size()) << "finger never seen, batches from " << start;
          while (b < frames.size() && BatchMean(frames, b) < 230) b += 32;
          EXPECT_LT(b, frames.size()) << "finger never gone, batches from " << start;
        }
      }
    }
  }
}

// The capture's frame comparison: binarise each frame at its mean, count
// equal positions.
int SimilarityPercent(const SensorFrame& a, const SensorFrame& b) {
  auto binarise = [](const SensorFrame& f) {
    const auto px = Unpack(f);
    int sum = 0;
    for (uint8_t p : px) sum += p;
    const int mean = sum / 3072;
    std::array<uint8_t, 3072> out{};
    for (size_t k = 0; k < px.size(); ++k) out[k] = px[k] > mean ? 255 : 0;
    return out;
  };
  const auto ba = binarise(a), bb = binarise(b);
  int same = 0;
  for (size_t k = 0; k < ba.size(); ++k) same += ba[k] == bb[k];
  return same * 100 / 3072;
}

// Speed 0: the finger rests, its frames nearly identical (the capture drops
// frames at least 90 % alike), then it is lifted.
TEST(Swipe, RestingFingerGivesNearlyIdenticalFramesThenLeaves) {
  for (double noise : {0.0, 0.5}) {
    SwipeSpec s = Spec(7, 0, 0.0);
    s.noise = noise;
    const auto frames = RenderSwipe(s);
    const auto touching = TouchingFrames(SwipeLayout(s));
    ASSERT_EQ(touching.size(), static_cast<size_t>(kRestingFrames));
    for (size_t i = 0; i + 1 < touching.size(); ++i) {
      const SensorFrame& f = frames[touching[i]];
      EXPECT_FALSE(IsEmpty(f));
      EXPECT_GE(SimilarityPercent(f, frames[touching[i + 1]]), 90) << "frame " << touching[i];
    }
    EXPECT_LT(BatchMean(frames, touching[8]), 200);
    for (size_t k = touching.back() + 1; k < frames.size(); ++k) EXPECT_TRUE(IsEmpty(frames[k])) << k;
    EXPECT_GE(frames.size() - touching.back() - 1, 32u);
  }
}

// A swipe far faster than the sensor's 16 rows per frame still gives frames,
// a few of them over the finger, without overlap.
TEST(Swipe, TooFastSwipeStillGivesFrames) {
  const SwipeSpec s = Spec(4, 0, 40.0);
  const auto frames = RenderSwipe(s);
  const auto touching = TouchingFrames(SwipeLayout(s));
  EXPECT_EQ(touching.size(), static_cast<size_t>(std::ceil((kPrintHeight + kFrameRows) / 40.0)));
  int withSkin = 0;
  for (size_t k : touching) withSkin += !IsEmpty(frames[k]);
  EXPECT_GE(withSkin, 8);
}

// A slow swipe is cut off after kMaxTouchFrames frames; pulled the wrong way
// the frames walk down the print.
TEST(Swipe, VerySlowAndBackwardSwipes) {
  const auto slow = SwipeLayout(Spec(2, 0, 0.05));
  EXPECT_EQ(TouchingFrames(slow).size(), static_cast<size_t>(kMaxTouchFrames));

  const SwipeSpec back = Spec(2, 0, -4.0);
  const auto frames = RenderSwipe(back);
  const auto touching = TouchingFrames(SwipeLayout(back));
  int compared = 0;
  for (size_t i = 0; i + 1 < touching.size(); ++i) {
    const size_t k = touching[i];
    if (IsEmpty(frames[k])) continue;
    for (int r = 0; r + 4 < kFrameRows; ++r) {
      for (int col = 0; col < kFrameColumns; ++col) {
        ASSERT_EQ(frames[k][static_cast<size_t>(r + 4) * kFrameColumns + col],
                  frames[k + 1][static_cast<size_t>(r) * kFrameColumns + col]);
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 50);
}

TEST(Swipe, OutOfRangeValuesAreBroughtIntoRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double speed, drift, pressure, noise;
    double wantSpeed, wantDrift, wantPressure, wantNoise;
  };
  for (const Case c : {Case{nan, inf, nan, -inf, 4.0, 0.0, 1.0, 0.0}, Case{500, -20, 7, 9, 64, -8, 3, 4},
                       Case{-500, 20, -1, -1, -64, 8, 0, 0}, Case{2.5, -0.5, 0.8, 0.3, 2.5, -0.5, 0.8, 0.3}}) {
    SwipeSpec s;
    s.speed = c.speed;
    s.drift = c.drift;
    s.pressure = c.pressure;
    s.noise = c.noise;
    const SwipeSpec n = NormalisedSwipeSpec(s);
    EXPECT_EQ(n.speed, c.wantSpeed);
    EXPECT_EQ(n.drift, c.wantDrift);
    EXPECT_EQ(n.pressure, c.wantPressure);
    EXPECT_EQ(n.noise, c.wantNoise);
  }
  // Rendering with such values gives frames all the same, within 0..15.
  SwipeSpec wild;
  wild.speed = nan;
  wild.drift = 1e9;
  wild.noise = 1e9;
  const auto frames = RenderSwipe(wild);
  EXPECT_FALSE(frames.empty());
  for (const SensorFrame& f : frames) {
    for (uint8_t v : f) ASSERT_LE(v, 15);
  }
}

// Noise touches only samples where skin is; a partial contact leaves whole
// sensor columns at 0 through the swipe.
TEST(Swipe, NoiseStaysOnTheSkinAndLiftedColumnsStayEmpty) {
  SwipeSpec s = Spec(6, 2, 4.0);
  s.noise = 1.5;
  const auto frames = RenderSwipe(s);
  const auto layout = SwipeLayout(s);
  const GreyImage image = ImpressionImage(s);
  int changed = 0, skin = 0;
  for (size_t k : TouchingFrames(layout)) {
    for (int r = 0; r < kFrameRows; ++r) {
      for (int col = 0; col < kFrameColumns; ++col) {
        const int want =
            ImpressionSample(image, static_cast<int>(layout[k].left) + col, static_cast<int>(layout[k].top) + r);
        const int got = frames[k][static_cast<size_t>(r) * kFrameColumns + col];
        if (want == 0) {
          ASSERT_EQ(got, 0);
        } else {
          ++skin;
          changed += got != want;
        }
      }
    }
  }
  EXPECT_GT(changed, skin / 10);

  int impression = 0;
  while (DrawImpressionPose(Spec(6, impression, 4.0)).cutSide == 0) ++impression;
  const SwipeSpec cut = Spec(6, impression, 4.0);
  const ImpressionPose pose = DrawImpressionPose(cut);
  const auto cutFrames = RenderSwipe(cut);
  const double sensorLeft = SwipeLayout(cut)[0].left;
  const int lifted = static_cast<int>(pose.cutColumn - sensorLeft) + pose.cutSide * 18;
  const int pressed = static_cast<int>(pose.cutColumn - sensorLeft) - pose.cutSide * 24;
  ASSERT_GE(lifted, 0);
  ASSERT_LT(lifted, kFrameColumns);
  int liftedSkin = 0, pressedSkin = 0;
  for (const SensorFrame& f : cutFrames) {
    for (int r = 0; r < kFrameRows; ++r) {
      liftedSkin += f[static_cast<size_t>(r) * kFrameColumns + lifted] != 0;
      pressedSkin += f[static_cast<size_t>(r) * kFrameColumns + pressed] != 0;
    }
  }
  EXPECT_EQ(liftedSkin, 0);
  EXPECT_GT(pressedSkin, 100);
}

}  // namespace
}  // namespace emu
