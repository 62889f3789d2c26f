// What the swipe-sensor driver and the matcher offer, in portable form: the
// DLLs forward to these.
#pragma once

#include <cstdint>

#include "ridge_field.h"

namespace vqfp {

// Builds the filter bank and tables up front, so that the first swipe does
// not pay for them.
void PrepareTables();

// None of the calls below throws: a failed allocation gives the answer for
// "nothing usable" (0) or kMatchFailed.

// Quality 0..10 of an image of `rows` x `columns`; 0 for a missing image or
// a size outside what a swipe can be. A score of 5 or more promises a
// template: an image that gives none scores 4 at most.
int SwipeQualityScore(const uint8_t* image, int rows, int columns) noexcept;

// Template of an image into `out` (room for kTemplateRegionBytes), zero
// padded to whole 20-byte units; answers the length in units, 0 when the
// image gives no usable template (nothing is then written).
int ExtractSwipeTemplate(const uint8_t* image, int rows, int columns, uint8_t* out) noexcept;

// Error answers of MatchSwipeTemplates.
constexpr int kMatchNoTemplate = -1;   // a template pointer is missing
constexpr int kMatchBadSize = -2;      // a size is not 1..256 units
constexpr int kMatchBadTemplate = -3;  // the bytes are not a template (or not a whole one)
constexpr int kMatchFailed = -4;       // no memory for the comparison

// Score 0 and up for two templates given with their sizes in 20-byte
// units, or one of the errors above.
int MatchSwipeTemplates(const uint8_t* a, int unitsA, const uint8_t* b, int unitsB) noexcept;

}  // namespace vqfp
