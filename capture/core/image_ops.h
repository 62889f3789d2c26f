// Grey image pieces of the swipe stitcher: 8-bit pixels, rows back to back.
#pragma once

#include <cstdint>

namespace vqcap {

// Mean of the n bytes (integer division); then each byte becomes 0xFF when it
// is above the mean, else 0. Answers the mean (0 for n <= 0, nothing changed).
int BinariseByMean(uint8_t* buffer, int n);

// Percentage (rounded down) of the 3072 positions of two binarised frames
// that hold the same byte.
int FrameSimilarity(const uint8_t* frame, const uint8_t* previous);

struct FrameShift {
  int dx = 0;  // -5..+4: the previous frame's top row lies dx columns right ...
  int dy = 0;  // 0..15: ... and dy rows down in the new frame
};

// Where the previous frame's top row (columns 19..171) best matches a row of
// the new frame. Rows are tried in order, and within a row dx from -5 to +4;
// a candidate wins with more equal pixels, or as many with a smaller |dx|;
// any other tie keeps the earlier one. Nothing matching at all gives (0, 0).
FrameShift FindFrameShift(const uint8_t* frame, const uint8_t* previous);

// Moves the content sx columns right and sy rows down (negative: left, up).
// What leaves the image is lost; what is uncovered gets `fill`. Nothing
// happens when |sx| exceeds the width or |sy| the height, or when both equal
// the full size.
void ShiftImage(uint8_t* image, int width, int height, int sx, int sy, uint8_t fill);

// Copies the source block to (x, y) of the destination, cut at its edges;
// nothing when x lies beyond the destination's width.
void PasteImageRect(uint8_t* destination, int width, int height, int x, int y, const uint8_t* source, int sourceWidth,
                    int sourceHeight);

// Copies the w x h block at (x, y) of the source to `destination`, packed
// with w bytes per row. Parts of the block outside the source are not
// written.
void CopyImageRect(const uint8_t* source, int width, int height, int x, int y, uint8_t* destination, int w, int h);

// Reverses the order of the rows in place.
void FlipImageRows(uint8_t* image, int rowBytes, int rows);

}  // namespace vqcap
