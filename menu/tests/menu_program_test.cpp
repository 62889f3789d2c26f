// KXMenu.exe on emulated drives, started as a user starts it: from the
// drive's CD-ROM unit, through its copy in the temporary folder, as the one
// menu; its two layouts, its notification icon and the programs it starts.
// The programs it starts are stand-ins that note how they were started.
#include "program_driver.h"
#include "resource.h"
#include "test_drive.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vqtest::WaitFor;

constexpr UINT kIconNotify = WM_USER + 153;
constexpr UINT kTrayIconId = IDR_MAINFRAME;
constexpr int kHeader = IDC_HEADER, kPassid = IDC_RUN_PASSID, kMail = IDC_RUN_MAIL, kVeilock = IDC_RUN_VEILOCK,
              kEnroll = IDC_RUN_ENROLL, kPractice = IDC_RUN_PRACTICE, kFooter = IDC_FOOTER, kClose = IDC_CLOSE;
const char kTitle[] = "KXMenu";
const char kTip[] = "USB Flash Disk Password Utility";
const char* const kLaunched[] = {"KXPassid.exe", "Veilock.exe", "KXEnroll.exe", "Dudarara.exe"};

// The test's own temporary folder, taken before the tests point TEMP elsewhere.
const fs::path& BaseTemp() {
  static const fs::path base = fs::temp_directory_path();
  return base;
}

std::string Fresh(const std::string& what) {
  static int serial = 0;
  const fs::path p =
      BaseTemp() / ("vqmenu-" + what + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string();
}

DWORD WindowPid(HWND h) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid;
}

// The menu window, shown or hidden, of any process (0) or of `pid`.
HWND FindMenu(DWORD pid = 0) {
  HWND h = nullptr;
  while ((h = FindWindowExA(nullptr, h, "#32770", kTitle)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (pid == 0 || owner == pid) return h;
  }
  return nullptr;
}

HWND WaitMenu(DWORD pid = 0, bool visible = true, DWORD ms = 20000) {
  HWND found = nullptr;
  WaitFor(
      [&] {
        found = FindMenu(pid);
        return found && (!visible || IsWindowVisible(found));
      },
      ms);
  if (!found || (visible && !IsWindowVisible(found))) return nullptr;
  // A modal dialog is shown once more when its queue first runs dry: a
  // click before that would be undone. Wait until the menu waits for input.
  HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, WindowPid(found));
  if (p) {
    WaitForInputIdle(p, ms);
    CloseHandle(p);
  }
  return found;
}

std::string ProcessImage(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return "";
  char path[MAX_PATH] = {};
  DWORD n = MAX_PATH;
  const bool ok = QueryFullProcessImageNameA(p, 0, path, &n);
  CloseHandle(p);
  return ok ? path : "";
}

bool WaitProcessGone(DWORD pid, DWORD ms = 20000) {
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!p) return true;
  const bool gone = WaitForSingleObject(p, ms) == WAIT_OBJECT_0;
  CloseHandle(p);
  return gone;
}

// The shell answers a change to an icon only while that icon is there.
bool TrayIconPresent(HWND owner) {
  NOTIFYICONDATAA d;
  ZeroMemory(&d, sizeof d);
  d.cbSize = NOTIFYICONDATAA_V2_SIZE;
  d.hWnd = owner;
  d.uID = kTrayIconId;
  d.uFlags = NIF_TIP;
  lstrcpynA(d.szTip, kTip, sizeof d.szTip);
  return Shell_NotifyIconA(NIM_MODIFY, &d) != FALSE;
}

// Where a window lies in its parent's client area.
RECT ChildRect(HWND parent, int id) {
  RECT r{};
  HWND c = GetDlgItem(parent, id);
  if (!c) return r;
  GetWindowRect(c, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::vector<uint32_t> ScreenPixels(const RECT& screen) {
  const int w = screen.right - screen.left, h = screen.bottom - screen.top;
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  HDC dc = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(dc);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, w, h, dc, screen.left, screen.top, SRCCOPY);
  GdiFlush();
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<const uint32_t*>(bits)[i] & 0xFFFFFF;
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, dc);
  return out;
}

