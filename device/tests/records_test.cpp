/*
 * Checks the fixed-offset records exchanged with the drive and the debug output, without any
 * drive. Most tests fill a buffer with a marker byte or zeros, run one writer or reader on it, and
 * compare exact offsets; markers that survive prove that a writer stayed inside its field. Many
 * fields have a fixed width and no terminator, so they are compared by length and not as C
 * strings. The storage names at the end are built from INQUIRY bytes in the same way. No test
 * depends on another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_pages.h"
#include "debug_record.h"
#include "storage_id.h"

namespace vqdev {
namespace {

// Takes exactly n bytes whatever they hold, so an early zero shows up as a mismatch and does not
// shorten the text.
std::string Field(const DebugRecord& r, int from, int n) {
  return std::string(reinterpret_cast<const char*>(&r[from]), n);
}

// The record holds the tag in bytes 0-15, the message in 17-96 and the value in 100-103, low byte
// first. Bytes 16 and 97 end the two texts; 98 and 99 are zero.
TEST(DebugRecordLayout, ShortTagAndLongMessage) {
  DebugRecord r;
  // With this fill, the zeros checked below must have been written and cannot be left over.
  r.fill(0xEE);
  const std::string msg(100, 'm');
  // The message changes from x to y exactly at the cut, so a field one byte too long or shifted
  // would show a y.
  FillDebugRecord(r, "abc", (std::string(80, 'x') + std::string(20, 'y')).c_str(), 0x01020304);
  EXPECT_EQ(Field(r, 0, 16), "abc" + std::string(13, ' '));
  EXPECT_EQ(r[16], 0);
  EXPECT_EQ(Field(r, 17, 80), std::string(80, 'x'));  // cut to the first 80
  EXPECT_EQ(r[97], 0);
  EXPECT_EQ(r[98], 0);
  EXPECT_EQ(r[99], 0);
  EXPECT_EQ(r[100], 0x04);
  EXPECT_EQ(r[101], 0x03);
  EXPECT_EQ(r[102], 0x02);
  EXPECT_EQ(r[103], 0x01);
}

TEST(DebugRecordLayout, LongTagShortMessageNegativeValue) {
  DebugRecord r;
  FillDebugRecord(r, "ABCDEFGHIJKLMNOPQRST", "Enumerate98", -2);
  EXPECT_EQ(Field(r, 0, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(r[16], 0);
  // 11 characters and 69 blanks make up the 80 of the field.
  EXPECT_EQ(Field(r, 17, 80), "Enumerate98" + std::string(69, ' '));
  EXPECT_EQ(r[97], 0);
  // -2 is 0xFFFFFFFE, so the lowest byte, stored first, is FE and the highest is FF.
  EXPECT_EQ(r[100], 0xFE);
  EXPECT_EQ(r[103], 0xFF);
}

TEST(DebugRecordLayout, MissingTextsAreBlank) {
  DebugRecord r;
  // A null text counts as an empty one and yields a field of blanks.
  FillDebugRecord(r, nullptr, nullptr, 0);
  EXPECT_EQ(Field(r, 0, 16), std::string(16, ' '));
  EXPECT_EQ(Field(r, 17, 80), std::string(80, ' '));
}

// Value i occupies the four bytes from 4 * i, highest byte first. Bytes 00 04 00 00 at offset 4
// give 4 * 65536 = 262144 for index 1, and 00 01 E0 00 at offset 8 give 122880 for index 2.
TEST(CapacityPageValues, BigEndianPerIndex) {
  uint8_t page[512] = {};
  const uint8_t total[4] = {0x00, 0x04, 0x00, 0x00};
  const uint8_t priv[4] = {0x00, 0x01, 0xE0, 0x00};
  std::memcpy(page + 4, total, 4);
  std::memcpy(page + 8, priv, 4);
  page[20] = 0x12;
  page[23] = 0x34;
  EXPECT_EQ(CapacityValue(page, 1), 262144u);
  EXPECT_EQ(CapacityValue(page, 2), 122880u);
  EXPECT_EQ(CapacityValue(page, 5), 0x12000034u);
  page[508] = 0xAB;
  // 127 is the last index that fits: its bytes are 508-511.
  EXPECT_EQ(CapacityValue(page, 127), 0xAB000000u);
  // Indexes whose bytes lie outside the page give 0.
  EXPECT_EQ(CapacityValue(page, 128), 0u);
  EXPECT_EQ(CapacityValue(page, -1), 0u);
}

TEST(IdentityPageFields, LunCount) {
  uint8_t page[512] = {};
  const struct {
    // The count is the byte plus one, held at 3. 255 matters because an 8-bit sum would wrap to 0.
    uint8_t byte95;
    int count;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {7, 3}, {255, 3}};
  for (const auto& c : cases) {
    page[95] = c.byte95;
    EXPECT_EQ(LunCountFromIdentity(page), c.count) << int(c.byte95);
  }
}

TEST(IdentityPageFields, SerialAndInquiryRecords) {
  uint8_t page[512] = {};
  const char serial[] = "0123456789ABCDEF";
  // The serial takes every second byte, 63, 65 and so on up to 93; the reader closes the gaps and
  // adds the terminator, hence the 17 bytes of out.
  for (int i = 0; i < 16; ++i) page[63 + 2 * i] = serial[i];
  page[64] = 'x';  // the bytes in between are not part of the text
  char out[17];
  IdentitySerial(page, out);
  EXPECT_STREQ(out, serial);
  // The result points into the page itself. Records are 68 bytes apart from offset 96, so LUN 2
  // starts at 96 + 2 * 68 = 232.
  EXPECT_EQ(IdentityInquiry(page, 0), page + 96);
  EXPECT_EQ(IdentityInquiry(page, 2), page + 232);
}

TEST(NamesPage, SlotsReadAndWrite) {
  uint8_t page[512];
  std::memset(page, 0x77, sizeof page);
  const std::string forty = "0123456789012345678901234567890123456789";
  // The eight slots of 32 bytes fill the upper half of the page, so slot 7 starts at 256 + 7 * 32
  // = 480 and ends with the page. A name of 40 characters is cut to 32 and gets no terminator.
  ASSERT_TRUE(PutNameSlot(page, 7, forty.c_str()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 256 + 224), 32), forty.substr(0, 32));
  ASSERT_TRUE(PutNameSlot(page, 0, "Stick"));
  uint8_t out[32];
  ASSERT_TRUE(ReadNameSlot(page, 0, out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "Stick");
  // A short name is filled up with zeros, replacing the old marker bytes.
  for (int i = 5; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(page[255], 0x77);       // bytes before the slots untouched
  EXPECT_EQ(page[256 + 32], 0x77);  // slot 1 untouched

  // A refused slot must leave the page as it was, so a full copy is compared.
  uint8_t before[512];
  std::memcpy(before, page, sizeof page);
  EXPECT_FALSE(PutNameSlot(page, 8, "x"));
  EXPECT_FALSE(ReadNameSlot(page, 8, out));
  EXPECT_EQ(0, std::memcmp(before, page, sizeof page));
}

TEST(PadWithBlanksTest, Cases) {
  char s[32];
  std::strcpy(s, "ab");
  s[9] = 'z';
  EXPECT_EQ(PadWithBlanks(s, 8), 1);
  // The terminator goes to s[8], one past the width, so a buffer needs width + 1 bytes.
  EXPECT_EQ(std::string(s, 9), std::string("ab      ") + '\0');
  EXPECT_EQ(s[9], 'z');

  std::strcpy(s, "0123456789");
  EXPECT_EQ(PadWithBlanks(s, 4), 1);
  // A longer text is cut at the width, here by writing the terminator over the 4.
  EXPECT_STREQ(s, "0123");

  std::strcpy(s, "exactly8");
  EXPECT_EQ(PadWithBlanks(s, 8), 1);
  EXPECT_STREQ(s, "exactly8");

  // An empty text is reported with 0 and gets no blanks, which lets a caller tell a field not
  // given from one to be written.
  std::memset(s, 'q', sizeof s);
  s[0] = '\0';
  EXPECT_EQ(PadWithBlanks(s, 8), 0);
  EXPECT_EQ(s[1], 'q');
}

TEST(ApplyIdentityTest, NonEmptyFieldsOnly) {
  uint8_t page[512];
  std::memset(page, 0x11, sizeof page);
  IdentityRecord id{};
  std::strcpy(id.manufacturer, "ACME");
  std::strcpy(id.lunProduct[1], "Flash Stick");
  ApplyIdentity(page, id);
  // Both identifiers 0: bytes 4-7 as read.
  for (int i = 4; i < 8; ++i) EXPECT_EQ(page[i], 0x11) << i;
  const char* man = "ACME    ";
  for (int i = 0; i < 8; ++i) {
    // Text in the first part of the page uses every second byte: the manufacturer sits at 11, 13
    // and so on up to 25.
    EXPECT_EQ(page[11 + 2 * i], man[i]) << i;
    EXPECT_EQ(page[12 + 2 * i], 0x11) << i;  // bytes between stay as read
  }
  EXPECT_EQ(page[29], 0x11);  // product text empty: untouched
  // The LUN records hold plain adjacent text. LUN 1 begins at 96 + 68 = 164, and its product field
  // lies 16 bytes further, at 180.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page + 96 + 68 + 16), 16), "Flash Stick     ");
  EXPECT_EQ(page[96 + 8], 0x11);              // LUN 0 vendor empty: untouched
  EXPECT_STREQ(id.manufacturer, "ACME    ");  // padded in place

  id = IdentityRecord{};
  id.vendorId = 0x178C;
  id.productId = 0x2002;
  std::memcpy(id.product, "ABCDEFGHIJKLMNOPQRST", 20);  // no terminator in the field
  ApplyIdentity(page, id);
  // Both identifiers are stored high byte first, unlike the value in the debug record.
  EXPECT_EQ(page[4], 0x17);
  EXPECT_EQ(page[5], 0x8C);
  EXPECT_EQ(page[6], 0x20);
  EXPECT_EQ(page[7], 0x02);
  const char* prod = "ABCDEFGHIJKLMNOP";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(page[29 + 2 * i], prod[i]) << i;
  // 61 is where a seventeenth character would go (29 + 2 * 16), so the cut at 16 holds even for a
  // field without a terminator.
  EXPECT_EQ(page[61], 0x11);
}

// Trailing blanks are dropped and inner ones become underscores. If no character stands beyond the
// first position, nothing is dropped, so "U" in a field of 8 keeps seven underscores. A zero byte
// ends the text early.
TEST(StorageId, TrimInquiryFieldCases) {
  const struct {
    const char* field;
    int n;
    const char* out;
  } cases[] = {
      {"USB     ", 8, "USB"},      {"Flash Disk      ", 16, "Flash_Disk"},
      {"1.00", 4, "1.00"},         {"U       ", 8, "U_______"},  // nothing after the first: full width
      {"        ", 8, "________"}, {"AB\0\0\0\0\0\0", 8, "AB"},
      {"A B C   ", 8, "A_B_C"},
  };
  for (const auto& c : cases) {
    char out[20];
    EXPECT_EQ(TrimInquiryField(c.field, out, c.n), 1);
    EXPECT_STREQ(out, c.out) << c.field;
  }
}

// Lays out a standard INQUIRY answer: type in byte 0, vendor from 8, product from 16, revision
// from 32. The texts must be padded to 8, 16 and 4 characters, because that many bytes are copied
// regardless of length.
void MakeInquiry(uint8_t inq[36], uint8_t type, const char* vendor, const char* product, const char* rev) {
  std::memset(inq, 0, 36);
  inq[0] = type;
  std::memcpy(inq + 8, vendor, 8);
  std::memcpy(inq + 16, product, 16);
  std::memcpy(inq + 32, rev, 4);
}

TEST(StorageId, DiskAndCdRom) {
  uint8_t inq[36];
  char out[kStorageIdSize];
  MakeInquiry(inq, 0, "USB     ", "Flash Disk      ", "1.00");
  // The result counts the terminator: 37 characters plus one.
  EXPECT_EQ(BuildStorageId(inq, out), 38);
  EXPECT_STREQ(out, "Disk&Ven_USB&Prod_Flash_Disk&Rev_1.00");
  MakeInquiry(inq, 5, "VQ      ", "CD-ROM          ", "2.1 ");
  BuildStorageId(inq, out);
  EXPECT_STREQ(out, "CdRom&Ven_VQ&Prod_CD-ROM&Rev_2.1");
  // Type 1 also gives CdRom, so that prefix is not tied to type 5. The all-blank revision shows
  // the full-width rule once more.
  MakeInquiry(inq, 1, "X       ", "P               ", "    ");
  BuildStorageId(inq, out);
  EXPECT_STREQ(out, "CdRom&Ven_X_______&Prod_P_______________&Rev_____");
}

TEST(StorageId, Win98AndMeNames) {
  // The same LUN 1 ends this name as 01 directly after the serial, and the other name as a
  // separate part, 100.
  EXPECT_EQ(Win98ScsiId("0123456789ABCDEF", 1), "VQSS&DISK&0000USB&VID_178C&PID_2002&0123456789ABCDEF01");
  EXPECT_EQ(WinMeScsiId("Disk&Ven_USB&Prod_Flash_Disk&Rev_1.00", "0123456789ABCDEF", 1),
            "USBSTOR&Disk&Ven_USB&Prod_Flash_Disk&Rev_1.00&0123456789ABCDEF&100");
}

}  // namespace
}  // namespace vqdev
