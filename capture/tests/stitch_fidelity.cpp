/*
 * Runs a rendered swipe through the real capture and scores the stitched image against the
 * impression it came from. MeasureSwipe packs the frames for a scripted sensor, captures them,
 * marks the covered area and hands image and mask to BestAlignment. That search and CorrelationAt
 * both turn the image into a Probe and the reference into a PaddedReference, then call Correlate
 * for an offset. Correlate does no bounds checks, so whoever calls it must pad the reference
 * widely enough for the offsets it tries.
 */
#include "stitch_fidelity.h"

#include <algorithm>
#include <cmath>

#include "impression.h"
#include "sensor_frame.h"
#include "swipe_capture_core.h"
#include "swipe_fixture.h"

namespace captest {

namespace {

constexpr int kCoverRadius = 6;
// In an unpacked frame the smallest step is 15, so even a sample of 1 gives at most 240 and counts
// as skin.
constexpr int kSkinBelow = 250;  // a blank sample unpacks to 255

emu::GreyImage Halve(const emu::GreyImage& in) {
  emu::GreyImage out;
  // An odd last column or row is dropped. The + 2 below rounds the mean of four to nearest, halves
  // upwards: 2, 2, 3, 3 sum to 10 and give 3.
  out.width = in.width / 2;
  out.height = in.height / 2;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int sum =
          in.At(2 * x, 2 * y) + in.At(2 * x + 1, 2 * y) + in.At(2 * x, 2 * y + 1) + in.At(2 * x + 1, 2 * y + 1);
      out.pixels[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>((sum + 2) / 4);
    }
  }
  return out;
}

// The reference as floats with a white margin as wide as the image on every
// side, so that any offset that keeps half the image on it reads inside.
struct PaddedReference {
  int pad = 0;
  int stride = 0;
  int width = 0;
  int height = 0;
  std::vector<int32_t> pixels;
  // Points at column 0 of reference row y, inside the margin. Rows and columns from -pad up to the
  // size plus pad - 1 are valid; nothing checks this.
  const int32_t* Row(int y) const { return &pixels[static_cast<size_t>(y + pad) * stride + pad]; }
};

PaddedReference Pad(const emu::GreyImage& ref, int pad) {
  PaddedReference p;
  p.pad = pad;
  p.width = ref.width;
  p.height = ref.height;
  p.stride = ref.width + 2 * pad;
  p.pixels.assign(static_cast<size_t>(p.stride) * (ref.height + 2 * pad), 255);
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) p.pixels[static_cast<size_t>(y + pad) * p.stride + pad + x] = ref.At(x, y);
  }
  return p;
}

// The image's covered pixels as runs along rows, with their mean and spread;
// none of this depends on the offset.
struct Probe {
  // Covers columns x0 up to but not including x1.
  struct Run {
    int y, x0, x1;
  };
  std::vector<Run> runs;
  std::vector<int32_t> values;  // the image, row after row
  int width = 0;
  double count = 0;
  double mean = 0;
  double norm = 0;  // sqrt of the sum of squares of the centred values
};

Probe MakeProbe(const std::vector<uint8_t>& image, const std::vector<uint8_t>& mask, int width, int height) {
  Probe p;
  p.width = width;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    // The header has no increment: the body moves x on, by one over an uncovered pixel or past a
    // whole run.
    for (int x = 0; x < width;) {
      if (!mask[y * width + x]) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && mask[y * width + x]) sum += image[y * width + x++];
      p.runs.push_back({y, x0, x});
      p.count += x - x0;
    }
  }
  // An empty mask leaves count, mean and norm at 0, which Correlate answers with 0.
  p.mean = p.count > 0 ? sum / p.count : 0;
  p.values.assign(image.begin(), image.end());
  double sq = 0;
  for (const auto& r : p.runs) {
    for (int x = r.x0; x < r.x1; ++x) sq += (image[r.y * width + x] - p.mean) * (image[r.y * width + x] - p.mean);
  }
  p.norm = std::sqrt(sq);
  return p;
}

