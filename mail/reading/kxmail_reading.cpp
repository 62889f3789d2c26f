/*
 * Connects the main window's folder tree, message list and buttons to the mail store, and provides
 * the message viewer and the address picker. AttachReading hangs the handlers and callbacks on
 * Form3. The folder handlers share g_store, g_tree and g_items: the tree model changes first, then
 * the control and its handles follow, and both lists must keep the same order because a node is
 * addressed by its position. MailFolderReflsh sets all three up, and the handlers that change
 * folders do nothing while g_store is null. The viewers share one scratch folder and one set of
 * the files written there.
 */
#include "kxmail_reading.h"

#include "input_box.h"
#include "kxmail_app.h"
#include "kxmail_forms.h"
#include "message_arrays.h"
#include "module2.h"
#include "file_names.h"
#include "web_view.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <set>

namespace kxmail {

// One fixed folder for all viewers, which is why files are removed from it by recorded name.
const wchar_t kScratchFolder[] = L"c:\\TempFolder";

namespace {

using forms::Event;
using forms::EventArgs;
using forms::Kind;

// Both are empty unless a test sets them. Image4_Click and AskInput check them first and open the
// real dialog only when they are empty.
SaveDialog g_saveDialog;
InputBox g_inputBox;

// Files the viewers of this process wrote into the scratch folder: the
// clean-up removes these and leaves anything else there alone.
std::set<std::wstring>& ViewerFiles() {
  static std::set<std::wstring> files;
  return files;
}

// Owns the viewers. A closed one stays here until the next ShowMailViewer call, so pointers handed
// out before stay valid up to then.
std::vector<std::unique_ptr<Form4>>& Viewers() {
  static std::vector<std::unique_ptr<Form4>> viewers;
  return viewers;
}

// Removes spaces only, not tabs or line breaks; a text of nothing but spaces becomes empty.
std::wstring Trimmed(const std::wstring& s) {
  const size_t a = s.find_first_not_of(L' ');
  if (a == std::wstring::npos) return {};
  return s.substr(a, s.find_last_not_of(L' ') - a + 1);
}

bool SaveDialogBox(HWND owner, const std::wstring& preset, std::wstring& chosen) {
  wchar_t file[MAX_PATH] = {};
  // A longer preset is cut to 259 characters plus the terminator, so it fits the buffer.
  lstrcpynW(file, preset.c_str(), MAX_PATH);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrFilter = L"All files (*.*)\0*.*\0";
  // OFN_NOCHANGEDIR keeps the dialog from changing the current directory of the whole process.
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  // Cancel and a dialog error both end here, and chosen keeps its old value.
  if (!GetSaveFileNameW(&ofn)) return false;
  chosen = file;
  return true;
}

std::wstring AskInput(HWND owner, const std::wstring& prompt, const std::wstring& title) {
  if (g_inputBox) return g_inputBox(prompt, title);
  return ShowInputBox(owner, prompt, title);
}

// ------------------------------------------------------------ store and tree

std::unique_ptr<vqmail::MailStore> g_store;
vqmail::FolderTree g_tree;
std::vector<HTREEITEM> g_items;  // node index - 1 -> tree item
forms::ImageList* g_images = nullptr;

HWND TreeWindow() { return form3().Control("TreeView1"); }

// The tree control shows the model again.
void MirrorTree() {
  Form3& f = form3();
  f.ClearTree("TreeView1");
  g_items.clear();
  for (const vqmail::TreeNode& node : g_tree.nodes()) {
    HTREEITEM parent = nullptr;
    // The parent's handle is looked up among those added so far, so the model has to list a parent
    // before its children. IndexOfKey counts from 1, the vector from 0.
    if (!node.parentKey.empty()) parent = g_items[static_cast<size_t>(g_tree.IndexOfKey(node.parentKey) - 1)];
    g_items.push_back(f.AddNode("TreeView1", parent, node.text, node.picture, node.picture));
  }
  // Done after all nodes are in, because an item without children cannot be expanded.
  for (HTREEITEM item : g_items) TreeView_Expand(TreeWindow(), item, TVE_EXPAND);
}

// Gives the model's index, which counts from 1; 0 means that no node belongs to the item, for
// example when nothing is selected.
int IndexOfItem(HTREEITEM item) {
  for (size_t i = 0; i < g_items.size(); ++i) {
    if (g_items[i] == item) return static_cast<int>(i) + 1;
  }
  return 0;
}

void MailFolderReflsh() {
  // Each refresh replaces the store, so a reference taken from Store() must not be kept across
  // one.
  g_store = std::make_unique<vqmail::MailStore>(ProgramFolder());
  g_store->EnsureFolders();
  // The images are loaded on the first refresh only, and before MirrorTree adds nodes that name
  // them.
  if (!g_images) {
    g_images = new forms::ImageList(16, 16);  // lives as long as the program
    for (const wchar_t* key : {L"ccc", L"ddd", L"aaa", L"bbb"}) {
      g_images->Add(key, forms::BitmapByName((std::wstring(L"tree_") + key).c_str()), RGB(255, 0, 255));
    }
    form3().SetTreeImages("TreeView1", g_images);
  }
  g_tree.Rebuild(*g_store, ProgramFile(L"dbt.tt1"));
  MirrorTree();
}

void TreeClick() {
  // The node under the pointer: the tree selects it after this notification.
  TVHITTESTINFO hit{};
  // The position is in screen coordinates and can be negative on a monitor left of or above the
  // main one, so the signed macros are needed to unpack it.
  const DWORD pos = GetMessagePos();
  hit.pt = {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
  ScreenToClient(TreeWindow(), &hit.pt);
  HTREEITEM item = TreeView_HitTest(TreeWindow(), &hit);
  // A click beside the items falls back to the current selection.
  if (!item || !(hit.flags & TVHT_ONITEM)) item = TreeView_GetSelection(TreeWindow());
  const vqmail::TreeNode* node = g_tree.Node(IndexOfItem(item));
  if (node) form3().SetText("nowfolder2", node->text);
}

void TreeDblClick() {
  Form3& f = form3();
  const int index = SelectedNodeIndex();
  if (!g_store || index == 0) return;
  const vqmail::NodeOpen open = vqmail::OpenNode(g_tree, *g_store, index);
  if (!open.listed) return;
  // "F" and the folder name are read again later: FileSelected passes both on, and the callbacks
  // for reading and deleting take the folder from nowfolder.
  f.SetText("FolderStatus", L"F");
  f.SetText("nowfolder", open.folder);
  f.ClearList("lstMessages");
  for (const std::wstring& line : open.lines) f.AddItem("lstMessages", line);
  // Some nodes also carry an address. The compose form then opens with that recipient and its
  // other boxes emptied, and the main window makes way for it.
  if (!open.composeTo.empty()) {
    forms::Form* compose = GetForm("Form1");
    if (!compose) return;
    compose->SetText("MailTo", open.composeTo);
    for (const char* box : {"MailSubject", "MailDate", "txtAttachment"}) compose->SetText(box, L"");
    compose->Show();
    f.Hide();
  }
}

void AddFolder() {
  if (!g_store) return;
  const std::wstring answer = AskInput(form3().hwnd(), L"Input Folder Name", L"Add Folder");
  const size_t before = g_tree.nodes().size();
  if (!vqmail::AddFolderNode(g_tree, *g_store, answer)) return;
  // The call can succeed without a new node, so the control gets an item only if the model has
  // grown. The handle goes to the end of g_items, which relies on the model adding its node at the
  // end too.
  if (g_tree.nodes().size() > before) {
    g_items.push_back(form3().AddNode("TreeView1", g_items[0], answer, L"aaa", L"aaa"));
  }
}

void DeleteFolder() {
  const int index = SelectedNodeIndex();
  if (!g_store || index == 0) return;
  const size_t before = g_tree.nodes().size();
  // Taken before the model changes, since the index belongs to the old numbering.
  HTREEITEM item = g_items[static_cast<size_t>(index - 1)];
  if (!vqmail::DeleteFolderNode(g_tree, *g_store, index)) return;
  // Erasing the handle moves the later ones up by one, just as the nodes move: when node 4 of 6
  // goes, the old node 5 becomes node 4.
  if (g_tree.nodes().size() < before) {
    TreeView_DeleteItem(TreeWindow(), item);
    g_items.erase(g_items.begin() + (index - 1));
  }
}

void RenameFolder() {
  const int index = SelectedNodeIndex();
  // Checked before the prompt, so the user is not asked for a name that could not be used.
  if (!g_store || !vqmail::CanRenameNode(g_tree, index)) return;
  const std::wstring answer = AskInput(form3().hwnd(), L"Input Folder Name", L"Rename Folder Name");
  if (!vqmail::RenameFolderNode(g_tree, *g_store, index, answer)) return;
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = g_items[static_cast<size_t>(index - 1)];
  // pszText is not const, so the control is given a writable copy.
  std::wstring text = answer;
  item.pszText = text.data();
  SendMessageW(TreeWindow(), TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// Gathers what the form shows into one request and lets FileMessageLine decide; the form is then
// changed to match the outcome. It serves the button and the drop on the tree, told apart by
// byDrop.
void FileSelected(bool byDrop) {
  Form3& f = form3();
  if (!g_store) return;
  vqmail::FilingRequest r;
  r.byDrop = byDrop;
  const int line = f.ListIndex("lstMessages");
  if (line < 0) return;
  r.lineText = f.ListItem("lstMessages", line);
  // Counts the selected lines, although text, subject and raw message come from the current line
  // alone.
  for (int i = 0; i < f.ListCount("lstMessages"); ++i) r.selectedLines += f.Selected("lstMessages", i) ? 1 : 0;
  r.selectedNode = SelectedNodeIndex();
  r.nowfolder2 = f.Text("nowfolder2");
  r.mode = f.Text("FolderStatus");
  r.nowfolder = f.Text("nowfolder");
  // The list can be longer than the message arrays; subject and raw then stay empty.
  if (static_cast<size_t>(line) < MailRawText.size()) {
    r.subject = MailSubjectText[static_cast<size_t>(line)];
    r.raw = MailRawText[static_cast<size_t>(line)];
  }
  r.deleteOnServer = f.Value("Check1") == 1;
  switch (vqmail::FileMessageLine(g_tree, *g_store, r)) {
    case vqmail::FilingOutcome::kNothing:
      return;
    // The line is not removed here: the click handler of Command4 is run as if the button had been
    // pressed.
    case vqmail::FilingOutcome::kFiledDelete:
      f.Raise("Command4", Event::Click);
      break;
    case vqmail::FilingOutcome::kMoved:
      f.RemoveItem("lstMessages", line);
      break;
    default:
      break;
  }
  // Clears the target so that the next filing does not reuse it. When nothing was filed the
  // function has already returned and the target stays.
  f.SetText("nowfolder2", L"");
}

// A list line let go over the tree.
void ListMouseUp(EventArgs& a) {
  Form3& f = form3();
  HWND list = f.Control("lstMessages");
  const int dpi = f.dpi();
  // Mouse positions come in twips relative to the list: 1440 become 96 pixels at 96 dpi. They may
  // lie outside the list.
  POINT p{MulDiv(a.x, dpi, 1440), MulDiv(a.y, dpi, 1440)};
  RECT rc;
  GetClientRect(list, &rc);
  if (PtInRect(&rc, p)) return;  // released on the list: a click, not a drag
  // The tree's rectangle is in screen coordinates, so the point has to be converted before the two
  // are compared.
  ClientToScreen(list, &p);
  RECT tree;
  GetWindowRect(TreeWindow(), &tree);
  if (PtInRect(&tree, p)) DropOnTree();
}

}  // namespace

void SetSaveDialogForTesting(SaveDialog dialog) { g_saveDialog = std::move(dialog); }
void SetInputBoxForTesting(InputBox box) { g_inputBox = std::move(box); }

vqmail::MailStore& Store() {
  // Lets messages be read and filed before the first refresh. It does not create the folders or
  // fill the tree; MailFolderReflsh does that.
  if (!g_store) g_store = std::make_unique<vqmail::MailStore>(ProgramFolder());
  return *g_store;
}
vqmail::FolderTree& Tree() { return g_tree; }

int SelectedNodeIndex() { return IndexOfItem(TreeView_GetSelection(TreeWindow())); }

// Has the effect of a click on the node without needing the pointer: it selects the item and sets
// nowfolder2. An index outside 1 to the number of items is ignored.
void ClickNode(int index) {
  if (index < 1 || index > static_cast<int>(g_items.size())) return;
  TreeView_SelectItem(TreeWindow(), g_items[static_cast<size_t>(index - 1)]);
  form3().SetText("nowfolder2", g_tree.Node(index)->text);
}

void DropOnTree() { FileSelected(true); }

// ------------------------------------------------------------------ Form4

forms::FormSpec Form4Spec() {
  forms::FormSpec s;
  s.name = "Form4";
  s.clientWidth = 10680;
  s.clientHeight = 7005;
  s.controls = {
      {Kind::Picture, "Image5", 240, 120, 5175, 1290},
      {Kind::TextBox, "txtSender", 1320, 240, 2535, 525, 0},
      {Kind::TextBox, "txtSubject", 1320, 840, 6495, 450, 1},
      {Kind::ListBox, "List3", 5280, 240, 2535, 510, 2},
      {Kind::PictureButton, "Image3", 8160, 120, 1065, 510},
      {Kind::PictureButton, "Image1", 9360, 120, 1065, 525},
      {Kind::PictureButton, "Image4", 8160, 720, 1065, 510},
      {Kind::PictureButton, "Image2", 9360, 720, 1065, 525},
      {Kind::Custom, "WebBrowser1", 120, 1560, 10335, 5055, 3, forms::kNone, nullptr, 0, L"VQWebView"},
      {Kind::ListBox, "List1", 360, 7800, 9615, 645},
      {Kind::ListBox, "List2", 360, 8640, 9615, 645},
  };
  return s;
}

// Form_Initialize runs here, so the scratch folder and ShowPagePath are ready before Form_Load
// renders into them. The web view class has to be registered before the form is created, because
// the WebBrowser1 control is made from it.
Form4::Form4(int index) : forms::Form(Form4Spec()), index_(index) {
  vqweb::RegisterWebView();
  Form_Initialize();
  On("Form", Event::Load, [this](EventArgs&) { Form_Load(); });
  On("Form", Event::Unload, [this](EventArgs&) { Form_Unload(); });
  On("Image1", Event::Click, [this](EventArgs&) { Image1_Click(); });
  On("Image2", Event::Click, [this](EventArgs&) { Close(); });
  On("Image3", Event::Click, [this](EventArgs&) { Image3_Click(); });
  On("Image4", Event::Click, [this](EventArgs&) { Image4_Click(); });
  WirePictureButtons(*this, {{"Image1", L"reply1", L"reply2"},
                             {"Image2", L"close1", L"close2"},
                             {"Image3", L"semail1", L"semail2"},
                             {"Image4", L"sfile1", L"sfile2"}});
}

void Form4::CreatTempFolder() {
  if (GetFileAttributesW(kScratchFolder) != INVALID_FILE_ATTRIBUTES) DeleteTempFolder();
  // If other files kept the old folder from being removed, this call fails and the existing folder
  // is used again.
  CreateDirectoryW(kScratchFolder, nullptr);
}

void Form4::DeleteTempFolder() {
  if (GetFileAttributesW(kScratchFolder) == INVALID_FILE_ATTRIBUTES) return;
  // Only what the viewers wrote; the folder goes when nothing else is in it.
  for (const std::wstring& f : ViewerFiles()) DeleteFileW(f.c_str());
  // The set belongs to all viewers, so after this nothing is recorded for any of them.
  ViewerFiles().clear();
  DeleteFileW((std::wstring(kScratchFolder) + L"\\" + vqmail::kShowPageName).c_str());
  RemoveDirectoryW(kScratchFolder);
}

void Form4::Form_Initialize() {
  CreatTempFolder();
  ShowPagePath = std::wstring(kScratchFolder) + L"\\" + vqmail::kShowPageName;
}

void Form4::Form_Load() {
  SetToolTip("Image1", forms::LoadResString(120));
  SetToolTip("Image2", forms::LoadResString(105));
  SetToolTip("Image3", forms::LoadResString(118));
  SetToolTip("Image4", forms::LoadResString(119));
  SetPictureByName("Image1", L"reply1");
  SetPictureByName("Image2", L"close1");
  SetPictureByName("Image3", L"semail1");
  SetPictureByName("Image4", L"sfile1");
  SetCaption(forms::LoadResString(109));
  SetPictureById("Image5", 1004);
  // The band lies under the boxes and the list it carries captions for.
  HWND band = Control("Image5");
  // Both steps are needed: the style keeps the picture from painting over its siblings, and
  // HWND_BOTTOM puts it beneath them.
  SetWindowLongPtrW(band, GWL_STYLE, GetWindowLongPtrW(band, GWL_STYLE) | WS_CLIPSIBLINGS);
  SetWindowPos(band, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // A negative index is treated as 0. The entry has to exist before the arrays are read at i
  // below.
  EnsureMessageEntry(static_cast<size_t>(std::max(index_, 0)));
  const size_t i = static_cast<size_t>(std::max(index_, 0));
  // Writes the message's files into the scratch folder. The result is kept in rendered_ because
  // Image4_Click saves attachments from it later.
  rendered_ = vqmail::RenderMailBody(MailBodyText[i], kScratchFolder);
  // Recorded so that DeleteTempFolder can find them again.
  for (const auto& f : rendered_.writtenFiles) ViewerFiles().insert(f);
  for (const auto& l : rendered_.list1) AddItem("List1", l);
  for (const auto& l : rendered_.list2) AddItem("List2", l);
  for (const auto& l : rendered_.list3) AddItem("List3", l);
  if (rendered_.pageShown) vqweb::WebViewNavigate(Control("WebBrowser1"), ShowPagePath);
  SetText("txtSender", MailFromText[i]);
  // The box shows the decoded subject, so a reply and a filed copy both take their subject from
  // the decoded text.
  SetText("txtSubject", vqmail::Module2::DecodeMimeWord(MailSubjectText[i]));
}

void Form4::Form_Unload() {
  DeleteFileW(ShowPagePath.c_str());
  DeleteTempFolder();
}

void Form4::Close() {
  EventArgs a;
  Raise("Form", Event::Unload, a);
  Unload();
  DeleteFileW(ShowPagePath.c_str());
}

// Starts a reply. The boxes are read before Close, which takes the viewer's window away; the
// viewer closes even when there is no compose form.
void Form4::Image1_Click() {
  forms::Form* compose = GetForm("Form1");
  if (compose) {
    compose->SetText("MailSubject", L"Re:" + Text("txtSubject"));
    compose->SetText("MailTo", Trimmed(Text("txtSender")));
    compose->SetText("MailDate", L"");
    compose->SetText("txtAttachment", L"");
    compose->Show();
  }
  Close();
}

// Stores the raw message, not the rendered one, in the default folder under the subject shown in
// the box.
void Form4::Image3_Click() {
  const size_t i = static_cast<size_t>(std::max(index_, 0));
  Store().FileMessage(vqmail::MailStore::kDefaultFolder, Text("txtSubject"), MailRawText[i]);
}

void Form4::Image4_Click() {
  if (ListCount("List3") == 0) return;
  const int selected = ListIndex("List3");
  // The preset is a plain name: a name from the message cannot point the
  // dialog at another folder or a device.
  const std::wstring preset = selected < 0 ? L"" : vqmail::SafeLeafName(ListItem("List3", selected), L"attachment");
  std::wstring chosen;
  const bool ok = g_saveDialog ? g_saveDialog(preset, chosen) : SaveDialogBox(hwnd(), preset, chosen);
  if (!ok || chosen.empty()) return;
  // Parts count from 1 and list rows from 0: row 0 is part 1, so slot 0 of the part vectors is not
  // used here.
  const size_t k = static_cast<size_t>(selected + 1);
  // Only parts 1 to 50 are kept; a later entry has nothing to save.
  if (selected < 0 || k >= rendered_.partBodies.size() || k >= rendered_.partTexts.size()) return;
  // The part's own text tells whether its body is base64; the result is passed on as the flag for
  // decoding.
  const bool base64 = rendered_.partTexts[k].find(L"base64") != std::wstring::npos;
  if (!vqmail::Module2::Base64DecodeToFile(Trimmed(rendered_.partBodies[k]), chosen, base64)) {
    ReportFileError(119, chosen, GetLastError());
  }
}

// Closed viewers are swept here and not in Close, because Close can run inside a viewer's own
// click handler, where deleting the object would pull it away from under the running code.
Form4* ShowMailViewer(int index) {
  auto& viewers = Viewers();
  // Viewers closed since the last call go now.
  viewers.erase(
      std::remove_if(viewers.begin(), viewers.end(), [](const std::unique_ptr<Form4>& v) { return !v->Created(); }),
      viewers.end());
  viewers.push_back(std::make_unique<Form4>(index));
  Form4* v = viewers.back().get();
  // A viewer that could not be created stays in the list but does not count as Created, so the
  // next call removes it.
  if (!v->Create()) return nullptr;
  v->Show();
  return v;
}

// The pointers are not owned by the caller. One of them becomes invalid once its viewer is closed
// and ShowMailViewer is called again.
std::vector<Form4*> OpenViewers() {
  std::vector<Form4*> out;
  for (const auto& v : Viewers()) {
    if (v->Created()) out.push_back(v.get());
  }
  return out;
}

// ------------------------------------------------------------------ Form5

forms::FormSpec Form5Spec() {
  forms::FormSpec s;
  s.name = "Form5";
  s.clientWidth = 7530;
  s.clientHeight = 5265;
  s.controls = {
      {Kind::ListBox, "List2", 120, 120, 4695, 510, 1},
      {Kind::ListBox, "List3", 120, 960, 7215, 3810, 0},
      {Kind::PictureButton, "Image1", 5040, 120, 1065, 510},
      {Kind::PictureButton, "Image2", 6240, 120, 1065, 525},
  };
  return s;
}

Form5::Form5() : forms::Form(Form5Spec()) {
  On("Form", Event::Load, [this](EventArgs&) { Form_Load(); });
  // Closing hides the window: it stays loaded with its lists.
  On("Form", Event::Unload, [this](EventArgs& a) {
    a.cancel = true;
    Hide();
  });
  On("Image2", Event::Click, [this](EventArgs&) { Hide(); });
  On("Image1", Event::Click, [this](EventArgs&) { AddToRecipients(); });
  On("List3", Event::DblClick, [this](EventArgs&) { AddToRecipients(); });
  On("List2", Event::Click, [this](EventArgs&) {
    const int k = ListIndex("List2");
    if (k < 0) return;
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    // Address lists count from 1, so row 0 asks for list 1.
    book_.ListAddressEntries(k + 1, entries);  // lines before a failure stay
    for (const auto& e : entries) AddItem("List3", vqoutlook::PickerEntryLine(e.first, e.second));
  });
  On("Image1", Event::MouseDown, [this](EventArgs&) { SetPictureByName("Image1", L"arrow2"); });
  On("Image1", Event::MouseUp, [this](EventArgs&) { SetPictureByName("Image1", L"arrow1"); });
  On("Image2", Event::MouseDown, [this](EventArgs&) { SetPictureByName("Image2", L"close2"); });
  On("Image2", Event::MouseUp, [this](EventArgs&) { SetPictureByName("Image2", L"close1"); });
}

void Form5::Form_Load() {
  SetToolTip("Image1", forms::LoadResString(121));
  SetToolTip("Image2", forms::LoadResString(105));
  SetCaption(forms::LoadResString(104));
  SetPictureByName("Image1", L"arrow1");
  SetPictureByName("Image2", L"close1");
  std::vector<std::wstring> names;
  // Without a logon the lists are not asked for. Names collected before a failure are still shown,
  // and the message box comes after them.
  const bool ok = book_.Logon() && book_.ListAddressLists(names);
  for (const auto& n : names) AddItem("List2", n);
  if (!ok) MessageBoxW(hwnd(), L"Couldn't access outlook object", L"KXMail", MB_OK);
}

// Serves both the arrow button and a double click on an entry. The address is taken back out of
// the displayed line and combined with what MailTo already holds; without a selected line or a
// compose form nothing happens.
void Form5::AddToRecipients() {
  const int line = ListIndex("List3");
  if (line < 0) return;
  forms::Form* compose = GetForm("Form1");
  if (!compose) return;
  const std::wstring address = vqoutlook::PickerLineAddress(ListItem("List3", line));
  compose->SetText("MailTo", vqoutlook::AddRecipient(compose->Text("MailTo"), address));
}

// ----------------------------------------------------------------- wiring

void AttachReading() {
  RegisterFormFactory("Form5", [] { return std::make_unique<Form5>(); });
  Form3& f = form3();
  f.MailFolderReflsh = [] { MailFolderReflsh(); };
  f.ShowMailViewer = [](int i) { ShowMailViewer(i); };
  // A message is found by the open folder's name and the text of its list line, so that text must
  // stay as the store listed it.
  f.ReadFolderMessage = [](int i) -> std::optional<std::wstring> {
    Form3& w = form3();
    return Store().ReadMessage(w.Text("nowfolder"), w.ListItem("lstMessages", i));
  };
  f.DeleteFolderMessages = [] {
    Form3& w = form3();
    for (int i = w.ListCount("lstMessages") - 1; i >= 0; --i) {
      if (!w.Selected("lstMessages", i)) continue;
      // The line's text names the message to delete, so it has to be read before the line is
      // removed.
      Store().DeleteMessage(w.Text("nowfolder"), w.ListItem("lstMessages", i));
      w.RemoveItem("lstMessages", i);
    }
  };
  f.On("TreeView1", Event::Click, [](EventArgs&) { TreeClick(); });
  f.On("TreeView1", Event::DblClick, [](EventArgs&) { TreeDblClick(); });
  f.On("Image2", Event::Click, [](EventArgs&) { AddFolder(); });
  f.On("Image3", Event::Click, [](EventArgs&) { DeleteFolder(); });
  f.On("Image4", Event::Click, [](EventArgs&) { RenameFolder(); });
  f.On("Image5", Event::Click, [](EventArgs&) { FileSelected(false); });
  f.On("lstMessages", Event::MouseUp, [](EventArgs& a) { ListMouseUp(a); });
}

namespace {
// AttachReading has no other caller here: the wiring depends on this global being constructed at
// start-up.
Feature readingFeature([] { AttachReading(); });
}  // namespace

}  // namespace kxmail
