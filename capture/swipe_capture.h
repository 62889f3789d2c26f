// The swipe capture as the fingerprint dialogs call it: one process-wide
// capture on the calling thread, which keeps that thread's messages flowing
// between sensor reads so that the dialog's timers and buttons still work.
#pragma once

#include <cstdint>

#include "image_ops.h"
#include "sensor_frame.h"
#include "swipe_capture_core.h"

// Results beside vqcap::kCaptureDone, kCaptureReadFailed, kCaptureCancelled.
constexpr int kSensorNotFound = -5;

// Waits for a finger on the open sensor (device 0) and stitches the swipe
// into `image` (room for 256 x 400 bytes): 1 with its width and height,
// -1 when a sensor read failed (or an output is missing), -3 when
// CancelSwipeCapture was called. No time limit.
int CaptureSwipeImage(uint8_t* image, int* width, int* height);

// Makes the running capture return -3 at its next check. Meant for the
// message handlers that run inside a capture; a cancel made while no capture
// runs ends the next capture at once.
void CancelSwipeCapture();

// 1 when at least one drive is found, else kSensorNotFound.
int IsSensorDevicePresent();

// Removes, translates and dispatches every waiting message of the thread.
// A quit request stays pending for the thread's own message loop.
void DrainMessageQueue();

// Where CaptureSwipeImage reads its batches; an empty source restores the
// sensor. Answers the source that was set before (empty for the sensor).
vqcap::FrameSource SetSwipeFrameSource(vqcap::FrameSource source);

using vqcap::FlipImageRows;
