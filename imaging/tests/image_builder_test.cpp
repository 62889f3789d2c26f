// Disk, CD-ROM and floppy images as whole files: header, boot records, the
// FAT volume body and its entries, read back with the test reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "boot_templates.h"
#include "fat_image_builder.h"
#include "fat_reader.h"
#include "iso_image.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace vqimg_test;
using vqimg::CFatImageBuilder;
using vqimg::LunImageHeader;

// One disk layout to build: the size of the whole drive and of the LUN, both in 512-byte sectors,
// and the FAT type the builder is expected to choose for it.
struct Volume {
  const char* what;
  uint32_t drive;
  uint32_t lun;
  uint32_t fatType;
};

// With 8 sectors to a cluster, 32000 sectors give fewer than 4085 clusters and so FAT12, while the
// 239640 sectors of the next volume give just under 30,000, inside the FAT16 range of 4085 to
// 65524.
const Volume kFat12{"FAT12", 32000, 32000, vqimg::kFat12};
const Volume kFat16{"FAT16", 262144, 239640, vqimg::kFat16};
const Volume kFat32{"FAT32", 2097152, 2074648, vqimg::kFat32};

// Asks a separate builder for the geometry, so tests can compare an image with the computed
// layout. The check is an EXPECT because the fatal ASSERT macros cannot be used in a function that
// returns a value.
vqimg::PartitionGeometry GeometryOf(const Volume& v) {
  vqimg::PartitionGeometry g;
  std::memset(&g, 0, sizeof g);
  g.deviceSectors = v.drive;
  g.lunSectors = v.lun;
  CFatImageBuilder builder(v.drive);
  EXPECT_EQ(builder.ComputeGeometry(&g), 1);
  return g;
}

class ImageBuilderTest : public ScratchTest {
 protected:
  // Returns what WriteHddImage returned: the tests take 1 as success and 2 as failure. The builder
  // is closed before the image is looked at, and each call starts with a new one.
  int BuildHdd(const Volume& v, const std::string& source, const char* label = "Flash Stick") {
    CFatImageBuilder builder(v.drive);
    int result = builder.WriteHddImage(ImagePath().c_str(), v.lun, source.c_str(), false, label, false);
    builder.Close();
    return result;
  }
  bool Load(FatImage* image, bool floppy = false) { return LoadFatImage(ImagePath(), image, floppy); }
  std::string ImagePath() const { return Path("LUN1.img"); }
  // A failed ASSERT leaves only this helper, not the test that called it. The seed selects the
  // contents, so a test that compares data must pass the same size and seed to PatternBytes.
  void AddFile(const std::string& path, size_t size, uint32_t seed = 1) {
    ASSERT_TRUE(WriteBytes(path, PatternBytes(size, seed))) << path;
  }
  // The raw root region of a FAT12/16 image.
  Bytes RootRegion(const FatImage& img) {
    // The region follows the reserved sectors and all FAT copies, counted from the partition
    // start. The image must reach as far as its end, since the bytes are taken straight from lun
    // without the zero filling that the reader does.
    uint64_t at = (uint64_t{img.partitionStart} + img.reservedSectors + uint64_t{img.fatCount} * img.fatSectors) * 512;
    return Bytes(img.lun.begin() + at, img.lun.begin() + at + img.rootEntries * 32);
  }
};

// Builds an empty volume of each FAT type and checks every layer against the computed geometry:
// the header fields, the size of the work file, the sectors ahead of the FATs, the first FAT
// entries and the label. The work file is read after the build, so it has to outlive it.
TEST_F(ImageBuilderTest, EmptyVolumeLayoutMatchesTheGeometry) {
  for (const Volume& v : {kFat12, kFat16, kFat32}) {
    SCOPED_TRACE(v.what);
    const std::string source = Folder(std::string("empty-") + v.what);
    ASSERT_EQ(BuildHdd(v, source), 1);
    const vqimg::PartitionGeometry expected = GeometryOf(v);

    FatImage img;
    ASSERT_TRUE(Load(&img));
    const LunImageHeader& h = img.header;
    EXPECT_EQ(h.signature, 0x5555u);
    EXPECT_EQ(std::string(h.magic, 4), "VRAK");
    EXPECT_EQ(h.imageType, 0u);
    EXPECT_EQ(std::string(h.label), "Flash Stick");
    EXPECT_EQ(h.geometry.fatType, v.fatType);
    EXPECT_EQ(h.geometry.fatSectors, expected.fatSectors);
    EXPECT_EQ(h.geometry.clusterCount, expected.clusterCount);
    EXPECT_EQ(h.geometry.rootStart, expected.rootStart);
    EXPECT_EQ(h.geometry.rootSectors, expected.rootSectors);
    EXPECT_EQ(h.geometry.deviceSectors, v.drive);
    EXPECT_EQ(h.geometry.lunSectors, v.lun);
    EXPECT_EQ(h.jolietNames, 0u);
    EXPECT_EQ(std::vector<uint8_t>(h.cdPattern, h.cdPattern + 32), std::vector<uint8_t>(32, 0));

    // Body: both FATs and the root region, or for FAT32 the root cluster.
    const uint32_t S = expected.sectorsPerCluster;
    // Free clusters are not part of the body. FAT32 keeps its root directory in an ordinary
    // cluster, so one cluster of S sectors takes the place of the fixed root region.
    const uint64_t bodySectors = 2ull * expected.fatSectors + (v.fatType == vqimg::kFat32 ? S : expected.rootSectors);
    EXPECT_EQ(FileSize(WorkFile()), bodySectors * 512);
    // The 33 extra sectors are the master boot record, 31 empty sectors and the boot sector. The
    // 512-byte header is not counted in imageSectors, which is why the file size below adds it
    // separately.
    EXPECT_EQ(h.imageSectors, bodySectors + 33);
    EXPECT_EQ(FileSize(ImagePath()), 512 + uint64_t{h.imageSectors} * 512);
    // Cluster numbers start at 2. On FAT32 the root directory already owns cluster 2, so the first
    // free one is 3.
    EXPECT_EQ(h.geometry.nextFreeCluster, v.fatType == vqimg::kFat32 ? 3u : 2u);

    // MBR, 31 zero sectors, the boot sector, then the body as built.
    EXPECT_EQ(img.partitionStart, 32u);
    // Byte 450 is the type field of the first partition entry, 4 bytes into the table at 446: 0x01
    // is FAT12, 0x06 is FAT16 and 0x0B is FAT32.
    EXPECT_EQ(img.mbr[450], v.fatType == vqimg::kFat12 ? 0x01 : v.fatType == vqimg::kFat16 ? 0x06 : 0x0B);
    EXPECT_EQ(Bytes(img.lun.begin() + 512, img.lun.begin() + 32 * 512), Bytes(31 * 512, 0));
    EXPECT_EQ(img.boot[510], 0x55);
    Bytes body;
    ASSERT_TRUE(ReadBytes(WorkFile(), &body));
    EXPECT_EQ(Bytes(img.lun.begin() + 33 * 512, img.lun.end()), body);

    // The FATs start with the media byte and all ones, nothing else in use
    // but the FAT32 root cluster.
    const size_t head = v.fatType == vqimg::kFat12 ? 3 : v.fatType == vqimg::kFat16 ? 4 : 8;
    Bytes expectedHead = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    expectedHead.resize(head);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + head), expectedHead);
    EXPECT_TRUE(img.fatsEqual);
    for (uint32_t n = 2; n < 64; ++n) {
      // The reader masks FAT32 entries to 28 bits, so the end mark shows up as 0x0FFFFFFF whatever
      // the top four bits hold.
      uint32_t want = (v.fatType == vqimg::kFat32 && n == 2) ? 0x0FFFFFFF : 0;
      EXPECT_EQ(img.fat[n], want) << "FAT entry " << n;
    }
    EXPECT_EQ(img.label, "Flash Stick");
    EXPECT_TRUE(img.entries.empty());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list. The same pattern recurs in the tests below.
    EXPECT_TRUE(img.problems.empty()) << img.problems.front();
  }
}

