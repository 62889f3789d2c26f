// The template: what a swipe leaves for matching, in a compact, checked byte
// form that fits the drive's template records.
//
// Layout (little-endian):
//   0  'Q' 'F'            marker
//   2  version (1)
//   3  flags (0)
//   4  u16 byte length of the template (without the zero padding up to a
//      whole 20-byte unit)
//   6  u16 image width, 8 u16 image height
//   10 minutiae count, 11 orientation cell size (pixels)
//   12 cells across, 13 cells down
//   14 u16 reserved (0)
//   16 u32 CRC-32 of the template with this field zeroed
//   20 minutiae, 4 bytes each: x (9 bits), y (9 bits), direction (8 bits,
//      2 pi / 256 steps), kind (1 bit: bifurcation), quality (5 bits)
//   then one byte per orientation cell: 0 = no ridges, 1..180 = ridge
//      direction in whole degrees + 1
//   then one byte per cell: ridge period in tenths of a pixel, 0 = unknown
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "minutiae.h"

namespace vqfp {

constexpr int kTemplateUnit = 20;                                     // bytes per length unit
constexpr int kMaxTemplateUnits = 127;                                // what a signed length byte records
constexpr int kMaxTemplateBytes = kMaxTemplateUnits * kTemplateUnit;  // 2540
constexpr int kTemplateRegionBytes = 5120;                            // what a caller's buffer and a stored record hold
constexpr int kTemplateHeaderBytes = 20;
constexpr int kCellSize = 16;

struct TemplateData {
  int width = 0;
  int height = 0;
  std::vector<Minutia> minutiae;  // quality and positions as stored (rounded)
  int cellCols = 0;
  int cellRows = 0;
  std::vector<uint8_t> cellOrientation;  // 0 = none, else degrees + 1
  std::vector<uint8_t> cellPeriod;       // tenths of a pixel, 0 = unknown

  bool CellValid(int cx, int cy) const {
    return cx >= 0 && cy >= 0 && cx < cellCols && cy < cellRows && cellOrientation[cy * cellCols + cx] != 0;
  }
  // Ridge direction of a cell in radians [0, pi); the cell must be valid.
  float CellAngle(int cx, int cy) const;
};

// The stored form of a set of features (minutiae beyond what fits are
// dropped, the weakest first). Empty when the features hold nothing.
TemplateData MakeTemplate(const Features& features);

// Bytes of the template, not yet padded.
std::vector<uint8_t> EncodeTemplate(const TemplateData& data);

enum class DecodeStatus { kOk, kTooShort, kBadMarker, kBadLength, kBadChecksum, kBadContent };

// Reads a template of `available` bytes (its stored length may be shorter:
// the rest is padding).
DecodeStatus DecodeTemplate(const uint8_t* bytes, int available, TemplateData* out);

// Whole 20-byte units for a byte count.
inline int UnitsFor(int bytes) { return (bytes + kTemplateUnit - 1) / kTemplateUnit; }

uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace vqfp
