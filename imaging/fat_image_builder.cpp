// The three image writers: disk image, CD-ROM image and floppy image, each
// behind its LunImageHeader.
#include "fat_image_builder.h"

#include <cstring>

#include "boot_templates.h"
#include "iso_image.h"

namespace vqimg {

namespace {

constexpr uint32_t kCopyBytes = 1u << 20;
constexpr uint32_t kHddRootRegionBytes = 16384;
constexpr uint32_t kFloppyRootRegionBytes = 7168;  // 224 entries

void InitHeader(LunImageHeader* h, uint32_t deviceSectors, ImageType type, const char* label) {
  std::memset(h, 0, sizeof *h);
  h->signature = kImageHeaderSignature;
  std::memcpy(h->magic, "VRAK", 4);
  h->geometry.deviceSectors = deviceSectors;
  h->imageType = type;
  if (label) {
    size_t n = std::strlen(label);
    std::memcpy(h->label, label, n < 11 ? n : 11);
  }
}

}  // namespace

bool MakeImageGuid(uint8_t out[16]) {
  ImageGuid g;
  if (!Host().NewGuid(&g)) return false;
  out[0] = static_cast<uint8_t>(g.data1 >> 24);
  out[1] = static_cast<uint8_t>(g.data1 >> 16);
  out[2] = static_cast<uint8_t>(g.data1 >> 8);
  out[3] = static_cast<uint8_t>(g.data1);
  out[4] = static_cast<uint8_t>(g.data2 >> 8);
  out[5] = static_cast<uint8_t>(g.data2);
  out[6] = static_cast<uint8_t>(g.data3 >> 8);
  out[7] = static_cast<uint8_t>(g.data3);
  std::memcpy(out + 8, g.data4, 8);
  return true;
}

CFatImageBuilder::CFatImageBuilder(uint32_t driveSectors, int geometryMode)
    : m_driveSectors(driveSectors), m_geometryMode(geometryMode), m_rootRegionBytes(kHddRootRegionBytes) {
  if (m_mbr.Allocate(kSectorBytes)) std::memcpy(m_mbr.data(), MbrTemplate(), kSectorBytes);
  if (m_bootSector.Allocate(kSectorBytes)) std::memcpy(m_bootSector.data(), Fat16BootTemplate(), kSectorBytes);
  m_copy.Allocate(kCopyBytes);
}

CFatImageBuilder::~CFatImageBuilder() { Close(); }

void CFatImageBuilder::Close() {
  m_work.reset();
  m_image.reset();
  m_copy.Free();
  m_fat.Free();
  m_dirBlock.Free();
  m_mbr.Free();
  m_bootSector.Free();
  m_shortNames.clear();
  m_folderNames.clear();
}

bool CFatImageBuilder::WriteHeader(SectorFile* image, const LunImageHeader& header) {
  AlignedBuffer sector(kSectorBytes);
  if (sector.empty()) return false;
  std::memcpy(sector.data(), &header, sizeof header);
  return WriteAll(image, sector.data(), kSectorBytes);
}

bool CFatImageBuilder::CopyWorkFileTo(SectorFile* image) {
  if (!m_work->Seek(0)) return false;
  for (;;) {
    int64_t got = m_work->Read(m_copy.data(), kCopyBytes);
    if (got < 0 || got % kSectorBytes != 0) return false;
    if (got == 0) return true;
    if (!WriteAll(image, m_copy.data(), static_cast<uint32_t>(got))) return false;
  }
}

int CFatImageBuilder::WriteHddImage(const char* imagePath, uint32_t lunSectors, const char* sourceFolder,
                                    bool keepBootCode, const char* label, bool bootDisk) {
  if (!imagePath || m_copy.empty() || m_mbr.empty() || m_bootSector.empty()) return kBuildFailed;
  m_work.reset();
  m_image = Host().CreateSectorFile(imagePath);
  if (!m_image) return kBuildFailed;

  LunImageHeader header;
  InitHeader(&header, m_driveSectors, kImageDisk, label);
  if (lunSectors == 0) return kBuildFailed;
  PartitionGeometry& g = header.geometry;
  g.lunSectors = lunSectors;
  if (ComputeGeometry(&g) != kBuildOk) return kBuildFailed;
  m_rootRegionBytes = g.rootSectors * kSectorBytes;
  m_mediaByte = 0xF8;
  if (BuildVolumeBody(&g, sourceFolder, header.label, bootDisk) != kBuildOk) return kBuildFailed;

  const uint64_t bodySectors = m_workEnd / kSectorBytes;
  const uint64_t imageSectors = bodySectors + g.partitionStart + 1;
  if (imageSectors > 0xFFFFFFFFull) return kBuildFailed;
  header.imageSectors = static_cast<uint32_t>(imageSectors);
  if (!MakeImageGuid(header.imageId)) return kBuildFailed;

  FillPartitionEntry(&g, keepBootCode);
  if (g.fatType == kFat32) {
    FillFat32BootSector(&g, header.label);
  } else {
    FillFatBootSector(&g, header.label);
  }
  if (!WriteHeader(m_image.get(), header) || !WriteAll(m_image.get(), m_mbr.data(), kSectorBytes) ||
      !WriteZeros(m_image.get(), uint64_t{g.partitionStart} * kSectorBytes - kSectorBytes) ||
      !WriteAll(m_image.get(), m_bootSector.data(), kSectorBytes) || !CopyWorkFileTo(m_image.get())) {
    return kBuildFailed;
  }
  m_work.reset();
  m_image.reset();
  return kBuildOk;
}

int CFatImageBuilder::WriteCdImage(const char* imagePath, uint32_t lunSectors, const char* sourceFolder,
                                   const char* label, bool joliet) {
  if (!imagePath || m_copy.empty()) return kBuildFailed;
  m_work.reset();
  m_image = Host().CreateSectorFile(imagePath);
  if (!m_image) return kBuildFailed;
  const std::string tempFolder = Host().TempFolder();
  if (tempFolder.empty()) return kBuildFailed;
  const std::string workPath = tempFolder + "drive.tmp";
  if (BuildIsoImage(workPath.c_str(), sourceFolder, label, joliet) != 1) return kBuildFailed;
  m_work = Host().OpenSectorFile(workPath);
  uint64_t isoBytes = 0;
  if (!m_work || !m_work->Size(&isoBytes) || isoBytes / kSectorBytes + 4 > 0xFFFFFFFFull) return kBuildFailed;

  LunImageHeader header;
  InitHeader(&header, m_driveSectors, kImageCdrom, label);
  const uint32_t isoSectors = static_cast<uint32_t>(isoBytes / kSectorBytes);
  header.geometry.lunSectors = isoSectors + 4 > lunSectors ? isoSectors + 4 : lunSectors;
  header.reserved136 = 0;
  header.imageSectors = isoSectors;
  if (!MakeImageGuid(header.imageId)) return kBuildFailed;
  for (int i = 0; i < 32; ++i) header.cdPattern[i] = 0 ^ kCdHeaderPattern[i % 5];
  header.jolietNames = joliet ? 1 : 0;

  if (!WriteHeader(m_image.get(), header) || !CopyWorkFileTo(m_image.get()) || !m_image->Seek(0) ||
      !WriteHeader(m_image.get(), header)) {
    return kBuildFailed;
  }
  m_work.reset();
  m_image.reset();
  return kBuildOk;
}

int CFatImageBuilder::WriteFloppyImage(const char* imagePath, const char* sourceFolder, const char* label) {
  if (!imagePath || m_copy.empty()) return kBuildFailed;
  m_work.reset();
  m_image = Host().CreateSectorFile(imagePath);
  if (!m_image) return kBuildFailed;

  LunImageHeader header;
  InitHeader(&header, m_driveSectors, kImageFloppy, label);
  PartitionGeometry& g = header.geometry;
  g.lunSectors = 2880;
  g.bytesPerSector = kSectorBytes;
  g.clusterCount = 2827;
  g.nextFreeCluster = 2;
  g.sectorsPerCluster = 1;
  g.cylinders = 80;
  g.heads = 2;
  g.sectorsPerTrack = 18;
  g.partitionStart = 0;
  g.fatSectors = 9;
  g.fatStart = 1;
  g.rootStart = 19;
  g.rootSectors = kFloppyRootRegionBytes / kSectorBytes;
  g.fatType = kFat12;
  m_rootRegionBytes = kFloppyRootRegionBytes;
  // The floppy boot sector says media F0; a FAT that starts with F8 makes
  // readers refuse the disk.
  m_mediaByte = FloppyBootTemplate()[21];
  if (BuildVolumeBody(&g, sourceFolder, header.label, false) != kBuildOk) return kBuildFailed;
  header.imageSectors = static_cast<uint32_t>(m_workEnd / kSectorBytes + 1);
  if (!MakeImageGuid(header.imageId)) return kBuildFailed;

  AlignedBuffer boot(kSectorBytes);
  if (boot.empty()) return kBuildFailed;
  std::memcpy(boot.data(), FloppyBootTemplate(), kSectorBytes);
  if (!WriteHeader(m_image.get(), header) || !WriteAll(m_image.get(), boot.data(), kSectorBytes) ||
      !CopyWorkFileTo(m_image.get())) {
    return kBuildFailed;
  }
  m_work.reset();
  m_image.reset();
  return kBuildOk;
}

}  // namespace vqimg
