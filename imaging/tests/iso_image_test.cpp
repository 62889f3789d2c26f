// ISO 9660 images read back byte by byte: descriptors, path tables,
// directory records, file data.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "imaging_host.h"
#include "iso_image.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace vqimg_test;

// Extents in descriptors, path tables and directory records count sectors, so a byte offset is the
// extent times this value. It is a size_t, which lifts the 32-bit extents to size_t before the
// multiplication.
constexpr size_t kSector = 2048;

// One directory record, decoded by ReadDirectory. The date stays as its seven raw bytes: years
// since 1900, month, day, hour, minute, second, zone offset. The name is raw bytes too and may
// hold zeros, so it is built with an explicit length.
struct Record {
  uint8_t length = 0;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t date[7] = {};
  uint8_t flags = 0;
  std::string name;
};

// Reads an 8-byte field that stores a number little-endian and then again big-endian. The value is
// set from the first half even when the halves disagree, so a caller that ignores the result still
// gets a number.
bool BothEndian32(const uint8_t* p, uint32_t* value) {
  *value = GetLe32(p);
  return GetBe32(p + 4) == *value;
}

// Records of one directory, following the rule that a record never crosses
// a sector: a zero length byte ends the sector's records.
std::vector<Record> ReadDirectory(const Bytes& iso, uint32_t extent, uint32_t size) {
  std::vector<Record> out;
  // A directory's size is expected in whole sectors; the division would drop a partial last one.
  for (size_t sector = 0; sector < size / kSector; ++sector) {
    size_t base = (extent + sector) * kSector;
    size_t at = 0;
    // The sector ends at a zero length byte, at its own boundary or at the end of the image. The
    // zero test also guarantees that the step by r.length moves forward.
    while (at < kSector && base + at < iso.size() && iso[base + at] != 0) {
      const uint8_t* p = iso.data() + base + at;
      Record r;
      r.length = p[0];
      EXPECT_TRUE(BothEndian32(p + 2, &r.extent));
      EXPECT_TRUE(BothEndian32(p + 10, &r.size));
      std::memcpy(r.date, p + 18, 7);
      r.flags = p[25];
      // The volume sequence number is a 16-bit field in both byte orders: bytes 28 and 29 hold 1
      // little-endian, bytes 30 and 31 hold it big-endian.
      EXPECT_EQ(GetLe16(p + 28), 1);
      EXPECT_EQ(p[30], 0);
      EXPECT_EQ(p[31], 1);
      r.name.assign(reinterpret_cast<const char*>(p) + 33, p[32]);
      // 33 fixed bytes come before the name, and the total must be even, so an even name length
      // takes one pad byte. A 12-byte name gives 33 + 12 + 1 = 46, a 7-byte name 33 + 7 = 40.
      EXPECT_EQ(r.length, 33u + p[32] + (p[32] % 2 == 0 ? 1 : 0)) << r.name;
      EXPECT_LE(at + r.length, kSector);
      out.push_back(r);
      at += r.length;
    }
  }
  return out;
}

