// Comparison of two templates: minutiae paired under the best alignment of
// the two swipes (shift, small turn, stretch along the swipe), checked
// against the ridge flow where the swipes overlap.
#pragma once

#include "fp_template.h"

namespace vqfp {

struct MatchDetail {
  int score = 0;
  int pairs = 0;     // minutiae paired under the best alignment
  int overlapA = 0;  // minutiae of A that fall inside B's print, and the reverse
  int overlapB = 0;
  int overlapCells = 0;  // orientation cells seen in both
  float flowGap = 0;     // mean ridge-direction difference over those cells (each capped), radians
  float periodGap = 0;   // median ridge-period difference there, as a share of B's period
  float rotation = 0;    // of the best alignment, radians
  float closeness = 0;   // sum over the pairs of how closely each agrees (1 = exactly)
  float share = 0;       // of the common area's minutiae paired, both sides, before the pairs' weights
  float evidence = 0;    // what the score is made of, in typical pairs (ScoreOfEvidence)
  float raw = 0;         // the score before rounding
  int pulled = 0;        // of the pairs, those found after the alignment by following the skin
};

// How closely (1 = exactly, 0 = at the edge of the tolerance) a pair of
// minutiae of one finger's swipes typically agrees. The evidence counts
// pairs in such typical pairs: one agreeing less counts less (by the square
// of its closeness), since chance pairs spread evenly over the tolerance
// while those of one finger crowd near its middle; an exact pair whose
// surroundings agree in full counts
// 1 / (kTypicalCloseness^2 kTypicalNeighbourhood).
constexpr float kTypicalCloseness = 0.7f;

// Likewise how far the surroundings of a pair of one finger's swipes
// typically agree, as the weight the matcher gives them (at most 1): the
// evidence counts pairs in typical pairs of this too, so that swipes of one
// finger about as alike as an enrolment pair keep their evidence whether
// their pairs' surroundings are weighed or not.
constexpr float kTypicalNeighbourhood = 0.81f;

// Swipes whose ridge periods agree as closely as a finger's own mostly do
// (far closer than strangers') count their evidence up to this many times.
// It matters most on a narrow swipe: it holds about half the minutiae of a
// whole print, so half the pairs, while the periods of its common cells
// agree as closely.
constexpr float kPeriodAgreement = 1.6f;

// The score (before rounding) of the evidence of two swipes, counted in
// typical pairs of minutiae where everything in common pairs. Up
// to an enrolment pair's 2 and a little beyond, 1.3 per pair; above, the
// scale follows the strangers' tail so that the finger levels 5, 7 and 9
// let through at most about 1 %, 0.1 % and none of the strangers' swipes
// (measured on real prints of several sensors and on the emulator's
// fingers alike). Increasing; large evidence scores about its own size.
float ScoreOfEvidence(float pairs);

// Similarity score, 0 and up: below 2 the swipes do not come from one
// finger; each whole step above makes a chance agreement of two different
// fingers rarer.
int MatchTemplates(const TemplateData& a, const TemplateData& b, MatchDetail* detail = nullptr);

}  // namespace vqfp
