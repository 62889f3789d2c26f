/*
 * Keeps the mail folders and contacts as a flat list of tree nodes, and carries out adding,
 * deleting, renaming, opening and filing against the MailStore. Rebuild fills the list; the free
 * functions take a selected position, refuse nodes they must not touch, then work on the store
 * and, where needed, the tree. Nodes find their parent through parentKey, so keys must be unique,
 * which Add enforces. Removing a node shifts the positions behind it, and a pointer from Node may
 * dangle after Add or Remove.
 */
#include "folder_tree.h"

#include "ansi_code_page.h"
#include "file_names.h"
#include "host_path.h"
#include "module2.h"

#include <fstream>
#include <iterator>

namespace vqmail {
namespace {

constexpr wchar_t kFolderPicture[] = L"aaa";
constexpr wchar_t kStoreRootPicture[] = L"bbb";
constexpr wchar_t kContactsPicture[] = L"ccc";
constexpr wchar_t kContactPicture[] = L"ddd";
// A folder "Work" gets the key "KXWork". Contacts use the same prefix, so the two kinds compete
// for keys.
constexpr wchar_t kKeyPrefix[] = L"KX";

}  // namespace

// Positions count from 1. The 0 that IndexOfKey returns for an unknown key therefore gives nullptr
// here, and callers can chain the two.
const TreeNode* FolderTree::Node(int index) const {
  if (index < 1 || index > static_cast<int>(nodes_.size())) return nullptr;
  return &nodes_[index - 1];
}

std::wstring FolderTree::ParentText(int index) const {
  const TreeNode* node = Node(index);
  if (!node || node->parentKey.empty()) return {};
  const TreeNode* parent = Node(IndexOfKey(node->parentKey));
  return parent ? parent->text : std::wstring();
}

int FolderTree::IndexOfKey(const std::wstring& key) const {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].key == key) return static_cast<int>(i) + 1;
  }
  return 0;
}

int FolderTree::Add(const std::wstring& parentKey, const std::wstring& key, const std::wstring& text,
                    const std::wstring& picture) {
  if (IndexOfKey(key) != 0) return 0;
  // A parent has to be added before its children; an empty parentKey makes a top-level node.
  if (!parentKey.empty() && IndexOfKey(parentKey) == 0) return 0;
  nodes_.push_back({key, text, parentKey, picture});
  return static_cast<int>(nodes_.size());
}

void FolderTree::Remove(int index) {
  const TreeNode* node = Node(index);
  if (!node) return;
  // Copied because the erase below invalidates `node`, while the key is still needed to find the
  // children.
  const std::wstring key = node->key;
  nodes_.erase(nodes_.begin() + (index - 1));
  // Children go with their parent.
  for (int i = static_cast<int>(nodes_.size()); i >= 1; --i) {
    // The recursive call may remove several nodes, so `i` can lie beyond the shrunken list and is
    // checked again. Counting down keeps the positions still to be visited valid, as children
    // stand behind their parent.
    if (i <= static_cast<int>(nodes_.size()) && nodes_[i - 1].parentKey == key) Remove(i);
  }
}

void FolderTree::SetText(int index, const std::wstring& text) {
  if (index >= 1 && index <= static_cast<int>(nodes_.size())) nodes_[index - 1].text = text;
}

