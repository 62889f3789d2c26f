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
std::vector<SensorFrame> RenderSwipe(const SwipeSpec& spec);

}  // namespace emu
