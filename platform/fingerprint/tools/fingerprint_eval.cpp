// Accuracy of the swipe quality, templates and matcher on synthetic fingers
// through the emulated sensor and the real capture: enrolment as the
// enrolment dialog does it, verification swipes against the three stored
// templates of every enrolled finger.
//
//   fingerprint_eval [--fingers N] [--first F] [--probes P] [--threads T]
//                    [--details] [--csv F] [--templates F]
//
// Prints the enrolment and gate figures, the score distributions of genuine
// and impostor attempts, the false-reject and false-accept rates per level
// and the equal error rate. --details adds the matcher's inner figures per
// comparison (pairs, overlap, ridge-flow gap). --templates writes each gated
// probe's quality and template bytes (hex), one line per probe named
// <finger>_<impression>, as real_prints_eval does for real prints.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "accuracy.h"
#include "fingerprint.h"
#include "impression.h"
#include "quality.h"
#include "swipe_source.h"
#include "fp_template.h"
#include "matcher.h"

namespace {

double Percent(double r) { return 100.0 * r; }

// Counts attempts by best score, genuine in the first of the pair and impostor in the second. The
// map keeps scores in rising order, and a score that no attempt reached gets no row.
void PrintDistribution(const fptest::AccuracyResult& r) {
  std::map<int, std::pair<int, int>> counts;
  // Scores of 40 and above share the last row, printed as "40+".
  for (const auto& a : r.genuine) ++counts[std::min(a.best, 40)].first;
  for (const auto& a : r.impostor) ++counts[std::min(a.best, 40)].second;
  std::printf("\nBest score of an attempt (a probe against the 3 templates of one finger):\n");
  std::printf("%8s %10s %9s %10s %9s\n", "score", "genuine", "%", "impostor", "%");
  // The shares are taken of the genuine and the impostor attempts separately; the lower bound of 1
  // on the divisor keeps an empty list from dividing by zero.
  for (const auto& c : counts) {
    std::printf("%7d%s %10d %8.3f%% %10d %8.4f%%\n", c.first, c.first == 40 ? "+" : " ", c.second.first,
                Percent(static_cast<double>(c.second.first) / std::max<size_t>(1, r.genuine.size())), c.second.second,
                Percent(static_cast<double>(c.second.second) / std::max<size_t>(1, r.impostor.size())));
  }
}

// A stranger at a drive with ten enrolled fingers: the dialog accepts when
// any of the 30 stored templates reaches its finger's level. The other
// enrolled fingers are taken ten at a time, in finger order.
void PrintDriveFalseAccepts(const fptest::AccuracyResult& r) {
  std::map<int, int> position;  // enrolled finger -> its place in enrolment order
  // The size is read before the insertion, so places run 0, 1, 2 and so on. Fingers whose
  // enrolment was not completed take a place too, so a group can have fewer than ten fingers that
  // were tried.
  for (const auto& e : r.enrolments) position.emplace(e.finger, static_cast<int>(position.size()));
  std::printf("\nA stranger's swipe at a drive with 10 enrolled fingers (the other fingers in groups of 10):\n");
  std::printf("%6s %12s %20s\n", "level", "false accept", "(drives accepting)");
  for (int level : {5, 7, 9}) {
    std::map<std::pair<int, int>, bool> drives;  // (probe, group) -> accepted
    for (const auto& a : r.impostor) {
      // The lookup creates the entry as false, so a drive that accepts nothing still counts in the
      // total. Place 23 falls into group 23 / 10 = 2.
      bool& hit = drives[{a.probe, position[a.enrolled] / 10}];
      // One finger reaching the level is enough for the drive, and a later miss must not undo it.
      hit = hit || a.best >= level;
    }
    long accepted = 0;
    for (const auto& d : drives) accepted += d.second;
    std::printf("%6d %11.4f%% %10ld of %zu\n", level, drives.empty() ? 0.0 : 100.0 * accepted / drives.size(), accepted,
                drives.size());
  }
}

// Pools the sizes of the enrolled templates with those of the probes that passed the gate.
void PrintTemplateSizes(const fptest::AccuracyResult& r) {
  std::vector<int> units;
  for (const auto& e : r.enrolments)
    for (const auto& t : e.templates) units.push_back(t.units);
  for (const auto& p : r.probes)
    if (p.acquired) units.push_back(p.probe.units);
  // front() and back() below need at least one element.
  if (units.empty()) return;
  // Sorting puts the smallest, middle and largest sizes where the print reads them; with an even
  // count the median is the upper of the two middle values.
  std::sort(units.begin(), units.end());
  std::printf("\nTemplate sizes: %d to %d units of 20 bytes, median %d (%zu templates)\n", units.front(), units.back(),
              units[units.size() / 2], units.size());
}

// Collects values and answers quantiles from them. `At` sorts the stored values in place, so it
// cannot be called on a const object, and adding more values between calls is allowed.
struct Quantiles {
  std::vector<float> v;
  void Add(float x) { v.push_back(x); }
  float At(double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The index is rounded down with no interpolation: of 500 values, q = 0.999 gives 498.5 and so
    // index 498, the second largest. High quantiles of small samples are therefore close to the
    // maximum.
    return v[static_cast<size_t>(q * (v.size() - 1))];
  }
};

// Runs the matcher again on the stored bytes, because the figures wanted here are those of single
// comparisons, not the best of three that an attempt holds.
void PrintDetails(const fptest::AccuracyResult& r) {
  std::vector<const fptest::StoredTemplate*> stored(r.enrolments.size() * 3 + 1, nullptr);
  std::map<int, const fptest::Enrolment*> byFinger;
  for (const auto& e : r.enrolments) byFinger[e.finger] = &e;
  Quantiles pairsG, pairsI, ovG, ovI, gapG, gapI, cellsG, cellsI, nG, nI;
  auto detail = [&](const fptest::StoredTemplate& a, const fptest::StoredTemplate& b) {
    vqfp::TemplateData ta, tb;
    vqfp::DecodeTemplate(a.bytes.data(), static_cast<int>(a.bytes.size()), &ta);
    vqfp::DecodeTemplate(b.bytes.data(), static_cast<int>(b.bytes.size()), &tb);
    vqfp::MatchDetail d;
    vqfp::MatchTemplates(ta, tb, &d);
    return d;
  };
  int n = 0;
  for (const auto& p : r.probes) {
    if (!p.acquired) continue;
    for (const auto& e : r.enrolments) {
      if (!e.done) continue;
      const bool genuine = e.finger == p.finger;
      // `n` advances for impostor pairs only, since the test stops early for genuine ones. Pairs
      // 0, 7, 14 and so on are kept, each with all of the finger's templates; no genuine pair is
      // dropped.
      if (!genuine && (n++ % 7) != 0) continue;  // a sample of the impostors is enough
      for (const auto& t : e.templates) {
        const vqfp::MatchDetail d = detail(p.probe, t);
        (genuine ? pairsG : pairsI).Add(static_cast<float>(d.pairs));
        (genuine ? ovG : ovI).Add(static_cast<float>(std::min(d.overlapA, d.overlapB)));
        (genuine ? gapG : gapI).Add(d.flowGap * 180 / vqfp::kPi);
        (genuine ? cellsG : cellsI).Add(static_cast<float>(d.overlapCells));
        (genuine ? nG : nI).Add(static_cast<float>(d.score));
      }
    }
  }
  std::printf("\nPer comparison (quantiles 5%% 25%% 50%% 75%% 95%% 99%% 99.9%%):\n");
  // The quantiles are taken by reference because `At` sorts them.
  auto row = [](const char* name, Quantiles& q) {
    std::printf("%-22s", name);
    for (double f : {0.05, 0.25, 0.5, 0.75, 0.95, 0.99, 0.999}) std::printf(" %7.1f", q.At(f));
    std::printf("\n");
  };
  row("pairs genuine", pairsG);
  row("pairs impostor", pairsI);
  row("overlap genuine", ovG);
  row("overlap impostor", ovI);
  row("flow gap genuine", gapG);
  row("flow gap impostor", gapI);
  row("common cells genuine", cellsG);
  row("common cells impostor", cellsI);
  row("score genuine", nG);
  row("score impostor", nI);
}

enum class Spoil { kNone, kBlur, kFade, kStrip, kCut };

// One row of the quality table. The initialisers are positional, so a new field belongs at the end
// with a default, or the rows of the table must change with it.
struct Condition {
  const char* name;
  double speed, drift, pressure, noise;
  int liftAfter;  // frames of contact, -1 = the whole swipe
  bool partial;   // an impression with partial contact
  // When set, the speed, drift, pressure, noise and lift given in the row are ignored in favour of
  // a drawn everyday swipe.
  bool typical;
  Spoil spoil = Spoil::kNone;  // done to the captured image
};

// Damage of the kinds a sensor's image suffers, done to a captured swipe:
// smeared (a box blur across the ridge spacing), faded to 15 % contrast,
// only a quarter of the width touched, cut to its first 125 rows.
void SpoilImage(fptest::CapturedSwipe& s, Spoil spoil) {
  const int w = s.width, h = s.height;
  switch (spoil) {
    case Spoil::kNone:
      break;
    case Spoil::kBlur: {
      std::vector<uint8_t> out(s.image.size());
      // A window of 9 x 9 pixels, passed over once, where fptest::Smear makes three passes;
      // figures for the two kinds of smearing are not comparable. At the borders the window
      // shrinks and `n` with it, so edges do not darken or brighten.
      const int r = 4;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          int sum = 0, n = 0;
          for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
            for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i, ++n) sum += s.image[j * w + i];
          out[y * w + x] = static_cast<uint8_t>(sum / n);
        }
      }
      s.image = out;
      break;
    }
    case Spoil::kFade:
      // Scales the distance from white: a pixel of 55 becomes 255 - 200 * 15 / 100 = 225, and
      // white stays white.
      for (uint8_t& p : s.image) p = static_cast<uint8_t>(255 - (255 - p) * 15 / 100);
      break;
    case Spoil::kStrip:
      // Columns from w / 4 on turn white while the image keeps its width, so only the usable area
      // shrinks.
      for (int y = 0; y < h; ++y)
        for (int x = w / 4; x < w; ++x) s.image[y * w + x] = 255;
      break;
    case Spoil::kCut:
      // Drops rows from the front: of 300 rows, 175 to 299 remain. The height must change with the
      // data, or later row offsets would run past its end. Shorter images stay as they are.
      if (h > 125) {
        s.image.erase(s.image.begin(), s.image.begin() + static_cast<size_t>(h - 125) * w);
        s.height = 125;
      }
      break;
  }
}

