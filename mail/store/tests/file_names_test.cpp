/*
 * Checks the two ways a text becomes a file name, and the test that judges the result.
 * MessageFileName keeps a whole subject and replaces what can't stand in a name, while
 * SafeLeafName keeps the last path element and falls back to a given name when nothing usable is
 * left. IsSafeLeafName is then applied to their results as well as to names of its own.
 */
#include "file_names.h"

#include <gtest/gtest.h>

namespace vqmail {
namespace {

TEST(MessageFileName, ReplacesTheSixCharactersAndTrimsTheEnds) {
  // Outer blanks go and each replaced character becomes one underscore; the next case shows that
  // inner blanks stay doubled.
  EXPECT_EQ(MessageFileName(L"  say \"hi\" it's a/b\\c:d|e  "), L"say _hi_ it_s a_b_c_d_e");
  EXPECT_EQ(MessageFileName(L"Hello  World"), L"Hello  World");
  EXPECT_EQ(MessageFileName(L""), L"");
  EXPECT_EQ(MessageFileName(L"   "), L"");
}

TEST(MessageFileName, NamesNoFileSystemTakesBecomeSafe) {
  struct Case {
    const wchar_t* subject;
    const wchar_t* name;
  } cases[] = {
      {L"what?*<now>", L"what___now_"},
      {L"tab\there", L"tab_here"},
      {L"CON", L"_CON"},
      {L"nul.txt", L"_nul.txt"},
      {L"lpt9", L"_lpt9"},
      {L"..", L".."},  // "...eml" stays inside the folder
      {L"..\\..\\evil", L".._.._evil"},
  };
  for (const Case& c : cases) {
    // A failure prints the subject's length, which helps to find the case in the table.
    EXPECT_EQ(MessageFileName(c.subject), c.name) << std::wstring(c.subject).size();
  }
  const std::wstring name = MessageFileName(std::wstring(1000, L'x'));
  // The cut leaves room for the four characters of ".eml", so the finished file name just reaches
  // the limit.
  EXPECT_EQ(name.size() + 4, kMaxLeafName);
  EXPECT_TRUE(IsSafeLeafName(name + L".eml"));
}

TEST(SafeLeafName, HostileNamesStayOneElementInsideTheFolder) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"report.pdf", L"report.pdf"},
      {L"..\\..\\windows\\system32\\evil.dll", L"evil.dll"},
      {L"../../etc/passwd", L"passwd"},
      {L"c:\\autoexec.bat", L"autoexec.bat"},
      {L"c:evil.exe", L"evil.exe"},
      {L"..", L"fallback"},
      {L".", L"fallback"},
      {L"...", L"fallback"},
      {L"", L"fallback"},
      {L"CON", L"_CON"},
      {L"con.txt", L"_con.txt"},
      {L"COM1.jpg", L"_COM1.jpg"},
      {L"CONOUT$", L"_CONOUT$"},
      {L"name.", L"name"},
      {L"name .  ", L"name"},
      {L"a<b>c|d?e*f\"g", L"a_b_c_d_e_f_g"},
      {L"line\r\nbreak", L"line__break"},
      {L"dir\\", L"fallback"},
  };
  for (const Case& c : cases) {
    const std::wstring got = SafeLeafName(c.in, L"fallback");
    EXPECT_EQ(got, c.out);
    EXPECT_TRUE(IsSafeLeafName(got));
  }
  const std::wstring longName = std::wstring(500, L'a') + L".jpeg";
  const std::wstring cut = SafeLeafName(longName, L"fallback");
  // The stem is shortened and the five characters of ".jpeg" survive, so the file type isn't lost.
  EXPECT_EQ(cut.size(), kMaxLeafName);
  EXPECT_EQ(cut.substr(cut.size() - 5), L".jpeg");
}

TEST(IsSafeLeafName, RefusesWhatWouldLeaveOrMisnameTheFolder) {
  for (const wchar_t* bad :
       {L"", L".", L"..", L"a/b", L"a\\b", L"c:", L"x:y", L"CON", L"aux.html", L"a.", L"a ", L"a\tb", L"a*", L"a?"}) {
    EXPECT_FALSE(IsSafeLeafName(bad)) << std::wstring(bad).size();
  }
  EXPECT_FALSE(IsSafeLeafName(std::wstring(kMaxLeafName + 1, L'a')));
  // These are near misses: "CONSOLE" only begins like a device name, "COM10" has one digit too
  // many, and "...a" doesn't end in a dot.
  for (const wchar_t* good : {L"a", L"DefaultMail", L"...a", L"CONSOLE", L"COM10", L"image001.png@01D2"}) {
    EXPECT_TRUE(IsSafeLeafName(good));
  }
}

}  // namespace
}  // namespace vqmail
