/*
 * Runs the compose window and both mail sessions of the client. Form1 gathers recipient, account,
 * texts and an encoded attachment into an SmtpJob and hands it to sender_, which works back
 * through Form1 as its socket and its window. MainWindowSession does the same for receiving and
 * deleting: pop3's events go into the Pop3Client, whose calls come back as changes to form3's
 * lists, labels and progress bar. Form1 and the client both pump window messages while at work, so
 * clicks can arrive in the middle of a session; sending_ and StopReceive exist for that.
 * AttachPop3Session must run before form3's receive and delete hooks have any effect.
 */
#include "kxmail_network.h"

#include <commdlg.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "ansi_code_page.h"
#include "client_files.h"
#include "kxmail_app.h"
#include "kxmail_forms.h"
#include "message_arrays.h"
#include "pop3_client.h"

namespace kxmail {

using forms::Event;
using forms::EventArgs;
using forms::Kind;

// ------------------------------------------------------------------ Form1

forms::FormSpec Form1Spec() {
  forms::FormSpec s;
  s.name = "Form1";
  s.clientWidth = 8760;
  s.clientHeight = 8400;
  // The order of the rows counts: a control's id is 1000 plus its position here, so Image7 gets
  // 1000 and Combo1 1001. A row put in the middle shifts the ids of those after it.
  s.controls = {
      {Kind::Picture, "Image7", 240, 120, 1200, 4500},
      {Kind::DropDownList, "Combo1", 1560, 240, 4455, 360, 5},
      {Kind::TextBox, "MailTo", 1560, 720, 4455, 495, 1},
      {Kind::TextBox, "MailSubject", 1560, 1320, 4455, 495, 2},
      {Kind::MultiLineText, "MailDate", 1560, 1920, 4455, 1575, 3},
      {Kind::TextBox, "txtAttachment", 1560, 3600, 4455, 495, 4, forms::kDisabled},
      {Kind::ProgressBar, "ProgressBar1", 1560, 4320, 4455, 495},
      {Kind::ListBox, "List1", 600, 5520, 4695, 2595, 0},
      {Kind::PictureButton, "Image6", 6360, 120, 1065, 510},
      {Kind::PictureButton, "Image4", 6360, 840, 1065, 510},
      {Kind::PictureButton, "Image5", 6360, 3600, 1200, 615},
      {Kind::PictureButton, "Image1", 7560, 120, 1065, 495},
      {Kind::PictureButton, "Image2", 7560, 840, 1065, 525},
      {Kind::PictureButton, "Image3", 7560, 1560, 1065, 510, -1, forms::kDisabled},
  };
  return s;
}

namespace {
// Used twice: the constructor wires the pressed and released pictures from it, and Form_Initialize
// puts up the released ones.
const PictureButton kPictures[] = {{"Image1", L"send1", L"send2"},   {"Image2", L"close1", L"close2"},
                                   {"Image3", L"clear1", L"clear2"}, {"Image4", L"outlook1", L"outlook2"},
                                   {"Image5", L"drop1", L"drop2"},   {"Image6", L"abook1", L"abook2"}};

// The To label of Image7, in its own twips (bounds excluded).
bool InToZone(int x, int y) { return x > 0 && x < 1000 && y > 800 && y < 1200; }
}  // namespace

Form1::Form1() : forms::Form(Form1Spec()) {
  On("Form", Event::Load, [this](EventArgs&) { Form_Initialize(); });
  On("Form", Event::MouseMove, [](EventArgs&) { forms::SetMousePointer(forms::Pointer::Default); });
  // The close box does what the close picture does: a hidden main window
  // and an unloaded compose window would leave the program with no window.
  On("Form", Event::Unload, [this](EventArgs& a) {
    a.cancel = true;
    Image2_Click();
  });
  On("Image1", Event::Click, [this](EventArgs&) { Image1_Click(); });
  On("Image2", Event::Click, [this](EventArgs&) { Image2_Click(); });
  On("Image4", Event::Click, [](EventArgs&) {
    if (forms::Form* picker = GetForm("Form5")) picker->Show();
  });
  On("Image5", Event::Click, [this](EventArgs&) { Image5_Click(); });
  On("Image6", Event::Click, [](EventArgs&) { ShowAddressBook(); });
  // WirePictureButtons takes an initializer list, which an array does not convert to, so the
  // entries go in as lists of one.
  for (const PictureButton& p : kPictures) WirePictureButtons(*this, {p});
  On("Image7", Event::MouseDown, [](EventArgs& a) {
    if (InToZone(a.x, a.y)) ShowAddressBook();
  });
  On("Image7", Event::MouseMove, [this](EventArgs& a) { Image7_MouseMove(a); });

  // The announced size is not needed: GetData hands over what has arrived, and the sender gets it
  // as one piece, which need not be a whole reply line.
  Winsock1.OnDataArrival = [this](size_t) { sender_.OnDataArrival(Winsock1.GetData()); };
  // Errors end the session through the sender's error path, silently.
  Winsock1.OnError = [](int, const std::string&) {};
}

void Form1::Form_Initialize() {
  SetPictureById("Image7", 1003);
  for (const PictureButton& p : kPictures) SetPictureByName(p.control, p.released);
  SetToolTip("Image1", forms::LoadResString(101));
  SetToolTip("Image2", forms::LoadResString(105));
  SetToolTip("Image3", forms::LoadResString(102));
  SetToolTip("Image4", forms::LoadResString(104));
  SetToolTip("Image5", forms::LoadResString(106));
  SetToolTip("Image6", forms::LoadResString(103));
  SetCaption(forms::LoadResString(101));
  ClearList("Combo1");
  // Untitled slots are added too, so that a line's index in Combo1 equals its slot in MailAccount.
  // Image1_Click and SendMail index the table with ListIndex and would pick the wrong account if
  // empty titles were left out.
  for (int i = 0; i < vqmail::kAccountSlots; ++i) AddItem("Combo1", vqmail::MailAccount[i].Title);
  SetProgressRange("ProgressBar1", 0, 6);
}

// Sends the message once per recipient, one session after the other. Without a recipient, a titled
// account, a user name or an SMTP host it returns silently before anything is sent.
void Form1::Image1_Click() {
  // One session at a time on the one socket: a click while sending is not taken.
  if (sending_) return;
  const std::wstring to = Text("MailTo");
  if (to.empty()) return;
  const int i = ListIndex("Combo1");
  if (i < 0 || i >= vqmail::kAccountSlots || Text("Combo1").empty()) return;
  const vqmail::AccountSlot& a = vqmail::MailAccount[i];
  if (a.UserName.empty() || a.SmtpHost.empty()) return;
  // Set before the first session and held across the whole loop, because ProcessMessages runs
  // DoEvents and can deliver another click on Image1 while SendMail is still at work.
  sending_ = true;
  if (to.find(L';') != std::wstring::npos) {
    size_t start = 0;
    // With "one;two" the first pass finds the semicolon at 3, sends to "one" and sets start to 4;
    // the second finds none, sends to the rest, "two", and leaves the loop.
    for (;;) {
      const size_t semi = to.find(L';', start);
      SendMail(to.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start));
      if (semi == std::wstring::npos) break;
      start = semi + 1;
    }
  } else {
    SendMail(to);
  }
  sending_ = false;
}

