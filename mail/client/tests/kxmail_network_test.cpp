// KXMail.exe under Wine on an emulated drive against the test mail servers:
// a message composed in Form1 with an attachment goes to two recipients
// over SMTP, comes back through a receive session of the main window, and
// a delete session removes one of them on the server.
#include "client_files.h"
#include "kxmail_forms.h"
#include "kxmail_network.h"
#include "mailservers_client.h"
#include "program_driver.h"
#include "smtp_message.h"
#include "test_drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vqtesting;

constexpr uint8_t kReadRight = 18;
constexpr uint8_t kWriteRight = 19;
constexpr char kFormClass[] = "VQMailForm";

int Id(const forms::FormSpec& spec, const char* name) { return kxmail::SpecId(spec, name); }

std::vector<std::string> ListLines(HWND list) {
  std::vector<std::string> lines;
  const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    if (length < 0) break;
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer.data()));
    std::string line;
    for (size_t k = 0; k < static_cast<size_t>(length) && buffer[k]; ++k) line.push_back(static_cast<char>(buffer[k]));
    lines.push_back(line);
  }
  return lines;
}

void PostClick(HWND control) {
  PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  PostMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
}

void Settle(HWND hwnd) {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
}

// The open dialog: the file name typed into its name box, then Open.
bool ChooseFile(DWORD pid, const std::string& path) {
  HWND dialog = vqtest::WaitForDialog(
      pid, [](HWND h) { return vqtest::WindowText(h) == "Add File"; }, 10000);
  if (!dialog) return false;
  HWND edit = nullptr;
  for (int id : {1148, 1152}) {  // the name box, as a combo box or a plain edit
    HWND c = GetDlgItem(dialog, id);
    if (!c) continue;
    char cls[32] = {};
    GetClassNameA(c, cls, sizeof cls);
    edit = std::string(cls) == "ComboBox" ? FindWindowExA(c, nullptr, "Edit", nullptr) : c;
    if (edit) break;
  }
  if (!edit) edit = FindWindowExA(dialog, nullptr, "Edit", nullptr);
  if (!edit) return false;
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return vqtest::WaitWindowGone(dialog, 10000);
}

class KXMailNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MailServersDir().empty()) << "started without the mail servers";
    ClearMaildrop();
    ClearLogs();
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    ASSERT_TRUE(drive_.SetRight(kReadRight, true, VQ_FACTORY_KEY) &&
                drive_.SetRight(kWriteRight, true, VQ_FACTORY_KEY));
    const char letter = drive_.Letter(1);
    ASSERT_NE(letter, 0);
    folder_ = std::string(1, letter) + ":\\mailem";
    fs::create_directories(folder_);
    for (const char* f : {"KXMail.exe", "DRVKEY.dll", "BASE64.dll"}) {
      std::error_code ec;
      fs::remove(fs::path(folder_) / f, ec);
      fs::copy_file(fs::path(vqtest::ExeDir()) / f, fs::path(folder_) / f);
    }
    std::error_code ec;
    fs::remove("C:\\temp.b64", ec);
    vqmail::AccountTable table{};
    table[0] = {L"127.0.0.1", L"127.0.0.1", L"tester", L"kx-pop-secret", L"Test account"};
    WriteFile(folder_ + "\\dbt.tt0", vqmail::AccountFileBytes(table));
  }

  // KXMail.exe started from the drive: its main window, the first account chosen.
  HWND StartMainWindow(vqtest::Program& p) {
    p = vqtest::Program::Start(folder_ + "\\KXMail.exe", "", folder_);
    if (!p.Valid()) return nullptr;
    HWND form3 = vqtest::WaitForWindow(kFormClass, "KXMail", p.Pid(), 15000);
    if (form3) SendMessageA(GetDlgItem(form3, Id(kxmail::Form3Spec(), "Combo1")), CB_SETCURSEL, 0, 0);
    return form3;
  }

  vqtest::TestDrive drive_;
  std::string folder_;
};

