/*
 * Exercises the store on a real scratch folder and reads the files back directly, so the bytes and
 * names on disk are checked as well as the return values. The fixture creates the root and
 * DefaultMail before each test. One group of tests covers filing, listing, reading and moving.
 * Another hands over names that point elsewhere, plants files or takes a listing of the whole
 * program folder, and compares afterwards to show that nothing outside the intended folder
 * changed.
 */
#include "mail_store.h"

#include "store_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vqmail {
namespace {

using store_test::ReadAll;
using store_test::ScratchFolder;
using store_test::Tree;
using store_test::WriteAll;
namespace fs = std::filesystem;

class MailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.EnsureFolders()); }
  fs::path Root() const { return program.Root() / "MailTemp"; }

  // Declared before `store`, which takes its path from here while it is being built.
  ScratchFolder program;
  MailStore store{program.Wide()};
};

TEST_F(MailStoreTest, LoadMakesTheRootAndDefaultMailOnceAndKeepsWhatIsThere) {
  EXPECT_TRUE(fs::is_directory(Root() / "DefaultMail"));
  WriteAll(Root() / "DefaultMail" / "kept.eml", "x");
  // The second call finds both folders and must leave their contents alone.
  EXPECT_TRUE(store.EnsureFolders());
  EXPECT_EQ(ReadAll(Root() / "DefaultMail" / "kept.eml"), "x");
}

TEST_F(MailStoreTest, FilingAppendsTheRawTextAndCrLfSoOneSubjectSharesAFile) {
  ASSERT_TRUE(store.FileMessage(L"DefaultMail", L" Re: a/b \"x\" ", L"Subject: one\r\n\r\nfirst\r\n"));
  // This subject differs from the first only by the outer blanks, which are trimmed, so both
  // messages go into one file.
  ASSERT_TRUE(store.FileMessage(L"DefaultMail", L"Re: a/b \"x\"", L"Subject: two\r\n\r\nsecond\r\n"));
  // Each message's own CR LF and the one added by filing make a blank line between the two.
  EXPECT_EQ(ReadAll(Root() / "DefaultMail" / "Re_ a_b _x_.eml"),
            "Subject: one\r\n\r\nfirst\r\n\r\nSubject: two\r\n\r\nsecond\r\n\r\n");
  EXPECT_EQ(store.ListMessages(L"DefaultMail"), std::vector<std::wstring>{L"Re_ a_b _x_"});
  const auto text = store.ReadMessage(L"DefaultMail", L"Re_ a_b _x_");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, L"Subject: one\r\n\r\nfirst\r\n\r\nSubject: two\r\n\r\nsecond\r\n\r\n");
}

TEST_F(MailStoreTest, TextGoesThroughTheAnsiCodePage) {
  ASSERT_TRUE(store.FileMessage(L"DefaultMail", L"caf\u00e9", L"na\u00efve \u20ac"));
  // In Windows-1252 the euro sign is the single byte 0x80 and ï is 0xEF. The path goes through
  // ToHostPath because the file name itself holds an é.
  EXPECT_EQ(ReadAll(ToHostPath(store.MessagePathForSubject(L"DefaultMail", L"caf\u00e9"))), "na\xefve \x80\r\n");
  EXPECT_EQ(*store.ReadMessage(L"DefaultMail", L"caf\u00e9"), L"na\u00efve \u20ac\r\n");
}

TEST_F(MailStoreTest, EmptySubjectFilesIntoDotEml) {
  ASSERT_TRUE(store.FileMessage(L"DefaultMail", L"", L"x"));
  EXPECT_EQ(ReadAll(Root() / "DefaultMail" / ".eml"), "x\r\n");
  // The file name is nothing but the extension, so the listed line is the empty text.
  EXPECT_EQ(store.ListMessages(L"DefaultMail"), std::vector<std::wstring>{L""});
}

