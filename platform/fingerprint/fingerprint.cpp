#include "fingerprint.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "fp_template.h"
#include "matcher.h"
#include "minutiae.h"
#include "quality.h"

namespace vqfp {

namespace {

// What a template needs: a ridge area of at least this many blocks (about
// 192 x 60 pixels), an image of quality above 0, and this many minutiae;
// less says too little about a finger.
constexpr int kMinTemplateBlocks = 180;
constexpr int kMinTemplateMinutiae = 8;
// A swipe that gives no template is never scored as good enough to use.
constexpr int kQualityWithoutTemplate = 4;

struct Analysis {
  Features features;
  int quality = 0;
  bool minutiaeFound = false;

  bool TemplateWorthy() const {
    return minutiaeFound && quality > 0 && features.field.MaskedBlocks() >= kMinTemplateBlocks &&
           static_cast<int>(features.minutiae.size()) >= kMinTemplateMinutiae;
  }
};

// The callers score an image and then ask for its template: the analysis of
// the last image is kept, with a copy of the image it belongs to.
struct LastAnalysis {
  std::mutex lock;
  std::vector<uint8_t> image;
  int width = 0;
  int height = 0;
  Analysis analysis;
};

LastAnalysis& Last() {
  static LastAnalysis last;
  return last;
}

// The image's ridge field and quality; its minutiae too when `minutiae` is
// set or the quality passes the verification gate (the score then also
// answers for the template).
Analysis Analyse(const GreyView& view, bool minutiae) {
  const size_t bytes = static_cast<size_t>(view.width) * view.height;
  LastAnalysis& last = Last();
  Analysis a;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(last.lock);
    if (last.width == view.width && last.height == view.height &&
        std::memcmp(last.image.data(), view.pixels, bytes) == 0) {
      if (last.analysis.minutiaeFound || !minutiae) return last.analysis;
      // Scored without minutiae: only they are still to find.
      a = last.analysis;
      known = true;
    }
  }
  if (!known) {
    a.features.field = AnalyseRidges(view);
    a.quality = QualityScore(MeasureQuality(a.features.field));
  }
  if (minutiae || a.quality > kQualityWithoutTemplate) {
    a.features.minutiae = FindMinutiae(view, &a.features.field);
    a.minutiaeFound = true;
    if (!a.TemplateWorthy()) a.quality = std::min(a.quality, kQualityWithoutTemplate);
    a.quality = std::min(a.quality, MinutiaeQualityCap(static_cast<int>(a.features.minutiae.size())));
  }
  std::lock_guard<std::mutex> hold(last.lock);
  last.image.assign(view.pixels, view.pixels + bytes);
  last.width = view.width;
  last.height = view.height;
  last.analysis = a;
  return a;
}

int ExtractInto(const GreyView& view, uint8_t* out) {
  const Analysis a = Analyse(view, true);
  if (!a.TemplateWorthy()) return 0;
  const std::vector<uint8_t> bytes = EncodeTemplate(MakeTemplate(a.features));
  const int units = UnitsFor(static_cast<int>(bytes.size()));
  if (units > kMaxTemplateUnits) return 0;  // the format is sized so that this cannot happen
  std::memcpy(out, bytes.data(), bytes.size());
  std::memset(out + bytes.size(), 0, static_cast<size_t>(units) * kTemplateUnit - bytes.size());
  return units;
}

}  // namespace

void PrepareTables() {
  PrepareFilterBank();
  const uint8_t none = 0;
  Crc32(&none, 1);
}

int SwipeQualityScore(const uint8_t* image, int rows, int columns) noexcept {
  if (image == nullptr || !UsableSize(columns, rows)) return 0;
  try {
    return Analyse(GreyView{image, columns, rows}, false).quality;
  } catch (const std::exception&) {
    return 0;
  }
}

int ExtractSwipeTemplate(const uint8_t* image, int rows, int columns, uint8_t* out) noexcept {
  if (image == nullptr || out == nullptr || !UsableSize(columns, rows)) return 0;
  try {
    return ExtractInto(GreyView{image, columns, rows}, out);
  } catch (const std::exception&) {
    return 0;
  }
}

int MatchSwipeTemplates(const uint8_t* a, int unitsA, const uint8_t* b, int unitsB) noexcept {
  if (a == nullptr || b == nullptr) return kMatchNoTemplate;
  constexpr int kMaxUnits = kTemplateRegionBytes / kTemplateUnit;
  if (unitsA < 1 || unitsB < 1 || unitsA > kMaxUnits || unitsB > kMaxUnits) return kMatchBadSize;
  try {
    TemplateData ta, tb;
    if (DecodeTemplate(a, unitsA * kTemplateUnit, &ta) != DecodeStatus::kOk ||
        DecodeTemplate(b, unitsB * kTemplateUnit, &tb) != DecodeStatus::kOk) {
      return kMatchBadTemplate;
    }
    return MatchTemplates(ta, tb);
  } catch (const std::exception&) {
    return kMatchFailed;
  }
}

}  // namespace vqfp