// A bitmap of KXMenu.exe's resources, as 0xRRGGBB pixels top row first.
std::vector<uint32_t> ResourceBitmap(int id, int* width, int* height) {
  std::vector<uint32_t> out;
  HMODULE m = LoadLibraryExA((vqtest::ExeDir() + "\\KXMenu.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!m) return out;
  HBITMAP b = static_cast<HBITMAP>(LoadImageA(m, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  BITMAP info{};
  if (b && GetObjectA(b, sizeof info, &info)) {
    *width = info.bmWidth;
    *height = info.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = info.bmWidth;
    bi.bmiHeader.biHeight = -info.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    out.resize(static_cast<size_t>(info.bmWidth) * info.bmHeight);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, b, 0, info.bmHeight, out.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    for (auto& p : out) p &= 0xFFFFFF;
  }
  if (b) DeleteObject(b);
  FreeLibrary(m);
  return out;
}

bool ShowsBitmap(HWND menu, int control, int bitmap) {
  int w = 0, h = 0;
  const std::vector<uint32_t> want = ResourceBitmap(bitmap, &w, &h);
  RECT r{};
  GetWindowRect(GetDlgItem(menu, control), &r);
  if (want.empty() || r.right - r.left != w || r.bottom - r.top != h) return false;
  return ScreenPixels(r) == want;
}

// The pictures laid on a canvas of the menu's size, each at its place.
std::vector<uint32_t> Compose(int width, int height, const std::vector<std::pair<int, POINT>>& pieces) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * height, 0x123456);
  for (const auto& [bitmap, at] : pieces) {
    int w = 0, h = 0;
    const std::vector<uint32_t> px = ResourceBitmap(bitmap, &w, &h);
    if (px.empty()) return {};
    for (int y = 0; y < h && at.y + y < height; ++y) {
      for (int x = 0; x < w && at.x + x < width; ++x) {
        out[static_cast<size_t>(at.y + y) * width + at.x + x] = px[static_cast<size_t>(y) * w + x];
      }
    }
  }
  return out;
}

struct Launch {
  std::string exe, commandLine, folder;
};

class KXMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    BaseTemp();
    cd_ = Fresh("cd");
    temp_ = Fresh("temp");
    log_ = Fresh("log") + "\\launches.txt";
    const std::string bin = vqtest::ExeDir();
    fs::copy_file(bin + "\\KXMenu.exe", cd_ + "\\KXMenu.exe");
    for (const char* exe : kLaunched) fs::copy_file(bin + "\\menu_launch_probe.exe", cd_ + "\\" + exe);
    fs::create_directories(cd_ + "\\mailem\\data");
    fs::copy_file(bin + "\\menu_launch_probe.exe", cd_ + "\\mailem\\KXMail.exe");
    std::ofstream(cd_ + "\\mailem\\readme.txt") << "mail client files\n";
    std::ofstream(cd_ + "\\mailem\\data\\accounts.txt") << "none yet\n";
    vqtest::TestDriveOptions o;
    o.cdContent = cd_;
    drive_ = std::make_unique<vqtest::TestDrive>(o);
    ASSERT_TRUE(drive_->ok()) << drive_->error();
    // The programs started from here get a temporary folder of their own.
    SetEnvironmentVariableA("TEMP", temp_.c_str());
    SetEnvironmentVariableA("TMP", temp_.c_str());
    SetEnvironmentVariableA("VQ_PROBE_LOG", log_.c_str());
  }

  void TearDown() override {
    // Every menu this test opened goes, with its icon.
    for (HWND h; (h = FindMenu()) != nullptr;) {
      const DWORD pid = WindowPid(h);
      PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
      if (!WaitProcessGone(pid, 10000)) {
        HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        if (p) TerminateProcess(p, 1), CloseHandle(p);
        WaitProcessGone(pid, 5000);
      }
    }
    const std::string base = BaseTemp().string();
    SetEnvironmentVariableA("TEMP", base.c_str());
    SetEnvironmentVariableA("TMP", base.c_str());
    drive_.reset();
    std::error_code ec;
    for (const std::string& d : {cd_, temp_, fs::path(log_).parent_path().string()}) fs::remove_all(d, ec);
  }

  void Plug() { ASSERT_TRUE(drive_->Plug()) << drive_->error(); }

  // SetupDone and the two menu options of the Veilock and practice buttons.
  void SetUpDrive(bool veilock, bool practice) {
    std::vector<uint8_t> s = drive_->ReadPrivate(0, 1);
    ASSERT_EQ(s.size(), 512u);
    s[0] = 1;
    s[130] = s[131] = 1;
    s[132] = veilock ? 1 : 0;
    s[133] = practice ? 1 : 0;
    ASSERT_TRUE(drive_->WritePrivate(0, s));
  }

  void OpenPrivateUnit() {
    for (uint8_t code : {18, 19}) ASSERT_TRUE(drive_->SetRight(code, true, drive_->RightKey(code)));
  }

  std::string Root(int lun) { return std::string(1, drive_->Letter(lun)) + ":\\"; }

  // As a user does: the program on the CD-ROM unit, started in its folder.
  vqtest::Program StartFromDrive() { return vqtest::Program::Start(Root(0) + "KXMenu.exe", "", Root(0)); }

  // The menu started straight from a folder of the suite with "/M".
  vqtest::Program StartMenuIn(const std::string& folder) {
    if (!fs::exists(folder + "\\KXMenu.exe")) {
      fs::create_directories(folder);
      for (const auto& e : fs::directory_iterator(cd_)) {
        if (e.is_regular_file()) fs::copy_file(e.path(), folder + "\\" + e.path().filename().string());
      }
    }
    return vqtest::Program::Start(folder + "\\KXMenu.exe", "/M", folder);
  }

  std::string CopyFolder() { return temp_ + "\\KXtemp"; }

  std::vector<Launch> Launches() {
    std::vector<Launch> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      std::stringstream s(line);
      Launch l;
      std::getline(s, l.exe, '|');
      std::getline(s, l.commandLine, '|');
      std::getline(s, l.folder);
      out.push_back(l);
    }
    return out;
  }

  std::vector<Launch> WaitLaunches(size_t n, DWORD ms = 15000) {
    WaitFor([&] { return Launches().size() >= n; }, ms);
    return Launches();
  }

  // The menu of a set-up drive, opened the user's way; its process ends
  // when the test does.
  HWND OpenMenu() {
    SetCursorPos(0, 0);  // away from the menu, which shows no hover picture then
    vqtest::Program launcher = StartFromDrive();
    EXPECT_TRUE(launcher.Valid());
    DWORD code = 1;
    EXPECT_TRUE(launcher.WaitExit(30000, &code)) << "the launcher did not end";
    return WaitMenu();
  }

  std::string cd_, temp_, log_;
  std::unique_ptr<vqtest::TestDrive> drive_;
};

