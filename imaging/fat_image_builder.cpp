// The three image writers: disk image, CD-ROM image and floppy image, each
// behind its LunImageHeader.
#include "fat_image_builder.h"

#include <cstring>

#include "boot_templates.h"
#include "iso_image.h"
#include "fat_entries.h"

namespace vqimg {

namespace {

// CopyFileData, in the volume body code, fills m_copy up to a kCopyBytes of its own. The buffer is
// allocated with this one, so the two constants must stay equal.
constexpr uint32_t kCopyBytes = 1u << 20;
constexpr uint32_t kHddRootRegionBytes = 16384;
constexpr uint32_t kFloppyRootRegionBytes = 7168;  // 224 entries

// Zeroes the whole header first, so fields a writer does not set go to the image as zero. The
// label is cut to 11 bytes, the width of a FAT volume label: "BACKUP_DISK_1" is stored as
// "BACKUP_DISK".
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

// Stores the three integer fields high byte first, whatever the host's byte order: a data1 of
// 0x11223344 becomes 11 22 33 44. The eight bytes of data4 keep their order. On failure `out` is
// left untouched.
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

// A failed allocation is not reported here. The buffer stays empty, and the writers test for that
// before they touch a file.
CFatImageBuilder::CFatImageBuilder(uint32_t driveSectors, int geometryMode)
    : m_driveSectors(driveSectors), m_geometryMode(geometryMode), m_rootRegionBytes(kHddRootRegionBytes) {
  if (m_mbr.Allocate(kSectorBytes)) std::memcpy(m_mbr.data(), MbrTemplate(), kSectorBytes);
  if (m_bootSector.Allocate(kSectorBytes)) std::memcpy(m_bootSector.data(), Fat16BootTemplate(), kSectorBytes);
  m_copy.Allocate(kCopyBytes);
}

CFatImageBuilder::~CFatImageBuilder() { Close(); }

// Frees the buffers the writers need as well, so a write after Close answers kBuildFailed.
void CFatImageBuilder::Close() {
  m_work.reset();
  m_copy.Free();
  m_fat.Free();
  m_dirBlock.Free();
  m_mbr.Free();
  m_bootSector.Free();
  m_dirs.clear();
  m_folderNames.clear();
}

// Goes through a sector-sized buffer so that the header takes exactly one sector in the image.
// LunImageHeader must therefore never outgrow kSectorBytes.
bool CFatImageBuilder::WriteHeader(SectorFile* image, const LunImageHeader& header) {
  AlignedBuffer sector(kSectorBytes);
  if (sector.empty()) return false;
  std::memcpy(sector.data(), &header, sizeof header);
  return WriteAll(image, sector.data(), kSectorBytes);
}

// Streams the finished body from its start through m_copy, up to 1 MiB at a time. A short read is
// accepted as long as it ends on a sector boundary; a read of 0 is the end of the file.
bool CFatImageBuilder::CopyWorkFileTo(SectorFile* image) {
  if (!m_work->Seek(0)) return false;
  for (;;) {
    int64_t got = m_work->Read(m_copy.data(), kCopyBytes);
    if (got < 0 || got % kSectorBytes != 0) return false;
    if (got == 0) return true;
    if (!WriteAll(image, m_copy.data(), static_cast<uint32_t>(got))) return false;
  }
}

// Common frame of the three writers: it opens the replacement file, lets `build` fill it and
// commits only on kBuildOk. The work file is dropped before and after, so neither a failed build
// nor an earlier one leaves it open.
template <typename Build>
int CFatImageBuilder::WriteImage(const char* imagePath, const char* sourceFolder, Build build) {
  if (!imagePath || m_copy.empty()) return kBuildFailed;
  m_work.reset();
  m_sourceFolder = sourceFolder ? sourceFolder : "";
  ReplacingFile image(imagePath);
  int result = image.Open() ? build(image.file()) : kBuildFailed;
  m_work.reset();
  if (result == kBuildOk && !image.Commit()) result = kBuildFailed;
  return result;
}

int CFatImageBuilder::WriteHddImage(const char* imagePath, uint32_t lunSectors, const char* sourceFolder,
                                    bool keepBootCode, const char* label, bool bootDisk) {
  if (m_mbr.empty() || m_bootSector.empty() || lunSectors == 0 || bootDisk) return kBuildFailed;
  return WriteImage(imagePath, sourceFolder,
                    [&](SectorFile* image) { return BuildHddImage(image, lunSectors, keepBootCode, label, bootDisk); });
}

// Builds the body before it writes to the image, because the header comes first and needs the
// sector count of the body. `g` refers into the header, so the nextFreeCluster that
// BuildVolumeBody advances is stored with it.
int CFatImageBuilder::BuildHddImage(SectorFile* image, uint32_t lunSectors, bool keepBootCode, const char* label,
                                    bool bootDisk) {
  LunImageHeader header;
  InitHeader(&header, m_driveSectors, kImageDisk, label);
  PartitionGeometry& g = header.geometry;
  g.lunSectors = lunSectors;
  if (ComputeGeometry(&g) != kBuildOk) return kBuildFailed;
  m_rootRegionBytes = g.rootSectors * kSectorBytes;
  m_mediaByte = 0xF8;
  const std::string source = m_sourceFolder;  // BuildVolumeBody keeps its own copy
  if (BuildVolumeBody(&g, source.c_str(), header.label, bootDisk) != kBuildOk) return kBuildFailed;

  const uint64_t bodySectors = m_workEnd / kSectorBytes;
  // Adds what precedes the body: the master boot record, the zeros up to partitionStart and the
  // boot sector. With partitionStart 32 that is 1 + 31 + 1 = 33 sectors. The LunImageHeader is not
  // counted.
  const uint64_t imageSectors = bodySectors + g.partitionStart + 1;
  if (imageSectors > 0xFFFFFFFFull) return kBuildFailed;
  header.imageSectors = static_cast<uint32_t>(imageSectors);
  if (!MakeImageGuid(header.imageId)) return kBuildFailed;

  // Patches m_mbr in memory, as the two calls below patch m_bootSector, so all of this must come
  // before the writes.
  FillPartitionEntry(&g, keepBootCode);
  if (g.fatType == kFat32) {
    FillFat32BootSector(&g, header.label);
  } else {
    FillFatBootSector(&g, header.label);
  }
  if (!WriteHeader(image, header) || !WriteAll(image, m_mbr.data(), kSectorBytes) ||
      !WriteZeros(image, uint64_t{g.partitionStart} * kSectorBytes - kSectorBytes) ||
      !WriteAll(image, m_bootSector.data(), kSectorBytes) || !CopyWorkFileTo(image)) {
    return kBuildFailed;
  }
  return kBuildOk;
}

int CFatImageBuilder::WriteCdImage(const char* imagePath, uint32_t lunSectors, const char* sourceFolder,
                                   const char* label, bool joliet) {
  return WriteImage(imagePath, sourceFolder,
                    [&](SectorFile* image) { return BuildCdImage(image, lunSectors, label, joliet); });
}

int CFatImageBuilder::BuildCdImage(SectorFile* image, uint32_t lunSectors, const char* label, bool joliet) {
  // One pass: the ISO's size is known before a byte is written, so the
  // header goes first and the ISO streams straight in behind it.
  IsoImage iso(m_sourceFolder.c_str(), label, joliet);
  if (iso.Prepare() != kIsoWritten) return kBuildFailed;
  const uint64_t isoBytes = iso.Bytes();
  if (isoBytes / kSectorBytes + 4 > 0xFFFFFFFFull) return kBuildFailed;

  LunImageHeader header;
  InitHeader(&header, m_driveSectors, kImageCdrom, label);
  const uint32_t isoSectors = static_cast<uint32_t>(isoBytes / kSectorBytes);
  // The LUN is at least four sectors larger than the ISO: 1 MiB of ISO is 2048 sectors and gives
  // 2052 or more, while a larger request stands.
  header.geometry.lunSectors = isoSectors + 4 > lunSectors ? isoSectors + 4 : lunSectors;
  header.reserved136 = 0;
  header.imageSectors = isoSectors;
  if (!MakeImageGuid(header.imageId)) return kBuildFailed;
  for (int i = 0; i < 32; ++i) header.cdPattern[i] = 0 ^ kCdHeaderPattern[i % 5];
  header.jolietNames = joliet ? 1 : 0;

  if (!WriteHeader(image, header) || iso.WriteTo(image) != kIsoWritten) return kBuildFailed;
  return kBuildOk;
}

int CFatImageBuilder::WriteFloppyImage(const char* imagePath, const char* sourceFolder, const char* label) {
  return WriteImage(imagePath, sourceFolder, [&](SectorFile* image) { return BuildFloppyImage(image, label); });
}

// Uses fixed geometry instead of ComputeGeometry. 80 cylinders, 2 heads and 18 sectors per track
// make the 2880 sectors; one boot sector and two FATs of 9 put the root region at sector 19.
int CFatImageBuilder::BuildFloppyImage(SectorFile* image, const char* label) {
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
  const std::string source = m_sourceFolder;  // BuildVolumeBody keeps its own copy
  if (BuildVolumeBody(&g, source.c_str(), header.label, false) != kBuildOk) return kBuildFailed;
  // The body plus the boot sector; a floppy has no partition table in front of it.
  header.imageSectors = static_cast<uint32_t>(m_workEnd / kSectorBytes + 1);
  if (!MakeImageGuid(header.imageId)) return kBuildFailed;

  AlignedBuffer boot(kSectorBytes);
  if (boot.empty()) return kBuildFailed;
  std::memcpy(boot.data(), FloppyBootTemplate(), kSectorBytes);
  PutBootLabel(boot.data() + 43, header.label);
  if (!WriteHeader(image, header) || !WriteAll(image, boot.data(), kSectorBytes) || !CopyWorkFileTo(image)) {
    return kBuildFailed;
  }
  return kBuildOk;
}

}  // namespace vqimg
