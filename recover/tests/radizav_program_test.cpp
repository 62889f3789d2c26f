// Radizav.exe on an emulated drive that has been used: the confirmation, the
// progress display, the factory state it leaves, and what a refusal or a
// fault part-way shows.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "format_worker.h"
#include "program_driver.h"
#include "resource.h"
#include "test_drive.h"

namespace {

namespace fs = std::filesystem;

const char kTitle[] = "USB Flash Disk Format Utility - ZT7340 Tessleaf v1.0.0.1";
constexpr int kStart = IDC_START, kProgress = IDC_PROGRESS, kPercent = IDC_PERCENT;
constexpr uint8_t kLun0Write = 17, kPrivateRead = 18, kPrivateWrite = 19;
const char kUnchanged[] = "Format failed !\nNothing was changed on your Tessleaf.";
const char kCutShort[] =
    "Format failed !\nThe format was cut short: your Tessleaf is only partly formatted. Plug it in again and run "
    "this program once more to complete it.";
const char kDone[] = "\nPlease re-plug your  Tessleaf.";

std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (it->is_directory(ec)) {
      files[rel + "/"];
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      files[rel].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return files;
}

void WriteFile(const fs::path& path, size_t size, char seed) {
  fs::create_directories(path.parent_path());
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
  std::ofstream(path, std::ios::binary).write(data.data(), data.size());
}

// The percentage text in one message (asking for the length first races
// with a text that changes every 100 ms).
std::string PercentText(HWND dialog) {
  char buf[512] = {};
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutA(GetDlgItem(dialog, kPercent), WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf),
                           SMTO_ABORTIFHUNG, 2000, &got))
    return {};
  return std::string(buf, got);
}

// A message box of the program: a dialog window of its process other than
// `dialog`.
HWND FindBox(DWORD pid, HWND dialog) { return vqtest::FindDialog(pid, dialog); }

HWND WaitForBox(DWORD pid, HWND dialog, DWORD timeoutMs) { return vqtest::WaitForDialog(pid, {}, timeoutMs, dialog); }

