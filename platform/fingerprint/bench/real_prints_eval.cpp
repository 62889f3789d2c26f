// Accuracy and speed of the swipe quality, templates and matcher on a folder
// of real fingerprint images named <finger>_<impression>.png (or .pgm).
//
//   real_prints_eval <folder> [--dpi N] [--strip W] [--quiet] [--dump F] [--templates F]
//
// Images are brought to the sensor's 500 dpi, centred on the print and cut
// to what the analysis takes (at most 512 x 512), or with --strip to a band
// W pixels wide and at most 400 rows long, as the narrow swipe sensor sees a
// finger. Reports per level the false rejects over all pairs of one finger
// and the false accepts over all pairs of different fingers (the later
// impression as the probe; an image without a template scores 0), the equal
// error rate, the quality histogram and the median genuine score by quality,
// the enrolment rule of the programs (three swipes of quality above 5, two
// pairs agreeing or a fourth swipe) on each finger's first impressions with
// the rest verified against the three stored templates, and the median time
// per quality score, template and match, and the pairing share (paired
// minutiae over the fewer in the common area, mean over genuine pairs).
// Ends with one summary line.
// --dump writes the matcher's inner figures of every pair to a CSV file.
// --templates writes each image's quality and template bytes (hex), one line
// per image, so that a change meant to be only faster can be compared byte
// for byte.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "fp_template.h"
#include "grey_image.h"
#include "matcher.h"
#include "minutiae.h"
#include "quality.h"