// Answers a pointer into the caller's vector, so the vector must outlive it and must not grow
// meanwhile. The match is exact: a file in a plain image has to be asked for with its ";1" suffix,
// a folder without one.
const Record* Named(const std::vector<Record>& records, const std::string& name) {
  for (const Record& r : records) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Cuts out exactly r.size bytes and leaves the sector padding behind. The range has to lie within
// the image.
Bytes Extract(const Bytes& iso, const Record& r) {
  return Bytes(iso.begin() + r.extent * kSector, iso.begin() + r.extent * kSector + r.size);
}

std::string Text(const Bytes& iso, size_t at, size_t n) { return std::string(iso.begin() + at, iso.begin() + at + n); }

// Takes the fields as local time, with years and months as people write them; std::tm wants years
// since 1900 and months from 0. The dates expected in the image are these same local fields, so
// the tests hold in whatever time zone they run.
int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies. A fixed 0 could
  // shift summer dates by an hour.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// Fixture that builds into one fixed path in the scratch folder and reads the result back. A
// second Build in the same test works on the same output path.
class IsoImageTest : public ScratchTest {
 protected:
  int Build(const std::string& source, bool joliet = false, const char* label = "ZI Redevodo") {
    return vqimg::BuildIsoImage(IsoPath().c_str(), source.c_str(), label, joliet);
  }
  Bytes Iso() {
    Bytes iso;
    EXPECT_TRUE(ReadBytes(IsoPath(), &iso));
    return iso;
  }
  std::string IsoPath() const { return Path("image.iso"); }
  // Finds the root through the primary descriptor in sector 16, whose byte 156 starts an embedded
  // root record: extent at +2, size at +10. This also serves Joliet images, because both
  // descriptors there hold the same root record. ReadDirectory then checks the records while it
  // decodes them.
  std::vector<Record> Root(const Bytes& iso) {
    uint32_t extent = 0, size = 0;
    BothEndian32(iso.data() + 16 * kSector + 156 + 2, &extent);
    BothEndian32(iso.data() + 16 * kSector + 156 + 10, &size);
    return ReadDirectory(iso, extent, size);
  }
};

TEST_F(IsoImageTest, EmptyFolderGivesTwentyOneSectors) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing folder" : "empty folder");
    // A source folder that is not there holds an empty tree.
    const std::string source = missing ? Path("not-there") : Folder("empty");
    ASSERT_EQ(Build(source), 1);
    const Bytes iso = Iso();
    // 21 sectors of 2048 bytes: 16 empty ones, the primary descriptor, the terminator, two path
    // tables and the root directory. The extents expected below (18, 19 and 20) follow from this
    // layout.
    ASSERT_EQ(iso.size(), 43008u);
    EXPECT_EQ(Bytes(iso.begin(), iso.begin() + 16 * kSector), Bytes(16 * kSector, 0));

    const size_t pvd = 16 * kSector;
    EXPECT_EQ(iso[pvd], 1);
    EXPECT_EQ(Text(iso, pvd + 1, 5), "CD001");
    EXPECT_EQ(iso[pvd + 6], 1);
    EXPECT_EQ(Text(iso, pvd + 8, 32), std::string(32, ' '));
    // The label field is 32 bytes, padded with spaces: 11 characters and 21 spaces.
    EXPECT_EQ(Text(iso, pvd + 40, 32), "ZI Redevodo" + std::string(21, ' '));
    uint32_t value = 0;
    EXPECT_TRUE(BothEndian32(iso.data() + pvd + 80, &value));
    EXPECT_EQ(value, 21u);
    EXPECT_EQ(GetLe16(iso.data() + pvd + 120), 1);
    EXPECT_EQ(GetLe16(iso.data() + pvd + 124), 1);
    // The block size is stored in both byte orders. 2048 is 0x0800, so the big-endian half starts
    // with 0x08.
    EXPECT_EQ(GetLe16(iso.data() + pvd + 128), 2048);
    EXPECT_EQ(iso[pvd + 130], 0x08);  // big-endian half of 2048
    EXPECT_TRUE(BothEndian32(iso.data() + pvd + 132, &value));
    // The path table holds just the root entry: 8 fixed bytes, a one-byte name and one pad byte.
    EXPECT_EQ(value, 10u);
    // The little-endian table's location is stored little-endian and the big-endian table's
    // location big-endian, not in both orders like the sizes.
    EXPECT_EQ(GetLe32(iso.data() + pvd + 140), 18u);
    EXPECT_EQ(GetBe32(iso.data() + pvd + 148), 19u);
    // The embedded root record has a one-byte name: 33 + 1 = 34, with no pad byte.
    EXPECT_EQ(iso[pvd + 156], 34);
    EXPECT_EQ(Text(iso, pvd + 190, 623), std::string(623, ' '));
    // Four 17-byte dates, 16 digits and a zone byte, fill bytes 813 to 880. Digits of '0' with a
    // zero zone byte mean that no date is given.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Text(iso, pvd + 813 + 17 * i, 16), std::string(16, '0'));
      EXPECT_EQ(iso[pvd + 813 + 17 * i + 16], 0);
    }
    EXPECT_EQ(iso[pvd + 881], 1);
    EXPECT_EQ(Bytes(iso.begin() + pvd + 882, iso.begin() + pvd + kSector), Bytes(kSector - 882, 0));

    const size_t term = 17 * kSector;
    // Type 255 closes the descriptor list.
    EXPECT_EQ(Bytes(iso.begin() + term, iso.begin() + term + 7), (Bytes{0xFF, 'C', 'D', '0', '0', '1', 1}));
    EXPECT_EQ(Bytes(iso.begin() + term + 7, iso.begin() + 18 * kSector), Bytes(kSector - 7, 0));

    // The root's entry: name length 1, no extended attributes, extent 20, parent 1 (the root is
    // its own parent), the name byte 0 and a pad byte. The table in sector 19 holds the same entry
    // with its numbers big-endian.
    EXPECT_EQ(Bytes(iso.begin() + 18 * kSector, iso.begin() + 18 * kSector + 10),
              (Bytes{1, 0, 20, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(iso.begin() + 19 * kSector, iso.begin() + 19 * kSector + 10),
              (Bytes{1, 0, 0, 0, 0, 20, 0, 1, 0, 0}));

    std::vector<Record> root = Root(iso);
    ASSERT_EQ(root.size(), 2u);
    // The directory itself is stored under the name byte 0 and its parent under the name byte 1.
    // The root has no parent, so both records carry extent 20.
    EXPECT_EQ(root[0].name, std::string(1, '\0'));
    EXPECT_EQ(root[1].name, std::string(1, '\1'));
    for (const Record& r : root) {
      EXPECT_EQ(r.extent, 20u);
      EXPECT_EQ(r.size, 2048u);
      EXPECT_EQ(r.flags, 2);
      // A root without a date: all fields zero, the year byte 148.
      EXPECT_EQ(Bytes(r.date, r.date + 7), (Bytes{148, 0, 0, 0, 0, 0, 0}));
    }
  }
}

