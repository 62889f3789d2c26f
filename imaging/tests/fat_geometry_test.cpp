#include <gtest/gtest.h>

#include <cstring>

#include "fat_image_builder.h"

namespace {

using vqimg::CFatImageBuilder;
using vqimg::PartitionGeometry;

PartitionGeometry Input(uint32_t drive, uint32_t lun) {
  PartitionGeometry g;
  std::memset(&g, 0, sizeof g);
  g.deviceSectors = drive;
  g.lunSectors = lun;
  return g;
}

struct TableCase {
  uint32_t drive;
  uint32_t sectorsPerCluster;
  uint32_t heads;
};

TEST(FatGeometryTables, ClusterSizeAndHeadsFollowTheDriveSize) {
  const TableCase cases[] = {
      {1, 8, 2},           {31967, 8, 2},          {31968, 8, 50},      {32000, 8, 50},
      {32001, 1, 50},      {64000, 1, 50},         {64001, 2, 50},      {128000, 2, 50},
      {128001, 4, 50},     {256000, 4, 50},        {256001, 8, 50},     {512000, 8, 50},
      {512001, 16, 50},    {1024000, 16, 50},      {1024001, 32, 50},   {1638400, 32, 50},
      {1638401, 32, 100},  {2048000, 32, 100},     {2048001, 64, 100},  {3276800, 64, 100},
      {3276801, 64, 200},  {4095999, 64, 200},     {4096000, 128, 200}, {6553600, 128, 200},
      {6553601, 128, 256}, {0xFFFFFFFF, 128, 256},
  };
  for (const TableCase& c : cases) {
    EXPECT_EQ(CFatImageBuilder::SectorsPerCluster(c.drive), c.sectorsPerCluster) << "drive " << c.drive;
    EXPECT_EQ(CFatImageBuilder::HeadCount(c.drive), c.heads) << "drive " << c.drive;
  }
}

struct GeometryCase {
  const char* what;
  uint32_t drive, lun;
  uint32_t sectorsPerCluster, heads, sectorsPerTrack, cylinders;
  uint32_t fatType, fatSectors, fatStart, rootStart, rootSectors, clusterCount;
};

TEST(FatGeometry, MatchesTheWorkedExamples) {
  const GeometryCase cases[] = {
      // Radizav on a 128 MiB drive with a 10240 KB "Key" folder.
      {"128 MiB", 262144, 239640, 8, 50, 32, 163, vqimg::kFat16, 117, 33, 267, 32, 29915},
      // The same on a 1 GiB drive.
      {"1 GiB", 2097152, 2074648, 8, 100, 64, 327, vqimg::kFat32, 2026, 33, 4085, 0, 258818},
      // The largest FAT12 preselection on a small drive stays FAT12.
      {"16 MB FAT12", 32000, 32000, 8, 50, 32, 20, vqimg::kFat12, 12, 33, 57, 32, 3986},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.what);
    CFatImageBuilder builder(c.drive);
    PartitionGeometry g = Input(c.drive, c.lun);
    ASSERT_EQ(builder.ComputeGeometry(&g), 1);
    EXPECT_EQ(g.deviceSectors, c.drive);
    EXPECT_EQ(g.lunSectors, c.lun);
    EXPECT_EQ(g.partitionStart, 32u);
    EXPECT_EQ(g.sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(g.heads, c.heads);
    EXPECT_EQ(g.sectorsPerTrack, c.sectorsPerTrack);
    EXPECT_EQ(g.cylinders, c.cylinders);
    EXPECT_EQ(g.fatType, c.fatType);
    EXPECT_EQ(g.fatSectors, c.fatSectors);
    EXPECT_EQ(g.fatStart, c.fatStart);
    EXPECT_EQ(g.rootStart, c.rootStart);
    EXPECT_EQ(g.rootSectors, c.rootSectors);
    EXPECT_EQ(g.clusterCount, c.clusterCount);
    EXPECT_EQ(g.nextFreeCluster, 2u);
    EXPECT_EQ(g.bytesPerSector, 0u);
  }
}

TEST(FatGeometry, RefusesWhatHasNoLayoutAndLeavesTheRecordAlone) {
  CFatImageBuilder builder(262144);
  EXPECT_EQ(builder.ComputeGeometry(nullptr), 2);

  for (uint32_t lun : {0u, 1u, 33u, 60u}) {
    PartitionGeometry g = Input(262144, lun);
    g.fatType = 77;
    g.clusterCount = 1234;
    PartitionGeometry before = g;
    EXPECT_EQ(builder.ComputeGeometry(&g), 2) << "lun " << lun;
    EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0) << "lun " << lun;
  }

