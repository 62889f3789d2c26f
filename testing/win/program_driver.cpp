/*
 * Starts programs, finds their windows, operates their controls and saves pictures of them for
 * tests. A Program owns one process handle and ends the process when it is destroyed or assigned
 * over. The window searches run an EnumWindows callback that fills a query structure, and the
 * waiting functions repeat such checks with short sleeps until a time limit. Text is exchanged by
 * messages with a time-out, while commands and keys are posted, so a test has to wait for their
 * effect.
 */
#include "program_driver.h"

#include "png_writer.h"

#include <cstdlib>
#include <vector>

namespace vqtest {

std::string ExeDir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  const size_t slash = p.find_last_of("\\/");
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string ArtifactDir() {
  std::string dir;
  if (const char* env = std::getenv("VQ_ARTIFACTS"); env && *env) {
    dir = env;
    // The run script hands a Unix path; Wine maps it through drive Z:.
    if (dir[0] == '/') dir = "Z:" + dir;
  } else {
    dir = ExeDir() + "\\..\\artifacts";
  }
  // Creates the last level of the path only; a folder that already exists makes the call fail
  // harmlessly.
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

Program::Program(Program&& other) noexcept : process_(other.process_), pid_(other.pid_) {
  // The source is emptied so that only one object closes the handle and ends the process.
  other.process_ = nullptr;
  other.pid_ = 0;
}

Program& Program::operator=(Program&& other) noexcept {
  if (this != &other) {
    // The program held so far is ended before the new one is taken over. Without the check for
    // self-assignment this would end the very program being assigned.
    End();
    process_ = other.process_;
    pid_ = other.pid_;
    other.process_ = nullptr;
    other.pid_ = 0;
  }
  return *this;
}

Program::~Program() { End(); }

Program Program::Start(const std::string& exe, const std::string& args, const std::string& workDir) {
  Program p;
  std::string path = exe;
  // A bare name such as "app.exe" is taken from the folder of the running test, not from the
  // search path.
  if (path.find_first_of("\\/:") == std::string::npos) path = ExeDir() + "\\" + exe;
  std::string cmd = "\"" + path + "\"";
  if (!args.empty()) cmd += " " + args;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes the command line as a writable buffer, hence the copy with its own
  // terminator.
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workDir.empty() ? nullptr : workDir.c_str(), &si, &pi)) {
    // The returned object then holds no process: Running and WaitExit report false and End does
    // nothing.
    return p;
  }
  CloseHandle(pi.hThread);
  p.process_ = pi.hProcess;
  p.pid_ = pi.dwProcessId;
  return p;
}

bool Program::Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

bool Program::WaitExit(DWORD timeoutMs, DWORD* exitCode) const {
  if (!process_) return false;
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  if (exitCode) GetExitCodeProcess(process_, exitCode);
  return true;
}

void Program::End() {
  if (!process_) return;
  if (Running()) {
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid_)) {
      // Termination only begins here, so the wait of up to five seconds lets the process disappear
      // before the caller goes on, for example to replace its files.
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
  }
  CloseHandle(process_);
  process_ = nullptr;
  pid_ = 0;
}

namespace {

// A null class or title, or a pid of 0, leaves that property unchecked.
struct WindowQuery {
  const char* className;
  const char* title;
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM param) {
  auto* q = reinterpret_cast<WindowQuery*>(param);
  if (!IsWindowVisible(hwnd)) return TRUE;
  if (q->pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != q->pid) return TRUE;
  }
  if (q->className) {
    char cls[256] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (lstrcmpA(cls, q->className) != 0) return TRUE;
  }
  // Compared last because reading the title sends messages to the other program and can take
  // seconds if it hangs. Returning TRUE goes on to the next window.
  if (q->title && WindowText(hwnd) != q->title) return TRUE;
  q->found = hwnd;
  return FALSE;
}

}  // namespace

HWND WaitForWindow(const char* className, const char* title, DWORD pid, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    WindowQuery q{className, title, pid, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&q));
    if (q.found) return q.found;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. The search runs at least once, even with a time-out of 0.
    if (GetTickCount() - start >= timeoutMs) return nullptr;
    Sleep(20);
  }
}

bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(25);
  }
  return true;
}

namespace {
struct DialogQuery {
  DWORD pid;
  HWND except;
  const std::function<bool(HWND)>& match;
  HWND found;
};

BOOL CALLBACK MatchDialog(HWND h, LPARAM p) {
  auto* q = reinterpret_cast<DialogQuery*>(p);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  char cls[16] = {};
  GetClassNameA(h, cls, sizeof cls);
  // "#32770" is the window class of standard Windows dialogs. An empty `match` accepts whichever
  // dialog passes the other tests.
  if (h != q->except && pid == q->pid && IsWindowVisible(h) && std::string(cls) == "#32770" &&
      (!q->match || q->match(h))) {
    q->found = h;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

HWND FindDialog(DWORD pid, HWND except, const std::function<bool(HWND)>& match) {
  // Here a pid of 0 means the test's own process, unlike in WaitForWindow, where it means any
  // process.
  DialogQuery q{pid ? pid : GetCurrentProcessId(), except, match, nullptr};
  EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&q));
  return q.found;
}

HWND WaitForDialog(DWORD pid, const std::function<bool(HWND)>& match, DWORD timeoutMs, HWND except) {
  HWND found = nullptr;
  // After a time-out `found` is null, since each attempt overwrites it.
  WaitFor([&] { return (found = FindDialog(pid, except, match)) != nullptr; }, timeoutMs);
  return found;
}

bool WaitWindowGone(HWND hwnd, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (IsWindow(hwnd)) {
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(20);
  }
  return true;
}

HWND Control(HWND dialog, int controlId) { return GetDlgItem(dialog, controlId); }

void PostCommand(HWND dialog, int controlId) {
  // Posting returns at once, even when the command opens a modal dialog that a sent message would
  // wait for.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(controlId, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, controlId)));
}

void PostKey(HWND hwnd, UINT virtualKey) {
  const UINT scan = MapVirtualKeyA(virtualKey, 0);
  // The low word is the repeat count, with the scan code above it; the release also sets the two
  // top bits. For Enter, scan code 0x1C, that gives 0x001C0001 and 0xC01C0001.
  PostMessageA(hwnd, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
  PostMessageA(hwnd, WM_KEYUP, virtualKey, 1 | (scan << 16) | (3u << 30));
}

std::string WindowText(HWND hwnd) {
  // A time-out keeps a hung program from hanging the test.
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len)) return {};
  // One more than the length, for the terminator that WM_GETTEXT writes.
  std::vector<char> buf(len + 1);
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 2000,
                           &got)) {
    return {};
  }
  return std::string(buf.data(), got);
}

std::string ControlText(HWND dialog, int controlId) {
  HWND c = GetDlgItem(dialog, controlId);
  // A missing control and an empty one give the same result.
  return c ? WindowText(c) : std::string();
}

void SetControlText(HWND dialog, int controlId, const std::string& text) {
  HWND c = GetDlgItem(dialog, controlId);
  if (!c) return;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 2000, &ignored);
}

std::string SaveScreenshot(HWND hwnd, const std::string& name, bool repaint) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return {};
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return {};
  // Let the window finish painting what it has queued.
  if (repaint) RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Sleep(100);

  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  // With four bytes per pixel the rows need no padding, so pixel i starts at byte 4 * i.
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::string path;
  if (dib && bits) {
    HGDIOBJ old = SelectObject(mem, dib);
    // From the screen: with no window manager nothing covers the window.
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // GDI may batch drawing calls; the bits are read directly, so the copy must be finished first.
    GdiFlush();
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    const auto* src = static_cast<const uint8_t*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      // The bitmap stores blue, green, red and an unused byte; the PNG wants red first.
      rgb[3 * i] = src[4 * i + 2];
      rgb[3 * i + 1] = src[4 * i + 1];
      rgb[3 * i + 2] = src[4 * i];
    }
    // The bitmap must be out of the device context before DeleteObject can free it.
    SelectObject(mem, old);
    const std::string file = ArtifactDir() + "\\" + name + ".png";
    if (WritePng(file, w, h, PngColour::kRgb, rgb)) path = file;
  }
  if (dib) DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return path;
}

}  // namespace vqtest
