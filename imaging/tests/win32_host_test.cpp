// The Win32 side of the host: 8.3 aliases from GetShortPathNameA, file
// times through the local time zone, GUIDs from CoCreateGuid and images
// written through unbuffered handles, as the shipped programs run them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fat_entries.h"
#include "fat_image_builder.h"
#include "fat_reader.h"
#include "iso_image.h"
#include "test_support.h"

namespace {

using namespace vqimg_test;

// Asks the volume for the alias of an existing path and returns its last part in upper case, or an
// empty string on failure. Where no alias is kept, Windows gives back the long name, so the result
// need not be a valid 8.3 name.
std::string ShortComponent(const std::string& path) {
  char buffer[MAX_PATH + 1] = {};
  DWORD n = GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
  // A value above MAX_PATH is the buffer size needed, not the length of a stored string.
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string shortPath(buffer, n);
  size_t at = shortPath.find_last_of("\\/");
  std::string name = at == std::string::npos ? shortPath : shortPath.substr(at + 1);
  CharUpperBuffA(&name[0], static_cast<DWORD>(name.size()));
  return name;
}

// Names go through the ANSI code page, as the builder sees them.
std::string Ansi(const wchar_t* wide) {
  char buffer[MAX_PATH] = {};
  // The length of -1 makes the call convert the terminating zero too, which the string constructor
  // below relies on.
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, sizeof buffer, nullptr, nullptr);
  return n > 0 ? std::string(buffer) : std::string();
}

// WriteBytes reads its path as UTF-8, which does not suit names made by Ansi. This one hands the
// bytes to CreateFileA unchanged, and a short write counts as failure.
bool WriteAnsi(const std::string& path, const Bytes& data) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == data.size();
}

class Win32HostTest : public ScratchTest {
 protected:
  int BuildHdd(const std::string& source) {
    // The builder is destroyed on return, so the tests examine the image after its owner is gone.
    vqimg::CFatImageBuilder builder(262144);
    return builder.WriteHddImage(Path("LUN1.img").c_str(), 239640, source.c_str(), false, "Flash Stick", false);
  }
};

// Builds an image from names that need an alias in different ways, then looks up each by its long
// name and compares the stored short name with what the volume reports. Contents are checked
// through the seed each file was written with.
TEST_F(Win32HostTest, ShortEntriesCarryTheVolumesAliases) {
  const std::string source = Folder("aliases");
  const std::vector<std::string> names = {"Another long name.txt", "readme.txt", "UPPER.TXT", "two.dots.in.name",
                                          Ansi(L"\u00dcn\u00efc\u00f6d\u00e9.txt")};
  uint32_t seed = 1;
  for (const std::string& name : names) ASSERT_TRUE(WriteAnsi(Join(source, name), PatternBytes(100, seed++)));
  ASSERT_TRUE(MakeFolders(Join(source, "Long Folder Name")));
  ASSERT_TRUE(WriteBytes(Join(Join(source, "Long Folder Name"), "inner file.txt"), PatternBytes(10, 9)));

  ASSERT_EQ(BuildHdd(source), 1);
  FatImage img;
  ASSERT_TRUE(LoadFatImage(Path("LUN1.img"), &img));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();

  // The seeds restart at 1 and follow the same order as the writing loop; reordering one loop
  // alone would break the data comparison.
  seed = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const FatEntryInfo* e = img.Find(name);
    ASSERT_NE(e, nullptr);
    const std::string alias = ShortComponent(Join(source, name));
    ASSERT_FALSE(alias.empty());
    uint8_t field[11];
    // Only the verdict matters here; the filled field is not used. An alias that is refused skips
    // the name comparison, but the data is still checked.
    if (vqimg::ShortNameField(alias, true, field)) {
      // A valid alias is stored as the volume reports it.
      EXPECT_EQ(e->shortName, alias);
    }
    EXPECT_EQ(e->data, PatternBytes(100, seed++));
  }
  // "UPPER.TXT" is already a complete 8.3 name and needs no long-name entries, while the lower
  // case of "readme.txt" would be lost without them.
  EXPECT_TRUE(img.Find("UPPER.TXT")->lfnOrdinals.empty());
  EXPECT_FALSE(img.Find("readme.txt")->lfnOrdinals.empty());
  const FatEntryInfo* folder = img.Find("Long Folder Name");
  ASSERT_NE(folder, nullptr);
  // Compared without asking ShortNameField first, so the test needs a volume that keeps an alias
  // for this folder.
  EXPECT_EQ(folder->shortName, ShortComponent(Join(source, "Long Folder Name")));
  ASSERT_NE(img.Find("Long Folder Name/inner file.txt"), nullptr);
  EXPECT_EQ(img.Find("Long Folder Name/inner file.txt")->data, PatternBytes(10, 9));
}

