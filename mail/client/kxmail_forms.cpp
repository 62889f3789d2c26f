/*
 * Lays out and runs the account settings window, the main window and the address book. Each window
 * has a spec that names its controls and a constructor that ties their events to methods; the
 * toolbar picture raises clicks on buttons placed outside the visible area. The settings window
 * loads the account file into MailAccount, and the main window picks its account from that table,
 * so the table must be filled before the main window first shows. Mail transfer, folders and the
 * viewer are reached through hooks that may be unset, so they are tested before use. Changes to
 * accounts and contacts go to the file first and reach the lists only when the write succeeded.
 */
#include "kxmail_forms.h"

#include "message_arrays.h"
#include "byte_file.h"
#include "module2.h"
#include "mail_data.h"

#include <cstring>
#include <string>

namespace kxmail {

using forms::ControlSpec;
using forms::Event;
using forms::EventArgs;
using forms::Kind;

namespace {

using DriveLetterFn = int(WINAPI*)(char*);

// Strips blanks only; tabs and line ends stay. For a text of two blanks, "ab" and one blank, first
// is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2 characters are kept. The early return covers
// a text that is empty or all blanks, where first would be npos.
std::wstring Trimmed(std::wstring s) {
  const size_t first = s.find_first_not_of(L' ');
  if (first == std::wstring::npos) return L"";
  return s.substr(first, s.find_last_not_of(L' ') - first + 1);
}

vqmail::AccountSlot TrimmedSlot(const vqmail::AccountSlot& s) {
  return {Trimmed(s.Pop3Host), Trimmed(s.SmtpHost), Trimmed(s.UserName), Trimmed(s.Password), Trimmed(s.Title)};
}

// The program's own folder as the system names the running file.
std::string ProgramFolderAnsi() {
  char path[MAX_PATH * 2] = {0};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s(path, n);
  const size_t slash = s.find_last_of('\\');
  return slash == std::string::npos ? s : s.substr(0, slash);
}

}  // namespace

// The id is 1000 plus the control's position in the spec, so moving a line in a spec changes the
// ids after it. In Form2Spec "MailPop3" is at position 3 and gives 1003. Names are compared with
// case, and an unknown one gives -1.
int SpecId(const forms::FormSpec& spec, const char* name) {
  for (size_t i = 0; i < spec.controls.size(); ++i)
    if (std::strcmp(spec.controls[i].name, name) == 0) return 1000 + static_cast<int>(i);
  return -1;
}

// ------------------------------------------------------------------- Form2

void WirePictureButtons(forms::Form& form, std::initializer_list<PictureButton> buttons) {
  // Each handler copies its PictureButton, because the initializer list is gone once the call
  // returns. The form is held by reference, so it must outlive its handlers.
  for (const PictureButton& b : buttons) {
    form.On(b.control, Event::MouseDown, [&form, b](EventArgs&) { form.SetPictureByName(b.control, b.pressed); });
    form.On(b.control, Event::MouseUp, [&form, b](EventArgs&) { form.SetPictureByName(b.control, b.released); });
  }
}

forms::FormSpec Form2Spec() {
  forms::FormSpec s;
  s.name = "Form2";
  s.clientWidth = 5880;
  s.clientHeight = 5520;
  s.controls = {
      {Kind::ListBox, "List1", 120, 120, 5640, 2040, 5},
      {Kind::Picture, "Image4", 120, 2280, 1320, 2400},
      {Kind::TextBox, "MailTitle", 1560, 2280, 4200, 375, 4},
      {Kind::TextBox, "MailPop3", 1560, 2760, 4200, 375, 0},
      {Kind::TextBox, "MailSmtp", 1560, 3240, 4200, 375, 1},
      {Kind::TextBox, "txtUsername", 1560, 3720, 4200, 375, 2},
      {Kind::PasswordBox, "txtPass", 1560, 4200, 4200, 375, 3},
      {Kind::PictureButton, "Image1", 1560, 4800, 1065, 525},
      {Kind::PictureButton, "Image3", 2760, 4800, 1065, 525},
      {Kind::PictureButton, "Image2", 4695, 4800, 1065, 525},
  };
  return s;
}

Form2::Form2() : forms::Form(Form2Spec()) {
  On("Form", Event::Load, [this](EventArgs&) { Form_Load(); });
  On("Form", Event::Unload, [this](EventArgs& a) {
    // The close box does what the close button does: back to the main window.
    a.cancel = true;
    Image2_Click();
  });
  On("List1", Event::Click, [this](EventArgs&) { List1_Click(); });
  On("Image1", Event::Click, [this](EventArgs&) { Image1_Click(); });
  On("Image2", Event::Click, [this](EventArgs&) { Image2_Click(); });
  On("Image3", Event::Click, [this](EventArgs&) { Image3_Click(); });
  WirePictureButtons(
      *this, {{"Image1", L"save1", L"save2"}, {"Image2", L"close1", L"close2"}, {"Image3", L"delete1", L"delete2"}});
}

// Sets up the pictures and texts, then passes the gate, then loads the accounts. The outcome is
// left in gatePassed_, which RunKXMail reads once Create is done to decide whether to enter the
// message loop.
void Form2::Form_Load() {
  SetPictureById("Image4", 1002);
  SetPictureByName("Image1", L"save1");
  SetPictureByName("Image2", L"close1");
  SetPictureByName("Image3", L"delete1");
  SetToolTip("Image1", forms::LoadResString(107));
  SetToolTip("Image2", forms::LoadResString(105));
  SetToolTip("Image3", forms::LoadResString(108));
  SetCaption(forms::LoadResString(112));

  // Cleared first, so each early return below leaves the gate closed and the program ends.
  gatePassed_ = false;
  // Only from the program's own folder or the system's: a DRVKEY.dll in
  // the current folder is not ours.
  HMODULE library =
      LoadLibraryExW(L"DRVKEY.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) {
    MessageBoxW(nullptr, L"File not found: DRVKEY.dll", L"KXMail", MB_OK | MB_ICONERROR);
    return;
  }
  auto fn = reinterpret_cast<DriveLetterFn>(reinterpret_cast<void*>(GetProcAddress(library, "GetZIDEDriveletter")));
  if (!fn) {
    MessageBoxW(nullptr, L"Can't find DLL entry point GetZIDEDriveletter in DRVKEY.dll", L"KXMail",
                MB_OK | MB_ICONERROR);
    return;
  }
  // Starts as a blank, so a library that writes no letter leaves a blank for the gate to compare
  // with the first character of the program folder, such as the C of a folder on drive C.
  char letter[2] = {' ', '\0'};
  const int result = fn(letter);
  if (!vqmail::GatePasses(result, letter[0], ProgramFolderAnsi())) return;
  gatePassed_ = true;

  if (!LoadConfig()) {
    // An account file that is there but cannot be read is not replaced by
    // a first set-up: the program ends and the file stays as it is.
    gatePassed_ = false;
    return;
  }
  // LoadConfig adds one line per stored slot, blank ones included, so any account file with lines
  // leads to the main window. A missing file leaves the list empty and keeps this window open.
  // MailAccount is filled by now, which the main window needs when its own load fills Combo1.
  if (ListCount("List1") >= 1) {
    form3().Show();
    Hide();
  } else {
    Show();  // first set-up: the only window
  }
}

// False means only that a file is there and could not be read. A missing file counts as success
// with an empty list, which is how Form_Load recognises the first set-up.
bool Form2::LoadConfig() {
  const std::wstring path = ProgramFile(L"dbt.tt0");
  if (!vqmail::IsListedFile(path)) {
    // No file yet: first set-up.
    ClearTextBoxes();
    return true;
  }
  std::string bytes;
  if (!vqmail::ReadWholeFile(path, bytes)) {
    ReportFileError(204, path, GetLastError());
    return false;
  }
  ClearList("List1");
  const vqmail::AccountFileContent content = vqmail::ParseAccountFile(bytes);
  // The parser gives at most ten slots, so n stays inside MailAccount. Line n of the list stands
  // for slot n, and the shown number counts from 0: the first slot with the title Work reads
  // "(0)Work". Slots the file has no line for keep what the table held.
  for (size_t n = 0; n < content.slots.size(); ++n) {
    vqmail::MailAccount[n] = content.slots[n];
    AddItem("List1", vqmail::SlotListLine(static_cast<int>(n), content.slots[n].Title));
  }
  return true;
}

void Form2::List1_Click() {
  if (ListCount("List1") < 1) return;
  // Cleared before the index is checked, so a click that selects nothing leaves empty boxes and
  // not the texts of another account.
  ClearTextBoxes();
  const int s = ListIndex("List1");
  if (s < 0 || s >= vqmail::kAccountSlots) return;
  const vqmail::AccountSlot& a = vqmail::MailAccount[s];
  SetText("MailPop3", a.Pop3Host);
  SetText("MailSmtp", a.SmtpHost);
  SetText("txtUsername", a.UserName);
  SetText("txtPass", a.Password);
  SetText("MailTitle", a.Title);
}

vqmail::AccountSlot Form2::TextBoxes() const {
  // The order follows the fields of AccountSlot, not the boxes on the window, where the title
  // comes first. All five are plain texts, so a swapped pair would still compile.
  return {Text("MailPop3"), Text("MailSmtp"), Text("txtUsername"), Text("txtPass"), Text("MailTitle")};
}

void Form2::ClearTextBoxes() {
  for (const char* box : {"MailPop3", "MailSmtp", "txtUsername", "txtPass", "MailTitle"}) SetText(box, L"");
}

// Memory follows the disk: MailAccount takes the new table only after the file was replaced. On
// failure the user is told, and both the table and the callers' lists stay as they were.
bool Form2::WriteAccounts(const vqmail::AccountTable& table) {
  const std::wstring path = ProgramFile(L"dbt.tt0");
  uint32_t error = 0;
  if (!vqmail::ReplaceFileWith(path, vqmail::AccountFileBytes(table), &error)) {
    ReportFileError(201, path, error);
    return false;
  }
  vqmail::MailAccount = table;
  return true;
}

// Saves the boxes into the selected slot, or into slot 0 when the list is still empty. The whole
// table is written each time, since the file is replaced as one piece.
void Form2::Image1_Click() {
  const int count = ListCount("List1");
  if (count > 0) {
    const int s = ListIndex("List1");
    if (s < 0 || s >= vqmail::kAccountSlots) return;
    vqmail::AccountTable table;
    // Works on a copy, so a failed write leaves MailAccount untouched. The selected slot is then
    // overwritten with the untrimmed box texts; the file line gets trimmed texts, and the copy in
    // memory is trimmed by a later save of another slot.
    for (int i = 0; i < vqmail::kAccountSlots; ++i) table[i] = TrimmedSlot(vqmail::MailAccount[i]);
    table[s] = TextBoxes();  // as typed
    if (!WriteAccounts(table)) return;
    ClearList("List1");
    for (int i = 0; i < vqmail::kAccountSlots; ++i) AddItem("List1", vqmail::SlotListLine(i, table[i].Title));
  } else {
    // First save: slots 1 to 9 stay empty but still go into the file. The list gets ten lines as
    // well, so that a line's index can serve as its slot number.
    vqmail::AccountTable table;
    table[0] = TextBoxes();
    if (!WriteAccounts(table)) return;
    AddItem("List1", table[0].Title);
    for (int i = 1; i < vqmail::kAccountSlots; ++i) AddItem("List1", L"");
  }
  // Runs after WriteAccounts, because Combo1 is filled from MailAccount and would otherwise show
  // the old titles.
  form3().RefillAccounts();
}

// Deleting empties a slot and does not remove it. With slot 3 selected, slot 3 is saved blank and
// slots 4 to 9 keep their numbers.
void Form2::Image3_Click() {
  // Has to come before Image1_Click, which reads the boxes to build the slot it saves. With lines
  // in the list but none selected, the boxes are emptied and nothing is written.
  ClearTextBoxes();
  const int count = ListCount("List1");
  if (count == 0) {
    // With no list yet, ten blank accounts are written, so the next start finds a file with lines
    // and opens the main window.
    vqmail::AccountTable table;
    if (!WriteAccounts(table)) return;
    AddItem("List1", L"");
    for (int i = 1; i < vqmail::kAccountSlots; ++i) AddItem("List1", vqmail::SlotListLine(i, L""));
    form3().RefillAccounts();
    return;
  }
  if (ListIndex("List1") < 0) return;
  Image1_Click();  // the selected slot from the (now empty) boxes
}

void Form2::Image2_Click() {
  form3().Show();
  Hide();
}

// ------------------------------------------------------------------- Form3

forms::FormSpec Form3Spec() {
  forms::FormSpec s;
  s.name = "form3";
  s.clientWidth = 9855;
  s.clientHeight = 6825;
  s.background = RGB(236, 233, 216);
  // Below the inner area: the window's command routines and state fields.
  const int hidden = 7200;
  // The client area is 6825 high, so the controls at 7200 and at 7200 + 480 = 7680 lie below its
  // lower edge. They still matter: the toolbar raises clicks on the buttons, and FolderStatus
  // holds the mode that reading and deleting depend on.
  s.controls = {
      {Kind::Picture, "Image1", 0, 0, 9720, 1335},
      {Kind::DropDownList, "Combo1", 3360, 1440, 6375, 360, 1},
      {Kind::TreeView, "TreeView1", 240, 1440, 2895, 4455, 2},
      {Kind::ListBox, "lstMessages", 3360, 1920, 6375, 3990, 0, forms::kMultiSelect | forms::kDragLines},
      {Kind::PictureButton, "Image2", 240, 6120, 480, 495},
      {Kind::PictureButton, "Image3", 720, 6120, 480, 495},
      {Kind::PictureButton, "Image4", 1200, 6120, 480, 495},
      {Kind::PictureButton, "Image5", 1680, 6120, 495, 495},
      {Kind::ProgressBar, "ProgressBar1", 3480, 6120, 3135, 495},
      {Kind::Picture, "Image7", 7080, 6000, 675, 615},
      {Kind::CheckBox, "Check1", 6720, 6240, 375, 375, 3},
      {Kind::Label, "Label1", 8520, 6240, 495, 375},
      {Kind::Picture, "Image6", 9120, 6120, 435, 450},
      {Kind::CommandButton, "cmdCheckMailbox", 0, hidden, 1200, 375, -1, forms::kNone, L"Check Mailbox"},
      {Kind::CommandButton, "cmdReadMessage", 1200, hidden, 1200, 375, -1, forms::kNone, L"Read Mail"},
      {Kind::CommandButton, "Command1", 2400, hidden, 1200, 375, -1, forms::kNone, L"Send Mail"},
      {Kind::CommandButton, "Command2", 3600, hidden, 1200, 375, -1, forms::kNone, L"Set Pop3/Smtp"},
      {Kind::CommandButton, "Command3", 4800, hidden, 1200, 375, -1, forms::kNone, L"End"},
      {Kind::CommandButton, "Command4", 6000, hidden, 1200, 375, -1, forms::kNone, L"Del Mail"},
      {Kind::CommandButton, "Command6", 7200, hidden, 1200, 375, -1, forms::kNone, L"Stop"},
      {Kind::CommandButton, "Command5", 8400, hidden, 1200, 375, -1, forms::kNone, L"<<"},
      {Kind::TextBox, "FolderStatus", 0, hidden + 480, 1200, 375},
      {Kind::TextBox, "nowfolder", 1200, hidden + 480, 1200, 375},
      {Kind::TextBox, "nowfolder2", 2400, hidden + 480, 1200, 375},
      {Kind::ListBox, "List1", 3600, hidden + 480, 2400, 1200},
      {Kind::ListBox, "List2", 6000, hidden + 480, 2400, 1200},
  };
  return s;
}

Form3::Form3() : forms::Form(Form3Spec()) {
  On("Form", Event::Load, [this](EventArgs&) {
    Form_Initialize();
    Form_Load();
  });
  // No handler of its own in the original layout; closing the main window
  // ends the program as End does, so no process runs on without a window.
  On("Form", Event::Unload, [](EventArgs&) { EndProgram(); });
  On("Image1", Event::MouseDown, [this](EventArgs& a) { Image1_MouseDown(a); });
  On("Image1", Event::MouseMove, [this](EventArgs& a) { Image1_MouseMove(a); });
  On("cmdCheckMailbox", Event::Click, [this](EventArgs&) { cmdCheckMailbox_Click(); });
  On("cmdReadMessage", Event::Click, [this](EventArgs&) { cmdReadMessage_Click(); });
  On("lstMessages", Event::DblClick, [this](EventArgs&) { cmdReadMessage_Click(); });
  On("Command1", Event::Click, [this](EventArgs&) { Command1_Click(); });
  On("Command2", Event::Click, [this](EventArgs&) { Command2_Click(); });
  On("Command3", Event::Click, [](EventArgs&) { EndProgram(); });
  On("Command4", Event::Click, [this](EventArgs&) { Command4_Click(); });
  // Only sets the flag. It ends no session itself, so a running one has to look at StopReceive.
  On("Command6", Event::Click, [this](EventArgs&) { StopReceive = true; });
  On("Command5", Event::Click, [](EventArgs&) {});
  On("lstMessages", Event::KeyDown, [this](EventArgs& a) {
    if (a.keyCode == 46) Command4_Click();
  });
  On("lstMessages", Event::Click, [this](EventArgs&) { SetText("nowfolder2", L""); });
  WirePictureButtons(
      *this, {{"Image2", L"a2", L"a1"}, {"Image3", L"b2", L"b1"}, {"Image4", L"c2", L"c1"}, {"Image5", L"d2", L"d1"}});
}

void Form3::Form_Initialize() {
  SetCaption(L"KXMail");
  SetPictureById("Image1", 101);
  SetPictureByName("Image2", L"a2");
  SetPictureByName("Image3", L"b2");
  SetPictureByName("Image4", L"c2");
  SetPictureByName("Image5", L"d2");
  SetPictureByName("Image7", L"servermail");
  SetPictureByName("Image6", L"mark");
  SetToolTip("Image2", forms::LoadResString(114));
  SetToolTip("Image3", forms::LoadResString(115));
  SetToolTip("Image4", forms::LoadResString(116));
  SetToolTip("Image5", forms::LoadResString(117));
  SetToolTip("Image7", forms::LoadResString(124));
  SetFont("Combo1", L"System", 9.75, true);
  SetFont("lstMessages", L"Terminal", 9, true, OEM_CHARSET);
  RefillAccounts();
}

void Form3::Form_Load() {
  SetProgressRange("ProgressBar1", 0, 6);
  SetProgress("ProgressBar1", 0);
  // A fresh load starts with the toolbar free; a flag left set would make Image1_MouseDown ignore
  // every zone but Stop.
  ToolbarBusy = false;
  if (MailFolderReflsh) MailFolderReflsh();
}

// Called from this form's own load as well as from the settings window, so Create must answer true
// for a window that is already there or still loading; otherwise Combo1 is not filled.
void Form3::RefillAccounts() {
  if (!Create()) return;
  ClearList("Combo1");
  // Empty titles are added too. Skipping them would shift the lines, and ChosenAccount uses the
  // line index as the slot number.
  for (const vqmail::AccountSlot& slot : vqmail::MailAccount) AddItem("Combo1", slot.Title);
}

// Gives null when nothing is chosen or the chosen title is empty, so a slot without a title cannot
// be used for mail even if its other fields are filled. The pointer leads into MailAccount itself,
// so a later save changes what it shows.
const vqmail::AccountSlot* Form3::ChosenAccount() const {
  const int i = ListIndex("Combo1");
  if (Text("Combo1").empty() || i < 0 || i >= vqmail::kAccountSlots) return nullptr;
  return &vqmail::MailAccount[i];
}

void Form3::Image1_MouseDown(EventArgs& a) {
  const int zone = vqmail::ToolbarZone(a.x, a.y);
  if (ToolbarBusy) {
    // A check started here is running: only Stop is taken.
    if (zone == vqmail::kZoneStop) Raise("Command6", Event::Click);
    return;
  }
  switch (zone) {
    case vqmail::kZoneCheckMailbox:
      // Set before the click is raised, because cmdCheckMailbox_Click clears the flag and the
      // pointer again when no session starts. When one does start, both stay set, and the code
      // that ends the session has to reset them.
      ToolbarBusy = true;
      forms::SetMousePointer(forms::Pointer::Hourglass);
      Raise("cmdCheckMailbox", Event::Click);
      break;
    case vqmail::kZoneSend:
      Raise("Command1", Event::Click);
      break;
    case vqmail::kZoneStop:
      Raise("Command6", Event::Click);
      break;
    case vqmail::kZoneSet:
      Raise("Command2", Event::Click);
      break;
    case vqmail::kZoneDelMail:
      Raise("Command4", Event::Click);
      break;
    case vqmail::kZoneEnd:
      Raise("Command3", Event::Click);
      break;
    default:
      break;
  }
}

void Form3::Image1_MouseMove(EventArgs& a) {
  // The plain picture goes back first, so moving from a zone to a gap between zones removes the
  // highlight. In a gap the tool tip keeps its last text, as there is no string to load for zone
  // 0.
  SetPictureById("Image1", 101);
  const int zone = vqmail::ToolbarZone(a.x, a.y);
  if (zone) {
    SetPictureById("Image1", vqmail::ToolbarHoverBitmap(zone));
    SetToolTip("Image1", forms::LoadResString(vqmail::ToolbarToolTipString(zone)));
  }
}

void Form3::cmdCheckMailbox_Click() {
  // Undoes what Image1_MouseDown set before raising this click. Each path that starts no session
  // must call it, or the toolbar would keep taking only Stop.
  auto stopBusy = [this] {
    ToolbarBusy = false;
    forms::SetMousePointer(forms::Pointer::Default);
  };
  const vqmail::AccountSlot* a = ChosenAccount();
  // The SMTP host is not asked for here, since receiving needs only the POP3 side; Command4_Click
  // does require it.
  if (!a || a->Pop3Host.empty() || a->UserName.empty() || a->Password.empty()) {
    stopBusy();
    return;
  }
  // Without a session that can start there is nothing to wait for.
  if (!StartReceiveSession || !StartReceiveSession()) stopBusy();
}

// FolderStatus picks the source. In mode "S" the viewer is called with the index alone; in mode
// "F" the message is first read through the hook and put into the arrays at that index. Any other
// mode does nothing.
void Form3::cmdReadMessage_Click() {
  const int i = ListIndex("lstMessages");
  if (i < 0) return;
  const std::wstring mode = Text("FolderStatus");
  if (mode == L"S") {
    if (ShowMailViewer) ShowMailViewer(i);
  } else if (mode == L"F") {
    if (!ReadFolderMessage) return;
    std::optional<std::wstring> raw = ReadFolderMessage(i);
    if (!raw) return;
    const auto split = vqmail::MailData::ParseMailHeader(*raw);
    // The parts are used by position: 0 is the subject, 2 the sender and 3 the body. ArrayBuffer
    // is shared and keeps the parts of the message parsed last.
    for (size_t k = 0; k < 4; ++k) ArrayBuffer[k] = split[k];
    // The list may hold more lines than the arrays have entries, so they are grown before index i
    // is written.
    EnsureMessageEntry(static_cast<size_t>(i));
    MailRawText[i] = *raw;
    MailBodyText[i] = ArrayBuffer[3];
    MailFromText[i] = Trimmed(ArrayBuffer[2]);
    MailSubjectText[i] = ArrayBuffer[0];
    if (ShowMailViewer) ShowMailViewer(i);
  }
}

void Form3::Command1_Click() {
  forms::Form* compose = GetForm("Form1");
  // Leaves before Hide, so the main window stays visible when there is no compose window to show.
  if (!compose) return;
  // The compose form is kept between uses, so the texts of the previous message are cleared here.
  for (const char* box : {"MailTo", "MailSubject", "MailDate", "txtAttachment"}) compose->SetText(box, L"");
  compose->Show();
  Hide();
}

void Form3::Command2_Click() {
  form2().Show();
  Hide();
}

// Mode "S" needs a complete account, SMTP host included, before the session hook is called; mode
// "F" needs none. Neither hook is given an index, and the check on ListIndex only makes sure that
// a line is chosen.
void Form3::Command4_Click() {
  if (ListIndex("lstMessages") < 0) return;
  const std::wstring mode = Text("FolderStatus");
  if (mode == L"S") {
    const vqmail::AccountSlot* a = ChosenAccount();
    if (!a || a->Pop3Host.empty() || a->SmtpHost.empty() || a->UserName.empty() || a->Password.empty()) return;
    if (StartDeleteSession) StartDeleteSession();
  } else if (mode == L"F") {
    if (DeleteFolderMessages) DeleteFolderMessages();
  }
}

// ------------------------------------------------------------------- Form6

forms::FormSpec Form6Spec() {
  forms::FormSpec s;
  s.name = "Form6";
  s.clientWidth = 9870;
  s.clientHeight = 7305;
  s.controls = {
      {Kind::TextBox, "Text1", 1440, 240, 5775, 375, 0, forms::kNone, nullptr, 40},
      {Kind::TextBox, "Text2", 1440, 840, 5775, 375, 1, forms::kNone, nullptr, 40},
      {Kind::ListBox, "List1", 120, 1680, 9495, 5070, 2},
      {Kind::PictureButton, "Image1", 7440, 840, 1065, 525},
      {Kind::PictureButton, "Image2", 8640, 840, 1065, 525},
      {Kind::PictureButton, "Image3", 7440, 240, 1065, 510},
      {Kind::PictureButton, "Image4", 8640, 240, 1065, 510},
      {Kind::Picture, "Image5", 360, 120, 915, 1155},
  };
  return s;
}

Form6::Form6() : forms::Form(Form6Spec()) {
  On("Form", Event::Load, [this](EventArgs&) { Form_Load(); });
  On("Image4", Event::Click, [this](EventArgs&) { Image4_Click(); });
  On("Image1", Event::Click, [this](EventArgs&) { Image1_Click(); });
  On("Image3", Event::Click, [this](EventArgs&) { Image3_Click(); });
  On("List1", Event::DblClick, [this](EventArgs&) { Image3_Click(); });
  // Closing unloads; posted so the control that was clicked is gone after
  // its own message has been handled.
  On("Image2", Event::Click, [this](EventArgs&) { PostMessageW(hwnd(), WM_CLOSE, 0, 0); });
  WirePictureButtons(*this, {{"Image1", L"delete1", L"delete2"},
                             {"Image2", L"close1", L"close2"},
                             {"Image3", L"arrow1", L"arrow2"},
                             {"Image4", L"save1", L"save2"}});
}

// Runs again after each close, because closing unloads the window. Pictures, font and contacts are
// therefore all set here and not in the constructor.
void Form6::Form_Load() {
  SetBackgroundPicture(forms::BitmapByName(L"bookback"));
  SetToolTip("Image1", forms::LoadResString(123));
  SetToolTip("Image2", forms::LoadResString(105));
  SetToolTip("Image3", forms::LoadResString(121));
  SetToolTip("Image4", forms::LoadResString(122));
  SetPictureById("Image5", 1001);
  SetPictureByName("Image1", L"delete1");
  SetPictureByName("Image2", L"close1");
  SetPictureByName("Image3", L"arrow1");
  SetPictureByName("Image4", L"save1");
  SetCaption(forms::LoadResString(103));
  // Fixed pitch, so the name column lines up behind the padded addresses.
  SetFont("List1", L"Courier New", 9, false, DEFAULT_CHARSET, true);
  LoadContacts();
}

// A missing file is the normal state before the first contact is saved, so it gives an empty list
// without a message; only a file that is there but cannot be read is reported.
void Form6::LoadContacts() {
  ClearList("List1");
  const std::wstring path = ProgramFile(L"dbt.tt1");
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;  // no address book yet
  std::string bytes;
  if (!vqmail::ReadWholeFile(path, bytes)) {
    ReportFileError(203, path, GetLastError());
    return;
  }
  ShowEntries(vqmail::ParseContactsFile(bytes));
}

bool Form6::SaveContacts(const std::vector<std::wstring>& entries) {
  const std::wstring path = ProgramFile(L"dbt.tt1");
  uint32_t error = 0;
  if (!vqmail::ReplaceFileWith(path, vqmail::ContactsFileBytes(entries), &error)) {
    ReportFileError(202, path, error);
    return false;
  }
  return true;
}

// The list box is the only copy of the contacts in memory, so the entries to be saved are read
// back from it, in the order of its lines.
std::vector<std::wstring> Form6::Entries() const {
  std::vector<std::wstring> entries;
  const int n = ListCount("List1");
  for (int i = 0; i < n; ++i) entries.push_back(ListItem("List1", i));
  return entries;
}

void Form6::ShowEntries(const std::vector<std::wstring>& entries) {
  ClearList("List1");
  for (const std::wstring& e : entries) AddItem("List1", e);
}

void Form6::Image4_Click() {
  const std::wstring address = Text("Text2");
  const std::wstring name = Text("Text1");
  if (address.empty() || name.empty()) return;
  std::vector<std::wstring> entries = Entries();
  // The name starts in a fixed column: an address of 15 bytes gets 25 blanks to reach 40, then
  // three more, so the name begins at offset 43. Equal entries are not looked for, so saving twice
  // adds two lines.
  entries.push_back(vqmail::ContactEntry(address, name));
  // The list changes only once the file holds the change.
  if (SaveContacts(entries)) AddItem("List1", entries.back());
}

void Form6::Image1_Click() {
  const int i = ListIndex("List1");
  if (i < 0) return;
  std::vector<std::wstring> entries = Entries();
  // Entries copies the lines in order, so the list index is also the index in the vector. The same
  // i is then removed from the list, once the file has been written.
  entries.erase(entries.begin() + i);
  if (SaveContacts(entries)) RemoveItem("List1", i);
}

void Form6::Image3_Click() {
  const int i = ListIndex("List1");
  if (i < 0) return;
  forms::Form* compose = GetForm("Form1");
  if (!compose) return;
  // Appends to the recipients already there: with a in the box and b chosen it becomes "a;b". Only
  // the part before the first blank of the entry is used, which drops the padding and the name.
  // The compose window is made if needed but not shown here.
  compose->SetText("MailTo",
                   vqmail::AddRecipient(compose->Text("MailTo"), vqmail::ContactAddress(ListItem("List1", i))));
}

// ----------------------------------------------------- compose stand-in

forms::FormSpec ComposeStandInSpec() {
  forms::FormSpec s;
  s.name = "Form1";
  s.clientWidth = 8760;
  s.clientHeight = 4800;
  // Command1_Click clears the first four boxes by these names and the address book fills "MailTo",
  // so a registered "Form1" needs controls with the same names.
  s.controls = {
      {Kind::TextBox, "MailTo", 1560, 720, 4455, 495, 0},
      {Kind::TextBox, "MailSubject", 1560, 1320, 4455, 495, 1},
      {Kind::MultiLineText, "MailDate", 1560, 1920, 4455, 1575, 2},
      {Kind::TextBox, "txtAttachment", 1560, 3600, 4455, 495, -1, forms::kDisabled},
      {Kind::PictureButton, "Image6", 6360, 120, 1065, 510},
      {Kind::PictureButton, "Image2", 7560, 840, 1065, 525},
  };
  return s;
}

}  // namespace kxmail
