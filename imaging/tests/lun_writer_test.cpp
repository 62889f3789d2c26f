// The layout writer behind VQDLL_MakeLuns, against a plugged emulated drive:
// what the LUNs hold afterwards, the slot table, pages 2 and 3, the refused
// layouts, and faults part-way.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "system_port.h"
#include "fat_reader.h"
#include "lun_layout_writer.h"
#include "test_drive.h"
#include "test_support.h"
#include "vqdll.h"

namespace {

namespace fs = std::filesystem;
using namespace vqimg_test;
using vqimg::CLunLayoutWriter;

constexpr uint32_t kDriveSectors = 262144;  // the test drive: 128 MiB
// Layout sizes are given in KB and the slot table counts 512-byte sectors, so every KB is two
// sectors: the 262144 sectors here are 131072 KB.
constexpr uint32_t kDriveKB = kDriveSectors / 2;

// Page 3's record of a CD-ROM LUN, byte for byte from the MMC answers of a
// one-track data disc; `last` and `leadOut` are the computed fields.
std::vector<uint8_t> ExpectedToc(uint32_t last, const std::vector<uint8_t>& leadOut) {
  uint8_t r[84] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                   0x14, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x2E, 0x01, 0x01, 0x01, 0x14, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                   0x01, 0x14, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x14, 0x00, 0xA2, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
  // The last block number is stored high byte first: 16383 becomes 00 00 3F FF.
  r[0] = uint8_t(last >> 24);
  r[1] = uint8_t(last >> 16);
  r[2] = uint8_t(last >> 8);
  r[3] = uint8_t(last);
  // The lead-out address stands in the record twice, at offsets 20 and 69, and both copies must
  // agree. `leadOut` has to hold at least four bytes.
  for (int i = 0; i < 4; ++i) r[20 + i] = r[69 + i] = leadOut[i];
  return std::vector<uint8_t>(r, r + 84);
}

// An MSF address counts 75 frames to the second and 60 seconds to the minute, so a minute is 4500
// frames. 16534 is 3 minutes (13500), 40 seconds (3000) and 34 frames, or 03 28 22 in hex. 4499
// and 4500 lie on either side of the carry into the minutes.
TEST(CdToc, FramesToMsf) {
  struct Case {
    uint32_t frames;
    uint8_t msf[4];
  } cases[] = {
      {16534, {0, 0x03, 0x28, 0x22}}, {1150, {0, 0x00, 0x0F, 0x19}}, {0, {0, 0, 0, 0}},
      {4499, {0, 0, 59, 74}},         {4500, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    // Filled with nines first, so that a byte FramesToMsf leaves unset fails the comparison, the
    // leading zero included.
    uint8_t out[4] = {9, 9, 9, 9};
    CLunLayoutWriter::FramesToMsf(c.frames, out);
    EXPECT_EQ(0, std::memcmp(out, c.msf, 4)) << c.frames;
  }
}

TEST(CdToc, RecordOfTheTemplateUnitAndAnother) {
  uint8_t out[vqimg::kCdTocRecordBytes];
  // The record takes a size and derives both computed fields from it: the last block is size - 1,
  // and the lead-out is size + 150 as MSF, where 150 frames are the two seconds before block 0.
  // 16384 gives 0x3FFF and 16534 frames; 1000 gives 999 and 1150 frames.
  CLunLayoutWriter::FillCdTocRecord(16384, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 84), ExpectedToc(0x3FFF, {0x00, 0x03, 0x28, 0x22}));
  // The same buffer is filled again, so the fields of the larger unit must be overwritten in full.
  CLunLayoutWriter::FillCdTocRecord(1000, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 84), ExpectedToc(999, {0x00, 0x00, 0x0F, 0x19}));
}

vqdev::LunLayout Layout(uint8_t count, uint32_t cd, uint32_t reservedKB, std::vector<uint32_t> lunKB) {
  // Zeroing first leaves the labels and source folders as empty strings and the sizes not given as
  // 0. The drive size is the test drive's; sizes after the third are dropped.
  vqdev::LunLayout l;
  std::memset(&l, 0, sizeof l);
  l.lunCount = count;
  l.lun0IsCdrom = cd;
  l.totalKB = kDriveKB;
  l.reservedKB = reservedKB;
  for (size_t i = 0; i < lunKB.size() && i < 3; ++i) l.lunKB[i] = lunKB[i];
  return l;
}

