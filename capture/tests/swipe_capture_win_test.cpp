// The capture on a Windows thread: a real window whose handlers run inside
// the capture, batches from a test source.
#include "swipe_capture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swipe_fixture.h"

namespace {

using captest::Bytes;
using captest::ScriptedSensor;

// Private messages start at WM_APP, so these cannot be mistaken for ones the system sends.
constexpr UINT kCancelRequest = WM_APP + 1;
constexpr UINT kCounted = WM_APP + 2;
constexpr UINT_PTR kCaptureTimer = 1;

// What the test window saw; its handlers are those of a swipe dialog.
struct WindowLog {
  int cancelRequests = 0;
  int timerTicks = 0;
  int counted = 0;
  std::string chars;
  // Stays -1 until a handler cancels; a test can then compare it with the final read count.
  int readsAtCancel = -1;
  // Borrowed from the running test, which owns the sensor; null when a test does not record reads.
  const ScriptedSensor* sensor = nullptr;
};
// A window procedure gets no test object, so its results go through this global. No lock is
// needed: the handlers run on the test's own thread, from within the message pump.
WindowLog g_log;

LRESULT CALLBACK TestWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kCancelRequest:
      ++g_log.cancelRequests;
      // Runs nested inside CaptureSwipeImage, whose pump dispatched the message. The call only
      // asks for the stop; the capture returns after this handler has.
      CancelSwipeCapture();
      if (g_log.sensor) g_log.readsAtCancel = g_log.sensor->reads();
      return 0;
    case WM_TIMER:
      if (wp == kCaptureTimer) {
        ++g_log.timerTicks;
        // Windows timers repeat until killed, so without this a further tick could cancel a later
        // capture and raise the tick count.
        KillTimer(hwnd, kCaptureTimer);
        CancelSwipeCapture();
        if (g_log.sensor) g_log.readsAtCancel = g_log.sensor->reads();
      }
      return 0;
    case kCounted:
      ++g_log.counted;
      return 0;
    case WM_CHAR:
      g_log.chars += static_cast<char>(wp);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

class WindowsCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log outlives a test, so it is cleared before the new window can receive messages.
    g_log = WindowLog{};
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VqCaptureTestWindow";
    RegisterClassA(&wc);  // fails harmlessly when already registered
    hwnd_ = CreateWindowExA(0, wc.lpszClassName, "capture test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                            wc.hInstance, nullptr);
    ASSERT_NE(hwnd_, nullptr) << GetLastError();
    image_.assign(vqcap::kImageBytes, 0x5A);
    texture_ = captest::RandomTexture(500, 900, 23);
  }
  void TearDown() override {
    // The source may refer to sensors that were local to the test body, so it is taken out before
    // anything could call it again.
    SetSwipeFrameSource({});
    if (hwnd_) DestroyWindow(hwnd_);
    // The queue belongs to the thread, not to the window; what is left in it would reach the next
    // test.
    DrainMessageQueue();
  }

  std::vector<Bytes> SwipeBatches(const std::vector<captest::Placement>& path) {
    std::vector<captest::Samples> frames;
    for (const auto& p : path) frames.push_back(captest::FrameAt(texture_, p));
    return captest::PackBatches(frames);
  }

  HWND hwnd_ = nullptr;
  Bytes image_;
  captest::Texture texture_;
  int width_ = -1;
  int height_ = -1;
};

TEST_F(WindowsCapture, StitchesASwipeFromTheFrameSource) {
  const auto path = captest::Walk({150, 800}, 96, {{1, 3}, {0, 2}, {-2, 4}});
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  sensor.Add(SwipeBatches(path));
  sensor.Add(captest::EmptyBatch());
  SetSwipeFrameSource(sensor.Source());
  ASSERT_EQ(CaptureSwipeImage(image_.data(), &width_, &height_), vqcap::kCaptureDone);
  // One blank batch, 96 / 32 = 3 of the swipe and the blank one that ends it.
  EXPECT_EQ(sensor.reads(), 5);
  const captest::Image want = captest::ExpectedStitch(texture_, path, true);
  ASSERT_EQ(width_, want.width);
  ASSERT_EQ(height_, want.height);
  EXPECT_TRUE(std::equal(want.pixels.begin(), want.pixels.end(), image_.begin()));
}

TEST_F(WindowsCapture, WindowHandlerCancelsDuringTheFingerWait) {
  // The third read leaves a message for the window, as a click would; the
  // capture dispatches it before the next read and stops there.
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  g_log.sensor = &sensor;
  HWND hwnd = hwnd_;
  SetSwipeFrameSource([&sensor, hwnd](uint8_t* raw) {
    const int ok = sensor.Read(raw);
    // Posting only queues the message, so the third read completes as usual and the handler runs
    // at the next pump. The equality test posts it once.
    if (sensor.reads() == 3) PostMessageA(hwnd, kCancelRequest, 0, 0);
    return ok;
  });
  EXPECT_EQ(CaptureSwipeImage(image_.data(), &width_, &height_), vqcap::kCaptureCancelled);
  EXPECT_EQ(g_log.cancelRequests, 1);
  EXPECT_EQ(sensor.reads(), 3);
  EXPECT_EQ(width_, -1);
  EXPECT_EQ(image_, Bytes(vqcap::kImageBytes, 0x5A));
}

