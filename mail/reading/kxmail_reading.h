// KXMail's reading and filing: the message viewer Form4, the host
// address-list picker Form5, and the mail store's folder tree with filing
// wired into the main window.
#pragma once

#include "folder_tree.h"
#include "forms.h"
#include "host_address_book.h"
#include "mail_store.h"
#include "render_mail_body.h"

#include <functional>
#include <memory>
#include <string>

namespace kxmail {

forms::FormSpec Form4Spec();
forms::FormSpec Form5Spec();

// The viewers' scratch folder.
extern const wchar_t kScratchFolder[];

// The save dialog of Save File: preset name in, chosen path out (false:
// cancelled). Tests replace it.
using SaveDialog = std::function<bool(const std::wstring& preset, std::wstring& chosen)>;
void SetSaveDialogForTesting(SaveDialog dialog);
// The input box of the folder buttons: prompt, title -> answer ("" on Cancel).
using InputBox = std::function<std::wstring(const std::wstring& prompt, const std::wstring& title)>;
void SetInputBoxForTesting(InputBox box);

class Form4 : public forms::Form {
 public:
  // A viewer of line `index` of the main window's list.
  explicit Form4(int index);
  const vqmail::RenderedBody& Rendered() const { return rendered_; }
  int Index() const { return index_; }

  void CreatTempFolder();
  void DeleteTempFolder();

 private:
  void Form_Initialize();
  void Form_Load();
  void Form_Unload();
  void Image1_Click();  // Reply
  void Image3_Click();  // Save Mail
  void Image4_Click();  // Save File
  void Close();

  int index_;
  std::wstring ShowPagePath;
  vqmail::RenderedBody rendered_;
};

class Form5 : public forms::Form {
 public:
  Form5();

 private:
  void Form_Load();
  void AddToRecipients();
  vqoutlook::HostAddressBook book_;
};

// Opens a new viewer on line `index` (every call a new window).
Form4* ShowMailViewer(int index);
// The viewers that are open now.
std::vector<Form4*> OpenViewers();

// The main window's store and tree (after its load).
vqmail::MailStore& Store();
vqmail::FolderTree& Tree();
// Node index (from 1) of the tree's selected node; 0 when none.
int SelectedNodeIndex();
// Selects node `index` as a click would (tests).
void ClickNode(int index);
// Filing by the drop of a list line on the tree.
void DropOnTree();

// Wires the store, the tree, the folder buttons, filing and the viewer
// into the main window; registers Form5 (the feature start-up calls it).
void AttachReading();

}  // namespace kxmail
