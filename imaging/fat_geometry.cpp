// Geometry of a disk image. Cluster size, heads and sectors per track follow
// the size of the whole drive, not of the LUN.
#include <algorithm>

#include "fat_image_builder.h"

namespace vqimg {

namespace {

constexpr uint32_t kPartitionStart = 32;
constexpr uint32_t kRootSectors = 32;  // 512 entries

uint64_t FatSectorsByFormula(uint32_t type, uint32_t L, uint32_t P, uint32_t S) {
  uint64_t sectors = L - P;
  switch (type) {
    case kFat12:
      return (sectors * 3 / S + 1023) / 1024;
    case kFat16:
      return (sectors / S + 255) / 256;
    default:
      return (sectors / S + 127) / 128;
  }
}

// Sectors a FAT of this type needs for `entries` entries.
uint64_t FatSectorsFor(uint32_t type, uint64_t entries) {
  uint64_t bytes = type == kFat12 ? (entries * 3 + 1) / 2 : entries * (type == kFat16 ? 2 : 4);
  return (bytes + 511) / 512;
}

// Readers tell the type by the number of data clusters alone.
uint32_t TypeForClusters(uint64_t dataClusters) {
  if (dataClusters < 4085) return kFat12;
  if (dataClusters < 65525) return kFat16;
  return kFat32;
}

}  // namespace

uint32_t CFatImageBuilder::SectorsPerCluster(uint32_t d) {
  if (d <= 32000) return 8;  // the smallest drives get 8, not 1
  if (d <= 64000) return 1;
  if (d <= 128000) return 2;
  if (d <= 256000) return 4;
  if (d <= 512000) return 8;
  if (d <= 1024000) return 16;
  if (d <= 2048000) return 32;
  if (d < 4096000) return 64;
  return 128;
}

uint32_t CFatImageBuilder::HeadCount(uint32_t d) {
  if (d < 31968) return 2;
  if (d <= 1638400) return 50;
  if (d <= 3276800) return 100;
  if (d <= 6553600) return 200;
  return 256;
}

int CFatImageBuilder::ComputeGeometry(PartitionGeometry* g) {
  if (!g || g->lunSectors == 0 || m_geometryMode != 0) return kBuildFailed;
  const uint32_t D = g->deviceSectors;
  const uint32_t L = g->lunSectors;
  const uint32_t P = kPartitionStart;
  if (L <= P + 1) return kBuildFailed;

  PartitionGeometry w = *g;
  w.partitionStart = P;
  w.rootSectors = kRootSectors;
  w.sectorsPerCluster = SectorsPerCluster(D);
  w.heads = HeadCount(D);
  w.sectorsPerTrack = w.heads >= 100 ? 64 : 32;
  w.cylinders = D / w.heads / w.sectorsPerTrack;

  // Preselection by the LUN's size.
  uint32_t preselected = L <= 32000 ? kFat12 : L <= 2048000 ? kFat16 : kFat32;
  if (preselected == kFat32) {
    w.rootSectors = 0;
    w.sectorsPerCluster = D < 512000 ? 1 : D < 16384000 ? 8 : 16;
  }
  const uint32_t S = w.sectorsPerCluster;
  uint64_t fat = FatSectorsByFormula(preselected, L, P, S);
  uint32_t root = w.rootSectors;

  auto dataClustersFor = [&](uint64_t fatSectors, uint32_t rootSectors, uint64_t* n) {
    uint64_t overhead = uint64_t{P} + 1 + 2 * fatSectors + rootSectors;
    if (overhead >= L) return false;
    *n = (L - overhead) / S;
    return *n >= 2;
  };
  auto rootFor = [&](uint32_t type) -> uint32_t {
    if (type == kFat32) return 0;
    return preselected == kFat32 ? kRootSectors : root;
  };

  uint64_t dataClusters = 0;
  if (!dataClustersFor(fat, root, &dataClusters)) return kBuildFailed;
  uint32_t type = TypeForClusters(dataClusters);
  if (FatSectorsFor(type, dataClusters + 2) > fat || rootFor(type) > root) {
    // The preselected FAT is too small for the final type (a FAT12
    // preselection that ends as FAT16): size it again by the final type,
    // move the root region and recount the clusters until every cluster has
    // its entry in the FAT.
    for (int round = 0;; ++round) {
      if (round > 64) return kBuildFailed;
      root = rootFor(type);
      fat = std::max({fat, FatSectorsByFormula(type, L, P, S), FatSectorsFor(type, dataClusters + 2)});
      if (!dataClustersFor(fat, root, &dataClusters)) return kBuildFailed;
      type = TypeForClusters(dataClusters);
      if (FatSectorsFor(type, dataClusters + 2) <= fat && rootFor(type) == root) break;
    }
  } else {
    // The root region follows the final type; the counts stay.
    root = rootFor(type);
  }
  if (fat > 0xFFFFFFFFu) return kBuildFailed;
  if (type == kFat32 && dataClusters > 0x0FFFFFF5 - 2) return kBuildFailed;  // beyond 28-bit entries

  w.fatType = type;
  w.fatSectors = static_cast<uint32_t>(fat);
  w.fatStart = P + 1;
  w.rootStart = P + 1 + 2 * w.fatSectors;
  w.rootSectors = root;
  w.clusterCount = static_cast<uint32_t>(dataClusters - 2);
  w.nextFreeCluster = 2;
  *g = w;
  return kBuildOk;
}

}  // namespace vqimg