bool SameFile(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(KXMenu, LauncherCopiesTheCdRomUnitAndRestartsFromTheCopy) {
  Plug();
  SetUpDrive(true, true);
  vqtest::Program launcher = StartFromDrive();
  ASSERT_TRUE(launcher.Valid());
  DWORD code = 1;
  ASSERT_TRUE(launcher.WaitExit(30000, &code)) << "the launcher instance ends after the restart";
  EXPECT_EQ(code, 0u);
  HWND menu = WaitMenu();
  ASSERT_NE(menu, nullptr) << "the copy shows the menu";
  EXPECT_NE(WindowPid(menu), launcher.Pid());
  EXPECT_TRUE(SameFile(ProcessImage(WindowPid(menu)), CopyFolder() + "\\KXMenu.exe")) << ProcessImage(WindowPid(menu));
  // The whole unit, sub-folders included.
  for (const char* f : {"KXMenu.exe", "KXPassid.exe", "Veilock.exe", "KXEnroll.exe", "Dudarara.exe",
                        "mailem\\KXMail.exe", "mailem\\readme.txt", "mailem\\data\\accounts.txt"}) {
    EXPECT_TRUE(fs::exists(CopyFolder() + "\\" + f)) << f;
  }
  EXPECT_FALSE(TrayIconPresent(menu)) << "no icon while the menu shows";
  vqtest::SaveScreenshot(menu, "kxmenu_menu");
}

TEST_F(KXMenu, ASecondStartFromTheDriveEndsTheOpenMenuAndTakesOver) {
  Plug();
  SetUpDrive(true, true);
  HWND first = OpenMenu();
  ASSERT_NE(first, nullptr);
  const DWORD firstPid = WindowPid(first);
  vqtest::PostCommand(first, kClose);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(first); }, 10000));
  ASSERT_TRUE(TrayIconPresent(first));
  // A top-level file of the copy, changed since: the next start copies it again.
  std::ofstream(CopyFolder() + "\\Veilock.exe", std::ios::trunc) << "stale";

  HWND second = OpenMenu();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(WindowPid(second), firstPid);
  EXPECT_TRUE(WaitProcessGone(firstPid)) << "the older menu ends";
  EXPECT_FALSE(TrayIconPresent(first)) << "and its icon goes with it";
  EXPECT_EQ(fs::file_size(CopyFolder() + "\\Veilock.exe"), fs::file_size(cd_ + "\\Veilock.exe"));
}

