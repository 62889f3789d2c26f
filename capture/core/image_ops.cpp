/*
 * Pixel steps for joining overlapping frames: a frame is made two-valued, compared with an earlier
 * one and searched for the row that continues it, after which the image is moved, pasted into and
 * copied from. Nothing is kept between calls; the functions work on the caller's buffers, so the
 * sizes passed in must match them. Likeness is counted in exactly equal bytes, which is why frames
 * are compared after BinariseByMean and not as grey.
 */
#include "image_ops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sensor_frame.h"

namespace vqcap {

namespace {

// The reference window: row 0 of the previous frame, columns 19..171.
constexpr int kWindowLeft = 19;
constexpr int kWindowWidth = 153;
// At dx -5 the candidate covers columns 14..166 and at +4 columns 23..175, so the comparison stays
// inside a 192-column row without a bounds test. Widening the range or the window needs this
// worked out again.
constexpr int kMinDx = -5;
constexpr int kMaxDx = 4;

int CountEqual(const uint8_t* a, const uint8_t* b, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) count += a[i] == b[i];
  return count;
}

}  // namespace

int BinariseByMean(uint8_t* buffer, int n) {
  if (buffer == nullptr || n <= 0) return 0;
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += buffer[i];
  const int mean = static_cast<int>(sum / static_cast<uint64_t>(n));
  for (int i = 0; i < n; ++i) buffer[i] = buffer[i] > mean ? 0xFF : 0;
  return mean;
}

int FrameSimilarity(const uint8_t* frame, const uint8_t* previous) {
  // Multiplying before dividing keeps the percentage: 2765 equal bytes give 276500 / 3072 = 90.
  return CountEqual(frame, previous, kFramePixels) * 100 / kFramePixels;
}

FrameShift FindFrameShift(const uint8_t* frame, const uint8_t* previous) {
  const uint8_t* window = previous + kWindowLeft;
  FrameShift best;
  int bestCount = 0;
  for (int r = 0; r < kFrameRows; ++r) {
    const uint8_t* row = frame + r * kFrameColumns + kWindowLeft;
    for (int dx = kMinDx; dx <= kMaxDx; ++dx) {
      const int count = CountEqual(window, row + dx, kWindowWidth);
      // A candidate without one equal byte cannot win, since bestCount starts at 0 and no |dx| is
      // below that of the initial (0, 0).
      if (count > bestCount || (count == bestCount && std::abs(dx) < std::abs(best.dx))) {
        bestCount = count;
        best.dx = dx;
        best.dy = r;
      }
    }
  }
  return best;
}

void ShiftImage(uint8_t* image, int width, int height, int sx, int sy, uint8_t fill) {
  if (image == nullptr || width <= 0 || height <= 0) return;
  // A full shift along one axis still runs: with |sx| equal to the width, keep is 0 and rows are
  // only filled.
  if (std::abs(sx) > width || std::abs(sy) > height) return;
  if (std::abs(sx) == width && std::abs(sy) == height) return;
  if (sx == 0 && sy == 0) return;

  // Rows are visited away from the direction of travel so that every source
  // row is read before it is overwritten; memmove handles the overlap within
  // a row.
  const int keep = width - std::abs(sx);  // columns that stay in the image
  auto moveRow = [&](int to, int from) {
    uint8_t* d = image + static_cast<size_t>(to) * width;
    if (from < 0 || from >= height) {
      std::memset(d, fill, width);
      return;
    }
    const uint8_t* s = image + static_cast<size_t>(from) * width;
    if (sx >= 0) {
      std::memmove(d + sx, s, keep);
      std::memset(d, fill, sx);
    } else {
      std::memmove(d, s - sx, keep);
      std::memset(d + keep, fill, -sx);
    }
  };
  // With height 400 and sy 3, row 399 takes row 396 first, and rows 2..0 are filled last.
  if (sy > 0) {
    for (int y = height - 1; y >= 0; --y) moveRow(y, y - sy);
  } else {
    for (int y = 0; y < height; ++y) moveRow(y, y - sy);
  }
}

void PasteImageRect(uint8_t* destination, int width, int height, int x, int y, const uint8_t* source, int sourceWidth,
                    int sourceHeight) {
  if (destination == nullptr || source == nullptr) return;
  if (x >= width || y >= height || sourceWidth <= 0 || sourceHeight <= 0) return;
  // Cut at every edge; the stitcher itself only ever needs the right and
  // bottom ones.
  const int left = std::max(0, -x);
  const int top = std::max(0, -y);
  const int right = std::min(sourceWidth, width - x);
  const int bottom = std::min(sourceHeight, height - y);
  // A negative length would turn into a huge size_t in memcpy. Rows need no such test, as the loop
  // does not run when top >= bottom.
  if (left >= right) return;
  for (int r = top; r < bottom; ++r) {
    std::memcpy(destination + static_cast<size_t>(y + r) * width + x + left,
                source + static_cast<size_t>(r) * sourceWidth + left, right - left);
  }
}

void CopyImageRect(const uint8_t* source, int width, int height, int x, int y, uint8_t* destination, int w, int h) {
  if (source == nullptr || destination == nullptr || w <= 0 || h <= 0) return;
  const int left = std::max(0, -x);
  const int top = std::max(0, -y);
  const int right = std::min(w, width - x);
  const int bottom = std::min(h, height - y);
  if (left >= right) return;
  for (int r = top; r < bottom; ++r) {
    // Cells outside the source keep what the caller put there; TakeImage presets them to 0xFF.
    std::memcpy(destination + static_cast<size_t>(r) * w + left, source + static_cast<size_t>(y + r) * width + x + left,
                right - left);
  }
}

void FlipImageRows(uint8_t* image, int rowBytes, int rows) {
  if (image == nullptr || rowBytes <= 0 || rows < 2) return;
  for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(image + static_cast<size_t>(top) * rowBytes, image + static_cast<size_t>(top + 1) * rowBytes,
                     image + static_cast<size_t>(bottom) * rowBytes);
  }
}

}  // namespace vqcap
