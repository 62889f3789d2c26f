// The header in front of every LUN image file and the partition geometry
// inside it. Little-endian on disk, as on every host the suite runs on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqimg {

// Results of the image builder's operations.
enum : int {
  kBuildOk = 1,
  kBuildFailed = 2,
};

enum ImageType : uint32_t {
  kImageDisk = 0,
  kImageCdrom = 1,
  kImageFloppy = 2,
};

enum FatType : uint32_t {
  kFat12 = 3,
  kFat16 = 4,
  kFat32 = 8,
};

struct PartitionGeometry {
  uint32_t deviceSectors;    // sectors of the whole drive
  uint32_t lunSectors;       // sectors of this LUN
  uint32_t bytesPerSector;   // 512 in floppy images, else 0
  uint32_t clusterCount;     // usable clusters are 2 .. clusterCount - 1
  uint32_t nextFreeCluster;  // next cluster the body builder hands out
  uint32_t sectorsPerCluster;
  uint32_t cylinders;
  uint32_t heads;
  uint32_t sectorsPerTrack;
  uint32_t unused9;
  uint32_t partitionStart;  // sector of the FAT boot sector, from the LUN start
  uint32_t fatSectors;      // sectors of one FAT
  uint32_t rootStart;       // first sector of the root region, from the LUN start
  uint32_t rootSectors;     // 0 for FAT32
  uint32_t fatStart;        // first sector of FAT 1, from the LUN start
  uint32_t fatType;         // FatType
};
static_assert(sizeof(PartitionGeometry) == 64, "geometry is 16 words");

constexpr uint32_t kImageHeaderSignature = 0x00005555;

struct LunImageHeader {
  uint32_t signature;  // kImageHeaderSignature
  PartitionGeometry geometry;
  uint8_t imageId[16];    // MakeImageGuid
  uint32_t imageType;     // ImageType
  uint32_t imageSectors;  // 512-byte sectors after the header
  uint8_t cdPattern[32];  // CD-ROM images only
  char label[12];         // at most 11 characters, zero-filled
  uint32_t reserved136;
  uint32_t jolietNames;  // CD-ROM images: 1 when Joliet names were written
  uint8_t reserved144[364];
  char magic[4];  // "VRAK"
};
static_assert(sizeof(LunImageHeader) == 512, "header is one sector");
static_assert(offsetof(LunImageHeader, geometry) == 4, "");
static_assert(offsetof(LunImageHeader, imageId) == 68, "");
static_assert(offsetof(LunImageHeader, imageType) == 84, "");
static_assert(offsetof(LunImageHeader, imageSectors) == 88, "");
static_assert(offsetof(LunImageHeader, cdPattern) == 92, "");
static_assert(offsetof(LunImageHeader, label) == 124, "");
static_assert(offsetof(LunImageHeader, reserved136) == 136, "");
static_assert(offsetof(LunImageHeader, jolietNames) == 140, "");
static_assert(offsetof(LunImageHeader, magic) == 508, "");

// The fixed pattern repeated over the CD-ROM header's bytes 92-123.
constexpr uint8_t kCdHeaderPattern[5] = {0x56, 0x51, 0x49, 0x4D, 0x47};

// A fresh identifier in 16 bytes: Data1, Data2 and Data3 most significant
// byte first, then Data4 as it is. False when no identifier could be made.
bool MakeImageGuid(uint8_t out[16]);

}  // namespace vqimg
