// The re-layout request handed to VQDLL_MakeLuns, and the place where the
// LUN layout writer plugs in.
#pragma once

#include <cstdint>
#include <memory>

namespace vqdev {

class CScsiDeviceManager;

struct LunLayout {
  uint8_t lunCount;
  uint32_t lun0IsCdrom;
  uint32_t totalKB;
  uint32_t reservedKB;
  uint32_t lunKB[3];
  char label[3][12];
  char sourceDir[3][260];
};

// What VQDLL_MakeLuns needs of a layout writer.
class LunLayoutWriter {
 public:
  virtual ~LunLayoutWriter() = default;
  // false: the layout is refused.
  virtual bool SetLayout(const LunLayout* layout, int reserveSlot0) = 0;
  virtual int Run() = 0;
};

// The image builder installs its writer here. Without one every layout is
// refused, so nothing is written to the drive.
using LunLayoutWriterFactory = std::unique_ptr<LunLayoutWriter> (*)(CScsiDeviceManager& manager,
                                                                    int dev);
void SetLunLayoutWriterFactory(LunLayoutWriterFactory factory);
std::unique_ptr<LunLayoutWriter> CreateLunLayoutWriter(CScsiDeviceManager& manager, int dev);

}  // namespace vqdev