TEST_F(KXMenu, MenuStartedDirectlyReplacesTheRunningMenu) {
  Plug();
  SetUpDrive(false, false);
  const std::string folder = temp_ + "\\direct";
  vqtest::Program first = StartMenuIn(folder);
  HWND a = WaitMenu(first.Pid());
  ASSERT_NE(a, nullptr);
  vqtest::Program second = StartMenuIn(folder);
  ASSERT_TRUE(first.WaitExit(20000)) << "the running menu is ended";
  HWND b = WaitMenu(second.Pid());
  ASSERT_NE(b, nullptr) << "the new instance shows its own menu";
  EXPECT_TRUE(second.Running());
  EXPECT_FALSE(fs::exists(CopyFolder())) << "a menu started with /M copies nothing";
}

TEST_F(KXMenu, DriveNotSetUpGetsTheEnrolmentProgramAndNoMenu) {
  Plug();
  vqtest::Program launcher = StartFromDrive();
  ASSERT_TRUE(launcher.WaitExit(30000));
  const std::vector<Launch> l = WaitLaunches(1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(SameFile(l[0].exe, CopyFolder() + "\\KXEnroll.exe")) << l[0].exe;
  EXPECT_TRUE(SameFile(l[0].folder, CopyFolder())) << l[0].folder;
  // The /M instance has ended without a menu.
  EXPECT_TRUE(WaitFor(
      [&] {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "oneKXMenu");
        if (m) CloseHandle(m);
        return m == nullptr;
      },
      10000));
  EXPECT_EQ(FindMenu(), nullptr);
}

// No drive, two drives, or a drive that another program holds: every
// instance ends without a word, copies nothing and starts nothing.
enum class Trouble { kNoDrive, kTwoDrives, kBusy };

class KXMenuWithoutTheDrive : public KXMenu, public ::testing::WithParamInterface<Trouble> {};

TEST_P(KXMenuWithoutTheDrive, EndsSilently) {
  SetUpDrive(true, true);
  std::unique_ptr<vqtest::TestDrive> other;
  vqtest::Program holder;
  HANDLE ready = nullptr;
  switch (GetParam()) {
    case Trouble::kNoDrive:
      SetEnvironmentVariableA("VQ_DRIVE", nullptr);
      break;
    case Trouble::kTwoDrives: {
      Plug();
      other = std::make_unique<vqtest::TestDrive>();
      ASSERT_TRUE(other->ok() && other->Plug()) << other->error();
      SetEnvironmentVariableA("VQ_DRIVE", (drive_->folder() + ";" + other->folder()).c_str());
      break;
    }
    case Trouble::kBusy:
      Plug();
      ready = CreateEventA(nullptr, TRUE, FALSE, "VqMenuHolderReady");
      holder = vqtest::Program::Start("session_holder.exe", "VqMenuHolderReady");
      ASSERT_TRUE(holder.Valid());
      ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
      break;
  }
  for (const char* args : {"", "/M"}) {
    vqtest::Program p = vqtest::Program::Start(vqtest::ExeDir() + "\\KXMenu.exe", args, vqtest::ExeDir());
    ASSERT_TRUE(p.Valid());
    DWORD code = 1;
    EXPECT_TRUE(p.WaitExit(20000, &code)) << "KXMenu " << args;
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(vqtest::WaitForWindow(nullptr, nullptr, p.Pid(), 0), nullptr);
  }
  EXPECT_FALSE(fs::exists(CopyFolder()));
  EXPECT_TRUE(Launches().empty());
  EXPECT_EQ(FindMenu(), nullptr);
  holder.End();
  if (ready) CloseHandle(ready);
}

