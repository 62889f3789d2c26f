// KXMail.exe under Wine on an emulated drive: the start-up gate from the
// private unit and from elsewhere, first set-up, saving and deleting
// accounts with the file compared byte for byte, restarts, hand-edited and
// unwritable account files.
#include "client_files.h"
#include "kxmail_forms.h"
#include "program_driver.h"
#include "test_drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kReadRight = 18;   // LUN 1, read
constexpr uint8_t kWriteRight = 19;  // LUN 1, write
constexpr char kFormClass[] = "VQMailForm";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool OpenUnit(vqtest::TestDrive& d, bool open) {
  return d.SetRight(kReadRight, open, VQ_FACTORY_KEY) && d.SetRight(kWriteRight, open, VQ_FACTORY_KEY);
}

// Copies the program (and the libraries named) into `folder`.
void InstallInto(const fs::path& folder, const std::vector<std::string>& files) {
  fs::create_directories(folder);
  for (const std::string& f : files) {
    std::error_code ec;
    fs::remove(folder / f, ec);  // the platform's copy does not replace
    fs::copy_file(fs::path(vqtest::ExeDir()) / f, folder / f);
  }
}

int Id(const forms::FormSpec& spec, const char* name) { return kxmail::SpecId(spec, name); }

// The program's windows hold UTF-16 text; the tests' texts are ASCII.
std::string Narrow(const wchar_t* text) {
  std::string s;
  for (; *text; ++text) s.push_back(static_cast<char>(*text));
  return s;
}

std::vector<std::string> ListLines(HWND list) {
  std::vector<std::string> lines;
  const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    wchar_t buffer[512] = {0};
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer));
    lines.push_back(Narrow(buffer));
  }
  return lines;
}

std::string ComboLine(HWND combo, int i) {
  wchar_t buffer[512] = {0};
  SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer));
  return Narrow(buffer);
}

// Mouse messages are sent, not posted: the program has handled each one
// when the call returns (a message box it opens ends the wait early).
void Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(hwnd, msg, wp, lp, SMTO_NORMAL, 3000, &r);
}

