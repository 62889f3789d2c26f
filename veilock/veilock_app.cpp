#include "veilock_app.h"

#include "lock_policies.h"
#include "lock_screen_dlg.h"
#include "resource.h"
#include "shockwave_flash.h"

namespace {
const char* const kSingleInstanceMutex = kLockMutexName;
}

CVeilockApp::CVeilockApp() : CSuiteApp() {}

CVeilockApp& VeilockApp() { return *static_cast<CVeilockApp*>(AfxGetApp()); }

BOOL CVeilockApp::InitInstance() {
  // The lock dialog's template holds the movie control.
  CShockwaveFlash::RegisterControlClass();
  Enable3dControls();
  m_strDeviceName = AfxLoadString(IDS_DEVICE_NAME);

  HANDLE mutex = CreateMutexA(nullptr, FALSE, kSingleInstanceMutex);
  if (!mutex) return FALSE;
  // An abandoned mutex is ours now: a lock that was killed must not keep
  // every later one out.
  const DWORD wait = WaitForSingleObject(mutex, 1000);
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    // A lock that ended without its owner left the desktop switched off.
    if (RestoreKeptLockValues()) AfxMessageBox(IDS_LOCK_RESTORED, MB_OK | MB_ICONINFORMATION);
    CLockScreenDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    ReleaseMutex(mutex);
  }
  CloseHandle(mutex);
  return FALSE;
}

CVeilockApp theApp;
