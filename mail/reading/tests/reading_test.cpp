// Reading and filing inside the program's own windows under Wine: the folder
// tree and its buttons, filing by button and by a drop on the tree (with the
// server deletion asked for), folder listings, reading and deleting filed
// messages, the viewer on each kind of message with Save Mail, Save File and
// Reply, hostile attachment names, and the address-list picker over the
// stand-in of the host's automation objects. Screenshots go to the artefacts.
#include "kxmail_reading.h"

#include "ansi_code_page.h"
#include "client_files.h"
#include "file_names.h"
#include "mail_data.h"
#include "module2.h"
#include "kxmail_app.h"
#include "kxmail_forms.h"
#include "message_arrays.h"
#include "outlook_ids.h"
#include "mail_fixtures.h"
#include "program_driver.h"
#include "web_view.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace kxmail {
namespace {

namespace fs = std::filesystem;
using forms::Event;
using forms::EventArgs;

// Binary mode keeps each CR LF pair as stored, so the comparisons below are exact to the byte. A
// file that cannot be opened reads as an empty string, which makes a comparison with expected text
// fail without throwing.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. The folder must already exist, because an output stream does
// not create one.
void WriteAll(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// Keeps the trailing backslash so that callers append a bare file name: C:\t\reading.exe gives
// C:\t\. Without a backslash npos + 1 wraps to 0 and the result is empty.
std::string BinDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\') + 1);
}

// Handles what is queued now and returns without blocking, so a wait can call it again and again
// while it checks its condition.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

using vqtest::Base64Lines;

// A 40 x 20 blue BMP.
std::string BlueBmp() { return vqtest::SolidBmp(40, 20, 230, 0, 0); }

// A delimiter line is the boundary parameter with two more dashes in front: four dashes in the
// header of OwnMessage, six here. Change both together or the parts are no longer found.
const std::wstring kOwnDelimiter = L"------=_NextPart_000_000C_01C21C67F3F2CCA0";
// The outer and inner delimiters follow the same rule for ForeignMessage. They must differ from
// each other, or the nested parts would be taken for outer ones.
const std::wstring kOuter = L"------=_NextPart_000_0001_01C2AAAA.BBBBBBBB";
const std::wstring kInner = L"------=_NextPart_001_0002_01C2AAAA.BBBBBBBB";

// Ends with the blank line that closes a header, so callers append the body directly. Text in
// extra must be whole lines, each ending in CR LF, or it would run into that blank line.
std::wstring Header(const std::wstring& subject, const std::wstring& extra = L"") {
  return L"From: Ann Sender <ann@example.com>\r\nTo: me@example.com\r\nSubject: " + subject +
         L"\r\nMIME-Version: 1.0\r\n" + extra + L"\r\n";
}

// A text part and one base64 attachment side by side. The name stands unquoted in Content-Type and
// quoted in Content-Disposition, and the save test expects the content to decode to "notes on the
// trip".
std::wstring OwnMessage(const std::wstring& subject) {
  return Header(subject,
                L"Content-Type: multipart/mixed;\r\n\tboundary=\"----=_NextPart_000_000C_01C21C67F3F2CCA0\"\r\n") +
         L"This is a multi-part message in MIME format.\r\n\r\n" + kOwnDelimiter +
         L"\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
         L"Hello from KXMail.\r\nSee you.\r\n\r\n" +
         kOwnDelimiter +
         L"\r\nContent-Type: application/octet-stream;\r\n\t Name=notes.txt\r\nContent-Transfer-Encoding: base64\r\n"
         L"Content-Disposition: attachment;\r\n\tfilename=\"notes.txt\"\r\n\r\nbm90ZXMgb24gdGhlIHRyaXA=\r\n\r\n" +
         kOwnDelimiter + L"--\r\n\r\n";
}

// Starts with the outer delimiter, so the part is a sibling of the alternative block and not a
// member of it. An empty cid leaves the Content-ID line out altogether. The file name is given in
// the Content-Type line alone.
std::wstring AttachmentPart(const std::wstring& name, const std::wstring& cid, const std::wstring& b64) {
  return kOuter + L"\r\nContent-Type: application/octet-stream;\r\n\tname=\"" + name +
         L"\"\r\nContent-Transfer-Encoding: base64\r\n" + (cid.empty() ? L"" : L"Content-ID: <" + cid + L">\r\n") +
         L"\r\n" + b64 + L"\r\n\r\n";
}

// Nests multipart/alternative, with plain and HTML versions, inside multipart/mixed. The HTML is
// quoted-printable, so =3D stands for an equals sign, and its picture shows only if one of the
// parts carries the Content-ID photo1@example.
std::wstring ForeignMessage(const std::wstring& subject, const std::vector<std::wstring>& parts) {
  std::wstring m =
      Header(subject,
             L"Content-Type: multipart/mixed;\r\n\tboundary=\"----=_NextPart_000_0001_01C2AAAA.BBBBBBBB\"\r\n") +
      L"This is a multi-part message in MIME format.\r\n\r\n" + kOuter +
      L"\r\nContent-Type: "
      L"multipart/alternative;\r\n\tboundary=\"----=_NextPart_001_0002_01C2AAAA.BBBBBBBB\"\r\n\r\n\r\n" +
      kInner +
      L"\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: "
      L"quoted-printable\r\n\r\n"
      L"Hello\r\n\r\n" +
      kInner +
      L"\r\nContent-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      L"<HTML><BODY><H2>Trip photos</H2><P>Dear <B>friend</B>, the <I>first</I> picture:</P>"
      L"<P><IMG src=3D\"cid:photo1@example\"></P><TABLE border=3D1><TR><TD>Day</TD><TD>Place</TD></TR>"
      L"<TR><TD>1</TD><TD>Lake</TD></TR></TABLE></BODY></HTML>\r\n\r\n" +
      kInner + L"--\r\n\r\n";
  // The parts go after the closing inner delimiter and before the closing outer one. Each brings
  // its own opening delimiter, so an empty list still gives a well-formed message.
  for (const auto& p : parts) m += p;
  return m + kOuter + L"--\r\n\r\n";
}

// No multipart here: the body itself is quoted-printable. In iso-8859-1 =FC is u umlaut and =DF is
// sharp s, and the equals sign at a line end is a soft break, so "wei" and "ter" join to "weiter".
std::wstring SingleMessage(const std::wstring& subject) {
  return Header(subject,
                L"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n") +
         L"Gr=FC=DFe aus M=FCnchen! Ein langer Satz, der wei=\r\nter geht.\r\nZweite Zeile.\r\n";
}

// Puts `raw` at line i of the session list as a receive session would.
void PutSessionMessage(size_t i, const std::wstring& raw) {
  Form3& f = form3();
  // The entry is asked for before the message arrays are indexed with i below.
  EnsureMessageEntry(i);
  // Of the split result, element 0 serves as the subject, 2 as the sender and 3 as the body.
  const auto split = vqmail::MailData::ParseMailHeader(raw);
  MailRawText[i] = raw;
  MailBodyText[i] = split[3];
  const std::wstring& from = split[2];
  const size_t first = from.find_first_not_of(L' ');
  // Trims blanks at both ends. For " ann@x " the first kept index is 1 and the last is 5, so 5
  // characters are taken. A sender of blanks alone gives an empty string, which avoids calling
  // substr with npos.
  MailFromText[i] = first == std::wstring::npos ? L"" : from.substr(first, from.find_last_not_of(L' ') - first + 1);
  MailSubjectText[i] = vqmail::Module2::DecodeMimeWord(split[0]);
  // Works on a copy, so the array keeps the trimmed sender whatever the call does to its argument.
  std::wstring sender = MailFromText[i];
  // The line is appended, so the list has to be cleared first and the messages put in as 0, 1, 2
  // and so on. Only then does line i show entry i of the arrays.
  f.AddItem("lstMessages", vqmail::MailsubjectLengChang(sender) + MailSubjectText[i]);
}

// The main window and the program folder are shared by the tests of a suite, so folders, list
// lines and control values carry over from one test to the next. A test therefore sets what it
// depends on and puts back the hooks that refer to its own locals.
class ReadingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps runs at the same time apart. PickerTest inherits this set-up and runs
    // it again in the same process under the same name, so the folder is emptied first.
    program_ = fs::path(temp) / ("kxmail-reading-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(program_);
    fs::create_directories(program_);
    // One contact: "joe@example.com" padded to 40 bytes, 3 blanks, "Joe".
    WriteAll(program_ / "dbt.tt1", "\"am9lQGV4YW1wbGUuY29tICAgICAgICAgICAgICAgICAgICAgICAgICAgIEpvZQ==\"\r\n");
    // The folder and its contact file must be in place before the features are attached and the
    // window is created, since the tree is filled by the window's load.
    SetProgramFolderForTesting(program_.wstring());
    AttachFeatures();
    ASSERT_TRUE(form3().Create());
    form3().Show();
  }
  static void TearDownTestSuite() { fs::remove_all(program_); }
  // The path of the store on disk. Inside the fixture this name hides the function of the
  // namespace, which is why the tests write kxmail::Store() to reach the mail store itself.
  fs::path Store() const { return program_ / "MailTemp"; }
  // Gives the index from 1 that ClickNode takes, so nodes()[2] is node 3, and 0 when no node has
  // the text. Look a node up again after folders were added, renamed or deleted, as positions may
  // have moved.
  int NodeOf(const std::wstring& text) {
    for (size_t i = 0; i < Tree().nodes().size(); ++i) {
      if (Tree().nodes()[i].text == text) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  // Leaves exactly one line selected and current. The selection is set once more after the list
  // index, so the line ends up selected whatever setting the index does to it.
  void SelectLine(int line) {
    Form3& f = form3();
    for (int i = 0; i < f.ListCount("lstMessages"); ++i) f.SetSelected("lstMessages", i, false);
    f.SetSelected("lstMessages", line, true);
    f.SetListIndex("lstMessages", line);
    f.SetSelected("lstMessages", line, true);
  }
  // Puts the window in the state of a receive session: "S" here, against the "F" that opening a
  // folder sets. The message arrays are not cleared; PutSessionMessage overwrites them from entry
  // 0.
  void StartSession() {
    Form3& f = form3();
    f.ClearList("lstMessages");
    f.SetText("FolderStatus", L"S");
  }
  static fs::path program_;
};
fs::path ReadingTest::program_;

TEST_F(ReadingTest, TreeShowsFoldersAndContactsAndItsButtonsChangeFolders) {
  Form3& f = form3();
  HWND tree = f.Control("TreeView1");
  ASSERT_GE(Tree().nodes().size(), 4u);
  // The control and the model behind it must hold the same number of nodes, as node indexes are
  // used for both. The check is repeated after a folder is added.
  EXPECT_EQ(static_cast<size_t>(TreeView_GetCount(tree)), Tree().nodes().size());
  EXPECT_EQ(Tree().nodes()[0].text, L"Folder");
  EXPECT_EQ(Tree().nodes()[1].text, L"MEN");
  EXPECT_EQ(Tree().nodes()[2].text, L"DefaultMail");
  EXPECT_TRUE(fs::is_directory(Store() / "DefaultMail"));

  std::wstring answer;
  std::wstring asked;
  // The box reads answer at the moment of the press, so each assignment below decides the next
  // press. It refers to locals of this test, so later tests install their own box before they use
  // a folder button.
  SetInputBoxForTesting([&](const std::wstring& prompt, const std::wstring& title) {
    asked = prompt + L"|" + title;
    return answer;
  });
  answer = L"Trips";
  f.Raise("Image2", Event::Click);
  EXPECT_EQ(asked, L"Input Folder Name|Add Folder");
  EXPECT_TRUE(fs::is_directory(Store() / "Trips"));
  const int trips = NodeOf(L"Trips");
  ASSERT_GT(trips, 0);
  EXPECT_EQ(static_cast<size_t>(TreeView_GetCount(tree)), Tree().nodes().size());
  // Taken as a path from the store this would create a folder beside MailTemp. The name must be
  // refused outright, so neither that folder nor one with the path stripped off may appear.
  answer = L"..\\Escape";
  f.Raise("Image2", Event::Click);
  EXPECT_FALSE(fs::exists(program_ / "Escape"));
  EXPECT_FALSE(fs::exists(Store() / "Escape"));

  ClickNode(trips);
  answer = L"Holidays";
  f.Raise("Image4", Event::Click);
  EXPECT_EQ(asked, L"Input Folder Name|Rename Folder Name");
  EXPECT_TRUE(fs::is_directory(Store() / "Holidays"));
  EXPECT_FALSE(fs::exists(Store() / "Trips"));
  // Reads the label from the control and not from the model, which also shows that the renamed
  // node is still the selected one. The wide message is sent directly so that the call does not
  // depend on how the macros are built.
  wchar_t text[64] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT;
  item.hItem = TreeView_GetSelection(tree);
  item.pszText = text;
  item.cchTextMax = 64;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_STREQ(text, L"Holidays");

  ClickNode(3);  // DefaultMail: neither renamed nor deleted
  answer = L"Other";
  f.Raise("Image4", Event::Click);
  f.Raise("Image3", Event::Click);
  EXPECT_TRUE(fs::is_directory(Store() / "DefaultMail"));

  // A file inside shows that deleting a folder works when it is not empty.
  WriteAll(Store() / "Holidays" / "old.eml", "x");
  ClickNode(NodeOf(L"Holidays"));
  f.Raise("Image3", Event::Click);
  EXPECT_FALSE(fs::exists(Store() / "Holidays"));
  EXPECT_EQ(NodeOf(L"Holidays"), 0);
  vqtest::SaveScreenshot(f.hwnd(), "kxmail_tree");
}

TEST_F(ReadingTest, FilingByButtonAndByDropWithTheServerDeletion) {
  Form3& f = form3();
  SetInputBoxForTesting([](const std::wstring&, const std::wstring&) { return std::wstring(L"A"); });
  f.Raise("Image2", Event::Click);
  SetInputBoxForTesting([](const std::wstring&, const std::wstring&) { return std::wstring(L"B"); });
  f.Raise("Image2", Event::Click);
  SetInputBoxForTesting([](const std::wstring&, const std::wstring&) { return std::wstring(L"C"); });
  f.Raise("Image2", Event::Click);
  const int a = NodeOf(L"A"), c = NodeOf(L"C");
  // The test rests on node positions: a drop ignores nodes below 6, so A has to lie under that
  // limit and C at or above it. Folders left over from another test could shift them.
  ASSERT_LT(a, 6);
  ASSERT_GE(c, 6);

  StartSession();
  // The subject holds characters that Windows bars from file names. Each colon, quote, slash and
  // bar becomes an underscore, so the file is "Re_ _plans_ for a_b_ x_y.eml".
  PutSessionMessage(0, Header(L"Re: \"plans\" for a/b: x|y") + L"first body\r\n");
  PutSessionMessage(1, Header(L"Re: \"plans\" for a/b: x|y") + L"second body\r\n");
  PutSessionMessage(2, Header(L"to drop") + L"dropped body\r\n");

  // By the Remove Mail button into A: both messages with one subject share a file.
  for (int line : {0, 1}) {
    // Filing uses up the target: nowfolder2 is empty after each press, so the node has to be
    // clicked again for every line.
    ClickNode(a);
    SelectLine(line);
    f.Raise("Image5", Event::Click);
    EXPECT_TRUE(f.Text("nowfolder2").empty());
  }
  const fs::path shared = Store() / "A" / "Re_ _plans_ for a_b_ x_y.eml";
  // Each filing appends the raw text and one CR LF, so two messages with the same subject stand
  // one after the other in the order filed.
  EXPECT_EQ(ReadAll(shared), vqmail::ToAnsi(MailRawText[0] + L"\r\n" + MailRawText[1] + L"\r\n"));
  EXPECT_EQ(f.ListCount("lstMessages"), 3);  // the lines stay

  // A drop on the tree: onto A (index below 6) nothing, onto C it files.
  const auto drop = [&] {
    // The list gets the mouse-up although the pointer is over the tree, so the position is
    // relative to the list and may be negative. Pixels become twips by 1440 / dpi: with the tree's
    // left edge at 300, the list's at 500 and 96 dpi, 320 - 500 = -180 pixels gives -2700.
    HWND list = f.Control("lstMessages");
    HWND tree = f.Control("TreeView1");
    RECT lr, tr;
    GetWindowRect(list, &lr);
    GetWindowRect(tree, &tr);
    EventArgs up;
    up.button = 1;
    up.x = MulDiv((tr.left + 20) - lr.left, 1440, f.dpi());
    up.y = MulDiv(40, 1440, f.dpi());
    f.Raise("lstMessages", Event::MouseUp, up);
  };
  ClickNode(a);
  SelectLine(2);
  drop();
  EXPECT_FALSE(fs::exists(Store() / "A" / "to drop.eml"));
  // The deletion on the server is asked for through Del Mail with a complete account.
  int deletes = 0;
  // Stands in for the delete session: it counts the requests and reports success, so no server is
  // contacted.
  f.StartDeleteSession = [&] {
    ++deletes;
    return true;
  };
  vqmail::MailAccount[0] = {L"pop.example", L"smtp.example", L"me", L"secret", L"Home"};
  // The combo box is refilled after the account is stored and before its index is set, so that
  // there is an entry to select.
  f.RefillAccounts();
  f.SetListIndex("Combo1", 0);
  f.SetValue("Check1", 1);
  ClickNode(c);
  SelectLine(2);
  drop();
  EXPECT_EQ(ReadAll(Store() / "C" / "to drop.eml"), vqmail::ToAnsi(MailRawText[2] + L"\r\n"));
  EXPECT_EQ(deletes, 1);
  f.SetValue("Check1", 0);
  // A click on a list line empties the target: filing needs a fresh node click.
  ClickNode(c);
  f.Raise("lstMessages", Event::Click);
  SelectLine(0);
  f.Raise("Image5", Event::Click);
  EXPECT_FALSE(fs::exists(Store() / "C" / "Re_ _plans_ for a_b_ x_y.eml"));
  // The hook refers to the local counter, so it must not outlive this test on the shared window.
  f.StartDeleteSession = nullptr;
}

TEST_F(ReadingTest, FolderListingReadMoveAndDelete) {
  Form3& f = form3();
  SetInputBoxForTesting([](const std::wstring&, const std::wstring&) { return std::wstring(L"Listed"); });
  f.Raise("Image2", Event::Click);
  SetInputBoxForTesting([](const std::wstring&, const std::wstring&) { return std::wstring(L"Moved"); });
  f.Raise("Image2", Event::Click);
  const std::wstring one = Header(L"One") + L"body one\r\n";
  const std::wstring two = Header(L"Two") + L"body two\r\n";
  ASSERT_TRUE(kxmail::Store().FileMessage(L"Listed", L"One", one));
  ASSERT_TRUE(kxmail::Store().FileMessage(L"Listed", L"Two", two));
  // Written past the store to get an extension in capitals. It has to be listed like the others,
  // with the extension dropped from the line.
  WriteAll(Store() / "Listed" / "Upper.EML", vqmail::ToAnsi(Header(L"Upper") + L"upper\r\n"));

  ClickNode(NodeOf(L"Listed"));
  f.Raise("TreeView1", Event::DblClick);
  EXPECT_EQ(f.Text("FolderStatus"), L"F");
  EXPECT_EQ(f.Text("nowfolder"), L"Listed");
  // Compared as a set, because the order of the listing is not part of what is checked. For the
  // same reason the lines are looked up by text below.
  std::set<std::wstring> lines;
  for (int i = 0; i < f.ListCount("lstMessages"); ++i) lines.insert(f.ListItem("lstMessages", i));
  EXPECT_EQ(lines, (std::set<std::wstring>{L"One", L"Two", L"Upper"}));

  // Read Mail opens the filed message in a viewer.
  int upper = -1, oneLine = -1;
  for (int i = 0; i < f.ListCount("lstMessages"); ++i) {
    if (f.ListItem("lstMessages", i) == L"Upper") upper = i;
    if (f.ListItem("lstMessages", i) == L"One") oneLine = i;
  }
  SelectLine(upper);
  f.Raise("cmdReadMessage", Event::Click);
  ASSERT_FALSE(OpenViewers().empty());
  Form4* v = OpenViewers().back();
  EXPECT_EQ(v->Text("txtSubject"), L"Upper");
  EXPECT_EQ(v->Text("txtSender"), L"ann@example.com");
  v->Raise("Image2", Event::Click);

  // Moving a listed message into another folder removes its line.
  SelectLine(oneLine);
  ClickNode(NodeOf(L"Moved"));
  f.Raise("Image5", Event::Click);
  EXPECT_TRUE(fs::exists(Store() / "Moved" / "One.eml"));
  EXPECT_FALSE(fs::exists(Store() / "Listed" / "One.eml"));
  EXPECT_EQ(f.ListCount("lstMessages"), 2);

  // Del Mail in a folder listing deletes the selected files at once.
  for (int i = 0; i < f.ListCount("lstMessages"); ++i) f.SetSelected("lstMessages", i, true);
  f.SetListIndex("lstMessages", 0);
  // Selects all lines again after the list index was set, in case setting it dropped the others.
  for (int i = 0; i < f.ListCount("lstMessages"); ++i) f.SetSelected("lstMessages", i, true);
  f.Raise("Command4", Event::Click);
  EXPECT_EQ(f.ListCount("lstMessages"), 0);
  EXPECT_TRUE(kxmail::Store().ListMessages(L"Listed").empty());

  // A contact: the compose window addressed to it.
  ClickNode(NodeOf(L"joe@example.com" + std::wstring(25, L' ') + L"   Joe"));
  f.Raise("TreeView1", Event::DblClick);
  forms::Form* compose = FindForm("Form1");
  ASSERT_NE(compose, nullptr);
  EXPECT_EQ(compose->Text("MailTo"), L"joe@example.com");
  compose->Hide();
  f.Show();
}

// The page appears only as window messages are handled, so the queue is pumped inside the wait.
// The layout is read again after the last pump, as that may have changed it. Returns null when no
// page came within 5 seconds.
const vqweb::PageLayout* WaitForPage(Form4* v) {
  HWND view = v->Control("WebBrowser1");
  vqtest::WaitFor(
      [&] {
        Pump();
        return vqweb::WebViewLayout(view) != nullptr;
      },
      5000);
  Pump();
  return vqweb::WebViewLayout(view);
}

TEST_F(ReadingTest, ViewerShowsEachKindOfMessage) {
  Form3& f = form3();
  StartSession();
  PutSessionMessage(0, OwnMessage(L"From KXMail"));
  // The subject is an encoded word in which the underscore stands for a blank. The Content-ID of
  // the part matches the picture address in the HTML, so this message tests both the decoding and
  // the inline picture.
  PutSessionMessage(1, ForeignMessage(L"=?iso-8859-1?Q?Trip_photos?=",
                                      {AttachmentPart(L"photo.bmp", L"photo1@example", Base64Lines(BlueBmp()))}));
  PutSessionMessage(2, SingleMessage(L"Gr\u00fc\u00dfe"));
  const char* shots[] = {"viewer_own", "viewer_foreign", "viewer_single"};
  for (int i = 0; i < 3; ++i) {
    SelectLine(i);
    f.Raise("cmdReadMessage", Event::Click);
    // The viewer just opened is the last of the open ones.
    Form4* v = OpenViewers().back();
    const vqweb::PageLayout* page = WaitForPage(v);
    ASSERT_NE(page, nullptr) << i;
    vqtest::SaveScreenshot(v->hwnd(), shots[i]);
    std::wstring text;
    bool picture = false;
    for (const auto& item : page->items) {
      // A blank after each item keeps the last word of one apart from the first word of the next.
      if (item.kind == vqweb::DrawItem::kText) text += item.text + L" ";
      if (item.kind == vqweb::DrawItem::kImage && !item.src.empty()) picture = true;
    }
    if (i == 0) {
      EXPECT_NE(text.find(L"Hello from KXMail."), std::wstring::npos);
      EXPECT_EQ(v->ListCount("List3"), 1);
      EXPECT_EQ(v->ListItem("List3", 0), L"notes.txt");
    } else if (i == 1) {
      EXPECT_NE(text.find(L"Trip photos"), std::wstring::npos);
      EXPECT_TRUE(picture);
      EXPECT_EQ(v->ListItem("List3", 0), L"photo.bmp");
      EXPECT_EQ(v->Text("txtSubject"), L"Trip photos");
      // An inline picture is written to the scratch folder under its Content-ID, where the page
      // can load it.
      EXPECT_TRUE(fs::exists(fs::path(kScratchFolder) / "photo1@example"));
    } else {
      EXPECT_NE(text.find(L"Gr\u00fc\u00dfe aus M\u00fcnchen!"), std::wstring::npos);
      EXPECT_EQ(v->ListCount("List3"), 0);
    }
    EXPECT_EQ(v->Caption(), forms::LoadResString(109));
    v->Raise("Image2", Event::Click);
    EXPECT_FALSE(fs::exists(fs::path(kScratchFolder) / "show.html"));
  }
}

TEST_F(ReadingTest, ViewerSavesMailAndFilesAndReplies) {
  Form3& f = form3();
  StartSession();
  const std::string notes = "notes on the trip";
  PutSessionMessage(0, OwnMessage(L"a/b:c"));
  // One attachment for each way a name can go wrong: a path upwards, a device name, 300
  // characters, an encoded word that decodes to a path, and a harmless name whose Content-ID is
  // the page's own file name. The fourth also has a Content-ID that points out of the folder.
  PutSessionMessage(
      1, ForeignMessage(L"Hostile",
                        {
                            AttachmentPart(L"..\\..\\..\\windows\\evil.exe", L"", Base64Lines("MZ evil")),
                            AttachmentPart(L"CON", L"", Base64Lines("con")),
                            AttachmentPart(std::wstring(300, L'n') + L".txt", L"", Base64Lines("long")),
                            AttachmentPart(L"=?utf-8?B?Li4vLi4vcGF0aC50eHQ=?=", L"..\\..\\escape", Base64Lines("word")),
                            AttachmentPart(L"plain.txt", L"show.html", Base64Lines("plain")),
                        }));
  SelectLine(0);
  f.Raise("cmdReadMessage", Event::Click);
  Form4* own = OpenViewers().back();
  // Save Mail twice: the raw text twice in DefaultMail\a_b_c.eml.
  own->Raise("Image3", Event::Click);
  own->Raise("Image3", Event::Click);
  EXPECT_EQ(ReadAll(Store() / "DefaultMail" / "a_b_c.eml"),
            vqmail::ToAnsi(MailRawText[0] + L"\r\n" + MailRawText[0] + L"\r\n"));
  // Save File of the own attachment.
  const fs::path chosen = program_ / "chosen";
  fs::create_directories(chosen);
  std::vector<std::wstring> presets;
  // Records the proposed name and accepts it inside the chosen folder. An empty proposal becomes
  // "unnamed", so a file written with nothing selected would be noticed. The dialog refers to
  // locals and is removed at the end of the test.
  SetSaveDialogForTesting([&](const std::wstring& preset, std::wstring& out) {
    presets.push_back(preset);
    out = (chosen / (preset.empty() ? L"unnamed" : preset)).wstring();
    return true;
  });
  own->Raise("Image4", Event::Click);  // nothing selected: an empty name
  own->SetListIndex("List3", 0);
  own->Raise("Image4", Event::Click);
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0], L"");
  EXPECT_EQ(presets[1], L"notes.txt");
  EXPECT_EQ(ReadAll(chosen / "notes.txt"), notes);
  EXPECT_FALSE(fs::exists(chosen / "unnamed"));

