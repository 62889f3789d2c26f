/*
 * Runs synthetic fingers through capture, enrolment and verification, then turns the match scores
 * into error rates. Swipe conditions come from a generator seeded by finger and impression, so a
 * pair draws the same conditions on every run. RunAccuracy first finishes the enrolments in
 * parallel, then takes the probes, then matches each acquired probe against the completed
 * enrolments. The resulting genuine and impostor attempts feed the rate functions, which apply a
 * threshold to the best of three scores.
 */
#include "accuracy.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "fingerprint.h"
#include "fp_template.h"
#include "swipe_source.h"

namespace fptest {

namespace {

uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Seeded random stream: each Uniform call advances the state once, so results depend on the order
// of calls.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  double Uniform(double lo, double hi) {
    state_ = Mix(state_);
    // The top 53 bits divided by 2^53 give a fraction from 0 up to but not including 1, as fine as
    // a double's mantissa allows.
    return lo + (hi - lo) * static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
  }
  double Normal(double sd) {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += Uniform(-1, 1);
    // Each term has variance 1/3, so the sum has 4/3 and the factor brings it to 1 before scaling
    // by sd. Values stay within about 3.46 sd.
    return sd * s * std::sqrt(3.0 / 4.0);
  }

 private:
  uint64_t state_;
};

}  // namespace

// Threads take the next index from a shared counter, so the order of work is not fixed and calls
// overlap; work must write only to data belonging to its own index. Joining before return keeps
// the captured references valid.
void ParallelFor(int count, int threads, const std::function<void(int)>& work) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < std::min(threads, count); ++t) {
    pool.emplace_back([&] {
      for (int i = next++; i < count; i = next++) work(i);
    });
  }
  for (std::thread& t : pool) t.join();
}

namespace {

StoredTemplate Extract(const CapturedSwipe& s) {
  StoredTemplate t;
  t.bytes.assign(vqfp::kTemplateRegionBytes, 0);
  t.units = vqfp::ExtractSwipeTemplate(s.image.data(), s.height, s.width, t.bytes.data());
  // The buffer starts at full region size for the extractor, then shrinks to the units actually
  // written.
  t.bytes.resize(static_cast<size_t>(t.units) * vqfp::kTemplateUnit);
  return t;
}

int Match(const StoredTemplate& a, const StoredTemplate& b) {
  return vqfp::MatchSwipeTemplates(a.bytes.data(), a.units, b.bytes.data(), b.units);
}

bool Agree(const StoredTemplate& a, const StoredTemplate& b) { return Match(a, b) >= kPairAgreesFrom; }

}  // namespace

EverydaySwipe DrawEverydaySwipe(int finger, int impression) {
  // Reordering or inserting draws below changes the swipes of every finger.
  Draw d(Mix(static_cast<uint64_t>(finger) * 1000003u + static_cast<uint64_t>(impression)) ^ 0x5157495045ull);
  EverydaySwipe e;
  emu::SwipeSpec& s = e.spec;
  s.finger = finger;
  s.impression = impression;
  s.speed = d.Uniform(2, 16);
  s.drift = std::clamp(d.Normal(0.7), -2.0, 2.0);
  s.pressure = d.Uniform(0.5, 1.6);
  const double n = d.Uniform(0, 1);
  // Squaring favours low noise: n = 0.5 gives 0.5, not 1.
  s.noise = 2 * n * n;
  // Travel in rows divided by rows per frame gives frames: 200 rows at speed 10 is 20 frames.
  if (d.Uniform(0, 1) < 1.0 / 7) e.liftAfter = static_cast<int>(d.Uniform(100, 300) / s.speed);
  return e;
}

CapturedSwipe CaptureEveryday(int finger, int impression) {
  const EverydaySwipe e = DrawEverydaySwipe(finger, impression);
  return CaptureSwipe(e.spec, e.liftAfter);
}

Enrolment Enrol(int finger, int firstImpression, int maxSwipes) {
  Enrolment e;
  e.finger = finger;
  int impression = firstImpression;
  // The next swipe that passes the enrolment gate, or none when the user
  // has been asked too often.
  auto goodSwipe = [&](CapturedSwipe* out) {
    while (e.swipes < maxSwipes) {
      ++e.swipes;
      CapturedSwipe s = CaptureEveryday(finger, impression++);
      if (s.status == 1 && s.height >= kMinSwipeRows &&
          vqfp::SwipeQualityScore(s.image.data(), s.height, s.width) > kEnrolQualityAbove) {
        *out = std::move(s);
        return true;
      }
      ++e.rejected;
    }
    return false;
  };
  std::array<StoredTemplate, 3>& t = e.templates;
  for (;;) {
    CapturedSwipe s[3];
    // Running out of swipes returns with done still false, and the templates may then be empty or
    // disagree.
    if (!goodSwipe(&s[0]) || !goodSwipe(&s[1]) || !goodSwipe(&s[2])) return e;
    for (int i = 0; i < 3; ++i) t[i] = Extract(s[i]);
    const bool ab = Agree(t[0], t[1]), ac = Agree(t[0], t[2]), bc = Agree(t[1], t[2]);
    const int agreeing = ab + ac + bc;
    // Two agreeing pairs suffice; the third pair may still disagree.
    if (agreeing >= 2) {
      e.done = true;
      return e;
    }
    if (agreeing == 0) continue;  // all three asked for again
    // Moves the agreeing pair into slots 0 and 1, leaving slot 2 free for replacements. If only
    // the first and third agree, A, B, C becomes A, C, C.
    if (ac) t[1] = t[2];
    if (bc) t[0] = t[2];
    for (;;) {
      CapturedSwipe extra;
      if (!goodSwipe(&extra)) return e;
      t[2] = Extract(extra);
      if (Agree(t[0], t[2]) || Agree(t[1], t[2])) {
        e.done = true;
        return e;
      }
    }
  }
}

