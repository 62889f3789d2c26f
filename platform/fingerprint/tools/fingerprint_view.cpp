// Shows what the extraction sees in one swipe of a synthetic finger: the
// captured image, the ridge map over the usable area, and the skeleton with
// the minutiae (endings red, bifurcations blue, a tick along the direction).
//
//   fingerprint_view <out.png> [finger=N] [impression=N] [speed=X] [drift=X]
//                    [pressure=X] [noise=X] [everyday=IMPRESSION]
//
// everyday=I takes the everyday swipe of the finger's impression I that the
// accuracy evaluation uses.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "minutiae.h"
#include "accuracy.h"
#include "png_writer.h"
#include "swipe_source.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: fingerprint_view <out.png> [finger=N] [impression=N] [speed=X] [drift=X] "
                 "[pressure=X] [noise=X] [everyday=I]\n");
    return 2;
  }
  emu::SwipeSpec spec;
  int liftAfter = -1;
  // Options apply from left to right. `everyday` draws for the finger set so far and replaces the
  // whole specification, so finger= has to come before it, while a speed= or noise= after it
  // changes the drawn swipe.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    const std::string key = arg.substr(0, eq);
    // Text that is no number reads as 0 and is not refused.
    const double v = std::atof(arg.c_str() + eq + 1);
    if (key == "finger")
      spec.finger = static_cast<int>(v);
    else if (key == "impression")
      spec.impression = static_cast<int>(v);
    else if (key == "speed")
      spec.speed = v;
    else if (key == "drift")
      spec.drift = v;
    else if (key == "pressure")
      spec.pressure = v;
    else if (key == "noise")
      spec.noise = v;
    else if (key == "everyday") {
      const fptest::EverydaySwipe e = fptest::DrawEverydaySwipe(spec.finger, static_cast<int>(v));
      spec = e.spec;
      liftAfter = e.liftAfter;
    } else
      return 2;
  }
  const fptest::CapturedSwipe swipe = fptest::CaptureSwipe(spec, liftAfter);
  if (swipe.status != 1) {
    std::fprintf(stderr, "capture answered %d\n", swipe.status);
    return 1;
  }
  const int w = swipe.width, h = swipe.height;
  const vqfp::GreyView view = swipe.View();
  const vqfp::RidgeField field = vqfp::AnalyseRidges(view);
  std::vector<uint8_t> ridges = vqfp::EnhancedRidges(view, field);
  // Thinning works in place, so it gets a copy; the ridges at full width are still needed for the
  // middle panel.
  std::vector<uint8_t> skeleton = ridges;
  vqfp::ThinRidges(skeleton, w, h);
  const std::vector<vqfp::Minutia> minutiae = vqfp::CleanMinutiae(skeleton, field);

  // Three panels with two gaps: a swipe 200 pixels wide gives 3 * 200 + 2 * 6 = 612, with panels
  // starting at 0, 206 and 412.
  const int gap = 6, sheetW = 3 * w + 2 * gap;
  // The grey fill stays visible in the gaps.
  std::vector<uint8_t> rgb(static_cast<size_t>(sheetW) * h * 3, 128);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // Marks of minutiae near the border can reach beyond the sheet and are clipped here. Between
    // panels nothing is clipped, so a mark may run into the gap.
    if (x < 0 || y < 0 || x >= sheetW || y >= h) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * sheetW + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t g = swipe.image[static_cast<size_t>(y) * w + x];
      put(x, y, g, g, g);
      // The mask is kept per block, so the pixel position is divided down to its block.
      const bool in = field.Masked(x / vqfp::kBlock, y / vqfp::kBlock);
      const bool ridge = ridges[static_cast<size_t>(y) * w + x];
      // Only blue differs outside the usable area: ridges turn from near black to bright blue, and
      // valleys from white to pale yellow.
      put(w + gap + x, y, ridge ? 0 : 255, ridge ? 0 : 255, in ? (ridge ? 60 : 255) : 200);
      const bool bone = skeleton[static_cast<size_t>(y) * w + x];
      // Skeleton pixels are black everywhere; the background is tinted outside the usable area.
      put(2 * (w + gap) + x, y, bone ? 0 : 255, bone ? 0 : 255, bone ? 0 : (in ? 255 : 220));
    }
  }
  for (const vqfp::Minutia& m : minutiae) {
    const bool end = m.kind == vqfp::MinutiaKind::kEnding;
    const int ox = 2 * (w + gap);
    // Draws just the outline of a 5 x 5 square, leaving the skeleton visible at its centre.
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        if (std::abs(dx) == 2 || std::abs(dy) == 2)
          put(ox + static_cast<int>(m.x) + dx, static_cast<int>(m.y) + dy, end ? 255 : 0, 0, end ? 0 : 255);
    // Starts at 3 to clear the square and ends at 10. Since y grows downwards, a growing angle
    // turns clockwise in the picture.
    for (int t = 3; t < 11; ++t) {
      put(ox + static_cast<int>(std::lround(m.x + t * std::cos(m.direction))),
          static_cast<int>(std::lround(m.y + t * std::sin(m.direction))), 0, 170, 0);
    }
  }
  std::printf("finger %d impression %d speed %.2f drift %.2f pressure %.2f noise %.2f: quality %d\n", spec.finger,
              spec.impression, spec.speed, spec.drift, spec.pressure, spec.noise,
              vqfp::SwipeQualityScore(swipe.image.data(), h, w));
  std::printf("image %d x %d, %d usable blocks of %d, %zu minutiae\n", w, h, field.MaskedBlocks(),
              field.cols * field.rows, minutiae.size());
  // The exit code tells whether the picture was written; the figures above are printed either way.
  return vqtest::WritePng(argv[1], sheetW, h, vqtest::PngColour::kRgb, rgb) ? 0 : 1;
}
