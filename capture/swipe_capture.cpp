#include "swipe_capture.h"

#include <windows.h>

#include <utility>

#if VQ_CAPTURE_SENSOR_READ
#include "sensor_batch_source.h"
#endif

namespace {

// One capture per process: its buffers and stitcher exist for the whole run.
vqcap::SwipeCapture g_capture;
vqcap::FrameSource g_source;

vqcap::FrameSource SensorSource() {
#if VQ_CAPTURE_SENSOR_READ
  return ReadSensorBatch;
#else
  return {};
#endif
}

}  // namespace

void DrainMessageQueue() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Swallowing it would keep the program from ever ending.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

int CaptureSwipeImage(uint8_t* image, int* width, int* height) {
  static const vqcap::FrameSource sensor = SensorSource();
  static const vqcap::MessagePump pump = DrainMessageQueue;
  return g_capture.Capture(g_source ? g_source : sensor, pump, image, width, height);
}

void CancelSwipeCapture() { g_capture.Cancel(); }

vqcap::FrameSource SetSwipeFrameSource(vqcap::FrameSource source) { return std::exchange(g_source, std::move(source)); }