// Hides the window instead of unloading it, so its texts and the chosen attachment are still there
// when it is shown again.
void Form1::Image2_Click() {
  SetProgress("ProgressBar1", 0);
  form3().Show();
  Hide();
}

void Form1::Image5_Click() {
  wchar_t file[MAX_PATH] = {};
  // Offers the last chosen name again. The buffer starts zeroed and at most MAX_PATH - 1
  // characters are copied, so a terminating zero remains.
  dialogFile_.copy(file, MAX_PATH - 1);
  const std::wstring folder = ProgramFolder();
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd();
  // The filter is a list of zero-ended strings closed by an empty one; the literal's own
  // terminator supplies that last zero.
  ofn.lpstrFilter = L" (*.*)\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = L"Add File";
  // The dialog structure keeps just the pointer, so folder has to be a named variable that lives
  // until the dialog returns.
  ofn.lpstrInitialDir = folder.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&ofn)) dialogFile_ = file;
  // Cancelled: the dialog's previous file name stands.
  if (dialogFile_.empty()) return;
  const DWORD attributes = GetFileAttributesW(dialogFile_.c_str());
  // A missing file or a folder leaves the attachment chosen earlier as it was.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  TakeAttachment(dialogFile_);
}

// Has the Encoder function of BASE64.dll write the file's Base64 text to ScratchPath and reads it
// back into AttachmentBase64. On success the path box and AttachmentBase64 belong to the same
// file; on failure both are emptied, since SendMail takes the two together.
bool Form1::TakeAttachment(const std::wstring& path) {
  SetText("txtAttachment", path);
  AttachmentBase64.clear();
  // What an earlier run left in the scratch file is never taken for this file.
  DeleteFileA(ScratchPath.c_str());
  using EncoderFn = int(__stdcall*)(const char*, const char*);
  HMODULE dll = LoadLibraryA("BASE64.dll");
  auto encoder = dll ? reinterpret_cast<EncoderFn>(reinterpret_cast<void*>(GetProcAddress(dll, "Encoder"))) : nullptr;
  bool ok = false;
  if (encoder) {
    // The encoder's return value is not used; success is judged by whether the scratch file can be
    // opened and read. That is why the old scratch file has to be gone before this call.
    encoder(vqmail::ToAnsi(path).c_str(), ScratchPath.c_str());
    std::ifstream in(ScratchPath, std::ios::binary);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      ok = !in.bad();
      AttachmentBase64 = vqmail::FromAnsi(text.str());
    }
    // Closed before the delete, because Windows does not delete a file that is still held open
    // without delete sharing.
    in.close();
    DeleteFileA(ScratchPath.c_str());
  }
  // Unloaded after the last call through encoder, whose address is invalid from here on.
  if (dll) FreeLibrary(dll);
  // Without its encoding the file cannot go out: the choice is undone and
  // the user told, rather than sending an empty attachment.
  if (!ok || (AttachmentBase64.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES && [&] {
        // An empty encoding is right for a file of zero bytes and an error for a longer one. The
        // size comes in two 32-bit halves, so both are tested: a file of exactly 4 GB has a low
        // half of 0 and a high half of 1.
        WIN32_FILE_ATTRIBUTE_DATA d{};
        return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d) && (d.nFileSizeLow | d.nFileSizeHigh) != 0;
      }())) {
    SetText("txtAttachment", L"");
    AttachmentBase64.clear();
    MessageBoxW(hwnd(), (L"The attachment could not be encoded:\r\n" + path).c_str(), L"KXMail",
                MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

void Form1::Image7_MouseMove(EventArgs& a) {
  if (!InToZone(a.x, a.y)) {
    forms::SetMousePointer(forms::Pointer::Default);
    return;
  }
  // "hand.ico" in the current folder; the system's hand when it is missing.
  HCURSOR hand = static_cast<HCURSOR>(LoadImageA(nullptr, "hand.ico", IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
  SetCursor(hand ? hand : LoadCursor(nullptr, IDC_HAND));
}

void Form1::SendMail(const std::wstring& recipient) {
  // Checked again although Image1_Click has done so, because SendMail is public and can be called
  // directly.
  const int i = ListIndex("Combo1");
  if (i < 0 || i >= vqmail::kAccountSlots) return;
  const vqmail::AccountSlot& a = vqmail::MailAccount[i];
  vqmail::SmtpJob job;
  job.smtp_host = vqmail::ToAnsi(a.SmtpHost);
  // The sender is the user name joined to the SMTP host: "alice" on smtp.example.com becomes
  // alice, the at sign and smtp.example.com.
  job.message.from = vqmail::ToAnsi(a.UserName) + "@" + job.smtp_host;
  job.message.to = vqmail::ToAnsi(recipient);
  job.message.subject = vqmail::ToAnsi(Text("MailSubject"));
  job.message.date = vqmail::Rfc5322Date(vqmail::LocalTimeAt(std::time(nullptr)));
  // The control MailDate holds the message body; the date of the message comes from the clock.
  job.message.body = vqmail::ToAnsi(Text("MailDate"));
  job.message.attachment_path = vqmail::ToAnsi(Text("txtAttachment"));
  job.message.attachment_base64 = vqmail::ToAnsi(AttachmentBase64);
  sender_.SendMail(job);
}

// Closes first, so that a socket left open by the previous recipient's session does not stand in
// the way of this one.
void Form1::Connect(const std::string& host, int port) {
  Winsock1.Close();
  Winsock1.RemoteHost = host;
  Winsock1.RemotePort = port;
  Winsock1.Connect();
}

// The sender's one-argument form. It would hide the two-argument one of forms::Form, hence the
// using declaration in the class and the qualified call here.
void Form1::SetProgress(int value) {
  SetProgressRange("ProgressBar1", 0, 6);
  forms::Form::SetProgress("ProgressBar1", value);
}

void Form1::ClearLog() { ClearList("List1"); }

void Form1::AddLog(const std::string& arrival) { AddItem("List1", vqmail::FromAnsi(arrival)); }

// Waits until input arrives or 10 ms have passed, then handles what is queued. Without the wait a
// loop calling this would keep the processor fully busy.
void Form1::ProcessMessages() {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  forms::DoEvents();
}

// ----------------------------------------------------- the POP3 session

namespace {

// Joins the POP3 client to the main window. Socket events, timer ticks and the stop command go in
// through client; the overridden methods carry its results out to form3. Handlers that call into
// the client finish with Sync, so the window's public fields match the session afterwards.
class MainWindowSession : public vqmail::Pop3Window {
 public:
  MainWindowSession() {
    // EnsureMessageEntry takes an index, not a count, hence the minus one.
    EnsureMessageEntry(vqmail::kMessageEntries - 1);
    pop3.OnDataArrival = [this](size_t) {
      pop3.GetData(arrival_);
      client.OnDataArrival(arrival_);
      Sync();
    };
    pop3.OnError = [this](int number, const std::string& description) {
      client.OnSocketError(number, vqmail::FromAnsi(description));
      Sync();
    };
    pop3.OnClose = [this] {
      client.OnPeerClosed();
      Sync();
    };
  }

  // Starts a receive session on a cleared window; false when no account is chosen or the client
  // cannot start.
  bool Receive() {
    Form3& f = form3();
    const vqmail::AccountSlot* a = f.ChosenAccount();
    if (!a) return false;
    // Cleared before the start: the client reads this flag through StopReceive(), and one left
    // over from an earlier stop would apply to the new session.
    f.StopReceive = false;
    progress_max_ = 6;
    f.SetProgressRange("ProgressBar1", 0, 6);
    f.DeleState = false;
    f.ClearList("List1");
    f.ClearList("lstMessages");
    // "S" marks the list as showing the server's messages, the mode in which the window deletes
    // through a session instead of from a folder.
    f.SetText("FolderStatus", L"S");
    f.SetText("Label1", L"");
    f.MailCounts = 0;
    StartTimer();
    const bool started = client.StartReceive(Account(*a));
    Sync();
    return started;
  }

  // Unlike Receive, this leaves lstMessages filled, because the client asks IsMessageLineSelected
  // which of its lines to delete.
  bool Delete() {
    Form3& f = form3();
    const vqmail::AccountSlot* a = f.ChosenAccount();
    if (!a) return false;
    f.DeleState = true;
    f.ClearList("List1");
    f.SetText("Label1", L"");
    f.MailCounts = 0;
    StartTimer();
    const bool started = client.StartDelete(Account(*a));
    Sync();
    return started;
  }

  void Stop() {
    // The flag goes up before the client is told, so code that polls StopReceive() during OnStop
    // already sees the stop.
    form3().StopReceive = true;
    client.OnStop();
    Sync();
  }

  void Tick() {
    // The steady clock does not jump when the system time is changed, so time spans measured from
    // the ticks stay correct.
    client.OnTick(std::chrono::steady_clock::now());
    Sync();
  }

  // Pop3Window
  bool Connect(const std::string& host, int port) override {
    if (pop3.State() != vqplatform::WinsockControl::sckClosed) pop3.Close();
    pop3.RemoteHost = host;
    pop3.RemotePort = port;
    return pop3.Connect();
  }
  bool SendData(const std::string& bytes) override { return pop3.SendData(bytes); }
  void CloseConnection() override { pop3.Close(); }
  void AddLog(const std::wstring& arrival) override { form3().AddItem("List1", arrival); }
  int ProgressMax() override { return progress_max_; }
  void SetProgressMax(int value) override {
    progress_max_ = value;
    form3().SetProgressRange("ProgressBar1", 0, value);
  }
  int Progress() override { return form3().forms::Form::Progress("ProgressBar1"); }
  void SetProgress(int value) override { form3().forms::Form::SetProgress("ProgressBar1", value); }
  void AddMessageLine(const std::wstring& line) override { form3().AddItem("lstMessages", line); }
  int MessageLineCount() override { return form3().ListCount("lstMessages"); }
  bool IsMessageLineSelected(int index) override { return form3().Selected("lstMessages", index); }
  void RemoveMessageLine(int index) override { form3().RemoveItem("lstMessages", index); }
  // Taken by value because MailsubjectLengChang pads its argument in place; the caller's text
  // stays unpadded. A 15-character address comes back with 25 blanks added, 40 in all.
  std::wstring PadSender(std::wstring sender) override { return form3().MailsubjectLengChang(sender); }
  void ProcessEvents() override {
    // Synced before the events run, so that handlers called from DoEvents see current counts. One
    // of them may be Stop, which then enters the client while this call is still open.
    Sync();
    forms::DoEvents();
  }
  bool StopReceive() override { return form3().StopReceive; }
  void SetMessageCountLabel(const std::wstring& text) override { form3().SetText("Label1", text); }
  // Gives the toolbar and the pointer back to the user; Receive and Delete touch neither.
  void SessionEnded() override {
    form3().ToolbarBusy = false;
    forms::SetMousePointer(forms::Pointer::Default);
    Sync();
  }
  void ShowError(const std::wstring& text) override { MessageBoxW(form3().hwnd(), text.c_str(), L"KXMail", MB_OK); }

 private:
  static vqmail::Pop3Account Account(const vqmail::AccountSlot& a) {
    return {vqmail::ToAnsi(a.Pop3Host), vqmail::ToAnsi(a.UserName), vqmail::ToAnsi(a.Password)};
  }
  // The window's public fields follow the session's (ArrayBuffer is shared).
  void Sync() {
    // Copies one way, from client to window: a value written to these two fields elsewhere is
    // overwritten at the next event or tick.
    Form3& f = form3();
    f.MailCounts = client.MailCounts();
    f.DeleState = client.DeleState();
  }
  void StartTimer() {
    // One timer serves every session and runs on between them. SetTimer answers 0 on failure, so
    // the next session tries again. With no window given, ticks come through this thread's message
    // loop and stop while messages are not handled.
    if (!timer_) timer_ = SetTimer(nullptr, 0, 1000, &MainWindowSession::OnTimer);
  }
  // Static because a timer procedure has no parameter for the object; it finds it through the
  // global session.
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);

  vqplatform::WinsockControl pop3;
  std::string arrival_;  // its room goes back to the control for the next arrival
  // Has to stay above client, whose initializer uses it: members are built in the order of their
  // declaration.
  vqmail::MessageArrays arrays{MailRawText, MailBodyText, MailFromText, MailSubjectText};

 public:
  // The split goes straight into the window's ArrayBuffer: copying a large
  // body there after every arrival cost more than receiving it.
  vqmail::Pop3Client client{*this, arrays, &form3().ArrayBuffer};

 private:
  // The client asks for the maximum through ProgressMax, which answers from here, so this and the
  // bar's range have to be changed together.
  int progress_max_ = 6;
  UINT_PTR timer_ = 0;
};

MainWindowSession* session = nullptr;

void CALLBACK MainWindowSession::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (session) session->Tick();
}

}  // namespace

// Further calls keep the existing session and its socket and set the hooks again. The hooks use
// the global pointer, so the session has to be created before they can run.
void AttachPop3Session() {
  if (!session) session = new MainWindowSession();  // lives as long as the program
  Form3& f = form3();
  f.StartReceiveSession = [] { return session->Receive(); };
  f.StartDeleteSession = [] { return session->Delete(); };
  f.On("Command6", Event::Click, [](EventArgs&) { session->Stop(); });
}

namespace {
// Defining this object is what enlists the feature: its function makes Form1 available by name and
// connects form3 to the POP3 session.
Feature networkFeature([] {
  RegisterFormFactory("Form1", [] { return std::make_unique<Form1>(); });
  AttachPop3Session();
});
}  // namespace

}  // namespace kxmail
