// The master boot record's partition entry and the FAT boot sectors,
// patched from the geometry, the label and the current time.
#include <cstring>

#include "boot_templates.h"
#include "byte_order.h"
#include "fat_image_builder.h"

namespace vqimg {

namespace {

using byteorder::PutLe16;
using byteorder::PutLe32;

// Second + 0x20, minute + 0x45, minute - 0x50, milliseconds / 4.
void PutSerial(uint8_t* p, const CalendarTime& t) {
  p[0] = static_cast<uint8_t>(t.second + 0x20);
  p[1] = static_cast<uint8_t>(t.minute + 0x45);
  p[2] = static_cast<uint8_t>(t.minute - 0x50);
  p[3] = static_cast<uint8_t>(t.milliseconds / 4);
}

}  // namespace

void PutBootLabel(uint8_t* p, const char* label) {
  std::memset(p, ' ', 11);
  size_t n = label ? std::strlen(label) : 0;
  if (n > 11) n = 11;
  bool blank = true;
  for (size_t i = 0; i < n; ++i) blank = blank && label[i] == ' ';
  if (blank) {
    std::memcpy(p, "NO NAME", 7);
    return;
  }
  std::memcpy(p, label, n);
}

void CFatImageBuilder::FillPartitionEntry(const PartitionGeometry* g, bool keepBootCode) {
  if (m_mbr.empty() || !g) return;
  uint8_t* m = m_mbr.data();
  if (keepBootCode) {
    std::memcpy(m, MbrTemplate(), kSectorBytes);
  } else {
    std::memset(m, 0, kSectorBytes);  // no loader, no boot indicator
  }
  m[447] = 1;  // start head
  m[448] = 1;  // start sector
  m[449] = 0;  // start cylinder
  m[450] = g->fatType == kFat12 ? 0x01 : g->fatType == kFat16 ? 0x06 : 0x0B;
  m[451] = static_cast<uint8_t>(g->heads - 1);
  m[452] = static_cast<uint8_t>(g->sectorsPerTrack + ((g->cylinders & 0x300) >> 2));
  m[453] = static_cast<uint8_t>((g->cylinders & 0xFF) - 1);
  PutLe32(m + 454, g->partitionStart);
  PutLe32(m + 458, g->lunSectors - g->partitionStart);
  m[510] = 0x55;
  m[511] = 0xAA;
}

void CFatImageBuilder::FillFatBootSector(const PartitionGeometry* g, const char* label) {
  if (m_bootSector.empty() || !g) return;
  uint8_t* b = m_bootSector.data();
  std::memcpy(b, Fat16BootTemplate(), kSectorBytes);
  const uint32_t sectors = g->lunSectors - g->partitionStart;
  b[13] = static_cast<uint8_t>(g->sectorsPerCluster);
  PutLe16(b + 14, 1);
  b[16] = 2;
  PutLe16(b + 17, g->rootSectors * 16);
  if (sectors <= 0xFFF7) {
    PutLe16(b + 19, sectors);
  } else {
    PutLe16(b + 19, 0);
    PutLe32(b + 32, sectors);
  }
  b[21] = 0xF8;
  PutLe16(b + 22, g->fatSectors);
  PutLe16(b + 24, g->sectorsPerTrack - 1);
  PutLe16(b + 26, g->heads);
  PutLe32(b + 28, g->partitionStart);
  b[36] = 0;
  b[37] = 0;
  b[38] = 0x29;
  PutSerial(b + 39, Host().SystemTimeUtc());
  PutBootLabel(b + 43, label);
  std::memcpy(b + 54, g->fatType == kFat12 ? "FAT12   " : "FAT16   ", 8);
}

void CFatImageBuilder::FillFat32BootSector(const PartitionGeometry* g, const char* label) {
  if (m_bootSector.empty() || !g) return;
  uint8_t* b = m_bootSector.data();
  std::memcpy(b, Fat16BootTemplate(), kSectorBytes);
  // The FAT16 jump (EB 3E) lands inside the longer FAT32 parameter block;
  // FAT32 readers such as 7-Zip expect the jump past it (EB 58).
  b[0] = 0xEB;
  b[1] = 0x58;
  b[2] = 0x90;
  b[13] = static_cast<uint8_t>(g->sectorsPerCluster);
  PutLe16(b + 14, 1);  // the boot sector is the only reserved sector
  b[16] = 2;
  PutLe16(b + 17, 0);
  PutLe16(b + 19, 0);
  b[21] = 0xF8;
  PutLe16(b + 22, 0);
  PutLe16(b + 24, g->sectorsPerTrack - 1);
  PutLe16(b + 26, g->heads);
  PutLe32(b + 28, g->partitionStart);
  PutLe32(b + 32, g->lunSectors - g->partitionStart);
  PutLe32(b + 36, g->fatSectors);
  PutLe16(b + 40, 0);
  PutLe16(b + 42, 0);
  PutLe32(b + 44, 2);  // root directory cluster
  // With one reserved sector there is no room for an FSInfo sector or a
  // backup boot sector: sectors 1 and 6 are FAT 1's. Say there are none (0),
  // so that no reader or repair tool writes them over the FAT.
  PutLe16(b + 48, 0);  // FSInfo sector number
  PutLe16(b + 50, 0);  // backup boot sector number
  std::memset(b + 52, 0, 14);
  b[66] = 0x29;
  PutSerial(b + 67, Host().SystemTimeUtc());
  PutBootLabel(b + 71, label);
  std::memcpy(b + 82, "FAT32   ", 8);
  std::memset(b + 90, 0, 510 - 90);
}

}  // namespace vqimg
