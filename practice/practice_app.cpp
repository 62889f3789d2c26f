/*
 * Runs the practice dialog inside one device session, after trying to restore an unfinished lock;
 * InitInstance returns FALSE so that MFC exits instead of entering its message loop.
 */
#include "practice_app.h"

#include "check_key.h"
#include "lock_policies.h"
#include "practice_dlg.h"
#include "resource.h"

BOOL CPracticeApp::InitInstance() {
  Enable3dControls();
  m_strDeviceName = AfxLoadString(IDS_DEVICE_NAME);
  if (RestoreUnfinishedLock()) AfxMessageBox(IDS_LOCK_RESTORED, MB_OK | MB_ICONINFORMATION);
  // Without the drive to itself the program ends silently.
  if (OpenDeviceSession() == SESSION_OPEN) {
    CPracticeDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
  }
  CloseDeviceSession();
  return FALSE;
}
