#include "lun_layout_writer.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "byte_order.h"
#include "fat_image_builder.h"
#include "imaging_host.h"
#include "scsi_device_manager.h"
#include "vqdll.h"

namespace vqimg {

namespace {

constexpr uint32_t kChunkSectors = 128;
constexpr uint32_t kChunkBytes = kChunkSectors * 512;
constexpr uint8_t kSlotValue = 3;
constexpr uint32_t kMinLunKB = 500;

using byteorder::PutBe32;

template <size_t N>
void CopyText(char (&to)[N], const char* from) {
  size_t n = 0;
  while (n + 1 < N && from[n]) {
    to[n] = from[n];
    ++n;
  }
  std::memset(to + n, 0, N - n);
}

}  // namespace

CLunLayoutWriter::CLunLayoutWriter(vqdev::CScsiDeviceManager* manager, int device)
    : m_pManager(manager), m_nDevice(device) {
  char temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(sizeof temp, temp);
  m_szTempDir.assign(temp, n < sizeof temp ? n : 0);
  if (!m_szTempDir.empty() && (m_szTempDir.back() == '\\' || m_szTempDir.back() == '/')) m_szTempDir.pop_back();
}

// Sizes are counted in 64 bits: a size in KB doubled can pass 32 bits, and a
// sum of sizes can wrap. Every sector count sent to the drive is a 32-bit
// field, so nothing that does not fit the drive in full is taken.
bool CLunLayoutWriter::SetLayout(const vqdev::LunLayout* layout, int reserveSlot0) {
  if (!layout) return false;
  m_bReserveSlot0 = reserveSlot0;
  const uint64_t total = uint64_t{layout->totalKB} * 2;
  const uint64_t reserved = uint64_t{layout->reservedKB} * 2;
  m_nTotalSectors = static_cast<uint32_t>(total);
  m_nReservedSectors = static_cast<uint32_t>(reserved);
  if (layout->lunCount == 0 || total > UINT32_MAX) return false;
  m_nLunCount = std::min<uint8_t>(layout->lunCount, 3);
  for (int i = 0; i < 3; ++i) m_Luns[i] = LunRecord{};
  uint64_t used = reserved;
  for (int i = 0; i < m_nLunCount; ++i) {
    if (layout->lunKB[i] < kMinLunKB) return false;
    const uint64_t sectors = uint64_t{layout->lunKB[i]} * 2;
    used += sectors;
    if (used > total) return false;
    LunRecord& r = m_Luns[i];
    r.type = (i == 0 && layout->lun0IsCdrom != 0) ? 1 : 0;
    r.sectors = static_cast<uint32_t>(sectors);
    CopyText(r.label, layout->label[i]);
    CopyText(r.folder, layout->sourceDir[i]);
  }
  return used <= total;
}

std::string CLunLayoutWriter::ImagePath(const std::string& folder, int lun) const {
  char path[MAX_PATH + 32];
  std::snprintf(path, sizeof path, "%s\\LUN%d.img", folder.c_str(), lun);
  return path;
}

int CLunLayoutWriter::Run() {
  if (!BuildImages(m_szTempDir, m_nTotalSectors, 0)) {
    m_nRunResult = 0;
    return m_nRunResult;
  }
  // Every image must fit its LUN before the slot table changes: a table
  // rewritten for images that are then not written would leave the old
  // volumes on shifted sectors.
  const int fits = CheckImageSizes(m_szTempDir);
  if (fits != 1) {
    m_nRunResult = fits;
    return m_nRunResult;
  }
  if (!SetLunTable()) {
    m_nRunResult = 0;
    return m_nRunResult;
  }
  if (!WriteImages(m_szTempDir, 0, m_nLunCount - 1, m_nReservedSectors)) return m_nRunResult;
  if (!UpdateConfigPages()) m_nRunResult = 0;
  return m_nRunResult;
}

bool CLunLayoutWriter::BuildImages(const std::string& folder, uint32_t totalSectors, int firstLun) {
  for (int i = firstLun; i < m_nLunCount; ++i) {
    const LunRecord& r = m_Luns[i];
    LunImageRequest request;
    request.totalSectors = totalSectors;
    request.lunSectors = r.sectors;
    request.imagePath = ImagePath(folder, i);
    request.sourceFolder = r.folder;
    if (request.sourceFolder.empty()) {
      request.sourceFolder = folder + "\\DEDO_EMPTY_DIR";
      if (!CreateDirectoryA(request.sourceFolder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    }
    request.label = r.label;
    if (r.type == 1 && request.label.empty()) request.label = "CDROM";
    request.flags = kRequestAlways | (i == 0 ? uint32_t{kRequestKeepBootCode} : 0u);
    request.imageType = r.type;
    if (BuildImage(request) != kBuildOk) return false;
  }
  return true;
}

int CLunLayoutWriter::BuildImage(const LunImageRequest& request) {
  CFatImageBuilder builder(request.totalSectors, (request.flags & kRequestGeometryMode) ? 1 : 0);
  int result;
  if (request.imageType == kImageCdrom) {
    result = builder.WriteCdImage(request.imagePath.c_str(), request.lunSectors, request.sourceFolder.c_str(),
                                  request.label.c_str(), false);
  } else if (request.imageType == kImageFloppy) {
    result = builder.WriteFloppyImage(request.imagePath.c_str(), request.sourceFolder.c_str(), request.label.c_str());
  } else {
    result = builder.WriteHddImage(request.imagePath.c_str(), request.lunSectors, request.sourceFolder.c_str(),
                                   (request.flags & kRequestKeepBootCode) != 0, request.label.c_str(), false);
  }
  builder.Close();
  return result;
}

// Slot 0 is cleared first so that the LUN sizes never add up past the drive
// while the table is half rewritten. A refused slot size leaves the drive's
// table unknown: nothing is streamed into it.
bool CLunLayoutWriter::SetLunTable() {
  bool ok = true;
  auto slot = [&](uint8_t n, uint32_t sectors) {
    ok = m_pManager->SetLunSlot(m_nDevice, n, sectors, kSlotValue) == 1 && ok;
    Sleep(50);
  };
  vqdev::SetLunLayoutChangedDrive(true);
  if (m_bReserveSlot0) slot(0, 0);
  for (uint8_t n = 1; n <= 3; ++n) slot(n, 0);
  if (m_bReserveSlot0) slot(0, m_nReservedSectors);
  for (int i = 0; i < m_nLunCount; ++i) slot(static_cast<uint8_t>(i + 1), m_Luns[i].sectors);
  return ok;
}

bool CLunLayoutWriter::ReadImageSectors(SectorFile* file, uint32_t* sectors) {
  AlignedBuffer header(512);
  if (header.empty() || !file || file->Read(header.data(), 512) != 512) return false;
  LunImageHeader h;
  std::memcpy(&h, header.data(), sizeof h);
  *sectors = h.imageSectors;
  return true;
}

int CLunLayoutWriter::CheckImageSizes(const std::string& folder) {
  for (int i = 0; i < m_nLunCount; ++i) {
    uint32_t sectors = 0;
    if (!ReadImageSectors(Host().OpenSectorFile(ImagePath(folder, i)).get(), &sectors)) return 0;
    if (sectors > m_Luns[i].sectors) return i - 2;
  }
  return 1;
}

bool CLunLayoutWriter::WriteImages(const std::string& folder, int first, int last, uint32_t startSector) {
  for (int i = first; i <= last; ++i) {
    const std::string path = ImagePath(folder, i);
    DebugTrace(path.c_str(), 0, " ", 0);
    std::unique_ptr<SectorFile> file = Host().OpenSectorFile(path);
    uint32_t sectors = 0;
    if (!ReadImageSectors(file.get(), &sectors)) {
      m_nRunResult = 0;
      return false;
    }
    if (sectors > m_Luns[i].sectors) {
      m_nRunResult = i - 2;
      return false;
    }
    if (!WriteImageData(file.get(), sectors, startSector)) {
      m_nRunResult = 0;
      return false;
    }
    startSector += m_Luns[i].sectors;
  }
  return true;
}

// Every sector the header promises must reach the drive: a read that fails or
// ends early is a failure, never a LUN left half written and called done.
bool CLunLayoutWriter::WriteImageData(SectorFile* file, uint32_t sectors, uint32_t sector) {
  if (sectors == 0) return false;
  AlignedBuffer buffer(kChunkBytes);
  if (buffer.empty()) return false;
  uint32_t remaining = sectors;
  while (remaining > 0) {
    const uint32_t chunk = std::min(kChunkSectors, remaining);
    const int64_t got = file->Read(buffer.data(), kChunkBytes);
    if (got < static_cast<int64_t>(chunk) * 512) return false;
    if (m_pManager->WriteSectorsVendor(m_nDevice, sector, static_cast<uint16_t>(chunk), buffer.data()) != 1)
      return false;
    sector += chunk;
    remaining -= chunk;
  }
  return true;
}

// Page 2 is modified as read; with no page read there is nothing valid to
// modify, so nothing is written and the run fails.
bool CLunLayoutWriter::UpdateConfigPages() {
  uint8_t page[512];
  if (m_pManager->ReadConfigPage(m_nDevice, 2, page) != 1) return false;
  page[3] |= 8;
  page[95] = static_cast<uint8_t>(m_nLunCount - 1);
  for (int k = 0; k < 3; ++k) page[96 + 68 * k] = m_Luns[k].type == 1 ? 5 : 0;
  const bool identity = m_pManager->WriteConfigPage(m_nDevice, 2, page) == 1;
  Sleep(100);
  std::memset(page, 0, sizeof page);
  for (int k = 0; k < 3; ++k) {
    if (m_Luns[k].type == 1) FillCdTocRecord(m_Luns[k].sectors, page + kCdTocRecordBytes * k);
  }
  const bool toc = m_pManager->WriteConfigPage(m_nDevice, 3, page) == 1;
  return identity && toc;
}

void CLunLayoutWriter::FramesToMsf(uint32_t frames, uint8_t out[4]) {
  out[0] = 0;
  out[1] = static_cast<uint8_t>(frames / 4500);
  out[2] = static_cast<uint8_t>(frames / 75 % 60);
  out[3] = static_cast<uint8_t>(frames % 75);
}

void CLunLayoutWriter::FillCdTocRecord(uint32_t lunSectors, uint8_t out[kCdTocRecordBytes]) {
  // As for a 16384-sector unit; the capacity and both lead-out addresses are
  // then computed.
  static const uint8_t kTemplate[kCdTocRecordBytes] = {
      0x00, 0x00, 0x3F, 0xFF,                                            // last sector
      0x00, 0x12, 0x01, 0x01,                                            // format 0 header
      0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,                    // track 1 at 00:02:00
      0x00, 0x14, 0xAA, 0x00, 0x00, 0x03, 0x28, 0x22,                    // lead-out
      0x00, 0x0A, 0x01, 0x01,                                            // format 1 header
      0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,                    // last session's first track
      0x00, 0x2E, 0x01, 0x01,                                            // format 2 header
      0x01, 0x14, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // A0: first track 1
      0x01, 0x14, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // A1: last track 1
      0x01, 0x14, 0x00, 0xA2, 0x00, 0x00, 0x00,                          // A2: lead-out
      0x00, 0x03, 0x28, 0x22,                                            // ... at
      0x01, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,  // track 1 at 00:02:00
  };
  static_assert(sizeof kTemplate == kCdTocRecordBytes, "");
  std::memcpy(out, kTemplate, kCdTocRecordBytes);
  PutBe32(out, lunSectors - 1);
  uint8_t leadOut[4];
  FramesToMsf(lunSectors + 150, leadOut);
  std::memcpy(out + 20, leadOut, 4);
  std::memcpy(out + 69, leadOut, 4);
}

namespace {

std::unique_ptr<vqdev::LunLayoutWriter> MakeWriter(vqdev::CScsiDeviceManager& manager, int device) {
  return std::make_unique<CLunLayoutWriter>(&manager, device);
}

}  // namespace

void InstallLunLayoutWriter() { vqdev::SetLunLayoutWriterFactory(&MakeWriter); }

}  // namespace vqimg
