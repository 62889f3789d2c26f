#include "kxpassid_app.h"

#include "check_key.h"
#include "enroll_header.h"
#include "feedback.h"
#include "lock_policies.h"
#include "private_unit.h"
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

constexpr char kFactoryKey[] = VQ_FACTORY_KEY;
// A change-back that the drive keeps refusing is given up after this many tries.
constexpr int kChangeBackTries = 5;
constexpr DWORD kChangeBackPauseMs = 200;

// Tries the change until the drive accepts it or the tries run out.
bool ChangeWithRetries(int type, const std::string& from, const std::string& to) {
  for (int i = 0; i < kChangeBackTries; ++i) {
    if (SetUnLockKeyByType(type, from.c_str(), to.c_str())) return true;
    Sleep(kChangeBackPauseMs);
  }
  return false;
}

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
      CVerifyDlg dlg(kPassidVerifyIds, kPassidRescueIds);
      m_pMainWnd = &dlg;
      dlg.DoModal();
      m_pMainWnd = nullptr;
      // A verified user whose unit stayed locked is told so.
      if (m_nResult == RESULT_VERIFIED && UnLockAndRenewKey() == 1 && IsPrivateAreaLocked()) {
        MessageBoxWithCaption(nullptr, LoadDeviceText(IDS_UNLOCK_FAILED, m_strDeviceName).c_str(),
                              MB_OK | MB_ICONERROR);
      }
    } else {
      LockPrivateArea();
    }
  }
  CloseDeviceSession();
  return FALSE;
}

void LockPrivateArea() {
  if (IsPrivateAreaLocked()) return;
  // Each lock is guarded by the status of the right it closes: a right whose
  // status does not read clear is not touched.
  if (VQDLL_IsWriteStatusClear(SessionDevice, PRIVATE_AREA) == 1) VQDLL_LockWrite(SessionDevice, PRIVATE_AREA);
  if (VQDLL_IsReadStatusClear(SessionDevice, PRIVATE_AREA) == 1) VQDLL_LockRead(SessionDevice, PRIVATE_AREA);
}

// The renewal writes the new seeds to the header before it touches a key, so
// that whatever happens to the drive part-way (a refusal, a pulled drive),
// every key either right can hold is one that KeySeed, PrevKeySeed or the
// factory key derives; the next run finds each right's key among them.
int CKXPassidApp::UnLockAndRenewKey() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  StepLog log(now);

  uint8_t original[kit::kSectorSize] = {};
  if (!SessionReadSectors(0, 1, original)) {
    // Nothing may be built from an unread header.
    log.Line("ReadPrivateSectors\tNO");
    MessageBoxWithCaption(nullptr, LoadDeviceText(IDS_INIT_FAIL, m_strDeviceName).c_str(), MB_OK | MB_ICONERROR);
    return 0;
  }
  kit::EnrollHeader header = kit::EnrollHeader::FromSector(original);
  const std::string seedKey = UnLockKeyOf(original, header.KeySeed());
  const std::string prevKey = UnLockKeyOf(original, header.PrevKeySeed());
  const std::string firstKey = header.KeyDerivedFlag() ? seedKey : std::string(kFactoryKey);

  // The key of the read right.
  std::string oldKey;
  if (UnLockDeviceByType(VERIFY_READ_KEY, firstKey.c_str())) {
    oldKey = firstKey;
    header.SetPrevKeySeed(header.KeySeed());
  } else {
    log.Line("UnLockDevice NEW");
    if (UnLockDeviceByType(VERIFY_READ_KEY, prevKey.c_str())) {
      oldKey = prevKey;
    } else {
      log.Line("UnLockDevice OLD");
      if (UnLockDeviceByType(VERIFY_READ_KEY, kFactoryKey)) {
        oldKey = kFactoryKey;
      } else {
        log.Line("UnLockDevice DEFAULT");
        MessageBoxWithCaption(nullptr, LoadDeviceText(IDS_INIT_FAIL, m_strDeviceName).c_str(),
                              MB_OK | MB_ICONERROR);
        return 0;
      }
    }
  }

  // A run cut short earlier can leave the write right on another of the
  // candidate keys: bring it to the read right's key first.
  std::string writeKey = oldKey;
  if (!UnLockDeviceByType(VERIFY_WRITE_KEY, oldKey.c_str())) {
    for (const std::string& candidate : {firstKey, prevKey, std::string(kFactoryKey)}) {
      if (candidate != oldKey && UnLockDeviceByType(VERIFY_WRITE_KEY, candidate.c_str())) {
        if (SetUnLockKeyByType(CHANGE_WRITE_KEY, candidate.c_str(), oldKey.c_str())) {
          log.Line("SetUnLockDevicekeyUSB_WRITE");
        } else {
          writeKey = candidate;
          log.Line("SetUnLockDevicekeyUSB_WRITE\tNO");
        }
        break;
      }
    }
  }

  // The new seed: minutes and seconds of this run.
  char seed[5];
  std::snprintf(seed, sizeof seed, "%02u%02u", now.wMinute % 100u, now.wSecond % 100u);
  header.SetKeySeed(seed);
  header.SetKeyDerivedFlag(true);
  const std::string newKey = UnLockKeyOf(header.data(), seed);
  std::string readHolds = oldKey, writeHolds = writeKey;
  bool headerRenewed = false;  // the header with the new seeds is on the drive
  if (writeKey == oldKey && SessionWriteSectors(0, 1, header.data())) {
    headerRenewed = true;
    if (!SetUnLockKeyByType(CHANGE_READ_KEY, oldKey.c_str(), newKey.c_str())) {
      log.Line("SetUnLockDevicekeyUSB_READ\tNO");
    } else {
      log.Line("SetUnLockDevicekeyUSB_READ");
      readHolds = newKey;
      if (SetUnLockKeyByType(CHANGE_WRITE_KEY, oldKey.c_str(), newKey.c_str())) {
        log.Line("SetUnLockDevicekeyUSB_WRITE");
        writeHolds = newKey;
      } else {
        log.Line("SetUnLockDevicekeyUSB_WRITE\tNO");
        if (ChangeWithRetries(CHANGE_READ_KEY, newKey, oldKey)) {
          readHolds = oldKey;
        } else if (ChangeWithRetries(CHANGE_WRITE_KEY, oldKey, newKey)) {
          // The read key would not go back: bring the write key forward instead.
          log.Line("SetUnLockDevicekeyUSB_WRITE");
          writeHolds = newKey;
        }
      }
    }
    // Both rights still on the old key: the old header is the true one again.
    const bool renewed = readHolds == newKey && writeHolds == newKey;
    if (!renewed && readHolds == oldKey && writeHolds == oldKey && SessionWriteSectors(0, 1, original)) {
      headerRenewed = false;
    }
  }
  log.Line(headerRenewed ? "WritePrivateSectors" : "WritePrivateSectors\tNO");

  UnLockDeviceByType(UNLOCK_READ, readHolds.c_str());
  UnLockDeviceByType(UNLOCK_WRITE, writeHolds.c_str());
  log.Close();
  return 1;
}

CKXPassidApp theApp;
