/*
 * Runs the tree model against a real store in a scratch folder, so that both the node list and the
 * disk can be checked after each operation. The fixture creates the store and a contacts file with
 * one entry; a test then adds any folders it needs and calls Rebuild, which fills the tree. From
 * there the tests pass node indexes to the free functions for adding, deleting, renaming, opening
 * and filing. Indexes start at 1, and the order of the folders among them depends on the host, so
 * tests with several folders look them up by text.
 */
#include "folder_tree.h"

#include "store_test_support.h"

#include <gtest/gtest.h>

namespace vqmail {
namespace {

using store_test::ReadAll;
using store_test::ScratchFolder;
using store_test::WriteAll;
namespace fs = std::filesystem;

// The contacts file as the address book writes it: each field quoted
// Base64, CR LF line ends.
std::string ContactsFile(std::initializer_list<const char*> base64Lines) {
  std::string out;
  // The first piece is made a std::string so that the plus signs join text instead of working on
  // pointers.
  for (const char* line : base64Lines) out += std::string("\"") + line + "\"\r\n";
  return out;
}

// The contact text of that line: the address padded to 40, 3 blanks, the name.
const std::wstring kJoe = L"joe@example.com" + std::wstring(25, L' ') + L"   Joe";

class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.EnsureFolders());
    // "joe@example.com" padded to 40 bytes, 3 blanks, "Joe".
    WriteAll(program.Root() / "dbt.tt1",
             ContactsFile({"am9lQGV4YW1wbGUuY29tICAgICAgICAgICAgICAgICAgICAgICAgICAgIEpvZQ=="}));
  }
  // The tree is empty until this runs, and folders made directly through the store appear only
  // after it.
  void Rebuild() { tree.Rebuild(store, program.Wide() + L"/dbt.tt1"); }
  // Answers the index as FolderTree counts it, position plus one, and 0 when no node has the text.
  int Index(const std::wstring& text) const {
    for (size_t i = 0; i < tree.nodes().size(); ++i) {
      if (tree.nodes()[i].text == text) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  fs::path Root() const { return program.Root() / "MailTemp"; }

  // `program` must stay ahead of `store`, whose initializer calls program.Wide(). Members are
  // destroyed in reverse, so the scratch folder also outlives the store.
  ScratchFolder program;
  MailStore store{program.Wide()};
  FolderTree tree;
};

TEST_F(FolderTreeTest, RebuildGivesRootsThenFoldersThenContacts) {
  Rebuild();
  // Two roots, DefaultMail and the one contact make four.
  ASSERT_EQ(tree.nodes().size(), 4u);
  EXPECT_EQ(tree.nodes()[0].key, L"r");
  EXPECT_EQ(tree.nodes()[0].text, L"Folder");
  EXPECT_EQ(tree.nodes()[0].picture, L"bbb");
  EXPECT_EQ(tree.nodes()[1].key, L"P");
  EXPECT_EQ(tree.nodes()[1].text, L"MEN");
  EXPECT_EQ(tree.nodes()[1].picture, L"ccc");
  EXPECT_EQ(tree.nodes()[2].key, L"KXDefaultMail");
  EXPECT_EQ(tree.nodes()[2].parentKey, L"r");
  EXPECT_EQ(tree.nodes()[2].picture, L"aaa");
  const std::wstring contact = kJoe;
  EXPECT_EQ(tree.nodes()[3].text, contact);
  // Folder and contact keys are both "KX" followed by the text; the parent key tells the two kinds
  // apart.
  EXPECT_EQ(tree.nodes()[3].key, L"KX" + contact);
  EXPECT_EQ(tree.nodes()[3].parentKey, L"P");
  EXPECT_EQ(tree.nodes()[3].picture, L"ddd");
}

TEST(ContactTexts, LinesEndAtCrNotAtLoneLfAndShortOrRepeatedLinesAreSkipped) {
  ScratchFolder dir;
  // "a"; "abc" LF "def" (a lone LF stays inside the field); a 1-byte line
  // ended by a lone CR; "a" again without a line end.
  WriteAll(dir.Root() / "c", "\"YQ==\"\r\n\"YWJj\nZGVm\"\rx\r\n\"YQ==\"");
  const auto texts = ReadContactTexts(dir.Wide() + L"/c");
  // Of the four lines only "x" is dropped, being shorter than two quotes. The last one counts
  // although no line end follows it.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], L"a");
  // The LF inside the field doesn't end the line, and decoding passes over it: "YWJj" and "ZGVm"
  // give "abc" and "def".
  EXPECT_EQ(texts[1], L"abcdef");
  // The reader keeps repeats; they are dropped later, when the tree refuses a second node with the
  // key "KXa".
  EXPECT_EQ(texts[2], L"a");
  FolderTree tree;
  MailStore store(dir.Wide());
  store.EnsureFolders();
  WriteAll(dir.Root() / "dbt.tt1", "\"YQ==\"\r\n\"YQ==\"\r\n");
  tree.Rebuild(store, dir.Wide() + L"/dbt.tt1");
  EXPECT_EQ(tree.nodes().size(), 4u);  // the repeated contact is skipped
}

TEST_F(FolderTreeTest, AddDeleteAndRenameFollowTheIndexRules) {
  Rebuild();
  EXPECT_TRUE(AddFolderNode(tree, store, L"Work"));
  // A new folder goes to the end, behind the contact at index 4, so an index alone doesn't tell a
  // folder from a contact.
  EXPECT_EQ(Index(L"Work"), 5);
  EXPECT_TRUE(fs::is_directory(Root() / "Work"));
  EXPECT_FALSE(AddFolderNode(tree, store, L"Work"));
  EXPECT_FALSE(AddFolderNode(tree, store, L""));
  EXPECT_FALSE(AddFolderNode(tree, store, L"..\\..\\Escape"));
  // The count shows that the three refused names left no node behind.
  EXPECT_EQ(tree.nodes().size(), 5u);

  // Index 3 (DefaultMail after a fresh start), the roots and contacts stay.
  EXPECT_FALSE(DeleteFolderNode(tree, store, 3));
  EXPECT_FALSE(DeleteFolderNode(tree, store, 1));
  EXPECT_FALSE(DeleteFolderNode(tree, store, 4));
  EXPECT_FALSE(DeleteFolderNode(tree, store, 0));
  EXPECT_EQ(tree.nodes().size(), 5u);

  EXPECT_FALSE(CanRenameNode(tree, 1));
  EXPECT_FALSE(CanRenameNode(tree, 2));
  EXPECT_FALSE(CanRenameNode(tree, 3));  // DefaultMail
  EXPECT_FALSE(RenameFolderNode(tree, store, 5, L""));
  EXPECT_TRUE(RenameFolderNode(tree, store, 5, L"Jobs"));
  EXPECT_EQ(tree.Node(5)->text, L"Jobs");
  // After a rename the text names the folder on disk, as the deletion of "Jobs" below shows, while
  // the key still holds the old name.
  EXPECT_EQ(tree.Node(5)->key, L"KXWork");  // the key stays
  EXPECT_TRUE(fs::is_directory(Root() / "Jobs"));
  EXPECT_FALSE(RenameFolderNode(tree, store, 5, L"../Out"));
  EXPECT_EQ(tree.Node(5)->text, L"Jobs");

  // With a file inside, the deletion has to empty the folder before it can remove it.
  WriteAll(Root() / "Jobs" / "m.eml", "m");
  EXPECT_TRUE(DeleteFolderNode(tree, store, 5));
  EXPECT_FALSE(fs::exists(Root() / "Jobs"));
  EXPECT_EQ(tree.nodes().size(), 4u);
}

TEST_F(FolderTreeTest, DefaultMailIsNeverDeletedWhereverItIsListed) {
  // Hosts that list names alphabetically put "Archive" before DefaultMail.
  ASSERT_TRUE(store.AddFolder(L"Archive"));
  ASSERT_TRUE(store.AddFolder(L"Zeta"));
  Rebuild();
  const int dm = Index(L"DefaultMail");
  ASSERT_GE(Index(L"Zeta"), 4);
  WriteAll(Root() / "DefaultMail" / "keep.eml", "keep");
  // Where "Archive" is listed first, DefaultMail sits at 4 or later, out of reach of the rule that
  // protects index 3, and its name has to save it. At index 3 the case is already covered by the
  // test above.
  if (dm >= 4) {
    EXPECT_FALSE(DeleteFolderNode(tree, store, dm));
  }
  EXPECT_EQ(ReadAll(Root() / "DefaultMail" / "keep.eml"), "keep");
}

TEST_F(FolderTreeTest, DoubleClicksListFoldersAndAddressContacts) {
  WriteAll(Root() / "DefaultMail" / "one.eml", "1");
  Rebuild();
  EXPECT_FALSE(OpenNode(tree, store, 1).listed);
  const NodeOpen men = OpenNode(tree, store, 2);
  // The store has no folder "MEN", so the node counts as listed but with an empty list.
  EXPECT_TRUE(men.listed);
  EXPECT_EQ(men.folder, L"MEN");
  EXPECT_TRUE(men.lines.empty());
  EXPECT_TRUE(men.composeTo.empty());
  const NodeOpen dm = OpenNode(tree, store, 3);
  EXPECT_EQ(dm.lines, std::vector<std::wstring>{L"one"});
  const NodeOpen joe = OpenNode(tree, store, 4);
  EXPECT_TRUE(joe.listed);
  EXPECT_TRUE(joe.lines.empty());
  // The address comes back without the blanks that pad it to 40 and without the name behind them.
  EXPECT_EQ(joe.composeTo, L"joe@example.com");
}

TEST_F(FolderTreeTest, FilingChecksThenAppendsOrMoves) {
  ASSERT_TRUE(store.AddFolder(L"A"));
  ASSERT_TRUE(store.AddFolder(L"B"));
  ASSERT_TRUE(store.AddFolder(L"C"));
  Rebuild();  // nodes 3 to 6 are the four folders, in the listing's order
  // The four folders can come in any order, so A's index is looked up.
  const int a = Index(L"A");
  FilingRequest r;
  r.lineText = L"joe@example.com   Hello";
  r.selectedLines = 1;
  r.selectedNode = a;
  r.nowfolder2 = L"A";
  r.mode = L"S";
  r.subject = L"Hello";
  r.raw = L"Subject: Hello\r\n\r\nbody\r\n";

  // Each case spoils one field of a request that would otherwise be filed, so a result other than
  // kNothing points to the one check that let it through.
  struct Check {
    const char* what;
    std::function<void(FilingRequest&)> change;
  } refused[] = {
      {"empty line", [](FilingRequest& q) { q.lineText.clear(); }},
      {"two lines", [](FilingRequest& q) { q.selectedLines = 2; }},
      {"no node", [](FilingRequest& q) { q.selectedNode = 0; }},
      {"no target", [](FilingRequest& q) { q.nowfolder2.clear(); }},
      {"root", [](FilingRequest& q) { q.selectedNode = 1; }},
      {"contacts root", [](FilingRequest& q) { q.selectedNode = 2; }},
      {"contact", [&](FilingRequest& q) { q.selectedNode = Index(kJoe); }},
      {"no mode", [](FilingRequest& q) { q.mode.clear(); }},
  };
  for (auto& c : refused) {
    // A fresh copy per case keeps the changes from adding up.
    FilingRequest q = r;
    c.change(q);
    EXPECT_EQ(FileMessageLine(tree, store, q), FilingOutcome::kNothing) << c.what;
  }
  EXPECT_TRUE(store.ListMessages(L"A").empty());

  // A drop needs index 6 or more; the button takes node 3 and up.
  for (int node = 3; node <= 6; ++node) {
    FilingRequest drop = r;
    drop.byDrop = true;
    drop.selectedNode = node;
    drop.nowfolder2 = tree.Node(node)->text;
    drop.subject = L"drop";
    // With four folders node 6 is the last of them, and the only one in this loop that a drop may
    // use.
    EXPECT_EQ(FileMessageLine(tree, store, drop), node == 6 ? FilingOutcome::kFiled : FilingOutcome::kNothing);
    FilingRequest button = drop;
    button.byDrop = false;
    button.subject = L"button";
    EXPECT_EQ(FileMessageLine(tree, store, button), FilingOutcome::kFiled);
    // Drop and button use different subjects and so different files: node 6 took both and holds
    // two, the others hold the button's one.
    EXPECT_EQ(store.ListMessages(tree.Node(node)->text).size(), node == 6 ? 2u : 1u);
  }

  r.deleteOnServer = true;
  EXPECT_EQ(FileMessageLine(tree, store, r), FilingOutcome::kFiledDelete);
  // The raw text ends in CR LF and filing adds another pair, hence the two at the end.
  EXPECT_EQ(ReadAll(Root() / "A" / "Hello.eml"), "Subject: Hello\r\n\r\nbody\r\n\r\n");
  std::error_code ec;
  fs::remove(Root() / "B" / "button.eml", ec);

  // Mode "F": the listed file moves; a taken name refuses.
  FilingRequest move = r;
  move.mode = L"F";
  move.nowfolder = L"A";
  move.lineText = L"Hello";
  move.nowfolder2 = L"B";
  move.selectedNode = Index(L"B");
  EXPECT_EQ(FileMessageLine(tree, store, move), FilingOutcome::kMoved);
  EXPECT_TRUE(fs::exists(Root() / "B" / "Hello.eml"));
  EXPECT_FALSE(fs::exists(Root() / "A" / "Hello.eml"));
  // By now Hello.eml is in B and gone from A, so the same request finds neither a source nor a
  // free name.
  EXPECT_EQ(FileMessageLine(tree, store, move), FilingOutcome::kMoveRefused);
}

TEST_F(FolderTreeTest, FailedFilingDoesNotAskForTheServerDeletion) {
  Rebuild();
  ASSERT_TRUE(AddFolderNode(tree, store, L"Gone"));
  // The folder goes behind the tree's back. Its node remains, so the index checks pass and the
  // failure comes from the write itself.
  fs::remove(Root() / "Gone");
  FilingRequest r;
  r.lineText = L"x";
  r.selectedLines = 1;
  r.selectedNode = tree.IndexOfKey(L"KXGone");
  r.nowfolder2 = L"Gone";
  r.mode = L"S";
  r.subject = L"s";
  r.raw = L"raw";
  r.deleteOnServer = true;
  // kFiledDelete here would have the caller delete the server's copy of a message that was never
  // saved.
  EXPECT_EQ(FileMessageLine(tree, store, r), FilingOutcome::kFileFailed);
}

}  // namespace
}  // namespace vqmail