INSTANTIATE_TEST_SUITE_P(Trouble, KXMenuWithoutTheDrive,
                         ::testing::Values(Trouble::kNoDrive, Trouble::kTwoDrives, Trouble::kBusy),
                         [](const ::testing::TestParamInfo<Trouble>& i) {
                           return std::string(i.param == Trouble::kNoDrive     ? "NoDrive"
                                              : i.param == Trouble::kTwoDrives ? "TwoDrives"
                                                                               : "Busy");
                         });

TEST_F(KXMenu, MutexNameTakenByAnotherObjectEndsTheHandOverWithoutAMenu) {
  Plug();
  SetUpDrive(true, true);
  // The name taken by an event: the menu's mutex cannot be created at all.
  HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, "oneKXMenu");
  ASSERT_NE(squatter, nullptr);
  vqtest::Program p = StartMenuIn(temp_ + "\\direct");
  DWORD code = 1;
  EXPECT_TRUE(p.WaitExit(30000, &code)) << "the hand-over gives up";
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(FindMenu(), nullptr);
  CloseHandle(squatter);
}

struct LayoutCase {
  const char* name;
  bool options;  // both the Veilock and the practice button
  bool locked;
  int height;
  std::map<int, RECT> rects;
};

class KXMenuLayouts : public KXMenu, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(KXMenuLayouts, MeasuredRectanglesAndPictures) {
  const LayoutCase& c = GetParam();
  Plug();
  SetUpDrive(c.options, c.options);
  if (!c.locked) OpenPrivateUnit();
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  RECT w{}, client{};
  GetWindowRect(menu, &w);
  GetClientRect(menu, &client);
  EXPECT_EQ(w.right - w.left, 264);
  EXPECT_EQ(w.bottom - w.top, c.height);
  EXPECT_EQ(client.right, 264) << "no border";
  EXPECT_EQ(client.bottom, c.height);
  for (const auto& [id, want] : c.rects) {
    const RECT r = ChildRect(menu, id);
    EXPECT_EQ(r.left, want.left) << "control " << id;
    EXPECT_EQ(r.top, want.top) << "control " << id;
    EXPECT_EQ(r.right, want.right) << "control " << id;
    EXPECT_EQ(r.bottom, want.bottom) << "control " << id;
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(menu, id))) << "control " << id;
  }
  for (int id : {kMail, IDC_RUN_BANK, kVeilock, kPractice}) {
    if (!c.rects.count(id)) {
      EXPECT_FALSE(IsWindowVisible(GetDlgItem(menu, id))) << "control " << id;
    }
  }
  // Pixels are read from the screen: no window of a test running beside
  // this one may cover the menu meanwhile.
  SetWindowPos(menu, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RedrawWindow(menu, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  EXPECT_TRUE(
      WaitFor([&] { return ShowsBitmap(menu, kPassid, c.locked ? IDB_PASSID_LOCKED : IDB_PASSID_OPEN); }, 5000));
  EXPECT_FALSE(ShowsBitmap(menu, kPassid, c.locked ? IDB_PASSID_OPEN : IDB_PASSID_LOCKED));
  // The whole window is the column of pictures, pixel for pixel: nothing
  // between them, nothing of one covering another but the close button.
  std::vector<std::pair<int, POINT>> pieces;
  for (const auto& [id, r] : c.rects) {
    const int bitmap = id == kHeader     ? IDB_HEADER
                       : id == kPassid   ? (c.locked ? IDB_PASSID_LOCKED : IDB_PASSID_OPEN)
                       : id == kVeilock  ? IDB_VEILOCK
                       : id == kEnroll   ? IDB_ENROLL
                       : id == kPractice ? IDB_PRACTICE
                       : id == kFooter   ? IDB_FOOTER
                                         : 0;
    if (bitmap) pieces.push_back({bitmap, {r.left, r.top}});
  }
  pieces.push_back({IDB_CLOSE, {c.rects.at(kClose).left, c.rects.at(kClose).top}});  // last: on top
  const std::vector<uint32_t> want = Compose(264, c.height, pieces);
  ASSERT_FALSE(want.empty());
  // (Polled: the menu may still be repainting after being raised.)
  size_t differ = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::vector<uint32_t> shown = ScreenPixels(w);
        differ = 0;
        for (size_t i = 0; i < shown.size() && i < want.size(); ++i) differ += shown[i] != want[i];
        return shown.size() == want.size() && differ == 0;
      },
      5000))
      << "the menu shows its pictures and nothing else; " << differ << " pixels differ";
  vqtest::SaveScreenshot(menu, std::string("kxmenu_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Drive, KXMenuLayouts,
                         ::testing::Values(LayoutCase{"both_options_locked",
                                                      true,
                                                      true,
                                                      365,
                                                      {{kHeader, {0, 0, 264, 19}},
                                                       {kPassid, {0, 19, 264, 94}},
                                                       {kVeilock, {0, 94, 264, 169}},
                                                       {kEnroll, {0, 169, 264, 244}},
                                                       {kPractice, {0, 244, 264, 319}},
                                                       {kFooter, {0, 319, 264, 365}},
                                                       {kClose, {219, 319, 253, 353}}}},
                                           LayoutCase{"no_options_open",
                                                      false,
                                                      false,
                                                      215,
                                                      {{kHeader, {0, 0, 264, 19}},
                                                       {kPassid, {0, 19, 264, 94}},
                                                       {kEnroll, {0, 94, 264, 169}},
                                                       {kFooter, {0, 169, 264, 215}},
                                                       {kClose, {219, 169, 253, 203}}}}),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

TEST_F(KXMenu, NotificationIconHidesAndShowsTheMenuAndItsMenuEndsTheProgram) {
  Plug();
  SetUpDrive(true, true);
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  const DWORD pid = WindowPid(menu);
  EXPECT_FALSE(TrayIconPresent(menu));

  vqtest::PostCommand(menu, kClose);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 10000)) << "the close button hides the menu";
  EXPECT_TRUE(TrayIconPresent(menu)) << "and leaves its icon";

  // A left click on the icon, as the shell reports it.
  SendMessageA(menu, kIconNotify, kTrayIconId, WM_LBUTTONDOWN);
  EXPECT_TRUE(IsWindowVisible(menu));
  EXPECT_FALSE(TrayIconPresent(menu)) << "showing the menu takes the icon away";

  // Right click: Open is the first item, Exit the second.
  vqtest::PostCommand(menu, kClose);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 10000));
  auto chooseItem = [&](int downs) {
    // As a user's click comes: once another window (the tray, as when the
    // user clicks it) has taken the foreground from the hidden menu, and
    // the menu waits for input. Hiding the active window hands the
    // foreground on a moment later; arriving while the icon's menu is
    // open, that change would close the menu at once.
    ASSERT_TRUE(WaitFor(
        [&] {
          HWND fg = GetForegroundWindow();
          return fg != nullptr && fg != menu;
        },
        10000))
        << "another window (the tray) has the foreground";
    if (HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid)) {
      WaitForInputIdle(p, 10000);
      CloseHandle(p);
    }
    PostMessageA(menu, kIconNotify, kTrayIconId, WM_RBUTTONDOWN);
    HWND popup = vqtest::WaitForWindow("#32768", nullptr, pid, 10000);
    ASSERT_NE(popup, nullptr) << "the icon's menu opens";
    // Keys only once the menu's loop waits for them.
    if (HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid)) {
      WaitForInputIdle(p, 10000);
      CloseHandle(p);
    }
    vqtest::SaveScreenshot(popup, "kxmenu_icon_menu", false);
    for (int i = 0; i < downs; ++i) vqtest::PostKey(popup, VK_DOWN);
    vqtest::PostKey(popup, VK_RETURN);
    EXPECT_TRUE(vqtest::WaitWindowGone(popup, 10000));
  };
  chooseItem(1);
  // The menu shows first and gives its icon back just after.
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(menu) && !TrayIconPresent(menu); }, 10000))
      << "the first item opens the menu and takes the icon away";

  vqtest::PostCommand(menu, kClose);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 10000));
  ASSERT_TRUE(TrayIconPresent(menu));
  chooseItem(2);
  EXPECT_TRUE(WaitProcessGone(pid)) << "the second item ends the program";
  EXPECT_FALSE(TrayIconPresent(menu)) << "with its icon removed";
}

