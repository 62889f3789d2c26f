// Accuracy of quality gate, templates and matcher on synthetic fingers, the
// way the suite uses them: each swipe goes through the emulated sensor and
// the real capture; fingers are enrolled as the enrolment dialog does it
// (three swipes of quality above 5 whose templates agree pairwise at 2 or
// more, a fourth when only one pair agrees); a verification swipe of
// quality 5 or more is compared with the three stored templates of a
// finger, and the finger is accepted when any score reaches its level.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "swipe.h"
#include "swipe_source.h"

namespace fptest {

// Quality gates of the suite's callers.
constexpr int kEnrolQualityAbove = 5;
constexpr int kVerifyQualityFrom = 5;
constexpr int kPairAgreesFrom = 2;
constexpr int kMinSwipeRows = 120;

// How people swipe in everyday use, drawn from (finger, impression): speed
// 2..16 sensor rows per frame (above 15 the sensor cannot follow), sideways
// drift around 0 (spread 0.7 columns per frame, at most 2), pressure
// 0.5..1.6, sensor noise 0..2 (mostly low), and one swipe in seven lifted
// early, after 100..300 rows of travel. The impression adds its own
// placement, turn, skin distortion, dryness and now and then partial
// contact.
struct EverydaySwipe {
  emu::SwipeSpec spec;
  int liftAfter = -1;  // frames of contact before the finger is lifted, -1 = none
};
EverydaySwipe DrawEverydaySwipe(int finger, int impression);
CapturedSwipe CaptureEveryday(int finger, int impression);

using Bytes = std::vector<uint8_t>;

struct StoredTemplate {
  Bytes bytes;  // whole units
  int units = 0;
};

struct Enrolment {
  int finger = 0;
  bool done = false;
  int swipes = 0;    // swipes asked for in all
  int rejected = 0;  // of them, too short or of quality 5 or less
  std::array<StoredTemplate, 3> templates;
};

// Enrols a finger from impressions first, first + 1, ... as the enrolment
// dialog would; gives up after `maxSwipes`.
Enrolment Enrol(int finger, int firstImpression, int maxSwipes = 24);

struct Probe {
  int finger = 0;
  int impression = 0;
  bool acquired = false;  // passed the verification gate (120 rows, quality 5)
  int quality = 0;
  StoredTemplate probe;
};

Probe TakeProbe(int finger, int impression);

struct AccuracyOptions {
  int firstFinger = 1;
  int fingers = 100;
  int probesPerFinger = 5;
  int threads = 0;  // 0 = one per core
};

struct Attempt {
  int probe = 0;     // index into AccuracyResult::probes
  int finger = 0;    // whose probe
  int enrolled = 0;  // whose templates
  int best = 0;      // highest of the three scores
  std::array<int, 3> scores{};
};

struct AccuracyResult {
  std::vector<Enrolment> enrolments;
  std::vector<Probe> probes;
  std::vector<Attempt> genuine;   // probe against its own finger
  std::vector<Attempt> impostor;  // probe against every other enrolled finger
};

AccuracyResult RunAccuracy(const AccuracyOptions& options);

// work(0) .. work(count - 1) on `threads` threads (0 = one per core).
void ParallelFor(int count, int threads, const std::function<void(int)>& work);

// Share of genuine attempts below `level`, and of impostor attempts at or
// above it.
double FalseRejectRate(const std::vector<Attempt>& genuine, int level);
double FalseAcceptRate(const std::vector<Attempt>& impostor, int level);

// Equal error rate over integer thresholds: where the two rates cross,
// interpolated between the neighbouring thresholds.
double EqualErrorRate(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor);

}  // namespace fptest
