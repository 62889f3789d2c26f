/*
 * Exercises the Base64 and mail-word functions of Module2 from the bottom up. Single characters
 * become values, four values become up to three bytes, and whole texts are decoded into files in a
 * scratch folder. The later tests cover encoded words in mail headers and the two text wrappers,
 * which trim the caller's string in place. Results that involve letters beyond ASCII depend on the
 * ANSI code page in force.
 */
#include "module2.h"
#include "nbase64.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace vqmail {
namespace {

using namespace Module2;
using testing_support::ReadAll;
using testing_support::ScratchFolder;

// 64 marks the padding sign and 65 any other character outside the alphabet. Text that is not
// exactly one character gives 0, which is also the value of "A", so callers can't tell the two
// apart by the result.
TEST(Base64CharValue, Table) {
  struct Case {
    std::wstring text;
    int value;
  };
  const Case cases[] = {{L"A", 0},  {L"Z", 25}, {L"a", 26}, {L"z", 51}, {L"0", 52},      {L"9", 61}, {L"+", 62},
                        {L"/", 63}, {L"=", 64}, {L" ", 65}, {L"-", 65}, {L"\x00C4", 65}, {L"", 0},   {L"AB", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Base64CharValue(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(Base64Masks, AreTheTwelveValuesInOrder) {
  InitBase64Masks();
  const std::array<uint8_t, 12> expected = {63, 4, 48, 16, 15, 16, 60, 4, 3, 64, 63, 1};
  EXPECT_EQ(Base64Masks(), expected);
}

// The count is 1 when the third value is 64, 2 when only the fourth is, and otherwise 3. Just the
// low six bits enter the bytes, so 65 acts like 1: the values 16, 65, 65, 65 give 0x40, 0x10,
// 0x41.
TEST(Base64Unpack4, Table) {
  struct Case {
    uint8_t a, b, c, d;
    int count;
    std::array<uint8_t, 3> out;
  };
  const Case cases[] = {
      {16, 16, 64, 64, 1, {0x41, 0, 0}},        // "QQ=="
      {16, 20, 8, 64, 2, {0x41, 0x42, 0}},      // "QUI="
      {16, 20, 9, 3, 3, {0x41, 0x42, 0x43}},    // "QUJD"
      {63, 63, 63, 63, 3, {0xFF, 0xFF, 0xFF}},  // "////"
      {64, 64, 64, 64, 1, {0, 0, 0}},           // "====" goes through the formulas
      {16, 65, 65, 65, 3, {0x40, 0x10, 0x41}},  // blanks after a value, likewise
  };
  for (const Case& c : cases) {
    // The filler 0xEE shows that bytes beyond the count are set to zero and not left alone.
    std::array<uint8_t, 3> out = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(Base64Unpack4(c.a, c.b, c.c, c.d, out), c.count);
    EXPECT_EQ(out, c.out) << int(c.a) << " " << int(c.b) << " " << int(c.c) << " " << int(c.d);
  }
  std::array<uint8_t, 3> untouched = {1, 2, 3};
  // A first value of 65 stops the call before it writes anything.
  EXPECT_EQ(Base64Unpack4(65, 16, 16, 16, untouched), 0);
  EXPECT_EQ(untouched, (std::array<uint8_t, 3>{1, 2, 3}));
}

// 76 characters a line with CR LF, as mail carries attachments.
std::wstring MimeLines(const std::string& bytes, size_t perLine = 76, const char* lineEnd = "\r\n") {
  std::string text;
  AppendBase64Text(bytes, text);
  // The encoder breaks lines at 72 characters, so its breaks must go before the text is cut to
  // another width.
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  std::string out;
  for (size_t i = 0; i < text.size(); i += perLine) {
    // The line end goes between lines only; a case that wants one at the end adds it itself.
    if (i) out += lineEnd;
    out += text.substr(i, perLine);
  }
  return testing_support::Latin1(out);
}

// 114 bytes make 152 characters, two full lines of 76, and 77 bytes make a line of 76 and one of
// 28. Decoding stops without an error at a blank or a boundary line. A missing padding is accepted
// here, so "QUJDQUI" gives "ABCAB", and a single character left over adds no byte.
TEST(Base64DecodeToFile, DecodeFlagOnCases) {
  std::mt19937 rng(11);
  const std::string two = testing_support::RandomBytes(rng, 114);
  const std::string longShort = testing_support::RandomBytes(rng, 57 + 20);
  const std::string odd = testing_support::RandomBytes(rng, 1000);
  struct Case {
    const char* name;
    std::wstring text;
    std::string bytes;
  };
  const Case cases[] = {
      {"ThreeBytes", L"QUJD", "ABC"},
      {"TwoFullLinesWithCrLf", MimeLines(two) + L"\r\n", two},
      {"LongLineThenShortLine", MimeLines(longShort), longShort},
      {"Padding", L"QUJDQQ==", "ABCA"},
      {"EndsAtABlank", L"QUJD QUJD", "ABC"},
      {"EndsAtABoundaryLine", L"QUJD\r\n--b--\r\n", "ABC"},
      {"LinesOf64", MimeLines(odd, 64), odd},
      {"LinesOf72WithLf", MimeLines(odd, 72, "\n"), odd},
      {"UnpaddedEnd", L"QUJDQUI", "ABCAB"},
      {"OneCharacterLeftOver", L"QUJDQ", "ABC"},
  };
  ScratchFolder dir;
  for (const Case& c : cases) {
    // Each case writes to a file named after it, so no case can read the output of another.
    const std::wstring path = dir.WidePath(c.name);
    EXPECT_TRUE(Base64DecodeToFile(c.text, path, true)) << c.name;
    EXPECT_EQ(ReadAll(dir.Path(c.name)), c.bytes) << c.name;
  }
}

// With the flag off nothing is decoded: the text is written as ANSI bytes, "é" as 0xE9, and a CR
// LF is added.
TEST(Base64DecodeToFile, DecodeFlagOffWritesTheTextAndCrLf) {
  ScratchFolder dir;
  ASSERT_TRUE(Base64DecodeToFile(L"QUJD caf\x00E9", dir.WidePath("plain"), false));
  EXPECT_EQ(ReadAll(dir.Path("plain")), "QUJD caf\xE9\r\n");
}

TEST(Base64DecodeToFile, EmptyTextCreatesNoFile) {
  ScratchFolder dir;
  EXPECT_FALSE(Base64DecodeToFile(L"", dir.WidePath("none"), true));
  EXPECT_FALSE(Base64DecodeToFile(L"", dir.WidePath("none"), false));
  EXPECT_FALSE(testing_support::Exists(dir.Path("none")));
}

// The old file of 100 bytes must be cut to the three new ones. The second path lies in a folder
// that does not exist, so the create fails and the function returns false.
TEST(Base64DecodeToFile, ReplacesAnExistingFileAndReportsAFailedCreate) {
  ScratchFolder dir;
  testing_support::WriteAll(dir.Path("f"), std::string(100, '#'));
  ASSERT_TRUE(Base64DecodeToFile(L"QUJD", dir.WidePath("f"), true));
  EXPECT_EQ(ReadAll(dir.Path("f")), "ABC");
  EXPECT_FALSE(Base64DecodeToFile(L"QUJD", dir.WidePath("missing") + L"/f", true));
}

TEST(DecodeMimeWord, Cases) {
  struct Case {
    const char* name;
    std::wstring in;
    std::wstring out;
  };
  const Case cases[] = {
      {"BWordInBlanks", L"  =?iso-8859-1?B?SGk=?=  ", L"Hi"},
      {"PlainTextTrimmed", L"  Hello there  ", L"Hello there"},
      {"LowerCaseB", L"=?utf-8?b?SGk=?=", L"Hi"},
      {"QWord", L"=?iso-8859-1?Q?Caf=E9_au_lait?=", L"Caf\x00E9 au lait"},
      {"TextAroundWords", L"Re: =?x?B?SGk=?= there", L"Re: Hi there"},
      {"BlanksBetweenWordsDropped", L"=?x?B?SGk=?= =?x?Q?_you?=", L"Hi you"},
      {"InvalidWordKept", L"=?x?B?S*k=?=", L"=?x?B?S*k=?="},
      {"UnknownEncodingKept", L"=?x?X?SGk=?=", L"=?x?X?SGk=?="},
      {"TooShort", L"=?", L"=?"},
      {"NoClosingMarks", L"=?x?B?SGk=", L"=?x?B?SGk="},
      {"QuestionMarkLate", L"=?abc?", L"=?abc?"},
      {"EmptyPayload",
       L"=?x?B?"
       L"?=",
       L""},
      {"FileName", L"=?iso-8859-1?B?cmVwb3J0LnBkZg==?=", L"report.pdf"},
  };
  for (const Case& c : cases) {
    const std::wstring in = c.in;
    EXPECT_EQ(DecodeMimeWord(in), c.out) << c.name;
    EXPECT_EQ(in, c.in) << c.name;  // the caller's text is not changed
  }
}

TEST(DecodeMimeWord, AdjacentWordsAreReadAsOneByteSequence) {
  // One double-byte character split over two words decodes whole.
  testing_support::TestDoubleByteCodePage dbcs;
  // The page object is declared before the scope that uses it and is therefore destroyed after it.
  // Keep this order.
  testing_support::ScopedCodePage use(dbcs);
  EXPECT_EQ(DecodeMimeWord(L"=?x?Q?=81?= =?x?Q?A?="), L"\x4E01");
}

TEST(Base64TextWrappers, TrimInPlaceAndConvert) {
  std::wstring plain = L"  caf\x00E9  ";
  EXPECT_EQ(Base64EncodeText(plain), L"Y2Fm6Q==");
  EXPECT_EQ(plain, L"caf\x00E9");
  std::wstring encoded = L" Y2Fm6Q== ";
  EXPECT_EQ(Base64DecodeText(encoded), L"caf\x00E9");
  EXPECT_EQ(encoded, L"Y2Fm6Q==");
  std::wstring bad = L"not base64!";
  EXPECT_EQ(Base64DecodeText(bad), L"");
  // A long field keeps its LF line breaks, which the stored files rely on.
  std::wstring longField(60, L'a');
  // 60 bytes need 80 characters, so the LF stands after the first 72 and 8 follow it.
  const std::wstring b64 = Base64EncodeText(longField);
  EXPECT_EQ(b64.find(L'\n'), 72u);
  std::wstring back = b64;
  EXPECT_EQ(Base64DecodeText(back), std::wstring(60, L'a'));
}

}  // namespace
}  // namespace vqmail
