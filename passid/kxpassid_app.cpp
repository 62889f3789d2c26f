/*
 * Runs one toggle of the private unit from start to exit, all inside InitInstance. With a device
 * session open, the lock state chooses the path: an open unit goes to LockPrivateArea, a locked
 * one to the verification dialog and then UnLockAndRenewKey. Both paths leave the order of drive
 * commands to the passid functions, which reach the drive through SessionKeyPort. That port keeps
 * no state of its own and works on the global device session, so it is usable only between
 * OpenDeviceSession and CloseDeviceSession.
 */
#include "kxpassid_app.h"

#include "check_key.h"
#include "enroll_header.h"
#include "feedback.h"
#include "lock_policies.h"
#include "private_unit.h"
#include "renewal.h"
#include "resource.h"
#include "step_log.h"
#include "unlock_key.h"
#include "verify_dlg.h"
#include "vqdll.h"

#include <cstring>
#include <string>
#include <vector>

#ifndef VQ_FACTORY_KEY
#error "the factory key is a setting of the build (vq_factory_keys)"
#endif

namespace {

// The kit's verification and rescue-password dialogs under KXPassid's ids.
constexpr VerifyDialogIds kVerifyIds = VQ_VERIFY_DIALOG_IDS(IDS_VERIFY_TITLE);
// Filled by position, so the order must follow the members of RescueDialogIds; a swap of the two
// booleans would still compile.
constexpr RescueDialogIds kRescueIds = {IDD_RESCUE,
                                        IDC_RESCUE_EDIT,
                                        IDC_RESCUE_LABEL,
                                        IDS_RESCUE_TITLE,
                                        IDS_RESCUE_LABEL,
                                        IDS_RESCUE_OK,
                                        IDS_RESCUE_CANCEL,
                                        IDS_RESCUE_REFUSED,
                                        IDS_NOT_READY,
                                        true,
                                        false,
                                        RescueDialogIds::kOwnerCaptionBox};

// The renewal tries this key first on a drive whose header says its key was never derived, and
// otherwise as a fallback.
constexpr char kFactoryKey[] = VQ_FACTORY_KEY;

// The renewal's drive: the private unit of the session's drive.
class SessionKeyPort : public passid::KeyPort {
 public:
  bool ReadHeader(uint8_t sector[512]) override { return SessionReadSectors(0, 1, sector); }
  bool WriteHeader(const uint8_t sector[512]) override { return SessionWriteSectors(0, 1, sector); }
  // The same call as Unlock, told apart by the code alone. The renewal tries several keys in a row
  // and relies on a verification changing nothing.
  bool Verify(passid::Right r, const std::string& key) override {
    return UnLockDeviceByType(r == passid::Right::kRead ? VERIFY_READ_KEY : VERIFY_WRITE_KEY, key.c_str());
  }
  // False does not prove that the old key is still in force; the renewal then verifies both keys
  // to learn which one the right holds.
  bool Change(passid::Right r, const std::string& from, const std::string& to) override {
    return SetUnLockKeyByType(r == passid::Right::kRead ? CHANGE_READ_KEY : CHANGE_WRITE_KEY, from.c_str(), to.c_str());
  }
  bool Unlock(passid::Right r, const std::string& key) override {
    return UnLockDeviceByType(r == passid::Right::kRead ? UNLOCK_READ : UNLOCK_WRITE, key.c_str());
  }
  // Any answer other than 1 counts as not clear, so LockRights then leaves that right alone.
  bool StatusClear(passid::Right r) override {
    return (r == passid::Right::kRead ? VQDLL_IsReadStatusClear(SessionDevice, PRIVATE_AREA)
                                      : VQDLL_IsWriteStatusClear(SessionDevice, PRIVATE_AREA)) == 1;
  }
  bool Lock(passid::Right r) override {
    return (r == passid::Right::kRead ? VQDLL_LockRead(SessionDevice, PRIVATE_AREA)
                                      : VQDLL_LockWrite(SessionDevice, PRIVATE_AREA)) == 1;
  }
};

class FileSteps : public passid::StepSink {
 public:
  // Keeps a reference, so the log must outlive this object.
  explicit FileSteps(StepLog& log) : log_(log) {}
  void Line(const char* text) override { log_.Line(text); }

 private:
  StepLog& log_;
};

}  // namespace

CKXPassidApp::CKXPassidApp() : CSuiteApp() {}

BOOL CKXPassidApp::InitInstance() {
  Enable3dControls();
  // The menu starts the program with "/M"; a start without it does nothing.
  if (!m_lpCmdLine || !std::strstr(m_lpCmdLine, "/M")) return FALSE;
  m_strDeviceName = AfxLoadString(IDS_DEVICE_NAME);
  if (RestoreUnfinishedLock()) AfxMessageBox(IDS_LOCK_RESTORED, MB_OK | MB_ICONINFORMATION);
  if (OpenDeviceSession() == SESSION_OPEN) {
    if (IsPrivateAreaLocked()) {
      CVerifyDlg dlg(kVerifyIds, kRescueIds);
      // The dialog lives on the stack, so the pointer is reset before dlg goes out of scope.
      m_pMainWnd = &dlg;
      dlg.DoModal();
      m_pMainWnd = nullptr;
      // A verified user whose unit stayed locked is told so.
      if (m_nResult == RESULT_VERIFIED && UnLockAndRenewKey() == 1 && IsPrivateAreaLocked()) {
        // Reached only after UnLockAndRenewKey returned 1; on 0 it has already shown its own
        // message, so the user sees a single box.
        MessageBoxWithCaption(nullptr, LoadDeviceText(IDS_UNLOCK_FAILED, m_strDeviceName).c_str(),
                              MB_OK | MB_ICONERROR);
      }
    } else {
      LockPrivateArea();
    }
  }
  CloseDeviceSession();
  // FALSE makes MFC end the program without entering its message loop; the work is already done.
  return FALSE;
}

void LockPrivateArea() {
  if (IsPrivateAreaLocked()) return;
  // Each lock is guarded by the status of the right it closes: a right whose
  // status does not read clear is not touched.
  SessionKeyPort port;
  passid::LockRights(port);
}

int CKXPassidApp::UnLockAndRenewKey() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  StepLog log(now);
  FileSteps steps(log);
  SessionKeyPort port;
  // The new seed: minutes and seconds of this run.
  char seed[5];
  // At 09:07:05 the seed is "0705". The remainders keep each part to two digits, so the text and
  // its terminator exactly fill the five bytes.
  std::snprintf(seed, sizeof seed, "%02u%02u", now.wMinute % 100u, now.wSecond % 100u);
  const passid::RenewResult r = passid::UnLockAndRenew(port, steps, seed, kFactoryKey);
  // Closed before any message box, so the file is not held open while the box waits for the user.
  log.Close();
  // kDone also covers a renewal that stopped halfway, which is why InitInstance reads the lock
  // state again after a 1.
  if (r != passid::RenewResult::kDone) {
    MessageBoxWithCaption(nullptr, LoadDeviceText(IDS_INIT_FAIL, m_strDeviceName).c_str(), MB_OK | MB_ICONERROR);
    return 0;
  }
  return 1;
}

CKXPassidApp theApp;