TEST_F(IsoImageTest, FilesGetWholeSectorsInNameOrder) {
  const std::string source = Folder("files");
  ASSERT_TRUE(WriteBytes(Join(source, "a-empty.txt"), {}));
  ASSERT_TRUE(WriteBytes(Join(source, "b-odd.bin"), PatternBytes(2049, 1)));
  ASSERT_TRUE(WriteBytes(Join(source, "c-next.bin"), PatternBytes(10, 2)));
  ASSERT_TRUE(WriteBytes(Join(source, "d-sector.bin"), PatternBytes(2048, 3)));
  // One full set of 1536 sectors plus 123 bytes, so the file takes 1537 sectors and its last one
  // is mostly padding.
  const size_t largeBytes = 3 * 1024 * 1024 + 123;
  ASSERT_TRUE(WriteBytes(Join(source, "e-large.bin"), PatternBytes(largeBytes, 4)));
  ASSERT_EQ(Build(source), 1);
  const Bytes iso = Iso();
  std::vector<Record> root = Root(iso);
  // Five files plus the records for the directory itself and its parent.
  ASSERT_EQ(root.size(), 7u);
  const Record* empty = Named(root, "a-empty.txt;1");
  const Record* odd = Named(root, "b-odd.bin;1");
  const Record* next = Named(root, "c-next.bin;1");
  const Record* sector = Named(root, "d-sector.bin;1");
  ASSERT_TRUE(empty && odd && next && sector);
  EXPECT_EQ(root[0].extent, 20u);
  // A 0-byte file takes no sector: its extent is the next item's.
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->extent, 21u);
  EXPECT_EQ(odd->extent, 21u);
  EXPECT_EQ(next->extent, 23u);  // 2049 bytes take two sectors
  EXPECT_EQ(sector->extent, 24u);
  const Record* large = Named(root, "e-large.bin;1");
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->extent, 25u);
  const size_t largeSectors = (largeBytes + kSector - 1) / kSector;
  EXPECT_EQ(iso.size(), (25 + largeSectors) * kSector);
  EXPECT_EQ(Extract(iso, *large), PatternBytes(largeBytes, 4));
  EXPECT_EQ(Extract(iso, *odd), PatternBytes(2049, 1));
  EXPECT_EQ(Extract(iso, *next), PatternBytes(10, 2));
  EXPECT_EQ(Extract(iso, *sector), PatternBytes(2048, 3));
  // Padding after a file is zero.
  EXPECT_EQ(Bytes(iso.begin() + 21 * kSector + 2049, iso.begin() + 23 * kSector), Bytes(2 * kSector - 2049, 0));
  uint32_t space = 0;
  BothEndian32(iso.data() + 16 * kSector + 80, &space);
  // The volume size in the descriptor counts the whole image, from the empty sectors at the start
  // to the last file's padding.
  EXPECT_EQ(space, 25u + largeSectors);
}