// Quality, its parts and whether a template comes out, per kind of swipe,
// over `fingers` fingers.
void PrintQualityTable(int firstFinger, int fingers, int threads) {
  // The numbers are speed, drift, pressure, noise and lift, then the partial and typical flags.
  // Most rows change one thing against the steady swipe, so a drop in quality can be traced to it.
  const Condition conditions[] = {
      {"steady, 4 rows/frame", 4, 0, 1, 0, -1, false, false},
      {"everyday swipes", 0, 0, 0, 0, -1, false, true},
      {"fast, 13 rows/frame", 13, 0, 1, 0, -1, false, false},
      {"slow with drift", 2.5, 1.2, 1, 0, -1, false, false},
      {"too fast, 18 rows/frame", 18, 0, 1, 0, -1, false, false},
      {"too fast, 24 rows/frame", 24, 0, 1, 0, -1, false, false},
      {"resting finger", 0, 0, 1, 0, -1, false, false},
      {"lifted early, ~200 rows", 4, 0, 1, 0, 64, false, false},
      {"lifted early, ~160 rows", 4, 0, 1, 0, 53, false, false},
      {"lifted early, ~130 rows", 4, 0, 1, 0, 45, false, false},
      {"partial contact", 4, 0, 1, 0, -1, true, false},
      {"light, pressure 0.5", 4, 0, 0.5, 0, -1, false, false},
      {"very light, pressure 0.3", 4, 0, 0.3, 0, -1, false, false},
      {"faint, pressure 0.1", 4, 0, 0.1, 0, -1, false, false},
      {"hard, pressure 2", 4, 0, 2, 0, -1, false, false},
      {"heavy, pressure 3", 4, 0, 3, 0, -1, false, false},
      {"smeared (blurred)", 4, 0, 1, 0, -1, false, false, Spoil::kBlur},
      {"faded to 15 % contrast", 4, 0, 1, 0, -1, false, false, Spoil::kFade},
      {"a quarter of the width", 4, 0, 1, 0, -1, false, false, Spoil::kStrip},
      {"cut to 125 rows", 4, 0, 1, 0, -1, false, false, Spoil::kCut},
      {"noise 0.5", 4, 0, 1, 0.5, -1, false, false},
      {"noise 1", 4, 0, 1, 1, -1, false, false},
      {"noise 1.5", 4, 0, 1, 1.5, -1, false, false},
      {"noise 2", 4, 0, 1, 2, -1, false, false},
      {"noise 3", 4, 0, 1, 3, -1, false, false},
      {"noise 4", 4, 0, 1, 4, -1, false, false},
  };
  std::printf("%-26s %5s %5s %5s %5s %7s %6s %6s %6s %6s %6s\n", "swipe", "q min", "q med", "q max", "<5", "rows",
              "area", "clar", "coh", "contr", "templ");
  for (const Condition& c : conditions) {
    struct Row {
      // The zeros stand for a swipe that gave no image. They enter the averages and the quality
      // order, so failed captures pull a row down instead of vanishing from it.
      int q = 0, rows = 0, area = 0, templ = 0;
      float clarity = 0, coherence = 0, contrast = 0;
    };
    // One slot per finger, sized before the work starts: each call writes its own element and
    // needs no lock.
    std::vector<Row> rows(fingers);
    fptest::ParallelFor(fingers, threads, [&](int i) {
      emu::SwipeSpec spec;
      spec.finger = firstFinger + i;
      spec.impression = 7;
      if (c.partial) {
        // The first impression of this finger that is held to one side.
        for (int k = 0; k < 400; ++k) {
          // Ends at the first impression with a cut side; should none of the 400 have one, the
          // last, 399, is used.
          spec.impression = k;
          if (emu::DrawImpressionPose(spec).cutSide != 0) break;
        }
      }
      int liftAfter = c.liftAfter;
      if (c.typical) {
        // The draw needs the finger and impression set above, and its result then replaces the
        // whole specification, the lift included.
        const fptest::EverydaySwipe e = fptest::DrawEverydaySwipe(spec.finger, spec.impression);
        spec = e.spec;
        liftAfter = e.liftAfter;
      } else {
        spec.speed = c.speed;
        spec.drift = c.drift;
        spec.pressure = c.pressure;
        spec.noise = c.noise;
      }
      fptest::CapturedSwipe s = fptest::CaptureSwipe(spec, liftAfter);
      if (s.status == 1) SpoilImage(s, c.spoil);
      Row& r = rows[i];
      // Set before the early return and after the spoiling: a failed capture reports 0 rows, and a
      // cut swipe the 125 that are left.
      r.rows = s.height;
      if (s.status != 1) return;
      const vqfp::QualityParts parts = vqfp::MeasureQuality(vqfp::AnalyseRidges(s.View()));
      // Height comes before width in this call and in the extraction below, the reverse of the
      // order in GreyView.
      r.q = vqfp::SwipeQualityScore(s.image.data(), s.height, s.width);
      r.area = parts.usablePixels;
      r.clarity = parts.clarity;
      r.coherence = parts.coherence;
      r.contrast = parts.contrast;
      // The buffer has the size of a whole template region, as the length is known only after the
      // extraction. A positive result counts as one template in the last column.
      std::vector<uint8_t> t(vqfp::kTemplateRegionBytes);
      r.templ = vqfp::ExtractSwipeTemplate(s.image.data(), s.height, s.width, t.data()) > 0;
    });
    std::vector<int> q;
    double rowsSum = 0, area = 0, clarity = 0, coherence = 0, contrast = 0;
    int low = 0, templ = 0;
    for (const Row& r : rows) {
      q.push_back(r.q);
      // Quality 0 from a failed capture counts here as well.
      low += r.q < 5;
      rowsSum += r.rows;
      area += r.area;
      clarity += r.clarity;
      coherence += r.coherence;
      contrast += r.contrast;
      templ += r.templ;
    }
    // After sorting, the front, middle and back are the minimum, median and maximum. main()
    // refuses fewer than two fingers, so the list is not empty.
    std::sort(q.begin(), q.end());
    std::printf("%-26s %5d %5d %5d %5d %7.0f %6.0f %6.2f %6.2f %6.1f %6d\n", c.name, q.front(), q[q.size() / 2],
                q.back(), low, rowsSum / fingers, area / fingers, clarity / fingers, coherence / fingers,
                contrast / fingers, templ);
  }
}

