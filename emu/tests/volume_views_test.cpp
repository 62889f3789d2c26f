// LUN folders after a re-layout: the files of the ISO 9660 and FAT images
// written to the LUNs, made here by the usual Linux tools.
#include <cstdlib>
#include <fstream>

#include "emu_test_util.h"
#include "volume_reader.h"

namespace {

using emutest::DriveTest;
namespace fs = std::filesystem;

// Creates the parent folders first, so callers can name a nested file directly. The stream is a
// temporary, so the file is closed when the statement ends.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that is missing reads as an empty string. Callers that must tell it from an empty file
// have to check that it exists.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Bytes(const fs::path& p) {
  const std::string s = Read(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// True only if the command exits with 0. A tool that is not installed gives false too, as the
// shell then reports an error. The output is dropped, so a failure shows only through the caller's
// assertion.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A tree with a nested folder, an empty file and a file over several clusters.
fs::path SourceTree(const emutest::TempFolder& tmp) {
  const fs::path src = tmp.Sub("src");
  // The names are upper case and fit 8.3, so plain ISO 9660 and FAT short names can hold them
  // unchanged and the trees compare by name.
  Write(src / "KXMENU.EXE", "MZ menu");
  Write(src / "KEY" / "README.TXT", "key folder");
  Write(src / "EMPTY.DAT", "");
  std::string big(70000, 'b');
  // 26 does not divide a power of two, so neighbouring clusters differ. With clusters of 2048
  // bytes the second one starts with 'u', and swapped clusters would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Write(src / "KEY" / "DEEP" / "BIG.BIN", big);
  return src;
}

// Walks the first tree and looks up each entry in the second, so the expected tree goes first.
// Entries that only the second tree has are not looked for.
void ExpectSameTree(const fs::path& a, const fs::path& b) {
  size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(a); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), a);
    SCOPED_TRACE(rel.string());
    // Needed before the contents are compared, as a missing EMPTY.DAT would otherwise read the
    // same as an empty one.
    ASSERT_TRUE(fs::exists(b / rel));
    if (it->is_regular_file()) {
      EXPECT_EQ(Read(it->path()), Read(b / rel));
      ++files;
    }
  }
  // An empty first tree would pass the loop without a single comparison.
  EXPECT_GT(files, 0u);
}

// The source keeps a reference to the image, not a copy, so the vector must outlive it. A read
// past the end returns false and copies nothing.
emu::SectorSource FromImage(const std::vector<uint8_t>& image) {
  return [&image](uint32_t first, uint32_t count, uint8_t* out) {
    if ((static_cast<uint64_t>(first) + count) * 512 > image.size()) return false;
    std::memcpy(out, image.data() + static_cast<size_t>(first) * 512, static_cast<size_t>(count) * 512);
    return true;
  };
}

// A disk as the layout writer makes it: a master boot record whose first
// partition starts at sector 32, and a FAT volume there.
std::vector<uint8_t> FatDisk(const emutest::TempFolder& tmp, const fs::path& src, int fatBits, uint32_t kb) {
  const std::string vol = tmp.Sub("vol.img");
  // One test makes several disks under this name, so the image of the kind before is removed
  // first.
  fs::remove(vol);
  // Returns an empty vector if either tool fails, which callers check for. The size is in units of
  // 1024 bytes.
  if (!Shell("mkfs.fat -C -F " + std::to_string(fatBits) + " -n 'FLASH STICK' '" + vol + "' " + std::to_string(kb)) ||
      !Shell("mcopy -s -i '" + vol + "' '" + (src / "KXMENU.EXE").string() + "' '" + (src / "EMPTY.DAT").string() +
             "' '" + (src / "KEY").string() + "' ::/"))
    return {};
  std::vector<uint8_t> disk(32 * 512, 0);
  // The first partition entry starts at byte 446, with its type at offset 4 and its first sector
  // at offset 8, low byte first. 32 fits in one byte, so the other three stay zero. A FAT12 disk
  // gets type 0x06 as well.
  disk[446 + 4] = fatBits == 32 ? 0x0C : 0x06;
  disk[446 + 8] = 32;
  disk[510] = 0x55;
  disk[511] = 0xAA;
  const auto body = Bytes(vol);
  // The 32 sectors in front put the volume at byte 16384, where the partition entry points.
  disk.insert(disk.end(), body.begin(), body.end());
  return disk;
}