TEST_F(KXMenu, IconClickWhileAnotherProgramHoldsTheDriveLeavesTheMenuHidden) {
  Plug();
  SetUpDrive(true, true);
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  vqtest::PostCommand(menu, kClose);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 10000));
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "VqMenuClickHolderReady");
  vqtest::Program holder = vqtest::Program::Start("session_holder.exe", "VqMenuClickHolderReady");
  ASSERT_TRUE(holder.Valid());
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  SendMessageA(menu, kIconNotify, kTrayIconId, WM_LBUTTONDOWN);  // returns once handled
  EXPECT_FALSE(IsWindowVisible(menu));
  EXPECT_TRUE(TrayIconPresent(menu));
  holder.End();
  SendMessageA(menu, kIconNotify, kTrayIconId, WM_LBUTTONDOWN);
  EXPECT_TRUE(IsWindowVisible(menu)) << "with the drive free again the click shows it";
  CloseHandle(ready);
}

struct LaunchCase {
  int control;
  const char* exe;
  const char* arguments;
};

class KXMenuLaunches : public KXMenu, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(KXMenuLaunches, StartsTheProgramFromTheModuleFolderAndHides) {
  const LaunchCase& c = GetParam();
  Plug();
  SetUpDrive(true, true);
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  vqtest::PostCommand(menu, c.control);
  const std::vector<Launch> l = WaitLaunches(1);
  ASSERT_EQ(l.size(), 1u);
  const std::string program = CopyFolder() + "\\" + c.exe;
  EXPECT_TRUE(SameFile(l[0].exe, program)) << l[0].exe;
  std::string expected = "\"" + program + "\"";
  if (*c.arguments) expected += std::string(" ") + c.arguments;
  EXPECT_TRUE(SameFile(l[0].commandLine, expected)) << l[0].commandLine;
  EXPECT_TRUE(SameFile(l[0].folder, CopyFolder())) << l[0].folder;
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 10000)) << "the menu hides";
  EXPECT_TRUE(TrayIconPresent(menu));
}