vqdev::LunLayout Sized(vqdev::LunLayout l, uint32_t totalKB) {
  // `l` is a copy, so the layout passed in keeps its own drive size.
  l.totalKB = totalKB;
  return l;
}

TEST(SetLayout, RefusedAndAcceptedSizes) {
  // `luns` counts only in accepted rows. The limit is exact: with 512 KB reserved and 1000 KB for
  // LUN 0, LUN 1 may have 129560 KB of the 131072, and 129561 is refused. For a wrapped sum, 1000
  // + 512 + (0x80000000 - 1000 - 512 + 8) KB doubles to 2^32 + 16 sectors, which would look like
  // 16 in 32 bits.
  struct Case {
    const char* what;
    vqdev::LunLayout layout;
    bool accepted;
    uint8_t luns;
  } cases[] = {
      {"no LUN", Layout(0, 1, 512, {1000}), false, 0},
      {"a LUN of 499 KB", Layout(2, 1, 512, {1000, 499}), false, 0},
      {"a size negative as a signed value", Layout(2, 1, 512, {1000, 0x80000000u}), false, 0},
      {"one KB more than the drive", Layout(2, 1, 512, {1000, kDriveKB - 512 - 1000 + 1}), false, 0},
      {"reserved and LUNs fill the drive", Layout(2, 1, 512, {1000, kDriveKB - 512 - 1000}), true, 2},
      {"five LUNs taken as three", Layout(5, 0, 0, {500, 500, 500}), true, 3},
      {"one LUN", Layout(1, 0, 512, {500, 0, 0}), true, 1},
      // Doubled to sectors, these pass 31 or 32 bits: none fits the drive.
      {"LUN 1 of 0x3FFFFFFF KB", Layout(2, 1, 512, {1000, 0x3FFFFFFFu}), false, 0},
      {"LUN 1 of 0x40000000 KB", Layout(2, 1, 512, {1000, 0x40000000u}), false, 0},
      {"LUN 1 of 0x7FFFFFFF KB", Layout(2, 1, 512, {1000, 0x7FFFFFFFu}), false, 0},
      {"LUN 1 of 0xFFFFFFFF KB", Layout(2, 1, 512, {1000, 0xFFFFFFFFu}), false, 0},
      {"LUN 0 of 0x40000000 KB", Layout(2, 1, 512, {0x40000000u, 1000}), false, 0},
      {"LUN 0 of 0x7FFFFFFF KB", Layout(1, 0, 0, {0x7FFFFFFFu}), false, 0},
      {"sizes whose sum wraps 32 bits", Layout(2, 1, 512, {1000, 0x80000000u - 1000 - 512 + 8}), false, 0},
      {"sizes whose sum wraps 31 bits", Layout(3, 0, 0, {0x20000000u, 0x20000000u, 1000}), false, 0},
      {"a reserved size past 32 bits", Layout(1, 0, 0x80000000u, {1000}), false, 0},
      {"a reserved size past 31 bits", Layout(1, 0, 0x40000000u, {1000}), false, 0},
      {"a drive size past 32 bits", Sized(Layout(1, 0, 0, {1000}), 0x80000000u), false, 0},
      // A drive of 2^32 - 2 sectors holds a LUN past 31 bits.
      {"a LUN past 31 bits on a drive that holds it",
       Sized(Layout(2, 0, 512, {0x40000000u, 0x7FFFFFFFu - 512 - 0x40000000u}), 0x7FFFFFFFu), true, 2},
      {"one KB more on that drive",
       Sized(Layout(2, 0, 512, {0x40000000u, 0x7FFFFFFFu - 512 - 0x40000000u + 1}), 0x7FFFFFFFu), false, 0},
  };
  for (const Case& c : cases) {
    // A new writer for each row keeps one row's sizes out of the next. The checks work from the
    // layout alone, so no drive is plugged in for them.
    CLunLayoutWriter w(nullptr, 0);
    EXPECT_EQ(w.SetLayout(&c.layout, 1), c.accepted) << c.what;
    // For a refused layout the return value is the whole contract; what the getters give
    // afterwards is left open.
    if (!c.accepted) continue;
    EXPECT_EQ(w.LunCount(), c.luns) << c.what;
    EXPECT_EQ(w.TotalSectors(), uint64_t{c.layout.totalKB} * 2) << c.what;
    EXPECT_EQ(w.ReservedSectors(), c.layout.reservedKB * 2) << c.what;
    // The loop covers all three entries whatever the count, because those past it must read as
    // zero sectors and type 0. Type 1 is possible for LUN 0 alone.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(w.Lun(i).sectors, i < c.luns ? uint64_t{c.layout.lunKB[i]} * 2 : 0u) << c.what << " LUN " << i;
      EXPECT_EQ(w.Lun(i).type, i == 0 && c.layout.lun0IsCdrom ? 1 : 0) << c.what << " LUN " << i;
    }
  }
  EXPECT_FALSE(CLunLayoutWriter(nullptr, 0).SetLayout(nullptr, 1));
}