TEST(VolumeReader, IsoImagesWithAndWithoutJolietNames) {
  emutest::TempFolder tmp;
  const fs::path src = SourceTree(tmp);
  for (const std::string flags : {"", "-J"}) {
    SCOPED_TRACE(flags);
    const std::string iso = tmp.Sub("cd.iso");
    ASSERT_TRUE(Shell("genisoimage -quiet " + flags + " -V 'ZI Redevodo' -o '" + iso + "' '" + src.string() + "'"));
    const auto image = Bytes(iso);
    // Each variant gets its own folder, so files from the first run cannot stand in for missing
    // ones in the second.
    const fs::path out = tmp.Sub("out" + flags);
    fs::create_directories(out);
    std::string error;
    ASSERT_TRUE(emu::ExtractIso9660(FromImage(image), static_cast<uint32_t>(image.size() / 512), out.string(), &error))
        << error;
    ExpectSameTree(src, out);
  }
}

TEST(VolumeReader, FatDisksOfEachKind) {
  emutest::TempFolder tmp;
  const fs::path src = SourceTree(tmp);
  struct Kind {
    int bits;
    uint32_t kb;
  };
  // The number of clusters decides the kind of FAT, so the sizes differ. 40000 KB are 80000
  // sectors, enough for the 65525 clusters FAT32 needs if a cluster is one sector.
  for (const Kind k : {Kind{12, 1440}, Kind{16, 16384}, Kind{32, 40000}}) {
    SCOPED_TRACE(k.bits);
    const auto disk = FatDisk(tmp, src, k.bits, k.kb);
    ASSERT_FALSE(disk.empty());
    const fs::path out = tmp.Sub("fat" + std::to_string(k.bits));
    fs::create_directories(out);
    std::string error;
    ASSERT_TRUE(emu::ExtractFatDisk(FromImage(disk), static_cast<uint32_t>(disk.size() / 512), out.string(), &error))
        << error;
    ExpectSameTree(src, out);
  }
}

TEST(VolumeReader, LongNamesAndAVolumeWithoutPartitionTable) {
  emutest::TempFolder tmp;
  const std::string vol = tmp.Sub("plain.img");
  Write(tmp.Sub("Mail Client Settings.txt"), "settings");
  ASSERT_TRUE(Shell("mkfs.fat -C -F 16 '" + vol + "' 16384"));
  ASSERT_TRUE(Shell("mcopy -i '" + vol + "' '" + tmp.Sub("Mail Client Settings.txt") + "' ::/"));
  const auto image = Bytes(vol);
  const fs::path out = tmp.Sub("out");
  fs::create_directories(out);
  std::string error;
  // The volume starts at sector 0 here. Its boot sector ends in 55 AA just as a master boot record
  // does, so that mark alone cannot tell the two apart.
  ASSERT_TRUE(emu::ExtractFatDisk(FromImage(image), static_cast<uint32_t>(image.size() / 512), out.string(), &error))
      << error;
  EXPECT_EQ(Read(out / "Mail Client Settings.txt"), "settings");
}