class Radizav : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    // The program runs from a folder of its own, with the CD content beside it.
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    home_ = fs::path(temp) / ("radizav-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    fs::copy_file(fs::path(vqtest::ExeDir()) / "Radizav.exe", home_ / "Radizav.exe");
    key_ = home_ / "Key";
    WriteFile(key_ / "KXMenu.exe", 150 * 1024 + 3, 1);
    WriteFile(key_ / "autorun.inf", 60, 2);
    WriteFile(key_ / "mailem" / "KXMail.exe", 70 * 1024, 3);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // A drive its owner has used: records written, keys of their own, the
  // private unit open.
  void UseTheDrive() {
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    std::vector<uint8_t> records(516 * 512);
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_TRUE(drive_.WritePrivate(0, records));
    ASSERT_TRUE(drive_.SetRight(kPrivateRead, true, "4711"));
    ASSERT_TRUE(drive_.SetRight(kPrivateWrite, true, "4711"));
    ASSERT_TRUE(drive_.SetRight(kLun0Write, true, "other"));
  }

  struct Run {
    std::vector<std::string> percents;  // the percentage texts seen while it ran
    std::string resultText;
    std::string finalPercent;  // the percentage text behind the result box
    DWORD exitCode = 0xFFFFFFFF;
  };

  // Starts the program, presses Start, answers Yes and watches the run.
  Run StartAndConfirm(const char* shotPrefix, const std::function<void()>& afterYes = {}) {
    Run run;
    vqtest::Program p = vqtest::Program::Start((home_ / "Radizav.exe").string(), "", home_.string());
    EXPECT_TRUE(p.Valid());
    HWND dialog = vqtest::WaitForWindow("#32770", kTitle, p.Pid(), 20000);
    EXPECT_NE(dialog, nullptr);
    if (!dialog) return run;
    if (shotPrefix) vqtest::SaveScreenshot(dialog, std::string(shotPrefix) + "_idle");
    vqtest::PostCommand(dialog, kStart);
    HWND confirm = WaitForBox(p.Pid(), dialog, 10000);
    EXPECT_NE(confirm, nullptr);
    if (!confirm) return run;
    EXPECT_EQ(vqtest::ControlText(confirm, 0xFFFF),
              "All the data and setting will be erased!\n\nWould you like to continue ?");
    EXPECT_EQ(vqtest::WindowText(confirm), kTitle);
    ExpectNoIsTheDefault(confirm);
    ExpectWholeCaption(confirm);
    if (shotPrefix) vqtest::SaveScreenshot(confirm, std::string(shotPrefix) + "_confirm");
    vqtest::PostCommand(confirm, IDYES);
    vqtest::WaitWindowGone(confirm, 5000);
    if (afterYes) afterYes();

    HWND box = nullptr;
    bool shot = false;
    std::thread hold;
    for (int waited = 0; !box && waited < 120000; waited += 30) {
      const std::string percent = PercentText(dialog);
      if (!percent.empty() && (run.percents.empty() || run.percents.back() != percent)) {
        run.percents.push_back(percent);
        // A slow drive: every command waits while the test holds the drive's
        // lock, so the re-layout outlasts many of the dialog's ticks.
        if (shotPrefix && !hold.joinable()) {
          hold = std::thread([this] { drive_.drive().Modify([](emu::State&) { Sleep(1500); }); });
        }
        if (shotPrefix && !shot && run.percents.size() >= 5) {
          shot = !vqtest::SaveScreenshot(dialog, std::string(shotPrefix) + "_progress").empty();
        }
      }
      box = FindBox(p.Pid(), dialog);
      if (!box) Sleep(30);
    }
    if (hold.joinable()) hold.join();
    EXPECT_NE(box, nullptr) << "no result box";
    if (box) {
      Sleep(100);
      run.resultText = vqtest::ControlText(box, 0xFFFF);
      run.finalPercent = PercentText(dialog);
      EXPECT_FALSE(IsWindowEnabled(vqtest::Control(dialog, kStart)));
      EXPECT_FALSE(IsWindowEnabled(vqtest::Control(dialog, IDCANCEL)));
      if (shotPrefix) {
        vqtest::SaveScreenshot(box, std::string(shotPrefix) + "_result");
        vqtest::SaveScreenshot(dialog, std::string(shotPrefix) + "_configured");
      }
      vqtest::PostCommand(box, IDOK);
    }
    EXPECT_TRUE(p.WaitExit(20000, &run.exitCode)) << "the program did not end with its result box";
    return run;
  }

  // Enter at the confirmation answers No.
  static void ExpectNoIsTheDefault(HWND confirm) {
    const LONG no = GetWindowLongA(GetDlgItem(confirm, IDNO), GWL_STYLE);
    const LONG yes = GetWindowLongA(GetDlgItem(confirm, IDYES), GWL_STYLE);
    EXPECT_EQ(no & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(yes & BS_TYPEMASK, BS_PUSHBUTTON);
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    ASSERT_TRUE(GetGUIThreadInfo(GetWindowThreadProcessId(confirm, nullptr), &gui));
    EXPECT_EQ(gui.hwndFocus, GetDlgItem(confirm, IDNO));
  }
  // The title bar holds the whole title: the box is at least as wide as
  // the title's text in the caption font with the icon, close button and frame.
  static void ExpectWholeCaption(HWND confirm) {
    NONCLIENTMETRICSA m{};
    m.cbSize = sizeof m;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
    HFONT font = CreateFontIndirectA(&m.lfCaptionFont);
    HDC dc = GetDC(confirm);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE text{};
    GetTextExtentPoint32A(dc, kTitle, static_cast<int>(std::strlen(kTitle)), &text);
    SelectObject(dc, old);
    ReleaseDC(confirm, dc);
    DeleteObject(font);
    RECT w, c;
    GetWindowRect(confirm, &w);
    GetClientRect(confirm, &c);
    const int frame = (w.right - w.left) - c.right;
    EXPECT_GE(w.right - w.left, text.cx + GetSystemMetrics(SM_CXSMICON) + GetSystemMetrics(SM_CXSIZE) + frame)
        << "caption cut";
    // Text and buttons still lie inside the box, Yes left of No.
    RECT yes, no, message;
    GetWindowRect(GetDlgItem(confirm, IDYES), &yes);
    GetWindowRect(GetDlgItem(confirm, IDNO), &no);
    GetWindowRect(GetDlgItem(confirm, 0xFFFF), &message);
    EXPECT_GE(yes.left, w.left);
    EXPECT_LE(yes.right, no.left);
    EXPECT_LE(no.right, w.right);
    EXPECT_GE(message.left, w.left);
    EXPECT_LE(message.right, w.right);
  }

  // The drive as a finished format leaves it.
  void ExpectFactoryState(const char* what) {
    EXPECT_EQ(drive_.ReadPrivate(0, 1), std::vector<uint8_t>(512, 0xFF)) << what;
    EXPECT_EQ(drive_.ReadPrivate(515, 1), Marker()) << what;
    EXPECT_EQ(drive_.RightKey(kPrivateRead), VQ_FACTORY_KEY) << what;
    EXPECT_EQ(drive_.RightKey(kPrivateWrite), VQ_FACTORY_KEY) << what;
    EXPECT_FALSE(drive_.RightOpen(kPrivateRead)) << what;
    EXPECT_FALSE(drive_.RightOpen(kPrivateWrite)) << what;
    EXPECT_EQ(drive_.RightKey(kLun0Write), VQ_FACTORY_LUN0_WRITE_KEY) << what;
    const emu::State s = drive_.State();
    EXPECT_EQ(s.slots[0], 1024u) << what;
    EXPECT_EQ(s.page2[95], 1) << what;
    EXPECT_EQ(s.page2[96], 5) << what;
  }

  std::vector<uint8_t> Marker() {
    std::vector<uint8_t> s(512, 0xFF);
    std::memcpy(s.data() + 372, "Q-Shell_AS", 10);
    return s;
  }

  vqtest::TestDrive drive_;
  fs::path home_, key_;
};

TEST_F(Radizav, ReturnsTheDriveToItsFactoryState) {
  UseTheDrive();
  const emu::State before = drive_.State();
  const Run run = StartAndConfirm("radizav");
  EXPECT_EQ(run.resultText, "\nPlease re-plug your  Tessleaf.");
  EXPECT_EQ(run.finalPercent, "configure  Tessleaf . . .");
  EXPECT_EQ(run.exitCode, 0u);
  // The percentage counts up from 1% while the LUNs are rewritten (the
  // dialog answers between its 100 ms ticks, so some may pass unseen).
  ASSERT_GE(run.percents.size(), 6u);
  int first = 0;
  ASSERT_EQ(std::sscanf(run.percents.front().c_str(), "%d%%", &first), 1) << run.percents.front();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 5);
  int last = 0;
  for (const std::string& t : run.percents) {
    if (t == run.finalPercent) continue;
    int n = 0;
    ASSERT_EQ(std::sscanf(t.c_str(), "%d%%", &n), 1) << t;
    EXPECT_GT(n, last) << t;
    EXPECT_LE(n, 98) << t;
    EXPECT_EQ(t, std::to_string(n) + "%");
    last = n;
  }

  // Records cleared, the marker written, the factory keys in force.
  EXPECT_EQ(drive_.ReadPrivate(0, 1), std::vector<uint8_t>(512, 0xFF));
  EXPECT_EQ(drive_.ReadPrivate(515, 1), Marker());
  EXPECT_EQ(drive_.RightKey(kPrivateRead), VQ_FACTORY_KEY);
  EXPECT_EQ(drive_.RightKey(kPrivateWrite), VQ_FACTORY_KEY);
  EXPECT_FALSE(drive_.RightOpen(kPrivateRead));
  EXPECT_FALSE(drive_.RightOpen(kPrivateWrite));
  EXPECT_EQ(drive_.RightKey(kLun0Write), VQ_FACTORY_LUN0_WRITE_KEY);

  // The factory layout: 512 KB reserved, LUN 0 the key folder plus 500 KB as
  // a CD-ROM unit, LUN 1 the rest as a disk.
  const uint32_t keyBytes = 150 * 1024 + 3 + 60 + 70 * 1024;
  const uint32_t lun0 = (keyBytes / 1024 + 500) * 2;
  const emu::State s = drive_.State();
  EXPECT_EQ(s.slots, (std::array<uint32_t, 4>{1024, lun0, before.totalSectors - 1024 - lun0, 0}));
  EXPECT_EQ(s.page2[95], 1);
  EXPECT_EQ(s.page2[96], 5);
  EXPECT_EQ(s.page2[164], 0);

  // Plugged in again: the CD-ROM unit holds the key folder byte for byte.
  ASSERT_TRUE(drive_.Unplug());
  ASSERT_TRUE(drive_.Plug()) << drive_.error();
  EXPECT_EQ(Tree(drive_.drive().LunFolder(0)), Tree(key_.string()));
}

