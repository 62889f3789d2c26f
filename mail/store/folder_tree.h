// The main window's folder tree as a model: the nodes the tree control
// shows (numbered 1, 2, 3, ... in the order they were added, renumbered
// when one goes), and the operations behind the tree and the folder
// buttons, with the index tests they make. The window mirrors the model
// into its tree control and its list.
#pragma once

#include "mail_store.h"

#include <string>
#include <vector>

namespace vqmail {

struct TreeNode {
  std::wstring key;
  std::wstring text;
  std::wstring parentKey;  // empty for a root
  std::wstring picture;    // image list key
};

class FolderTree {
 public:
  static constexpr const wchar_t* kStoreRootKey = L"r";
  static constexpr const wchar_t* kStoreRootText = L"Folder";
  static constexpr const wchar_t* kContactsKey = L"P";
  static constexpr const wchar_t* kContactsText = L"MEN";

  // Nodes in index order: node index i is nodes()[i - 1].
  const std::vector<TreeNode>& nodes() const { return nodes_; }
  const TreeNode* Node(int index) const;
  // Text of the node's parent; empty for a root or no node.
  std::wstring ParentText(int index) const;
  int IndexOfKey(const std::wstring& key) const;

  // Adds a node under `parentKey` (empty: a root). Like the tree control it
  // refuses a key that is there already; answers the new index or 0.
  int Add(const std::wstring& parentKey, const std::wstring& key, const std::wstring& text,
          const std::wstring& picture);
  // Removes the node and its children; later nodes move up.
  void Remove(int index);
  void SetText(int index, const std::wstring& text);
  void Clear() { nodes_.clear(); }

  // The whole tree: the two roots, the store's folders in the file
  // system's order, then the contacts of the file `contactsPath`.
  void Rebuild(const MailStore& store, const std::wstring& contactsPath);

 private:
  std::vector<TreeNode> nodes_;
};

// Contact texts of the contacts file: each line (ended by CR or CR LF, never
// a lone LF) without its first and last character, Base64-decoded. Lines
// shorter than their two quotes are skipped.
std::vector<std::wstring> ReadContactTexts(const std::wstring& contactsPath);

// Folder operations of the tree's buttons. `selected` is the selected
// node's index (0: none). They answer true when they changed something.
bool AddFolderNode(FolderTree& tree, const MailStore& store, const std::wstring& answer);
bool DeleteFolderNode(FolderTree& tree, const MailStore& store, int selected);
// The check before the rename's question: true when a rename may ask.
bool CanRenameNode(const FolderTree& tree, int selected);
bool RenameFolderNode(FolderTree& tree, const MailStore& store, int selected, const std::wstring& answer);

// What a double click on a node does.
struct NodeOpen {
  bool listed = false;              // the list shows the node's folder now
  std::wstring folder;              // the node's text (nowfolder)
  std::vector<std::wstring> lines;  // the folder's message names
  std::wstring composeTo;           // a contact: the address to write to
};
NodeOpen OpenNode(const FolderTree& tree, const MailStore& store, int selected);

// Filing the current list line into the selected node, by the Remove Mail
// button or by a drop on the tree.
struct FilingRequest {
  bool byDrop = false;
  std::wstring lineText;        // text of the current list line
  int selectedLines = 0;        // number of selected list lines
  int selectedNode = 0;         // index of the selected node (0: none)
  std::wstring nowfolder2;      // the filing target text
  std::wstring mode;            // "S" session list, "F" folder list
  std::wstring nowfolder;       // the listed folder (mode "F")
  std::wstring subject;         // MailSubjectText of the line (mode "S")
  std::wstring raw;             // MailRawText of the line (mode "S")
  bool deleteOnServer = false;  // Check1 ticked
};
enum class FilingOutcome {
  kNothing,      // a check failed: nothing changes
  kFiled,        // appended; nowfolder2 empties
  kFiledDelete,  // appended; now delete the line on the server; nowfolder2 empties
  kFileFailed,   // the file could not be written; nowfolder2 empties
  kMoved,        // moved; the current line leaves the list; nowfolder2 empties
  kMoveRefused,  // not moved (same folder, name taken, file gone); nowfolder2 empties
};
FilingOutcome FileMessageLine(const FolderTree& tree, const MailStore& store, const FilingRequest& request);

}  // namespace vqmail
