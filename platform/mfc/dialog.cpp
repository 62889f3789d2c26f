/*
 * Runs a modal dialog around a C++ object and moves values between its members and controls.
 * DoModal hands the object to the dialog manager as the creation parameter, and StaticDialogProc
 * binds it to the new window before calling OnInitDialog, which fills the controls. Commands then
 * reach OnCommand; OnOK reads the controls back, and the value given to EndDialog becomes
 * DoModal's answer.
 */
#include "dialog.h"

#include "app.h"

#include <vector>

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // DoDataExchange runs again on each UpdateData, and a control that is already bound must not be
  // subclassed twice.
  if (!control.m_hWnd) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange* dx, int id, std::string& value) {
  if (dx->m_bSaveAndValidate) {
    value = dx->m_pDlgWnd->GetDlgItemText(id);
  } else {
    dx->m_pDlgWnd->SetDlgItemText(id, value.c_str());
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (dx->m_bSaveAndValidate) {
    value = static_cast<int>(::SendMessageA(item, BM_GETCHECK, 0, 0));
  } else {
    ::SendMessageA(item, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!owner) {
    CWinApp* app = AfxGetApp();
    // A dialog that serves as the main window itself cannot be its own owner.
    if (app && app->m_pMainWnd && app->m_pMainWnd != this) owner = app->m_pMainWnd->m_hWnd;
  }
  return DialogBoxParamA(AfxGetResourceHandle(), MAKEINTRESOURCEA(m_nIDTemplate), owner, &CDialog::StaticDialogProc,
                         reinterpret_cast<LPARAM>(this));
}

// The dialog manager calls this procedure; the layer binds the dialog window
// to its object on WM_INITDIALOG, after which messages reach the object's
// WindowProc first and come back here only through Default().
INT_PTR CALLBACK CDialog::StaticDialogProc(HWND hwnd, UINT msg, WPARAM, LPARAM lp) {
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when lp does not yet carry the
  // object; FALSE leaves them to the dialog manager.
  if (msg != WM_INITDIALOG) return FALSE;
  auto* self = reinterpret_cast<CDialog*>(lp);
  if (!self->SubclassWindow(hwnd)) return FALSE;
  return self->OnInitDialog();
}

void CDialog::EndDialog(int result) { ::EndDialog(m_hWnd, result); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // The controls must be read before the dialog ends. OnCancel has no such step, so cancelling
  // does not copy edits into the members.
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }
void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT code = HIWORD(wp);
  // Buttons, menus and accelerators; not edit or list notifications.
  if (code == BN_CLICKED || code == 1) {
    if (LOWORD(wp) == IDOK) {
      OnOK();
      return TRUE;
    }
    // The dialog manager also sends IDCANCEL for the Escape key, so this runs even without a
    // Cancel button.
    if (LOWORD(wp) == IDCANCEL) {
      OnCancel();
      return TRUE;
    }
  }
  return CWnd::OnCommand(wp, lp);
}
