// A swipe queued on the emulated drive whose frames the test renders itself
// (the same spec gives the same frames in every process and library that
// runs the drive), so that a batch read through the library can be compared
// with what the sensor showed, frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controller.h"
#include "drive.h"
#include "swipe.h"

namespace vqtest {

class KnownSwipe {
 public:
  explicit KnownSwipe(emu::Drive& drive) {
    spec_.finger = 3;
    spec_.speed = 3.0;
    frames_ = emu::RenderSwipe(spec_);
    queued_ = drive.Modify([this](emu::State& s) {
      s.swipe = emu::SwipeProgress{};
      s.swipeQueue.assign(1, spec_);
    });
  }
  bool queued() const { return queued_ && frames_.size() > 70; }

  // Frame i of the batch in buf is the sensor's frame first + i.
  void ExpectBatch(const uint8_t* buf, int first) const {
    for (int i = 0; i < 32; ++i) {
      const size_t k = static_cast<size_t>(first + i);
      ASSERT_LT(k, frames_.size());
      const emu::PackedFrame expected = emu::PackFrame(frames_[k]);
      ASSERT_EQ(0, std::memcmp(buf + 1536 * i, expected.data(), expected.size()))
          << "frame " << i << " should be sensor frame " << k;
    }
  }

 private:
  emu::SwipeSpec spec_;
  std::vector<emu::SensorFrame> frames_;
  bool queued_ = false;
};

// Takes whatever swipe is on the sensor off it.
inline bool LiftFinger(emu::Drive& drive) {
  return drive.Modify([](emu::State& s) {
    s.swipe = emu::SwipeProgress{};
    s.swipeQueue.clear();
  });
}

}  // namespace vqtest
