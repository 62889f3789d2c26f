// Encoding then decoding gives the input back byte for byte: file runs for
// every pair of block sizes of the table on the two sides, and the text
// conversions, over random inputs of 0 to 1 MiB.
#include "nbase64.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace vqmail {
namespace {

using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::WriteAll;

constexpr size_t kMiB = 1 << 20;
const int32_t kBlockSizes[] = {1, 54, 55, 584, 585, 1048576, 4194304};

// Lengths that sit on and next to the block and line edges, and random ones.
std::vector<size_t> Lengths(std::mt19937& rng) {
  std::vector<size_t> lengths = {0, 1, 2, 3, 53, 54, 55, 107, 108, 109, 593, 594, 595, kMiB};
  std::uniform_int_distribution<size_t> any(0, kMiB);
  for (int i = 0; i < 3; ++i) lengths.push_back(any(rng));
  return lengths;
}

TEST(RoundTrip, FileRunsForEveryPairOfBlockSizes) {
  ScratchFolder dir;
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<size_t> any(0, kMiB);
  const std::vector<size_t> edges = Lengths(rng);
  size_t pair = 0;
  for (int32_t encodeSize : kBlockSizes) {
    for (int32_t decodeSize : kBlockSizes) {
      // Each pair gets one edge length and one random length.
      for (size_t length : {edges[pair % edges.size()], any(rng)}) {
        const std::string data = testing_support::RandomBytes(rng, length);
        WriteAll(dir.Path("in"), data);
        NBase64 encoder;
        encoder.BlockSize(encodeSize);
        ASSERT_TRUE(encoder.EncodeFile(dir.WidePath("in"), dir.WidePath("b64")));
        NBase64 decoder;
        decoder.BlockSize(decodeSize);
        ASSERT_TRUE(decoder.DecodeFile(dir.WidePath("b64"), dir.WidePath("out")))
            << encodeSize << "/" << decodeSize << " " << length << ": " << decoder.LastErrorCode();
        ASSERT_EQ(encoder.LastErrorCode(), 0);
        ASSERT_EQ(decoder.LastErrorCode(), 0);
        const std::string back = ReadAll(dir.Path("out"));
        ASSERT_EQ(back.size(), data.size()) << encodeSize << "/" << decodeSize;
        ASSERT_TRUE(back == data) << encodeSize << "/" << decodeSize << " " << length;
      }
      ++pair;
    }
  }
}

TEST(RoundTrip, EncodedFileMatchesTheTextLayout) {
  // Whatever the block size, a file run writes the same text as one
  // conversion of the whole input.
  ScratchFolder dir;
  std::mt19937 rng(5);
  const std::string data = testing_support::RandomBytes(rng, 100000);
  WriteAll(dir.Path("in"), data);
  std::string whole;
  AppendBase64Text(data, whole);
  for (int32_t size : kBlockSizes) {
    NBase64 codec;
    codec.BlockSize(size);
    ASSERT_TRUE(codec.EncodeFile(dir.WidePath("in"), dir.WidePath("b64")));
    EXPECT_TRUE(ReadAll(dir.Path("b64")) == whole) << size;
  }
}

TEST(RoundTrip, TextConversions) {
  // Every byte value is a character of the 1252 page, so random bytes read
  // as text make random texts that the page holds. (The block size plays
  // no part in text conversions.)
  std::mt19937 rng(99);
  for (size_t length : Lengths(rng)) {
    const std::wstring text = FromAnsi(testing_support::RandomBytes(rng, length));
    NBase64 codec;
    codec.BlockSize(4194304);
    const std::wstring encoded = codec.Encode(text);
    ASSERT_TRUE(codec.Decode(encoded) == text) << length;
    ASSERT_EQ(codec.LastErrorCode(), 0) << length;
  }
}

}  // namespace
}  // namespace vqmail