TEST_F(Radizav, NoAtTheConfirmationChangesNothing) {
  UseTheDrive();
  const emu::State before = drive_.State();
  const std::vector<uint8_t> records = drive_.ReadPrivate(0, 516);
  vqtest::Program p = vqtest::Program::Start((home_ / "Radizav.exe").string(), "", home_.string());
  HWND dialog = vqtest::WaitForWindow("#32770", kTitle, p.Pid(), 20000);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(vqtest::ControlText(dialog, kStart), "Start");
  EXPECT_EQ(vqtest::ControlText(dialog, IDCANCEL), "Close");
  // From here on every command the drive sees is counted (a rule that never fires).
  ASSERT_TRUE(drive_.drive().Modify([](emu::State& s) {
    emu::FaultRule r;
    r.kind = "any";
    r.nth = 0xFFFFFFFFu;
    r.count = 0;
    s.faults.push_back(r);
  }));
  // No clicked, then Enter pressed: both answer No.
  for (bool enter : {false, true}) {
    SCOPED_TRACE(enter ? "Enter" : "No");
    vqtest::PostCommand(dialog, kStart);
    HWND confirm = WaitForBox(p.Pid(), dialog, 10000);
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(IsWindowEnabled(vqtest::Control(dialog, kStart)));
    EXPECT_FALSE(IsWindowEnabled(vqtest::Control(dialog, IDCANCEL)));
    if (enter) {
      vqtest::PostKey(confirm, VK_RETURN);
    } else {
      vqtest::PostCommand(confirm, IDNO);
    }
    ASSERT_TRUE(vqtest::WaitWindowGone(confirm, 5000));
    ASSERT_TRUE(vqtest::WaitFor([&] { return IsWindowEnabled(vqtest::Control(dialog, kStart)) != FALSE; }, 1000));
    EXPECT_TRUE(IsWindowEnabled(vqtest::Control(dialog, IDCANCEL)));
    EXPECT_EQ(SendMessageA(vqtest::Control(dialog, kProgress), PBM_GETPOS, 0, 0), 0);
  }

  const emu::State after = drive_.State();
  ASSERT_EQ(after.faults.size(), 1u);
  EXPECT_EQ(after.faults[0].seen, 0u) << "commands sent after No";
  EXPECT_EQ(after.slots, before.slots);
  EXPECT_EQ(after.page2, before.page2);
  EXPECT_EQ(after.page3, before.page3);
  EXPECT_EQ(drive_.ReadPrivate(0, 516), records);
  EXPECT_EQ(drive_.RightKey(kPrivateRead), "4711");
  EXPECT_TRUE(drive_.RightOpen(kPrivateRead));

  // Close ends the program.
  vqtest::PostCommand(dialog, IDCANCEL);
  DWORD code = 1;
  EXPECT_TRUE(p.WaitExit(10000, &code));
}

