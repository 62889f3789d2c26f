#include "qp.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace vqmail {
namespace {

using QP::CutBeforeHtml;
using QP::DecodeQuotedPrintable;

struct Case {
  const char* name;
  std::wstring in;
  std::wstring out;
};

TEST(DecodeQuotedPrintable, Cases) {
  const Case cases[] = {
      {"Equals", L"a=3Db", L"a=b"},
      {"TwoEscapes", L"=41=42", L"AB"},
      {"OneDigitAtTheEnd", L"x=4", L"x\x0004"},
      {"Empty", L"", L""},
      {"LowerCaseHex", L"=e9t=E9", L"\x00E9t\x00E9"},
      {"HighByteThroughTheCodePage", L"=80", L"\x20AC"},
      {"PlainNonAscii", L"caf\x00E9", L"caf\x00E9"},
      // An "=" with no hex digit after it is not an escape and loses nothing.
      {"BareEqualsKept", L"<a href=\"x\">", L"<a href=\"x\">"},
      {"EqualsAtTheEnd", L"a=", L"a="},
      {"EqualsBeforeBlank", L"1 = 1", L"1 = 1"},
      {"OneDigitThenOther", L"=4G", L"\x0004G"},
      {"UnmappableBecomesQuestionMark", L"\x0100", L"?"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeQuotedPrintable(c.in), c.out) << c.name;
}

TEST(DecodeQuotedPrintable, DoubleByteCharactersKeepBothBytes) {
  testing_support::TestDoubleByteCodePage dbcs;
  testing_support::ScopedCodePage use(dbcs);
  // U+4E01 is 0x81 "A": its trail byte must not be taken for a hex digit.
  EXPECT_EQ(DecodeQuotedPrintable(L"x\x4E01y"), L"x\x4E01y");
  EXPECT_EQ(DecodeQuotedPrintable(L"=\x4E01"), L"=\x4E01");
  // Escaped bytes of a double-byte character come back as that character.
  EXPECT_EQ(DecodeQuotedPrintable(L"=81=41!"), L"\x4E01!");
}

TEST(CutBeforeHtml, Cases) {
  const Case cases[] = {
      {"LowerCaseTag", L"x<html>y", L"<html>y"},
      {"NoTag", L"plain text", L"plain text"},
      {"TagFirst", L"<HTML><body>", L"<HTML><body>"},
      {"MixedCase", L"head\r\n<HtMl>\r\nbody", L"<HtMl>\r\nbody"},
      {"FirstOfTwo", L"a<html>b<html>c", L"<html>b<html>c"},
      {"TagWithAttributesIsNotTheTag", L"a<html lang=en>b", L"a<html lang=en>b"},
      {"Empty", L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(CutBeforeHtml(c.in), c.out) << c.name;
}

TEST(CutBeforeHtml, FindsTheTagFarIntoALongText) {
  // Beyond the reach of a 16-bit position.
  const std::wstring text = std::wstring(40000, L'p') + L"<html>page";
  EXPECT_EQ(CutBeforeHtml(text), L"<html>page");
}

}  // namespace
}  // namespace vqmail