TEST_F(KXMailNetwork, ComposeSendReceiveAndDelete) {
  std::string attachment(50000, '\0');
  for (size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<char>((i * 7919) >> 3);
  const std::string attachment_path = folder_ + "\\my data.bin";
  WriteFile(attachment_path, attachment);

  vqtest::Program p;
  HWND form3 = StartMainWindow(p);
  ASSERT_NE(form3, nullptr);
  const forms::FormSpec spec3 = kxmail::Form3Spec();

  // Send: the compose window, its account list filled at creation.
  vqtest::PostCommand(form3, Id(spec3, "Command1"));
  HWND form1 = vqtest::WaitForWindow(kFormClass, "Send", p.Pid(), 10000);
  ASSERT_NE(form1, nullptr);
  const forms::FormSpec spec1 = kxmail::Form1Spec();
  HWND combo = GetDlgItem(form1, Id(spec1, "Combo1"));
  ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 10);
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  vqtest::SetControlText(form1, Id(spec1, "MailTo"), "first@example.org;second@example.org");
  vqtest::SetControlText(form1, Id(spec1, "MailSubject"), "Program loop");
  const std::string body = "Hello,\r\n.\r\n.leading dot\r\nbye";
  vqtest::SetControlText(form1, Id(spec1, "MailDate"), body);

  PostClick(GetDlgItem(form1, Id(spec1, "Image5")));
  ASSERT_TRUE(ChooseFile(p.Pid(), attachment_path));
  ASSERT_TRUE(vqtest::WaitFor([&] { return vqtest::ControlText(form1, Id(spec1, "txtAttachment")) == attachment_path; },
                              10000));
  vqtest::SaveScreenshot(form1, "kxmail_form1_compose");

  PostClick(GetDlgItem(form1, Id(spec1, "Image1")));
  ASSERT_TRUE(vqtest::WaitFor([&] { return ParsedReports().size() == 2; }, 30000));
  // The log shows the last session only, ending with the QUIT reply (which
  // comes after the server has taken the second message).
  HWND sessionLog = GetDlgItem(form1, Id(spec1, "List1"));
  vqtest::WaitFor(
      [&] {
        const auto lines = ListLines(sessionLog);
        return !lines.empty() && lines.back().substr(0, 4) == "221 ";
      },
      10000);
  Settle(form1);
  const auto log = ListLines(sessionLog);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().substr(0, 4), "221 ");

  // Two sessions, one message each, differing in their To line only (and
  // perhaps the date).
  const auto stored = StoredMessages();
  ASSERT_EQ(stored.size(), 2u);
  const char* recipients[] = {"first@example.org", "second@example.org"};
  const std::string expected_name = "my data.bin";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(recipients[i]);
    const std::string text = stored[i].substr(stored[i].find("\r\n") + 2);
    const size_t date = text.find("Date: ") + 6;
    vqmail::OutgoingMessage m;
    m.from = "tester@127.0.0.1";
    m.to = recipients[i];
    m.subject = "Program loop";
    m.date = text.substr(date, text.find("\r\n", date) - date);
    m.body = body;
    m.attachment_path = attachment_path;
    // The encoder's layout: lines of 76 characters joined by CR LF.
    const size_t b64 = text.find("\r\n\r\n", text.find("filename=")) + 4;
    m.attachment_base64 = text.substr(b64, text.find("\r\n\r\n--", b64) - b64);
    EXPECT_TRUE(text == vqmail::BuildMessageText(m) + "\r\n");
    EXPECT_EQ(m.attachment_base64.substr(76, 2), "\r\n");
    const std::string report = ParsedReports()[i];
    const size_t part = report.find("application/octet-stream");
    ASSERT_NE(part, std::string::npos);
    EXPECT_EQ(JsonField(report, "defects"), "[]");
    EXPECT_EQ(JsonField(report, "text"), body + "\r\n");
    EXPECT_EQ(JsonField(report, "filename", part), expected_name);
    EXPECT_EQ(JsonField(report, "sha256", part), Sha256Hex(attachment));
  }

  // Close, then Check Mailbox from the toolbar.
  PostClick(GetDlgItem(form1, Id(spec1, "Image2")));
  ASSERT_TRUE(vqtest::WaitFor([&] { return IsWindowVisible(form3) && !IsWindowVisible(form1); }, 10000));
  const int zone1 = forms::TwipsToPixels(900, 96);
  const int y = forms::TwipsToPixels(600, 96);
  PostMessageA(GetDlgItem(form3, Id(spec3, "Image1")), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(zone1, y));
  HWND label = GetDlgItem(form3, Id(spec3, "Label1"));
  ASSERT_TRUE(vqtest::WaitFor([&] { return vqtest::WindowText(label) == "2"; }, 30000));
  HWND list = GetDlgItem(form3, Id(spec3, "lstMessages"));
  auto lines = ListLines(list);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "tester@127.0.0.1                        Program loop");
  vqtest::SaveScreenshot(form3, "kxmail_form3_received");
  // The session log holds the first message's text as the server sent it.
  std::string session;
  for (auto& l : ListLines(GetDlgItem(form3, Id(spec3, "List1")))) session += l;
  EXPECT_NE(session.find("\r\n..\r\n..leading dot\r\n"), std::string::npos);

  // Delete the first line on the server; a fresh check shows the second.
  SendMessageA(list, LB_SETSEL, FALSE, -1);
  SendMessageA(list, LB_SETSEL, TRUE, 0);
  SendMessageA(list, LB_SETCARETINDEX, 0, 0);
  vqtest::PostCommand(form3, Id(spec3, "Command4"));
  ASSERT_TRUE(vqtest::WaitFor([&] { return ListLines(list).size() == 1; }, 30000));
  EXPECT_EQ(StoredMessages().size(), 1u);
  vqtest::PostCommand(form3, Id(spec3, "cmdCheckMailbox"));
  ASSERT_TRUE(vqtest::WaitFor([&] { return vqtest::WindowText(label) == "1"; }, 30000));
  EXPECT_NE(StoredMessages()[0].find("To: second@example.org\r\n"), std::string::npos);
  p.End();
}