TEST(SetLayout, TemporaryFolderWithoutItsBackslash) {
  char temp[MAX_PATH];
  // GetTempPathA returns the length without the terminator and ends the path with a backslash, so
  // cutting at n - 1 gives the folder as TempDir should hold it.
  const DWORD n = GetTempPathA(sizeof temp, temp);
  ASSERT_GT(n, 1u);
  ASSERT_EQ(temp[n - 1], '\\');
  EXPECT_EQ(CLunLayoutWriter(nullptr, 0).TempDir(), std::string(temp, n - 1));
}

// Relative path -> content of every file below a folder.
std::map<std::string, Bytes> Tree(const std::string& root) {
  // The error code keeps a missing root from throwing: the walk ends at once and the map stays
  // empty. An empty result therefore does not prove that the folder exists.
  std::map<std::string, Bytes> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (it->is_directory(ec)) {
      // Indexing creates an entry with no content, so empty folders take part in comparisons too.
      // The trailing slash keeps a folder apart from a file of the same name.
      files[rel + "/"];
    } else {
      ReadBytes(it->path().string(), &files[rel]);
    }
  }
  return files;
}

// Runs the writer through the DLL's own entry points against an emulated drive. SetUp leaves one
// device open and a snapshot in `before_`; the tests compare the drive's later state with that
// snapshot.
class LunWriterTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    port_ = vqdev::MakePort(drive_.folder(), win32_);
    ASSERT_NE(port_, nullptr);
    // The port has to be in place before the devices are enumerated, or the DLL would not look at
    // the emulated drive. `port_` keeps ownership.
    vqdev::SetPortForTesting(port_.get());
    ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
    ASSERT_EQ(TransportMode, 0);
    vqimg::InstallLunLayoutWriter();
    Smudge();
    // Taken after Smudge, so the snapshot holds the smudged pages and not those the drive was
    // plugged in with.
    before_ = drive_.State();
  }
  // Fields the writer sets, given other values first, so that a page left
  // alone shows.
  void Smudge() {
    // Against the two-LUN recovery layout these values all differ from what a run leaves: 0x41
    // lacks bit 8, the count byte is 2 instead of 1, the type of LUN 0 is 0 instead of 5, the
    // other two types are 5 instead of 0, and page 3 holds no zero byte.
    ASSERT_TRUE(drive_.drive().Modify([](emu::State& s) {
      s.page2[3] = 0x41;
      s.page2[95] = 2;
      s.page2[96] = 0;
      s.page2[164] = 5;
      s.page2[232] = 5;
      s.page3.fill(0xEE);
    }));
  }
  void TearDown() override {
    // The devices are closed while the port is still set. The port is then taken out before
    // `port_` is destroyed, and the factory is reset so that later tests do not inherit this
    // writer.
    VQDLL_CloseDevices();
    vqdev::SetPortForTesting(nullptr);
    vqdev::SetLunLayoutWriterFactory(nullptr);
    ScratchTest::TearDown();
  }

  // A source tree whose files cross the 64 KB streaming chunks.
  std::string SourceTree() {
    // The program file has 204817 bytes, three chunks of 65536 and a rest of 8209. The PDF is
    // exactly one chunk, and the last file has no data at all. The pattern seeds differ, so
    // swapped contents would show.
    const std::string root = Folder("Key");
    EXPECT_TRUE(MakeFolders(Join(root, Join("docs", "deep"))));
    EXPECT_TRUE(WriteBytes(Join(root, "KXMenu.exe"), PatternBytes(200 * 1024 + 17, 1)));
    EXPECT_TRUE(WriteBytes(Join(root, "readme.txt"), PatternBytes(300, 2)));
    EXPECT_TRUE(WriteBytes(Join(root, Join("docs", "Guide for users.pdf")), PatternBytes(65536, 3)));
    EXPECT_TRUE(WriteBytes(Join(root, Join("docs", Join("deep", "empty.bin"))), Bytes()));
    return root;
  }
  // The layout the recovery program sends for a source folder of `bytes`.
  vqdev::LunLayout RecoveryLayout(const std::string& source, uint64_t bytes) {
    // Whole KB of content plus 500 KB to spare. SourceTree holds 270653 bytes, which gives 264 +
    // 500 = 764 KB; LUN 1 takes the remaining 131072 - 764 - 512 = 129796 KB. With 0 bytes LUN 0
    // gets 500 KB, the least SetLayout accepts.
    const uint32_t lun0 = static_cast<uint32_t>(bytes / 1024 + 500);
    vqdev::LunLayout l = Layout(2, 1, 512, {lun0, kDriveKB - lun0 - 512, 0});
    std::strcpy(l.label[0], "ZI Redevodo");
    std::strcpy(l.label[1], "Flash Stick");
    std::strcpy(l.label[2], "Flash Stick");
    std::strcpy(l.sourceDir[0], source.c_str());
    return l;
  }
  Bytes RawLun(uint32_t first, uint32_t sectors) {
    // `first` counts from the start of the drive, not of a LUN, so callers add the reserved area
    // and the LUNs in front.
    Bytes b(static_cast<size_t>(sectors) * 512);
    EXPECT_TRUE(drive_.drive().ReadSectors(first, sectors, b.data()));
    return b;
  }
  // Counts the drive's commands of a kind from now on (a rule that never fires).
  void Watch(const std::string& kind) {
    drive_.drive().Modify([&](emu::State& s) {
      emu::FaultRule r;
      r.kind = kind;
      r.nth = 0xFFFFFFFFu;
      r.count = 0;
      s.faults.push_back(r);
    });
  }
  // Recognises Watch's rule by its unreachable `nth`. If no such rule was set the result is
  // 0xFFFFFFFF, so a test that expects 0 fails instead of passing unwatched.
  uint32_t Seen(const std::string& kind) {
    for (const auto& f : drive_.State().faults)
      if (f.kind == kind && f.nth == 0xFFFFFFFFu) return f.seen;
    return 0xFFFFFFFFu;
  }
  void ExpectLayoutUntouched(const char* what) {
    const emu::State s = drive_.State();
    EXPECT_EQ(s.page2, before_.page2) << what;
    EXPECT_EQ(s.page3, before_.page3) << what;
  }

  vqtest::TestDrive drive_;
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
  emu::State before_;
};