// A fault part-way is reported as a failure that says what the drive was
// left in: as it was, or part-way with the owner's records kept and the
// private unit locked under a key (never open without one); a second run
// then completes the format.
TEST_F(Radizav, FaultPartWayTellsWhatTheDriveIsLeftIn) {
  struct Fault {
    const char* what;
    const char* kind;  // empty: a plain user (the hub transport); "pull": the drive pulled after 0.4 s
    uint32_t nth;
    bool refuse;
    bool unchanged;
  } faults[] = {
      {"the first slot size fails", "lun-slot", 1, false, false},
      {"the first LUN image write fails", "sector-write", 1, false, false},
      {"a LUN image write fails part-way", "sector-write", 2, false, false},
      {"the drive refuses the read key", "key", 1, true, false},
      {"the library is on the hub transport", "", 0, false, true},
      {"the drive is pulled part-way", "pull", 0, false, false},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    UseTheDrive();
    const emu::State before = drive_.State();
    const std::vector<uint8_t> records = drive_.ReadPrivate(0, 516);
    const std::string kind = f.kind;
    std::function<void()> afterYes;
    if (kind == "pull") {
      // Pulled 0.4 s after Yes, or as soon as the slot table is being
      // rewritten if that comes first (so the run cannot have ended).
      afterYes = [this] {
        vqtest::WaitFor([this] { return drive_.State().slots[0] == 0; }, 400);
        EXPECT_TRUE(drive_.Drop());
      };
    } else if (kind.empty()) {
      ASSERT_TRUE(drive_.SetAdmin(false));
    } else {
      ASSERT_TRUE(f.refuse ? drive_.RefuseNth(f.kind, f.nth) : drive_.FailNth(f.kind, f.nth));
    }
    const Run run = StartAndConfirm(nullptr, afterYes);
    EXPECT_EQ(run.resultText, f.unchanged ? kUnchanged : kCutShort);
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_TRUE(drive_.ClearFaults());
    ASSERT_TRUE(drive_.SetAdmin(true));
    if (kind == "pull") {
      ASSERT_TRUE(drive_.Unplug());
      ASSERT_TRUE(drive_.Plug()) << drive_.error();
    } else {
      // The owner's records are kept until the end.
      EXPECT_EQ(drive_.ReadPrivate(0, 516), records);
      if (f.unchanged) {
        const emu::State after = drive_.State();
        EXPECT_EQ(after.slots, before.slots);
        EXPECT_EQ(after.page2, before.page2);
        EXPECT_EQ(after.page3, before.page3);
        for (size_t i = 0; i < after.rights.size(); ++i) {
          EXPECT_EQ(after.rights[i].key, before.rights[i].key) << "right " << 16 + i;
          EXPECT_EQ(after.rights[i].open, before.rights[i].open) << "right " << 16 + i;
        }
      } else {
        // Part-way: the private unit is locked under a key the suite tries
        // (the owner's, or the factory key once the unit was re-made).
        EXPECT_FALSE(drive_.RightOpen(kPrivateRead));
        EXPECT_FALSE(drive_.RightOpen(kPrivateWrite));
        for (uint8_t code : {kPrivateRead, kPrivateWrite}) {
          const std::string key = drive_.RightKey(code);
          EXPECT_TRUE(key == "4711" || key == VQ_FACTORY_KEY) << "right " << int(code) << " holds '" << key << "'";
        }
      }
    }
    // A second run completes what the first left.
    const Run again = StartAndConfirm(nullptr);
    EXPECT_EQ(again.resultText, kDone);
    ExpectFactoryState(f.what);
  }
}

