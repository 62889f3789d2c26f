/*
 * Asks for the rescue password and compares it with the one in private sector 0. OnOK reads the
 * entry, waits for the volume, then lets CheckRescuePassword fetch a fresh header. Success sets
 * the application's result and closes the dialog; otherwise a message appears and the dialog stays
 * open.
 */
#include "rescue_dlg.h"

#include "check_key.h"
#include "enroll_header.h"
#include "feedback.h"
#include "suite_app.h"

#include <cstring>

// Keeps a reference to ids, which must outlive the dialog.
CRescuePasswordDlg::CRescuePasswordDlg(const RescueDialogIds& ids, CWnd* parent)
    : CDialog(ids.dialogTemplate, parent), m_ids(ids) {}

BOOL CRescuePasswordDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  std::string title = AfxLoadString(m_ids.strTitle);
  if (m_ids.titleNamesDevice) title = ReplaceDeviceName(title, SuiteApp().m_strDeviceName);
  SetWindowText(title);
  SetDlgItemText(m_ids.label, AfxLoadString(m_ids.strLabel).c_str());
  SetDlgItemText(IDOK, AfxLoadString(m_ids.strOk).c_str());
  SetDlgItemText(IDCANCEL, AfxLoadString(m_ids.strCancel).c_str());
  return TRUE;
}

bool CRescuePasswordDlg::CheckRescuePassword(const uint8_t entry[8]) {
  if (m_ids.requiresOpenSession && !IsSessionOpen()) return false;
  uint8_t sector[kit::kSectorSize];
  // A failed read counts as a mismatch, so the user sees the ordinary refusal.
  if (!SessionReadSectors(0, 1, sector)) return false;
  return kit::EnrollHeader::FromSector(sector).RescuePasswordMatches(entry);
}

void CRescuePasswordDlg::OnOK() {
  std::string message = AfxLoadString(m_ids.strRefusal);
  // Room for more than 8 characters, so that a longer entry is seen as such.
  char entry[16] = {};
  const int n = ::GetDlgItemTextA(m_hWnd, m_ids.edit, entry, 15);
  // A nine-character entry is refused here without touching the drive; cut to eight, it could have
  // matched.
  if (n <= kit::kRescuePasswordLength) {
    if (!WaitVolumeReady(0)) {
      message = LoadDeviceText(m_ids.strNotReady, SuiteApp().m_strDeviceName);
    } else if (CheckRescuePassword(reinterpret_cast<const uint8_t*>(entry))) {
      // Wiped on this path too, because the return skips the wipe below.
      SecureZeroMemory(entry, sizeof entry);
      SuiteApp().m_nResult = RESULT_RESCUE_ACCEPTED;
      EndDialog(IDOK);
      return;
    }
  }
  SecureZeroMemory(entry, sizeof entry);
  ShowMessage(message);
}

void CRescuePasswordDlg::ShowMessage(const std::string& text) {
  if (m_ids.box == RescueDialogIds::kAppTitleBox) {
    AfxMessageBox(text.c_str(), MB_OK);
  } else {
    MessageBoxWithCaption(m_hWnd, text.c_str(), MB_OK | MB_ICONINFORMATION);
  }
}