// Files are stored with the version suffix ";1", folders without it. Case, spaces and extra dots
// stay as they are, and the suffix counts towards the record length: "noext;1" is 7 bytes, so 33 +
// 7 = 40.
TEST_F(IsoImageTest, RecordNamesAndLengths) {
  struct Case {
    const char* source;
    bool folder;
    const char* stored;
    uint8_t length;
  };
  const Case cases[] = {
      {"hello.text", false, "hello.text;1", 46},  // 12-byte name, even: one pad byte
      {"data", true, "data", 38},
      {"a.b", true, "a.b", 36},
      {"noext", false, "noext;1", 40},
      {"Mixed Case Name.Txt", false, "Mixed Case Name.Txt;1", 54},
      {"archive.tar.gz", false, "archive.tar.gz;1", 50},
  };
  const std::string source = Folder("names");
  for (const Case& c : cases) {
    if (c.folder) {
      ASSERT_TRUE(MakeFolders(Join(source, c.source)));
    } else {
      ASSERT_TRUE(WriteBytes(Join(source, c.source), PatternBytes(5, 1)));
    }
  }
  ASSERT_EQ(Build(source), 1);
  std::vector<Record> root = Root(Iso());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Record* r = Named(root, c.stored);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, c.length);
    EXPECT_EQ(r->flags, c.folder ? 2 : 0);
  }
}

// Bytes decide the order, so "B" (0x42) comes before "_" (0x5F) and "a" (0x61). The ";1" suffix
// takes no part: '.' is below ';', so comparing stored names would put "a.a;1" before "a;1".
// "a.b.c" comes before "a.c", which rules out a split at the last dot: a base of "a.b" would sort
// behind the base "a". The folder "a.c" sorts in among the files.
TEST_F(IsoImageTest, ChildrenSortByBaseThenExtensionAsBytes) {
  const std::string source = Folder("sorted");
  for (const char* name : {"c.txt", "B.txt", "a", "a.b.c", "ab", "_x", "a.a"}) {
    ASSERT_TRUE(WriteBytes(Join(source, name), PatternBytes(1, 1)));
  }
  ASSERT_TRUE(MakeFolders(Join(source, "a.c")));
  ASSERT_EQ(Build(source), 1);
  std::vector<Record> root = Root(Iso());
  std::vector<std::string> names;
  // The first two records are the directory itself and its parent, which stand ahead of the sorted
  // children.
  for (size_t i = 2; i < root.size(); ++i) names.push_back(root[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"B.txt;1", "_x;1", "a;1", "a.a;1", "a.b.c;1", "a.c", "ab;1", "c.txt;1"}));
}

TEST_F(IsoImageTest, PathTablesListFoldersByLevelThenParentThenName) {
  const std::string source = Folder("tree");
  for (const char* folder : {"b/z", "a/y/deep", "a/x", "c"}) {
    std::string path = source;
    std::string rest = folder;
    size_t at;
    // Joins the path one component at a time: "a/y/deep" goes through "a" and "y" here, and "deep"
    // is left over for the call below.
    while ((at = rest.find('/')) != std::string::npos) {
      path = Join(path, rest.substr(0, at));
      rest = rest.substr(at + 1);
    }
    ASSERT_TRUE(MakeFolders(Join(path, rest)));
  }
  ASSERT_TRUE(WriteBytes(Join(Join(source, "a"), "in-a.txt"), PatternBytes(3000, 9)));
  ASSERT_EQ(Build(source), 1);
  const Bytes iso = Iso();
  uint32_t tableSize = 0;
  BothEndian32(iso.data() + 16 * kSector + 132, &tableSize);
  const uint32_t lTable = GetLe32(iso.data() + 16 * kSector + 140);
  const uint32_t mTable = GetBe32(iso.data() + 16 * kSector + 148);

  struct Entry {
    std::string name;
    uint32_t extent;
    uint16_t parent;
  };
  // Walks one table up to the size given in the descriptor, which holds for both tables. The root
  // and the six one-letter folders take 10 bytes each and "deep" takes 12, so the size is 82.
  auto readTable = [&](uint32_t sector, bool big) {
    std::vector<Entry> out;
    size_t at = sector * kSector, end = at + tableSize;
    while (at < end) {
      const uint8_t* p = iso.data() + at;
      Entry e;
      e.extent = big ? GetBe32(p + 2) : GetLe32(p + 2);
      e.parent = big ? static_cast<uint16_t>(p[6] << 8 | p[7]) : GetLe16(p + 6);
      e.name.assign(reinterpret_cast<const char*>(p) + 8, p[0]);
      out.push_back(e);
      // The fixed part is 8 bytes, so here an odd name length takes the pad byte, the opposite of
      // directory records.
      at += 8 + p[0] + (p[0] % 2);
    }
    return out;
  };
  std::vector<Entry> l = readTable(lTable, false);
  std::vector<Entry> m = readTable(mTable, true);
  std::vector<std::string> names;
  std::vector<uint16_t> parents;
  for (const Entry& e : l) {
    names.push_back(e.name);
    parents.push_back(e.parent);
  }
  EXPECT_EQ(names, (std::vector<std::string>{std::string(1, '\0'), "a", "b", "c", "x", "y", "z", "deep"}));
  // Parents are numbered from 1 in table order: x and y belong to entry 2 ("a"), z to entry 3
  // ("b") and deep to entry 6 ("y"). This numbering is why the order of the table matters.
  EXPECT_EQ(parents, (std::vector<uint16_t>{1, 1, 1, 1, 2, 2, 3, 6}));
  ASSERT_EQ(m.size(), l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    EXPECT_EQ(m[i].name, l[i].name);
    EXPECT_EQ(m[i].extent, l[i].extent);
    EXPECT_EQ(m[i].parent, l[i].parent);
  }
  // Folders are laid out in this order, each followed by its files' data.
  for (size_t i = 1; i < l.size(); ++i) EXPECT_GT(l[i].extent, l[i - 1].extent);
  // One sector for the directory of "a" and two for its 3000 bytes put "b" three sectors further
  // on. The subfolders of "a" don't come in between, as they belong to the next level.
  EXPECT_EQ(l[2].extent, l[1].extent + 1 + 2);  // "a" holds a 3000-byte file
  // Every folder's ".." names its parent's extent.
  for (size_t i = 1; i < l.size(); ++i) {
    std::vector<Record> records = ReadDirectory(iso, l[i].extent, kSector);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].extent, l[i].extent);
    // The parent number starts at 1 and the vector index at 0, hence the subtraction.
    EXPECT_EQ(records[1].extent, l[l[i].parent - 1].extent);
  }
}