namespace {

constexpr int kVerifyGate = 5;  // quality the verification dialog takes
constexpr int kEnrolGate = 6;   // quality the enrolment dialog takes
constexpr int kPairAgrees = 2;  // score at which two enrolment swipes agree
constexpr int kMinRows = 120;   // shorter swipes are rejected unscored
constexpr int kMaxSide = 512;
constexpr int kStripRows = 400;

struct Print {
  std::string name;
  int finger = 0;
  int impression = 0;
  fpbench::GreyImage image;
  int quality = 0;
  std::vector<uint8_t> tmpl;
  int units = 0;
  double qualityMs = 0, templateMs = 0;
};

struct Pair {
  int probe = 0, stored = 0;
  bool genuine = false;
  int score = 0;
  float raw = 0;
  vqfp::MatchDetail detail;
  int minutiaeProbe = 0, minutiaeStored = 0;
};

// Times are the thread's processor time: on a shared, busy machine the wall
// clock measures the other jobs as well.
struct Clock {
  using time_point = double;  // milliseconds
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
};
double Ms(Clock::time_point a, Clock::time_point b) { return b - a; }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

int Score(const Print& probe, const Print& stored, float* raw, double* ms, Pair* pair = nullptr) {
  if (probe.units == 0 || stored.units == 0) {
    *raw = 0;
    return 0;
  }
  const auto t0 = Clock::now();
  const int s = vqfp::MatchSwipeTemplates(probe.tmpl.data(), probe.units, stored.tmpl.data(), stored.units);
  const auto t1 = Clock::now();
  if (ms) *ms = Ms(t0, t1);
  vqfp::TemplateData a, b;
  vqfp::DecodeTemplate(probe.tmpl.data(), probe.units * vqfp::kTemplateUnit, &a);
  vqfp::DecodeTemplate(stored.tmpl.data(), stored.units * vqfp::kTemplateUnit, &b);
  vqfp::MatchDetail d;
  vqfp::MatchTemplates(a, b, &d);
  *raw = d.raw;
  if (pair) {
    pair->detail = d;
    pair->minutiaeProbe = static_cast<int>(a.minutiae.size());
    pair->minutiaeStored = static_cast<int>(b.minutiae.size());
  }
  return std::max(s, 0);
}

// Equal error rate over the raw scores: the crossing of the false-reject and
// false-accept curves, interpolated between the thresholds that bracket it.
double EqualErrorRate(const std::vector<float>& genuine, const std::vector<float>& impostor) {
  if (genuine.empty() || impostor.empty()) return 0;
  std::vector<float> thresholds(genuine);
  thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
  thresholds.push_back(-1);
  thresholds.push_back(1e9f);
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  double prevFrr = 0, prevFar = 1;
  for (float t : thresholds) {
    const double frr =
        static_cast<double>(std::count_if(genuine.begin(), genuine.end(), [&](float s) { return s < t; })) /
        genuine.size();
    const double far =
        static_cast<double>(std::count_if(impostor.begin(), impostor.end(), [&](float s) { return s >= t; })) /
        impostor.size();
    if (frr >= far) {
      // Between (prevFrr, prevFar) and (frr, far) the two curves cross.
      const double d0 = prevFar - prevFrr, d1 = frr - far;
      const double u = (d0 + d1) > 0 ? d0 / (d0 + d1) : 0;
      return prevFrr + u * (frr - prevFrr);
    }
    prevFrr = frr;
    prevFar = far;
  }
  return 1;
}

struct EnrolOutcome {
  bool done = false;
  std::array<int, 3> templates{};  // indices into the prints
  int used = 0;                    // impressions taken by the enrolment
};

// The enrolment dialog's rule over a finger's impressions in order.
EnrolOutcome Enrol(const std::vector<Print>& prints, const std::vector<int>& impressions) {
  EnrolOutcome e;
  std::vector<int> slots;
  int state = 0;  // 0: filling A, B, C; 4: waiting for the extra swipe
  auto agree = [&](int a, int b) {
    float raw;
    return Score(prints[a], prints[b], &raw, nullptr) >= kPairAgrees;
  };
  for (size_t k = 0; k < impressions.size(); ++k) {
    const int i = impressions[k];
    e.used = static_cast<int>(k) + 1;
    const Print& p = prints[i];
    if (p.image.height < kMinRows || p.quality < kEnrolGate) continue;
    if (state == 4) {
      // The extra swipe replaces C (the pair kept in A and B).
      if (p.units > 0 && (agree(slots[0], i) || agree(slots[1], i))) {
        e.done = true;
        e.templates = {slots[0], slots[1], i};
        return e;
      }
      continue;
    }
    slots.push_back(i);
    if (slots.size() < 3) continue;
    const bool ab = agree(slots[0], slots[1]), ac = agree(slots[0], slots[2]), bc = agree(slots[1], slots[2]);
    const int agreeing = ab + ac + bc;
    if (agreeing >= 2) {
      e.done = true;
      e.templates = {slots[0], slots[1], slots[2]};
      return e;
    }
    if (agreeing == 1) {
      if (ac)
        slots = {slots[0], slots[2]};
      else if (bc)
        slots = {slots[1], slots[2]};
      else
        slots = {slots[0], slots[1]};
      state = 4;
    } else {
      slots.clear();
    }
  }
  return e;
}

bool ParseName(const std::string& file, int* finger, int* impression) {
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = file.substr(dot + 1);
  if (ext != "png" && ext != "PNG" && ext != "pgm" && ext != "PGM") return false;
  const std::string stem = file.substr(0, dot);
  const size_t us = stem.rfind('_');
  if (us == std::string::npos || us == 0 || us + 1 >= stem.size()) return false;
  char* end = nullptr;
  *finger = static_cast<int>(std::strtol(stem.c_str(), &end, 10));
  if (end != stem.c_str() + us) return false;
  *impression = static_cast<int>(std::strtol(stem.c_str() + us + 1, &end, 10));
  return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, dump, templates;
  double dpi = 500;
  int strip = 0;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--dpi") && i + 1 < argc)
      dpi = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--strip") && i + 1 < argc)
      strip = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--quiet"))
      quiet = true;
    else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc)
      dump = argv[++i];
    else if (!std::strcmp(argv[i], "--templates") && i + 1 < argc)
      templates = argv[++i];
    else if (argv[i][0] != '-')
      folder = argv[i];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (folder.empty() || dpi < 100 || dpi > 2000 || strip < 0 || (strip > 0 && strip < 16)) {
    std::fprintf(stderr, "usage: %s <folder> [--dpi N] [--strip W] [--quiet] [--dump F] [--templates F]\n", argv[0]);
    return 2;
  }

