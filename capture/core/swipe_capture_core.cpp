/*
 * Carries one swipe from raw reads to a cropped image: a batch is read into raw_, unpacked into
 * frames_, judged by its mean and, once a finger shows, stitched onto canvas_. Batches read while
 * waiting for the finger are overwritten by the next read and never stitched. The caller's image
 * is written only by the final crop, so a failed or cancelled capture leaves it untouched.
 */
#include "swipe_capture_core.h"

#include <cstring>

#include "sensor_frame.h"

namespace vqcap {

SwipeCapture::SwipeCapture()
    : raw_(new uint8_t[kRawBatchBytes]()), frames_(new uint8_t[kBatchPixels]()), canvas_(new uint8_t[kImageBytes]()) {}

SwipeCapture::Step SwipeCapture::NextBatch(const FrameSource& read, const MessagePump& pump, int* mean) {
  // Pumping first lets a handler run here call Cancel and have it noticed before the next read.
  if (pump) pump();
  // exchange: a cancel is honoured once and then forgotten.
  if (cancel_.exchange(0) != 0) return Step::kCancelled;
  if (!read || read(raw_.get()) == 0) return Step::kFailed;
  for (int f = 0; f < kBatchFrames; ++f) {
    UnpackSensorFrame(raw_.get() + f * kPackedFrameBytes, frames_.get() + f * kFramePixels);
  }
  *mean = BatchMean(frames_.get());
  return Step::kRead;
}

void SwipeCapture::StitchBatch() {
  for (int f = 0; f < kBatchFrames; ++f) {
    stitcher_.AddFrame(canvas_.get(), frames_.get() + f * kFramePixels);
  }
}

int SwipeCapture::Capture(const FrameSource& read, const MessagePump& pump, uint8_t* image, int* width, int* height) {
  if (image == nullptr || width == nullptr || height == nullptr) return kCaptureReadFailed;
  stitcher_.Reset(canvas_.get(), kCanvasWidth, kCanvasHeight);

  int mean = 0;
  do {
    const Step step = NextBatch(read, pump, &mean);
    if (step == Step::kCancelled) return kCaptureCancelled;
    if (step == Step::kFailed) return kCaptureReadFailed;
  } while (!BatchShowsFinger(mean));
  StitchBatch();

  for (int pass = 0; pass < kMaxFollowBatches; ++pass) {
    const Step step = NextBatch(read, pump, &mean);
    if (step == Step::kCancelled) return kCaptureCancelled;
    if (step == Step::kFailed) return kCaptureReadFailed;
    // The batch without a finger is stitched as well; it ends the swipe.
    StitchBatch();
    if (!BatchShowsFinger(mean)) break;
  }

  int w = 0;
  int h = 0;
  stitcher_.TakeImage(canvas_.get(), &w, &h);
  CropStitchedImage(canvas_.get(), w, h, image, width, height);
  return kCaptureDone;
}

void CropStitchedImage(const uint8_t* packed, int width, int height, uint8_t* image, int* outWidth, int* outHeight) {
  // Clearing the two low bits rounds down: 203 becomes 200.
  const int w = width > 0 ? width & ~3 : 0;
  const int h = height > 0 ? height : 0;
  for (int r = 0; r < h && w > 0; ++r) {
    // Cropping in place works because w <= width: each row moves to the same place or an earlier
    // one, and rows are taken in ascending order.
    std::memmove(image + static_cast<size_t>(r) * w, packed + static_cast<size_t>(r) * width, w);
  }
  *outWidth = w;
  *outHeight = h;
}

}  // namespace vqcap
