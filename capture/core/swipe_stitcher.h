// Stitches the frames of one swipe onto a canvas: each frame is placed where
// its binarised copy best continues the previous one. The swipe grows
// upwards from the canvas bottom; once the top is reached the content is
// pushed down and what leaves the bottom is lost.
#pragma once

#include <cstdint>
#include <memory>

namespace vqcap {

class SwipeStitcher {
 public:
  SwipeStitcher();
  SwipeStitcher(const SwipeStitcher&) = delete;
  SwipeStitcher& operator=(const SwipeStitcher&) = delete;

  // Whites the canvas and starts a new swipe whose first frame lands at
  // column 0, row height - 16. Nothing happens for a null canvas or a zero
  // size. A canvas lower than a frame cannot take one: the stitcher then
  // pastes nothing until the next reset.
  void Reset(uint8_t* canvas, int width, int height);

  // Adds one unpacked 192 x 16 frame. A frame at least 90 % alike to the
  // last pasted one (a finger resting, or no finger) is dropped.
  void AddFrame(uint8_t* canvas, const uint8_t* frame);

  // Moves the covered rectangle to the canvas start, packed with `width`
  // bytes per row, whites the rest, and gives its size.
  void TakeImage(uint8_t* canvas, int* width, int* height);

  int m_nFrames = 0;
  int m_nUsedWidth = 0;
  int m_nUsedHeight = 0;
  int m_nLeft = 0;
  int m_nTop = 0;
  int m_nCanvasWidth = 0;
  int m_nCanvasHeight = 0;

 private:
  void LimitUsedSize();

  std::unique_ptr<uint8_t[]> m_pPrevFrame;  // binarised copy of the last pasted frame
};

}  // namespace vqcap