Probe TakeProbe(int finger, int impression) {
  Probe p;
  p.finger = finger;
  p.impression = impression;
  const CapturedSwipe s = CaptureEveryday(finger, impression);
  if (s.status != 1 || s.height < kMinSwipeRows) return p;
  p.quality = vqfp::SwipeQualityScore(s.image.data(), s.height, s.width);
  // A rejected probe keeps its measured quality, while one that failed capture or was too short
  // reports 0.
  if (p.quality < kVerifyQualityFrom) return p;
  p.acquired = true;
  p.probe = Extract(s);
  return p;
}

AccuracyResult RunAccuracy(const AccuracyOptions& o) {
  AccuracyResult r;
  r.enrolments.resize(o.fingers);
  ParallelFor(o.fingers, o.threads, [&](int i) { r.enrolments[i] = Enrol(o.firstFinger + i, 0); });
  const int probes = o.fingers * o.probesPerFinger;
  r.probes.resize(probes);
  // Verification swipes come from impressions no enrolment uses.
  ParallelFor(probes, o.threads, [&](int i) {
    // With 5 probes per finger, i = 7 is the second finger's impression 1002.
    r.probes[i] = TakeProbe(o.firstFinger + i / o.probesPerFinger, 1000 + i % o.probesPerFinger);
  });

  // One row per probe lets threads append without locking, and merging the rows in order makes the
  // result independent of scheduling.
  std::vector<std::vector<Attempt>> rows(probes);
  ParallelFor(probes, o.threads, [&](int i) {
    const Probe& p = r.probes[i];
    if (!p.acquired) return;
    for (const Enrolment& e : r.enrolments) {
      if (!e.done) continue;
      Attempt a;
      a.probe = i;
      a.finger = p.finger;
      a.enrolled = e.finger;
      for (int k = 0; k < 3; ++k) {
        a.scores[k] = Match(p.probe, e.templates[k]);
        a.best = std::max(a.best, a.scores[k]);
      }
      rows[i].push_back(a);
    }
  });
  for (const auto& row : rows) {
    for (const Attempt& a : row) (a.finger == a.enrolled ? r.genuine : r.impostor).push_back(a);
  }
  return r;
}

// Probes that were not acquired produce no attempt, so they do not count as rejects here.
double FalseRejectRate(const std::vector<Attempt>& genuine, int level) {
  if (genuine.empty()) return 0;
  const auto n = std::count_if(genuine.begin(), genuine.end(), [&](const Attempt& a) { return a.best < level; });
  return static_cast<double>(n) / genuine.size();
}

double FalseAcceptRate(const std::vector<Attempt>& impostor, int level) {
  if (impostor.empty()) return 0;
  const auto n = std::count_if(impostor.begin(), impostor.end(), [&](const Attempt& a) { return a.best >= level; });
  return static_cast<double>(n) / impostor.size();
}

double EqualErrorRate(const std::vector<Attempt>& genuine, const std::vector<Attempt>& impostor) {
  // One above the highest score, where no impostor is accepted, so the rates must have crossed by
  // then.
  int top = 1;
  for (const Attempt& a : genuine) top = std::max(top, a.best + 1);
  for (const Attempt& a : impostor) top = std::max(top, a.best + 1);
  // FRR rises and FAR falls with the threshold; find the first threshold
  // where FRR is no longer below FAR.
  double prevFrr = FalseRejectRate(genuine, 0), prevFar = FalseAcceptRate(impostor, 0);
  for (int t = 1; t <= top; ++t) {
    const double frr = FalseRejectRate(genuine, t), far = FalseAcceptRate(impostor, t);
    if (frr >= far) {
      // Linear between t - 1 and t: frr - far goes from negative to >= 0.
      const double d0 = prevFrr - prevFar, d1 = frr - far;
      // For example, FRR 0.02 to 0.05 and FAR 0.06 to 0.03 give d0 = -0.04, d1 = 0.02, u = 2/3 and
      // a rate of 0.04. Equal differences would divide by zero, so u is then 0.
      const double u = d1 - d0 != 0 ? -d0 / (d1 - d0) : 0;
      return prevFrr + u * (frr - prevFrr);
    }
    prevFrr = frr;
    prevFar = far;
  }
  return prevFrr;
}

}  // namespace fptest
