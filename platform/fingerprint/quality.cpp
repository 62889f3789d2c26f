#include "quality.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vqfp {

QualityParts MeasureQuality(const RidgeField& f) {
  QualityParts q;
  if (f.cols == 0) return q;
  double clarity = 0, coherence = 0, contrast = 0;
  int n = 0;
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      if (!f.Masked(bx, by)) continue;
      const int k = f.Index(bx, by);
      clarity += f.clarity[k];
      coherence += f.coherence[k];
      contrast += f.contrast[k];
      ++n;
      const int w = std::min(kBlock, f.width - bx * kBlock), h = std::min(kBlock, f.height - by * kBlock);
      q.usablePixels += w * h;
    }
  }
  // Grain: how far each pixel of the normalised print stands from the mean
  // of its four neighbours, against its distance from the mid grey. A ridge
  // wave of 8 to 12 pixels changes little from pixel to pixel; grey noise
  // of the sensor changes every pixel.
  int64_t rough = 0, wave = 0;  // both taken four times over, in integers
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      if (!f.Masked(bx, by)) continue;
      const int x0 = std::max(1, bx * kBlock), x1 = std::min(f.width - 1, (bx + 1) * kBlock);
      const int y0 = std::max(1, by * kBlock), y1 = std::min(f.height - 1, (by + 1) * kBlock);
      for (int y = y0; y < y1; ++y) {
        const uint8_t* p = &f.normalised[static_cast<size_t>(y) * f.width];
        for (int x = x0; x < x1; ++x) {
          const int r = 4 * p[x] - p[x - 1] - p[x + 1] - p[x - f.width] - p[x + f.width];
          const int w = 4 * (p[x] - 128);
          rough += r * r;
          wave += w * w;
        }
      }
    }
  }
  if (wave > 0) q.grain = static_cast<float>(std::sqrt(static_cast<double>(rough) / static_cast<double>(wave)));
  if (n > 0) {
    q.clarity = static_cast<float>(clarity / n);
    q.coherence = static_cast<float>(coherence / n);
    q.contrast = static_cast<float>(contrast / n);
  }
  return q;
}

int QualityScore(const QualityParts& q) {
  // Area: below about 15000 pixels of ridges (a swipe lifted after 80 rows)
  // too little repeats from swipe to swipe; from 40000 (about 8 x 10 mm of
  // the finger) a print counts in full: real prints of 30000 to 40000
  // pixels give genuine scores like larger ones.
  const double area = std::clamp((q.usablePixels - 15000) / 25000.0, 0.0, 1.0);
  // Ridge structure, averaged over the print so that a core or a delta
  // costs little: below a clarity of 0.25 or a coherence of 0.2 prints
  // hardly ever match; dry or blotched real prints of clarity 0.4 and
  // coherence 0.3 to 0.45 still pair most of their minutiae, and from 0.55
  // and 0.5 on prints match as well as any.
  const double clarity = std::clamp((q.clarity - 0.25) / 0.30, 0.0, 1.0);
  const double coherence = std::clamp((q.coherence - 0.20) / 0.30, 0.0, 1.0);
  const double structure = std::sqrt(clarity * coherence);
  // Contrast as captured: below about 7 grey levels of spread the ridges
  // are lost in the sensor's noise; from 14 on a print counts in full, the
  // normalisation taking care of the rest. Faint but clear real prints of
  // 12 to 14 match as well as strong ones; with a full term only from 17
  // a whole finger of them fell below the enrolment gate.
  const double contrast = std::clamp((q.contrast - 7.0) / 7.0, 0.0, 1.0);
  // Grain: the sensor's own noise. Real prints, dry and porous ones among
  // them, stay below 0.65 (clean swipes about 0.35); above it the sensor
  // reads noise rather than skin, whatever the ridge terms make of it.
  const double grain = std::clamp((0.90 - q.grain) / 0.25, 0.0, 1.0);
  return static_cast<int>(std::lround(10.0 * area * structure * contrast * grain));
}

int MinutiaeQualityCap(int minutiae) {
  // Genuine scores grow with the minutiae a swipe gives: with fewer than
  // about 14 too little is left to recognise a finger by.
  return std::clamp(4 + (minutiae - 8), 4, 10);
}

int ImageQuality(const GreyView& image) { return QualityScore(MeasureQuality(AnalyseRidges(image))); }

}  // namespace vqfp
