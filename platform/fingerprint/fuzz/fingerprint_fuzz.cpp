// Templates come back from the drive's private sectors and images from the
// capture: the matcher and the driver must take any bytes. The first byte
// chooses what the rest is:
//   0: two stored template regions with their sizes, as they are read back;
//   1: the makings of two well-formed templates (every path of the matcher);
//   2: an image of any content and size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fingerprint.h"
#include "fp_template.h"
#include "matcher.h"

namespace {

// Hands out the input byte by byte. Once it runs out, Byte gives 0 for good and at_ stays at
// size_, so a short input still makes a complete case.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Takes two bytes for a value in 0..limit - 1; a limit of 0 or less gives 0 and takes none.
  int Int(int limit) { return limit > 0 ? (Byte() | (Byte() << 8)) % limit : 0; }
  size_t Left() const { return size_ - std::min(at_, size_); }
  const uint8_t* Here() const { return data_ + std::min(at_, size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Aborts in every build, unlike assert, so that the fuzzer reports a broken rule as a crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

vqfp::TemplateData Made(Reader& r) {
  vqfp::TemplateData t;
  // The + 1 makes the largest side reachable, since Int stays below its limit.
  t.width = vqfp::kMinSide + r.Int(vqfp::kMaxWidth - vqfp::kMinSide + 1);
  t.height = vqfp::kMinSide + r.Int(vqfp::kMaxHeight - vqfp::kMinSide + 1);
  const int count = r.Int(vqfp::kMaxMinutiae + 1);
  for (int i = 0; i < count; ++i) {
    vqfp::Minutia m;
    m.x = static_cast<float>(r.Int(t.width));
    m.y = static_cast<float>(r.Int(t.height));
    // In the steps the stored form keeps: byte 64 gives pi / 2. Quality likewise takes one of 32
    // levels, 31 giving 1.0.
    m.direction = r.Byte() * 2 * vqfp::kPi / 256;
    m.kind = r.Byte() & 1 ? vqfp::MinutiaKind::kBifurcation : vqfp::MinutiaKind::kEnding;
    m.quality = (r.Byte() % 32) / 31.0f;
    t.minutiae.push_back(m);
  }
  // Rounded up, so a partly covered edge cell counts: a width of 100 gives 115 / 16 = 7 cells.
  t.cellCols = (t.width + vqfp::kCellSize - 1) / vqfp::kCellSize;
  t.cellRows = (t.height + vqfp::kCellSize - 1) / vqfp::kCellSize;
  const uint8_t fill = r.Byte();
  for (int i = 0; i < t.cellCols * t.cellRows; ++i) {
    // Modulo 181 keeps to 0 (no ridges) and 1..180. After the input ends every further cell equals
    // fill % 181, one even flow over the rest of the print.
    t.cellOrientation.push_back(static_cast<uint8_t>((fill + r.Byte()) % 181));
    t.cellPeriod.push_back(90);
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  switch (r.Byte() % 3) {
    case 0: {
      // Signed, so sizes below zero are tried too: byte 200 becomes -56.
      const int ua = static_cast<int8_t>(r.Byte()), ub = static_cast<int8_t>(r.Byte());
      std::vector<uint8_t> a(vqfp::kTemplateRegionBytes, 0), b(vqfp::kTemplateRegionBytes, 0);
      const size_t half = r.Left() / 2;
      // Whatever the input does not fill stays zero. With 7 bytes left, a gets 3 and b gets 4.
      std::memcpy(a.data(), r.Here(), std::min(half, a.size()));
      std::memcpy(b.data(), r.Here() + half, std::min(r.Left() - half, b.size()));
      const int score = vqfp::MatchSwipeTemplates(a.data(), ua, b.data(), ub);
      Check(score >= vqfp::kMatchFailed && score <= vqfp::kMaxMinutiae);
      break;
    }
    case 1: {
      // ta is drawn first; if it uses up the input, tb has the smallest sides and no minutiae.
      const vqfp::TemplateData ta = Made(r), tb = Made(r);
      std::vector<uint8_t> a = vqfp::EncodeTemplate(ta), b = vqfp::EncodeTemplate(tb);
      Check(vqfp::UnitsFor(static_cast<int>(a.size())) <= vqfp::kMaxTemplateUnits);
      const int ua = vqfp::UnitsFor(static_cast<int>(a.size())), ub = vqfp::UnitsFor(static_cast<int>(b.size()));
      // Zero padding up to the whole unit: 45 bytes become 3 units, 60 bytes.
      a.resize(static_cast<size_t>(ua) * vqfp::kTemplateUnit, 0);
      b.resize(static_cast<size_t>(ub) * vqfp::kTemplateUnit, 0);
      const int score = vqfp::MatchSwipeTemplates(a.data(), ua, b.data(), ub);
      // Stricter than for raw regions: well-formed templates may not be refused.
      Check(score >= 0 && score <= static_cast<int>(std::min(ta.minutiae.size(), tb.minutiae.size())));
      break;
    }
    default: {
      const int columns = vqfp::kMinSide + r.Int(256 - vqfp::kMinSide + 1);
      // Only whole rows count: 1,000 bytes at 200 columns make 5. Too few bytes for one row give
      // an image of 0 rows.
      const int rows = static_cast<int>(std::min<size_t>(r.Left() / columns, 400));
      std::vector<uint8_t> image(r.Here(), r.Here() + static_cast<size_t>(rows) * columns);
      const int quality = vqfp::SwipeQualityScore(image.data(), rows, columns);
      Check(quality >= 0 && quality <= 10);
      std::vector<uint8_t> t(vqfp::kTemplateRegionBytes, 0xEE);
      const int units = vqfp::ExtractSwipeTemplate(image.data(), rows, columns, t.data());
      Check(units >= 0 && units <= vqfp::kMaxTemplateUnits);
      Check(quality < 5 || units > 0);  // a usable score promises a template
      // The 0xEE fill shows writes past the reported units: with 3 units, bytes from 60 on must be
      // unchanged, with 0 the whole buffer.
      Check(std::all_of(t.begin() + units * vqfp::kTemplateUnit, t.end(), [](uint8_t v) { return v == 0xEE; }));
      if (units > 0) Check(vqfp::MatchSwipeTemplates(t.data(), units, t.data(), units) >= 0);
      break;
    }
  }
  return 0;
}