// Every comparison with the matcher's inner figures, one line each.
bool WriteCsv(const fptest::AccuracyResult& r, const std::string& path, int threads) {
  // Each probe collects its lines in its own string. Parallel work then cannot mix them, and the
  // file comes out in probe order whatever the number of threads.
  std::vector<std::string> lines(r.probes.size());
  fptest::ParallelFor(static_cast<int>(r.probes.size()), threads, [&](int i) {
    const fptest::Probe& p = r.probes[i];
    if (!p.acquired) return;
    vqfp::TemplateData tp;
    vqfp::DecodeTemplate(p.probe.bytes.data(), static_cast<int>(p.probe.bytes.size()), &tp);
    for (const auto& e : r.enrolments) {
      if (!e.done) continue;
      // Slots 0 to 2: a finished enrolment must hold three templates.
      for (int k = 0; k < 3; ++k) {
        vqfp::TemplateData te;
        vqfp::DecodeTemplate(e.templates[k].bytes.data(), static_cast<int>(e.templates[k].bytes.size()), &te);
        vqfp::MatchDetail d;
        vqfp::MatchTemplates(tp, te, &d);
        char line[320];
        // The order of these values must match the header line written below. Angles are turned
        // from radians to degrees, and `genuine` is 1 when probe and enrolment are of the same
        // finger.
        std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%.2f,%.3f,%.2f,%.3f,%d,%d,%d,%.3f,%.4f\n",
                      p.finger, p.impression, e.finger, k, e.finger == p.finger, d.score, d.pairs, d.overlapA,
                      d.overlapB, d.overlapCells, d.flowGap * 180 / vqfp::kPi, d.closeness,
                      d.rotation * 180 / vqfp::kPi, d.raw, static_cast<int>(tp.minutiae.size()),
                      static_cast<int>(te.minutiae.size()), d.pulled, d.evidence, d.periodGap);
        lines[i] += line;
      }
    }
  });
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(
      f, "probe,impression,enrolled,slot,genuine,score,pairs,ovA,ovB,cells,gap,close,rot,raw,nP,nE,pulled,ev,pgap\n");
  for (const auto& l : lines) std::fputs(l.c_str(), f);
  // Buffered output may reach the disk only on closing, so a full disk can show up here; the
  // result of fclose decides whether the file counts as written.
  return std::fclose(f) == 0;
}

