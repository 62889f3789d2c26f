// Test swipes with a known answer: frames cut from a random two-level
// texture at chosen positions, packed as the sensor sends them, and the
// image a faithful stitch of them must give.
#pragma once

#include <cstdint>
#include <vector>

#include "swipe_capture_core.h"

namespace captest {

using Samples = std::vector<uint8_t>;  // 3072 sensor samples 0..15, row after row
using Bytes = std::vector<uint8_t>;

// Sensor samples 0 (no ridge) or 15, about half each, reproducible from seed.
struct Texture {
  int width = 0;
  int height = 0;
  Samples samples;
  uint8_t At(int x, int y) const { return samples[static_cast<size_t>(y) * width + x]; }
};
Texture RandomTexture(int width, int height, uint32_t seed);

// Top-left corner of a frame on the texture.
struct Placement {
  int x = 0;
  int y = 0;
};

// From `start`, each frame dy rows up and dx columns left of the one before,
// as the stitcher measures it; steps are used in turn, cycling.
struct Step {
  int dx = 0;
  int dy = 0;
};
std::vector<Placement> Walk(Placement start, int frames, const std::vector<Step>& steps);

Samples FrameAt(const Texture& texture, Placement at);
Samples EmptyFrame();
// Grey pixels of a frame whose largest sample is 15: 255 - 15 v.
Bytes GreyOf(const Samples& samples);

// 1536 bytes: byte 8a + i = row 2i (low nibble), row 2i + 1 (high), column a.
Bytes PackFrame(const Samples& samples);

// One sensor read: 32 packed frames (the last ones repeated when fewer are
// given).
Bytes PackBatch(const std::vector<Samples>& frames);
std::vector<Bytes> PackBatches(const std::vector<Samples>& frames);
Bytes EmptyBatch();

// A frame whose unpacked mean grey is exactly `mean` (30..255).
Samples FrameWithMean(int mean);

struct Image {
  int width = 0;
  int height = 0;
  Bytes pixels;
  uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What the stitch of frames at `path` must look like: the frames painted in
// order on white in texture coordinates, the top 400 rows of their span, the
// width cut to a multiple of 4. With `whitenedLast`, the frame after the
// last one is blank and lands on it. For paths that move up only and span
// at most 256 columns.
Image ExpectedStitch(const Texture& texture, const std::vector<Placement>& path, bool whitenedLast);

// Plays recorded reads back: each Read gives the next batch (or fails); after
// the script the last entry repeats, up to kMaxReads reads. Writes the slack a tunnelled read also
// writes beyond the 32 frames.
class ScriptedSensor {
 public:
  void Add(const Bytes& batch) { script_.push_back({batch, true}); }
  void Add(const std::vector<Bytes>& batches) {
    for (const Bytes& b : batches) Add(b);
  }
  void AddFailure() { script_.push_back({{}, false}); }
  static constexpr int kMaxReads = 5000;
  int Read(uint8_t* raw);
  int reads() const { return reads_; }
  vqcap::FrameSource Source() {
    return [this](uint8_t* raw) { return Read(raw); };
  }

 private:
  struct Entry {
    Bytes batch;
    bool ok;
  };
  std::vector<Entry> script_;
  int reads_ = 0;
};

}  // namespace captest