TEST_F(IsoImageTest, DotFoldersAreLeftOutAndDotFilesKept) {
  const std::string source = Folder("dots");
  ASSERT_TRUE(MakeFolders(Join(Join(source, ".git"), "objects")));
  ASSERT_TRUE(WriteBytes(Join(Join(source, ".git"), "HEAD"), PatternBytes(5, 1)));
  ASSERT_TRUE(WriteBytes(Join(source, ".profile"), PatternBytes(5, 2)));
  ASSERT_EQ(Build(source), 1);
  const Bytes iso = Iso();
  std::vector<Record> root = Root(iso);
  ASSERT_EQ(root.size(), 3u);
  const Record* profile = Named(root, ".profile;1");
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(Extract(iso, *profile), PatternBytes(5, 2));
#if !defined(_WIN32)
  EXPECT_EQ(profile->flags, 1);  // dot-files count as hidden on this host
#endif
  // 21 sectors as for an empty tree plus one for .profile, so the files inside .git take no space
  // either.
  EXPECT_EQ(iso.size(), 22 * kSector);
}

TEST_F(IsoImageTest, MarkerFileGivesItsFolderTheRecordingDate) {
  const std::string source = Folder("marked");
  const std::string stamped = Join(source, "stamped");
  ASSERT_TRUE(MakeFolders(stamped));
  ASSERT_TRUE(WriteBytes(Join(stamped, vqimg::kDirDateMarker), {}));
  // The time is set after the file is written, because writing would set it to the present.
  ASSERT_TRUE(SetWriteTime(Join(stamped, vqimg::kDirDateMarker), LocalSeconds(2020, 2, 3, 4, 5, 6)));
  // Any case of the name counts; in the root it dates the root.
  ASSERT_TRUE(WriteBytes(Join(source, "~y$'kor$.3k&"), {}));
  ASSERT_TRUE(SetWriteTime(Join(source, "~y$'kor$.3k&"), LocalSeconds(2001, 9, 8, 7, 6, 54)));
  const std::string plain = Join(source, "plain");
  ASSERT_TRUE(MakeFolders(plain));
  ASSERT_TRUE(WriteBytes(Join(plain, "file.txt"), PatternBytes(3, 3)));
  ASSERT_TRUE(SetWriteTime(Join(plain, "file.txt"), LocalSeconds(2015, 12, 31, 23, 59, 58)));

  ASSERT_EQ(Build(source), 1);
  const Bytes iso = Iso();
  std::vector<Record> root = Root(iso);
  ASSERT_EQ(root.size(), 4u);  // ".", "..", plain, stamped: no marker stored
  const Bytes rootDate{101, 9, 8, 7, 6, 54, 0};
  // The root's date shows in both of its own records, since its parent record describes the root
  // as well. The year byte is 2001 - 1900 = 101, and the zone byte stays 0 although the time is
  // local.
  EXPECT_EQ(Bytes(root[0].date, root[0].date + 7), rootDate);
  EXPECT_EQ(Bytes(root[1].date, root[1].date + 7), rootDate);
  const Record* s = Named(root, "stamped");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Bytes(s->date, s->date + 7), (Bytes{120, 2, 3, 4, 5, 6, 0}));
  std::vector<Record> inside = ReadDirectory(iso, s->extent, s->size);
  // The folder's own record carries the marker's date, as its record in the root does. With the
  // marker left out, just the two standard records remain.
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(Bytes(inside[0].date, inside[0].date + 7), (Bytes{120, 2, 3, 4, 5, 6, 0}));
  const Record* p = Named(root, "plain");
  ASSERT_NE(p, nullptr);
  std::vector<Record> plainRecords = ReadDirectory(iso, p->extent, p->size);
  const Record* file = Named(plainRecords, "file.txt;1");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Bytes(file->date, file->date + 7), (Bytes{115, 12, 31, 23, 59, 58, 0}));
}