  // Hostile names: every preset a plain name, every file inside the chosen folder.
  SelectLine(1);
  f.Raise("cmdReadMessage", Event::Click);
  Form4* hostile = OpenViewers().back();
  WaitForPage(hostile);
  ASSERT_EQ(hostile->ListCount("List3"), 5);
  presets.clear();
  for (int k = 0; k < 5; ++k) {
    hostile->SetListIndex("List3", k);
    hostile->Raise("Image4", Event::Click);
  }
  ASSERT_EQ(presets.size(), 5u);
  // The path is cut to its last part, the reserved device name gets an underscore in front, and
  // the 304 characters of the third name are cut to the longest leaf allowed.
  EXPECT_EQ(presets[0], L"evil.exe");
  EXPECT_EQ(presets[1], L"_CON");
  EXPECT_EQ(presets[2].size(), vqmail::kMaxLeafName);
  EXPECT_EQ(presets[3], L"path.txt");
  EXPECT_EQ(presets[4], L"plain.txt");
  size_t files = 0;
  // Walks the whole program folder and looks at the first part of each relative path. Files
  // elsewhere, such as filed messages, are not counted; those under "chosen" must lie directly in
  // it.
  for (const auto& e : fs::recursive_directory_iterator(program_)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), program_);
    if (*rel.begin() == "chosen") {
      ++files;
      EXPECT_EQ(e.path().parent_path(), chosen);
    }
  }
  // Six files: notes.txt from the first viewer and the five attachments of the second.
  EXPECT_EQ(files, 6u);
  EXPECT_EQ(ReadAll(chosen / "evil.exe"), "MZ evil");
  // The Content-IDs that would leave the scratch folder or replace the page wrote nothing.
  std::set<std::wstring> scratch;
  for (const auto& e : fs::directory_iterator(kScratchFolder)) scratch.insert(e.path().filename().wstring());
  EXPECT_EQ(scratch, std::set<std::wstring>{L"show.html"});
  // The page still holds HTML, so the attachment that carried its file name as Content-ID did not
  // overwrite it.
  EXPECT_NE(ReadAll(fs::path(kScratchFolder) / "show.html").find("<HTML>"), std::string::npos);

  // A second viewer leaves the first page on screen.
  const vqweb::PageLayout* first = vqweb::WebViewLayout(hostile->Control("WebBrowser1"));
  ASSERT_NE(first, nullptr);
  // The count is taken before the next viewer opens, since the viewers share one scratch folder
  // and one page file name.
  const size_t items = first->items.size();
  SelectLine(0);
  f.Raise("cmdReadMessage", Event::Click);
  Form4* second = OpenViewers().back();
  WaitForPage(second);
  EXPECT_EQ(vqweb::WebViewLayout(hostile->Control("WebBrowser1"))->items.size(), items);

  // Reply: the compose window gets Re: and the trimmed sender; the viewer closes.
  const size_t open = OpenViewers().size();
  // Replies from the viewer opened first while others are open, so the reply must use that
  // viewer's own message. The subject keeps its slash and colon; only file names have them
  // replaced.
  own->Raise("Image1", Event::Click);
  forms::Form* compose = FindForm("Form1");
  ASSERT_NE(compose, nullptr);
  EXPECT_EQ(compose->Text("MailSubject"), L"Re:a/b:c");
  EXPECT_EQ(compose->Text("MailTo"), L"ann@example.com");
  EXPECT_EQ(OpenViewers().size(), open - 1);
  compose->Hide();
  // OpenViewers returns a vector of its own, so closing viewers inside the loop does not disturb
  // the iteration. The scratch folder has to be gone once the last one is closed.
  for (Form4* v : OpenViewers()) v->Raise("Image2", Event::Click);
  EXPECT_FALSE(fs::exists(kScratchFolder));
  SetSaveDialogForTesting(nullptr);
  f.Show();
}