TEST_F(MailStoreTest, HostileSubjectsWriteNothingOutsideTheFolder) {
  const auto before = Tree(program.Root());
  const std::wstring subjects[] = {
      L"..\\..\\..\\evil",
      L"../../evil",
      L"c:\\windows\\evil",
      L"CON",
      L"nul.txt",
      L"LPT1",
      std::wstring(4000, L'z'),
      L"=?utf-8?B?Li4vLi4vZXZpbA==?=",
      L"a\r\nb",
      L"..",
      L".",
      L"what?*<>",
  };
  for (const auto& s : subjects) {
    // A subject is never refused for its characters; it is rewritten into a usable name, so each
    // call must succeed.
    EXPECT_TRUE(store.FileMessage(L"DefaultMail", s, L"raw")) << s.size();
  }
  for (const auto& path : Tree(program.Root())) {
    if (before.count(path)) continue;
    // Every new entry is a plain file right inside DefaultMail.
    EXPECT_EQ(path.rfind("MailTemp/DefaultMail/", 0), 0u) << path;
    // "MailTemp/DefaultMail/" is 21 characters long, so a slash from there on would mean a
    // subfolder.
    EXPECT_EQ(path.find('/', 21), std::string::npos) << path;
  }
  // As many files as subjects: no two of these subjects end up under the same name.
  EXPECT_EQ(store.ListMessages(L"DefaultMail").size(), std::size(subjects));
}

TEST_F(MailStoreTest, FoldersAddRenameAndDelete) {
  EXPECT_TRUE(store.AddFolder(L"Work"));
  EXPECT_FALSE(store.AddFolder(L"Work"));
  WriteAll(Root() / "Work" / "a.eml", "a");
  // A file that isn't mail has to go with the folder as well, or the folder could not be removed.
  WriteAll(Root() / "Work" / "b.txt", "b");
  EXPECT_TRUE(store.RenameFolder(L"Work", L"Jobs"));
  EXPECT_FALSE(fs::exists(Root() / "Work"));
  EXPECT_EQ(ReadAll(Root() / "Jobs" / "a.eml"), "a");
  EXPECT_FALSE(store.RenameFolder(L"DefaultMail", L"Other"));
  EXPECT_FALSE(store.RenameFolder(L"Jobs", L"DefaultMail"));  // taken
  auto folders = store.ListFolders();
  // Listing order is up to the file system, so the names are sorted before they are compared.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::wstring>{L"DefaultMail", L"Jobs"}));
  EXPECT_TRUE(store.DeleteFolder(L"Jobs"));
  EXPECT_FALSE(fs::exists(Root() / "Jobs"));
  EXPECT_FALSE(store.DeleteFolder(L"DefaultMail"));
  EXPECT_TRUE(fs::is_directory(Root() / "DefaultMail"));
}

TEST_F(MailStoreTest, FolderNamesThatLeaveTheStoreAreRefused) {
  const auto before = Tree(program.Root());
  for (const wchar_t* name : {L"..", L".", L"../x", L"..\\x", L"a/b", L"c:\\x", L"CON", L"x:y", L""}) {
    EXPECT_FALSE(store.AddFolder(name)) << std::wstring(name).size();
    EXPECT_FALSE(store.RenameFolder(L"DefaultMail", name));
  }
  ASSERT_TRUE(store.AddFolder(L"Mine"));
  // DefaultMail can't be renamed whatever the new name is, so the new names are tried again on a
  // user folder, where they alone decide.
  for (const wchar_t* name : {L"..", L"../Mine2", L"..\\..\\Mine2", L"c:\\Mine2", L"NUL"}) {
    EXPECT_FALSE(store.RenameFolder(L"Mine", name));
  }
  // Deleting ".." would empty the program folder.
  WriteAll(program.Root() / "dbt.tt0", "accounts");
  EXPECT_FALSE(store.DeleteFolder(L".."));
  EXPECT_EQ(ReadAll(program.Root() / "dbt.tt0"), "accounts");
  auto after = Tree(program.Root());
  // The folder and the file this test made itself are taken out; what remains must equal the first
  // listing.
  after.erase("MailTemp/Mine");
  after.erase("dbt.tt0");
  EXPECT_EQ(after, before);
}

