// One swipe capture: wait for a batch that shows a finger, then stitch it
// and the following batches until the finger has gone or 13 batches have
// been read. Where batches come from and how the caller's messages are kept
// flowing are given by the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "swipe_stitcher.h"

namespace vqcap {

constexpr int kCanvasWidth = 256;
constexpr int kCanvasHeight = 400;
constexpr int kImageBytes = kCanvasWidth * kCanvasHeight;  // room the caller gives
// Batches read after the first one that shows a finger.
constexpr int kMaxFollowBatches = 12;

constexpr int kCaptureDone = 1;
constexpr int kCaptureReadFailed = -1;
constexpr int kCaptureCancelled = -3;

// Reads one batch of 32 packed frames into a buffer of kRawBatchBytes;
// answers 1, or 0 when the read failed.
using FrameSource = std::function<int(uint8_t* rawBatch)>;
// Runs the caller's waiting messages; called before every batch read.
using MessagePump = std::function<void()>;

class SwipeCapture {
 public:
  SwipeCapture();
  SwipeCapture(const SwipeCapture&) = delete;
  SwipeCapture& operator=(const SwipeCapture&) = delete;

  // kCaptureDone with the image (width a multiple of 4, 192..256; height
  // 16..400) in `image`, which has room for kImageBytes; kCaptureReadFailed
  // when a read fails (nothing is written then) or an output is missing;
  // kCaptureCancelled when a cancel was pending at a check. There is no time
  // limit on the wait for a finger.
  int Capture(const FrameSource& read, const MessagePump& pump, uint8_t* image, int* width, int* height);

  // Makes the running capture, or else the next one, return
  // kCaptureCancelled at its next check.
  void Cancel() { cancel_.store(1); }
  bool CancelPending() const { return cancel_.load() != 0; }

 private:
  enum class Step { kRead, kCancelled, kFailed };
  // Pump, cancel check, read and unpack one batch; gives its mean.
  Step NextBatch(const FrameSource& read, const MessagePump& pump, int* mean);
  void StitchBatch();

  std::atomic<int> cancel_{0};
  std::unique_ptr<uint8_t[]> raw_;     // one read: 32 packed frames (and the read's slack)
  std::unique_ptr<uint8_t[]> frames_;  // the same frames unpacked
  std::unique_ptr<uint8_t[]> canvas_;
  SwipeStitcher stitcher_;
};

// The stitched block (width x height, packed) cut to the output: the width
// rounded down to a multiple of 4, the rightmost columns dropped. `image`
// may be `packed` itself.
void CropStitchedImage(const uint8_t* packed, int width, int height, uint8_t* image, int* outWidth, int* outHeight);

}  // namespace vqcap