TEST_F(WindowsCapture, TimerHandlerCancelsARunningCapture) {
  // Reads take a few milliseconds, as over USB; the window's timer fires
  // while the capture waits for a finger.
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  g_log.sensor = &sensor;
  SetSwipeFrameSource([&sensor](uint8_t* raw) {
    // At 5 ms or more a read, about ten reads at most fit before the 50 ms timer is due.
    Sleep(5);
    return sensor.Read(raw);
  });
  ASSERT_NE(SetTimer(hwnd_, kCaptureTimer, 50, nullptr), 0u);
  EXPECT_EQ(CaptureSwipeImage(image_.data(), &width_, &height_), vqcap::kCaptureCancelled);
  EXPECT_EQ(g_log.timerTicks, 1);
  EXPECT_GT(g_log.readsAtCancel, 0);
  // The number of reads depends on timing, so it is compared with the count taken at the cancel
  // instead of a fixed value.
  EXPECT_EQ(sensor.reads(), g_log.readsAtCancel) << "read after the cancel";
}

TEST_F(WindowsCapture, CancelWhileTheFingerIsOnTheSensor) {
  const auto path = captest::Walk({150, 800}, 128, {{0, 2}});
  ScriptedSensor sensor;
  sensor.Add(SwipeBatches(path));
  g_log.sensor = &sensor;
  HWND hwnd = hwnd_;
  SetSwipeFrameSource([&sensor, hwnd](uint8_t* raw) {
    const int ok = sensor.Read(raw);
    // By now two of the four finger batches are in, so this cancel meets the capture while it
    // follows the swipe, not while it waits.
    if (sensor.reads() == 2) PostMessageA(hwnd, kCancelRequest, 0, 0);
    return ok;
  });
  EXPECT_EQ(CaptureSwipeImage(image_.data(), &width_, &height_), vqcap::kCaptureCancelled);
  EXPECT_EQ(sensor.reads(), 2);
  // The cancel was used up: the next capture completes.
  ScriptedSensor next;
  next.Add(SwipeBatches(path));
  next.Add(captest::EmptyBatch());
  SetSwipeFrameSource(next.Source());
  EXPECT_EQ(CaptureSwipeImage(image_.data(), &width_, &height_), vqcap::kCaptureDone);
  // 128 / 32 = 4 finger batches and the blank one.
  EXPECT_EQ(next.reads(), 5);
}

TEST_F(WindowsCapture, FailedReadReturnsMinusOne) {
  ScriptedSensor sensor;
  sensor.Add(captest::EmptyBatch());
  sensor.AddFailure();
  SetSwipeFrameSource(sensor.Source());
  EXPECT_EQ(CaptureSwipeImage(image_.data(), &width_, &height_), vqcap::kCaptureReadFailed);
  EXPECT_EQ(sensor.reads(), 2);
  EXPECT_EQ(image_, Bytes(vqcap::kImageBytes, 0x5A));
}

TEST_F(WindowsCapture, SetSwipeFrameSourceAnswersThePreviousSource) {
  ScriptedSensor a;
  a.AddFailure();
  // TearDown puts the empty source back after each fixture test, so there is nothing earlier to
  // hand over here.
  EXPECT_FALSE(SetSwipeFrameSource(a.Source()));
  const vqcap::FrameSource previous = SetSwipeFrameSource({});
  ASSERT_TRUE(previous);
  Bytes raw(vqcap::kRawBatchBytes);
  // The answer is ignored, as the script holds only a failure; the read count proves that the
  // returned source is the one from a.
  previous(raw.data());
  EXPECT_EQ(a.reads(), 1);
}

TEST(DrainMessageQueue, DispatchesEveryWaitingMessageAndTranslatesKeys) {
  // This test does without the fixture, so it clears the log and makes its own window.
  g_log = WindowLog{};
  WNDCLASSA wc{};
  wc.lpfnWndProc = TestWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "VqCaptureTestWindow";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "drain", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  for (int i = 0; i < 5; ++i) PostMessageA(hwnd, kCounted, 0, 0);
  // A key press as the keyboard would leave it; translating it adds WM_CHAR,
  // which is dispatched in the same drain.
  PostMessageA(hwnd, WM_KEYDOWN, 'Q', 0x00100001);
  DrainMessageQueue();
  EXPECT_EQ(g_log.counted, 5);
  // 'Q' above is a virtual-key code, which is the same for both cases; with no shift held it
  // translates to a lower-case letter.
  EXPECT_EQ(g_log.chars, "q");
  MSG msg;
  // Looks at the whole thread queue without taking anything out, so messages for other windows
  // would be noticed too.
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  DestroyWindow(hwnd);
  DrainMessageQueue();
}

TEST(DrainMessageQueue, LeavesAQuitRequestPending) {
  PostQuitMessage(7);
  // A drain that swallowed WM_QUIT would keep the program's own message loop from ever ending.
  DrainMessageQueue();
  MSG msg;
  // Removes the quit request, which would otherwise stay with the thread for later tests. Its
  // wParam must still be the exit code 7.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
