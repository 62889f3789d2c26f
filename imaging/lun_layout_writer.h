// CLunLayoutWriter: re-lays out the drive's LUNs from a LunLayout record.
// Builds one image file per LUN in the temporary folder, sets the LUN slot
// sizes, streams each image into the drive's raw sector space and then
// describes the LUNs in configuration pages 2 (count and device types) and 3
// (CD-ROM table of contents). Runs synchronously on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lun_image.h"
#include "lun_layout.h"

namespace vqdev {
class CScsiDeviceManager;
}

namespace vqimg {

class SectorFile;

struct LunRecord {
  uint8_t type = 0;      // 1 CD-ROM unit, 0 disk unit
  uint32_t sectors = 0;  // 512-byte sectors
  char label[12] = {};
  char folder[260] = {};
};

struct LunImageRequest {
  uint32_t totalSectors = 0;
  uint32_t lunSectors = 0;
  std::string imagePath;
  std::string label;
  std::string sourceFolder;
  uint32_t flags = 0;  // bit 0 always; bit 1 geometry mode; bit 2 keep the MBR's boot code
  uint32_t imageType = kImageDisk;
};

enum : uint32_t {
  kRequestAlways = 1,
  kRequestGeometryMode = 2,
  kRequestKeepBootCode = 4,
};

constexpr int kCdTocRecordBytes = 84;

class CLunLayoutWriter : public vqdev::LunLayoutWriter {
 public:
  CLunLayoutWriter(vqdev::CScsiDeviceManager* manager, int device);
  ~CLunLayoutWriter() override = default;

  // False: no LUN, a LUN under 500 KB, or more than the drive holds.
  bool SetLayout(const vqdev::LunLayout* layout, int reserveSlot0) override;
  // 1 every LUN built, written and described; 0 a failure; LUN index - 2
  // when that LUN's image is larger than the LUN.
  int Run() override;

  // Out: 0, minutes, seconds, frames (75 frames a second).
  static void FramesToMsf(uint32_t frames, uint8_t out[4]);
  // READ CAPACITY and READ TOC formats 0, 1, 2 of a one-track data disc.
  static void FillCdTocRecord(uint32_t lunSectors, uint8_t out[kCdTocRecordBytes]);

  // Read by tests.
  uint8_t LunCount() const { return m_nLunCount; }
  const LunRecord& Lun(int i) const { return m_Luns[i]; }
  uint32_t TotalSectors() const { return m_nTotalSectors; }
  uint32_t ReservedSectors() const { return m_nReservedSectors; }
  const std::string& TempDir() const { return m_szTempDir; }

 private:
  bool BuildImages(const std::string& folder, uint32_t totalSectors, int firstLun);
  int BuildImage(const LunImageRequest& request);
  int CheckImageSizes(const std::string& folder);
  bool ReadImageSectors(SectorFile* file, uint32_t* sectors);
  bool SetLunTable();
  bool WriteImages(const std::string& folder, int first, int last, uint32_t startSector);
  bool WriteImageData(SectorFile* file, uint32_t sectors, uint32_t sector);
  bool UpdateConfigPages();
  std::string ImagePath(const std::string& folder, int lun) const;

  vqdev::CScsiDeviceManager* m_pManager;
  int m_nDevice;
  std::string m_szTempDir;  // without a final backslash
  uint32_t m_nTotalSectors = 0;
  uint32_t m_nReservedSectors = 0;
  uint8_t m_nLunCount = 1;
  LunRecord m_Luns[3];
  int m_bReserveSlot0 = 0;
  int m_nRunResult = 1;
};

// Puts the writer behind the device library's re-layout operation.
void InstallLunLayoutWriter();

}  // namespace vqimg
