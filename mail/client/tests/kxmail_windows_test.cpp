// KXMail's main window and address book in this process, with the
// program's own resources: toolbar clicks on and beside every zone bound,
// the busy toolbar, hover pictures and tooltips, the padded column in a
// real double-byte code page, and the address book with its file.
#include "ansi_code_page.h"
#include "client_files.h"
#include "kxmail_app.h"
#include "kxmail_forms.h"
#include "message_arrays.h"
#include "program_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using forms::Event;
using forms::EventArgs;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A press and release on a picture.
void ClickPicture(forms::Form& f, const char* name) {
  SendMessageW(f.Control(name), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  SendMessageW(f.Control(name), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
}

void ClickLine(forms::Form& f, const char* name, int index, bool twice = false) {
  HWND list = f.Control(name);
  const int h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  const LPARAM at = MAKELPARAM(8, h * index + h / 2);
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  SendMessageW(list, WM_LBUTTONUP, 0, at);
  if (twice) {
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
  }
}

// Dismisses the next message box of this process from another thread and
// answers its text.
class BoxDismisser {
 public:
  BoxDismisser()
      : thread_([this] {
          HWND box = vqtest::WaitForDialog(GetCurrentProcessId(), {}, 10000);
          if (!box) return;
          char text[512] = {0};
          GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
          text_ = text;
          PostMessageA(box, WM_COMMAND, IDOK, 0);
        }) {}
  std::string Wait() {
    thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

// The system's conversion for code page 936: a real double-byte page.
class CodePage936 final : public vqmail::AnsiCodePage {
 public:
  std::string ToAnsi(std::wstring_view text) const override {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
  }
  std::wstring FromAnsi(std::string_view bytes) const override {
    if (bytes.empty()) return {};
    const int n = MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
  }
};

class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int i = 0; i < 10; ++i) vqmail::MailAccount[i] = {};
    vqmail::MailAccount[2] = {L"pop.example.com", L"smtp.example.com", L"alice", L"s3cret", L"Work"};
    vqmail::MailAccount[5].Title = L"No password";
  }
  void SetUp() override {
    form_ = &kxmail::form3();
    ASSERT_TRUE(form_->Create());
    form_->Show();
    form_->ToolbarBusy = false;
    form_->StopReceive = false;
    form_->StartReceiveSession = nullptr;
    form_->SetListIndex("Combo1", -1);
  }
  // Replaces the command routines with recorders until the test ends.
  void SpyOnCommands() {
    for (const char* c : {"cmdCheckMailbox", "Command1", "Command2", "Command3", "Command4", "Command6"}) {
      saved_.emplace_back(c, form_->HandlerOf(c, Event::Click));
      form_->On(c, Event::Click, [this, c](EventArgs&) { ran_.push_back(c); });
    }
  }
  void TearDown() override {
    for (auto& [c, h] : saved_) form_->On(c, Event::Click, h);
    saved_.clear();
  }
  void Press(int px, int py) {
    SendMessageW(form_->Control("Image1"), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(px, py));
    SendMessageW(form_->Control("Image1"), WM_LBUTTONUP, 0, MAKELPARAM(px, py));
  }
  kxmail::Form3* form_ = nullptr;
  std::vector<std::string> ran_;
  std::vector<std::pair<const char*, forms::Handler>> saved_;
};

TEST_F(MainWindow, LayoutAndResources) {
  RECT client;
  GetClientRect(form_->hwnd(), &client);
  EXPECT_EQ(client.right, forms::TwipsToPixels(9855, form_->dpi()));
  EXPECT_EQ(client.bottom, forms::TwipsToPixels(6825, form_->dpi()));
  EXPECT_EQ(form_->Caption(), L"KXMail");
  EXPECT_EQ(form_->Picture("Image1"), forms::BitmapById(101));
  BITMAP bm{};
  GetObject(forms::BitmapById(101), sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 648);
  EXPECT_EQ(bm.bmHeight, 89);
  for (UINT id = 102; id <= 107; ++id) EXPECT_NE(forms::BitmapById(id), nullptr) << id;
  EXPECT_EQ(form_->ToolTip("Image2"), L"Create New Folder");
  EXPECT_EQ(form_->ToolTip("Image3"), L"Delete  Folder");
  EXPECT_EQ(form_->ToolTip("Image7"), L"delete server mail");
  // Ten titles, empty ones included: list position = slot.
  ASSERT_EQ(form_->ListCount("Combo1"), 10);
  EXPECT_EQ(form_->ListItem("Combo1", 2), L"Work");
  EXPECT_EQ(form_->ListItem("Combo1", 0), L"");
  EXPECT_EQ(form_->Progress("ProgressBar1"), 0);
  // Hidden routines and state fields lie below the inner area.
  RECT r;
  GetWindowRect(form_->Control("FolderStatus"), &r);
  MapWindowPoints(nullptr, form_->hwnd(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_GE(r.top, client.bottom);
}

// At 96 dots per inch a pixel is 15 twips: bounds at 270, 1650, 3990, 5130
// and 6540 (and y = 120) fall on a pixel; 2860, 7850 (and y = 1100) between two.
TEST_F(MainWindow, ToolbarClicksOnAndBesideEveryBound) {
  if (form_->dpi() != 96) GTEST_SKIP() << "pixel table made for 96 dpi";
  SpyOnCommands();
  struct Case {
    int px, py;
    const char* command;  // null: nothing runs
  };
  const std::vector<Case> cases = {
      {17, 30, nullptr},     {18, 30, nullptr},     {19, 30, "cmdCheckMailbox"}, {109, 30, "cmdCheckMailbox"},
      {110, 30, nullptr},    {111, 30, "Command1"}, {190, 30, "Command1"},       {191, 30, "Command6"},
      {265, 30, "Command6"}, {266, 30, nullptr},    {267, 30, "Command2"},       {341, 30, "Command2"},
      {342, 30, nullptr},    {343, 30, "Command4"}, {435, 30, "Command4"},       {436, 30, nullptr},
      {437, 30, "Command3"}, {523, 30, "Command3"}, {524, 30, nullptr},          {600, 30, nullptr},
      {60, 7, nullptr},      {60, 8, nullptr},      {60, 9, "cmdCheckMailbox"},  {60, 73, "cmdCheckMailbox"},
      {60, 74, nullptr},     {60, 88, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
    ran_.clear();
    form_->ToolbarBusy = false;
    Press(c.px, c.py);
    if (c.command) {
      ASSERT_EQ(ran_.size(), 1u);
      EXPECT_EQ(ran_[0], c.command);
    } else {
      EXPECT_TRUE(ran_.empty());
    }
  }
  // Check Mailbox marks the toolbar busy with the hourglass before its routine runs.
  form_->ToolbarBusy = false;
  Press(60, 30);
  EXPECT_TRUE(form_->ToolbarBusy);
  EXPECT_EQ(forms::MousePointer(), forms::Pointer::Hourglass);
  forms::SetMousePointer(forms::Pointer::Default);
  form_->ToolbarBusy = false;
}

TEST_F(MainWindow, BusyToolbarTakesOnlyStop) {
  // The window's own routines, with a receive session that starts.
  form_ = &kxmail::form3();
  int sessions = 0;
  form_->StartReceiveSession = [&] {
    ++sessions;
    return true;
  };
  // No account chosen: nothing starts and the toolbar is free again.
  Press(60, 30);
  EXPECT_EQ(sessions, 0);
  EXPECT_FALSE(form_->ToolbarBusy);
  EXPECT_EQ(forms::MousePointer(), forms::Pointer::Default);
  // An account without a password: the same.
  form_->SetListIndex("Combo1", 5);
  Press(60, 30);
  EXPECT_EQ(sessions, 0);
  EXPECT_FALSE(form_->ToolbarBusy);
  // A complete account: the session starts and the toolbar stays busy.
  form_->SetListIndex("Combo1", 2);
  Press(60, 30);
  EXPECT_EQ(sessions, 1);
  EXPECT_TRUE(form_->ToolbarBusy);
  EXPECT_EQ(forms::MousePointer(), forms::Pointer::Hourglass);

  SpyOnCommands();
  for (int px : {60, 150, 300, 400, 480}) Press(px, 30);  // Check, Send, Set, Del Mail, End
  EXPECT_TRUE(ran_.empty());
  EXPECT_FALSE(form_->StopReceive);
  form_->On("Command6", Event::Click, saved_.back().second);  // the window's own Stop
  Press(230, 30);
  EXPECT_TRUE(form_->StopReceive);
  EXPECT_TRUE(form_->ToolbarBusy);
  form_->ToolbarBusy = false;
  forms::SetMousePointer(forms::Pointer::Default);
}

TEST_F(MainWindow, HoverShowsTheZonesPictureAndTooltip) {
  const UINT bitmaps[] = {102, 103, 104, 105, 106, 107};
  const wchar_t* tips[] = {L"Receive Mail", L"Send Mail", L"Stop Receive Mail", L"Tools", L"Delete Mail", L"exit"};
  const int xs[] = {60, 150, 230, 300, 400, 480};
  for (int z = 0; z < 6; ++z) {
    SendMessageW(form_->Control("Image1"), WM_MOUSEMOVE, 0, MAKELPARAM(xs[z], 30));
    EXPECT_EQ(form_->Picture("Image1"), forms::BitmapById(bitmaps[z])) << z;
    EXPECT_EQ(form_->ToolTip("Image1"), tips[z]) << z;
  }
  // Outside every zone: the plain strip; the tooltip stays as it was.
  SendMessageW(form_->Control("Image1"), WM_MOUSEMOVE, 0, MAKELPARAM(600, 30));
  EXPECT_EQ(form_->Picture("Image1"), forms::BitmapById(101));
  EXPECT_EQ(form_->ToolTip("Image1"), L"exit");
  SendMessageW(form_->Control("Image1"), WM_MOUSEMOVE, 0, MAKELPARAM(110, 30));  // on a bound
  EXPECT_EQ(form_->Picture("Image1"), forms::BitmapById(101));
  vqtest::SaveScreenshot(form_->hwnd(), "kxmail_form3_hover");
}

TEST_F(MainWindow, ReadAndDeleteBeforeAnythingIsListedDoNothing) {
  int viewer = 0, deletes = 0;
  form_->ShowMailViewer = [&](int) { ++viewer; };
  form_->StartDeleteSession = [&] {
    ++deletes;
    return true;
  };
  form_->Raise("cmdReadMessage", Event::Click);
  form_->Raise("Command4", Event::Click);
  EXPECT_EQ(viewer, 0);
  EXPECT_EQ(deletes, 0);
  // Listed in session mode: Read opens the viewer; Delete needs the SMTP host too.
  form_->SetText("FolderStatus", L"S");
  form_->AddItem("lstMessages", L"line");
  form_->SetListIndex("lstMessages", 0);
  form_->Raise("cmdReadMessage", Event::Click);
  EXPECT_EQ(viewer, 1);
  form_->SetListIndex("Combo1", 2);
  SendMessageW(form_->Control("lstMessages"), WM_KEYDOWN, VK_DELETE, 0);  // the Delete key
  EXPECT_EQ(deletes, 1);
  vqmail::MailAccount[2].SmtpHost.clear();
  form_->Raise("Command4", Event::Click);
  EXPECT_EQ(deletes, 1);
  vqmail::MailAccount[2].SmtpHost = L"smtp.example.com";
  form_->ClearList("lstMessages");
  form_->SetText("FolderStatus", L"");
  form_->ShowMailViewer = nullptr;
  form_->StartDeleteSession = nullptr;
}

// Folder mode: the message file is read through the store's hook, split
// into the arrays at the line's index (past entry 1050 the arrays grow) and
// shown.
TEST_F(MainWindow, ReadMailInAFolderListingBeyondTheArrays) {
  std::vector<int> shown, read;
  form_->ReadFolderMessage = [&](int i) -> std::optional<std::wstring> {
    read.push_back(i);
    return std::wstring(L"From: Joe <joe@example.com>\r\nSubject: =?utf-8?B?SGk=?=\r\n\r\nbody text");
  };
  form_->ShowMailViewer = [&](int i) { shown.push_back(i); };
  form_->SetText("FolderStatus", L"F");
  SendMessageW(form_->Control("lstMessages"), WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < 1100; ++i) form_->AddItem("lstMessages", L"line " + std::to_wstring(i));
  form_->SetListIndex("lstMessages", 1060);
  form_->Raise("cmdReadMessage", Event::Click);
  ASSERT_EQ(read, std::vector<int>{1060});
  ASSERT_EQ(shown, std::vector<int>{1060});
  ASSERT_GT(kxmail::MailRawText.size(), 1060u);
  EXPECT_EQ(kxmail::MailBodyText[1060], L"body text");
  EXPECT_EQ(kxmail::MailFromText[1060], L"joe@example.com");       // trimmed
  EXPECT_EQ(kxmail::MailSubjectText[1060], L" =?utf-8?B?SGk=?=");  // not decoded here
  EXPECT_EQ(form_->ArrayBuffer[3], L"body text");
  // A file that cannot be read opens nothing.
  form_->ReadFolderMessage = [&](int) -> std::optional<std::wstring> { return std::nullopt; };
  form_->SetListIndex("lstMessages", 3);
  form_->Raise("cmdReadMessage", Event::Click);
  EXPECT_EQ(shown.size(), 1u);
  form_->ClearList("lstMessages");
  SendMessageW(form_->Control("lstMessages"), WM_SETREDRAW, TRUE, 0);
  form_->SetText("FolderStatus", L"");
  form_->ReadFolderMessage = nullptr;
  form_->ShowMailViewer = nullptr;
}

TEST(ListColumn, AnsiAndDoubleByteUnderThePlatform) {
  std::wstring ansi = L"B\u00fcro";  // one byte a character in the system's page
  EXPECT_EQ(kxmail::form3().MailsubjectLengChang(ansi), L"B\u00fcro" + std::wstring(36, L' '));
  EXPECT_EQ(ansi.size(), 40u);
  CodePage936 page;
  vqmail::UseAnsiCodePage(&page);
  std::wstring twenty;
  for (int i = 0; i < 20; ++i) twenty += static_cast<wchar_t>(0x4E2D);  // 中, two bytes in 936
  std::wstring padded = twenty;
  EXPECT_EQ(kxmail::form3().MailsubjectLengChang(padded), twenty);  // exactly 40 bytes
  std::wstring mixed = L"ab\u4E2D";
  EXPECT_EQ(kxmail::form3().MailsubjectLengChang(mixed), L"ab\u4E2D" + std::wstring(36, L' '));
  std::wstring nineteen = twenty.substr(1);
  EXPECT_EQ(kxmail::form3().MailsubjectLengChang(nineteen), twenty.substr(1) + L"  ");
  vqmail::UseAnsiCodePage(nullptr);
}

class AddressBook : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(vqtest::ArtifactDir()) / "kxmail-book";
    std::error_code ec;
    fs::remove_all(folder_, ec);
    fs::create_directories(folder_);
    kxmail::SetProgramFolderForTesting(folder_.wstring());
    compose_ = kxmail::GetForm("Form1");
    ASSERT_NE(compose_, nullptr);
    compose_->SetText("MailTo", L"");
    Open();
  }
  void TearDown() override {
    kxmail::form6().Unload();
    kxmail::SetProgramFolderForTesting(L"");
  }
  void Open() {
    kxmail::form6().Unload();
    kxmail::ShowAddressBook();
    ASSERT_TRUE(book().Created());
  }
  kxmail::Form6& book() { return kxmail::form6(); }
  void Add(const std::wstring& name, const std::wstring& address) {
    book().SetText("Text1", name);
    book().SetText("Text2", address);
    ClickPicture(book(), "Image4");
  }
  fs::path File() const { return folder_ / "dbt.tt1"; }
  fs::path folder_;
  forms::Form* compose_ = nullptr;
};

TEST_F(AddressBook, AddDeleteAndTheFile) {
  EXPECT_EQ(book().Caption(), L"Address Book");
  EXPECT_EQ(book().ToolTip("Image1"), L"Delete Contact");
  EXPECT_EQ(book().ToolTip("Image3"), L"Add Contact");
  EXPECT_EQ(book().ToolTip("Image4"), L"Create New Contact");
  EXPECT_EQ(book().ListCount("List1"), 0);
  EXPECT_FALSE(fs::exists(File()));

  Add(L"Joe", L"joe@example.com");
  const std::wstring joe = L"joe@example.com" + std::wstring(28, L' ') + L"Joe";
  ASSERT_EQ(book().ListCount("List1"), 1);
  EXPECT_EQ(book().ListItem("List1", 0), joe);
  // Quote, 64 Base64 characters of the 46 bytes, quote, CR LF.
  const std::string one = ReadAll(File());
  ASSERT_EQ(one.size(), 68u);
  EXPECT_EQ(one.substr(0, 5), "\"am9l");
  EXPECT_EQ(one.substr(65), "\"\r\n");
  EXPECT_EQ(book().Text("Text1"), L"Joe");  // the boxes keep their texts

  // Either box empty: nothing is added.
  Add(L"", L"x@example.com");
  Add(L"X", L"");
  EXPECT_EQ(book().ListCount("List1"), 1);

  // A long entry: an LF inside the quotes, read back whole at the next opening.
  Add(L"Someone With A Long Name", L"someone.long@example.com");
  const std::string two = ReadAll(File());
  EXPECT_EQ(two.substr(68 + 73, 1), "\n");
  Open();
  ASSERT_EQ(book().ListCount("List1"), 2);
  EXPECT_EQ(book().ListItem("List1", 0), joe);
  EXPECT_EQ(book().ListItem("List1", 1),
            L"someone.long@example.com" + std::wstring(19, L' ') + L"Someone With A Long Name");

  // Delete needs a selection; deleting the last entry leaves 0 bytes.
  ClickPicture(book(), "Image1");
  EXPECT_EQ(book().ListCount("List1"), 2);
  ClickLine(book(), "List1", 0);
  ClickPicture(book(), "Image1");
  ASSERT_EQ(book().ListCount("List1"), 1);
  EXPECT_EQ(ReadAll(File()), two.substr(68));
  ClickLine(book(), "List1", 0);
  ClickPicture(book(), "Image1");
  EXPECT_EQ(book().ListCount("List1"), 0);
  EXPECT_TRUE(fs::exists(File()));
  EXPECT_EQ(fs::file_size(File()), 0u);
  Open();
  EXPECT_EQ(book().ListCount("List1"), 0);
}

TEST_F(AddressBook, PutsAddressesIntoTheRecipients) {
  Add(L"Joe", L"joe@example.com");
  Add(L"Ann", L"ann smith@example.com");  // a blank in the address
  ClickPicture(book(), "Image3");         // nothing selected
  EXPECT_EQ(compose_->Text("MailTo"), L"");
  ClickLine(book(), "List1", 0);
  ClickPicture(book(), "Image3");
  EXPECT_EQ(compose_->Text("MailTo"), L"joe@example.com");
  ClickLine(book(), "List1", 1, /*twice=*/true);  // a double click does the same
  EXPECT_EQ(compose_->Text("MailTo"), L"joe@example.com;ann");
  ClickPicture(book(), "Image3");
  EXPECT_EQ(compose_->Text("MailTo"), L"joe@example.com;ann;ann");
  EXPECT_TRUE(book().Visible());  // the book stays open
  vqtest::SaveScreenshot(book().hwnd(), "kxmail_form6");
  vqtest::SaveScreenshot(compose_->hwnd(), "kxmail_compose_standin");
}

TEST_F(AddressBook, DamagedFileAndFailedWrites) {
  const std::string good = vqmail::ContactsFileBytes({vqmail::ContactEntry(L"a@b.c", L"A")});
  WriteAll(File(), good + "\"%%%\"\r\n" + "x\r\n\r\n" + std::string("\"\xff\0\x80\"\r\n", 7) + good);
  Open();
  ASSERT_EQ(book().ListCount("List1"), 4);
  EXPECT_EQ(book().ListItem("List1", 1), L"");  // does not decode: an empty entry
  EXPECT_EQ(book().ListItem("List1", 3), book().ListItem("List1", 0));

  // The new file cannot be made: the user is told, file and list stay.
  const std::string before = ReadAll(File());
  fs::create_directory(folder_ / "dbt.tt1.new");
  BoxDismisser add;
  Add(L"New", L"new@example.com");
  EXPECT_NE(add.Wait().find("The address book could not be saved."), std::string::npos);
  EXPECT_EQ(book().ListCount("List1"), 4);
  ClickLine(book(), "List1", 0);
  BoxDismisser del;
  ClickPicture(book(), "Image1");
  EXPECT_FALSE(del.Wait().empty());
  EXPECT_EQ(book().ListCount("List1"), 4);
  EXPECT_EQ(ReadAll(File()), before);

  // Held open by another program: the user is told, the list is empty and
  // the file untouched.
  HANDLE held = CreateFileW(File().wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  BoxDismisser read;
  Open();
  EXPECT_NE(read.Wait().find("The address book could not be read."), std::string::npos);
  EXPECT_EQ(book().ListCount("List1"), 0);
  CloseHandle(held);
  EXPECT_EQ(ReadAll(File()), before);
}

TEST_F(AddressBook, PicturesSwapWhileHeld) {
  const std::pair<const char*, std::pair<const wchar_t*, const wchar_t*>> buttons[] = {
      {"Image1", {L"delete1", L"delete2"}},
      {"Image2", {L"close1", L"close2"}},
      {"Image3", {L"arrow1", L"arrow2"}},
      {"Image4", {L"save1", L"save2"}},
  };
  for (const auto& [name, pics] : buttons) {
    EXPECT_EQ(book().Picture(name), forms::BitmapByName(pics.first)) << name;
    SendMessageW(book().Control(name), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    EXPECT_EQ(book().Picture(name), forms::BitmapByName(pics.second)) << name;
    // Let go outside: released picture, no click.
    SendMessageW(book().Control(name), WM_LBUTTONUP, 0, MAKELPARAM(500, 500));
    EXPECT_EQ(book().Picture(name), forms::BitmapByName(pics.first)) << name;
  }
  EXPECT_TRUE(book().Created());
  // Close unloads the window.
  ClickPicture(book(), "Image2");
  forms::DoEvents();
  EXPECT_FALSE(book().Created());
}

// A string of the table of one language, read from its block.
std::wstring StringIn(LANGID lang, UINT id) {
  HMODULE m = GetModuleHandleW(nullptr);
  HRSRC r = FindResourceExW(m, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / 16 + 1), lang);
  if (!r) return L"<no block>";
  const wchar_t* p = static_cast<const wchar_t*>(LockResource(LoadResource(m, r)));
  for (UINT i = 0; i < id % 16; ++i) p += 1 + *p;
  return std::wstring(p + 1, *p);
}

TEST(Resources, StringTablesInFiveLanguages) {
  const LANGID zhTW = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
  const LANGID de = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
  const LANGID en = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  const LANGID fr = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
  const LANGID zhCN = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
  struct Case {
    LANGID lang;
    UINT id;
    std::wstring text;
  };
  const std::vector<Case> cases = {
      {en, 112, L"Tools"},
      {de, 112, L"Werkzeuge"},
      {fr, 112, L"Outils"},
      {zhTW, 112, L"\u57fa\u672c\u8a2d\u5b9a"},
      {zhCN, 112, L"\u57fa\u672c\u8bbe\u5b9a"},
      {de, 107, L"Sichern "},
      {zhCN, 107, L"\u50a8\u5b58\r\n"},
      {en, 105, L"exit"},
      {zhCN, 105, L"\u79bb\u5f00\r\n"},
      {fr, 108, L"Supprimer"},
      {en, 115, L"Delete  Folder"},
      {en, 103, L"Address Book"},
      {de, 103, L"L\u00f6schen"},
      {fr, 103, L"Carnet d'adresse"},
      {fr, 122, L"Cr\u00e9ation d'un nouveau contact"},
      {zhCN, 123, L"\u5220\u9664\u6536\u4fe1\u4eba\r\n"},
      {en, 124, L"delete server mail"},
      {de, 124, L"Mail auf dem Server l\u00f6schen"},
      {en, 109, L"Receive Mail"},
      {en, 113, L"Stop Receive Mail"},
      {en, 120, L"Reply"},
  };
  for (const Case& c : cases) EXPECT_EQ(StringIn(c.lang, c.id), c.text) << c.lang << " " << c.id;
  // Every id from 101 to 124 has a text in every table.
  for (LANGID lang : {zhTW, de, en, fr, zhCN}) {
    for (UINT id = 101; id <= 124; ++id) EXPECT_FALSE(StringIn(lang, id).empty()) << lang << " " << id;
    for (UINT id = 201; id <= 204; ++id) EXPECT_FALSE(StringIn(lang, id).empty()) << lang << " " << id;
  }
}

TEST(Resources, LabelStripsInSevenLanguages) {
  const LANGID langs[] = {
      MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL),
      MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED),
      MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN),
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH),
      MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT),
      MAKELANGID(LANG_SPANISH, SUBLANG_NEUTRAL),
  };
  std::vector<std::string> seen;
  for (UINT id : {1001u, 1002u}) {
    for (LANGID lang : langs) {
      HRSRC r = FindResourceExW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(id), lang);
      ASSERT_NE(r, nullptr) << id << " " << lang;
      const char* bits = static_cast<const char*>(LockResource(LoadResource(GetModuleHandleW(nullptr), r)));
      seen.emplace_back(bits, SizeofResource(GetModuleHandleW(nullptr), r));
    }
  }
  // Each language's strip is drawn with its own words.
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) {
      if (i / 7 == j / 7) {
        EXPECT_NE(seen[i], seen[j]) << i << " " << j;
      }
    }
  }
}

}  // namespace
