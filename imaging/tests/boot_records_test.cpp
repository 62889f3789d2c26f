/*
 * Checks byte by byte the boot records that CFatImageBuilder composes, and the templates it starts
 * from. Most tests follow one path: the drive and LUN sizes go through ComputeGeometry, the
 * resulting PartitionGeometry goes to a Fill method, and the sector is then read back through
 * MasterBootRecord or BootSector. The geometry has to be computed first, because the expected
 * fields are derived from it. Where a volume serial is compared, a FaultyHost with a fixed clock
 * stands in for the real time. The template tests pin the bytes that the builder tests later
 * compare against.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boot_templates.h"
#include "fat_image_builder.h"
#include "test_support.h"

namespace {

using vqimg::CFatImageBuilder;
using vqimg::PartitionGeometry;
using vqimg_test::FaultyHost;
using vqimg_test::GetLe16;
using vqimg_test::GetLe32;

// Copies the bytes out so that gtest compares and prints them by value. There is no bounds check:
// from + n must stay within the 512-byte sector.
std::vector<uint8_t> Slice(const uint8_t* p, size_t from, size_t n) { return {p + from, p + from + n}; }

// ComputeGeometry reads the two sizes from the record and fills in the rest. EXPECT is used
// because ASSERT needs a function returning void, so after a failure the caller still carries on
// with the record.
PartitionGeometry Geometry(uint32_t drive, uint32_t lun) {
  PartitionGeometry g;
  std::memset(&g, 0, sizeof g);
  g.deviceSectors = drive;
  g.lunSectors = lun;
  CFatImageBuilder builder(drive);
  EXPECT_EQ(builder.ComputeGeometry(&g), 1);
  return g;
}

// The date is the same for every caller, so serials that differ between cases differ through the
// time of day alone.
vqimg::CalendarTime TimeOfDay(int h, int m, int s, int ms) {
  vqimg::CalendarTime t;
  t.year = 2024;
  t.month = 5;
  t.day = 17;
  t.hour = static_cast<uint16_t>(h);
  t.minute = static_cast<uint16_t>(m);
  t.second = static_cast<uint16_t>(s);
  t.milliseconds = static_cast<uint16_t>(ms);
  return t;
}

TEST(PartitionEntry, MatchesTheWorkedExamples) {
  struct Case {
    const char* what;
    uint32_t drive, lun;
    std::vector<uint8_t> entry;
  };
  // The last eight bytes of an entry are two little-endian numbers: the first sector, 32, and the
  // LUN size less those 32 sectors. In the first row F8 A7 03 00 is 0x3A7F8 = 239608, which is
  // 239640 - 32.
  const Case cases[] = {
      {"128 MiB FAT16",
       262144,
       239640,
       {0x00, 0x01, 0x01, 0x00, 0x06, 0x31, 0x20, 0xA2, 0x20, 0x00, 0x00, 0x00, 0xF8, 0xA7, 0x03, 0x00}},
      {"1 GiB FAT32",
       2097152,
       2074648,
       {0x00, 0x01, 0x01, 0x00, 0x0B, 0x63, 0x80, 0x46, 0x20, 0x00, 0x00, 0x00, 0xF8, 0xA7, 0x1F, 0x00}},
      {"16 MB FAT12",
       32000,
       32000,
       {0x00, 0x01, 0x01, 0x00, 0x01, 0x31, 0x20, 0x13, 0x20, 0x00, 0x00, 0x00, 0xE0, 0x7C, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartitionGeometry g = Geometry(c.drive, c.lun);
    CFatImageBuilder builder(c.drive);
    builder.FillPartitionEntry(&g, false);
    const uint8_t* mbr = builder.MasterBootRecord();
    EXPECT_EQ(Slice(mbr, 446, 16), c.entry);
    // No boot code kept: everything else is zero but the signature.
    EXPECT_EQ(Slice(mbr, 0, 446), std::vector<uint8_t>(446, 0));
    // The three other partition entries, 16 bytes each, fill the gap between the first entry and
    // the signature at 510.
    EXPECT_EQ(Slice(mbr, 462, 48), std::vector<uint8_t>(48, 0));
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
  }
}

TEST(PartitionEntry, KeepsTheLoaderAndBootIndicatorWhenAsked) {
  PartitionGeometry g = Geometry(262144, 239640);
  CFatImageBuilder builder(262144);
  builder.FillPartitionEntry(&g, true);
  const uint8_t* mbr = builder.MasterBootRecord();
  EXPECT_EQ(Slice(mbr, 0, 446), Slice(vqimg::MbrTemplate(), 0, 446));
  // 0x80 marks the partition active. Without the boot code, the same geometry gives 0x00 here.
  EXPECT_EQ(mbr[446], 0x80);
  EXPECT_EQ(mbr[450], 0x06);
  EXPECT_EQ(GetLe32(mbr + 458), 239640u - 32u);
}

TEST(BootTemplates, HoldTheirPresetFields) {
  const uint8_t* mbr = vqimg::MbrTemplate();
  const std::vector<uint8_t> preset = {0x80, 0x01, 0x01, 0x00, 0x04, 0x3F, 0x20, 0x1C,
                                       0x20, 0x00, 0x00, 0x00, 0xE0, 0xE7, 0x00, 0x00};
  // This preset is not what ends up on a LUN: FillPartitionEntry replaces type, end address and
  // size with values from the geometry.
  EXPECT_EQ(Slice(mbr, 446, 16), preset);
  EXPECT_EQ(Slice(mbr, 462, 48), std::vector<uint8_t>(48, 0));

  const uint8_t* b = vqimg::Fat16BootTemplate();
  EXPECT_EQ(Slice(b, 0, 3), (std::vector<uint8_t>{0xEB, 0x3E, 0x90}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 3, 8), "*O'bXIHC");
  EXPECT_EQ(GetLe16(b + 11), 512);
  EXPECT_EQ(b[13], 4);
  EXPECT_EQ(GetLe16(b + 14), 1);
  EXPECT_EQ(b[16], 2);
  EXPECT_EQ(GetLe16(b + 17), 512);
  // Both sector counts, 16-bit here and 32-bit at offset 32, are zero, so the template describes
  // no volume until a Fill method sets one of them.
  EXPECT_EQ(GetLe16(b + 19), 0);
  EXPECT_EQ(b[21], 0xF8);
  EXPECT_EQ(GetLe16(b + 22), 0x3A);
  EXPECT_EQ(GetLe16(b + 24), 0x20);
  EXPECT_EQ(GetLe16(b + 26), 0x40);
  EXPECT_EQ(GetLe32(b + 28), 0x20u);
  EXPECT_EQ(GetLe32(b + 32), 0u);
  EXPECT_EQ(b[36], 0x80);
  EXPECT_EQ(b[38], 0x29);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 43, 11), "NO NAME    ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 54, 8), "FAT16   ");

  const uint8_t* f = vqimg::FloppyBootTemplate();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f) + 3, 8), "*|:IOIHC");
  EXPECT_EQ(f[13], 1);
  EXPECT_EQ(GetLe16(f + 17), 224);
  // 2880 sectors are 80 tracks of 2 heads with 18 sectors each, matching the two fields checked
  // below.
  EXPECT_EQ(GetLe16(f + 19), 2880);
  EXPECT_EQ(f[21], 0xF0);
  EXPECT_EQ(GetLe16(f + 22), 9);
  EXPECT_EQ(GetLe16(f + 24), 18);
  EXPECT_EQ(GetLe16(f + 26), 2);
  EXPECT_EQ(GetLe32(f + 28), 0u);
  EXPECT_EQ(f[36], 0);
  EXPECT_EQ(Slice(f, 39, 4), (std::vector<uint8_t>{0x43, 0x0B, 0xF7, 0x1A}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f) + 54, 8), "FAT12   ");
}

TEST(BootTemplates, LoadersPrintTheNotASystemDiskMessage) {
  struct Case {
    const char* what;
    const uint8_t* sector;
    uint32_t codeAt;
  };
  // The boot sectors' jump EB 3E lands at 0x40; the MBR's code starts at 0.
  const Case cases[] = {{"mbr", vqimg::MbrTemplate(), 0},
                        {"fat16", vqimg::Fat16BootTemplate(), 2 + 0x3E},
                        {"floppy", vqimg::FloppyBootTemplate(), 2 + 0x3E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* s = c.sector;
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    // cli; ... mov si, imm16: the immediate is the message's load address.
    ASSERT_EQ(s[c.codeAt], 0xFA);
    ASSERT_EQ(s[c.codeAt + 14], 0xBE);
    // The BIOS loads a boot sector at 0x7C00, so subtracting that turns the address into an offset
    // in the sector: 0x7D00 would give 0x100. The subtraction is unsigned, so an address below
    // 0x7C00 wraps to a huge value and fails the range check too.
    uint32_t message = GetLe16(s + c.codeAt + 15) - 0x7C00u;
    ASSERT_LT(message, 510u);
    std::string text(reinterpret_cast<const char*>(s) + message);
    EXPECT_EQ(text, vqimg::kNotSystemDiskMessage);
    EXPECT_NE(text.find("not a system disk"), std::string::npos);
    // The loader and its message stay clear of the partition table.
    if (c.codeAt == 0) {
      // The 1 counts the terminating zero. 446 is where the partition table begins, so a message
      // ending exactly there still fits.
      EXPECT_LE(message + text.size() + 1, 446u);
    }
    // Video teletype output, keyboard read, bootstrap.
    std::vector<uint8_t> code(s + c.codeAt, s + message);
    // Finds a byte sequence anywhere in the loader, which shows that it is present but not in what
    // order it runs. The searched range stops at the message, so text cannot produce a match.
    auto has = [&](std::vector<uint8_t> seq) {
      return std::search(code.begin(), code.end(), seq.begin(), seq.end()) != code.end();
    };
    EXPECT_TRUE(has({0xB4, 0x0E}));
    EXPECT_TRUE(has({0xCD, 0x10}));
    EXPECT_TRUE(has({0xCD, 0x16}));
    EXPECT_TRUE(has({0xCD, 0x19}));
  }
}

TEST(FatBootSector, PatchesTheFat16TemplateFromTheGeometry) {
  // The host is not passed to the builder, yet the serial expected below holds only while this
  // object keeps the clock fixed.
  FaultyHost host;
  host.fixedTime = true;
  host.systemTime = TimeOfDay(10, 23, 45, 678);
  PartitionGeometry g = Geometry(262144, 239640);
  CFatImageBuilder builder(262144);
  builder.FillFatBootSector(&g, "DATA");
  const uint8_t* b = builder.BootSector();
  const uint8_t* t = vqimg::Fat16BootTemplate();
  EXPECT_EQ(Slice(b, 0, 13), Slice(t, 0, 13));
  EXPECT_EQ(b[13], 8);
  EXPECT_EQ(GetLe16(b + 14), 1);
  EXPECT_EQ(b[16], 2);
  EXPECT_EQ(GetLe16(b + 17), 512);
  EXPECT_EQ(GetLe16(b + 19), 0);  // 239608 sectors do not fit 16 bits
  EXPECT_EQ(GetLe32(b + 32), 239608u);
  EXPECT_EQ(b[21], 0xF8);
  // 117 sectors hold 117 * 256 = 29952 FAT16 entries, enough for the 29917 data clusters and the
  // two reserved entries.
  EXPECT_EQ(GetLe16(b + 22), 117);
  EXPECT_EQ(GetLe16(b + 24), 31);
  EXPECT_EQ(GetLe16(b + 26), 50);
  EXPECT_EQ(GetLe32(b + 28), 32u);
  EXPECT_EQ(b[36], 0);
  EXPECT_EQ(b[37], 0);
  EXPECT_EQ(b[38], 0x29);
  EXPECT_EQ(Slice(b, 39, 4), (std::vector<uint8_t>{0x4D, 0x5C, 0xC7, 0xA9}));
  // Blank-padded like the root directory's label entry, so that readers
  // find the two equal.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 43, 11), "DATA       ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 54, 8), "FAT16   ");
  // From offset 62 on, the loader, its message and the signature are the template's own.
  EXPECT_EQ(Slice(b, 62, 450), Slice(t, 62, 450));

  // The same builder is filled again, so nothing of the first volume may remain. This label is cut
  // at 11 characters, and the sector count now fits the 16-bit field.
  PartitionGeometry small = Geometry(32000, 32000);
  builder.FillFatBootSector(&small, "A LONGER LABEL");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(builder.BootSector()) + 43, 11), "A LONGER LA");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(builder.BootSector()) + 54, 8), "FAT12   ");
  EXPECT_EQ(GetLe16(builder.BootSector() + 19), 32000 - 32);

  builder.FillFatBootSector(&small, "");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(builder.BootSector()) + 43, 11), "NO NAME    ");
}

TEST(FatBootSector, SectorCountMovesTo32BitsAbove65527) {
  struct Case {
    uint32_t sectors;
    uint16_t small;
    uint32_t large;
  };
  // The switch comes before the 16-bit field is full: 65528 would still fit, but already goes to
  // the 32-bit field. Exactly one of the two fields is nonzero.
  for (Case c : {Case{65527, 65527, 0}, Case{65528, 0, 65528}}) {
    PartitionGeometry g = Geometry(262144, 239640);
    // Only the LUN size is changed, so that size less partition start gives the wanted count:
    // 65528 + 32 = 65560. The other fields still belong to the larger volume and are not checked.
    g.lunSectors = g.partitionStart + c.sectors;
    CFatImageBuilder builder(262144);
    builder.FillFatBootSector(&g, "X");
    EXPECT_EQ(GetLe16(builder.BootSector() + 19), c.small) << c.sectors;
    EXPECT_EQ(GetLe32(builder.BootSector() + 32), c.large) << c.sectors;
  }
}

TEST(FatBootSector, SerialComesFromTheTimeOfDay) {
  struct Case {
    vqimg::CalendarTime time;
    std::vector<uint8_t> serial;
  };
  // In all three rows the bytes equal second + 0x20, minute + 0x45, minute + 0xB0 and milliseconds
  // / 4 rounded down. For 10:23:45.678 that is 45 + 32 = 0x4D, 23 + 69 = 0x5C, 23 + 176 = 0xC7 and
  // 169 = 0xA9.
  const Case cases[] = {
      {TimeOfDay(10, 23, 45, 678), {0x4D, 0x5C, 0xC7, 0xA9}},
      {TimeOfDay(0, 0, 0, 0), {0x20, 0x45, 0xB0, 0x00}},
      {TimeOfDay(23, 59, 59, 999), {0x5B, 0x80, 0xEB, 0xF9}},
  };
  for (const Case& c : cases) {
    FaultyHost host;
    host.fixedTime = true;
    host.systemTime = c.time;
    PartitionGeometry g16 = Geometry(262144, 239640);
    PartitionGeometry g32 = Geometry(2097152, 2074648);
    CFatImageBuilder builder(262144);
    builder.FillFatBootSector(&g16, "");
    EXPECT_EQ(Slice(builder.BootSector(), 39, 4), c.serial);
    // FAT32 inserts 28 bytes of its own parameters before the drive number, which moves the serial
    // from offset 39 to 67.
    builder.FillFat32BootSector(&g32, "");
    EXPECT_EQ(Slice(builder.BootSector(), 67, 4), c.serial);
  }
}

TEST(Fat32BootSector, PatchesTheFat16TemplateFurther) {
  FaultyHost host;
  host.fixedTime = true;
  host.systemTime = TimeOfDay(10, 23, 45, 678);
  PartitionGeometry g = Geometry(2097152, 2074648);
  CFatImageBuilder builder(2097152);
  builder.FillFat32BootSector(&g, "Flash Stick");
  const uint8_t* b = builder.BootSector();
  const uint8_t* t = vqimg::Fat16BootTemplate();
  // The jump clears the FAT32 parameter block (ends at 0x5A), as mkfs.fat's.
  EXPECT_EQ(Slice(b, 0, 3), (std::vector<uint8_t>{0xEB, 0x58, 0x90}));
  EXPECT_EQ(Slice(b, 3, 10), Slice(t, 3, 10));
  EXPECT_EQ(b[13], 8);
  EXPECT_EQ(GetLe16(b + 14), 1);
  EXPECT_EQ(b[16], 2);
  EXPECT_EQ(GetLe16(b + 17), 0);
  EXPECT_EQ(GetLe16(b + 19), 0);
  EXPECT_EQ(b[21], 0xF8);
  // A zero 16-bit FAT size sends readers to the 32-bit one at offset 36. The zero root entry count
  // fits a root directory kept in clusters, starting at cluster 2.
  EXPECT_EQ(GetLe16(b + 22), 0);
  EXPECT_EQ(GetLe16(b + 24), 63);
  EXPECT_EQ(GetLe16(b + 26), 100);
  EXPECT_EQ(GetLe32(b + 28), 32u);
  EXPECT_EQ(GetLe32(b + 32), 2074648u - 32u);
  // 2026 sectors hold 2026 * 128 = 259328 entries, enough for 258820 data clusters and the two
  // reserved entries.
  EXPECT_EQ(GetLe32(b + 36), 2026u);
  EXPECT_EQ(GetLe16(b + 40), 0);
  EXPECT_EQ(GetLe16(b + 42), 0);
  EXPECT_EQ(GetLe32(b + 44), 2u);
  // No FSInfo and no backup boot sector: with one reserved sector their
  // usual places (1 and 6) belong to FAT 1.
  EXPECT_EQ(GetLe16(b + 48), 0);
  EXPECT_EQ(GetLe16(b + 50), 0);
  EXPECT_EQ(Slice(b, 52, 14), std::vector<uint8_t>(14, 0));
  EXPECT_EQ(b[66], 0x29);
  EXPECT_EQ(Slice(b, 67, 4), (std::vector<uint8_t>{0x4D, 0x5C, 0xC7, 0xA9}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 71, 11), "Flash Stick");
  // b is not fetched again, so this relies on BootSector returning the same buffer after a refill.
  // The shorter label must be blank-padded, or the tail of "Flash Stick" would show through.
  builder.FillFat32BootSector(&g, "FPDISK");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 71, 11), "FPDISK     ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b) + 82, 8), "FAT32   ");
  // The FAT16 loader is not carried over: everything between the parameter block and the signature
  // is zero.
  EXPECT_EQ(Slice(b, 90, 420), std::vector<uint8_t>(420, 0));
  EXPECT_EQ(b[510], 0x55);
  EXPECT_EQ(b[511], 0xAA);
}

}  // namespace