double Correlate(const Probe& p, const PaddedReference& ref, int ox, int oy) {
  // Integer sums along each run (they vectorise); sum((a - ma)(b - mb)) =
  // sum(a b) - ma sum(b).
  int64_t sb = 0, sbb = 0, sab = 0;
  for (const auto& r : p.runs) {
    const int32_t* a = &p.values[static_cast<size_t>(r.y) * p.width];
    const int32_t* b = ref.Row(r.y + oy) + ox;
    // A product is at most 255 * 255 = 65025, so 32 bits hold a run of up to 33025 pixels; the
    // 64-bit totals take over between runs.
    int32_t rb = 0, rbb = 0, rab = 0;
    for (int x = r.x0; x < r.x1; ++x) {
      rb += b[x];
      rbb += b[x] * b[x];
      rab += a[x] * b[x];
    }
    sb += rb;
    sbb += rbb;
    sab += rab;
  }
  if (p.count == 0 || p.norm == 0) return 0;
  const double varB = static_cast<double>(sbb) - static_cast<double>(sb) * sb / p.count;
  // A flat patch of reference, such as the white margin alone, has no spread and would lead to a
  // division by zero.
  if (varB <= 1e-6) return 0;
  return (static_cast<double>(sab) - p.mean * static_cast<double>(sb)) / (p.norm * std::sqrt(varB));
}

}  // namespace

std::vector<uint8_t> CoveredArea(const std::vector<uint8_t>& image, int width, int height, int radius) {
  // Box dilation of the skin pixels, rows then columns.
  std::vector<uint8_t> rows(image.size(), 0), mask(image.size(), 0);
  for (int y = 0; y < height; ++y) {
    // Stands for "no skin seen yet", far enough away to fail the radius test. With skin at x = 10
    // and radius 6, this pass marks 10 to 16 and the backward one 4 to 10.
    int last = -1000000;
    for (int x = 0; x < width; ++x) {
      if (image[y * width + x] < kSkinBelow) last = x;
      if (x - last <= radius) rows[y * width + x] = 1;
    }
    last = 1000000;
    for (int x = width - 1; x >= 0; --x) {
      if (image[y * width + x] < kSkinBelow) last = x;
      if (last - x <= radius) rows[y * width + x] = 1;
    }
  }
  // Reads rows and writes mask, so newly marked pixels do not spread further. One skin pixel away
  // from the edges covers a square of 13 by 13 at radius 6.
  for (int x = 0; x < width; ++x) {
    int last = -1000000;
    for (int y = 0; y < height; ++y) {
      if (rows[y * width + x]) last = y;
      if (y - last <= radius) mask[y * width + x] = 1;
    }
    last = 1000000;
    for (int y = height - 1; y >= 0; --y) {
      if (rows[y * width + x]) last = y;
      if (last - y <= radius) mask[y * width + x] = 1;
    }
  }
  return mask;
}

double CorrelationAt(const std::vector<uint8_t>& image, const std::vector<uint8_t>& mask, int width, int height,
                     const emu::GreyImage& reference, int offsetX, int offsetY) {
  // Wide enough for the image to lie wholly off the reference, whatever the offset.
  const int pad = std::max(width, height) + std::abs(offsetX) + std::abs(offsetY);
  return Correlate(MakeProbe(image, mask, width, height), Pad(reference, pad), offsetX, offsetY);
}

