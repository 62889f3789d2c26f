/*
 * Checks the Base64 text layer in both directions: bytes are appended as text in lines of 72
 * characters, and text is appended back as bytes. One table encodes each case and decodes the
 * result again; another feeds the decoder good and bad text and compares the failure it reports. A
 * loop over many lengths checks the line layout, and the last test drives the same conversions
 * through Base64Element, which holds one text at a time.
 */
#include "base64_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace vqmail {
namespace {

std::string Encoded(const std::string& bytes) {
  std::string out;
  AppendBase64Text(bytes, out);
  return out;
}

// text is the exact layout expected for bytes, line breaks included, so one case serves the
// encoder, the length formula and the decoder.
struct EncodeCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class Base64EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Base64EncodeTable, GivesTheLayout) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(Encoded(c.bytes), c.text);
  // The length formula must count the line breaks too. 55 bytes give 72 characters, one LF and 4
  // more, so 77.
  EXPECT_EQ(Base64TextLength(c.bytes.size()), c.text.size());
  std::string back;
  // The failure argument may be null when the caller only needs the result.
  ASSERT_TRUE(AppendBase64Bytes(c.text, back, nullptr));
  EXPECT_EQ(back, c.bytes);
}

// The case name becomes part of the test name, so it must be unique and hold letters and digits
// only. The alphabet case starts with a zero byte, which is why its length of 48 is given
// explicitly; 48 bytes make 64 characters, one for each value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64EncodeTable,
    ::testing::Values(EncodeCase{"Empty", "", ""}, EncodeCase{"OneByte", "A", "QQ=="},
                      EncodeCase{"TwoBytes", "AB", "QUI="}, EncodeCase{"ThreeBytes", "ABC", "QUJD"},
                      EncodeCase{"AllBitsOfTheAlphabet",
                                 std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b"
                                             "\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                                             "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3"
                                             "\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                                             "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb"
                                             "\xf3\xdf\xbf",
                                             48),
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
                      // 54 bytes fill one line exactly: no line break after it.
                      EncodeCase{"FullLine", std::string(54, 'x'),
                                 "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"},
                      EncodeCase{"LineAndOneByte", std::string(55, 'x'),
                                 "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
                                 "\neA=="}),
    [](const auto& info) { return std::string(info.param.name); });

// Every line but the last holds 72 characters, lines are joined by one LF,
// and nothing follows the last line, for every length around the line size.
TEST(Base64Text, LineLayoutHoldsForEveryLength) {
  // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 rng(7);
  for (size_t len = 1; len <= 400; ++len) {
    const std::string text = Encoded(testing_support::RandomBytes(rng, len));
    ASSERT_EQ(text.size(), Base64TextLength(len)) << len;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
      ASSERT_EQ(lf - start, kBase64LineChars) << len;
    }
    // The last line is never empty: a length that is a multiple of 54 ends with a full line of 72,
    // and one byte more starts a line of 4.
    EXPECT_GE(text.size() - start, 4u) << len;
    EXPECT_LE(text.size() - start, kBase64LineChars) << len;
    EXPECT_EQ(text.find('\r'), std::string::npos);
  }
}

// Depending on ok, either bytes or code is compared; the other field is a filler.
struct DecodeCase {
  const char* name;
  std::string text;
  bool ok;
  std::string bytes;  // when ok
  int32_t code;       // when not
};

class Base64DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTable, AcceptsOrRefuses) {
  const DecodeCase& c = GetParam();
  // The output starts with text of its own, which shows that a success appends to it and a failure
  // leaves it as it was.
  std::string out = "keep";
  Base64Failure failure;
  EXPECT_EQ(AppendBase64Bytes(c.text, out, &failure), c.ok);
  if (c.ok) {
    EXPECT_EQ(out, "keep" + c.bytes);
    EXPECT_EQ(failure.code, 0);
  } else {
    EXPECT_EQ(out, "keep");  // nothing half-decoded is left behind
    EXPECT_EQ(failure.code, c.code);
    EXPECT_FALSE(failure.description.empty());
  }
}

// In "QR==" the R is 17, binary 010001, and its low four bits belong to no byte, so the result is
// still "A". Too few characters in the last group is an incomplete group ("QQ="), while a "=" in
// the first two places, or anything but blanks after a finished padding, is misplaced padding. The
// case with a zero byte needs its explicit length, or the string would end after "QU".
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTable,
    ::testing::Values(DecodeCase{"Plain", "QUJD", true, "ABC", 0},
                      DecodeCase{"LineBreaksAndBlanksIgnored", "QU\nJD\r\n Q Q\t= =\n", true, "ABCA", 0},
                      DecodeCase{"OnlyBlanks", " \n\r\t", true, "", 0},
                      DecodeCase{"SpareBitsNotChecked", "QR==", true, "A", 0},
                      DecodeCase{"ForeignCharacter", "QU*D", false, "", kBase64InvalidCharacter},
                      DecodeCase{"NonAsciiByte", "QUJ\xC3", false, "", kBase64InvalidCharacter},
                      DecodeCase{"NulByte", std::string("QU\0D", 4), false, "", kBase64InvalidCharacter},
                      DecodeCase{"ShortGroup", "QUJDQQ", false, "", kBase64IncompleteGroup},
                      DecodeCase{"OnePaddingMissing", "QQ=", false, "", kBase64IncompleteGroup},
                      DecodeCase{"PaddingTooEarly", "Q===", false, "", kBase64MisplacedPadding},
                      DecodeCase{"PaddingOnly", "====", false, "", kBase64MisplacedPadding},
                      DecodeCase{"DataAfterPadding", "QQ==QUJD", false, "", kBase64MisplacedPadding},
                      DecodeCase{"ThirdPadding", "QUI==", false, "", kBase64MisplacedPadding}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Text, FailureNamesThePosition) {
  std::string out;
  Base64Failure failure;
  // Positions count from 1 and include the line break: Q is 1, the LF is 5 and the "?" is 8.
  ASSERT_FALSE(AppendBase64Bytes("QUJD\nQU?D", out, &failure));
  EXPECT_NE(failure.description.find(L"position 8"), std::wstring::npos)
      << std::string(failure.description.begin(), failure.description.end());
}

TEST(Base64Element, TextEmptiesAndConvertsBothWays) {
  Base64Element e;
  e.PutTypedValue("ABC");
  EXPECT_EQ(e.Text(), "QUJD");
  std::string bytes;
  Base64Failure failure;
  // PutText replaces what PutTypedValue left, and the line break inside the text does not disturb
  // the conversion.
  e.PutText("QUJD\nQQ==");
  ASSERT_TRUE(e.GetTypedValue(bytes, failure));
  EXPECT_EQ(bytes, "ABCA");
  e.PutText("");
  EXPECT_TRUE(e.Text().empty());
  e.PutText("Q");
  bytes.clear();
  EXPECT_FALSE(e.GetTypedValue(bytes, failure));
  EXPECT_EQ(failure.code, kBase64IncompleteGroup);
}

}  // namespace
}  // namespace vqmail
