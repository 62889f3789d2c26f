/*
 * Turns analysed ridge features into a compact, checksummed byte string and back. MakeTemplate
 * averages the ridge field into cells and rounds the minutiae to the steps the bytes can hold,
 * EncodeTemplate packs that, and DecodeTemplate checks the bytes before rebuilding the same data.
 * The layout is a header, four bytes per minutia, then one orientation byte and one period byte
 * per cell. Encoder and decoder must change together, as each spells out the offsets and bit
 * fields itself.
 */
#include "fp_template.h"

#include "byte_order.h"

#include <algorithm>
#include <cmath>

namespace vqfp {

namespace {

constexpr uint8_t kMarker0 = 'Q';
constexpr uint8_t kMarker1 = 'F';
constexpr uint8_t kVersion = 1;
constexpr int kMaxCoordinate = 511;  // 9 bits

// The largest image the analysis takes still gives a template that fits the
// signed length byte.
static_assert(kTemplateHeaderBytes + 4 * kMaxMinutiae +
                      2 * ((kMaxWidth + kCellSize - 1) / kCellSize) * ((kMaxHeight + kCellSize - 1) / kCellSize) <=
                  kMaxTemplateBytes,
              "the largest template must fit 127 units");
static_assert(kMaxWidth - 1 <= kMaxCoordinate && kMaxHeight - 1 <= kMaxCoordinate, "coordinates take 9 bits");
// MakeTemplate relies on this when it maps cell cx to block columns 2 * cx and 2 * cx + 1.
static_assert(kCellSize == 2 * kBlock, "a cell is 2 x 2 blocks");

using byteorder::GetLe16;
using byteorder::GetLe32;
using byteorder::PutLe16;

}  // namespace

// Reflected CRC-32, one table lookup per byte; the ASCII digits 123456789 give 0xCBF43926. The
// table is built on the first call, which is why PrepareTables makes a one-byte call.
uint32_t Crc32(const uint8_t* data, size_t size) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Cells store degrees plus one, so byte 91 is 90 degrees. Byte 0 marks a cell without an
// orientation and would come out as -1 degree here, so test for it first.
float TemplateData::CellAngle(int cx, int cy) const { return (cellOrientation[cy * cellCols + cx] - 1) * kPi / 180.0f; }

TemplateData MakeTemplate(const Features& features) {
  TemplateData t;
  const RidgeField& f = features.field;
  if (f.cols == 0) return t;
  t.width = f.width;
  t.height = f.height;
  t.cellCols = (f.width + kCellSize - 1) / kCellSize;
  t.cellRows = (f.height + kCellSize - 1) / kCellSize;
  t.cellOrientation.assign(static_cast<size_t>(t.cellCols) * t.cellRows, 0);
  t.cellPeriod.assign(t.cellOrientation.size(), 0);
  for (int cy = 0; cy < t.cellRows; ++cy) {
    for (int cx = 0; cx < t.cellCols; ++cx) {
      double sx = 0, sy = 0, period = 0;
      int n = 0;
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          const int bx = 2 * cx + i, by = 2 * cy + j;
          if (!f.Masked(bx, by)) continue;
          // Ridge orientations repeat after 180 degrees, so the angles are doubled before
          // averaging: 179 and 1 become 358 and 2 and average to 0, not 90.
          const float a = 2 * f.orientation[f.Index(bx, by)];
          sx += std::cos(a);
          sy += std::sin(a);
          period += f.period[f.Index(bx, by)];
          ++n;
        }
      }
      // With fewer than two masked blocks, both bytes of the cell stay 0.
      if (n < 2) continue;
      double theta = 0.5 * std::atan2(sy, sx);
      if (theta < 0) theta += kPi;
      // The remainder catches angles that round up: 179.7 becomes 180, then 0. The stored byte
      // thus stays within 1..180, the limit DecodeTemplate enforces.
      const int degrees = static_cast<int>(std::lround(theta * 180.0 / kPi)) % 180;
      const size_t k = static_cast<size_t>(cy) * t.cellCols + cx;
      t.cellOrientation[k] = static_cast<uint8_t>(degrees + 1);
      // Mean period in tenths: 8.5 is stored as 85, and anything above 25.4 or so ends at 255. The
      // lower bound of 1 keeps 0 for unset cells.
      t.cellPeriod[k] = static_cast<uint8_t>(std::clamp(std::lround(10.0 * period / n), 1L, 255L));
    }
  }
  const size_t count = std::min<size_t>(features.minutiae.size(), kMaxMinutiae);
  for (size_t i = 0; i < count; ++i) {
    Minutia m = features.minutiae[i];
    // Rounding can step past the edge: in a width of 200, 199.6 becomes 200 and is pulled back to
    // 199, since DecodeTemplate refuses x >= width.
    m.x = static_cast<float>(std::clamp<long>(std::lround(m.x), 0, t.width - 1));
    m.y = static_cast<float>(std::clamp<long>(std::lround(m.y), 0, t.height - 1));
    // A full turn is 256 steps; a direction that rounds to 256 wraps to 0.
    const int dir = static_cast<int>(std::lround(WrapDirection(m.direction) * 256.0 / (2 * kPi))) & 0xFF;
    m.direction = dir * 2 * kPi / 256.0f;
    m.quality = std::clamp<long>(std::lround(m.quality * 31), 0, 31) / 31.0f;
    t.minutiae.push_back(m);
  }
  return t;
}