TEST_F(Win32HostTest, EntryTimesAreTheLocalTimesOfTheFile) {
  const std::string source = Folder("times");
  const std::string path = Join(source, "STAMP.TXT");
  ASSERT_TRUE(WriteBytes(path, PatternBytes(1, 1)));
  // 2019-08-07 06:05:04 UTC.
  SYSTEMTIME utc = {};
  utc.wYear = 2019;
  utc.wMonth = 8;
  utc.wDay = 7;
  utc.wHour = 6;
  utc.wMinute = 5;
  utc.wSecond = 4;
  FILETIME written;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &written));
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
  CloseHandle(h);

  FILETIME localFt;
  SYSTEMTIME local;
  // The expected values are computed because they depend on the machine's time zone. This call
  // applies the current daylight saving setting, not the one in force on the file's date.
  ASSERT_TRUE(FileTimeToLocalFileTime(&written, &localFt));
  ASSERT_TRUE(FileTimeToSystemTime(&localFt, &local));

  ASSERT_EQ(BuildHdd(source), 1);
  FatImage img;
  ASSERT_TRUE(LoadFatImage(Path("LUN1.img"), &img));
  const FatEntryInfo* e = img.Find("STAMP.TXT");
  ASSERT_NE(e, nullptr);
  // A FAT date packs the year since 1980, month and day into 7, 4 and 5 bits. If local time equals
  // UTC, this is 39 * 512 + 8 * 32 + 7 = 20231.
  EXPECT_EQ(GetLe16(e->raw + 24), (local.wYear - 1980) * 512 + local.wMonth * 32 + local.wDay);
  // Seconds are stored in steps of two, so 06:05:04 gives 6 * 2048 + 5 * 32 + 2 = 12450.
  EXPECT_EQ(GetLe16(e->raw + 22), local.wHour * 2048 + local.wMinute * 32 + local.wSecond / 2);

  // The ISO writer takes the same local time for its records.
  ASSERT_EQ(vqimg::BuildIsoImage(Path("t.iso").c_str(), source.c_str(), "T", false), 1);
  Bytes iso;
  ASSERT_TRUE(ReadBytes(Path("t.iso"), &iso));
  // The root directory is expected in block 20. A record has 33 fixed bytes before its name, so
  // "." and "..", with one-byte names, take 34 each and this record starts at 41028.
  const uint8_t* record = iso.data() + 20 * 2048 + 34 + 34;  // after "." and ".."
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(record) + 33, 11), "STAMP.TXT;1");
  // The seven date bytes start at offset 18, with 2019 stored as 119. The last one, the offset
  // from GMT, is expected to be 0 although the time is local.
  EXPECT_EQ(Bytes(record + 18, record + 25),
            (Bytes{static_cast<uint8_t>(local.wYear - 1900), static_cast<uint8_t>(local.wMonth),
                   static_cast<uint8_t>(local.wDay), static_cast<uint8_t>(local.wHour),
                   static_cast<uint8_t>(local.wMinute), static_cast<uint8_t>(local.wSecond), 0}));
}

// Uses a file of 123457 bytes, which is 241 sectors and 65 bytes, so the end must be padded:
// unbuffered handles accept whole sectors only. The same folder then goes through the CD path.
TEST_F(Win32HostTest, ImagesAreWrittenInWholeSectorsInTheTemporaryFolder) {
  const std::string source = Folder("data");
  ASSERT_TRUE(WriteBytes(Join(source, "odd size.bin"), PatternBytes(123457, 3)));
  ASSERT_EQ(BuildHdd(source), 1);
  // The work file lives in the folder GetTempPathA names.
  char temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
  EXPECT_EQ(std::string(temp), TempFolder() + "\\");
  // The work file is expected to remain after the builder has been destroyed.
  EXPECT_TRUE(Exists(WorkFile()));
  EXPECT_EQ(FileSize(WorkFile()) % 512, 0u);
  EXPECT_EQ(FileSize(Path("LUN1.img")) % 512, 0u);
  FatImage img;
  ASSERT_TRUE(LoadFatImage(Path("LUN1.img"), &img));
  ASSERT_TRUE(img.problems.empty()) << img.problems.front();
  EXPECT_EQ(img.Find("odd size.bin")->data, PatternBytes(123457, 3));

  vqimg::CFatImageBuilder cd(262144);
  ASSERT_EQ(cd.WriteCdImage(Path("LUN0.img").c_str(), 1000, source.c_str(), "CDROM", false), 1);
  // Unlike in BuildHdd, the builder is still in scope, so it is closed explicitly before the image
  // is read back.
  cd.Close();
  Bytes image;
  ASSERT_TRUE(ReadBytes(Path("LUN0.img"), &image));
  vqimg::LunImageHeader h;
  std::memcpy(&h, image.data(), 512);
  EXPECT_EQ(h.imageType, 1u);
  EXPECT_EQ(image.size(), 512u + h.imageSectors * 512u);
  // The file rounds up to 61 blocks of 2048 bytes; with 21 more that makes 82 blocks, or 328
  // sectors of 512. With the header, the image has 168448 bytes.
  EXPECT_EQ(h.imageSectors, 4u * (21 + (123457 + 2047) / 2048));
}

TEST_F(Win32HostTest, IdentifiersAreFreshRandomGuids) {
  uint8_t a[16], b[16];
  ASSERT_TRUE(vqimg::MakeImageGuid(a));
  ASSERT_TRUE(vqimg::MakeImageGuid(b));
  EXPECT_NE(std::memcmp(a, b, 16), 0);
  // Data3 is stored most significant byte first: its top nibble is the version.
  EXPECT_EQ(a[6] >> 4, 4);
  // The top two bits must be 10, the standard GUID variant, so this byte lies between 0x80 and
  // 0xBF.
  EXPECT_EQ(a[8] & 0xC0, 0x80);
}

}  // namespace
