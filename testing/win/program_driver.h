// Drives a real Windows program from a test, as a user would: start it,
// find its windows, post clicks and keys, read control texts, take
// screenshots, end it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vqtest {

// Folder of the running test executable (the build's bin folder).
std::string ExeDir();

// Folder for screenshots and other artefacts of this run: $VQ_ARTIFACTS, or
// "artifacts" beside the bin folder. Created on first use.
std::string ArtifactDir();

class Program {
 public:
  Program() = default;
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // A program still running when its owner goes is ended.
  ~Program();

  // Starts `exe` (a path, or a name in ExeDir()) with `args` in `workDir`
  // (empty: the current folder). Valid() tells whether it started.
  static Program Start(const std::string& exe, const std::string& args = "", const std::string& workDir = "");

  bool Valid() const { return process_ != nullptr; }
  DWORD Pid() const { return pid_; }
  bool Running() const;
  // Waits for the program to end; false on time-out.
  bool WaitExit(DWORD timeoutMs, DWORD* exitCode = nullptr) const;
  // Ends the program by its process id.
  void End();

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// Waits for a visible top-level window with this class and caption (either
// may be null for "any"), owned by process `pid` when it is not 0.
HWND WaitForWindow(const char* className, const char* title, DWORD pid = 0, DWORD timeoutMs = 10000);

// Polls `done` every 25 ms; false when `timeoutMs` passes first.
bool WaitFor(const std::function<bool()>& done, DWORD timeoutMs);

// The first visible dialog-class window ("#32770": dialogs and message boxes)
// of process `pid` (0: this process), other than `except`, that `match`
// accepts (no match given: any); null when there is none.
HWND FindDialog(DWORD pid, HWND except = nullptr, const std::function<bool(HWND)>& match = {});
// FindDialog, waited for up to `timeoutMs`.
HWND WaitForDialog(DWORD pid, const std::function<bool(HWND)>& match, DWORD timeoutMs, HWND except = nullptr);

// True once `hwnd` is gone (or within the time-out, false).
bool WaitWindowGone(HWND hwnd, DWORD timeoutMs = 10000);

// A button click as the dialog sees it: WM_COMMAND with BN_CLICKED.
void PostCommand(HWND dialog, int controlId);
// A key press (down and up) posted to the window with the focus in `hwnd`'s
// thread, or to `hwnd` itself.
void PostKey(HWND hwnd, UINT virtualKey);
HWND Control(HWND dialog, int controlId);
std::string WindowText(HWND hwnd);
std::string ControlText(HWND dialog, int controlId);
void SetControlText(HWND dialog, int controlId, const std::string& text);

// Saves the window's pixels as ArtifactDir()/<name>.png and answers the path
// (empty on failure). With `repaint` false the window is taken as it shows
// now, with whatever was drawn on it outside its paint handling.
std::string SaveScreenshot(HWND hwnd, const std::string& name, bool repaint = true);

}  // namespace vqtest