TEST_F(IsoImageTest, SevenFolderLevelsBelowTheRootAndNoMore) {
  struct Case {
    int levels;
    bool lastIsDotFolder;
    int result;
  };
  // Level 8 fails the build with -1, unless that level is a dot-folder: it is left out of the tree
  // and so doesn't count towards the depth.
  const Case cases[] = {{7, false, 1}, {8, false, -1}, {8, true, 1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    const std::string source = Folder("deep" + std::to_string(n++));
    std::string path = source;
    for (int i = 1; i <= c.levels; ++i) {
      path = Join(path, (c.lastIsDotFolder && i == c.levels) ? ".hidden" : "L" + std::to_string(i));
    }
    ASSERT_TRUE(MakeFolders(path));
    ASSERT_TRUE(WriteBytes(Join(path, "leaf.txt"), PatternBytes(3, 1)));
    EXPECT_EQ(Build(source), c.result);
  }
}

TEST_F(IsoImageTest, JolietVariantStoresUtf16Names) {
  const std::string source = Folder("joliet");
  const std::u16string name = u"Grüße aus Köln.txt";
  ASSERT_TRUE(WriteBytes(Join(source, u8"Grüße aus Köln.txt"), PatternBytes(100, 1)));
  ASSERT_TRUE(MakeFolders(Join(source, "Folder")));
  ASSERT_EQ(Build(source, true, "Disc"), 1);
  const Bytes iso = Iso();

  // The supplementary descriptor takes sector 17 and moves the terminator to sector 18.
  const size_t pvd = 16 * kSector, svd = 17 * kSector;
  EXPECT_EQ(Text(iso, pvd + 8, 32), "Mac OS X" + std::string(24, ' '));
  // In this variant the primary descriptor's label stays blank; "Disc" is stored in the
  // supplementary one, as UTF-16 with the high byte first.
  EXPECT_EQ(Text(iso, pvd + 40, 32), std::string(32, ' '));
  EXPECT_EQ(iso[svd], 2);
  EXPECT_EQ(Text(iso, svd + 1, 5), "CD001");
  Bytes system;
  for (char c : std::string("Mac OS X")) {
    system.push_back(0);
    system.push_back(static_cast<uint8_t>(c));
  }
  // The field is 32 bytes, or 16 UTF-16 units: 8 for the text and 8 spaces. The four-letter label
  // below takes 12 spaces.
  for (int i = 0; i < 8; ++i) {
    system.push_back(0);
    system.push_back(' ');
  }
  EXPECT_EQ(Bytes(iso.begin() + svd + 8, iso.begin() + svd + 40), system);
  Bytes volume = {0, 'D', 0, 'i', 0, 's', 0, 'c'};
  for (int i = 0; i < 12; ++i) {
    volume.push_back(0);
    volume.push_back(' ');
  }
  EXPECT_EQ(Bytes(iso.begin() + svd + 40, iso.begin() + svd + 72), volume);
  // This escape sequence marks the descriptor as Joliet with UCS-2 level 3 names. Zeros fill the
  // rest of the 32-byte field.
  EXPECT_EQ(Text(iso, svd + 88, 3), "%/E");
  EXPECT_EQ(Bytes(iso.begin() + svd + 91, iso.begin() + svd + 120), Bytes(29, 0));
  // The identifier area is 623 bytes, an odd number: 311 two-byte spaces fill bytes 190 to 811,
  // and byte 812 is left over and checked on its own below.
  for (size_t i = 0; i < 311; ++i) {
    ASSERT_EQ(iso[svd + 190 + 2 * i], 0);
    ASSERT_EQ(iso[svd + 191 + 2 * i], ' ');
  }
  EXPECT_EQ(iso[svd + 812], '0');
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Text(iso, svd + 813 + 17 * i, 16), std::string(16, '0'));
    // The zone byte is a space here, where a plain image's primary descriptor has 0.
    EXPECT_EQ(iso[svd + 813 + 17 * i + 16], 0x20);
  }
  EXPECT_EQ(iso[svd + 881], 1);
  EXPECT_EQ(Bytes(iso.begin() + svd + 883, iso.begin() + svd + 1395), Bytes(512, 0x20));
  EXPECT_EQ(Bytes(iso.begin() + svd + 1395, iso.begin() + 18 * kSector), Bytes(kSector - 1395, 0));
  // Both descriptors describe the same tree.
  EXPECT_EQ(Bytes(iso.begin() + pvd + 80, iso.begin() + pvd + 88),
            Bytes(iso.begin() + svd + 80, iso.begin() + svd + 88));
  EXPECT_EQ(Bytes(iso.begin() + pvd + 132, iso.begin() + pvd + 190),
            Bytes(iso.begin() + svd + 132, iso.begin() + svd + 190));
  EXPECT_EQ(iso[18 * kSector], 0xFF);

  std::vector<Record> root = Root(iso);
  ASSERT_EQ(root.size(), 4u);
  // Turns text into the stored byte form, high byte first, so that it can be compared with
  // Record::name. Joliet names here carry no ";1" suffix, so the file is looked up by its bare
  // name.
  auto utf16be = [](const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
      out.push_back(static_cast<char>(c >> 8));
      out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
  };
  const Record* file = Named(root, utf16be(name));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Extract(iso, *file), PatternBytes(100, 1));
  const Record* folder = Named(root, utf16be(u"Folder"));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->flags, 2);
  // The path table carries the same UTF-16 name.
  const uint32_t lTable = GetLe32(iso.data() + pvd + 140);
  // The root's entry takes 8 + 1 + 1 = 10 bytes, so the second entry starts there. Its name length
  // counts bytes, not characters: 6 letters make 12.
  const uint8_t* second = iso.data() + lTable * kSector + 10;
  EXPECT_EQ(second[0], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second) + 8, 12), utf16be(u"Folder"));
}