TEST_F(LunWriterTest, RecoveryLayoutLandsOnTheDrive) {
  const std::string source = SourceTree();
  uint64_t bytes = 0;
  // Folder entries have no content and add nothing to the sum.
  for (const auto& f : Tree(source)) bytes += f.second.size();
  const vqdev::LunLayout layout = RecoveryLayout(source, bytes);
  ASSERT_EQ(VQDLL_MakeLuns(0, &layout), 1);

  const uint32_t lun0 = layout.lunKB[0] * 2, lun1 = layout.lunKB[1] * 2;
  const emu::State s = drive_.State();
  // The slots hold the reserved area and then the LUN sizes, in sectors; an unused slot is 0. Here
  // they are 1024, 1528 and 259592, which add up to the drive's 262144.
  EXPECT_EQ(s.slots, (std::array<uint32_t, 4>{1024, lun0, lun1, 0}));

  // Page 2 as read, with the laid-out flag, the LUN count and the device types.
  emu::Page page2 = before_.page2;
  // One bit is added and the others stay, so 0x41 becomes 0x49. Comparing the whole page
  // afterwards also catches a change to a byte the writer has no business with.
  page2[3] |= 8;
  // This byte is the number of LUNs less one. The device types follow at 96, 164 and 232, 68 bytes
  // apart, with 5 for a CD-ROM and 0 for a disk; the unused third entry is reset to 0 as well.
  page2[95] = 1;
  page2[96] = 5;
  page2[164] = 0;
  page2[232] = 0;
  EXPECT_EQ(s.page2, page2);
  // Page 3: LUN 0's record, zeros after it.
  uint8_t msf[4];
  CLunLayoutWriter::FramesToMsf(lun0 + 150, msf);
  EXPECT_EQ(Bytes(s.page3.begin(), s.page3.begin() + 84), ExpectedToc(lun0 - 1, Bytes(msf, msf + 4)));
  // Smudge filled the page with 0xEE, so zeros here mean that the rest of the page was written
  // too.
  EXPECT_EQ(Bytes(s.page3.begin() + 84, s.page3.end()), Bytes(512 - 84, 0));

  // Each image after its header lies at its LUN's first sector, unchanged.
  const std::string temp = TempFolder();
  // The run leaves its image files in the temporary folder, which makes it possible to compare
  // them with the drive's sectors.
  for (int lun = 0; lun < 2; ++lun) {
    Bytes image;
    ASSERT_TRUE(ReadBytes(Join(temp, "LUN" + std::to_string(lun) + ".img"), &image));
    ASSERT_GT(image.size(), 512u);
    // The header takes one sector and is not counted in the image size, which the header repeats
    // as a little-endian number at offset 88.
    const uint32_t sectors = static_cast<uint32_t>(image.size() / 512 - 1);
    EXPECT_EQ(GetLe32(image.data() + 88), sectors);
    // LUN 1 starts after the full size of LUN 0, not after the end of its image: 1024 + 1528 =
    // sector 2552. The comparison ends with the image, because the LUN may be larger.
    const Bytes raw = RawLun(lun == 0 ? 1024 : 1024 + lun0, sectors);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image.begin() + 512)) << "LUN " << lun;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + 124)), lun == 0 ? "ZI Redevodo" : "Flash Stick");
  }
  FatImage disk;
  ASSERT_TRUE(LoadFatImage(Join(temp, "LUN1.img"), &disk));
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(disk.problems.empty()) << disk.problems.front();
  EXPECT_EQ(disk.label, "Flash Stick");
  EXPECT_TRUE(fs::is_directory(Join(temp, "DEDO_EMPTY_DIR")));

  // What the OS shows once the drive is plugged in again: the source tree on
  // the CD-ROM unit byte for byte, an empty disk.
  std::string report;
  // The folders LunFolder names are filled from the drive's sectors here, so this must precede the
  // comparisons.
  ASSERT_TRUE(drive_.drive().RefreshViews(&report)) << report;
  EXPECT_EQ(Tree(drive_.drive().LunFolder(0)), Tree(source));
  EXPECT_TRUE(Tree(drive_.drive().LunFolder(1)).empty());
}

