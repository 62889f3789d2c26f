// Starts one program of the suite the way a user would and keeps a
// screenshot of every window that opens. With a display of the user's own
// it waits until the program and its windows are gone; headless (-headless)
// it stops once no new window has appeared for a while.
//
//   suite_runner [-headless] <program.exe> [arguments...]
#include "program_driver.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

struct Snapshot {
  std::vector<HWND> windows;
};

BOOL CALLBACK Collect(HWND hwnd, LPARAM param) {
  if (IsWindowVisible(hwnd)) reinterpret_cast<Snapshot*>(param)->windows.push_back(hwnd);
  return TRUE;
}

std::vector<HWND> VisibleWindows() {
  Snapshot s;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&s));
  return s.windows;
}

std::string SafeName(std::string s) {
  for (char& c : s) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s.empty() ? "window" : s;
}

// Wine shows the Unix side as drive Z:; the user reads Unix paths.
std::string HostPath(std::string path) {
  if (path.size() > 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') {
    path = path.substr(2);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool headless = false;
  if (arg < argc && std::string(argv[arg]) == "-headless") {
    headless = true;
    ++arg;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: suite_runner [-headless] <program.exe> [arguments...]\n");
    return 2;
  }
  const std::string exe = argv[arg++];
  std::string args;
  for (; arg < argc; ++arg) args += (args.empty() ? "" : " ") + std::string(argv[arg]);

  std::set<HWND> seen;
  for (HWND h : VisibleWindows()) seen.insert(h);

  std::string dir = exe;
  const size_t slash = dir.find_last_of("\\/");
  dir = slash == std::string::npos ? "" : dir.substr(0, slash);
  vqtest::Program program = vqtest::Program::Start(exe, args, dir);
  if (!program.Valid()) {
    std::fprintf(stderr, "cannot start %s (error %lu)\n", exe.c_str(), GetLastError());
    return 1;
  }

  int shots = 0;
  DWORD lastNew = GetTickCount();
  std::set<HWND> open;
  for (;;) {
    for (HWND h : VisibleWindows()) {
      if (seen.count(h)) continue;
      seen.insert(h);
      open.insert(h);
      lastNew = GetTickCount();
      Sleep(500);  // let it finish drawing
      const std::string name = SafeName(vqtest::WindowText(h)) + "_" + std::to_string(++shots);
      const std::string path = vqtest::SaveScreenshot(h, name);
      std::printf("window \"%s\": %s\n", vqtest::WindowText(h).c_str(),
                  path.empty() ? "(no screenshot)" : HostPath(path).c_str());
      std::fflush(stdout);
    }
    for (auto it = open.begin(); it != open.end();) it = IsWindow(*it) ? std::next(it) : open.erase(it);
    // A program that starts another one (the launcher) shows its first
    // window only after a while: wait longer for the first.
    const bool idle = GetTickCount() - lastNew > (shots == 0 ? 30000u : 5000u);
    if (headless && idle) break;
    if (!headless && !program.Running() && open.empty() && idle) break;
    Sleep(200);
  }
  if (shots == 0) std::printf("no window opened\n");
  return 0;
}