Alignment BestAlignment(const std::vector<uint8_t>& image, const std::vector<uint8_t>& mask, int width, int height,
                        const emu::GreyImage& reference) {
  Alignment best;
  if (width < 2 || height < 2) return best;
  // Every offset at half resolution, then the neighbourhood of the best one
  // at full resolution.
  emu::GreyImage small;
  small.width = width;
  small.height = height;
  small.pixels = image;
  small = Halve(small);
  std::vector<uint8_t> smallMask(static_cast<size_t>(small.width) * small.height, 0);
  for (int y = 0; y < small.height; ++y) {
    for (int x = 0; x < small.width; ++x) {
      // A half-size pixel counts as covered when the top-left and bottom-right pixels of its 2 by
      // 2 block are.
      smallMask[y * small.width + x] = mask[(2 * y) * width + 2 * x] && mask[(2 * y + 1) * width + 2 * x + 1];
    }
  }
  const PaddedReference smallRef = Pad(Halve(reference), std::max(small.width, small.height) + 4);
  const Probe coarse = MakeProbe(small.pixels, smallMask, small.width, small.height);
  Alignment rough;
  // A 192-column image is 96 wide here, so ox runs from -48 to the reference width - 48. The
  // overhang stays near half the image, within the margin.
  for (int oy = -small.height / 2; oy <= smallRef.height - small.height / 2; ++oy) {
    for (int ox = -small.width / 2; ox <= smallRef.width - small.width / 2; ++ox) {
      const double c = Correlate(coarse, smallRef, ox, oy);
      if (c > rough.correlation) rough = {ox, oy, c};
    }
  }
  const Probe fine = MakeProbe(image, mask, width, height);
  const PaddedReference ref = Pad(reference, std::max(width, height) + 8);
  // Halving loses up to a pixel or so of position, hence 7 by 7 offsets around the doubled one: a
  // rough x of 10 tries 17 to 23.
  for (int oy = 2 * rough.offsetY - 3; oy <= 2 * rough.offsetY + 3; ++oy) {
    for (int ox = 2 * rough.offsetX - 3; ox <= 2 * rough.offsetX + 3; ++ox) {
      const double c = Correlate(fine, ref, ox, oy);
      if (c > best.correlation) best = {ox, oy, c};
    }
  }
  return best;
}

FidelityResult MeasureSwipe(const emu::SwipeSpec& spec, int liftAfter) {
  FidelityResult r;
  const std::vector<emu::SensorFrame> rendered = emu::RenderSwipe(spec);
  const std::vector<emu::FramePlace> layout = emu::SwipeLayout(spec);

  std::vector<Samples> frames;
  for (size_t k = 0; k < rendered.size(); ++k) {
    const bool touching = k < layout.size() && layout[k].touching;
    // touchingFrames counts the contact frames kept so far: with liftAfter 20 the 21st and later
    // ones are replaced by blanks and the count stays at 20.
    if (touching && liftAfter >= 0 && r.touchingFrames >= liftAfter) {
      frames.push_back(EmptyFrame());
      continue;
    }
    r.touchingFrames += touching;
    frames.emplace_back(rendered[k].begin(), rendered[k].end());
  }
  ScriptedSensor sensor;
  sensor.Add(PackBatches(frames));
  sensor.AddFailure();  // the swipe is over: a capture still waiting fails

  vqcap::SwipeCapture capture;
  r.image.assign(vqcap::kImageBytes, 0);
  r.status = capture.Capture(sensor.Source(), {}, r.image.data(), &r.width, &r.height);
  r.batchesRead = sensor.reads();
  if (r.status != vqcap::kCaptureDone) return r;
  // The image is packed at its own width, so the rest of the full-size buffer is cut off before
  // the mask is built.
  r.image.resize(static_cast<size_t>(r.width) * r.height);

  const std::vector<uint8_t> mask = CoveredArea(r.image, r.width, r.height, kCoverRadius);
  for (int y = 0; y < r.height; ++y) {
    const auto row = mask.begin() + static_cast<size_t>(y) * r.width;
    const int n = static_cast<int>(std::count(row, row + r.width, 1));
    r.coveredPixels += n;
    r.coveredRows += n > 0;
  }
  const emu::GreyImage reference = emu::ImpressionImage(spec);
  const Alignment a = BestAlignment(r.image, mask, r.width, r.height, reference);
  r.offsetX = a.offsetX;
  r.offsetY = a.offsetY;
  r.correlation = a.correlation;
  return r;
}

}  // namespace captest
