#include "quality.h"

#include <algorithm>
#include <cmath>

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
  if (n > 0) {
    q.clarity = static_cast<float>(clarity / n);
    q.coherence = static_cast<float>(coherence / n);
    q.contrast = static_cast<float>(contrast / n);
  }
  return q;
}

int QualityScore(const QualityParts& q) {
  // Area: a swipe covering about 10 x 16 mm of the finger (62000 pixels)
  // counts in full; one of 130 rows across the sensor is worth about 0.4.
  const double area = std::pow(std::clamp(q.usablePixels / 62000.0, 0.0, 1.0), 0.85);
  // Ridge structure: clean swipes reach about 0.85, heavy noise 0.45.
  const double structure = std::clamp((0.5 * (q.clarity + q.coherence) - 0.45) / 0.35, 0.0, 1.0);
  // Contrast: a faint or smudged swipe whose ridges barely stand out from
  // the valleys (grey spread below about 60 levels).
  const double contrast = std::clamp((q.contrast - 20.0) / 40.0, 0.0, 1.0);
  return static_cast<int>(std::lround(10.0 * area * structure * contrast));
}

int ImageQuality(const GreyView& image) { return QualityScore(MeasureQuality(AnalyseRidges(image))); }

}  // namespace vqfp