std::vector<uint8_t> EncodeTemplate(const TemplateData& t) {
  const size_t cells = t.cellOrientation.size();
  const size_t length = kTemplateHeaderBytes + 4 * t.minutiae.size() + 2 * cells;
  std::vector<uint8_t> b(length, 0);
  b[0] = kMarker0;
  b[1] = kMarker1;
  b[2] = kVersion;
  b[3] = 0;
  PutLe16(&b[4], static_cast<uint16_t>(length));
  PutLe16(&b[6], static_cast<uint16_t>(t.width));
  PutLe16(&b[8], static_cast<uint16_t>(t.height));
  b[10] = static_cast<uint8_t>(t.minutiae.size());
  b[11] = kCellSize;
  b[12] = static_cast<uint8_t>(t.cellCols);
  b[13] = static_cast<uint8_t>(t.cellRows);
  size_t at = kTemplateHeaderBytes;
  for (const Minutia& m : t.minutiae) {
    const uint32_t x = static_cast<uint32_t>(std::lround(m.x)) & 0x1FF;
    const uint32_t y = static_cast<uint32_t>(std::lround(m.y)) & 0x1FF;
    const uint32_t dir = static_cast<uint32_t>(std::lround(WrapDirection(m.direction) * 256.0 / (2 * kPi))) & 0xFF;
    const uint32_t kind = m.kind == MinutiaKind::kBifurcation ? 1 : 0;
    const uint32_t q = static_cast<uint32_t>(std::clamp<long>(std::lround(m.quality * 31), 0, 31));
    // Bits 0-8 hold x, 9-17 y, 18-25 direction, 26 kind and 27-31 quality. An ending at x 3, y 2
    // with direction and quality 0 gives 3 + 2 * 512 = 1027.
    const uint32_t word = x | (y << 9) | (dir << 18) | (kind << 26) | (q << 27);
    for (int k = 0; k < 4; ++k) b[at++] = static_cast<uint8_t>(word >> (8 * k));
  }
  std::copy(t.cellOrientation.begin(), t.cellOrientation.end(), b.begin() + at);
  at += cells;
  std::copy(t.cellPeriod.begin(), t.cellPeriod.end(), b.begin() + at);
  // The checksum covers the whole template with its own bytes 16..19 still zero, so every other
  // byte must be written before this.
  const uint32_t crc = Crc32(b.data(), b.size());
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<uint8_t>(crc >> (8 * k));
  return b;
}

// `available` may include padding beyond the encoded length, which is ignored. `out` is assigned
// only on success.
DecodeStatus DecodeTemplate(const uint8_t* bytes, int available, TemplateData* out) {
  if (bytes == nullptr || available < kTemplateHeaderBytes) return DecodeStatus::kTooShort;
  if (bytes[0] != kMarker0 || bytes[1] != kMarker1 || bytes[2] != kVersion || bytes[3] != 0) {
    return DecodeStatus::kBadMarker;
  }
  const int length = GetLe16(bytes + 4);
  if (length < kTemplateHeaderBytes || length > available || length > kTemplateRegionBytes) {
    return DecodeStatus::kBadLength;
  }
  // The checksum was taken with its own field zero, so that field is cleared in a copy and the
  // caller's bytes stay untouched.
  std::vector<uint8_t> copy(bytes, bytes + length);
  std::fill(copy.begin() + 16, copy.begin() + 20, 0);
  if (Crc32(copy.data(), copy.size()) != GetLe32(bytes + 16)) return DecodeStatus::kBadChecksum;

  TemplateData t;
  t.width = GetLe16(bytes + 6);
  t.height = GetLe16(bytes + 8);
  const int count = bytes[10];
  t.cellCols = bytes[12];
  t.cellRows = bytes[13];
  const bool sane = UsableSize(t.width, t.height) && bytes[11] == kCellSize && count <= kMaxMinutiae &&
                    t.cellCols == (t.width + kCellSize - 1) / kCellSize &&
                    t.cellRows == (t.height + kCellSize - 1) / kCellSize && GetLe16(bytes + 14) == 0;
  if (!sane) return DecodeStatus::kBadContent;
  const size_t cells = static_cast<size_t>(t.cellCols) * t.cellRows;
  // An exact match keeps the minutia and cell reads below inside the checked length.
  if (static_cast<size_t>(length) != kTemplateHeaderBytes + 4 * static_cast<size_t>(count) + 2 * cells) {
    return DecodeStatus::kBadLength;
  }
  const uint8_t* p = bytes + kTemplateHeaderBytes;
  for (int i = 0; i < count; ++i, p += 4) {
    const uint32_t word = GetLe32(p);
    Minutia m;
    m.x = static_cast<float>(word & 0x1FF);
    m.y = static_cast<float>((word >> 9) & 0x1FF);
    m.direction = ((word >> 18) & 0xFF) * 2 * kPi / 256.0f;
    m.kind = (word >> 26) & 1 ? MinutiaKind::kBifurcation : MinutiaKind::kEnding;
    m.quality = ((word >> 27) & 0x1F) / 31.0f;
    // Nine bits reach 511, which can lie outside a smaller image.
    if (m.x >= t.width || m.y >= t.height) return DecodeStatus::kBadContent;
    t.minutiae.push_back(m);
  }
  t.cellOrientation.assign(p, p + cells);
  t.cellPeriod.assign(p + cells, p + 2 * cells);
  for (uint8_t o : t.cellOrientation) {
    if (o > 180) return DecodeStatus::kBadContent;
  }
  *out = std::move(t);
  return DecodeStatus::kOk;
}

}  // namespace vqfp
