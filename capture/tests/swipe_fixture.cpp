/*
 * Builds synthetic swipes together with the image that stitching them should give. Frames are cut
 * from a seeded two-level texture at the positions Walk produces, then handed on either as grey
 * pixels through GreyOf or as packed batches that ScriptedSensor replays. ExpectedStitch paints
 * the same positions straight from the texture, so a test can compare a stitched result pixel for
 * pixel. GreyOf and ExpectedStitch must keep the same mapping from sample to grey, or those
 * comparisons fail.
 */
#include "swipe_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#include "sensor_frame.h"

namespace captest {

using vqcap::kFrameColumns;
using vqcap::kFramePixels;
using vqcap::kFrameRows;

Texture RandomTexture(int width, int height, uint32_t seed) {
  Texture t;
  t.width = width;
  t.height = height;
  t.samples.resize(static_cast<size_t>(width) * height);
  std::mt19937 rng(seed);
  // The standard fixes the output sequence of mt19937, so a seed gives the same texture with every
  // compiler and expected sizes can be written as constants.
  for (uint8_t& s : t.samples) s = (rng() & 1) ? 15 : 0;
  return t;
}

std::vector<Placement> Walk(Placement start, int frames, const std::vector<Step>& steps) {
  std::vector<Placement> path;
  Placement at = start;
  for (int i = 0; i < frames; ++i) {
    if (i > 0) {
      // Frame 0 stays at the start and frame i takes step (i - 1) modulo the list: with three
      // steps, frame 4 uses the first one again. The list must not be empty once more than one
      // frame is asked for, because the modulo would divide by zero.
      const Step& s = steps[(i - 1) % steps.size()];
      at.x -= s.dx;
      at.y -= s.dy;
    }
    path.push_back(at);
  }
  return path;
}

Samples FrameAt(const Texture& texture, Placement at) {
  // Texture::At does no bounds check, and a column past the right edge would quietly read from the
  // next row, so the whole frame is checked here.
  if (at.x < 0 || at.y < 0 || at.x + kFrameColumns > texture.width || at.y + kFrameRows > texture.height) {
    throw std::out_of_range("frame outside the texture");
  }
  Samples s(kFramePixels);
  for (int r = 0; r < kFrameRows; ++r) {
    for (int c = 0; c < kFrameColumns; ++c) s[r * kFrameColumns + c] = texture.At(at.x + c, at.y + r);
  }
  return s;
}

Samples EmptyFrame() { return Samples(kFramePixels, 0); }

Bytes GreyOf(const Samples& samples) {
  Bytes grey(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) grey[i] = static_cast<uint8_t>(255 - 15 * samples[i]);
  return grey;
}

Bytes PackFrame(const Samples& samples) {
  Bytes packed(vqcap::kPackedFrameBytes);
  for (int a = 0; a < kFrameColumns; ++a) {
    for (int i = 0; i < kFrameRows / 2; ++i) {
      // The 16 samples of a column go into 8 consecutive bytes, two rows to a byte. Row 5 of
      // column 3 is the high nibble of byte 8 * 3 + 2 = 26.
      const uint8_t low = samples[(2 * i) * kFrameColumns + a] & 0x0F;
      const uint8_t high = samples[(2 * i + 1) * kFrameColumns + a] & 0x0F;
      packed[8 * a + i] = static_cast<uint8_t>(low | (high << 4));
    }
  }
  return packed;
}

Bytes PackBatch(const std::vector<Samples>& frames) {
  Bytes batch(vqcap::kBatchPackedBytes);
  for (int f = 0; f < vqcap::kBatchFrames; ++f) {
    // Slots past the end of the list repeat its last frame: with 20 frames, slots 20 to 31 all
    // hold frame 19. The conditional yields a temporary, which the const reference keeps alive for
    // the loop body.
    const Samples& s = frames.empty() ? EmptyFrame() : frames[std::min<size_t>(f, frames.size() - 1)];
    const Bytes packed = PackFrame(s);
    std::copy(packed.begin(), packed.end(), batch.begin() + f * vqcap::kPackedFrameBytes);
  }
  return batch;
}

std::vector<Bytes> PackBatches(const std::vector<Samples>& frames) {
  std::vector<Bytes> batches;
  // 70 frames give three batches of 32, 32 and 6 frames, and PackBatch fills the last one up. An
  // empty list gives no batch at all.
  for (size_t first = 0; first < frames.size(); first += vqcap::kBatchFrames) {
    const size_t last = std::min(frames.size(), first + vqcap::kBatchFrames);
    batches.push_back(PackBatch(std::vector<Samples>(frames.begin() + first, frames.begin() + last)));
  }
  return batches;
}

Bytes EmptyBatch() { return PackBatch({EmptyFrame()}); }

Samples FrameWithMean(int mean) {
  // Every sample of 15 darkens its pixel by 225 and one smaller sample takes
  // the rest: the deficit below all-white is the largest multiple of 15 not
  // above (255 - mean) x 3072, which keeps the integer mean at `mean`.
  const int units = (255 - mean) * kFramePixels / 15;
  Samples s(kFramePixels, 0);
  int p = 0;
  // For a mean of 240, units is 3072: 204 samples of 15 make 3060 and one sample of 12 makes the
  // rest. At a mean of 30 the full samples fill the frame exactly and no remainder is written, so
  // a lower mean would run past the end.
  for (int full = units / 15; full > 0; --full) s[p++] = 15;
  if (units % 15 != 0) s[p] = static_cast<uint8_t>(units % 15);
  return s;
}

Image ExpectedStitch(const Texture& texture, const std::vector<Placement>& path, bool whitenedLast) {
  // The bounds start from the first placement, so the path must not be empty.
  int minX = path[0].x, maxX = path[0].x, minY = path[0].y, maxY = path[0].y;
  for (const Placement& p : path) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const int spanW = maxX + kFrameColumns - minX;
  const int spanH = maxY + kFrameRows - minY;
  // The model holds for swipes that only move up and fit the canvas width.
  if (spanW > vqcap::kCanvasWidth) throw std::invalid_argument("swipe wider than the canvas");
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i].y > path[i - 1].y) throw std::invalid_argument("swipe moving down");
  }
  Bytes paint(static_cast<size_t>(spanW) * spanH, 255);
  auto put = [&](Placement at, bool blank) {
    for (int r = 0; r < kFrameRows; ++r) {
      for (int c = 0; c < kFrameColumns; ++c) {
        const uint8_t v = blank ? 255 : static_cast<uint8_t>(255 - 15 * texture.At(at.x + c, at.y + r));
        paint[static_cast<size_t>(at.y - minY + r) * spanW + (at.x - minX + c)] = v;
      }
    }
  };
  // Overlapping frames agree, being cut from one texture, so only the blank repaint depends on
  // order and has to come last.
  for (const Placement& p : path) put(p, false);
  if (whitenedLast) put(path.back(), true);

  Image out;
  // Clearing the two low bits rounds down to a multiple of 4, so a span of 219 columns gives 216.
  out.width = std::min(spanW, vqcap::kCanvasWidth) & ~3;
  out.height = std::min(spanH, vqcap::kCanvasHeight);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int r = 0; r < out.height; ++r) {
    // Rows are copied one at a time because the source stride is spanW while the output is packed
    // at its own, possibly smaller, width.
    std::memcpy(&out.pixels[static_cast<size_t>(r) * out.width], &paint[static_cast<size_t>(r) * spanW], out.width);
  }
  return out;
}

int ScriptedSensor::Read(uint8_t* raw) {
  // A capture that never stops is a fault of its own: end it with a failed
  // read rather than hang the test.
  if (script_.empty() || reads_ >= kMaxReads) return 0;
  const Entry& e = script_[std::min<size_t>(reads_, script_.size() - 1)];
  // Failed entries count as reads too, so a script that ends in a failure also reaches the limit.
  // A read refused above is not counted.
  ++reads_;
  if (!e.ok) return 0;
  // The caller's buffer must hold kBatchPackedBytes plus the 512 bytes of slack written below.
  std::memcpy(raw, e.batch.data(), e.batch.size());
  // A tunnelled read leaves the tail of bank 31 behind the frames.
  std::memset(raw + vqcap::kBatchPackedBytes, 0xA5, 512);
  return 1;
}

}  // namespace captest
