// Radizav.exe on an emulated drive that has been used: the confirmation, the
// progress display, the factory state it leaves, and what a refusal or a
// fault part-way shows.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "format_worker.h"
#include "program_driver.h"
#include "test_drive.h"

namespace {

namespace fs = std::filesystem;

const char kTitle[] = "USB Flash Disk Format Utility - ZT7340 Tessleaf v1.0.0.1";
constexpr int kStart = 1001, kProgress = 1002, kPercent = 1003;
constexpr uint8_t kLun0Write = 17, kPrivateRead = 18, kPrivateWrite = 19;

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
  Run StartAndConfirm(const char* shotPrefix) {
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
    if (shotPrefix) vqtest::SaveScreenshot(confirm, std::string(shotPrefix) + "_confirm");
    vqtest::PostCommand(confirm, IDYES);
    vqtest::WaitWindowGone(confirm, 5000);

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
  vqtest::PostCommand(dialog, kStart);
  HWND confirm = WaitForBox(p.Pid(), dialog, 10000);
  ASSERT_NE(confirm, nullptr);
  EXPECT_FALSE(IsWindowEnabled(vqtest::Control(dialog, kStart)));
  EXPECT_FALSE(IsWindowEnabled(vqtest::Control(dialog, IDCANCEL)));
  vqtest::PostCommand(confirm, IDNO);
  ASSERT_TRUE(vqtest::WaitWindowGone(confirm, 5000));
  for (int i = 0; i < 50 && !IsWindowEnabled(vqtest::Control(dialog, kStart)); ++i) Sleep(20);
  EXPECT_TRUE(IsWindowEnabled(vqtest::Control(dialog, kStart)));
  EXPECT_TRUE(IsWindowEnabled(vqtest::Control(dialog, IDCANCEL)));
  EXPECT_EQ(SendMessageA(vqtest::Control(dialog, kProgress), PBM_GETPOS, 0, 0), 0);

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

// Every fault ends in "Format failed !"; what was done before it stays done,
// nothing after it happens.
TEST_F(Radizav, FaultPartWayIsReportedAsFailure) {
  struct Fault {
    const char* what;
    const char* kind;  // empty: a plain user (the hub transport)
    uint32_t nth;
    bool refuse;
    bool recordsCleared;
  } faults[] = {
      {"a LUN image write fails", "sector-write", 2, false, false},
      {"the drive refuses the read key", "key", 1, true, true},
      {"the library is on the hub transport", "", 0, false, false},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    UseTheDrive();
    const std::vector<uint8_t> records = drive_.ReadPrivate(0, 1);
    if (*f.kind) {
      ASSERT_TRUE(f.refuse ? drive_.RefuseNth(f.kind, f.nth) : drive_.FailNth(f.kind, f.nth));
    } else {
      ASSERT_TRUE(drive_.SetAdmin(false));
    }
    const Run run = StartAndConfirm(nullptr);
    EXPECT_EQ(run.resultText, "Format failed !");
    EXPECT_EQ(run.exitCode, 0u);
    if (f.recordsCleared) {
      EXPECT_EQ(drive_.ReadPrivate(0, 1), std::vector<uint8_t>(512, 0xFF));
    } else {
      EXPECT_EQ(drive_.ReadPrivate(0, 1), records);
    }
    // The private unit did not get the factory key.
    EXPECT_NE(drive_.RightKey(kPrivateWrite), VQ_FACTORY_KEY);
    ASSERT_TRUE(drive_.ClearFaults());
    ASSERT_TRUE(drive_.SetAdmin(true));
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
