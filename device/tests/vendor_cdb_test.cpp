/*
 * Compares the 16-byte command blocks, their data direction and their length with written-out hex,
 * then the payloads that travel with them. The main table runs one builder per row, so a new
 * command needs only a new row. The tests after it cover what a row cannot show: refused slots,
 * the signature stamp, access codes, key blocks and the big-endian helpers. Everything is computed
 * in memory; no block is sent.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "vendor_cdb.h"

namespace vqdev {
namespace {

using D = DataDirection;

// 16 bytes as hex, blank-separated, for readable failures.
std::string Hex(const std::array<uint8_t, 16>& b) {
  std::string s;
  // Holds a blank, two digits and the terminator; the first byte goes without the blank.
  char t[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

// One builder call and its expected result. The length is that of the data phase, which is often
// not visible in the block's bytes.
struct Case {
  const char* name;
  VendorCdb cdb;
  const char* bytes;
  D direction;
  uint32_t length;
};

const uint8_t kParams[3] = {0x11, 0x22, 0x33};

// Vendor blocks have CA in byte 0 and the command in byte 1. Numbers wider than a byte go high
// byte first: sector 0x102 with count 2 becomes 00 00 01 02 and 00 02. The SetLunSlot rows may
// dereference the result directly because slots 0 to 3 have one; their length falls by 16384 per
// slot, from 65536 to 16384, and does not depend on the sector count. FPReadBank takes its length
// only as the transfer size. Of the CA rows, ReadSectorsVendor alone already ends in 56 51.
const Case kCases[] = {
    {"ReadInfoBlock", cdb::ReadInfoBlock(), "CA 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In, 8},
    {"ReadRegister 0x20 code 18", cdb::ReadRegister(0x20, 18), "CA 00 20 12 00 00 00 00 00 00 00 00 00 00 00 00", D::In,
     2},
    {"ReadRegister ready", cdb::ReadRegister(0x90, 0), "CA 00 90 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In, 2},
    {"ReadConfigPage 2", cdb::ReadConfigPage(2), "CA 11 02 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In, 512},
    {"WriteConfigPage 4", cdb::WriteConfigPage(4), "CA 12 04 00 00 00 00 00 00 00 00 00 00 00 00 00", D::Out, 512},
    {"SetLunSlot 0", *cdb::SetLunSlot(0, 0x00123456, 3), "CA 21 00 12 34 56 03 00 00 00 00 00 00 00 00 00", D::Out,
     65536},
    {"SetLunSlot 1", *cdb::SetLunSlot(1, 1, 3), "CA 22 00 00 00 01 03 00 00 00 00 00 00 00 00 00", D::Out, 49152},
    {"SetLunSlot 2 with 1000 sectors", *cdb::SetLunSlot(2, 1000, 3), "CA 23 00 00 03 E8 03 00 00 00 00 00 00 00 00 00",
     D::Out, 32768},
    {"SetLunSlot 3", *cdb::SetLunSlot(3, 0xFFFFFFFF, 7), "CA 24 FF FF FF FF 07 00 00 00 00 00 00 00 00 00", D::Out,
     16384},
    {"KeyCommand unlock code 19", cdb::KeyCommand(19, 3), "CA 30 13 03 00 00 00 00 00 00 00 00 00 00 00 00", D::Out,
     32},
    {"LockCommand", cdb::LockCommand(18, 1), "CA 31 12 01 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"ReadSectorsVendor lba 0x102 count 2", cdb::ReadSectorsVendor(0x102, 2),
     "CA 40 00 00 01 02 00 02 00 00 00 00 00 00 56 51", D::In, 1024},
    {"ReadSectorsVendor widest", cdb::ReadSectorsVendor(0xA1B2C3D4, 0xFFFF),
     "CA 40 A1 B2 C3 D4 FF FF 00 00 00 00 00 00 56 51", D::In, 0xFFFFu * 512},
    {"WriteSectorsVendor", cdb::WriteSectorsVendor(0x01000000, 0x0100),
     "CA 41 01 00 00 00 01 00 00 00 00 00 00 00 00 00", D::Out, 131072},
    {"SetByteValue", cdb::SetByteValue(0x42), "CA 70 42 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"ReadByteValue", cdb::ReadByteValue(), "CA 71 00 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In, 2},
    {"SetSecondByteValue", cdb::SetSecondByteValue(0x81), "CA 72 81 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None,
     0},
    {"FPSelectSensor", cdb::FPSelectSensor(6), "CA 80 06 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"FPSetParameter", cdb::FPSetParameter(kParams), "CA 81 11 22 33 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"FPWriteConfigBlock", cdb::FPWriteConfigBlock(), "CA 82 0A 02 00 00 00 00 00 00 00 00 00 00 00 00", D::Out, 32},
    {"FPControl", cdb::FPControl(), "CA 82 01 01 00 00 00 00 00 00 00 00 00 00 00 00", D::Out, 32},
    {"FPReadStatus", cdb::FPReadStatus(), "CA 83 00 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In, 2},
    {"FPReadBank", cdb::FPReadBank(1, 2048), "CA 84 01 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In, 2048},
    {"FPStartSensor", cdb::FPStartSensor(5), "CA 86 05 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"FPPowerOnOff on", cdb::FPPowerOnOff(1), "CA 87 01 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"FLB6000ReadRegister", cdb::FLB6000ReadRegister(), "CA 88 00 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In, 4},
    {"FLB6000WriteRegister", cdb::FLB6000WriteRegister(0x2E, 0x13), "CA 89 2E 13 00 00 00 00 00 00 00 00 00 00 00 00",
     D::None, 0},
    {"FPAuthenTecInit", cdb::FPAuthenTecInit(), "CA 8A 00 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"FPAuthenTecRelease", cdb::FPAuthenTecRelease(), "CA 8A 01 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"FPAuthenTecWriteRegister 52", cdb::FPAuthenTecWriteRegister(52),
     "CA 8A 02 34 00 00 00 00 00 00 00 00 00 00 00 00", D::Out, 128},
    {"FPAuthenTecGetImage", cdb::FPAuthenTecGetImage(65536), "CA 8A 05 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In,
     65536},
    {"TestUnitReady", cdb::TestUnitReady(), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", D::None, 0},
    {"RequestSense", cdb::RequestSense(), "03 00 00 00 0E 00 00 00 00 00 00 00 00 00 00 00", D::In, 14},
    {"Probe, pass-through", cdb::IdentificationProbe(false), "F5 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", D::In,
     2},
    {"Probe, ASPI", cdb::IdentificationProbe(true), "F5 00 00 00 00 00 00 00 00 00 00 00 00 00 30 30", D::In, 2},
};

class BuilderTable : public ::testing::TestWithParam<Case> {};

TEST_P(BuilderTable, BytesDirectionAndLength) {
  const Case& c = GetParam();
  // Comparing text makes a failure print both blocks in full, so the differing byte can be read
  // off.
  EXPECT_EQ(Hex(c.cdb.bytes), c.bytes);
  EXPECT_EQ(c.cdb.direction, c.direction);
  EXPECT_EQ(c.cdb.length, c.length);
}

// GoogleTest does not accept blanks or commas in a parameter name, so each such character becomes
// an underscore: "Probe, ASPI" turns into Probe__ASPI. Two rows whose names differ only in
// punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Commands, BuilderTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(SetLunSlot, RefusesSlotsAboveThree) {
  // An empty result, and not a block with a wrong command byte, is what a caller gets for a bad
  // slot; it has to check before dereferencing.
  EXPECT_FALSE(cdb::SetLunSlot(4, 1000, 3).has_value());
  EXPECT_FALSE(cdb::SetLunSlot(255, 1000, 3).has_value());
  // The filler length agrees with the refusal: a slot without a command has no data either.
  EXPECT_EQ(LunSlotFillerLength(4), 0u);
}

TEST(StampSignature, OverwritesTheLastTwoBytesWithVQ) {
  VendorCdb c = cdb::ReadConfigPage(1);
  // Non-zero bytes beforehand show that the stamp replaces what is there. V is 0x56 and Q is 0x51,
  // and the other fourteen bytes stay.
  c.bytes[14] = 0x12;
  c.bytes[15] = 0x34;
  StampSignature(c.bytes.data());
  EXPECT_EQ(Hex(c.bytes), "CA 11 01 00 00 00 00 00 00 00 00 00 00 00 56 51");
}

// The read code of an area is 16 + 2 * area and the write code is one more, so area 1 has 18 and
// 19. These codes select the area and the right in the register, key and lock commands.
TEST(AccessCode, ReadAndWriteCodesPerArea) {
  EXPECT_EQ(ReadAccessCode(0), 16);
  EXPECT_EQ(WriteAccessCode(0), 17);
  EXPECT_EQ(ReadAccessCode(1), 18);
  EXPECT_EQ(WriteAccessCode(1), 19);
  // Computed in 8 bits.
  EXPECT_EQ(ReadAccessCode(120), 0);
  // 2 * 255 + 17 = 527, and 527 - 512 = 15. Area 120 above comes to exactly 256 and wraps to 0.
  // The functions do not refuse such areas, so a range check is up to the caller.
  EXPECT_EQ(WriteAccessCode(255), 15);
}

// Prints without blanks, so the expected text can be split into its two halves in the source.
std::string BlockHex(const KeyBlock& k) {
  std::string s;
  char t[3];
  for (uint8_t b : k) {
    std::snprintf(t, sizeof t, "%02X", b);
    s += t;
  }
  return s;
}

// A key block is two fields of 16 bytes, each holding one key from its start with zeros behind it.
// The second key begins at byte 16 however short the first is: "old" leaves 13 zeros before
// "newkey". An empty key is a field of zeros and cannot be told from no key.
TEST(KeyBlock, Layouts) {
  struct KeyCase {
    const char* a;
    const char* b;
    const char* hex;
  } cases[] = {
      {"abc", "",
       "616263"
       "0000000000000000000000000000000000000000000000000000000000"},
      {"", "", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"1234", "1234",
       "31323334000000000000000000000000"
       "31323334000000000000000000000000"},
      {"old", "newkey",
       "6F6C6400000000000000000000000000"
       "6E65776B657900000000000000000000"},
      // 16 characters fill the field without a terminator.
      {"ABCDEFGHIJKLMNOP", "Z",
       "4142434445464748494A4B4C4D4E4F50"
       "5A000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockHex(MakeKeyBlock(c.a, c.b)), c.hex) << c.a << " / " << c.b;
  }
}

// Sixteen is the width of one field in the block. A null pointer counts as not fitting, so this
// one call covers both checks before a block is built.
TEST(KeyBlock, KeysOverSixteenCharactersDoNotFit) {
  EXPECT_TRUE(KeyFits(""));
  EXPECT_TRUE(KeyFits("ABCDEFGHIJKLMNOP"));
  EXPECT_FALSE(KeyFits("ABCDEFGHIJKLMNOPQ"));
  EXPECT_FALSE(KeyFits(nullptr));
}

TEST(Payloads, FixedBlocks) {
  const uint8_t block[10] = {0x32, 0x91, 0x80, 0x06, 0x0F, 0x03, 0x0A, 0x03, 0x6E, 0x00};
  // The block fills the first ten bytes and zeros fill the rest, so the whole transfer has defined
  // content.
  auto cfg = ConfigBlockPayload(block);
  EXPECT_EQ(0, std::memcmp(cfg.data(), block, 10));
  for (size_t i = 10; i < cfg.size(); ++i) EXPECT_EQ(cfg[i], 0) << i;

  auto ctl = ControlPayload(0x83);
  // The control value travels in the payload, not in the command block, which is the same for
  // every value.
  EXPECT_EQ(ctl[0], 0x83);
  for (size_t i = 1; i < ctl.size(); ++i) EXPECT_EQ(ctl[i], 0) << i;

  const uint8_t table[4] = {0x80, 0x01, 0x80, 0x04};
  auto tab = AuthenTecTablePayload(table, 4);
  EXPECT_EQ(0, std::memcmp(tab.data(), table, 4));
  for (size_t i = 4; i < tab.size(); ++i) EXPECT_EQ(tab[i], 0) << i;

  // The filler has the length that the SetLunSlot row for slot 2 announces. Both come from the
  // slot number, and they must agree or the data phase would not match its command.
  auto filler = FillerPayload(LunSlotFillerLength(2));
  ASSERT_EQ(filler.size(), 32768u);
  for (uint8_t b : filler) ASSERT_EQ(b, 0x5A);
}

TEST(BigEndian, RoundTripAndWidths) {
  uint8_t b[4];
  // The last argument is the number of bytes. 0x01E000 in four bytes gets a leading zero, which
  // would be missing if only the significant bytes were stored.
  IntToBigEndian(0x01E000, b, 4);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[2], 0xE0);
  EXPECT_EQ(b[3], 0x00);
  EXPECT_EQ(BigEndianToInt(b, 4), 0x01E000u);
  // With a width of 2 only b[0] and b[1] take part, so the reader must be given the same width as
  // the writer.
  IntToBigEndian(0xABCD, b, 2);
  EXPECT_EQ(BigEndianToInt(b, 2), 0xABCDu);
}

}  // namespace
}  // namespace vqdev
