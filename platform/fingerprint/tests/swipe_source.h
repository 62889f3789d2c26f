// Swipes of synthetic fingers as the suite receives them: the emulated
// sensor's frames, packed into sensor reads and put through the real capture
// and stitcher.
#pragma once

#include <cstdint>
#include <vector>

#include "ridge_field.h"
#include "swipe.h"

namespace fptest {

struct CapturedSwipe {
  int status = 0;  // the capture's answer (1 = an image)
  int width = 0;
  int height = 0;
  std::vector<uint8_t> image;  // width x height

  vqfp::GreyView View() const { return {image.data(), width, height}; }
};

// With `liftAfter` >= 0 the finger leaves the sensor after that many frames
// of contact: the rest of the swipe reads blank.
CapturedSwipe CaptureSwipe(const emu::SwipeSpec& spec, int liftAfter = -1);

// Swipes gone wrong, made from good ones.
void KeepLastRows(CapturedSwipe& s, int rows);  // what a finger lifted early leaves
void Fade(CapturedSwipe& s, int percent);       // ridges keep this share of their depth
void TouchQuarter(CapturedSwipe& s);            // only the first quarter of the width touched
void Smear(CapturedSwipe& s);                   // ridges blurred into the valleys

}  // namespace fptest
