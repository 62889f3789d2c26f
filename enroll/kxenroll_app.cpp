/*
 * Runs one enrolment session from start to end inside InitInstance. The device session is opened,
 * PrepareStart reads the header and picks a route, and the finger map opens either at once or
 * after a successful verification. The verification reports through m_nResult, and the device
 * session is closed after the last dialog.
 */
#include "kxenroll_app.h"

#include "check_key.h"
#include "device_identifier.h"
#include "enroll_header.h"
#include "feedback.h"
#include "finger_map_dlg.h"
#include "lock_policies.h"
#include "resource.h"
#include "session_sectors.h"
#include "verify_dlg.h"

CKXEnrollApp::CKXEnrollApp() : CSuiteApp() {}

namespace {

// The kit's verification and rescue-password dialogs under KXEnroll's ids.
constexpr VerifyDialogIds kVerifyIds = VQ_VERIFY_DIALOG_IDS(IDS_CHANGE_PASSWORD);
constexpr RescueDialogIds kRescueIds = {IDD_RESCUE,
                                        IDC_RESCUE_EDIT,
                                        IDC_RESCUE_LABEL,
                                        IDS_CHANGE_PASSWORD,
                                        IDS_RESCUE_PASSWORD,
                                        IDS_OK,
                                        IDS_CANCEL,
                                        IDS_VERIFY_FAIL,
                                        IDS_NOT_READY,
                                        false,
                                        true,
                                        RescueDialogIds::kOwnerCaptionBox};

// The drive could not be read or set up: the run ends without going on from
// an unread or unwritten header.
void HeaderFailed(const std::string& deviceName) {
  AfxMessageBox(LoadDeviceText(IDS_NOT_READY, deviceName).c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace

BOOL CKXEnrollApp::InitInstance() {
  Enable3dControls();
  m_strDeviceName = AfxLoadString(IDS_DEVICE_NAME);
  if (RestoreUnfinishedLock()) AfxMessageBox(IDS_LOCK_RESTORED, MB_OK | MB_ICONINFORMATION);
  if (OpenDeviceSession() != SESSION_OPEN) return FALSE;

  kit::EnrollHeader header;
  enroll::SessionSectors sectors;
  // Cleared here so that RESULT_VERIFIED below can only have been set during this run.
  m_nResult = 0;
  // The identifier is recorded only when the drive is set up now.
  const std::string id = enroll::MakeDeviceIdentifier(enroll::SystemRandomBytes);
  const enroll::StartRoute route = enroll::PrepareStart(sectors, id, &header);
  if (route == enroll::StartRoute::kNotReady) {
    HeaderFailed(m_strDeviceName);
    CloseDeviceSession();
    return FALSE;
  }

  {
    CFingerMapDlg map;
    m_pMainWnd = &map;
    if (route == enroll::StartRoute::kVerify) {
      {
        CVerifyDlg verify(kVerifyIds, kRescueIds);
        verify.DoModal();
      }
      // Any other result ends the run without opening the finger map.
      if (m_nResult == RESULT_VERIFIED) {
        map.DoModal();
      }
    } else {
      map.DoModal();
    }
    // `map` ends with this block, so the application must not keep its address.
    m_pMainWnd = nullptr;
  }
  // Closed only after the map has gone, because leaving the map saves the settings through this
  // session.
  CloseDeviceSession();
  // FALSE tells MFC not to start a message loop; the modal dialogs have done the work.
  return FALSE;
}

CKXEnrollApp theApp;
