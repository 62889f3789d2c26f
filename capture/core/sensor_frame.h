// The swipe sensor's frames: 192 columns x 16 rows of 4-bit samples, read
// 32 at a time, and what a batch of them says about the finger.
#pragma once

#include <cstdint>

namespace vqcap {

constexpr int kFrameColumns = 192;
constexpr int kFrameRows = 16;
constexpr int kFramePixels = kFrameColumns * kFrameRows;  // 3072
constexpr int kPackedFrameBytes = kFramePixels / 2;       // 1536
constexpr int kBatchFrames = 32;
constexpr int kBatchPackedBytes = kBatchFrames * kPackedFrameBytes;  // 49152
constexpr int kBatchPixels = kBatchFrames * kFramePixels;

// Room a batch read may fill. The tunnelled read receives bank i (2048 bytes)
// at 1536 x i, so it writes up to 49664 bytes although only the first 49152
// are frames; the sensor's own capture buffer is 64 KB.
constexpr int kRawBatchBytes = 65536;

// A batch whose mean grey is this or brighter shows no finger.
constexpr int kNoFingerMean = 230;

// Packed frame (1536 bytes): byte 8a + i holds column a's rows 2i (low
// nibble) and 2i + 1 (high nibble). Pixels come out row after row, scaled by
// the frame's largest sample so that 0 is white and ridges are dark:
// pixel = 255 - v * (255 div (max + 1)).
void UnpackSensorFrame(const uint8_t* packed, uint8_t* pixels);

// Mean grey of one unpacked frame (integer division).
int FrameMean(const uint8_t* pixels);

// Mean of the 32 frame means of an unpacked batch (sum shifted right by 5).
int BatchMean(const uint8_t* framePixels);

inline bool BatchShowsFinger(int batchMean) { return batchMean < kNoFingerMean; }

}  // namespace vqcap
