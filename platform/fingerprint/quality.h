// Image quality of a swipe on the scale the suite's gates use: 0 (nothing
// usable) to 10 (a long, clear swipe); verification takes 5 or more,
// enrolment more than 5.
#pragma once

#include "ridge_field.h"

namespace vqfp {

struct QualityParts {
  int usablePixels = 0;  // area of the ridge pattern
  float clarity = 0;     // mean over that area (see RidgeField::clarity)
  float coherence = 0;   // mean over that area
  float contrast = 0;    // mean grey spread over that area
  float grain = 0;       // pixel-to-pixel roughness over the ridge wave's swing (see MeasureQuality)
};

QualityParts MeasureQuality(const RidgeField& field);
int QualityScore(const QualityParts& parts);
int ImageQuality(const GreyView& image);
// The highest quality a swipe with this many minutiae may score.
int MinutiaeQualityCap(int minutiae);

}  // namespace vqfp
