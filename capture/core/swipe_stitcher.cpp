/*
 * Tracks where the latest frame lies on the canvas and how large the covered area has become. Each
 * accepted frame is located relative to the last pasted one, the canvas is pushed right or down if
 * the new place would be outside, and the frame is pasted over what is there. Reset must come
 * first, and again after TakeImage, which leaves the position and sizes as they were.
 */
#include "swipe_stitcher.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image_ops.h"
#include "sensor_frame.h"

namespace vqcap {

namespace {
// Frames this alike to the previous one add nothing: the finger did not move.
constexpr int kSameFramePercent = 90;
}  // namespace

SwipeStitcher::SwipeStitcher() : m_pPrevFrame(new uint8_t[kFramePixels]()) {}

void SwipeStitcher::Reset(uint8_t* canvas, int width, int height) {
  if (canvas == nullptr || width <= 0 || height <= 0) return;
  m_nLeft = 0;
  m_nTop = height - kFrameRows;
  m_nFrames = 0;
  m_nUsedWidth = 0;
  m_nUsedHeight = 0;
  if (m_nTop < 0) {
    // Sizes of an earlier canvas must not be used on this smaller one.
    m_nTop = 0;
    m_nCanvasWidth = 0;
    m_nCanvasHeight = 0;
    return;
  }
  std::memset(canvas, 0xFF, static_cast<size_t>(width) * height);
  m_nCanvasWidth = width;
  m_nCanvasHeight = height;
}

void SwipeStitcher::LimitUsedSize() {
  m_nUsedWidth = std::min(m_nUsedWidth, m_nCanvasWidth);
  m_nUsedHeight = std::min(m_nUsedHeight, m_nCanvasHeight);
}

void SwipeStitcher::AddFrame(uint8_t* canvas, const uint8_t* frame) {
  if (canvas == nullptr || frame == nullptr || m_nCanvasWidth == 0) return;
  uint8_t binarised[kFramePixels];
  std::memcpy(binarised, frame, kFramePixels);
  BinariseByMean(binarised, kFramePixels);

  if (m_nFrames == 0) {
    m_nUsedWidth = kFrameColumns;
    m_nUsedHeight = kFrameRows;
    LimitUsedSize();
  } else {
    // A dropped frame does not replace m_pPrevFrame, so slow movement adds up until it is large
    // enough to be pasted.
    if (FrameSimilarity(binarised, m_pPrevFrame.get()) >= kSameFramePercent) return;
    const FrameShift shift = FindFrameShift(binarised, m_pPrevFrame.get());
    // The old top row lying dy rows down in the new frame means the new frame starts dy rows
    // higher: from top 384, dy 2 gives 382. Likewise dx 1 at left 0 gives -1, which widens the
    // used area to 193 and pushes the canvas one column right.
    m_nLeft -= shift.dx;
    m_nTop -= shift.dy;
    m_nUsedHeight += shift.dy;
    if (m_nLeft < 0) {
      m_nUsedWidth += -m_nLeft;
    } else if (m_nLeft + kFrameColumns > m_nUsedWidth) {
      m_nUsedWidth = m_nLeft + kFrameColumns;
    }
    LimitUsedSize();

    int sx = 0;
    int sy = 0;
    if (m_nLeft < 0) {
      sx = -m_nLeft;
      m_nLeft = 0;
    }
    if (m_nTop < 0) {
      sy = -m_nTop;
      m_nTop = 0;
    }
    ShiftImage(canvas, m_nCanvasWidth, m_nCanvasHeight, sx, sy, 0xFF);
  }

  // The grey frame is pasted; its binarised copy is what the next one is
  // matched against.
  PasteImageRect(canvas, m_nCanvasWidth, m_nCanvasHeight, m_nLeft, m_nTop, frame, kFrameColumns, kFrameRows);
  ++m_nFrames;
  std::memcpy(m_pPrevFrame.get(), binarised, kFramePixels);
}

void SwipeStitcher::TakeImage(uint8_t* canvas, int* width, int* height) {
  const int w = m_nUsedWidth;
  const int h = m_nUsedHeight;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  if (canvas == nullptr || m_nCanvasWidth == 0) return;
  // A separate block is needed because the packed rows would overlap canvas rows that are still to
  // be read.
  std::vector<uint8_t> block(static_cast<size_t>(w) * h, 0xFF);
  CopyImageRect(canvas, m_nCanvasWidth, m_nCanvasHeight, 0, m_nTop, block.data(), w, h);
  std::memset(canvas, 0xFF, static_cast<size_t>(m_nCanvasWidth) * m_nCanvasHeight);
  if (!block.empty()) std::memcpy(canvas, block.data(), block.size());
}

}  // namespace vqcap