// The folder buttons' own input box: typed text comes back on OK, nothing on Cancel.
TEST_F(ReadingTest, InputBoxAsksAndAnswers) {
  Form3& f = form3();
  // An empty hook brings back the real input box, which the helper threads below then answer.
  SetInputBoxForTesting(nullptr);
  // The button press blocks while the box is open, so another thread has to be waiting for it
  // beforehand. The caller must join that thread before reading title, which it writes by
  // reference. If no box appears in 10 seconds it ends without answering.
  const auto answerWith = [](const char* text, int button, std::string& title) {
    return std::thread([text, button, &title] {
      HWND box = vqtest::WaitForDialog(
          0, [](HWND h) { return vqtest::WindowText(h) == "Add Folder"; }, 10000);
      if (!box) return;
      title = vqtest::WindowText(box);
      SetDlgItemTextA(box, 101, text);
      PostMessageA(box, WM_COMMAND, button, 0);
    });
  };
  std::string title;
  std::thread t = answerWith("Typed", IDOK, title);
  f.Raise("Image2", Event::Click);
  t.join();
  EXPECT_EQ(title, "Add Folder");
  EXPECT_TRUE(fs::is_directory(Store() / "Typed"));
  // Assigning to the thread object is allowed only because it was joined above; replacing one that
  // is still joinable would end the program.
  t = answerWith("Cancelled", IDCANCEL, title);
  f.Raise("Image2", Event::Click);
  t.join();
  EXPECT_FALSE(fs::exists(Store() / "Cancelled"));
}