// The codes group the failures: 0 for a source that can't be read in full, -1 for a tree the
// format can't hold, -2 for a missing output folder and -3 for an output that can't be written or
// put in place.
TEST_F(IsoImageTest, BadInputEndsWithItsFailureCode) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& source, FaultyHost& host)> arrange;  // answers the output path
    int result;
  };
  const Case cases[] = {
    {"an output folder that is not there",
     [&](const std::string& s, FaultyHost&) { return Join(Path("nowhere"), "x.iso"); }, -2},
    {"a source file that does not open",
     [&](const std::string& s, FaultyHost& host) {
       WriteBytes(Join(s, "locked.bin"), PatternBytes(10, 1));
       host.unopenable.insert(Join(s, "locked.bin"));
       return IsoPath();
     },
     0},
    {"a source file that yields less than its size",
     [&](const std::string& s, FaultyHost& host) {
       WriteBytes(Join(s, "short.bin"), PatternBytes(100000, 1));
       // Half of the file's bytes arrive. Its size is already part of the layout, so the build has
       // to fail instead of storing a short file.
       host.readLimit[Join(s, "short.bin")] = 50000;
       return IsoPath();
     },
     0},
    {"a folder that cannot be listed",
     [&](const std::string& s, FaultyHost& host) {
       MakeFolders(Join(s, "sealed"));
       host.unlistable.insert(Join(s, "sealed"));
       return IsoPath();
     },
     0},
#if !defined(_WIN32)
    {"a name too long for a directory record",
     [&](const std::string& s, FaultyHost&) {
       // The name is 234 bytes, 236 with ";1", so the record would need 33 + 236 + 1 = 270 bytes.
       // Its length is stored in one byte, which ends at 255.
       WriteBytes(Join(s, std::string(230, 'n') + ".txt"), PatternBytes(1, 1));
       return IsoPath();
     },
     -1},
    {"a link to a file that is gone",
     [&](const std::string& s, FaultyHost&) {
       EXPECT_EQ(symlink(Join(s, "gone").c_str(), Join(s, "dangling").c_str()), 0);
       return IsoPath();
     },
     0},
#endif
    {"an output that cannot take the data",
     [&](const std::string& s, FaultyHost& host) {
       WriteBytes(Join(s, "data.bin"), PatternBytes(100000, 1));
       // The budget has to run out before the image is complete: 100000 bytes take 49 sectors, on
       // top of the 21 of an empty image.
       host.sectorWriteBudget = 40960;
       return IsoPath();
     },
     -3},
    {"an output that cannot be moved into place",
     [&](const std::string& s, FaultyHost& host) {
       WriteBytes(Join(s, "data.bin"), PatternBytes(1000, 1));
       host.failReplace = true;
       return IsoPath();
     },
     -3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host for each case keeps one case's faults out of the next. It isn't passed to
    // BuildIsoImage, so it must stay alive until that call has returned.
    FaultyHost host;
    const std::string source = Folder("bad" + std::to_string(n++));
    std::string output = c.arrange(source, host);
    // An earlier image at the output path survives the failure whole, and
    // no work file is left beside it.
    const Bytes earlier = PatternBytes(6000, 3);
    // The case with the missing folder answers another path, where no earlier image could be
    // written.
    if (output == IsoPath()) {
      ASSERT_TRUE(WriteBytes(output, earlier));
    }
    EXPECT_EQ(vqimg::BuildIsoImage(output.c_str(), source.c_str(), "X", false), c.result);
    if (output == IsoPath()) {
      Bytes now;
      ASSERT_TRUE(ReadBytes(output, &now));
      EXPECT_TRUE(now == earlier);
    }
    // The image is built under this name beside the output and moved into place at the end, so a
    // failed build must remove it.
    EXPECT_FALSE(Exists(output + ".new"));
  }
}