// The toolbar's Stop while message 2 of 5 is on its way (the scripted server
// holds that reply halfway): Check Mailbox, Send and End are not taken during
// the check, and the session ends with QUIT once message 2 is stored.
TEST_F(KXMailNetwork, StopFromTheToolbarEndsTheCheckAfterTheMessageBeingReceived) {
  const std::string release = MailServersDir() + "\\pop3-release";
  std::error_code ec;
  fs::remove(release, ec);
  WriteScript(R"({"count": 5, "size": 3000, "hold_retr": 2})");
  struct Restore {
    std::string release;
    ~Restore() {
      WriteScript("{}");
      std::error_code ec;
      fs::remove(release, ec);
    }
  } restore{release};
  vqmail::AccountTable table{};
  table[0] = {L"127.0.0.2", L"127.0.0.1", L"tester", L"kx-pop-secret", L"Scripted account"};
  WriteFile(folder_ + "\\dbt.tt0", vqmail::AccountFileBytes(table));

  vqtest::Program p;
  HWND form3 = StartMainWindow(p);
  ASSERT_NE(form3, nullptr);
  const forms::FormSpec spec3 = kxmail::Form3Spec();
  HWND toolbar = GetDlgItem(form3, Id(spec3, "Image1"));
  const int y = forms::TwipsToPixels(600, 96);
  auto press = [&](int x_twips) {
    PostMessageA(toolbar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(forms::TwipsToPixels(x_twips, 96), y));
    PostMessageA(toolbar, WM_LBUTTONUP, 0, MAKELPARAM(forms::TwipsToPixels(x_twips, 96), y));
  };
  constexpr int kCheck = 900, kSend = 2200, kStop = 3400, kEnd = 7200;

  press(kCheck);
  HWND list = GetDlgItem(form3, Id(spec3, "lstMessages"));
  ASSERT_TRUE(vqtest::WaitFor(
      [&] {
        const auto log = ScriptLog();
        return !log.empty() && log.back() == "RETR 2" && ListLines(list).size() == 1;
      },
      30000));
  // Message 2 is half here. Nothing but Stop is taken now.
  press(kCheck);
  press(kSend);
  press(kEnd);
  press(kStop);
  Settle(form3);
  WriteFile(release, "");

  HWND label = GetDlgItem(form3, Id(spec3, "Label1"));
  ASSERT_TRUE(vqtest::WaitFor([&] { return vqtest::WindowText(label) == "2"; }, 30000));
  const auto lines = ListLines(list);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("scripted 1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("scripted 2"), std::string::npos) << lines[1];
  const std::vector<std::string> expected = {"USER tester", "PASS kx-pop-secret", "STAT", "RETR 1", "RETR 2", "QUIT"};
  ASSERT_TRUE(vqtest::WaitFor([&] { return ScriptLog() == expected; }, 10000));
  // One connection only, the program still runs and the compose window never opened.
  std::istringstream log(ReadFile(MailServersDir() + "\\pop3-script.log"));
  std::set<std::string> connections;
  for (std::string entry; std::getline(log, entry);) connections.insert(entry.substr(0, entry.find(' ')));
  EXPECT_EQ(connections.size(), 1u);
  EXPECT_TRUE(p.Running() && IsWindowVisible(form3));
  HWND compose = FindWindowA(kFormClass, "Send");
  EXPECT_TRUE(compose == nullptr || !IsWindowVisible(compose));
  vqtest::SaveScreenshot(form3, "kxmail_form3_stopped");
  p.End();
}

TEST_F(KXMailNetwork, WithoutTheEncoderTheAttachmentChoiceIsUndoneAndTheUserTold) {
  fs::remove(fs::path(folder_) / "BASE64.dll");
  // A scratch file left from before must not become this file's encoding.
  WriteFile("C:\\temp.b64", "c3RhbGU=");
  const std::string attachment_path = folder_ + "\\note.txt";
  WriteFile(attachment_path, "some text");
  vqtest::Program p;
  HWND form3 = StartMainWindow(p);
  ASSERT_NE(form3, nullptr);
  vqtest::PostCommand(form3, Id(kxmail::Form3Spec(), "Command1"));
  HWND form1 = vqtest::WaitForWindow(kFormClass, "Send", p.Pid(), 10000);
  ASSERT_NE(form1, nullptr);
  const forms::FormSpec spec1 = kxmail::Form1Spec();
  PostClick(GetDlgItem(form1, Id(spec1, "Image5")));
  ASSERT_TRUE(ChooseFile(p.Pid(), attachment_path));
  HWND box = vqtest::WaitForDialog(
      p.Pid(), [](HWND h) { return vqtest::WindowText(h) == "KXMail"; }, 10000);
  ASSERT_NE(box, nullptr) << "the user is told";
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(vqtest::WaitWindowGone(box, 10000));
  EXPECT_EQ(vqtest::ControlText(form1, Id(spec1, "txtAttachment")), "");
  EXPECT_FALSE(fs::exists("C:\\temp.b64"));
  p.End();
}

}  // namespace
