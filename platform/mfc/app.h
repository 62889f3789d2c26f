// The application object: one per program, built as a global. The layer's
// WinMain runs InitInstance; a program whose InitInstance answers FALSE ends
// there, as every dialog program of the suite does after its last dialog.
#pragma once

#include "window.h"

#include <string>

class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  // The message loop, for programs whose InitInstance answers TRUE.
  virtual int Run();

  // The 3-D control look of old systems: nothing to do on current ones.
  BOOL Enable3dControls() { return TRUE; }
  BOOL Enable3dControlsStatic() { return TRUE; }

  HICON LoadIcon(UINT id) const;

  HINSTANCE m_hInstance = nullptr;
  const char* m_lpCmdLine = "";  // the command line after the program name
  int m_nCmdShow = SW_SHOWNORMAL;
  std::string m_pszAppName;  // the program's title
  CWnd* m_pMainWnd = nullptr;
  int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// String resource by id in the user's language; empty when missing.
std::string AfxLoadString(UINT id);

// A message box captioned with the program's title.
int AfxMessageBox(const char* text, UINT type = MB_OK);
int AfxMessageBox(UINT textId, UINT type = MB_OK);

// Called by the layer's WinMain.
int AfxWinMain(HINSTANCE instance, LPSTR cmdLine, int cmdShow);