  std::vector<Print> prints;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    std::fprintf(stderr, "cannot read %s\n", folder.c_str());
    return 1;
  }
  while (dirent* e = readdir(dir)) {
    Print p;
    p.name = e->d_name;
    if (!ParseName(p.name, &p.finger, &p.impression)) continue;
    fpbench::GreyImage raw;
    std::string error;
    if (!fpbench::ReadGreyImage(folder + "/" + p.name, &raw, &error)) {
      std::fprintf(stderr, "%s: %s\n", p.name.c_str(), error.c_str());
      continue;
    }
    const fpbench::GreyImage scaled = fpbench::Resample(raw, 500.0 / dpi);
    double cx, cy;
    fpbench::InkCentre(scaled, &cx, &cy);
    p.image =
        strip ? fpbench::Crop(scaled, cx, cy, strip, kStripRows) : fpbench::Crop(scaled, cx, cy, kMaxSide, kMaxSide);
    prints.push_back(std::move(p));
  }
  closedir(dir);
  std::sort(prints.begin(), prints.end(), [](const Print& a, const Print& b) {
    return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
  });
  if (prints.size() < 2) {
    std::fprintf(stderr, "fewer than two images in %s\n", folder.c_str());
    return 1;
  }

  vqfp::PrepareTables();
  // As the dialogs do it: the quality score, then the template of the same image.
  for (Print& p : prints) {
    const auto t0 = Clock::now();
    p.quality = vqfp::SwipeQualityScore(p.image.pixels.data(), p.image.height, p.image.width);
    const auto t1 = Clock::now();
    p.tmpl.assign(vqfp::kTemplateRegionBytes, 0);
    p.units = vqfp::ExtractSwipeTemplate(p.image.pixels.data(), p.image.height, p.image.width, p.tmpl.data());
    const auto t2 = Clock::now();
    p.qualityMs = Ms(t0, t1);
    p.templateMs = Ms(t1, t2);
  }
  // A run whose files could not be written is no measurement.
  std::string unwritten;
  auto closed = [&](FILE* f, const std::string& path) {
    if (std::fclose(f) != 0 && unwritten.empty()) unwritten = path;
  };
  auto opened = [&](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f && unwritten.empty()) unwritten = path;
    return f;
  };
  if (!templates.empty()) {
    if (FILE* f = opened(templates)) {
      for (const Print& p : prints) {
        std::fprintf(f, "%s %d %d ", p.name.c_str(), p.quality, p.units);
        for (int i = 0; i < p.units * vqfp::kTemplateUnit; ++i) std::fprintf(f, "%02x", p.tmpl[i]);
        std::fputc('\n', f);
      }
      closed(f, templates);
    }
  }
  // The template on its own, of an image not seen just before.
  std::vector<double> qualityMs, templateMs, coldTemplateMs, matchMs;
  for (const Print& p : prints) {
    qualityMs.push_back(p.qualityMs);
    templateMs.push_back(p.templateMs);
  }
  for (size_t i = 0; i < prints.size(); ++i) {
    const Print& p = prints[(i * 7 + 3) % prints.size()];
    std::vector<uint8_t> scratch(vqfp::kTemplateRegionBytes);
    const auto t0 = Clock::now();
    vqfp::ExtractSwipeTemplate(p.image.pixels.data(), p.image.height, p.image.width, scratch.data());
    coldTemplateMs.push_back(Ms(t0, Clock::now()));
  }

  std::vector<Pair> pairs;
  for (size_t i = 0; i < prints.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      Pair p;
      p.probe = static_cast<int>(i);
      p.stored = static_cast<int>(j);
      p.genuine = prints[i].finger == prints[j].finger;
      double ms = -1;
      p.score = Score(prints[i], prints[j], &p.raw, &ms, &p);
      if (ms >= 0) matchMs.push_back(ms);
      pairs.push_back(p);
    }
  }
  if (!dump.empty()) {
    if (FILE* f = opened(dump)) {
      std::fprintf(
          f,
          "genuine,probe,stored,qp,qs,np,ns,score,raw,pairs,overlapA,overlapB,cells,flowGap,rotation,closeness,"
          "pulled,evidence,periodGap\n");
      for (const Pair& p : pairs) {
        const vqfp::MatchDetail& d = p.detail;
        std::fprintf(f, "%d,%s,%s,%d,%d,%d,%d,%d,%.3f,%d,%d,%d,%d,%.4f,%.4f,%.3f,%d,%.3f,%.4f\n", p.genuine,
                     prints[p.probe].name.c_str(), prints[p.stored].name.c_str(), prints[p.probe].quality,
                     prints[p.stored].quality, p.minutiaeProbe, p.minutiaeStored, p.score, p.raw, d.pairs, d.overlapA,
                     d.overlapB, d.overlapCells, d.flowGap, d.rotation, d.closeness, d.pulled, d.evidence, d.periodGap);
      }
      closed(f, dump);
    }
    if (FILE* f = opened(dump + ".images.csv")) {
      std::fprintf(f, "name,quality,units,pixels,clarity,coherence,contrast,minutiae,grain\n");
      for (const Print& p : prints) {
        const vqfp::GreyView view{p.image.pixels.data(), p.image.width, p.image.height};
        const vqfp::Features features = vqfp::ExtractFeatures(view);
        const vqfp::QualityParts q = vqfp::MeasureQuality(features.field);
        std::fprintf(f, "%s,%d,%d,%d,%.3f,%.3f,%.1f,%zu,%.3f\n", p.name.c_str(), p.quality, p.units, q.usablePixels,
                     q.clarity, q.coherence, q.contrast, features.minutiae.size(), q.grain);
      }
      closed(f, dump + ".images.csv");
    }
  }
  std::vector<float> gRaw, iRaw;
  for (const Pair& p : pairs) (p.genuine ? gRaw : iRaw).push_back(p.raw);

  std::map<int, int> fingers;
  int withTemplate = 0;
  for (const Print& p : prints) {
    ++fingers[p.finger];
    withTemplate += p.units > 0;
  }
  int minW = 1 << 30, maxW = 0, minH = 1 << 30, maxH = 0;
  for (const Print& p : prints) {
    minW = std::min(minW, p.image.width);
    maxW = std::max(maxW, p.image.width);
    minH = std::min(minH, p.image.height);
    maxH = std::max(maxH, p.image.height);
  }
  std::printf("%s: %zu images of %zu fingers at %.0f dpi, as %d..%d x %d..%d pixels%s\n", folder.c_str(), prints.size(),
              fingers.size(), dpi, minW, maxW, minH, maxH, strip ? " (strips)" : "");
  std::printf("%zu genuine and %zu impostor pairs; %d images give a template\n\n", gRaw.size(), iRaw.size(),
              withTemplate);

  std::printf("%6s %8s %9s %14s\n", "level", "FRR %", "FAR %", "(impostors in)");
  std::map<int, std::pair<double, double>> rates;
  for (int level = 2; level <= 12; ++level) {
    int fr = 0, fa = 0;
    for (const Pair& p : pairs) {
      if (p.genuine)
        fr += p.score < level;
      else
        fa += p.score >= level;
    }
    const double frr = gRaw.empty() ? 0 : 100.0 * fr / gRaw.size();
    const double far = iRaw.empty() ? 0 : 100.0 * fa / iRaw.size();
    rates[level] = {frr, far};
    if (!quiet || (level >= 5 && level <= 9)) std::printf("%6d %8.2f %9.3f %14d\n", level, frr, far, fa);
  }
  const double eer = 100.0 * EqualErrorRate(gRaw, iRaw);
  std::printf("EER %.2f %%\n", eer);
  float topImpostor = 0;
  for (float s : iRaw) topImpostor = std::max(topImpostor, s);
  std::sort(gRaw.begin(), gRaw.end());
  std::vector<float> iSorted(iRaw);
  std::sort(iSorted.begin(), iSorted.end());
  const auto at = [](const std::vector<float>& v, double q) {
    return v.empty() ? 0.0f : v[static_cast<size_t>(q * (v.size() - 1))];
  };
  std::printf(
      "raw scores: genuine 5 %% %.2f, 10 %% %.2f, median %.2f; impostor 99 %% %.2f, 99.9 %% %.2f, highest %.2f\n",
      at(gRaw, 0.05), at(gRaw, 0.10), at(gRaw, 0.5), at(iSorted, 0.99), at(iSorted, 0.999), topImpostor);

  // Quality.
  std::map<int, int> histogram;
  int refused = 0;
  for (const Print& p : prints) {
    ++histogram[p.quality];
    refused += p.image.height < kMinRows || p.quality < kVerifyGate;
  }
  const double refusedPct = 100.0 * refused / prints.size();
  std::printf("\nquality histogram (gate %d: %d of %zu refused, %.1f %%)\n", kVerifyGate, refused, prints.size(),
              refusedPct);
  std::map<int, std::vector<double>> byQuality;  // the lower quality of the pair
  for (const Pair& p : pairs) {
    if (!p.genuine) continue;
    byQuality[std::min(prints[p.probe].quality, prints[p.stored].quality)].push_back(p.score);
  }
  std::printf("%8s %7s %22s\n", "quality", "images", "median genuine score");
  for (int q = 0; q <= 10; ++q) {
    if (!histogram.count(q) && !byQuality.count(q)) continue;
    std::printf("%8d %7d", q, histogram.count(q) ? histogram[q] : 0);
    if (byQuality.count(q))
      std::printf(" %14.1f (%zu pairs)\n", Median(byQuality[q]), byQuality[q].size());
    else
      std::printf("\n");
  }

  // The programs' enrolment and verification.
  int enrolled = 0, verifySwipes = 0, gated = 0, refusedAt7 = 0;
  for (const auto& f : fingers) {
    std::vector<int> own;
    for (size_t i = 0; i < prints.size(); ++i)
      if (prints[i].finger == f.first) own.push_back(static_cast<int>(i));
    const EnrolOutcome e = Enrol(prints, own);
    if (!quiet) {
      std::printf("finger %d: %s after %d impressions\n", f.first, e.done ? "enrolled" : "NOT enrolled", e.used);
    }
    if (!e.done) continue;
    ++enrolled;
    for (size_t k = e.used; k < own.size(); ++k) {
      const Print& p = prints[own[k]];
      ++verifySwipes;
      if (p.image.height < kMinRows || p.quality < kVerifyGate) {
        ++gated;
        continue;
      }
      int best = 0;
      for (int t : e.templates) {
        float raw;
        best = std::max(best, Score(p, prints[t], &raw, nullptr));
      }
      refusedAt7 += best < 7;
    }
  }
  const double enrolPct = 100.0 * enrolled / fingers.size();
  const int passedGate = verifySwipes - gated;
  const double verifyRefusedPct = passedGate ? 100.0 * refusedAt7 / passedGate : 0;
  const double verifyAllPct = verifySwipes ? 100.0 * (refusedAt7 + gated) / verifySwipes : 0;
  std::printf(
      "\nenrolment: %d of %zu fingers (%.0f %%); verification at level 7: %d of %d swipes past the gate refused "
      "(%.1f %%), %.1f %% counting the %d the gate stopped\n",
      enrolled, fingers.size(), enrolPct, refusedAt7, passedGate, verifyRefusedPct, verifyAllPct, gated);

  const double tq = Median(qualityMs), tt = Median(templateMs), tc = Median(coldTemplateMs), tm = Median(matchMs);
  std::printf("\nmedian time: quality %.2f ms, template after it %.2f ms, template alone %.2f ms, match %.3f ms\n", tq,
              tt, tc, tm);
  std::vector<int> units;
  for (const Print& p : prints)
    if (p.units) units.push_back(p.units);
  std::sort(units.begin(), units.end());
  if (!units.empty()) {
    std::printf("template sizes %d..%d units, median %d\n", units.front(), units.back(), units[units.size() / 2]);
  }

  // How many of the minutiae both prints show in their common area find a
  // partner, averaged over the genuine pairs that have such an area: the
  // repeatability of the extraction as the matcher sees it.
  double shareSum = 0;
  int shareCount = 0;
  for (const Pair& p : pairs) {
    const int common = std::min(p.detail.overlapA, p.detail.overlapB);
    if (!p.genuine || common <= 0) continue;
    shareSum += static_cast<double>(p.detail.pairs) / common;
    ++shareCount;
  }
  const double share = shareCount ? shareSum / shareCount : 0;
  std::printf("pairing share of genuine pairs: %.3f over %d pairs with a common area\n", share, shareCount);

  std::string set = folder;
  while (!set.empty() && set.back() == '/') set.pop_back();
  set = set.substr(set.rfind('/') + 1);
  std::printf(
      "\nSUMMARY %-14s %-5s FRR5 %5.1f FRR7 %5.1f FRR9 %5.1f | FAR5 %5.2f FAR7 %5.2f FAR9 %5.2f | EER %5.2f | "
      "gate %4.1f | enrol %3.0f verify %4.1f (%4.1f) | q %5.1f t %5.1f m %5.3f ms | share %5.3f\n",
      set.c_str(), strip ? std::to_string(strip).c_str() : "whole", rates[5].first, rates[7].first, rates[9].first,
      rates[5].second, rates[7].second, rates[9].second, eer, refusedPct, enrolPct, verifyRefusedPct, verifyAllPct, tq,
      tc, tm, share);
  if (!unwritten.empty()) {
    std::fprintf(stderr, "cannot write %s\n", unwritten.c_str());
    return 1;
  }
  return 0;
}