// Refused before anything is sent: run from the drive it would erase, or
// with no Key folder (the CD-ROM unit, and the suite on it, would be gone).
TEST_F(Radizav, RefusesWhatWouldLeaveTheDriveWithoutTheSuite) {
  UseTheDrive();
  const char kNoKey[] =
      "The Key folder beside this program is missing or empty !\n\nIt holds what the CD-ROM unit of your Tessleaf "
      "gets back. Nothing was changed.";
  const char kOnTheDrive[] =
      "This program runs from the Tessleaf it would erase !\n\nCopy it with its Key folder to your computer and "
      "start it from there. Nothing was changed.";
  struct Case {
    const char* what;
    int lun;  // -1: from its own folder on the computer
    bool keyFolder;
    bool emptyKeyFolder;
    const char* text;
  } cases[] = {
      {"no Key folder", -1, false, false, kNoKey},
      {"an empty Key folder", -1, true, true, kNoKey},
      {"from the CD-ROM unit, its content beside it", 0, true, false, kOnTheDrive},
      {"from the private unit, a Key folder beside it", 1, true, false, kOnTheDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::path folder = home_;
    if (c.lun >= 0) {
      // Put there behind the drive's back; started through the unit's letter.
      const fs::path there = fs::path(drive_.drive().LunFolder(c.lun)) / ("run-" + std::to_string(c.lun));
      fs::create_directories(there, ec);
      ASSERT_FALSE(ec) << ec.message();
      folder = fs::path(std::string(1, drive_.Letter(c.lun)) + ":\\") / ("run-" + std::to_string(c.lun));
      ASSERT_TRUE(fs::is_directory(folder)) << folder;
      ASSERT_FALSE(ec) << ec.message();
      fs::copy_file(home_ / "Radizav.exe", folder / "Radizav.exe", fs::copy_options::overwrite_existing, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    fs::remove_all(folder / "Key", ec);
    if (c.keyFolder) {
      if (c.emptyKeyFolder) {
        fs::create_directories(folder / "Key" / "empty-sub");
      } else {
        WriteFile(folder / "Key" / "KXMenu.exe", 1000, 4);
      }
    }
    const emu::State before = drive_.State();
    const std::vector<uint8_t> records = drive_.ReadPrivate(0, 516);
    // From here on every command that changes the drive is counted (rules that never fire).
    static const char* const kChanging[] = {"lun-slot", "sector-write", "page-write", "key", "lock"};
    ASSERT_TRUE(drive_.drive().Modify([](emu::State& s) {
      for (const char* kind : kChanging) {
        emu::FaultRule r;
        r.kind = kind;
        r.nth = 0xFFFFFFFFu;
        r.count = 0;
        s.faults.push_back(r);
      }
    }));
    vqtest::Program p = vqtest::Program::Start((folder / "Radizav.exe").string(), "", folder.string());
    HWND box = vqtest::WaitForWindow("#32770", kTitle, p.Pid(), 20000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), c.text);
    EXPECT_EQ(vqtest::Control(box, kStart), nullptr) << "the main dialog instead of a refusal";
    vqtest::SaveScreenshot(box, std::string("radizav_refused_") + (c.lun < 0 ? "key" : "drive"));
    vqtest::PostCommand(box, IDOK);
    DWORD code = 1;
    EXPECT_TRUE(p.WaitExit(10000, &code));
    EXPECT_EQ(code, 0u);
    const emu::State after = drive_.State();
    for (const emu::FaultRule& r : after.faults) EXPECT_EQ(r.seen, 0u) << r.kind << " commands sent";
    EXPECT_EQ(after.slots, before.slots);
    EXPECT_EQ(after.page2, before.page2);
    EXPECT_EQ(drive_.ReadPrivate(0, 516), records);
    EXPECT_EQ(drive_.RightKey(kPrivateRead), "4711");
    EXPECT_TRUE(drive_.RightOpen(kPrivateRead));
    ASSERT_TRUE(drive_.ClearFaults());
    if (c.lun >= 0) fs::remove_all(folder, ec);
  }
}

TEST_F(Radizav, NoDriveFound) {
  // No drive plugged: the program's port is the system's own.
  SetEnvironmentVariableA("VQ_DRIVE", nullptr);
  vqtest::Program p = vqtest::Program::Start((home_ / "Radizav.exe").string(), "", home_.string());
  HWND box = vqtest::WaitForWindow("#32770", kTitle, p.Pid(), 20000);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), "No  Tessleaf found !");
  vqtest::SaveScreenshot(box, "radizav_no_drive");
  vqtest::PostCommand(box, IDOK);
  DWORD code = 1;
  EXPECT_TRUE(p.WaitExit(10000, &code));
  EXPECT_EQ(code, 0u);
}

