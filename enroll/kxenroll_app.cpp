#include "kxenroll_app.h"

#include "check_key.h"
#include "device_identifier.h"
#include "enroll_header.h"
#include "feedback.h"
#include "finger_map_dlg.h"
#include "lock_policies.h"
#include "resource.h"
#include "verify_dlg.h"

CKXEnrollApp::CKXEnrollApp() : CSuiteApp() {}

namespace {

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

  uint8_t sector[kit::kSectorSize];
  if (!SessionReadSectors(0, 1, sector)) {
    HeaderFailed(m_strDeviceName);
    CloseDeviceSession();
    return FALSE;
  }
  kit::EnrollHeader header = kit::EnrollHeader::FromSector(sector);
  m_nResult = 0;

  // A header that the suite never writes is neither a new drive nor an
  // unprotected one: only a verified user gets past it.
  const bool damaged = header.Damaged();
  if (!damaged && !header.SetupDone()) {
    header.SetSetupDone(true);
    for (int i = 0; i < kit::EnrollHeader::kMenuOptionCount; ++i) header.SetMenuOption(i, true);
    const std::string id = enroll::MakeDeviceIdentifier(enroll::SystemRandomBytes);
    bool written = false;
    if (id.size() == static_cast<size_t>(kit::kDeviceIdentifierLength)) {
      header.SetDeviceIdentifier(id);
      written = SessionWriteSectors(0, 1, header.data());
    }
    if (!written) {
      HeaderFailed(m_strDeviceName);
      CloseDeviceSession();
      return FALSE;
    }
  }

  {
    CFingerMapDlg map;
    m_pMainWnd = &map;
    if (damaged || header.ProtectionOn()) {
      {
        CVerifyDlg verify(kEnrollVerifyIds, kEnrollRescueIds);
        verify.DoModal();
      }
      if (m_nResult == RESULT_VERIFIED) {
        map.DoModal();
      }
    } else {
      map.DoModal();
    }
    m_pMainWnd = nullptr;
  }
  CloseDeviceSession();
  return FALSE;
}

CKXEnrollApp theApp;