// Real-world messages (Python's test suite, libpython3.11-testsuite, through
// Wine's Z: drive): each one opened in the viewer and closed again.
TEST_F(ReadingTest, PythonTestMessagesOpenInTheViewer) {
  const fs::path corpus = "Z:\\usr\\lib\\python3.11\\test\\test_email\\data";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
  Form3& f = form3();
  size_t opened = 0;
  for (const auto& e : fs::directory_iterator(corpus)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("msg_", 0) != 0) continue;
    std::string bytes = ReadAll(e.path()), crlf;
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Adds a CR before each LF that lacks one: a LF b CR LF becomes a CR LF b CR LF. Pairs
      // already complete stay as they are.
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) crlf += '\r';
      crlf += bytes[i];
    }
    StartSession();
    PutSessionMessage(0, vqmail::FromAnsi(crlf));
    SelectLine(0);
    f.Raise("cmdReadMessage", Event::Click);
    ASSERT_FALSE(OpenViewers().empty()) << name;
    Form4* v = OpenViewers().back();
    EXPECT_NE(WaitForPage(v), nullptr) << name;
    if (name == "msg_43.txt") vqtest::SaveScreenshot(v->hwnd(), "viewer_python_msg_43");
    v->Raise("Image2", Event::Click);
    ++opened;
  }
  // Keeps the test from passing on a folder that holds few or no matching files.
  EXPECT_GT(opened, 40u);
  EXPECT_FALSE(fs::exists(kScratchFolder));
}

