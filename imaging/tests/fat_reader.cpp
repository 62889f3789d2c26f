/*
 * Parses a FAT12, FAT16 or FAT32 volume out of an image file into a FatImage that tests can
 * inspect. LoadFatImage copies the header, the sectors and the boot sector, then hands the struct
 * to a Reader, which fills it in place. Decode has to run first, because it sets the FAT width,
 * the decoded table and the start of the data area on which chain following and directory reading
 * depend. ReadDirectory then walks the tree from the root and appends what it finds. Structural
 * faults are collected in the problems list of the struct.
 */
#include "fat_reader.h"

#include <cstring>
#include <functional>
#include <set>

namespace vqimg_test {

namespace {

// Rotates the sum right by one bit within eight bits before adding each raw name byte. Long-name
// entries store this value, which ties them to the short entry behind them.
uint8_t Checksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

std::string ShortNameText(const uint8_t* raw) {
  std::string base(reinterpret_cast<const char*>(raw), 8);
  std::string ext(reinterpret_cast<const char*>(raw) + 8, 3);
  // A stored 0x05 stands for a real first byte of 0xE5, since 0xE5 itself marks a deleted entry.
  if (!base.empty() && base[0] == 0x05) base[0] = static_cast<char>(0xE5);
  // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // field is erased.
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

class Reader {
 public:
  explicit Reader(FatImage* img) : img_(*img) {}

  // Sectors count from the partition start. Bytes past the end of the image read as zeros, since
  // an image may stop before its unused clusters.
  Bytes Sectors(uint64_t first, uint64_t count) const {
    Bytes out(count * 512, 0);
    uint64_t from = (img_.partitionStart + first) * 512;
    for (uint64_t i = 0; i < out.size(); ++i) {
      if (from + i < img_.lun.size()) out[i] = img_.lun[from + i];
    }
    return out;
  }

  bool Decode() {
    const uint8_t* b = img_.boot;
    img_.bytesPerSector = GetLe16(b + 11);
    img_.sectorsPerCluster = b[13];
    img_.reservedSectors = GetLe16(b + 14);
    img_.fatCount = b[16];
    img_.rootEntries = GetLe16(b + 17);
    // A zero 16-bit count means the value is in the 32-bit field; the FAT size below follows the
    // same rule.
    img_.totalSectors = GetLe16(b + 19) ? GetLe16(b + 19) : GetLe32(b + 32);
    img_.fatSectors = GetLe16(b + 22) ? GetLe16(b + 22) : GetLe32(b + 36);
    if (img_.bytesPerSector != 512 || img_.sectorsPerCluster == 0 || img_.fatCount == 0 || img_.fatSectors == 0) {
      img_.problems.push_back("boot sector fields unusable");
      return false;
    }
    rootSectors_ = (img_.rootEntries * 32 + 511) / 512;
    dataStart_ = img_.reservedSectors + uint64_t{img_.fatCount} * img_.fatSectors + rootSectors_;
    if (img_.totalSectors <= dataStart_) {
      img_.problems.push_back("no data area");
      return false;
    }
    img_.dataClusters = static_cast<uint32_t>((img_.totalSectors - dataStart_) / img_.sectorsPerCluster);
    // The cluster count alone decides the width: 4084 clusters are FAT12, 4085 are FAT16 and 65525
    // are FAT32.
    img_.fatBits = img_.dataClusters < 4085 ? 12 : img_.dataClusters < 65525 ? 16 : 32;
    img_.rootCluster = img_.fatBits == 32 ? GetLe32(b + 44) : 0;

    Bytes fat1 = Sectors(img_.reservedSectors, img_.fatSectors);
    Bytes fat2 = Sectors(img_.reservedSectors + img_.fatSectors, img_.fatSectors);
    img_.fatsEqual = fat1 == fat2;
    uint64_t entries = fat1.size() * 8 / img_.fatBits;
    if (entries < uint64_t{img_.dataClusters} + 2) img_.problems.push_back("FAT too small for the clusters");
    img_.fat.resize(entries);
    for (uint64_t n = 0; n < entries; ++n) {
      if (img_.fatBits == 12) {
        const uint8_t* p = fat1.data() + n * 3 / 2;
        if (n * 3 / 2 + 1 >= fat1.size()) break;
        // Two entries share three bytes: 03 40 00 gives 0x003 for the even entry, which takes the
        // middle byte's low nibble, and 0x004 for the odd one, which takes its high nibble.
        img_.fat[n] = n % 2 == 0 ? (p[0] | (p[1] & 0x0F) << 8) : (p[0] >> 4 | p[1] << 4);
      } else if (img_.fatBits == 16) {
        img_.fat[n] = GetLe16(fat1.data() + n * 2);
      } else {
        img_.fat[n] = GetLe32(fat1.data() + n * 4) & 0x0FFFFFFF;
      }
    }
    return true;
  }

  bool EndOfChain(uint32_t v) const {
    return img_.fatBits == 12 ? v >= 0xFF8 : img_.fatBits == 16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
  }

  std::vector<uint32_t> Chain(uint32_t first) {
    std::vector<uint32_t> chain;
    std::set<uint32_t> seen;
    uint32_t c = first;
    while (true) {
      // Valid numbers run from 2 to dataClusters + 1, so a free entry (0) met in mid-chain ends
      // here too. The clusters gathered up to that point are still returned.
      if (c < 2 || c >= img_.dataClusters + 2 || c >= img_.fat.size()) {
        img_.problems.push_back("chain leaves the volume at cluster " + std::to_string(c));
        break;
      }
      if (!seen.insert(c).second) {
        img_.problems.push_back("chain loops at cluster " + std::to_string(c));
        break;
      }
      chain.push_back(c);
      uint32_t next = img_.fat[c];
      if (EndOfChain(next)) break;
      c = next;
    }
    return chain;
  }

  Bytes ClusterBytes(const std::vector<uint32_t>& chain) const {
    Bytes out;
    for (uint32_t c : chain) {
      Bytes part = Sectors(dataStart_ + uint64_t{c - 2} * img_.sectorsPerCluster, img_.sectorsPerCluster);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  void ReadDirectory(uint32_t dirCluster, const std::string& prefix, bool isRoot, uint32_t parentCluster) {
    Bytes raw;
    if (isRoot && img_.fatBits != 32) {
      raw = Sectors(img_.reservedSectors + uint64_t{img_.fatCount} * img_.fatSectors, rootSectors_);
    } else {
      raw = ClusterBytes(Chain(dirCluster));
    }
    // The fixed root region has no cluster number, so its entries are filed under 0; a FAT32 root
    // is filed under its real cluster.
    const uint32_t key = isRoot && img_.fatBits != 32 ? 0 : dirCluster;
    std::u16string longName;
    std::vector<uint8_t> ordinals;
    int expected = -1;
    uint8_t checksum = 0;
    for (size_t at = 0; at + 32 <= raw.size(); at += 32) {
      const uint8_t* e = raw.data() + at;
      if (e[0] == 0) break;
      if (e[0] == 0xE5) continue;
      if (e[11] == 0x0F) {
        // The piece marked 0x40 is stored first but holds the end of the name. Its low five bits
        // give the number of pieces, and the following ones must count down to 1 with the same
        // checksum.
        if (e[0] & 0x40) {
          expected = e[0] & 0x1F;
          longName.assign(13 * expected, u'\0');
          ordinals.clear();
          checksum = e[13];
        } else if (expected <= 0 || (e[0] & 0x1F) != expected || e[13] != checksum) {
          img_.problems.push_back("long-name entries out of order in " + prefix);
        }
        ordinals.push_back(e[0]);
        // Ordinal 2 fills characters 13 to 25 and ordinal 1 fills 0 to 12, so the name grows from
        // its end to its start.
        int k = (e[0] & 0x1F) - 1;
        static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13 && k >= 0; ++i) longName[13 * k + i] = static_cast<char16_t>(GetLe16(e + kOffsets[i]));
        expected = (e[0] & 0x1F) - 1;
        continue;
      }
      FatEntryInfo info;
      std::memcpy(info.raw, e, 32);
      info.attributes = e[11];
      info.shortName = ShortNameText(e);
      info.firstCluster = static_cast<uint32_t>(GetLe16(e + 20)) << 16 | GetLe16(e + 26);
      if (img_.fatBits != 32) info.firstCluster &= 0xFFFF;
      info.size = GetLe32(e + 28);
      info.dirCluster = key;
      // expected is 0 only when the piece read last had ordinal 1, so a sequence that breaks off
      // early is reported here.
      if (!ordinals.empty()) {
        if (expected != 0 || checksum != Checksum(e)) {
          img_.problems.push_back("long name does not belong to " + info.shortName);
        } else {
          // A name that fills its last piece has no end mark; find then gives npos and substr
          // keeps the whole string.
          size_t end = longName.find(u'\0');
          info.longName = longName.substr(0, end);
        }
        info.lfnOrdinals = ordinals;
      }
      ordinals.clear();
      expected = -1;
      if ((e[11] & 0x08) && !(e[11] & 0x10)) {
        if (isRoot) img_.label = std::string(reinterpret_cast<const char*>(e), 11);
        continue;
      }
      if (info.shortName == "." || info.shortName == "..") {
        // The ".." entry of a folder directly under the root must hold 0, even on FAT32 where the
        // root has a cluster of its own.
        uint32_t want = info.shortName == "." ? dirCluster : parentCluster;
        if (isRoot || info.firstCluster != want || !(e[11] & 0x10)) {
          img_.problems.push_back("wrong " + info.shortName + " entry in " + prefix);
        }
        continue;
      }
      std::string name = info.longName.empty() ? info.shortName : vqimg::PlatformHost().FromUtf16(info.longName);
      info.path = prefix.empty() ? name : prefix + "/" + name;
      info.isFolder = (e[11] & 0x10) != 0;
      // An empty file has cluster 0 and owns no chain; following it would report a chain that
      // leaves the volume.
      if (info.firstCluster != 0) info.chain = Chain(info.firstCluster);
      if (!info.isFolder) {
        // Rounds up to whole clusters: with 4096-byte clusters, 4096 bytes need 1, 4097 need 2 and
        // 0 need none.
        uint64_t need = (uint64_t{info.size} + img_.sectorsPerCluster * 512 - 1) / (img_.sectorsPerCluster * 512);
        if (need != info.chain.size()) img_.problems.push_back("chain length does not match the size of " + info.path);
        Bytes all = ClusterBytes(info.chain);
        if (all.size() >= info.size) info.data.assign(all.begin(), all.begin() + info.size);
      }
      // Added before the descent, so a folder comes ahead of its contents in entries.
      img_.entries.push_back(info);
      if (info.isFolder) {
        if (info.firstCluster == 0) {
          img_.problems.push_back("folder without a cluster: " + info.path);
        } else {
          ReadDirectory(info.firstCluster, info.path, false, isRoot ? 0 : dirCluster);
        }
      }
    }
  }

  void Run() {
    if (!Decode()) return;
    ReadDirectory(img_.rootCluster, "", true, 0);
  }

  uint64_t DataStart() const { return dataStart_; }

 private:
  FatImage& img_;
  uint32_t rootSectors_ = 0;
  uint64_t dataStart_ = 0;
};

}  // namespace

// The comparison is exact, including case. The pointer refers into entries and holds only while
// that vector is unchanged.
const FatEntryInfo* FatImage::Find(const std::string& path) const {
  for (const FatEntryInfo& e : entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

std::vector<const FatEntryInfo*> FatImage::InDirectory(uint32_t dirCluster) const {
  std::vector<const FatEntryInfo*> out;
  for (const FatEntryInfo& e : entries) {
    if (e.dirCluster == dirCluster) out.push_back(&e);
  }
  return out;
}

uint64_t FatImage::DataStartSector() const {
  uint64_t rootSectors = (uint64_t{rootEntries} * 32 + 511) / 512;
  return reservedSectors + uint64_t{fatCount} * fatSectors + rootSectors;
}

bool LoadFatImage(const std::string& imagePath, FatImage* out, bool floppy) {
  Bytes file;
  // The header and at least one sector must be there, so that the copy of the first sector below
  // stays within the data.
  if (!ReadBytes(imagePath, &file) || file.size() < 1024) return false;
  std::memcpy(&out->header, file.data(), 512);
  out->lun.assign(file.begin() + 512, file.end());
  if (floppy) {
    out->partitionStart = 0;
  } else {
    std::memcpy(out->mbr, out->lun.data(), 512);
    // Offset 454 is the start sector in the first partition entry: the table begins at 446 and the
    // field lies 8 bytes in.
    out->partitionStart = GetLe32(out->mbr + 454);
  }
  uint64_t bootAt = uint64_t{out->partitionStart} * 512;
  if (bootAt + 512 > out->lun.size()) {
    out->problems.push_back("boot sector beyond the image");
    // Still true, because the file and its header were read; callers have to look at problems as
    // well.
    return true;
  }
  std::memcpy(out->boot, out->lun.data() + bootAt, 512);
  Reader reader(out);
  reader.Run();
  return true;
}

}  // namespace vqimg_test