TEST_F(MailStoreTest, ListingShowsEmlFilesOfAnyCaseWithoutTheirExtension) {
  WriteAll(Root() / "DefaultMail" / "x.EML", "upper");
  WriteAll(Root() / "DefaultMail" / "note.txt", "not mail");
  fs::create_directory(Root() / "DefaultMail" / "sub.eml");
  // The text file lacks the extension and "sub.eml" is a directory, so one line remains.
  EXPECT_EQ(store.ListMessages(L"DefaultMail"), std::vector<std::wstring>{L"x"});
  // On hosts that tell case apart "x.eml" doesn't exist, and the search through the folder has to
  // find "x.EML".
  EXPECT_EQ(*store.ReadMessage(L"DefaultMail", L"x"), L"upper");
  EXPECT_TRUE(store.DeleteMessage(L"DefaultMail", L"x"));
  EXPECT_FALSE(fs::exists(Root() / "DefaultMail" / "x.EML"));
  EXPECT_FALSE(store.DeleteMessage(L"DefaultMail", L"x"));
  EXPECT_FALSE(store.ReadMessage(L"DefaultMail", L"x"));
}

TEST_F(MailStoreTest, EmptyFileReadsAsEmptyMessage) {
  WriteAll(Root() / "DefaultMail" / "empty.eml", "");
  const auto text = store.ReadMessage(L"DefaultMail", L"empty");
  // An empty message and a failed read differ here: the optional holds a value, and that value is
  // empty.
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->empty());
}

TEST_F(MailStoreTest, MovingKeepsBothFilesWhenTheNameIsTaken) {
  ASSERT_TRUE(store.AddFolder(L"B"));
  WriteAll(Root() / "DefaultMail" / "m.eml", "first");
  EXPECT_TRUE(store.MoveMessage(L"DefaultMail", L"B", L"m"));
  EXPECT_EQ(ReadAll(Root() / "B" / "m.eml"), "first");
  EXPECT_FALSE(fs::exists(Root() / "DefaultMail" / "m.eml"));
  WriteAll(Root() / "DefaultMail" / "m.eml", "second");
  // The refusal must leave both files as they were; a plain rename could have replaced "first"
  // with "second".
  EXPECT_FALSE(store.MoveMessage(L"DefaultMail", L"B", L"m"));
  EXPECT_EQ(ReadAll(Root() / "B" / "m.eml"), "first");
  EXPECT_EQ(ReadAll(Root() / "DefaultMail" / "m.eml"), "second");
  EXPECT_FALSE(store.MoveMessage(L"DefaultMail", L"DefaultMail", L"m"));
  // The last refusals each have their own cause: the same folder before this, here a missing
  // source, then a target that isn't a plain name.
  EXPECT_FALSE(store.MoveMessage(L"DefaultMail", L"B", L"gone"));
  EXPECT_FALSE(store.MoveMessage(L"DefaultMail", L"..", L"m"));
  EXPECT_EQ(ReadAll(Root() / "DefaultMail" / "m.eml"), "second");
}

TEST_F(MailStoreTest, LineTextsThatLeaveTheFolderReachNothing) {
  // The file really lies where "../../secret" leads from DefaultMail, so a path built without the
  // name check would find it.
  WriteAll(program.Root() / "secret.eml", "secret");
  EXPECT_FALSE(store.ReadMessage(L"DefaultMail", L"..\\..\\secret"));
  EXPECT_FALSE(store.ReadMessage(L"DefaultMail", L"../../secret"));
  // Here the folder argument is the one that climbs: ".." from the root is the program folder.
  EXPECT_FALSE(store.ReadMessage(L"..", L"secret"));
  EXPECT_FALSE(store.DeleteMessage(L"DefaultMail", L"../../secret"));
  EXPECT_EQ(ReadAll(program.Root() / "secret.eml"), "secret");
}

}  // namespace
}  // namespace vqmail