using RegisterFn = HRESULT(STDAPICALLTYPE*)();

class PickerTest : public ReadingTest {
 protected:
  void SetUp() override {
    dll_ = LoadLibraryA((BinDir() + "outlook_standin.dll").c_str());
    ASSERT_NE(dll_, nullptr);
    // The step through void* avoids the warning that some compilers give on a direct cast between
    // function pointer types.
    auto reg = reinterpret_cast<RegisterFn>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllRegisterServer")));
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    auto unreg = reinterpret_cast<RegisterFn>(reinterpret_cast<void*>(GetProcAddress(dll_, "DllUnregisterServer")));
    unreg();
    std::remove((BinDir() + vqoutlook::kFixtureName).c_str());
  }
  // Has to be called before the picker is created, so that the lists are there when it loads.
  void Fixture(const std::string& text) { WriteAll(BinDir() + vqoutlook::kFixtureName, text); }
  HMODULE dll_ = nullptr;
};

TEST_F(PickerTest, ListsTheHostsAddressListsAndAddsToTheRecipients) {
  // A "list" line starts an address list and the "entry" lines after it belong to it, with a tab
  // between address and name. The second list is empty on purpose.
  Fixture(
      "list Global Address List\r\nentry alice@example.com\tAlice Example\r\nentry bob@example.org\tBob\r\n"
      "list Empty\r\n");
  forms::Form* compose = GetForm("Form1");
  ASSERT_NE(compose, nullptr);
  compose->SetText("MailTo", L"first@example.net");
  Form5 picker;
  ASSERT_TRUE(picker.Create());
  picker.Show();
  ASSERT_EQ(picker.ListCount("List2"), 2);
  EXPECT_EQ(picker.ListItem("List2", 0), L"Global Address List");
  picker.SetListIndex("List2", 0);
  picker.Raise("List2", Event::Click);
  picker.SetListIndex("List2", 1);
  picker.Raise("List2", Event::Click);  // no entries: nothing added
  ASSERT_EQ(picker.ListCount("List3"), 2);
  // Again the address is padded to 40 characters, 17 and 23 blanks here, but five blanks come
  // before the name where the tree has three.
  EXPECT_EQ(picker.ListItem("List3", 0), L"alice@example.com" + std::wstring(23, L' ') + L"     Alice Example");
  picker.SetListIndex("List3", 1);
  picker.Raise("Image1", Event::Click);
  // Only the address is taken from the line, and it goes after the existing recipient with a
  // semicolon between them. The double-click below must do the same as the button.
  EXPECT_EQ(compose->Text("MailTo"), L"first@example.net;bob@example.org");
  picker.SetListIndex("List3", 0);
  picker.Raise("List3", Event::DblClick);
  EXPECT_EQ(compose->Text("MailTo"), L"first@example.net;bob@example.org;alice@example.com");
  EXPECT_EQ(picker.Caption(), forms::LoadResString(104));
  vqtest::SaveScreenshot(picker.hwnd(), "picker");
  // Closing hides it with its lists as they are.
  picker.Raise("Image2", Event::Click);
  EXPECT_FALSE(picker.Visible());
  picker.Show();
  EXPECT_EQ(picker.ListCount("List3"), 2);
  picker.Unload();
}

