#include "kxmenu_app.h"

#include "check_key.h"
#include "file_process.h"
#include "menu_dlg.h"
#include "private_unit.h"
#include "resource.h"

#include <cstdio>
#include <cstring>

namespace {

const char kMenuMutexName[] = "oneKXMenu";
constexpr DWORD kMutexWaitMs = 500;
// Passes of the hand-over loop in which the mutex cannot even be created
// (its name taken by another kind of object) before the instance gives up.
constexpr int kMaxMutexCreateFailures = 10;

std::string ModuleDir() {
  char buffer[MAX_PATH + 1] = {};
  GetModuleDir(nullptr, buffer, sizeof buffer);
  return buffer;
}

// A program path with spaces is quoted, so that the command line starts
// this very program and no other file that a prefix of the path names.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

CKXMenuApp::CKXMenuApp() : m_strModuleDir(ModuleDir()) {}

CKXMenuApp::~CKXMenuApp() {
  if (m_hMenuMutex) {
    ReleaseMutex(m_hMenuMutex);
    CloseHandle(m_hMenuMutex);
    m_hMenuMutex = nullptr;
  }
}

bool CKXMenuApp::ReadSetupState() {
  if (OpenDeviceSession() != SESSION_OPEN) {
    CloseDeviceSession();
    return false;
  }
  uint8_t sector[512] = {};
  SessionReadSectors(0, 1, sector);  // a failed read leaves zeros: not set up
  m_bSetupDone = sector[0] == 1;
  GetLunDriveLetter(0, &m_cLun0Letter);
  CloseDeviceSession();
  return true;
}

bool CKXMenuApp::IsAnotherMenuRunning() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kMenuMutexName);
  m_bMenuMutexMissing = mutex == nullptr;
  if (!mutex) return true;
  // An abandoned mutex (an older menu that was killed) is ours as well.
  const DWORD wait = WaitForSingleObject(mutex, kMutexWaitMs);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    m_hMenuMutex = mutex;
    return false;
  }
  CloseHandle(mutex);
  return true;
}

bool CKXMenuApp::IsStartedFromTempCopy() const {
  const char* line = GetCommandLineA();
  return line && std::strstr(line, "/M") != nullptr;
}

void CKXMenuApp::CopyFirstDriveToTemp(const char* targetFolder) {
  char source[8];
  std::snprintf(source, sizeof source, "%c:\\", m_cLun0Letter);
  if (!IsDirectory(targetFolder)) CreateDirectoryA(targetFolder, nullptr);
  // The root without its separator: the copy adds one to every name.
  source[2] = '\0';
  CopyDirectory(targetFolder, source);
}

bool CKXMenuApp::WaitForOtherMenusToEnd() {
  const std::string title = AfxLoadString(IDS_APP_TITLE);
  int createFailures = 0;
  while (IsAnotherMenuRunning()) {
    HWND other = FindWindowA("#32770", title.c_str());
    if (other) ::PostMessageA(other, WM_COMMAND, ID_APP_EXIT_COMMAND, 0);
    if (!m_bMenuMutexMissing) {
      createFailures = 0;  // the wait inside paced this pass
      continue;
    }
    if (++createFailures >= kMaxMutexCreateFailures) return false;
    Sleep(kMutexWaitMs);
  }
  return true;
}

BOOL CKXMenuApp::InitInstance() {
  Enable3dControls();
  if (!ReadSetupState()) return FALSE;
  if (!WaitForOtherMenusToEnd()) return FALSE;

  if (!IsStartedFromTempCopy()) {
    char temp[MAX_PATH + 1] = {};
    const DWORD n = ExpandEnvironmentStringsA("%TEMP%", temp, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return FALSE;
    const std::string folder = std::string(temp) + "\\KXtemp";
    CopyFirstDriveToTemp(folder.c_str());
    RunProgram((Quoted(folder + "\\KXMenu.exe") + " /M").c_str());
    return FALSE;
  }

  if (m_bSetupDone) {
    CKXMenuDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }
  RunProgram(Quoted(m_strModuleDir + "KXEnroll.exe").c_str());
  return FALSE;
}
