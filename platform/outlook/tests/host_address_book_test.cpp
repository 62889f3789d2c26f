// The picker's late-bound calls against the stand-in registered in the
// prefix: lists and entries in the fixture's order, a refused logon, and no
// host program at all.
#include "host_address_book.h"
#include "outlook_ids.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace vqoutlook {
namespace {

// Directory of the running test program, with its trailing backslash, so a file name can be
// appended directly. The count returned by the call leaves out the terminator, so p holds exactly
// the path.
std::string BinDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\') + 1);
}

using RegisterFn = HRESULT(STDAPICALLTYPE*)();

class HostAddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    dll_ = LoadLibraryA((BinDir() + "outlook_standin.dll").c_str());
    ASSERT_NE(dll_, nullptr);
    Register(true);
  }
  void TearDown() override {
    Register(false);
    std::remove((BinDir() + kFixtureName).c_str());
    CoUninitialize();
  }
  // A failed ASSERT here returns from this helper alone; the calling test is marked as failed but
  // runs on.
  void Register(bool on) {
    auto fn = reinterpret_cast<RegisterFn>(
        reinterpret_cast<void*>(GetProcAddress(dll_, on ? "DllRegisterServer" : "DllUnregisterServer")));
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(), S_OK);
  }
  // Binary mode keeps the \r\n pairs exactly as the tests spell them.
  void Fixture(const std::string& text) {
    std::ofstream out(BinDir() + kFixtureName, std::ios::binary | std::ios::trunc);
    out << text;
  }
  HMODULE dll_ = nullptr;
};

TEST_F(HostAddressBookTest, ListsAndEntriesInTheHostsOrder) {
  Fixture(
      "# address lists\r\nlist Global Address List\r\nentry alice@example.com\tAlice Example\r\n"
      "entry bob@example.org\tBob\r\nlist Empty\r\nlist Contacts\r\n"
      "entry a.very.long.address.that.fills.the.column@example.com\tLong\r\n");
  HostAddressBook book;
  ASSERT_TRUE(book.Logon());
  std::vector<std::wstring> names;
  ASSERT_TRUE(book.ListAddressLists(names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Global Address List", L"Empty", L"Contacts"}));
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  // Lists are numbered from 1: 1 is Global Address List, 2 Empty and 3 Contacts, which makes 4 the
  // first number out of range.
  ASSERT_TRUE(book.ListAddressEntries(1, entries));
  ASSERT_TRUE(book.ListAddressEntries(2, entries));  // no entries: nothing added
  ASSERT_TRUE(book.ListAddressEntries(1, entries));  // twice: shown twice
  // Two entries from list 1, none from list 2 and the same two again make four, so results are
  // appended and not replaced.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], std::make_pair(std::wstring(L"alice@example.com"), std::wstring(L"Alice Example")));
  EXPECT_EQ(entries[1].first, L"bob@example.org");
  EXPECT_EQ(entries[2], entries[0]);
  EXPECT_FALSE(book.ListAddressEntries(4, entries));  // no such list
  entries.clear();
  ASSERT_TRUE(book.ListAddressEntries(3, entries));
  // This address has 53 characters, more than the 40 of the column, so no padding is added and
  // just the five separating blanks follow.
  const std::wstring longLine = PickerEntryLine(entries[0].first, entries[0].second);
  EXPECT_EQ(longLine, entries[0].first + L"     Long");
  EXPECT_EQ(PickerLineAddress(longLine), entries[0].first);
}

TEST_F(HostAddressBookTest, ARefusedLogonFails) {
  Fixture("logon refuse\r\nlist Global Address List\r\n");
  HostAddressBook book;
  EXPECT_FALSE(book.Logon());
  std::vector<std::wstring> names;
  EXPECT_FALSE(book.ListAddressLists(names));
  EXPECT_TRUE(names.empty());
}

TEST_F(HostAddressBookTest, NoHostProgramFails) {
  Register(false);
  HostAddressBook book;
  EXPECT_FALSE(book.Logon());
  // Puts back the registered state that TearDown expects to undo.
  Register(true);
}

TEST(PickerLines, PaddingAddressAndRecipients) {
  // Five characters of address plus 35 blanks fill the column of 40; the five-blank separator
  // comes on top.
  EXPECT_EQ(PickerEntryLine(L"joe@x", L"Joe"), L"joe@x" + std::wstring(35, L' ') + L"     Joe");
  EXPECT_EQ(PickerLineAddress(L"joe@x" + std::wstring(35, L' ') + L"     Joe"), L"joe@x");
  // A single blank belongs to the address; the run of ten ends it.
  EXPECT_EQ(PickerLineAddress(L"odd name@x          Joe"), L"odd name@x");
  EXPECT_EQ(AddRecipient(L"", L"a@x"), L"a@x");
  EXPECT_EQ(AddRecipient(L"a@x", L"b@y"), L"a@x;b@y");
}

}  // namespace
}  // namespace vqoutlook
