// The re-layout request handed to VQDLL_MakeLuns, and the place where the
// LUN layout writer plugs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vqdev {

class CScsiDeviceManager;

// Owned by the caller; only read by the library and the layout writer, and
// valid for the whole call.
struct LunLayout {
  uint8_t lunCount;        // 1 to 3; larger values are taken as 3, 0 is refused
  uint32_t lun0IsCdrom;    // non-zero: LUN 0 is a CD-ROM unit (ISO 9660 image)
  uint32_t totalKB;        // whole drive
  uint32_t reservedKB;     // reserved slot in front of the LUNs
  uint32_t lunKB[3];       // each LUN in use needs at least 500
  char label[3][12];       // NUL-terminated, at most 11 characters used
  char sourceDir[3][260];  // empty: an empty volume
};
static_assert(offsetof(LunLayout, lun0IsCdrom) == 4, "");
static_assert(offsetof(LunLayout, totalKB) == 8, "");
static_assert(offsetof(LunLayout, reservedKB) == 12, "");
static_assert(offsetof(LunLayout, lunKB) == 16, "");
static_assert(offsetof(LunLayout, label) == 28, "");
static_assert(offsetof(LunLayout, sourceDir) == 64, "");
static_assert(sizeof(LunLayout) == 844, "same record on 32-bit and 64-bit builds");

// What VQDLL_MakeLuns needs of a layout writer.
class LunLayoutWriter {
 public:
  virtual ~LunLayoutWriter() = default;
  // false: the layout is refused.
  virtual bool SetLayout(const LunLayout* layout, int reserveSlot0) = 0;
  virtual int Run() = 0;
};

// Whether the last re-layout sent the drive a command that changes it. The
// caller clears it before asking for a re-layout; a writer sets it before its
// first such command, so that a caller told of a failure knows whether the
// drive may no longer be as it was.
void SetLunLayoutChangedDrive(bool changed);
bool LunLayoutChangedDrive();

// The image builder installs its writer here. Without one every layout is
// refused, so nothing is written to the drive.
using LunLayoutWriterFactory = std::unique_ptr<LunLayoutWriter> (*)(CScsiDeviceManager& manager, int dev);
void SetLunLayoutWriterFactory(LunLayoutWriterFactory factory);
std::unique_ptr<LunLayoutWriter> CreateLunLayoutWriter(CScsiDeviceManager& manager, int dev);

}  // namespace vqdev
