/*
 * Keeps one registered application object and drives it from start to exit code. Construction
 * stores the object in g_app, so it must exist before AfxWinMain runs; that fills its fields,
 * settles the title and calls InitInstance, then goes on to Run or straight to ExitInstance. The
 * string and message box helpers reach the same object and module through the two globals.
 */
#include "app.h"

#include <vector>

namespace {

CWinApp* g_app = nullptr;
HINSTANCE g_instance = nullptr;

// The program's title string, as the class library keeps it in its resources.
constexpr UINT kAppTitleStringId = 0xE000;

std::string ModuleBaseName(HINSTANCE instance) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(instance, path, MAX_PATH);
  std::string name = path;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // The dot is sought only after the folders are cut off, so "C:\my.apps\tool.v2.exe" gives
  // "tool.v2".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return name;
}

}  // namespace

CWinApp::CWinApp(const char* appName) {
  if (appName) m_pszAppName = appName;
  g_app = this;
}

CWinApp::~CWinApp() {
  // An application object built later may have taken the slot, and then it must stay registered.
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return m_nExitCode; }

int CWinApp::Run() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // A message taken here was already translated and dispatched; passing it on would handle it
    // twice.
    if (m_pMainWnd && m_pMainWnd->m_hWnd && IsDialogMessageA(m_pMainWnd->m_hWnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  m_nExitCode = static_cast<int>(msg.wParam);
  return ExitInstance();
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(m_hInstance, MAKEINTRESOURCEA(id)); }

CWinApp* AfxGetApp() { return g_app; }
HINSTANCE AfxGetInstanceHandle() { return g_instance ? g_instance : GetModuleHandleA(nullptr); }
HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

std::string AfxLoadString(UINT id) {
  // A string resource is at most 65535 characters; grow until it fits.
  std::vector<char> buf(256);
  for (;;) {
    const int n = LoadStringA(AfxGetResourceHandle(), id, buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return {};
    // A count of size - 1 may be an exact fit or a cut string, so 255 characters in the first 256
    // bytes cause a retry with 1024.
    if (static_cast<size_t>(n) < buf.size() - 1) return std::string(buf.data(), n);
    if (buf.size() > 65536) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
}

int AfxMessageBox(const char* text, UINT type) {
  CWinApp* app = AfxGetApp();
  HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
  if (owner && !IsWindow(owner)) owner = nullptr;
  // A popup last active over the main window, such as a modal dialog, should own the box instead
  // of the window beneath it.
  if (owner) owner = GetLastActivePopup(owner);
  const std::string caption = app ? app->m_pszAppName : std::string();
  return MessageBoxA(owner, text, caption.c_str(), type);
}

int AfxMessageBox(UINT textId, UINT type) { return AfxMessageBox(AfxLoadString(textId).c_str(), type); }

int AfxWinMain(HINSTANCE instance, LPSTR cmdLine, int cmdShow) {
  // Must come before AfxLoadString below, which finds its module through this.
  g_instance = instance;
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  app->m_hInstance = instance;
  app->m_lpCmdLine = cmdLine ? cmdLine : "";
  app->m_nCmdShow = cmdShow;
  if (app->m_pszAppName.empty()) {
    app->m_pszAppName = AfxLoadString(kAppTitleStringId);
    if (app->m_pszAppName.empty()) app->m_pszAppName = ModuleBaseName(instance);
  }
  if (!app->InitInstance()) {
    if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  return app->Run();
}
