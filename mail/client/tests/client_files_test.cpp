// The mail client's files and list texts, natively: the account file byte
// for byte, hand-edited and damaged files, the contacts file, the padded
// column in single- and double-byte code pages, the toolbar's strict zones
// and the gate's exact letter comparison.
#include "client_files.h"

#include "../../codec/tests/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vqmail {
namespace {

using testing_support::ReadAll;
using testing_support::ScratchFolder;
using testing_support::WriteAll;

const std::string kEmptyLine = "\"\",\"\",\"\",\"\",\"\"\r\n";

TEST(AccountFile, LayoutByteForByte) {
  AccountTable t;
  t[0] = {L"  pop.example.com  ", L"smtp.example.com", L"alice", L"s3cret", L"Work"};
  t[3].Title = L"a,\"b";                // a title with a comma and a double quote
  t[9].Title = std::wstring(60, L'A');  // long: the Base64 text gets its LF
  std::string expected =
      "\"cG9wLmV4YW1wbGUuY29t\",\"c210cC5leGFtcGxlLmNvbQ==\",\"YWxpY2U=\",\"czNjcmV0\",\"V29yaw==\"\r\n";
  expected += kEmptyLine + kEmptyLine;
  expected += "\"\",\"\",\"\",\"\",\"YSwiYg==\"\r\n";
  for (int i = 4; i < 9; ++i) expected += kEmptyLine;
  expected +=
      "\"\",\"\",\"\",\"\",\"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\nQUFBQUFB\"\r\n";
  EXPECT_EQ(AccountFileBytes(t), expected);
  // Writing from the table does not trim the table itself.
  EXPECT_EQ(t[0].Pop3Host, L"  pop.example.com  ");
}

TEST(AccountFile, ReadsBackWhatItWrites) {
  AccountTable t;
  t[0] = {L"pop.example.com", L"smtp.example.com", L"alice", L"pa,ss\"word", L"Work"};
  t[3].Title = L"a,\"b";
  t[9].Title = std::wstring(60, L'A') + L"B\u00fcro";
  const AccountFileContent c = ParseAccountFile(AccountFileBytes(t));
  ASSERT_EQ(c.slots.size(), 10u);
  EXPECT_EQ(c.extraLines, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(c.slots[i], t[i]) << "slot " << i;
  // Trimmed texts are what comes back.
  t[0].SmtpHost = L" smtp.example.com ";
  EXPECT_EQ(ParseAccountFile(AccountFileBytes(t)).slots[0].SmtpHost, L"smtp.example.com");
}

TEST(AccountFile, HandEditedAndDamagedFilesNeverFail) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t slots;
    int extra;
    std::vector<std::wstring> titles;  // of the slots read
  };
  const std::string work = "\"\",\"\",\"\",\"\",\"V29yaw==\"";
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += work + "\r\n";
  const std::vector<Case> cases = {
      {"empty file", "", 0, 0, {}},
      {"three lines", work + "\r\n" + work + "\r\n" + work + "\r\n", 3, 0, {L"Work", L"Work", L"Work"}},
      {"no line end after the last line", work + "\r\n" + work, 2, 0, {L"Work", L"Work"}},
      {"eleven lines: the eleventh left out", eleven, 10, 1, std::vector<std::wstring>(10, L"Work")},
      {"lone CR ends a line", work + "\r" + work + "\r", 2, 0, {L"Work", L"Work"}},
      {"lone LF stays in the line", "\"\",\"\",\"\",\"\",\"V29y\naw==\"\r\n", 1, 0, {L"Work"}},
      {"fewer than five fields", "\"V29yaw==\",\"\"\r\n", 1, 0, {L""}},
      {"fields shorter than their quotes", "\",\",\"\r\n", 1, 0, {L""}},
      {"not Base64", "\"\",\"\",\"\",\"\",\"%%%\"\r\n", 1, 0, {L""}},
      {"blank line", "\r\n" + work + "\r\n", 2, 0, {L"", L"Work"}},
      {"binary junk", std::string("\0\xff\x01,\"\x80\r\n", 8), 1, 0, {L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccountFileContent got = ParseAccountFile(c.bytes);
    ASSERT_EQ(got.slots.size(), c.slots);
    EXPECT_EQ(got.extraLines, c.extra);
    for (size_t i = 0; i < c.titles.size(); ++i) EXPECT_EQ(got.slots[i].Title, c.titles[i]) << i;
  }
  // Fewer than five fields: the present ones are read, the rest empty.
  const AccountSlot s = ParseAccountFile("\"cG9w\",\"c210cA==\"\r\n").slots[0];
  EXPECT_EQ(s.Pop3Host, L"pop");
  EXPECT_EQ(s.SmtpHost, L"smtp");
  EXPECT_TRUE(s.UserName.empty() && s.Password.empty() && s.Title.empty());
}

TEST(AccountFile, SlotListLines) {
  EXPECT_EQ(SlotListLine(3, L"Work"), L"(3)Work");
  EXPECT_EQ(SlotListLine(7, L""), L"(7)");
}

TEST(StoredLines, EndOnlyAtCrOrCrLf) {
  EXPECT_EQ(SplitStoredLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c\nd"}));
  EXPECT_EQ(SplitStoredLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(SplitStoredLines("").empty());
}

TEST(ReplaceFile, NewContentOrTheOldFileWhole) {
  ScratchFolder dir;
  const auto path = dir.Path("dbt.tt0");
  uint32_t error = 1;
  ASSERT_TRUE(ReplaceFileWith(path.wstring(), "first\r\n", &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(ReadAll(path), "first\r\n");
  ASSERT_TRUE(ReplaceFileWith(path.wstring(), "second\r\n"));
  EXPECT_EQ(ReadAll(path), "second\r\n");
  EXPECT_FALSE(testing_support::Exists(dir.Path("dbt.tt0.new")));
  std::string back;
  ASSERT_TRUE(ReadWholeFile(path.wstring(), back));
  EXPECT_EQ(back, "second\r\n");
  // The place of the new file is taken by a folder: nothing is written and
  // the old file stays as it was.
  std::filesystem::create_directory(dir.Path("dbt.tt0.new"));
  EXPECT_FALSE(ReplaceFileWith(path.wstring(), "third\r\n", &error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(ReadAll(path), "second\r\n");
  // A folder that does not exist.
  EXPECT_FALSE(ReplaceFileWith(dir.Path("missing/dbt.tt0").wstring(), "x"));
  EXPECT_FALSE(ReadWholeFile(dir.Path("missing/dbt.tt0").wstring(), back));
}

TEST(ListColumn, PadsToFortyAnsiBytes) {
  std::wstring s = L"joe@example.com";
  const std::wstring r = MailsubjectLengChang(s);
  EXPECT_EQ(s, L"joe@example.com" + std::wstring(25, L' '));  // written into the caller's text
  EXPECT_EQ(r, s);
  std::wstring exact(40, L'x');
  EXPECT_EQ(MailsubjectLengChang(exact), std::wstring(40, L'x'));
  std::wstring longer(45, L'y');
  EXPECT_EQ(MailsubjectLengChang(longer).size(), 45u);
  std::wstring empty;
  EXPECT_EQ(MailsubjectLengChang(empty), std::wstring(40, L' '));
  // Windows-1252: one byte per character, accented or not.
  std::wstring accented = L"B\u00fcro";
  EXPECT_EQ(MailsubjectLengChang(accented).size(), 40u);
}

TEST(ListColumn, DoubleByteCharactersCountTwo) {
  testing_support::TestDoubleByteCodePage page;
  testing_support::ScopedCodePage scoped(page);
  std::wstring twenty;
  for (int i = 0; i < 20; ++i) twenty += static_cast<wchar_t>(0x4E00 + i);
  EXPECT_EQ(MailsubjectLengChang(twenty), twenty.substr(0, 20));  // 40 bytes: no blank
  std::wstring mixed = L"ab";
  mixed += static_cast<wchar_t>(0x4E01);  // 2 bytes
  EXPECT_EQ(MailsubjectLengChang(mixed).size(), 3u + 36u);
  std::wstring nineteen = twenty.substr(0, 19);
  EXPECT_EQ(MailsubjectLengChang(nineteen), twenty.substr(0, 19) + L"  ");
}

TEST(Contacts, EntryAndFileLayout) {
  // A 15-character address and a 3-letter name: 46 bytes, 64 Base64
  // characters, no LF.
  const std::wstring entry = ContactEntry(L"joe@example.com", L"Joe");
  EXPECT_EQ(entry, L"joe@example.com" + std::wstring(28, L' ') + L"Joe");
  const std::string line = ContactsFileBytes({entry});
  ASSERT_EQ(line.size(), 1u + 64u + 1u + 2u);
  EXPECT_EQ(line.front(), '"');
  EXPECT_EQ(line.substr(65), "\"\r\n");
  EXPECT_EQ(line.find('\n'), 67u);
  // Longer than 54 bytes: an LF after the 72nd character, inside the quotes.
  const std::wstring longEntry = ContactEntry(L"someone.with.a.long.address@example.com", L"Someone Long");
  const std::string two = ContactsFileBytes({entry, longEntry});
  EXPECT_EQ(two.substr(line.size() + 73, 1), "\n");
  EXPECT_EQ(ParseContactsFile(two), (std::vector<std::wstring>{entry, longEntry}));
  EXPECT_EQ(ContactsFileBytes({}), "");
  // An address of 40 bytes or more gets no blanks of its own.
  const std::wstring wide(41, L'a');
  EXPECT_EQ(ContactEntry(wide, L"N"), wide + L"   N");
}

TEST(Contacts, TrimmingOnSaveAndLoad) {
  const std::wstring entry = ContactEntry(L" lead@example.com", L"Name  ");
  const std::vector<std::wstring> back = ParseContactsFile(ContactsFileBytes({entry}));
  ASSERT_EQ(back.size(), 1u);
  // Both ends trimmed on the way to the file.
  EXPECT_EQ(back[0], entry.substr(1, entry.size() - 3));
}

TEST(Contacts, DamagedFile) {
  const std::string good = ContactsFileBytes({ContactEntry(L"a@b.c", L"A")});
  const std::string bytes = good + "\"@@@not base64\"\r\n" + "x\r\n" + "\r\n" + good;
  const std::vector<std::wstring> got = ParseContactsFile(bytes);
  // The undecodable line gives an empty entry; the short lines are skipped.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], L"");
  EXPECT_EQ(got[0], got[2]);
  EXPECT_TRUE(ParseContactsFile(std::string("\xff\xfe\0\r", 4)).size() <= 1);
}

TEST(Contacts, AddressAndRecipients) {
  EXPECT_EQ(ContactAddress(ContactEntry(L"joe@example.com", L"Joe")), L"joe@example.com");
  EXPECT_EQ(ContactAddress(L"joe smith@example.com   Joe"), L"joe");
  EXPECT_EQ(AddRecipient(L"", L"a@b.c"), L"a@b.c");
  EXPECT_EQ(AddRecipient(L"x@y.z", L"a@b.c"), L"x@y.z;a@b.c");
  EXPECT_EQ(AddRecipient(L"x@y.z;a@b.c", L"a@b.c"), L"x@y.z;a@b.c;a@b.c");
}

TEST(Toolbar, ZonesOnAndBesideEveryBoundary) {
  const int bounds[] = {270, 1650, 2860, 3990, 5130, 6540, 7850};
  const int y = 600;
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(bounds[i]);
    EXPECT_EQ(ToolbarZone(bounds[i], y), 0);
    EXPECT_EQ(ToolbarZone(bounds[i] - 1, y), i);  // the zone to its left (none left of 270)
    EXPECT_EQ(ToolbarZone(bounds[i] + 1, y), i < 6 ? i + 1 : 0);
  }
  for (int x : {271, 1000, 7849}) {
    EXPECT_EQ(ToolbarZone(x, 120), 0);
    EXPECT_EQ(ToolbarZone(x, 1100), 0);
    EXPECT_NE(ToolbarZone(x, 121), 0);
    EXPECT_NE(ToolbarZone(x, 1099), 0);
    EXPECT_EQ(ToolbarZone(x, 0), 0);
    EXPECT_EQ(ToolbarZone(x, 1300), 0);
  }
  EXPECT_EQ(ToolbarZone(0, 600), 0);
  EXPECT_EQ(ToolbarZone(9000, 600), 0);
  const int hover[] = {101, 102, 103, 104, 105, 106, 107};
  const int tips[] = {0, 109, 111, 113, 112, 110, 105};
  for (int z = 0; z <= 6; ++z) {
    EXPECT_EQ(ToolbarHoverBitmap(z), hover[z]);
    EXPECT_EQ(ToolbarToolTipString(z), tips[z]);
  }
}

TEST(Gate, LowSixteenBitsAndTheExactLetter) {
  EXPECT_TRUE(GatePasses(1, 'F', "F:\\mailem"));
  EXPECT_FALSE(GatePasses(0, 'F', "F:\\mailem"));
  EXPECT_FALSE(GatePasses(0x10000, 'F', "F:\\mailem"));  // only the low 16 bits count
  EXPECT_TRUE(GatePasses(0x10001, 'F', "F:\\mailem"));
  EXPECT_FALSE(GatePasses(1, 'F', "f:\\mailem"));  // case-sensitive
  EXPECT_FALSE(GatePasses(1, 'f', "F:\\mailem"));
  EXPECT_FALSE(GatePasses(1, 'E', "F:\\mailem"));
  EXPECT_FALSE(GatePasses(1, ' ', "F:\\mailem"));
  EXPECT_FALSE(GatePasses(1, 'F', ""));
}

}  // namespace
}  // namespace vqmail