// A press and release on a picture of another process.
void ClickPicture(HWND form, int id) {
  HWND c = GetDlgItem(form, id);
  Send(c, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  Send(c, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
}

// A real click on line `index` of a list box of another process.
void ClickLine(HWND form, int id, int index) {
  HWND list = GetDlgItem(form, id);
  const int h = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
  Send(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, h * index + h / 2));
  Send(list, WM_LBUTTONUP, 0, MAKELPARAM(8, h * index + h / 2));
}

// Waits until the program has handled everything posted to `hwnd` so far.
void Settle(HWND hwnd) {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
}

// A visible form of process `pid` with this caption (any caption: null).
HWND VisibleForm(DWORD pid, const char* caption) {
  struct Search {
    DWORD pid;
    const char* caption;
    HWND found;
  } search{pid, caption, nullptr};
  EnumWindows(
      [](HWND h, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        char cls[64] = {0};
        GetClassNameA(h, cls, sizeof cls);
        if (owner == s->pid && IsWindowVisible(h) && std::string(cls) == kFormClass &&
            (!s->caption || vqtest::WindowText(h) == s->caption)) {
          s->found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string EmptyLine() { return "\"\",\"\",\"\",\"\",\"\"\r\n"; }

class KXMailProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    ASSERT_TRUE(OpenUnit(drive_, true));
    letter_ = drive_.Letter(1);
    ASSERT_NE(letter_, 0);
    mailem_ = std::string(1, letter_) + ":\\mailem";
  }

  vqtest::Program StartFromUnit() { return vqtest::Program::Start(mailem_ + "\\KXMail.exe", "", mailem_); }
  fs::path AccountFile() const { return fs::path(mailem_) / "dbt.tt0"; }

  HWND WaitForm(const vqtest::Program& p, const char* caption) {
    return vqtest::WaitForWindow(kFormClass, caption, p.Pid(), 10000);
  }

  // Ends at once without a window of its own; true when it did.
  bool EndsWithoutWindow(vqtest::Program& p) {
    DWORD code = 1;
    if (!p.WaitExit(10000, &code)) return false;
    return code == 0;
  }

  void TypeAccount(HWND form, const std::string& pop3, const std::string& smtp, const std::string& user,
                   const std::string& pass, const std::string& title) {
    const forms::FormSpec spec = kxmail::Form2Spec();
    vqtest::SetControlText(form, Id(spec, "MailPop3"), pop3);
    vqtest::SetControlText(form, Id(spec, "MailSmtp"), smtp);
    vqtest::SetControlText(form, Id(spec, "txtUsername"), user);
    vqtest::SetControlText(form, Id(spec, "txtPass"), pass);
    vqtest::SetControlText(form, Id(spec, "MailTitle"), title);
  }

  vqtest::TestDrive drive_;
  char letter_ = 0;
  std::string mailem_;
};

TEST_F(KXMailProgram, GatePassesFromThePrivateUnit) {
  InstallInto(mailem_, {"KXMail.exe", "DRVKEY.dll"});
  vqtest::Program p = StartFromUnit();
  ASSERT_TRUE(p.Valid());
  // No account file: the settings window alone, for the first set-up.
  HWND form2 = WaitForm(p, "Tools");
  ASSERT_NE(form2, nullptr);
  EXPECT_EQ(VisibleForm(p.Pid(), "KXMail"), nullptr);
  EXPECT_TRUE(ListLines(GetDlgItem(form2, Id(kxmail::Form2Spec(), "List1"))).empty());
  EXPECT_FALSE(fs::exists(AccountFile()));
  vqtest::SaveScreenshot(form2, "kxmail_form2_first_setup");
  p.End();
}

TEST_F(KXMailProgram, GateEndsElsewhereLockedOrWithoutTheLibrary) {
  // From another drive: the build folder, with the library beside it.
  {
    SCOPED_TRACE("another drive");
    const fs::path other = fs::path(vqtest::ArtifactDir()) / "kxmail-elsewhere";
    InstallInto(other, {"KXMail.exe", "DRVKEY.dll"});
    vqtest::Program p = vqtest::Program::Start((other / "KXMail.exe").string(), "", other.string());
    ASSERT_TRUE(p.Valid());
    EXPECT_TRUE(EndsWithoutWindow(p));
  }
  // Without DRVKEY.dll: the platform's report, then the end, no form.
  {
    SCOPED_TRACE("no library");
    InstallInto(mailem_, {"KXMail.exe"});
    vqtest::Program p = StartFromUnit();
    ASSERT_TRUE(p.Valid());
    HWND box = vqtest::WaitForDialog(
        p.Pid(), [](HWND h) { return vqtest::WindowText(h) == "KXMail"; }, 10000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(VisibleForm(p.Pid(), nullptr), nullptr);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(EndsWithoutWindow(p));
  }
  // The unit locked: its files put in place behind the drive's back, as a
  // folder that still shows them would.
  {
    SCOPED_TRACE("unit locked");
    ASSERT_TRUE(OpenUnit(drive_, false));
    const fs::path view = fs::path(drive_.drive().LunFolder(1)) / "mailem";
    InstallInto(view, {"KXMail.exe", "DRVKEY.dll"});
    vqtest::Program p = StartFromUnit();
    ASSERT_TRUE(p.Valid());
    EXPECT_TRUE(EndsWithoutWindow(p));
    EXPECT_FALSE(fs::exists(view / "dbt.tt0"));
  }
}

// A library that answers the program's own drive letter in lower case: the
// exact comparison turns it away.
TEST_F(KXMailProgram, DriveLetterComparedWithItsCase) {
  InstallInto(mailem_, {"KXMail.exe"});
  fs::copy_file(fs::path(vqtest::ExeDir()) / "lowercase" / "DRVKEY.dll", fs::path(mailem_) / "DRVKEY.dll");
  vqtest::Program p = StartFromUnit();
  ASSERT_TRUE(p.Valid());
  EXPECT_TRUE(EndsWithoutWindow(p));
  // The same library answering in upper case lets it through.
  SetEnvironmentVariableA("KXMAIL_TEST_UPPER", "1");
  vqtest::Program q = StartFromUnit();
  SetEnvironmentVariableA("KXMAIL_TEST_UPPER", nullptr);
  ASSERT_TRUE(q.Valid());
  EXPECT_NE(WaitForm(q, "Tools"), nullptr);
  q.End();
}

TEST_F(KXMailProgram, FirstSetUpSaveRestartAndDelete) {
  InstallInto(mailem_, {"KXMail.exe", "DRVKEY.dll"});
  const forms::FormSpec spec = kxmail::Form2Spec();
  const int list = Id(spec, "List1");
  std::string expected;
  {
    vqtest::Program p = StartFromUnit();
    HWND form2 = WaitForm(p, "Tools");
    ASSERT_NE(form2, nullptr);
    TypeAccount(form2, "  pop.example.com  ", "smtp.example.com", "alice", "s3cret", "a,\"b");
    ClickPicture(form2, Id(spec, "Image1"));
    ASSERT_TRUE(vqtest::WaitFor([&] { return fs::exists(AccountFile()); }, 5000));
    Settle(form2);
    // Slot 0 from the boxes (trimmed in the file), nine empty slots.
    expected = "\"cG9wLmV4YW1wbGUuY29t\",\"c210cC5leGFtcGxlLmNvbQ==\",\"YWxpY2U=\",\"czNjcmV0\",\"YSwiYg==\"\r\n";
    for (int i = 1; i < 10; ++i) expected += EmptyLine();
    EXPECT_EQ(ReadAll(AccountFile()), expected);
    // The title alone, then nine empty lines.
    std::vector<std::string> lines(10, "");
    lines[0] = "a,\"b";
    EXPECT_EQ(ListLines(GetDlgItem(form2, list)), lines);

    // A second save without a new selection does nothing.
    vqtest::SetControlText(form2, Id(spec, "MailTitle"), "changed");
    ClickPicture(form2, Id(spec, "Image1"));
    Settle(form2);
    EXPECT_EQ(ReadAll(AccountFile()), expected);

    // The saved slot keeps its blanks in the table until another slot is saved.
    ClickLine(form2, list, 0);
    Settle(form2);
    EXPECT_EQ(vqtest::ControlText(form2, Id(spec, "MailPop3")), "  pop.example.com  ");
    EXPECT_EQ(vqtest::ControlText(form2, Id(spec, "MailTitle")), "a,\"b");

    // Slot 3 gets a long title: its Base64 text carries an LF.
    ClickLine(form2, list, 3);
    Settle(form2);
    EXPECT_EQ(vqtest::ControlText(form2, Id(spec, "MailPop3")), "");
    vqtest::SetControlText(form2, Id(spec, "MailTitle"), std::string(60, 'A'));
    ClickPicture(form2, Id(spec, "Image1"));
    Settle(form2);
    std::string second =
        "\"cG9wLmV4YW1wbGUuY29t\",\"c210cC5leGFtcGxlLmNvbQ==\",\"YWxpY2U=\",\"czNjcmV0\",\"YSwiYg==\"\r\n";
    second += EmptyLine() + EmptyLine();
    second +=
        "\"\",\"\",\"\",\"\","
        "\"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\nQUFBQUFB\"\r\n";
    for (int i = 4; i < 10; ++i) second += EmptyLine();
    EXPECT_EQ(ReadAll(AccountFile()), second);
    lines = {"(0)a,\"b", "(1)", "(2)", "(3)" + std::string(60, 'A'), "(4)", "(5)", "(6)", "(7)", "(8)", "(9)"};
    EXPECT_EQ(ListLines(GetDlgItem(form2, list)), lines);
    ClickLine(form2, list, 0);
    Settle(form2);
    EXPECT_EQ(vqtest::ControlText(form2, Id(spec, "MailPop3")), "pop.example.com");  // rewritten from the table
    vqtest::SaveScreenshot(form2, "kxmail_form2");

    // Close: the main window with the ten titles.
    ClickPicture(form2, Id(spec, "Image2"));
    HWND form3 = WaitForm(p, "KXMail");
    ASSERT_NE(form3, nullptr);
    EXPECT_FALSE(IsWindowVisible(form2));
    HWND combo = GetDlgItem(form3, Id(kxmail::Form3Spec(), "Combo1"));
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 10);
    p.End();
  }
  // Restart: the main window opens at once.
  {
    vqtest::Program p = StartFromUnit();
    HWND form3 = WaitForm(p, "KXMail");
    ASSERT_NE(form3, nullptr);
    HWND combo = GetDlgItem(form3, Id(kxmail::Form3Spec(), "Combo1"));
    ASSERT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 10);
    EXPECT_EQ(ComboLine(combo, 0), "a,\"b");
    vqtest::SaveScreenshot(form3, "kxmail_form3");
    // Set: the settings window with the numbered slot list.
    vqtest::PostCommand(form3, Id(kxmail::Form3Spec(), "Command2"));
    HWND form2 = WaitForm(p, "Tools");
    ASSERT_NE(form2, nullptr);
    const std::vector<std::string> lines = ListLines(GetDlgItem(form2, list));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "(0)a,\"b");
    EXPECT_EQ(lines[7], "(7)");

    // Delete without a selection: the boxes are emptied, the file is not touched.
    const std::string before = ReadAll(AccountFile());
    vqtest::SetControlText(form2, Id(spec, "MailSmtp"), "typed");
    ClickPicture(form2, Id(spec, "Image3"));
    Settle(form2);
    EXPECT_EQ(vqtest::ControlText(form2, Id(spec, "MailSmtp")), "");
    EXPECT_EQ(ReadAll(AccountFile()), before);
    // Delete slot 0: an empty slot, its line the number alone.
    ClickLine(form2, list, 0);
    Settle(form2);
    ClickPicture(form2, Id(spec, "Image3"));
    Settle(form2);
    std::string after = EmptyLine() + EmptyLine() + EmptyLine();
    after +=
        "\"\",\"\",\"\",\"\","
        "\"QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFB\nQUFBQUFB\"\r\n";
    for (int i = 4; i < 10; ++i) after += EmptyLine();
    EXPECT_EQ(ReadAll(AccountFile()), after);
    EXPECT_EQ(ListLines(GetDlgItem(form2, list))[0], "(0)");
    p.End();
  }
}

TEST_F(KXMailProgram, FirstDeleteOnANewInstallation) {
  InstallInto(mailem_, {"KXMail.exe", "DRVKEY.dll"});
  const forms::FormSpec spec = kxmail::Form2Spec();
  {
    vqtest::Program p = StartFromUnit();
    HWND form2 = WaitForm(p, "Tools");
    ASSERT_NE(form2, nullptr);
    ClickPicture(form2, Id(spec, "Image3"));
    ASSERT_TRUE(vqtest::WaitFor([&] { return fs::exists(AccountFile()); }, 5000));
    Settle(form2);
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += EmptyLine();
    EXPECT_EQ(ReadAll(AccountFile()), ten);
    EXPECT_EQ(ListLines(GetDlgItem(form2, Id(spec, "List1"))),
              (std::vector<std::string>{"", "(1)", "(2)", "(3)", "(4)", "(5)", "(6)", "(7)", "(8)", "(9)"}));
    p.End();
  }
  vqtest::Program p = StartFromUnit();
  EXPECT_NE(WaitForm(p, "KXMail"), nullptr);  // the file exists now
  p.End();
}

TEST_F(KXMailProgram, HandEditedAccountFileIsReadWithoutHarm) {
  InstallInto(mailem_, {"KXMail.exe", "DRVKEY.dll"});
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes += "\"\",\"\",\"\",\"\",\"V29yaw==\"\r\n";  // twelve lines
  bytes[5] = '\n';                                                               // a lone LF inside a field
  bytes += "\"junk\r\n\"\r\n,,,,,,,,,,\r\n" + std::string("\0\xff\x80", 3);
  WriteAll(AccountFile(), bytes);
  vqtest::Program p = StartFromUnit();
  HWND form3 = WaitForm(p, "KXMail");
  ASSERT_NE(form3, nullptr);
  vqtest::PostCommand(form3, Id(kxmail::Form3Spec(), "Command2"));
  HWND form2 = WaitForm(p, "Tools");
  ASSERT_NE(form2, nullptr);
  const std::vector<std::string> lines = ListLines(GetDlgItem(form2, Id(kxmail::Form2Spec(), "List1")));
  ASSERT_EQ(lines.size(), 10u);  // the table's ten slots; the rest is not read
  EXPECT_EQ(lines[9], "(9)Work");
  EXPECT_TRUE(p.Running());
  p.End();
}

TEST_F(KXMailProgram, UnwritableAccountFileKeepsTheOldOneAndSaysSo) {
  InstallInto(mailem_, {"KXMail.exe", "DRVKEY.dll"});
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\"\",\"\",\"\",\"\",\"V29yaw==\"\r\n";
  WriteAll(AccountFile(), ten);
  // The new file's place is taken by a folder: the write cannot happen.
  fs::create_directory(fs::path(mailem_) / "dbt.tt0.new");
  const forms::FormSpec spec = kxmail::Form2Spec();
  vqtest::Program p = StartFromUnit();
  HWND form3 = WaitForm(p, "KXMail");
  ASSERT_NE(form3, nullptr);
  vqtest::PostCommand(form3, Id(kxmail::Form3Spec(), "Command2"));
  HWND form2 = WaitForm(p, "Tools");
  ASSERT_NE(form2, nullptr);
  ClickLine(form2, Id(spec, "List1"), 2);
  Settle(form2);
  vqtest::SetControlText(form2, Id(spec, "MailTitle"), "Home");
  ClickPicture(form2, Id(spec, "Image1"));
  HWND box = vqtest::WaitForDialog(
      p.Pid(), [](HWND h) { return vqtest::WindowText(h) == "KXMail"; }, 10000);
  ASSERT_NE(box, nullptr);
  vqtest::SaveScreenshot(box, "kxmail_account_write_failed");
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(vqtest::WaitWindowGone(box, 5000));
  EXPECT_EQ(ReadAll(AccountFile()), ten);
  // The list and the typed text are as they were.
  EXPECT_EQ(ListLines(GetDlgItem(form2, Id(spec, "List1")))[2], "(2)Work");
  EXPECT_EQ(vqtest::ControlText(form2, Id(spec, "MailTitle")), "Home");
  p.End();
}

// The settings window's close box goes back to the main window; the main
// window's close box ends the program, as End does.
TEST_F(KXMailProgram, CloseBoxes) {
  InstallInto(mailem_, {"KXMail.exe", "DRVKEY.dll"});
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += EmptyLine();
  WriteAll(AccountFile(), ten);
  vqtest::Program p = StartFromUnit();
  HWND form3 = WaitForm(p, "KXMail");
  ASSERT_NE(form3, nullptr);
  vqtest::PostCommand(form3, Id(kxmail::Form3Spec(), "Command2"));
  HWND form2 = WaitForm(p, "Tools");
  ASSERT_NE(form2, nullptr);
  EXPECT_FALSE(IsWindowVisible(form3));
  PostMessageA(form2, WM_CLOSE, 0, 0);
  ASSERT_TRUE(vqtest::WaitFor([&] { return IsWindowVisible(form3) && !IsWindowVisible(form2); }, 5000));
  EXPECT_TRUE(p.Running());
  PostMessageA(form3, WM_CLOSE, 0, 0);
  DWORD code = 1;
  ASSERT_TRUE(p.WaitExit(10000, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ReadAll(AccountFile()), ten);
}

// An account file held open by another program cannot be read: the user is
// told and the program ends, so no first set-up can write over it.
TEST_F(KXMailProgram, UnreadableAccountFileIsLeftAlone) {
  InstallInto(mailem_, {"KXMail.exe", "DRVKEY.dll"});
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "\"\",\"\",\"\",\"\",\"V29yaw==\"\r\n";
  WriteAll(AccountFile(), ten);
  HANDLE held = CreateFileA(AccountFile().string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  vqtest::Program p = StartFromUnit();
  ASSERT_TRUE(p.Valid());
  HWND box = vqtest::WaitForDialog(
      p.Pid(), [](HWND h) { return vqtest::WindowText(h) == "KXMail"; }, 10000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(VisibleForm(p.Pid(), nullptr), nullptr);
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(EndsWithoutWindow(p));
  CloseHandle(held);
  EXPECT_EQ(ReadAll(AccountFile()), ten);
}

}  // namespace