bool WriteTemplates(const fptest::AccuracyResult& r, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  for (const fptest::Probe& p : r.probes) {
    if (!p.acquired) continue;
    // Finger, impression, quality and size in units come first, then the bytes as two hex digits
    // each, so 0x0A is written as 0a.
    std::fprintf(f, "%d_%d %d %d ", p.finger, p.impression, p.quality, p.probe.units);
    for (uint8_t b : p.probe.bytes) std::fprintf(f, "%02x", b);
    std::fputc('\n', f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  fptest::AccuracyOptions o;
  bool details = false;
  bool quality = false;
  std::string csv, templates;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves `i` on to the option's value, so the loop does not take that value for an option. A
    // missing value ends the program with 2; text that is no number reads as 0.
    auto value = [&]() -> int {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return std::atoi(argv[++i]);
    };
    if (a == "--fingers")
      o.fingers = value();
    else if (a == "--first")
      o.firstFinger = value();
    else if (a == "--probes")
      o.probesPerFinger = value();
    else if (a == "--threads")
      o.threads = value();
    else if (a == "--details")
      details = true;
    else if (a == "--quality")
      quality = true;
    else if (a == "--csv") {
      if (i + 1 >= argc) return 2;
      csv = argv[++i];
    } else if (a == "--templates") {
      if (i + 1 >= argc) return 2;
      templates = argv[++i];
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Impostor attempts need a second finger. This also stops counts that were not numbers, which
  // read as 0.
  if (o.fingers < 2 || o.probesPerFinger < 1) return 2;
  // The quality table replaces the accuracy run, so --details, --csv and --templates have no
  // effect with it.
  if (quality) {
    PrintQualityTable(o.firstFinger, o.fingers, o.threads);
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  const fptest::AccuracyResult r = fptest::RunAccuracy(o);
  // Taken right after the run: printing and file writing are not in the time shown at the end.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  int enrolled = 0, swipes = 0, rejected = 0;
  for (const auto& e : r.enrolments) {
    // `done` adds 1 for a finger that finished its enrolment and 0 otherwise.
    enrolled += e.done;
    swipes += e.swipes;
    rejected += e.rejected;
  }
  int acquired = 0;
  for (const auto& p : r.probes) acquired += p.acquired;
  std::printf(
      "Synthetic fingers %d..%d; swipes drawn for everyday use (speed 2..16 rows per frame, drift\n"
      "spread 0.7, pressure 0.5..1.6, noise 0..2, one in seven lifted early), each through the\n"
      "emulated sensor and the capture.\n\n",
      o.firstFinger, o.firstFinger + o.fingers - 1);
  std::printf(
      "Enrolment: %d of %d fingers enrolled; %d swipes asked for (%.2f per finger), %d of them\n"
      "  rejected by the gate (shorter than 120 rows or quality 5 or less)\n",
      enrolled, o.fingers, swipes, static_cast<double>(swipes) / o.fingers, rejected);
  std::printf(
      "Verification swipes: %d (%d per finger), %d passed the gate (120 rows, quality 5 or more),\n"
      "  %d rejected by it (%.2f %%; the dialog asks for another swipe)\n",
      static_cast<int>(r.probes.size()), o.probesPerFinger, acquired, static_cast<int>(r.probes.size()) - acquired,
      Percent(1.0 - static_cast<double>(acquired) / std::max<size_t>(1, r.probes.size())));
  std::printf(
      "Attempts: %zu genuine, %zu impostor (every gated swipe against each enrolled finger; an\n"
      "  attempt is accepted when any of the finger's 3 scores reaches the level)\n",
      r.genuine.size(), r.impostor.size());
  PrintDistribution(r);
  std::printf("\n%6s %12s %12s %14s\n", "level", "false reject", "false accept", "(accepted)");
  for (int level = 2; level <= 12; ++level) {
    // The rate is multiplied by the number of attempts again to print a count. Rounding matters,
    // as a product of 6.9999 would be cut to 6.
    const double far = fptest::FalseAcceptRate(r.impostor, level);
    // The arrow marks 5, 7 and 9, the levels that PrintDriveFalseAccepts also uses; change both
    // together.
    std::printf("%6d %11.2f%% %11.4f%% %8d of %zu%s\n", level, Percent(fptest::FalseRejectRate(r.genuine, level)),
                Percent(far), static_cast<int>(std::lround(far * r.impostor.size())), r.impostor.size(),
                level == 5 || level == 7 || level == 9 ? "   <-" : "");
  }
  std::printf("\nEqual error rate: %.3f %%\n", Percent(fptest::EqualErrorRate(r.genuine, r.impostor)));
  PrintDriveFalseAccepts(r);
  PrintTemplateSizes(r);
  if (details) PrintDetails(r);
  // A run whose files could not be written is no measurement.
  if (!csv.empty() && !WriteCsv(r, csv, o.threads)) {
    std::fprintf(stderr, "cannot write %s\n", csv.c_str());
    return 1;
  }
  // Reached only if the CSV was written or not asked for; a failure there ends the run with 1
  // before this file is opened.
  if (!templates.empty() && !WriteTemplates(r, templates)) {
    std::fprintf(stderr, "cannot write %s\n", templates.c_str());
    return 1;
  }
  std::printf("\n(%.1f s wall time)\n", seconds);
  return 0;
}
