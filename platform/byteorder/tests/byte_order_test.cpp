/*
 * Checks the byte-order helpers by reading hand-written bytes and by writing values back, with the
 * big-endian bytes made by reversing the little-endian ones. A last test puts two fields side by
 * side to check that neither spills over.
 */
#include "byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace byteorder;

// Each value against its bytes as written out by hand, both ways round.
TEST(ByteOrder, SixteenBitFields) {
  struct Case {
    uint16_t value;
    std::array<uint8_t, 2> le;
  };
  // 0x80FF has the top bit set in both bytes, which would show up a sign extension.
  const Case cases[] = {{0x0000, {0x00, 0x00}}, {0x1234, {0x34, 0x12}}, {0x80FF, {0xFF, 0x80}}, {0xFFFF, {0xFF, 0xFF}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::array<uint8_t, 2> be = {c.le[1], c.le[0]};
    EXPECT_EQ(GetLe16(c.le.data()), c.value);
    EXPECT_EQ(GetBe16(be.data()), c.value);
    // The filler differs from the bytes expected in each case, so a byte left unwritten shows.
    std::array<uint8_t, 2> out{0xAA, 0xAA};
    PutLe16(out.data(), c.value);
    EXPECT_EQ(out, c.le);
    PutBe16(out.data(), c.value);
    EXPECT_EQ(out, be);
  }
}

TEST(ByteOrder, ThirtyTwoBitFields) {
  struct Case {
    uint32_t value;
    std::array<uint8_t, 4> le;
  };
  const Case cases[] = {{0x00000000u, {0x00, 0x00, 0x00, 0x00}},
                        {0x12345678u, {0x78, 0x56, 0x34, 0x12}},
                        {0x80000001u, {0x01, 0x00, 0x00, 0x80}},
                        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
                        {0x00FF00FEu, {0xFE, 0x00, 0xFF, 0x00}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::array<uint8_t, 4> be = {c.le[3], c.le[2], c.le[1], c.le[0]};
    EXPECT_EQ(GetLe32(c.le.data()), c.value);
    EXPECT_EQ(GetBe32(be.data()), c.value);
    std::array<uint8_t, 4> out{0xAA, 0xAA, 0xAA, 0xAA};
    PutLe32(out.data(), c.value);
    EXPECT_EQ(out, c.le);
    PutBe32(out.data(), c.value);
    EXPECT_EQ(out, be);
  }
}

// Writes touch their own bytes only.
TEST(ByteOrder, WritesStayInTheirField) {
  // Bytes 1 to 2 and 3 to 6 are written, both at odd offsets; the 0xCC at 0 and 7 must survive.
  std::array<uint8_t, 8> b{};
  b.fill(0xCC);
  PutLe16(b.data() + 1, 0x0102);
  PutBe32(b.data() + 3, 0x03040506);
  EXPECT_EQ(b, (std::array<uint8_t, 8>{0xCC, 0x02, 0x01, 0x03, 0x04, 0x05, 0x06, 0xCC}));
}

}  // namespace
