#include "fingerprint.h"

#include <cstring>
#include <exception>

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

int ExtractInto(const GreyView& view, uint8_t* out) {
  const Features features = ExtractFeatures(view);
  if (features.field.MaskedBlocks() < kMinTemplateBlocks ||
      static_cast<int>(features.minutiae.size()) < kMinTemplateMinutiae ||
      QualityScore(MeasureQuality(features.field)) == 0) {
    return 0;
  }
  const std::vector<uint8_t> bytes = EncodeTemplate(MakeTemplate(features));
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
    return ImageQuality(GreyView{image, columns, rows});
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