TEST_F(PickerTest, ARefusedLogonSaysItCouldNotAccessTheHost) {
  Fixture("logon refuse\r\nlist Global Address List\r\n");
  std::string text;
  // Started before the picker is created, because the message box holds up Create until someone
  // answers it. Without a box the thread gives up after 10 seconds and the text stays empty, so
  // the test fails and does not hang.
  std::thread closer([&] {
    HWND box = vqtest::WaitForDialog(0, {}, 10000);
    if (!box) return;
    char buffer[256] = {};
    EnumChildWindows(
        box,
        [](HWND child, LPARAM lp) -> BOOL {
          char cls[32];
          GetClassNameA(child, cls, 32);
          // Skips labels without text, such as the one that holds a message box's icon. The buffer
          // comes in through the LPARAM because a lambda used as a Windows callback cannot
          // capture.
          if (lstrcmpiA(cls, "Static") == 0 && GetWindowTextLengthA(child) > 0) {
            GetWindowTextA(child, reinterpret_cast<char*>(lp), 256);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(buffer));
    text = buffer;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  Form5 picker;
  ASSERT_TRUE(picker.Create());
  // The text is written by the other thread, so it may be read only after the join.
  closer.join();
  EXPECT_EQ(text, "Couldn't access outlook object");
  EXPECT_EQ(picker.ListCount("List2"), 0);
  picker.Unload();
}

}  // namespace
}  // namespace kxmail