// Builds one image per name and checks how many long-name entries it takes and how their
// characters are stored. A name takes one entry for every 13 characters begun, and none when it is
// already a valid upper-case short name.
TEST_F(ImageBuilderTest, LongNameEntriesFollowTheName) {
  struct Case {
    const char* name;
    std::vector<uint8_t> ordinals;
  };
  // Ordinals are in stored order, the last piece first and marked with 0x40. So 26 letters give
  // 0x42, 0x01 (two full pieces), and a 27th letter opens a third piece: 0x43, 0x02, 0x01.
  const Case cases[] = {
      {"README.TXT", {}},
      {"readme.txt", {0x41}},
      {"abcdefghij.tx", {0x41}},  // 13 characters: no end mark
      {"abcdefghijklmnopqrstuvwxyz", {0x42, 0x01}},
      {"abcdefghijklmnopqrstuvwxyz1", {0x43, 0x02, 0x01}},
      {"MIXED Case.Txt", {0x42, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count in the folder name keeps the README.TXT and readme.txt cases apart even on a disk
    // that ignores case: one gets a 0, the other a 1.
    const std::string source = Folder(std::string("lfn-") + std::to_string(c.ordinals.size()) + c.name);
    AddFile(Join(source, c.name), 10);
    ASSERT_EQ(BuildHdd(kFat16, source), 1);
    FatImage img;
    ASSERT_TRUE(Load(&img));
    // The reader has compared ordinals and checksums by now, so an empty list also means that the
    // long-name entries belong to their short entry.
    ASSERT_TRUE(img.problems.empty()) << img.problems.front();
    const FatEntryInfo* e = img.Find(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lfnOrdinals, c.ordinals);
    if (!c.ordinals.empty()) {
      EXPECT_EQ(e->longName, vqimg::PlatformHost().ToUtf16(c.name));
    }

    // The stored characters: the name, one 0x0000 when room is left, then 0xFFFF.
    Bytes root = RootRegion(img);
    // Only names with a single piece are checked byte by byte: their one long-name entry lies
    // right behind the label, and character i of the name is character i of the piece.
    if (c.ordinals.size() == 1) {
      const uint8_t* lfn = root.data() + 32;  // entry 0 is the label
      static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      const std::string name = c.name;
      for (size_t i = 0; i < 13; ++i) {
        // For "readme.txt" characters 0 to 9 are the name, 10 is 0x0000, and 11 and 12 are 0xFFFF.
        // The 13-character name fills the entry and has neither mark nor filler.
        uint16_t want = i < name.size() ? static_cast<uint8_t>(name[i]) : i == name.size() ? 0x0000 : 0xFFFF;
        EXPECT_EQ(GetLe16(lfn + kOffsets[i]), want) << "character " << i;
      }
      // Attribute 0x0F marks a long-name entry. Its type byte and its cluster field have to be
      // zero.
      EXPECT_EQ(lfn[11], 0x0F);
      EXPECT_EQ(lfn[12], 0);
      EXPECT_EQ(GetLe16(lfn + 26), 0);
    }
  }
}

// Checks sizes around the sector and cluster borders. Each file must get exactly the clusters it
// needs, in consecutive numbers, and an empty file must get none at all.
TEST_F(ImageBuilderTest, FilesTakeWholeClustersInOneAscendingRun) {
  struct Case {
    const char* name;
    size_t size;
    size_t clusters;
  };
  const uint32_t clusterBytes = 8 * 512;
  // The last row is 3145733 bytes: 768 clusters hold 3145728 of them, and the remaining 5 bytes
  // make it 769.
  const Case cases[] = {
      {"empty.bin", 0, 0},
      {"one.bin", 1, 1},
      {"sector.bin", 512, 1},
      {"cluster.bin", clusterBytes, 1},
      {"cluster1.bin", clusterBytes + 1, 2},
      {"big.bin", 3 * 1024 * 1024 + 5, (3 * 1024 * 1024 + 5 + clusterBytes - 1) / clusterBytes},
  };
  const std::string source = Folder("sizes");
  uint32_t seed = 1;
  // Each file gets its own seed, so data read from the wrong file's clusters would not match. The
  // checking loop sets seed back to 1 and walks the cases in the same order.
  for (const Case& c : cases) AddFile(Join(source, c.name), c.size, seed++);
  ASSERT_EQ(BuildHdd(kFat16, source), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();

  size_t used = 0;
  seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FatEntryInfo* e = img.Find(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ(e->chain.size(), c.clusters);
    if (c.size == 0) {
      EXPECT_EQ(e->firstCluster, 0u);
    }
    // Starts at 1 because each cluster is compared with the one before it; chains of no or one
    // cluster skip the loop.
    for (size_t i = 1; i < e->chain.size(); ++i) {
      EXPECT_EQ(e->chain[i], e->chain[i - 1] + 1);
    }
    if (!e->chain.empty()) {
      // Values from 0xFFF8 upward end a FAT16 chain, so the check does not insist on one
      // particular end mark.
      EXPECT_GE(img.fat[e->chain.back()], 0xFFF8u);
    }
    EXPECT_EQ(e->data, PatternBytes(c.size, seed++));
    // The cases add up to 0 + 1 + 1 + 1 + 2 + 769 = 774 clusters, so the first free cluster is
    // expected to be 776.
    used += c.clusters;
  }
  // Clusters 2 .. 2 + used - 1 are taken, the next one is free.
  EXPECT_EQ(img.header.geometry.nextFreeCluster, 2 + used);
  EXPECT_EQ(img.fat[2 + used], 0u);
}

// Compares the packed FAT bytes themselves, so the packing is tested without relying on the
// reader's own unpacking; the file is read back through the reader only afterwards.
TEST_F(ImageBuilderTest, Fat12EntriesArePackedInTwelveBits) {
  const std::string source = Folder("fat12");
  AddFile(Join(source, "THREE.BIN"), 10000);  // three 4 KB clusters: 2, 3, 4
  ASSERT_EQ(BuildHdd(kFat12, source), 1);
  // The work file begins with the first FAT. Entries 003 and 004 share the bytes 03 40 00: the
  // middle byte holds the top digit of 003 in its low half and the last digit of 004 in its high
  // half. The final FFF shares its second byte with a free entry, hence FF 0F 00.
  Bytes body;
  ASSERT_TRUE(ReadBytes(WorkFile(), &body));
  // Entries FF8, FFF, 003, 004, FFF.
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 10),
            (Bytes{0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0xFF, 0x0F, 0x00, 0x00}));
  FatImage img;
  ASSERT_TRUE(Load(&img));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();
  EXPECT_EQ(img.Find("THREE.BIN")->data, PatternBytes(10000, 1));
}

// Fixes the order in which clusters are given out: first the files of a folder, then each
// subfolder with its complete tree before the next one begins.
TEST_F(ImageBuilderTest, FilesPrecedeSubfoldersAndEachTreeIsWhole) {
  const std::string source = Folder("order");
  AddFile(Join(source, "a.txt"), 100, 1);
  AddFile(Join(source, "b.txt"), 5000, 2);
  for (const char* folder : {"X", "Y", "Z"}) {
    std::string path = Join(source, folder);
    ASSERT_TRUE(MakeFolders(Join(path, "inner")));
    AddFile(Join(path, "one.txt"), 9000, 3);
    AddFile(Join(Join(path, "inner"), "two.txt"), 100, 4);
  }
  ASSERT_EQ(BuildHdd(kFat16, source), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();
  // The files take 1 and 2 clusters, and the root has a region of its own, so they fill clusters 2
  // to 4 and the first folder can start at 5.
  uint32_t lastFile = std::max(img.Find("a.txt")->chain.back(), img.Find("b.txt")->chain.back());
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const char* folder : {"X", "Y", "Z"}) {
    SCOPED_TRACE(folder);
    const std::string f = folder;
    const FatEntryInfo* dir = img.Find(f);
    ASSERT_NE(dir, nullptr);
    ASSERT_TRUE(dir->isFolder);
    EXPECT_GT(dir->firstCluster, lastFile);  // the top folder's files come first
    // The folder's own cluster, then its files, then its subfolder's tree.
    const FatEntryInfo* one = img.Find(f + "/one.txt");
    const FatEntryInfo* inner = img.Find(f + "/inner");
    const FatEntryInfo* two = img.Find(f + "/inner/two.txt");
    ASSERT_TRUE(one && inner && two);
    // For a folder at cluster 5, the 9000 bytes of one.txt take 6 to 8, inner takes 9 and two.txt
    // takes 10.
    EXPECT_EQ(one->firstCluster, dir->firstCluster + 1);
    EXPECT_EQ(inner->firstCluster, one->chain.back() + 1);
    EXPECT_EQ(two->firstCluster, inner->firstCluster + 1);
    EXPECT_EQ(two->data, PatternBytes(100, 4));
    // two.txt fits into one cluster, so its first cluster is also the last of the whole tree.
    ranges.push_back({dir->firstCluster, two->firstCluster});
  }
  // No two folder trees interleave.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].first, ranges[i - 1].second + 1);
}

// Fills a subfolder until its directory no longer fits into one cluster, then checks that the
// added clusters are linked and that every file can still be found through them.
TEST_F(ImageBuilderTest, FullClusterDirectoryContinuesInALinkedCluster) {
  const std::string source = Folder("grow");
  const std::string many = Join(source, "many");
  ASSERT_TRUE(MakeFolders(many));
  // 4 KB clusters hold 128 entries: ".", "..", then 126 entries fill the
  // first cluster. Names of 1, 2 and 3 entries make some names straddle.
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    char name[64];
    if (i % 3 == 0) {
      std::snprintf(name, sizeof name, "F%03d.TXT", i);
    } else if (i % 3 == 1) {
      std::snprintf(name, sizeof name, "file %03d.txt", i);
    } else {
      // These names have 32 characters, which need three long-name entries besides the short one.
      // With 2 + 50 + 100 + 200 entries the directory passes 256 but stays below 384, so it needs
      // a third cluster.
      std::snprintf(name, sizeof name, "a rather long file name %03d.data", i);
    }
    names.push_back(name);
    AddFile(Join(many, name), 7, static_cast<uint32_t>(i));
  }
  ASSERT_EQ(BuildHdd(kFat16, source), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();
  const FatEntryInfo* dir = img.Find("many");
  ASSERT_NE(dir, nullptr);
  // 2 + 50 + 100 + 150 = 302 entries: three clusters, linked in order of growth.
  ASSERT_EQ(dir->chain.size(), 3u);
  // Only the order is checked, not adjacency, because the clusters in between may belong to
  // something else.
  EXPECT_LT(dir->chain[0], dir->chain[1]);
  EXPECT_LT(dir->chain[1], dir->chain[2]);
  for (size_t i = 0; i < names.size(); ++i) {
    const FatEntryInfo* e = img.Find("many/" + names[i]);
    ASSERT_NE(e, nullptr) << names[i];
    EXPECT_EQ(e->data, PatternBytes(7, static_cast<uint32_t>(i)));
  }
}

// Tries the fixed root directory of FAT16 on both sides of its limit. It cannot grow as a
// subfolder can, so an entry too many has to fail the build.
TEST_F(ImageBuilderTest, RootRegionHoldsFiveHundredTwelveEntries) {
  struct Case {
    const char* what;
    int count;
    bool folders;
    int result;
  };
  // The label takes one entry. Subfolders fill the region; a file also
  // needs room for the long-name entries its name could take.
  const Case cases[] = {
      {"511 folders", 511, true, 1},
      {"512 folders: the 513th entry", 512, true, 2},
      {"510 files", 510, false, 1},
      {"511 files", 511, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = Folder(std::string("root-") + std::to_string(c.count) + (c.folders ? "d" : "f"));
    for (int i = 0; i < c.count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, c.folders ? "D%04d" : "F%04d.TXT", i);
      if (c.folders) {
        ASSERT_TRUE(MakeFolders(Join(source, name)));
      } else {
        AddFile(Join(source, name), 1);
      }
    }
    EXPECT_EQ(BuildHdd(kFat16, source), c.result);
    if (c.result == 1) {
      FatImage img;
      ASSERT_TRUE(Load(&img));
      EXPECT_TRUE(img.problems.empty());
      EXPECT_EQ(img.entries.size(), static_cast<size_t>(c.count));
    }
  }
}

// Checks the short names made for long ones: unique within the folder, built from permitted
// characters, and based on an alias the volume reports where that alias can be used.
TEST_F(ImageBuilderTest, NamesWithoutUsableAliasesGetUniqueMadeUpShortNames) {
  FaultyHost host;
  const std::string source = Folder("aliases");
  // The volume reports one alias for two different long names.
  const std::string first = Join(source, "first report.txt");
  const std::string second = Join(source, "first record.txt");
  AddFile(first, 3, 1);
  AddFile(second, 3, 2);
  host.shortNames[first] = "FIRSTR~1.TXT";
  host.shortNames[second] = "FIRSTR~1.TXT";
  // An alias as Wine makes them is kept as it is.
  const std::string wine = Join(source, "Another long name.txt");
  AddFile(wine, 3, 3);
  host.shortNames[wine] = "ANOT~AIS.TXT";
  // Many long names with one beginning, no aliases.
  for (int i = 0; i < 30; ++i) AddFile(Join(source, "Quarterly report " + std::to_string(i) + ".xlsx"), 1);
  AddFile(Join(source, ".profile"), 1);
  AddFile(Join(source, "a+b=c;[d].txt"), 1);
  AddFile(Join(source, "x.tar.gz"), 1);

  ASSERT_EQ(BuildHdd(kFat16, source), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();
  std::set<std::string> seen;
  for (const FatEntryInfo& e : img.entries) {
    // Compares the 11 stored bytes rather than the printable text, since those bytes are what must
    // differ within a directory.
    EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<const char*>(e.raw), 11)).second) << e.shortName;
    // Only characters a short name may hold.
    for (int i = 0; i < 11; ++i) {
      unsigned char ch = e.raw[i];
      EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || std::strchr(" !#$%&'()-@^_`{}~", ch))
          << e.path << " byte " << i;
    }
    // A name that starts with a dot, like .profile, must not leave the base part blank.
    EXPECT_NE(e.raw[0], ' ');
    // Every source name here has lower-case letters or does not fit 8.3, so each one needs its
    // long name stored.
    EXPECT_FALSE(e.longName.empty()) << e.shortName;
  }
  // Which of the two keeps the reported alias follows the listing order.
  EXPECT_EQ((std::set<std::string>{img.Find("first report.txt")->shortName, img.Find("first record.txt")->shortName}),
            (std::set<std::string>{"FIRSTR~1.TXT", "FIRSTR~2.TXT"}));
  EXPECT_EQ(img.Find("Another long name.txt")->shortName, "ANOT~AIS.TXT");