TEST(VolumeReader, DamagedOrHostileImagesAreRefused) {
  emutest::TempFolder tmp;
  const fs::path src = SourceTree(tmp);
  auto disk = FatDisk(tmp, src, 16, 16384);
  ASSERT_FALSE(disk.empty());
  const fs::path out = tmp.Sub("out");
  fs::create_directories(out);
  std::string error;

  // A name that would climb out of the folder.
  auto hostile = disk;
  // A directory entry keeps the name as 8 characters and the extension as 3, padded with blanks
  // and without the dot.
  const std::string shortName = "KXMENU  EXE";
  auto at = std::search(hostile.begin(), hostile.end(), shortName.begin(), shortName.end());
  ASSERT_NE(at, hostile.end());
  // Exactly 11 bytes, so the rest of the entry stays intact. With the backslash taken as a
  // separator, the name would mean X.EXE one folder above the output, which is where the check
  // below looks.
  std::memcpy(&*at, "..\\X    EXE", 11);
  EXPECT_FALSE(
      emu::ExtractFatDisk(FromImage(hostile), static_cast<uint32_t>(hostile.size() / 512), out.string(), &error));
  EXPECT_NE(error.find("not allowed"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(tmp.Sub("X.EXE")));

  // A cluster chain that comes back to itself.
  auto looping = disk;
  // The table follows the reserved sectors, whose number stands at byte 14 of the volume's boot
  // sector, low byte first. The 32 * 512 skips the sectors before the partition.
  const uint32_t fatAt = 32 * 512 + 512 * (looping[32 * 512 + 14] | looping[32 * 512 + 15] << 8);
  const std::string bigName = "BIG     BIN";
  auto big = std::search(looping.begin(), looping.end(), bigName.begin(), bigName.end());
  ASSERT_NE(big, looping.end());
  const uint16_t cluster = static_cast<uint16_t>(big[26] | big[27] << 8);
  // Entries of FAT16 are two bytes each. The one after the file's first cluster now points back to
  // it, so the chain runs c, c + 1, c and so on.
  looping[fatAt + 2 * (cluster + 1)] = static_cast<uint8_t>(cluster);
  looping[fatAt + 2 * (cluster + 1) + 1] = static_cast<uint8_t>(cluster >> 8);
  // The size becomes 0xFFFFFF, or 16777215 bytes. With the true 70000, a reader could stop after
  // enough bytes and not notice the loop.
  std::memset(&big[28], 0xFF, 3);  // a size far beyond the chain
  // Clears what the refused extraction before may have left behind.
  fs::remove_all(out);
  fs::create_directories(out);
  EXPECT_FALSE(
      emu::ExtractFatDisk(FromImage(looping), static_cast<uint32_t>(looping.size() / 512), out.string(), &error));
  EXPECT_NE(error.find("loops"), std::string::npos) << error;

  // Zeros are no volume of either kind.
  const std::vector<uint8_t> zeros(64 * 1024, 0);
  // 64 * 1024 bytes are 128 sectors.
  EXPECT_FALSE(emu::ExtractFatDisk(FromImage(zeros), 128, out.string(), &error));
  EXPECT_FALSE(emu::ExtractIso9660(FromImage(zeros), 128, out.string(), &error));
}

// The whole road: a new LUN table, the images streamed in, the drive plugged
// in again shows the new files, and the locked private unit keeps them aside.
TEST_F(DriveTest, ARelaidOutDriveShowsTheFilesOfItsNewImages) {
  emutest::TempFolder tmp;
  const fs::path src = SourceTree(tmp);
  const std::string iso = tmp.Sub("cd.iso");
  ASSERT_TRUE(Shell("genisoimage -quiet -o '" + iso + "' '" + src.string() + "'"));
  const auto cd = Bytes(iso);
  fs::create_directories(tmp.Sub("empty"));
  Write(fs::path(tmp.Sub("empty")) / "NOTE.TXT", "flash");
  const std::string vol = tmp.Sub("v.img");
  ASSERT_TRUE(Shell("mkfs.fat -C -F 16 '" + vol + "' 16384") &&
              Shell("mcopy -i '" + vol + "' '" + tmp.Sub("empty") + "/NOTE.TXT' ::/"));
  std::vector<uint8_t> disk(32 * 512, 0);
  disk[446 + 4] = 6;
  disk[446 + 8] = 32;
  disk[510] = 0x55;
  disk[511] = 0xAA;
  const auto body = Bytes(vol);
  disk.insert(disk.end(), body.begin(), body.end());

  // Slots as the recovery program sets them, images from sector 1024 on.
  const uint32_t cdSectors = (static_cast<uint32_t>(cd.size()) / 512 + 2047) / 2048 * 2048;
  // Clears all slots before setting any, as the old ones fill the drive and a larger slot would be
  // refused while they stand. The CD slot is rounded up to a multiple of 2048 sectors, so an image
  // of 700 sectors gets 2048. The last slot takes the rest, and the sum is exactly 262144.
  const uint32_t slots[][2] = {
      {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1024}, {1, cdSectors}, {2, 262144 - 1024 - cdSectors}};
  for (const auto& sl : slots) {
    const uint32_t n = sl[1];
    ASSERT_EQ(emutest::RunOut(drive(),
                              emutest::Cdb({0xCA, 0x21 + static_cast<int>(sl[0]), int(n >> 24), int(n >> 16 & 255),
                                            int(n >> 8 & 255), int(n & 255), 3}),
                              std::vector<uint8_t>(65536 - 16384 * sl[0], 0x5A))
                  .outcome.status,
              0);
  }
  ASSERT_TRUE(drive().WriteSectors(1024, static_cast<uint32_t>(cd.size() / 512), cd.data()));
  // LUN 1 starts where the CD slot ends, not where the CD image ends, so the rounded size counts
  // here.
  ASSERT_TRUE(drive().WriteSectors(1024 + cdSectors, static_cast<uint32_t>(disk.size() / 512), disk.data()));
  // The private unit is locked again before the drive comes back.
  for (int code : {19, 18})
    ASSERT_EQ(emutest::RunIn(drive(), emutest::Cdb({0xCA, 0x31, code, 1}), 0).outcome.status, 0);
  ASSERT_TRUE(state().viewsStale);

  std::string report;
  // Reads the volumes from the raw sectors into the folders and clears the stale mark.
  ASSERT_TRUE(drive().RefreshViews(&report)) << report;
  EXPECT_FALSE(state().viewsStale);
  ExpectSameTree(src, drive().LunFolder(0));
  EXPECT_TRUE(fs::is_empty(drive().LunFolder(1)));
  // While the unit is locked its files wait in the hidden folder, and the LUN's own folder stays
  // empty.
  EXPECT_EQ(Read(fs::path(drive().HiddenFolder(1)) / "NOTE.TXT"), "flash");
  // Opened, the unit shows them.
  ASSERT_TRUE(drive().Modify([](emu::State& s) { s.rights[2].open = s.rights[3].open = true; }));
  // No second RefreshViews is needed: changing both rights through Modify brings the files into
  // the LUN's folder.
  EXPECT_EQ(Read(fs::path(drive().LunFolder(1)) / "NOTE.TXT"), "flash");
}

// The rights are open so that the LUN's own folder is the one in use. The stale mark is set by
// hand, as no slot was changed.
TEST_F(DriveTest, ALunWithoutAVolumeShowsNothingAndSaysWhy) {
  ASSERT_TRUE(drive().Modify([](emu::State& s) {
    s.viewsStale = true;
    s.rights[2].open = s.rights[3].open = true;
  }));
  Write(fs::path(drive().LunFolder(1)) / "old.txt", "old");
  std::string report;
  EXPECT_FALSE(drive().RefreshViews(&report));
  EXPECT_NE(report.find("LUN 1"), std::string::npos);
  // The old file goes even though nothing replaces it, so the folder does not show contents that
  // the LUN no longer has.
  EXPECT_TRUE(fs::is_empty(drive().LunFolder(1)));
  // A failed refresh clears the mark as well; the report and the return value carry the failure.
  EXPECT_FALSE(state().viewsStale);
}

}  // namespace