std::vector<std::wstring> ReadContactTexts(const std::wstring& contactsPath) {
  std::vector<std::wstring> out;
  std::ifstream in(ToHostPath(contactsPath), std::ios::binary);
  if (!in) return out;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A line ends at CR (a following LF belongs to it); a lone LF does not end one.
  size_t start = 0;
  const auto take = [&](size_t end) {
    std::string line = bytes.substr(start, end - start);
    // The first and last characters are dropped as the field's enclosing pair, so five characters
    // yield the middle three. Shorter lines, such as empty ones, are skipped.
    if (line.size() >= 2) {
      std::wstring field = FromAnsi(line.substr(1, line.size() - 2));
      out.push_back(Module2::Base64DecodeText(field));
    }
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') continue;
    take(i);
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // The last line counts even without a CR.
  if (start < bytes.size()) take(bytes.size());
  return out;
}

void FolderTree::Rebuild(const MailStore& store, const std::wstring& contactsPath) {
  nodes_.clear();
  // The order is fixed: the store root becomes position 1 and the contacts root position 2, and
  // the functions below test for these numbers.
  Add(L"", kStoreRootKey, kStoreRootText, kStoreRootPicture);
  Add(L"", kContactsKey, kContactsText, kContactsPicture);
  for (const std::wstring& folder : store.ListFolders()) {
    Add(kStoreRootKey, kKeyPrefix + folder, folder, kFolderPicture);
  }
  // A contact whose text repeats an earlier node's key is skipped, as the
  // tree refuses a second node with one key.
  for (const std::wstring& contact : ReadContactTexts(contactsPath)) {
    Add(kContactsKey, kKeyPrefix + contact, contact, kContactPicture);
  }
}

bool AddFolderNode(FolderTree& tree, const MailStore& store, const std::wstring& answer) {
  if (answer.empty() || store.FolderExists(answer)) return false;
  // A name the store refuses (a separator, "..", a device name, ...) makes
  // neither a folder nor a node.
  if (!store.AddFolder(answer)) return false;
  tree.Add(FolderTree::kStoreRootKey, kKeyPrefix + answer, answer, kFolderPicture);
  return true;
}

bool DeleteFolderNode(FolderTree& tree, const MailStore& store, int selected) {
  const TreeNode* node = tree.Node(selected);
  if (!node || node->text.empty()) return false;
  // Covers the two roots and the first node after them.
  if (selected < 4) return false;
  if (tree.ParentText(selected) == FolderTree::kContactsText) return false;
  // DefaultMail is the folder Save Mail files into: it is never deleted,
  // wherever the listing order put its node.
  if (node->text == MailStore::kDefaultFolder && node->parentKey == FolderTree::kStoreRootKey) return false;
  // `node` points into the list, so its text has to be used before Remove.
  store.DeleteFolder(node->text);  // a folder that stays comes back at the next start
  tree.Remove(selected);
  return true;
}

bool CanRenameNode(const FolderTree& tree, int selected) {
  const TreeNode* node = tree.Node(selected);
  if (!node || node->text.empty()) return false;
  if (selected == 1 || selected == 2) return false;
  return node->text != MailStore::kDefaultFolder;
}

bool RenameFolderNode(FolderTree& tree, const MailStore& store, int selected, const std::wstring& answer) {
  if (!CanRenameNode(tree, selected) || answer.empty()) return false;
  // A name no folder can take changes nothing, on disk or in the tree.
  if (!IsSafeLeafName(answer)) return false;
  // The node still holds the old name here; SetText must come after this call.
  store.RenameFolder(tree.Node(selected)->text, answer);
  tree.SetText(selected, answer);
  return true;
}

NodeOpen OpenNode(const FolderTree& tree, const MailStore& store, int selected) {
  NodeOpen open;
  const TreeNode* node = tree.Node(selected);
  if (!node || selected == 1) return open;
  open.listed = true;
  open.folder = node->text;
  open.lines = store.ListMessages(node->text);
  if (selected >= 4 && tree.ParentText(selected) == FolderTree::kContactsText) {
    open.composeTo = node->text.substr(0, node->text.find(L' '));
  }
  return open;
}

FilingOutcome FileMessageLine(const FolderTree& tree, const MailStore& store, const FilingRequest& r) {
  if (r.lineText.empty() || r.selectedLines != 1) return FilingOutcome::kNothing;
  const TreeNode* node = tree.Node(r.selectedNode);
  if (!node || node->text.empty() || r.nowfolder2.empty()) return FilingOutcome::kNothing;
  // A drop is accepted from position 6 on; any other way of filing rules out only the two roots.
  if (r.byDrop ? r.selectedNode < 6 : (r.selectedNode == 1 || r.selectedNode == 2)) return FilingOutcome::kNothing;
  if (tree.ParentText(r.selectedNode) == FolderTree::kContactsText) return FilingOutcome::kNothing;
  if (r.mode == L"S") {
    if (!store.FileMessage(r.nowfolder2, r.subject, r.raw)) return FilingOutcome::kFileFailed;
    // Deletion on the server is asked for only once the message has been filed, so a failed save
    // leaves the server's copy alone.
    return r.deleteOnServer ? FilingOutcome::kFiledDelete : FilingOutcome::kFiled;
  }
  if (r.mode == L"F") {
    // Mode "F" moves a message already in the store from nowfolder to nowfolder2; the selected
    // node only decides whether filing is allowed.
    return store.MoveMessage(r.nowfolder, r.nowfolder2, r.lineText) ? FilingOutcome::kMoved
                                                                    : FilingOutcome::kMoveRefused;
  }
  return FilingOutcome::kNothing;
}

}  // namespace vqmail