INSTANTIATE_TEST_SUITE_P(Buttons, KXMenuLaunches,
                         ::testing::Values(LaunchCase{kPassid, "KXPassid.exe", "/M"},
                                           LaunchCase{kVeilock, "Veilock.exe", ""},
                                           LaunchCase{kEnroll, "KXEnroll.exe", ""},
                                           LaunchCase{kPractice, "Dudarara.exe", ""}),
                         [](const ::testing::TestParamInfo<LaunchCase>& i) {
                           std::string n = i.param.exe;
                           return n.substr(0, n.find('.'));
                         });

TEST_F(KXMenu, MailButtonDeploysTheMailFolderOnlyWhereTheMailClientIsMissing) {
  Plug();
  SetUpDrive(true, true);
  OpenPrivateUnit();
  HWND menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  const std::string target = Root(1) + "mailem";
  ASSERT_FALSE(fs::exists(target));

  vqtest::PostCommand(menu, kMail);
  std::vector<Launch> l = WaitLaunches(1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(SameFile(l[0].exe, target + "\\KXMail.exe")) << l[0].exe;
  EXPECT_TRUE(SameFile(l[0].folder, CopyFolder()))
      << "the mail client keeps the menu's working folder: " << l[0].folder;
  EXPECT_EQ(FileText(target + "\\readme.txt"), "mail client files\n");
  EXPECT_EQ(FileText(target + "\\data\\accounts.txt"), "none yet\n");
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(menu); }, 10000));

  // The client is there now: a changed file of it is left as it is.
  std::ofstream(target + "\\readme.txt", std::ios::trunc) << "the user's own";
  SendMessageA(menu, kIconNotify, kTrayIconId, WM_LBUTTONDOWN);
  vqtest::PostCommand(menu, kMail);
  l = WaitLaunches(2);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(SameFile(l[1].exe, target + "\\KXMail.exe"));
  EXPECT_EQ(FileText(target + "\\readme.txt"), "the user's own") << "nothing copied over an existing client";
}

}  // namespace