TEST_F(LunWriterTest, ThreeDiskLunsFillingTheDrive) {
  const std::string a = Folder("a"), c = Folder("c");
  ASSERT_TRUE(WriteBytes(Join(a, "first.dat"), PatternBytes(70000, 4)));
  ASSERT_TRUE(WriteBytes(Join(c, "third.dat"), PatternBytes(1000, 5)));
  vqdev::LunLayout layout = Layout(5, 0, 100, {2000, 0, 4000});
  // 131072 - 6100 = 124972 KB, or 249944 sectors. With 200 reserved, 4000 and 8000 that makes
  // 262144, so no sector is left over.
  layout.lunKB[1] = kDriveKB - 100 - 2000 - 4000;  // exactly the rest
  std::strcpy(layout.sourceDir[0], a.c_str());
  std::strcpy(layout.sourceDir[2], c.c_str());
  ASSERT_EQ(VQDLL_MakeLuns(0, &layout), 1);

  const emu::State s = drive_.State();
  EXPECT_EQ(s.slots, (std::array<uint32_t, 4>{200, 4000, layout.lunKB[1] * 2, 8000}));
  EXPECT_EQ(s.page2[95], 2);
  EXPECT_EQ(s.page2[96], 0);
  // Bytes 164 and 232 change from Smudge's 5 to 0, while 95 and 96 held these values before the
  // run.
  EXPECT_EQ(s.page2[164], 0);
  EXPECT_EQ(s.page2[232], 0);
  // Without a CD-ROM LUN page 3 is still written, as zeros; it does not keep its former content.
  EXPECT_EQ(s.page3, emu::Page{});
  std::string report;
  ASSERT_TRUE(drive_.drive().RefreshViews(&report)) << report;
  EXPECT_EQ(Tree(drive_.drive().LunFolder(0)), Tree(a));
  EXPECT_TRUE(Tree(drive_.drive().LunFolder(1)).empty());
  EXPECT_EQ(Tree(drive_.drive().LunFolder(2)), Tree(c));
}

