// Sensor tables and the shape of an image read on each transport.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sensor_tables.h"

namespace vqdev {
namespace {

TEST(SwipeFrames, FrameIsTheHeadOfItsBank) {
  std::vector<uint8_t> banks(kSwipeImageBytes);
  // The bank number has to be part of the pattern: 2048 * 31 is a multiple of 256, so without k >>
  // 11 all banks would hold the same bytes and a frame from the wrong bank would pass.
  for (size_t k = 0; k < banks.size(); ++k) banks[k] = static_cast<uint8_t>(k * 31 + (k >> 11));
  // Eight spare bytes behind the last frame catch a copy that runs too far.
  std::vector<uint8_t> out(kSwipeBatchBytes + 8, 0xEE);
  ExtractSwipeFrames(banks.data(), out.data());
  for (int i = 0; i < kSwipeFrames; ++i)
    EXPECT_EQ(0, std::memcmp(&out[1536 * i], &banks[2048 * i], 1536)) << "frame " << i;
  EXPECT_EQ(out[kSwipeBatchBytes], 0xEE);
  EXPECT_EQ(kSwipeBatchBytes, 49152);
}

// The expected image size is reads times the bytes kept of each bank, which can be fewer than
// bankBytes: type 2 keeps 768 of 1024, so 59 * 768 = 45312.
struct Shape {
  int type;
  uint8_t bank;
  int reads;
  uint16_t bankBytes;
  uint32_t imageBytes;
};

class HubShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(HubShapes, ReadsAndImageSize) {
  const Shape& e = GetParam();
  HubImageShape s{};
  // Stops the test on refusal, because the fields compared below would then mean nothing.
  ASSERT_TRUE(HubImageShapeOf(e.type, &s));
  EXPECT_EQ(s.bank, e.bank);
  EXPECT_EQ(s.reads, e.reads);
  EXPECT_EQ(s.bankBytes, e.bankBytes);
  EXPECT_EQ(s.ImageBytes(), e.imageBytes);
}

INSTANTIATE_TEST_SUITE_P(Types, HubShapes,
                         ::testing::Values(Shape{1, 1, 32, 2048, 65536}, Shape{2, 2, 59, 1024, 45312},
                                           Shape{3, 3, 32, 2048, 65536}, Shape{4, 4, 40, 1536, 61440},
                                           Shape{5, 5, 32, 2048, 62464}));

TEST(HubShapes, SwipeAndUnknownTypesHaveNoBankShape) {
  HubImageShape s{};
  EXPECT_FALSE(HubImageShapeOf(6, &s));
  EXPECT_FALSE(HubImageShapeOf(0, &s));
  EXPECT_FALSE(HubImageShapeOf(7, &s));
}

TEST(HubShapes, LltC500KeepsFourRunsOf192FromEachBank) {
  HubImageShape s{};
  ASSERT_TRUE(HubImageShapeOf(2, &s));
  std::vector<uint8_t> bank(1024);
  for (size_t k = 0; k < bank.size(); ++k) bank[k] = static_cast<uint8_t>(k / 4 + k);
  // Room for two reads of 4 * 192 = 768 bytes. Storing read 1 must begin at 768 and leave the
  // first half alone.
  std::vector<uint8_t> image(2 * 768, 0xEE);
  KeepBankPieces(s, 1, bank.data(), image.data());
  for (int p = 0; p < 4; ++p) EXPECT_EQ(0, std::memcmp(&image[768 + 192 * p], &bank[256 * p], 192)) << p;
  EXPECT_EQ(image[767], 0xEE);  // read 0's place untouched
}

TEST(HubShapes, Flb6000KeepsEightRunsOf244FromEachBank) {
  HubImageShape s{};
  ASSERT_TRUE(HubImageShapeOf(5, &s));
  std::vector<uint8_t> bank(2048);
  // Adding k >> 8 makes the 256-byte pieces differ; k * 3 alone repeats after each piece.
  for (size_t k = 0; k < bank.size(); ++k) bank[k] = static_cast<uint8_t>(k * 3 + (k >> 8));
  // 8 * 244 = 1952; the last 12 bytes of every 256 are dropped.
  std::vector<uint8_t> image(1952, 0);
  KeepBankPieces(s, 0, bank.data(), image.data());
  for (int p = 0; p < 8; ++p) EXPECT_EQ(0, std::memcmp(&image[244 * p], &bank[256 * p], 244)) << p;
}

TEST(SensorTables, ScsiImageLengths) {
  // Type 2 is 256 bytes longer here than its hub image of 45312, so buffers cannot be sized from
  // the other transport. A length of 0 makes FPGetImage return before it reads a bank.
  const uint32_t expected[8] = {0, 65536, 45568, 65536, 61440, 62464, 0, 0};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ScsiImageBytes(t), expected[t]) << t;
}

// Register 0x11 is written first with 0x01 and last with 0x10, so the table is a sequence: sorting
// it or merging equal registers would change what the sensor ends up with.
TEST(SensorTables, Flb6000WritesBeginAndEndWithRegister11) {
  EXPECT_EQ(kFlb6000Registers[0], 0x11);
  EXPECT_EQ(kFlb6000Values[0], 0x01);
  EXPECT_EQ(kFlb6000Registers[23], 0x11);
  EXPECT_EQ(kFlb6000Values[23], 0x10);
  EXPECT_EQ(kFlb6000Registers[16], 0x18);
  EXPECT_EQ(kFlb6000Values[19], 0x7A);
}

}  // namespace
}  // namespace vqdev
