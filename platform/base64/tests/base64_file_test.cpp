/*
 * Checks the encoder against known values, its line layout at sizes around a line's end, and its
 * file form against its memory form. A small decoder written here turns the text back into bytes,
 * so the round trip does not rest on the encoder's own table.
 */
#include "base64_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace vqbase64 {
namespace {

// Characters outside the alphabet, including CR, LF and "=", are skipped; leftover bits under a
// full byte are dropped.
std::string Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    // At most 12 bits are pending, so 24 are plenty, and the mask keeps the next shift within int.
    acc = ((acc << 6) | v) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

TEST(Base64Text, KnownValuesAndPadding) {
  EXPECT_EQ(EncodeText(""), "");
  EXPECT_EQ(EncodeText("f"), "Zg==");
  EXPECT_EQ(EncodeText("fo"), "Zm8=");
  EXPECT_EQ(EncodeText("foo"), "Zm9v");
  EXPECT_EQ(EncodeText("foobar"), "Zm9vYmFy");
}

TEST(Base64Text, LinesOf76JoinedByCrLfWithoutATrailingBreak) {
  // 57 bytes just fill a line and 58 start a second one.
  for (size_t n : {56u, 57u, 58u, 114u, 115u, 1000u}) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    const std::string text = EncodeText(bytes);
    std::istringstream lines(text);
    std::string line;
    size_t count = 0, chars = 0;
    while (std::getline(lines, line)) {
      ASSERT_FALSE(line.empty());
      // getline splits at LF and leaves the CR.
      if (line.back() == '\r') line.pop_back();
      ++count;
      chars += line.size();
      // True for each line but the last, which may be shorter.
      if (count * 57 < n) {
        EXPECT_EQ(line.size(), 76u) << n;
      }
    }
    EXPECT_EQ(count, (n + 56) / 57) << n;
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(Decode(text), bytes) << n;
  }
}

struct TempDir : ::testing::Test {
  std::string Path(const char* name) { return ::testing::TempDir() + name; }
};

TEST_F(TempDir, AFileAcrossBlockBoundariesEncodesLikeTheSameBytesInMemory) {
  std::mt19937 random(7);
  // Two full blocks and 31 bytes, so line breaks at both block joins are tested.
  std::string bytes(57 * 4096 * 2 + 31, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  const std::string source = Path("b64_source.bin"), target = Path("b64_target.txt");
  std::ofstream(source, std::ios::binary) << bytes;
  ASSERT_TRUE(EncodeFile(source, target));
  std::ifstream in(target, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), EncodeText(bytes));
  EXPECT_EQ(Decode(text.str()), bytes);
  std::remove(source.c_str());
  std::remove(target.c_str());
}

TEST_F(TempDir, AMissingSourceWritesNoTarget) {
  const std::string target = Path("b64_none.txt");
  // A file left by an earlier run would make the last check fail.
  std::remove(target.c_str());
  EXPECT_FALSE(EncodeFile(Path("no_such_file.bin"), target));
  EXPECT_FALSE(std::ifstream(target).good());
}

}  // namespace
}  // namespace vqbase64