  CFatImageBuilder otherMode(262144, 1);
  PartitionGeometry g = Input(262144, 239640);
  EXPECT_EQ(otherMode.ComputeGeometry(&g), 2);
}

// Properties every geometry must have for a reader to use the volume as the
// builder fills it.
void ExpectUsableLayout(const PartitionGeometry& g) {
  const uint64_t P = g.partitionStart, S = g.sectorsPerCluster;
  ASSERT_EQ(g.fatStart, P + 1);
  ASSERT_EQ(g.rootStart, P + 1 + 2ull * g.fatSectors);
  // The reader's own count of data clusters.
  const uint64_t dataStart = P + 1 + 2ull * g.fatSectors + g.rootSectors;
  ASSERT_LT(dataStart, g.lunSectors);
  const uint64_t dataClusters = (g.lunSectors - dataStart) / S;
  // Usable clusters are 2 .. clusterCount - 1: they must all exist.
  ASSERT_LE(uint64_t{g.clusterCount}, dataClusters + 2);
  // The type a reader infers from the cluster count.
  uint32_t readerType = dataClusters < 4085 ? vqimg::kFat12 : dataClusters < 65525 ? vqimg::kFat16 : vqimg::kFat32;
  ASSERT_EQ(g.fatType, readerType);
  // Every cluster has its entry in the FAT.
  const uint64_t bits = g.fatType == vqimg::kFat12 ? 12 : g.fatType == vqimg::kFat16 ? 16 : 32;
  ASSERT_GE(uint64_t{g.fatSectors} * 512 * 8 / bits, dataClusters + 2);
  ASSERT_EQ(g.rootSectors, g.fatType == vqimg::kFat32 ? 0u : 32u);
}

TEST(FatGeometry, AFat12PreselectionEndingAsFat16GetsAFatForEveryCluster) {
  // One sector per cluster (a drive of 32001 to 64000 sectors) and a LUN of
  // at most 32000 sectors: too many clusters for FAT12.
  for (uint32_t lun : {32000u, 20000u, 8000u, 5000u, 4200u}) {
    SCOPED_TRACE(lun);
    CFatImageBuilder builder(64000);
    PartitionGeometry g = Input(64000, lun);
    ASSERT_EQ(builder.ComputeGeometry(&g), 1);
    ExpectUsableLayout(g);
  }
  CFatImageBuilder builder(64000);
  PartitionGeometry g = Input(64000, 32000);
  ASSERT_EQ(builder.ComputeGeometry(&g), 1);
  EXPECT_EQ(g.fatType, vqimg::kFat16);
  // Sized by the FAT16 rule: ((32000 - 32) + 255) / 256.
  EXPECT_EQ(g.fatSectors, 125u);
  EXPECT_EQ(g.rootStart, 33u + 250u);
}

TEST(FatGeometry, EveryDriveAndLunSizeGivesAUsableLayout) {
  const uint32_t drives[] = {1000,    20000,    31967,    32000,    32001,    48000,   64000,   64001,
                             100000,  128000,   128001,   200000,   256000,   256001,  262144,  512000,
                             512001,  1024000,  1024001,  2048000,  2048001,  2097152, 4095999, 4096000,
                             8388608, 16383999, 16384000, 33554432, 134217728};
  for (uint32_t drive : drives) {
    for (uint32_t divisor : {1u, 2u, 3u, 7u, 16u, 100u}) {
      uint32_t lun = drive / divisor;
      if (lun < 1000) continue;
      for (uint32_t l : {lun, lun - 1, lun - 7}) {
        SCOPED_TRACE(testing::Message() << "drive " << drive << " lun " << l);
        CFatImageBuilder builder(drive);
        PartitionGeometry g = Input(drive, l);
        ASSERT_EQ(builder.ComputeGeometry(&g), 1);
        ExpectUsableLayout(g);
      }
    }
  }
}

TEST(FatGeometry, ALunLargerThanTheDriveStillGetsAFatThatHoldsItsClusters) {
  // Not a layout the writer asks for, but the geometry must not describe a
  // volume whose FAT is too small: a FAT16 preselection ending as FAT32.
  CFatImageBuilder builder(40000);
  PartitionGeometry g = Input(40000, 2000000);
  ASSERT_EQ(builder.ComputeGeometry(&g), 1);
  EXPECT_EQ(g.fatType, vqimg::kFat32);
  ExpectUsableLayout(g);
}

}  // namespace