#if !defined(_WIN32)
  // Only the last dot separates the extension; the earlier one is dropped, which turns x.tar into
  // XTAR.
  EXPECT_EQ(img.Find("x.tar.gz")->shortName, "XTAR~1.GZ");
  // The characters + = ; [ and ] become underscores, and the base is cut to six characters to
  // leave room for ~1.
  EXPECT_EQ(img.Find("a+b=c;[d].txt")->shortName, "A_B_C_~1.TXT");
#endif
  std::set<std::string> quarterly;
  for (int i = 0; i < 30; ++i) quarterly.insert(img.Find("Quarterly report " + std::to_string(i) + ".xlsx")->shortName);
  EXPECT_EQ(quarterly.size(), 30u);
#if !defined(_WIN32)
  // This host's volumes keep no aliases: every one is made up.
  EXPECT_TRUE(quarterly.count("QUARTE~1.XLS"));
  EXPECT_TRUE(quarterly.count("QUARTE~9.XLS"));
  // A two-digit number takes one more place, so the stem shrinks from QUARTE to QUART and the base
  // stays at eight characters.
  EXPECT_TRUE(quarterly.count("QUART~10.XLS"));
  EXPECT_TRUE(quarterly.count("QUART~30.XLS"));
#endif
}

// Sets known write times on the source files and checks the two packed 16-bit words stored in
// their directory entries.
TEST_F(ImageBuilderTest, FileTimesBecomeLocalDateAndTimeWords) {
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  };
  // The date is (year - 1980) x 512 + month x 32 + day, and the time is hour x 2048 + minute x 32
  // + second / 2. Seconds therefore have steps of two, and both 59 and 58 are stored as 29.
  const Case cases[] = {
      {2021, 6, 15, 17, 45, 59, (2021 - 1980) * 512 + 6 * 32 + 15, 17 * 2048 + 45 * 32 + 29},
      {1999, 12, 31, 23, 59, 58, (1999 - 1980) * 512 + 12 * 32 + 31, 23 * 2048 + 59 * 32 + 29},
      // Before 1980 the words cannot count: the earliest date they hold.
      {1975, 3, 1, 12, 0, 0, 1 * 32 + 1, 0},
  };
  const std::string source = Folder("times");
  int i = 0;
  for (const Case& c : cases) {
    std::tm tm = {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // A value of -1 lets mktime find out whether daylight saving time applied. As mktime reads the
    // fields as local time, the expected words hold in any time zone.
    tm.tm_isdst = -1;
    const std::string path = Join(source, "T" + std::to_string(i++) + ".TXT");
    AddFile(path, 1);
    ASSERT_TRUE(SetWriteTime(path, static_cast<int64_t>(std::mktime(&tm))));
  }
  ASSERT_EQ(BuildHdd(kFat16, source), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  i = 0;
  for (const Case& c : cases) {
    const FatEntryInfo* e = img.Find("T" + std::to_string(i++) + ".TXT");
    ASSERT_NE(e, nullptr);
    // The write date is the word at offset 24 and the write time the word at 22.
    EXPECT_EQ(GetLe16(e->raw + 24), c.date) << c.year;
    EXPECT_EQ(GetLe16(e->raw + 22), c.time) << c.year;
    EXPECT_EQ(e->raw[12], 0);
    EXPECT_EQ(e->raw[13], 0);
  }
}

// Checks the attribute byte of each entry: 0x01 is read-only, 0x02 hidden, 0x10 a folder and 0x20
// archive. Files are expected to carry the archive bit in every case.
TEST_F(ImageBuilderTest, EntryAttributesComeFromTheSource) {
  const std::string source = Folder("attributes");
  AddFile(Join(source, "PLAIN.TXT"), 1);
  ASSERT_TRUE(MakeFolders(Join(source, "SUB")));
#if !defined(_WIN32)
  AddFile(Join(source, "LOCKED.TXT"), 1);
  // Mode 0444 takes away every write permission, which must arrive as read-only plus archive,
  // 0x21.
  ASSERT_EQ(chmod(Join(source, "LOCKED.TXT").c_str(), 0444), 0);
  AddFile(Join(source, ".hidden"), 1);
#endif
  ASSERT_EQ(BuildHdd(kFat16, source), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  EXPECT_EQ(img.Find("PLAIN.TXT")->attributes, 0x20);
  EXPECT_EQ(img.Find("SUB")->attributes & 0x10, 0x10);
  // 0xC8 covers the label bit (0x08) and the two highest bits, none of which a folder may carry.
  EXPECT_EQ(img.Find("SUB")->attributes & 0xC8, 0);
#if !defined(_WIN32)
  EXPECT_EQ(img.Find("LOCKED.TXT")->attributes, 0x21);
  EXPECT_EQ(img.Find(".hidden")->attributes, 0x22);
#endif
}

// Causes a different failure in each case and expects the same outcome: result 2, the earlier
// image untouched, and no file with the .new suffix left behind.
TEST_F(ImageBuilderTest, BadInputFailsTheBuild) {
  struct Case {
    const char* what;
    std::function<void(const std::string& source, FaultyHost& host)> arrange;
  };
  const Case cases[] = {
    {"a source file that does not open",
     [&](const std::string& s, FaultyHost& host) {
       AddFile(Join(s, "ok.txt"), 10);
       AddFile(Join(s, "locked.txt"), 10);
       host.unopenable.insert(Join(s, "locked.txt"));
     }},
    {"a source file that fails while read",
     [&](const std::string& s, FaultyHost& host) {
       AddFile(Join(s, "broken.bin"), 3 * 1024 * 1024);
       // The limit lies inside the file, past its first megabyte, so the build has already started
       // on this file's data when the failure comes.
       host.readLimit[Join(s, "broken.bin")] = 1024 * 1024 + 100;
     }},
    {"a subfolder that cannot be listed",
     [&](const std::string& s, FaultyHost& host) {
       ASSERT_TRUE(MakeFolders(Join(s, "sealed")));
       AddFile(Join(Join(s, "sealed"), "x.txt"), 10);
       host.unlistable.insert(Join(s, "sealed"));
     }},
    {"a disk that fills while the image is written",
     [&](const std::string& s, FaultyHost& host) {
       AddFile(Join(s, "data.bin"), 2 * 1024 * 1024);
       // The budget covers the 2 MB of data once but not twice, and the body goes into the work
       // file as well as into the image.
       host.sectorWriteBudget = 3 * 1024 * 1024;
     }},
    {"a work file that cannot be created",
     [&](const std::string& s, FaultyHost& host) { host.createFailsFor = "drive.tmp"; }},
    {"no identifier for the image", [&](const std::string& s, FaultyHost& host) { host.failGuid = true; }},
#if !defined(_WIN32)
    {"a link to a file that is gone",
     [&](const std::string& s, FaultyHost&) {
       AddFile(Join(s, "ok.txt"), 10);
       // The target is never created, so the listing shows a name that has nothing behind it.
       ASSERT_EQ(symlink(Join(s, "missing-target").c_str(), Join(s, "dangling.txt").c_str()), 0);
     }},
#endif
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for every case keeps one case's faults out of the next. It has to exist before
    // arrange runs, which sets the faults on it.
    FaultyHost host;
    const std::string source = Folder("bad" + std::to_string(n++));
    c.arrange(source, host);
    // An image built earlier at the same path survives the failure byte for
    // byte, and nothing half-written is left beside it.
    const Bytes earlier = PatternBytes(70000, 5);
    ASSERT_TRUE(WriteBytes(ImagePath(), earlier));
    EXPECT_EQ(BuildHdd(kFat16, source), 2);
    Bytes now;
    ASSERT_TRUE(ReadBytes(ImagePath(), &now));
    EXPECT_TRUE(now == earlier);
    EXPECT_FALSE(Exists(ImagePath() + ".new"));
  }
}

// Repeats the check on the earlier image for the CD and floppy writers, including a failure in the
// very last step, when the finished image is to take its place.
TEST_F(ImageBuilderTest, FailedCdAndFloppyImagesLeaveTheEarlierImage) {
  struct Case {
    const char* what;
    bool cd;
    std::function<void(const std::string& source, FaultyHost& host)> arrange;
  };
  const Case cases[] = {
      {"CD: a disk that fills while the ISO streams", true,
       [&](const std::string& s, FaultyHost& host) {
         AddFile(Join(s, "data.bin"), 2 * 1024 * 1024);
         host.sectorWriteBudget = 1024 * 1024;
       }},
      {"CD: a source file that fails while read", true,
       [&](const std::string& s, FaultyHost& host) {
         AddFile(Join(s, "broken.bin"), 3 * 1024 * 1024);
         host.readLimit[Join(s, "broken.bin")] = 1024 * 1024 + 100;
       }},
      {"CD: the image cannot be moved into place", true,
       [&](const std::string& s, FaultyHost& host) {
         AddFile(Join(s, "a.txt"), 10);
         host.failReplace = true;
       }},
      {"floppy: more than the disk holds", false,
       [&](const std::string& s, FaultyHost&) { AddFile(Join(s, "big.bin"), 1500 * 1024); }},
      {"floppy: the image cannot be moved into place", false,
       [&](const std::string& s, FaultyHost& host) {
         AddFile(Join(s, "a.txt"), 10);
         host.failReplace = true;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHost host;
    const std::string source = Folder("bad" + std::to_string(n++));
    c.arrange(source, host);
    const Bytes earlier = PatternBytes(9000, 6);
    ASSERT_TRUE(WriteBytes(ImagePath(), earlier));
    CFatImageBuilder builder(262144);
    int result = c.cd ? builder.WriteCdImage(ImagePath().c_str(), 8000, source.c_str(), "CD", false)
                      : builder.WriteFloppyImage(ImagePath().c_str(), source.c_str(), "FLOPPY");
    builder.Close();
    EXPECT_EQ(result, 2);
    Bytes now;
    ASSERT_TRUE(ReadBytes(ImagePath(), &now));
    EXPECT_TRUE(now == earlier);
    EXPECT_FALSE(Exists(ImagePath() + ".new"));
  }
}

#if !defined(_WIN32)
// Runs the FAT builder and the ISO builder on the same source trees, so both have to refuse the
// same names. The last case shows that unusual but valid characters still pass.
TEST_F(ImageBuilderTest, NamesAWindowsVolumeCannotHoldFailTheBuild) {
  // A source tree from another system may hold them; each is refused rather
  // than stored under a name Windows cannot open, or quietly renamed.
  struct Case {
    const char* what;
    std::vector<const char*> names;
    int result;
  };
  const Case cases[] = {
      {"a colon", {"a:b.txt"}, 2},
      {"a star", {"a*b.txt"}, 2},
      {"a question mark", {"why?.txt"}, 2},
      {"a double quote", {"say\"hi\".txt"}, 2},
      {"angle brackets", {"<x>.txt"}, 2},
      {"a bar", {"a|b.txt"}, 2},
      {"a backslash", {"a\\b.txt"}, 2},
      {"a final dot", {"trailing."}, 2},
      {"a final blank", {"trailing "}, 2},
      {"a control character", {"bell\x07.txt"}, 2},
      {"names equal but for case", {"Readme.txt", "README.TXT"}, 2},
      {"names that differ", {"Readme.txt", "Readme2.txt", "a b.c.d", "#x$.txt"}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = Folder("names" + std::to_string(n++));
    // The pair that differs only in case exists as two files only where the file system tells case
    // apart.
    for (const char* name : c.names) AddFile(Join(source, name), 5);
    EXPECT_EQ(BuildHdd(kFat16, source), c.result);
    const std::string iso = Path("names.iso");
    // The two report failure differently: BuildIsoImage returns -1 where the image builder returns
    // 2. Success is 1 for both.
    EXPECT_EQ(vqimg::BuildIsoImage(iso.c_str(), source.c_str(), "N", false), c.result == 1 ? 1 : -1);
  }
}
#endif

// Tries a subfolder on both sides of the limit, first with one file too many and then, after
// removing it, with the largest number that fits.
TEST_F(ImageBuilderTest, AFolderPastTheFatEntryLimitFailsTheBuild) {
  // Names of 14 characters take two long-name entries and the short entry:
  // with "." and "..", 21,844 of them fill 65,534 of a directory's 65,536
  // entries; one more would need 65,537.
  const std::string source = Folder("crowded");
  const std::string inner = Join(source, "inner");
  ASSERT_TRUE(MakeFolders(inner));
  for (int i = 0; i < 21845; ++i) {
    char name[32];
    // From 10000 on the number has five digits and the name 15 characters, which still fit into
    // two long-name entries, so each file counts as three entries throughout.
    std::snprintf(name, sizeof name, "long name %04d", i);
    // Empty files own no clusters, so the directory alone takes up room and the entry limit is
    // reached long before the volume is full.
    ASSERT_TRUE(WriteBytes(Join(inner, name), Bytes())) << name;
  }
  EXPECT_EQ(BuildHdd(kFat16, source), 2);
  RemoveTree(Join(inner, "long name 0000"));
  ASSERT_FALSE(Exists(Join(inner, "long name 0000")));
  ASSERT_EQ(BuildHdd(kFat16, source), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  EXPECT_TRUE(img.problems.empty()) << img.problems.front();
  EXPECT_NE(img.Find("inner/long name 4321"), nullptr);
}

// Fills a very small volume to its last cluster and then goes one step past it, with files as well
// as with folders.
TEST_F(ImageBuilderTest, AVolumeWithoutRoomFailsTheBuild) {
  // A LUN of 1000 sectors: FAT12, 4 KB clusters, usable clusters 2 .. 113.
  const Volume tiny{"tiny", 1000, 1000, vqimg::kFat12};
  const vqimg::PartitionGeometry g = GeometryOf(tiny);
  ASSERT_EQ(g.clusterCount, 114u);
  // clusterCount includes the two reserved numbers 0 and 1, so 112 clusters remain, which hold
  // 458752 bytes.
  const size_t room = (g.clusterCount - 2) * 4096;

  struct Case {
    const char* what;
    std::vector<size_t> files;
    std::vector<const char*> folders;
    int result;
  };
  // One byte more than the room needs a 113th cluster. Half of it is 56 clusters, so two such
  // files fill the volume and the single byte after them has no place. A folder needs a cluster
  // even when it is empty.
  const Case cases[] = {
      {"a file as large as the free clusters", {room}, {}, 1},
      {"a file larger than the free clusters", {room + 1}, {}, 2},
      {"files that fill the volume, then one more", {room / 2, room / 2, 1}, {}, 2},
      {"a folder when no cluster is left", {room}, {"LATE"}, 2},
      {"a folder that takes the last cluster", {room - 4096}, {"LAST"}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = Folder("full" + std::to_string(n++));
    int i = 0;
    for (size_t size : c.files) AddFile(Join(source, "F" + std::to_string(i++) + ".BIN"), size);
    for (const char* folder : c.folders) ASSERT_TRUE(MakeFolders(Join(source, folder)));
    EXPECT_EQ(BuildHdd(tiny, source), c.result);
    if (c.result == 1) {
      FatImage img;
      ASSERT_TRUE(Load(&img));
      EXPECT_TRUE(img.problems.empty());
      // With the volume full, the next free number equals clusterCount, one past the last usable
      // cluster.
      EXPECT_EQ(img.header.geometry.nextFreeCluster, g.clusterCount);
      EXPECT_EQ(img.Find("F0.BIN")->data, PatternBytes(c.files[0], 1));
    }
  }
}

// Checks requests that must fail whatever the source holds: a LUN of zero sectors, a call with the
// last argument set, a target folder that does not exist, and a builder that is already closed.
TEST_F(ImageBuilderTest, RefusesWhatItCannotBuild) {
  const std::string source = Folder("plain");
  AddFile(Join(source, "a.txt"), 10);
  CFatImageBuilder builder(262144);
  EXPECT_EQ(builder.WriteHddImage(ImagePath().c_str(), 0, source.c_str(), false, "X", false), 2);
  CFatImageBuilder bootDisk(262144);
  EXPECT_EQ(bootDisk.WriteHddImage(ImagePath().c_str(), 239640, source.c_str(), false, "X", true), 2);
  CFatImageBuilder noFolder(262144);
  EXPECT_EQ(
      noFolder.WriteHddImage(Join(Path("missing"), "LUN1.img").c_str(), 239640, source.c_str(), false, "X", false), 2);
  // A closed builder refuses to write instead of using freed buffers.
  CFatImageBuilder closed(262144);
  closed.Close();
  // The second call checks that closing twice does no harm.
  closed.Close();
  EXPECT_EQ(closed.WriteHddImage(ImagePath().c_str(), 239640, source.c_str(), false, "X", false), 2);
}

// Uses a fixed GUID whose bytes count upward, so any swapped byte shows. On a little-endian
// machine a plain copy of the struct would begin with 33 22 11 00 instead of 00 11 22 33.
TEST_F(ImageBuilderTest, ImageIdentifierIsAGuidMostSignificantByteFirst) {
  FaultyHost host;
  host.fixedGuid = true;
  host.guid.data1 = 0x00112233;
  host.guid.data2 = 0x4455;
  host.guid.data3 = 0x6677;
  const uint8_t data4[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::memcpy(host.guid.data4, data4, 8);
  uint8_t out[16];
  ASSERT_TRUE(vqimg::MakeImageGuid(out));
  EXPECT_EQ(Bytes(out, out + 16),
            (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  // The header must carry the same 16 bytes that the direct call returned, which works because the
  // host hands out the fixed GUID both times.
  ASSERT_EQ(BuildHdd(kFat12, Folder("guid")), 1);
  FatImage img;
  ASSERT_TRUE(Load(&img));
  EXPECT_EQ(Bytes(img.header.imageId, img.header.imageId + 16), Bytes(out, out + 16));
}

// No FaultyHost is in use here, so the identifiers come from the real host.
TEST_F(ImageBuilderTest, FreshIdentifiersDiffer) {
  uint8_t a[16], b[16];
  ASSERT_TRUE(vqimg::MakeImageGuid(a));
  ASSERT_TRUE(vqimg::MakeImageGuid(b));
  EXPECT_NE(Bytes(a, a + 16), Bytes(b, b + 16));
}

// Builds the same source once as a CD image and once as a bare ISO, and expects the image to be a
// header followed by exactly that ISO.
TEST_F(ImageBuilderTest, CdImageIsTheIsoBehindItsHeader) {
  struct Case {
    const char* what;
    size_t fileBytes;
    uint32_t lun;
    bool joliet;
    uint32_t isoSectors;  // 512-byte sectors
    uint32_t lunSectors;
  };
  // In the first row the ISO outgrows the 2000 sectors asked for, and the LUN becomes 3000 + 4
  // sectors, one 2048-byte CD sector more than the ISO. Where the ISO is smaller, the requested
  // size stays.
  const Case cases[] = {
      // 21 + 729 ISO sectors = 750 x 2048 bytes = 3000 sectors of 512.
      {"larger than its LUN", 729 * 2048, 2000, false, 3000, 3004},
      {"smaller than its LUN", 729 * 2048, 8000, false, 3000, 8000},
      {"with Joliet names", 10, 1000, true, 4 * 23, 1000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = Folder("cd" + std::to_string(n++));
    AddFile(Join(source, "data.bin"), c.fileBytes);
    // The clock held still, so that the ISO built on its own is the same.
    FaultyHost host;
    // An ISO records when it was made, so two builds at different moments would differ without a
    // fixed clock.
    host.fixedTime = true;
    host.systemTime.year = 2026;
    host.systemTime.month = 12;
    host.systemTime.day = 17;
    CFatImageBuilder builder(262144);
    ASSERT_EQ(builder.WriteCdImage(ImagePath().c_str(), c.lun, source.c_str(), "ZI Redevodo CD", c.joliet), 1);
    builder.Close();
    const std::string alone = Path("alone.iso");
    ASSERT_EQ(vqimg::BuildIsoImage(alone.c_str(), source.c_str(), "ZI Redevodo CD", c.joliet), 1);
    Bytes image, iso;
    ASSERT_TRUE(ReadBytes(ImagePath(), &image));
    ASSERT_TRUE(ReadBytes(alone, &iso));
    LunImageHeader h;
    std::memcpy(&h, image.data(), 512);
    EXPECT_EQ(h.signature, 0x5555u);
    EXPECT_EQ(std::string(h.magic, 4), "VRAK");
    EXPECT_EQ(h.imageType, 1u);
    EXPECT_EQ(h.imageSectors, c.isoSectors);
    EXPECT_EQ(h.geometry.lunSectors, c.lunSectors);
    EXPECT_EQ(h.geometry.deviceSectors, 262144u);
    EXPECT_EQ(h.geometry.fatType, 0u);
    EXPECT_EQ(h.geometry.clusterCount, 0u);
    EXPECT_EQ(std::string(h.label), "ZI Redevodo");  // at most 11 characters
    EXPECT_EQ(h.jolietNames, c.joliet ? 1u : 0u);
    EXPECT_EQ(h.reserved136, 0u);
    // The five-byte pattern repeats six times over the 32 bytes, and its first two bytes fill the
    // end.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(h.cdPattern[i], vqimg::kCdHeaderPattern[i % 5]) << i;
    EXPECT_EQ(iso.size(), uint64_t{c.isoSectors} * 512);
    // The image stops where the ISO stops, even when the LUN is larger: the 8000-sector case still
    // stores 3000 sectors.
    EXPECT_EQ(Bytes(image.begin() + 512, image.end()), iso);
  }
}

// A source file that does not open makes the ISO step fail, and the CD writer has to report that
// as 2.
TEST_F(ImageBuilderTest, CdImageFailsWhenTheIsoCannotBeBuilt) {
  FaultyHost host;
  const std::string source = Folder("cdbad");
  AddFile(Join(source, "x.bin"), 100);
  host.unopenable.insert(Join(source, "x.bin"));
  CFatImageBuilder builder(262144);
  EXPECT_EQ(builder.WriteCdImage(ImagePath().c_str(), 2000, source.c_str(), "CD", false), 2);
}

// Builds a floppy image with a file in the root and one in a folder, then checks the fixed layout,
// the boot sector and the contents.
TEST_F(ImageBuilderTest, FloppyImageHasTheFixedGeometry) {
  const std::string source = Folder("floppy");
  AddFile(Join(source, "config.sys"), 300, 1);
  ASSERT_TRUE(MakeFolders(Join(source, "DOS")));
  AddFile(Join(Join(source, "DOS"), "Some Tool.exe"), 20000, 2);
  CFatImageBuilder builder(2880);
  ASSERT_EQ(builder.WriteFloppyImage(ImagePath().c_str(), source.c_str(), "BOOT"), 1);
  builder.Close();

  FatImage img;
  // A floppy has no master boot record, so the reader has to be told to expect the boot sector
  // right behind the header.
  ASSERT_TRUE(Load(&img, true));
  const vqimg::PartitionGeometry& g = img.header.geometry;
  EXPECT_EQ(img.header.imageType, 2u);
  EXPECT_EQ(img.header.signature, 0x5555u);
  EXPECT_EQ(std::string(img.header.magic, 4), "VRAK");
  EXPECT_EQ(std::string(img.header.label), "BOOT");
  EXPECT_EQ(g.lunSectors, 2880u);
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(g.clusterCount, 2827u);
  EXPECT_EQ(g.sectorsPerCluster, 1u);
  EXPECT_EQ(g.partitionStart, 0u);
  EXPECT_EQ(g.fatSectors, 9u);
  EXPECT_EQ(g.fatStart, 1u);
  // The boot sector and two FATs of 9 sectors come first, 1 + 18, so the root directory starts at
  // sector 19.
  EXPECT_EQ(g.rootStart, 19u);
  EXPECT_EQ(g.fatType, 3u);
  // config.sys 1 cluster, DOS 1, the tool 40.
  EXPECT_EQ(g.nextFreeCluster, 2u + 42u);
  // One boot sector, 18 FAT sectors, 14 root sectors and 42 data sectors make 75; the free
  // clusters are not stored.
  EXPECT_EQ(img.header.imageSectors, 1u + 18u + 14u + 42u);
  EXPECT_EQ(FileSize(ImagePath()), 512u + img.header.imageSectors * 512u);
  // The template, with the volume's label where readers compare it with the
  // root directory's.
  Bytes boot(vqimg::FloppyBootTemplate(), vqimg::FloppyBootTemplate() + 512);
  // Offset 43 holds the label in a FAT12 boot sector, 11 bytes padded with blanks, as in the root
  // directory's label entry.
  std::memcpy(boot.data() + 43, "BOOT       ", 11);
  EXPECT_EQ(Bytes(img.boot, img.boot + 512), boot);
  // The FAT's media byte matches the boot sector's.
  EXPECT_EQ(Bytes(img.lun.begin() + 512, img.lun.begin() + 515), (Bytes{0xF0, 0xFF, 0xFF}));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();
  EXPECT_EQ(img.label, "BOOT       ");
  EXPECT_EQ(img.Find("config.sys")->data, PatternBytes(300, 1));
  EXPECT_EQ(img.Find("DOS/Some Tool.exe")->data, PatternBytes(20000, 2));
}

}  // namespace
