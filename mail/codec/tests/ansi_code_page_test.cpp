/*
 * Checks the Windows-1252 table in both directions, then the seam through which the current ANSI
 * code page is chosen and replaced. The table tests call the page object directly, while the seam
 * tests go through CurrentAnsiCodePage and DefaultAnsiCodePage. On Windows the platform's own
 * conversion serves as a further reference.
 */
#include "ansi_code_page.h"
#include "test_support.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vqmail {
namespace {

TEST(Windows1252, EveryByteSurvivesARoundTrip) {
  const AnsiCodePage& page = Windows1252CodePage();
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  const std::wstring text = page.FromAnsi(all);
  // One character per byte is required first; otherwise the round trip could hide bytes that were
  // merged or dropped.
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(page.ToAnsi(text), all);
}

TEST(Windows1252, MapsTheTableAndRefusesTheRest) {
  const AnsiCodePage& page = Windows1252CodePage();
  struct Case {
    wchar_t wide;
    unsigned char byte;
  };
  const Case cases[] = {{L'A', 0x41},   {0x20AC, 0x80}, {0x0081, 0x81}, {0x2019, 0x92},
                        {0x0178, 0x9F}, {0x00E9, 0xE9}, {0x00A0, 0xA0}, {0x00FF, 0xFF}};
  for (const Case& c : cases) {
    EXPECT_EQ(page.ToAnsi(std::wstring(1, c.wide)), std::string(1, static_cast<char>(c.byte)))
        << std::hex << static_cast<unsigned>(c.wide);
    EXPECT_EQ(page.FromAnsi(std::string(1, static_cast<char>(c.byte))), std::wstring(1, c.wide));
  }
  // No best-fit look-alikes: outside the page means "?".
  EXPECT_EQ(page.ToAnsi(L"\x0100\x0080\x4E2D"), "???");
}

TEST(AnsiSeam, DefaultsAndCanBeReplacedForOneUse) {
  testing_support::TestDoubleByteCodePage dbcs;
  {
    testing_support::ScopedCodePage use(dbcs);
    EXPECT_EQ(&CurrentAnsiCodePage(), &dbcs);
    // U+4E01 becomes two bytes in the test page. The literal is split because "\x81A" would take
    // the "A" as another hex digit.
    EXPECT_EQ(ToAnsi(L"a\x4E01"),
              "a\x81"
              "A");
  }
  // Addresses are compared: once the inner scope ends, the default object itself must be current
  // again.
  EXPECT_EQ(&CurrentAnsiCodePage(), &DefaultAnsiCodePage());
#if !defined(_WIN32)
  EXPECT_EQ(&DefaultAnsiCodePage(), &Windows1252CodePage());
#endif
}

#if defined(_WIN32)
// Where the system runs Windows-1252 (the test environment does), the
// native table must agree with the platform byte for byte, both ways.
TEST(AnsiSeam, NativeTableAgreesWithThePlatformOn1252) {
  if (GetACP() != 1252) GTEST_SKIP() << "system ANSI code page is " << GetACP();
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(DefaultAnsiCodePage().FromAnsi(one), Windows1252CodePage().FromAnsi(one)) << b;
  }
  // Covers U+0001 to U+2FFF, including characters outside the page; ASSERT stops at the first
  // mismatch instead of reporting thousands.
  for (wchar_t c = 1; c < 0x3000; ++c) {
    const std::wstring one(1, c);
    ASSERT_EQ(DefaultAnsiCodePage().ToAnsi(one), Windows1252CodePage().ToAnsi(one))
        << std::hex << static_cast<unsigned>(c);
  }
}
#endif

}  // namespace
}  // namespace vqmail