TEST_F(LunWriterTest, MissingSourceFolderGivesAnEmptyCdRom) {
  const vqdev::LunLayout layout = RecoveryLayout(Path("no-such-folder"), 0);
  ASSERT_EQ(VQDLL_MakeLuns(0, &layout), 1);
  EXPECT_EQ(drive_.State().slots[1], 1000u);  // 500 KB
  std::string report;
  ASSERT_TRUE(drive_.drive().RefreshViews(&report)) << report;
  // Checked first because Tree gives an empty map for a missing folder as well.
  EXPECT_TRUE(fs::is_directory(drive_.drive().LunFolder(0)));
  EXPECT_TRUE(Tree(drive_.drive().LunFolder(0)).empty());
}

TEST_F(LunWriterTest, RefusedLayoutsSendNothing) {
  Watch("lun-slot");
  Watch("sector-write");
  Watch("page-write");
  const vqdev::LunLayout refused[] = {
      Layout(0, 1, 512, {1000, 1000}),
      Layout(2, 1, 512, {1000, 499}),
      Layout(2, 1, 512, {1000, kDriveKB - 512 - 1000 + 1}),
  };
  // The counters run on across the three layouts, so one check after the loop covers them
  // together.
  for (const auto& l : refused) EXPECT_EQ(VQDLL_MakeLuns(0, &l), -6);
  EXPECT_EQ(Seen("lun-slot"), 0u);
  EXPECT_EQ(Seen("sector-write"), 0u);
  EXPECT_EQ(Seen("page-write"), 0u);
  EXPECT_FALSE(Exists(Join(TempFolder(), "LUN0.img")));
  EXPECT_EQ(drive_.State().slots, before_.slots);
}

TEST_F(LunWriterTest, CdImageLargerThanItsLunIsNotWritten) {
  const std::string source = Folder("big");
  ASSERT_TRUE(WriteBytes(Join(source, "big.bin"), PatternBytes(600 * 1024, 6)));
  // The layout itself is acceptable, since 500 KB is enough for a LUN and the sum fits. The 600 KB
  // file makes the image too large, which has its own result, -2, and must be found before the
  // slot table is touched.
  vqdev::LunLayout layout = RecoveryLayout(source, 0);  // LUN 0: 500 KB
  Watch("sector-write");
  Watch("lun-slot");
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -2);
  EXPECT_EQ(Seen("sector-write"), 0u);
  // The slot table is left as it was: the old volumes stay where they are.
  EXPECT_EQ(Seen("lun-slot"), 0u);
  EXPECT_EQ(drive_.State().slots, before_.slots);
  ExpectLayoutUntouched("image too large");
}