TEST(RecoverLayout, SizesFromTheKeyFolder) {
  FillRecoverLayout(262144, 300 * 1024 + 1000, "C:\\x\\Key", "ZI Redevodo", "Flash Stick");
  const vqdev::LunLayout& l = g_RecoverLayout;
  EXPECT_EQ(l.lunCount, 2);
  EXPECT_EQ(l.lun0IsCdrom, 1u);
  EXPECT_EQ(l.totalKB, 131072u);
  EXPECT_EQ(l.reservedKB, 512u);
  EXPECT_EQ(l.lunKB[0], 800u);
  EXPECT_EQ(l.lunKB[1], 131072u - 800 - 512);
  EXPECT_EQ(l.lunKB[2], 0u);
  EXPECT_STREQ(l.label[0], "ZI Redevodo");
  EXPECT_STREQ(l.label[1], "Flash Stick");
  EXPECT_STREQ(l.label[2], "Flash Stick");
  EXPECT_STREQ(l.sourceDir[0], "C:\\x\\Key");
  EXPECT_STREQ(l.sourceDir[1], "");
  // A key folder that fills the drive leaves LUN 1 negative: refused later.
  FillRecoverLayout(262144, 130000u * 1024, "k", "a", "b");
  EXPECT_LT(static_cast<int32_t>(g_RecoverLayout.lunKB[1]), 500);
}

TEST(RecoverLayout, FolderSizeCountsEveryFileBelow) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const fs::path root = fs::path(temp) / ("size-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(root);
  WriteFile(root / "a.bin", 1000, 1);
  WriteFile(root / "sub" / "b.bin", 70000, 2);
  WriteFile(root / "sub" / "deeper" / "c.bin", 5, 3);
  fs::create_directories(root / "empty");
  EXPECT_EQ(GetFolderSize(root.string()), 71005u);
  EXPECT_EQ(GetFolderSize((root / "missing").string()), 0u);
  fs::remove_all(root);
}

}  // namespace
