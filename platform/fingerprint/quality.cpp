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
  // Area: below about 10000 pixels of ridges nothing repeats from swipe to
  // swipe; from 50000 (about 9 x 11 mm of the finger) a swipe counts in
  // full. Real prints of 30000 to 40000 pixels match, though less often; a
  // swipe of 125 rows across the sensor is worth about a third.
  const double area = std::clamp((q.usablePixels - 10000) / 40000.0, 0.0, 1.0);
  // Ridge structure, as it decides whether minutiae repeat from swipe to
  // swipe (averaged over the print, so that a core or a delta costs
  // little): prints below a clarity of about 0.3 or a coherence of 0.25
  // hardly ever match, from 0.62 and 0.57 on they match as well as any, and
  // in between their genuine scores rise steadily with both. (White sensor
  // noise drags both down together and stays under the gate.)
  const double clarity = std::clamp((q.clarity - 0.30) / 0.32, 0.0, 1.0);
  const double coherence = std::clamp((q.coherence - 0.25) / 0.32, 0.0, 1.0);
  const double structure = std::sqrt(clarity * coherence);
  // Contrast as captured: below about 7 grey levels of spread the ridges
  // are lost in the sensor's noise; from 17 on (faint prints of real
  // sensors have 12 to 20 and match well) a print counts in full, the
  // normalisation taking care of the rest.
  const double contrast = std::clamp((q.contrast - 7.0) / 10.0, 0.0, 1.0);
  return static_cast<int>(std::lround(10.0 * area * structure * contrast));
}

int MinutiaeQualityCap(int minutiae) {
  // Genuine scores grow with the minutiae a swipe gives: with fewer than
  // about 14 too little is left to recognise a finger by.
  return std::clamp(4 + (minutiae - 8), 4, 10);
}

int ImageQuality(const GreyView& image) { return QualityScore(MeasureQuality(AnalyseRidges(image))); }

}  // namespace vqfp
