/*
 * Turns a swipe description into a captured image by rendering sensor frames, packing them into
 * scripted reads and running the capture on them. A capture that ends without an image leaves
 * empty data and zero sizes beside its status. The spoiling functions then change such an image in
 * place and rely on its size being width times height.
 */
#include "swipe_source.h"

#include <algorithm>

#include "swipe_capture_core.h"
#include "swipe_fixture.h"

namespace fptest {

CapturedSwipe CaptureSwipe(const emu::SwipeSpec& spec, int liftAfter) {
  const std::vector<emu::SensorFrame> rendered = emu::RenderSwipe(spec);
  const std::vector<emu::FramePlace> layout = emu::SwipeLayout(spec);
  std::vector<captest::Samples> frames;
  frames.reserve(rendered.size());
  int touching = 0;
  for (size_t k = 0; k < rendered.size(); ++k) {
    // The counter moves on only for touching frames. With `liftAfter` = 2, the first two of these
    // are kept and later ones become blank, while untouched frames pass through.
    if (k < layout.size() && layout[k].touching && liftAfter >= 0 && touching++ >= liftAfter) {
      frames.push_back(captest::EmptyFrame());
      continue;
    }
    frames.emplace_back(rendered[k].begin(), rendered[k].end());
  }
  captest::ScriptedSensor sensor;
  sensor.Add(captest::PackBatches(frames));
  sensor.AddFailure();  // the swipe is over: a capture still waiting for a finger fails

  CapturedSwipe out;
  out.image.assign(vqcap::kImageBytes, 0);
  vqcap::SwipeCapture capture;
  out.status = capture.Capture(sensor.Source(), {}, out.image.data(), &out.width, &out.height);
  if (out.status != vqcap::kCaptureDone) {
    out.width = out.height = 0;
    out.image.clear();
    return out;
  }
  out.image.resize(static_cast<size_t>(out.width) * out.height);
  return out;
}

void KeepLastRows(CapturedSwipe& s, int rows) {
  rows = std::min(rows, s.height);
  // Of 300 rows with `rows` = 125, rows 175 to 299 remain.
  s.image.erase(s.image.begin(), s.image.begin() + static_cast<size_t>(s.height - rows) * s.width);
  s.height = rows;
}

void Fade(CapturedSwipe& s, int percent) {
  // White stays 255; at 20 percent a pixel of 55 becomes 255 - 200 * 20 / 100 = 215.
  for (uint8_t& p : s.image) p = static_cast<uint8_t>(255 - (255 - p) * percent / 100);
}

void TouchQuarter(CapturedSwipe& s) {
  for (int y = 0; y < s.height; ++y)
    for (int x = s.width / 4; x < s.width; ++x) s.image[y * s.width + x] = 255;
}

void Smear(CapturedSwipe& s) {
  // Three boxes, near enough a Gaussian: one box leaves ridges of some
  // periods at a fifth of their depth (its side lobes), which still match
  // once normalised.
  for (int pass = 0; pass < 3; ++pass) {
    // A separate output keeps blurred pixels out of their neighbours' sums.
    std::vector<uint8_t> out(s.image.size());
    const int r = 4;
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        int sum = 0, n = 0;
        for (int j = std::max(0, y - r); j <= std::min(s.height - 1, y + r); ++j)
          for (int i = std::max(0, x - r); i <= std::min(s.width - 1, x + r); ++i, ++n) sum += s.image[j * s.width + i];
        // `n` counts the pixels inside the image: 81 in the middle, 25 in a corner.
        out[y * s.width + x] = static_cast<uint8_t>(sum / n);
      }
    }
    s.image = out;
  }
}

}  // namespace fptest
