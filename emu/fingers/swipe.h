// What the emulated swipe sensor sees while a synthetic finger passes over it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace emu {

constexpr int kFrameRows = 16;
constexpr int kFrameColumns = 192;

// One sensor frame: 16 rows of 192 samples, row after row; a sample is 0..15,
// 0 where nothing touches the sensor, higher where a ridge presses on it.
using SensorFrame = std::array<uint8_t, kFrameRows * kFrameColumns>;

struct SwipeSpec {
  int finger = 0;         // which synthetic finger (reproducible from the number)
  int impression = 0;     // which impression of it (placement, distortion, ...)
  double speed = 4.0;     // finger travel in sensor rows per frame; 0 = resting
  double drift = 0.0;     // sideways travel in columns per frame
  double pressure = 1.0;  // contact and contrast, 1 = normal
  double noise = 0.0;     // sensor noise, 0 = none
  bool noFinger = false;  // nothing touches the sensor
};

// The frames of one swipe: empty frames, the finger passing, empty frames.
// Frame k + 1 shows the print `speed` rows further up than frame k and moved
// `drift` columns to the right. Same spec, same frames.
std::vector<SensorFrame> RenderSwipe(const SwipeSpec& spec);

// A swipe without a finger (or without pressure) is this many empty frames.
constexpr int kEmptySwipeFrames = 64;
// A resting finger (speed 0) stays this many frames, then is lifted.
constexpr int kRestingFrames = 48;
// The longest pass of a moving finger, in frames; a slower one is lifted then.
constexpr int kMaxTouchFrames = 1024;

// The values a swipe is rendered with: each brought into its range
// (pressure 0..3, noise 0..4, |speed| <= 64, |drift| <= 8); values that are
// not finite take the defaults. A negative speed pulls the finger the wrong
// way (frames walk down the print).
SwipeSpec NormalisedSwipeSpec(const SwipeSpec& spec);

// Where each frame of a swipe lies on its impression image (see
// ImpressionImage in impression.h): sample (row r, column c) of frame k
// shows impression pixel (left + c, top + r), interpolated between pixels
// when the position is fractional.
struct FramePlace {
  double top = 0;
  double left = 0;
  bool touching = false;  // the finger is down (the frame may still show nothing)
};
std::vector<FramePlace> SwipeLayout(const SwipeSpec& spec);

}  // namespace emu
