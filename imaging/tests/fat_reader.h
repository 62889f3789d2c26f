// A reader of LUN image files for the tests, written from the FAT on-disk
// rules alone (boot sector fields, FAT chains, long-name entries), so that it
// checks the builder instead of repeating it. Used where the peer tools are
// not at hand (under Wine) and for details the tools do not show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lun_image.h"
#include "test_support.h"

namespace vqimg_test {

struct FatEntryInfo {
  std::string path;         // long names (in the host's code page) joined with "/"
  std::u16string longName;  // empty when the entry has no long name
  std::string shortName;    // "NAME.EXT"
  uint8_t raw[32] = {};     // the short entry as stored
  uint8_t attributes = 0;
  bool isFolder = false;
  uint32_t firstCluster = 0;
  uint32_t size = 0;
  std::vector<uint8_t> lfnOrdinals;  // in stored order
  uint32_t dirCluster = 0;           // first cluster of the directory holding it (0: root region)
  std::vector<uint32_t> chain;       // clusters of the file or folder
  Bytes data;                        // files only
};

struct FatImage {
  vqimg::LunImageHeader header{};
  Bytes lun;  // the sectors after the header
  uint32_t partitionStart = 0;
  uint8_t mbr[512] = {};
  uint8_t boot[512] = {};
  uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fatCount = 0;
  uint32_t rootEntries = 0, totalSectors = 0, fatSectors = 0, rootCluster = 0;
  int fatBits = 0;
  uint32_t dataClusters = 0;
  std::vector<uint32_t> fat;  // FAT 1, decoded
  bool fatsEqual = false;
  std::string label;  // the root directory's volume label entry, blanks kept
  std::vector<FatEntryInfo> entries;
  std::vector<std::string> problems;  // anything a reader would stumble over

  const FatEntryInfo* Find(const std::string& path) const;
  // Entries of the directory whose first cluster is `dirCluster`, in stored order.
  std::vector<const FatEntryInfo*> InDirectory(uint32_t dirCluster) const;
  uint64_t DataStartSector() const;  // from the partition start
};

// Reads a disk image (master boot record first) or, with `floppy`, a floppy
// image (boot sector first). False when the file or its header cannot be
// read; structural faults land in `problems`.
bool LoadFatImage(const std::string& imagePath, FatImage* out, bool floppy = false);

}  // namespace vqimg_test