TEST_F(LunWriterTest, ImageThatCannotBeBuiltSendsNothing) {
  const std::string full = Folder("full");
  ASSERT_TRUE(WriteBytes(Join(full, "big.bin"), PatternBytes(600 * 1024, 7)));
  // A 600 KB file cannot fit a 500 KB disk, so building LUN 1's image fails, with 0 and not -2.
  // LUN 0's image comes earlier, yet nothing of it may reach the drive: the images have to be
  // ready before the first command goes out.
  vqdev::LunLayout layout = Layout(2, 1, 512, {1000, 500});  // LUN 1: a 500 KB disk
  std::strcpy(layout.sourceDir[1], full.c_str());
  Watch("lun-slot");
  Watch("sector-write");
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), 0);
  EXPECT_EQ(Seen("lun-slot"), 0u);
  EXPECT_EQ(Seen("sector-write"), 0u);
  EXPECT_EQ(drive_.State().slots, before_.slots);
  ExpectLayoutUntouched("image not built");
}

// A fault part-way never ends in success; the pages are not described as
// laid out unless every image reached the drive.
TEST_F(LunWriterTest, FaultsPartWayEndInFailure) {
  const std::string source = SourceTree();
  // `nth` counts commands of that kind from 1, and `refuse` picks a refusal over a failed
  // transfer. The last two rows show that the page writes do not depend on each other: losing page
  // 2 still lets page 3 be written. A page 2 that cannot be read leaves both as they were.
  struct Fault {
    const char* kind;
    uint32_t nth;
    bool refuse;
    bool page2Kept;
    bool page3Kept;
  } faults[] = {
      {"sector-write", 1, false, true, true},  // LUN 0's first chunk
      {"sector-write", 3, false, true, true},  // part-way through LUN 0
      {"lun-slot", 5, true, true, true},       // the reserved slot refused
      {"page-read", 2, false, true, true},     // page 2 (after the size check's page 1)
      {"page-write", 1, false, true, false},   // page 2 lost
      {"page-write", 2, false, false, true},   // page 3 lost
  };
  for (const Fault& f : faults) {
    const std::string what = std::string(f.kind) + " #" + std::to_string(f.nth);
    // Repeated for each fault, because an earlier run may have written a page. A second write of
    // the same values would otherwise look like a page left alone.
    Smudge();
    const emu::State pre = drive_.State();
    ASSERT_TRUE(f.refuse ? drive_.RefuseNth(f.kind, f.nth) : drive_.FailNth(f.kind, f.nth)) << what;
    const vqdev::LunLayout layout = RecoveryLayout(source, 300 * 1024);
    EXPECT_EQ(VQDLL_MakeLuns(0, &layout), 0) << what;
    const emu::State s = drive_.State();
    // Comparing the two truth values checks both directions: a page that must stay is unchanged,
    // and one that must be written has changed.
    EXPECT_EQ(s.page2 == pre.page2, f.page2Kept) << what;
    EXPECT_EQ(s.page3 == pre.page3, f.page3Kept) << what;
    // A rule left in place would act on the next run as well.
    ASSERT_TRUE(drive_.ClearFaults());
  }
  // The drive is laid out whole by the next run.
  const vqdev::LunLayout layout = RecoveryLayout(source, 300 * 1024);
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), 1);
  std::string report;
  ASSERT_TRUE(drive_.drive().RefreshViews(&report)) << report;
  EXPECT_EQ(Tree(drive_.drive().LunFolder(0)), Tree(source));
}

TEST_F(LunWriterTest, DriveDroppedPartWay) {
  const std::string source = SourceTree();
  const vqdev::LunLayout layout = RecoveryLayout(source, 300 * 1024);
  // 99 means that the call has not returned; it is none of the results these tests expect. The
  // value is atomic because the polling loop reads it while the other thread may set it.
  std::atomic<int> result{99};
  std::thread run([&] { result = VQDLL_MakeLuns(0, &layout); });
  // Pulled once the slot table is being rewritten: six more slot sizes
  // (50 ms apart) and the images are still to come.
  ASSERT_NE(before_.slots[0], 0u);
  bool dropped = false;
  // Bounds the wait to 2000 polls of about 2 ms, and stops early once the call has returned.
  for (int i = 0; i < 2000 && result == 99; ++i) {
    if (drive_.State().slots[0] == 0) {
      dropped = drive_.Drop();
      break;
    }
    Sleep(2);
  }
  // The thread uses this function's layout and result by reference, so it has to end before they
  // are read or go away.
  run.join();
  ASSERT_TRUE(dropped) << "the run ended before the drop: " << result;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(drive_.State().page2, before_.page2);
}

}  // namespace