#if !defined(_WIN32)
TEST_F(IsoImageTest, MoreFoldersThanThePathTableCanNumberAreRefused) {
  // Path table records name their parent in 16 bits and the root is 1:
  // 65,535 folders below the root cannot all be numbered.
  const std::string source = Folder("many");
  // With the root that makes 65,536 entries, one more than the highest 16-bit number.
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(mkdir(Join(source, std::to_string(i)).c_str(), 0755), 0) << i;
  EXPECT_EQ(Build(source), -1);
  EXPECT_FALSE(Exists(IsoPath()));
  EXPECT_FALSE(Exists(IsoPath() + ".new"));
}
#endif

TEST_F(IsoImageTest, AnExistingOutputIsReplaced) {
  ASSERT_TRUE(WriteBytes(IsoPath(), PatternBytes(500000, 7)));
  ASSERT_EQ(Build(Folder("small")), 1);
  // The earlier file is longer than the new image, so the exact size shows that no old tail is
  // left.
  EXPECT_EQ(FileSize(IsoPath()), 43008u);
}

// A list node with its link inside. The order field keeps the starting position, so that stability
// can be checked after the sort.
struct Item {
  int key;
  int order;
  Item* next;
};

TEST(SortIsoList, IsAStableMergeSortThroughTheGivenLink) {
  for (int n : {0, 1, 2, 3, 10, 101}) {
    std::vector<Item> items(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      // 7919 leaves 4 when divided by 5, so the keys run 0, 4, 3, 2, 1 and repeat. The lists of 10
      // and 101 items therefore hold equal keys far apart.
      items[i].key = (i * 7919) % 5;
      items[i].order = i;
      // The links point into the vector, which must not be resized while the list is in use.
      items[i].next = i + 1 < n ? &items[i + 1] : nullptr;
    }
    Item* head = vqimg::SortIsoList(n ? &items[0] : nullptr, &Item::next,
                                    [](const Item& a, const Item& b) { return a.key < b.key; });
    int count = 0;
    // Each step must go up in key, or in order where keys are equal, so a list that loops back
    // fails an assertion instead of running on. The final count shows that no node was lost.
    for (Item* p = head; p; p = p->next, ++count) {
      if (p->next) {
        ASSERT_LE(p->key, p->next->key);
        if (p->key == p->next->key) {
          ASSERT_LT(p->order, p->next->order);
        }
      }
    }
    EXPECT_EQ(count, n);
  }
}

}  // namespace
