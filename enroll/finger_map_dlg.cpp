/*
 * Drives the finger map dialog, keeping the spot pictures, tips and settings in step with the
 * header sector on the drive. OnInitDialog lays out the controls and LoadFingerStates fills them
 * from the header. A click passes from OnCommand to OnFinger, which holds the finger in
 * m_nSelected while RunEnroll or DeleteFinger does the work and SetSpotBitmap reads that field.
 * m_bDirty notes that something changed, and OnCancel calls SaveSettings before the dialog closes.
 */
#include "finger_map_dlg.h"

#include "check_key.h"
#include "enroll_dlg.h"
#include "enroll_header.h"
#include "resource.h"
#include "session_sectors.h"
#include "suite_app.h"

#include <cstring>

namespace {
constexpr int kLevelMin = 5;
constexpr int kLevelMax = 9;
const COLORREF kWhite = RGB(255, 255, 255);
const COLORREF kTipText = RGB(0, 0, 255);

// Top left corner of a spot in client coordinates. Fingers f and 9 - f share a y and mirror each
// other: their x values add up to 381, as 31 + 350 do for fingers 0 and 9.
struct Place {
  int x, y;
};
// Spots of fingers 0..9, in two arcs of five.
constexpr Place kSpots[10] = {{31, 109},  {61, 76},  {91, 63},  {125, 69}, {164, 137},
                              {217, 137}, {256, 69}, {290, 63}, {320, 76}, {350, 109}};
}  // namespace

CFingerMapDlg::CFingerMapDlg(CWnd* parent) : CDialog(IDD_FINGER_MAP, parent), m_hWhiteBrush(CreateSolidBrush(kWhite)) {}

CFingerMapDlg::~CFingerMapDlg() { DeleteObject(m_hWhiteBrush); }

INT_PTR CFingerMapDlg::DoModal() {
  // The level slider is a common control.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  return CDialog::DoModal();
}

void CFingerMapDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_CLOSE, m_ctlClose);
  DDX_Control(dx, IDC_HIGH, m_ctlHigh);
  DDX_Control(dx, IDC_LOW, m_ctlLow);
  DDX_Control(dx, IDC_RESCUE_TEXT, m_ctlRescueLabel);
  DDX_Control(dx, IDC_LEVEL_LABEL, m_ctlLevelLabel);
  DDX_Control(dx, IDC_HINT, m_ctlHint);
  for (int f = 0; f < 10; ++f) DDX_Control(dx, IDC_FINGER_0 + f, m_ctlSpots[f]);
  DDX_Control(dx, IDC_LEVEL, m_ctlLevel);
  DDX_Control(dx, IDC_RESCUE_CHECK, m_ctlRescueCheck);
  DDX_Control(dx, IDC_PASSWORD, m_ctlPassword);
  DDX_Text(dx, IDC_PASSWORD, m_strPassword);
  if (!dx->m_bSaveAndValidate) m_ctlPassword.SetLimitText(kit::kRescuePasswordLength);
}

void CFingerMapDlg::Layout() {
  SetWindowPos(nullptr, 0, 0, 387, 430, SWP_NOMOVE | SWP_NOZORDER);
  CWnd* top = CWnd::FromHandle(HWND_TOP);
  auto put = [&](int id, int x, int y, int w, int h) {
    if (CWnd* c = GetDlgItem(id)) c->SetWindowPos(top, x, y, w, h, SWP_SHOWWINDOW);
  };
  if (CWnd* bg = GetDlgItem(IDC_BACKGROUND)) {
    // Clipping siblings and the place at the bottom keep the background from painting over the
    // controls that lie on it.
    bg->ModifyStyle(0, WS_CLIPSIBLINGS);
    bg->SetWindowPos(CWnd::FromHandle(HWND_BOTTOM), 0, 0, 387, 430, SWP_SHOWWINDOW);
  }
  put(IDC_HINT, 55, 258, 270, 30);
  for (int f = 0; f < 10; ++f) put(IDC_FINGER_0 + f, kSpots[f].x, kSpots[f].y, 15, 15);
  put(IDC_LEVEL_LABEL, 89, 293, 200, 17);
  put(IDC_LOW, 82, 316, 36, 20);
  put(IDC_LEVEL, 142, 309, 102, 30);
  put(IDC_HIGH, 268, 316, 30, 20);
  put(IDC_RESCUE_CHECK, 89, 342, 17, 18);
  put(IDC_RESCUE_TEXT, 108, 344, 200, 16);
  put(IDC_PASSWORD, 106, 364, 180, 19);
  put(IDC_CLOSE, 342, 390, 30, 30);
}

BOOL CFingerMapDlg::OnInitDialog() {
  // Set before the base call, because its data exchange writes the password box and that raises
  // EN_CHANGE, just as LoadFingerStates does. OnCommand would otherwise count these as edits and
  // set m_bDirty.
  m_bLoading = true;
  CDialog::OnInitDialog();
  Layout();
  m_ctlLevel.SetRange(kLevelMin, kLevelMax, TRUE);
  m_ctlLevel.SetTicFreq(1);
  m_ctlLevel.SetPos(m_nLevel);
  m_ctlLevel.EnableWindow(TRUE);
  CSkinStatic* texts[] = {&m_ctlHint, &m_ctlLevelLabel, &m_ctlLow, &m_ctlHigh, &m_ctlRescueLabel};
  for (CSkinStatic* t : texts) t->SetBkColor(kWhite);
  m_ctlHint.SetText(AfxLoadString(IDS_SELECT_FINGER).c_str());
  m_ctlLevelLabel.SetText(AfxLoadString(IDS_SECURE_LEVEL).c_str());
  m_ctlLow.SetText(AfxLoadString(IDS_LOW).c_str());
  m_ctlHigh.SetText(AfxLoadString(IDS_HIGH).c_str());
  m_ctlRescueLabel.SetText(AfxLoadString(IDS_ENABLE_RESCUE).c_str());
  SetWindowText(AfxLoadString(IDS_APP_TITLE));
  m_ctlClose.SetNormalBitmap(IDB_CLOSE_NORMAL);
  m_ctlClose.SetHoverBitmap(IDB_CLOSE_HOVER);
  m_ctlClose.SetPressedBitmap(IDB_CLOSE_HOVER);
  m_tips.SetOwner(this);
  const bool loaded = LoadFingerStates();
  m_bLoading = false;
  // EndDialog is called directly and not through OnCancel, so SaveSettings does not run for a
  // dialog whose controls were never filled.
  if (!loaded) {
    EndDialog(IDCANCEL);
    return TRUE;
  }
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
  if (m_hIcon) {
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
  }
  return TRUE;
}

void CFingerMapDlg::DriveNotReady() { AfxMessageBox(IDS_SCANNER_FAULT, MB_OK); }

bool CFingerMapDlg::LoadFingerStates() {
  uint8_t sector[kit::kSectorSize];
  // An unread header shows nothing: the finger map cannot be trusted without it.
  if (!WaitVolumeReady(0) || !SessionReadSectors(0, 1, sector)) {
    DriveNotReady();
    return false;
  }
  const kit::EnrollHeader header = kit::EnrollHeader::FromSector(sector);
  for (int f = 0; f < 10; ++f) {
    m_bEnrolled[f] = header.FingerEnrolled(f) ? 1 : 0;
    // Each state has ten pictures with consecutive ids, one for each finger: finger 3, when
    // enrolled, shows IDB_SPOT_ENROLLED + 3.
    m_ctlSpots[f].ShowBitmap((m_bEnrolled[f] ? IDB_SPOT_ENROLLED : IDB_SPOT_FREE) + f);
  }
  BuildTips();
  if (header.RescuePasswordOn()) {
    m_ctlRescueCheck.SetCheck(BST_CHECKED);
    const auto stored = header.RescuePassword();
    char text[kit::kRescuePasswordLength + 1] = {};
    std::memcpy(text, stored.data(), stored.size());
    m_ctlPassword.SetWindowText(text);
  } else {
    m_ctlPassword.EnableWindow(FALSE);
  }
  return true;
}

void CFingerMapDlg::OnFinger(int f) {
  if (m_nSelected != -1) return;
  // The tips go before the picture changes and come back afterwards, because their wording depends
  // on whether the finger is enrolled and BuildTips reads that from the drive again.
  ToggleTips();
  m_nSelected = f;
  SetSpotBitmap(IDB_SPOT_BUSY);
  if (!m_bEnrolled[f]) {
    // The level is fixed at the moment of the click; the slider then stays disabled until
    // SetSpotBitmap shows the finger as free or enrolled.
    m_nLevel = m_ctlLevel.GetPos();
    m_ctlLevel.EnableWindow(FALSE);
    RunEnroll();
    m_nSelected = -1;
    ToggleTips();
    return;
  }
  if (AfxMessageBox(IDS_CONFIRM_DELETE, MB_YESNO | MB_ICONQUESTION) == IDYES) {
    DeleteFinger();
  } else {
    SetSpotBitmap(IDB_SPOT_ENROLLED);
  }
  m_nSelected = -1;
  ToggleTips();
}

// Works on m_nSelected, so callers must set the final picture before they reset that field to -1.
// After that the call does nothing, and a disabled slider would stay disabled.
void CFingerMapDlg::SetSpotBitmap(UINT base) {
  if (m_nSelected < 0 || m_nSelected > 9) return;
  m_ctlSpots[m_nSelected].ShowBitmap(base + m_nSelected);
  if (base == IDB_SPOT_FREE || base == IDB_SPOT_ENROLLED) m_ctlLevel.EnableWindow(TRUE);
}

void CFingerMapDlg::RunEnroll() {
  const int f = m_nSelected;
  {
    CEnrollDlg dlg(this);
    dlg.m_nFinger = f;
    dlg.m_nLevel = m_nLevel;
    dlg.DoModal();
  }
  if (SuiteApp().m_nResult == RESULT_FINGER_STORED) {
    m_bEnrolled[f] = 1;
    SetSpotBitmap(IDB_SPOT_ENROLLED);
    // SaveSettings switches protection on while a finger is enrolled, but it writes the header
    // only when this flag is set.
    m_bDirty = 1;
  } else {
    SetSpotBitmap(IDB_SPOT_FREE);
  }
  m_nSelected = -1;
}

void CFingerMapDlg::DeleteFinger() {
  const int f = m_nSelected;
  enroll::SessionSectors sectors;
  // The finger stays enrolled unless its flag is off on the drive.
  if (!WaitVolumeReady(0) || !enroll::DeleteFinger(sectors, f)) {
    DriveNotReady();
    SetSpotBitmap(IDB_SPOT_ENROLLED);
    return;
  }
  m_bDirty = 1;
  m_bEnrolled[f] = 0;
  SetSpotBitmap(IDB_SPOT_FREE);
}

void CFingerMapDlg::OnRescueCheckClicked() {
  if (m_ctlRescueCheck.GetCheck() != BST_CHECKED) {
    m_ctlPassword.SetWindowText("");
    m_ctlPassword.EnableWindow(FALSE);
  } else {
    m_ctlPassword.EnableWindow(TRUE);
  }
  m_bDirty = 1;
}

void CFingerMapDlg::SaveSettings() {
  if (!WaitVolumeReady(0)) return;
  char text[kit::kRescuePasswordLength + 1] = {};
  // With the box unticked the buffer stays zeroed, which the test below reads as no rescue
  // password.
  if (m_ctlRescueCheck.GetCheck() == BST_CHECKED) m_ctlPassword.GetWindowText(text, sizeof text);
  // An empty rescue password opens nothing, so it is kept as off.
  const bool rescueOn = text[0] != '\0';
  enroll::SessionSectors sectors;
  const enroll::SaveResult r = enroll::SaveSettings(sectors, rescueOn, text, m_bDirty == 1);
  // This follows from the header and the password box, not from a write: closing with no finger
  // and no rescue password warns even when nothing was changed.
  if (r.protectionOff) {
    ::MessageBoxA(m_hWnd, AfxLoadString(IDS_NOTICE_NO_PROTECTION).c_str(), "Warning", MB_OK | MB_ICONEXCLAMATION);
  }
}

void CFingerMapDlg::ToggleTips() {
  if (m_bTipsOn) {
    for (int f = 0; f < 10; ++f) m_tips.RemoveTip(IDC_FINGER_0 + f);
    m_bTipsOn = 0;
  } else {
    BuildTips();
    m_bTipsOn = 1;
  }
}

void CFingerMapDlg::BuildTips() {
  uint8_t sector[kit::kSectorSize];
  if (!WaitVolumeReady(0) || !SessionReadSectors(0, 1, sector)) return;
  const kit::EnrollHeader header = kit::EnrollHeader::FromSector(sector);
  const std::string enroll = AfxLoadString(IDS_CLICK_ENROLL), remove = AfxLoadString(IDS_CLICK_DELETE);
  for (int f = 0; f < 10; ++f) {
    m_tips.AddTip(IDC_FINGER_0 + f, {header.FingerEnrolled(f) ? remove : enroll}, kWhite, kTipText);
  }
}

BOOL CFingerMapDlg::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp), code = HIWORD(wp);
  // BN_CLICKED is 0, the same code that a static control sends for a click, so this one test
  // serves buttons and static controls alike.
  if (code == BN_CLICKED) {
    if (id >= IDC_FINGER_0 && id < IDC_FINGER_0 + 10) {
      OnFinger(static_cast<int>(id - IDC_FINGER_0));
      return TRUE;
    }
    if (id == IDC_RESCUE_CHECK) {
      OnRescueCheckClicked();
      return TRUE;
    }
    if (id == IDC_CLOSE) {
      OnCancel();
      return TRUE;
    }
  }
  if (id == IDC_PASSWORD && code == EN_CHANGE) {
    if (!m_bLoading) m_bDirty = 1;
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

// Enter leaves the dialog as Escape does, so both ways out go through SaveSettings.
void CFingerMapDlg::OnOK() { OnCancel(); }

void CFingerMapDlg::OnCancel() {
  SaveSettings();
  EndDialog(IDCANCEL);
}

HBRUSH CFingerMapDlg::OnCtlColor(HDC dc, CWnd* child, UINT ctlType) {
  HWND h = child ? child->m_hWnd : nullptr;
  // The slider and the check box get their ground from the brush returned here; the dialog owns it
  // and deletes it in its destructor.
  if (h && (h == m_ctlLevel.m_hWnd || h == m_ctlRescueCheck.m_hWnd)) return m_hWhiteBrush;
  return CDialog::OnCtlColor(dc, child, ctlType);
}

LRESULT CFingerMapDlg::OnNcHitTest(CPoint) { return SkinNcHitTest(); }

// Every mouse movement over the dialog or a child reaches the dialog here
// first: the tips follow it, and the picture buttons learn of it.
BOOL CFingerMapDlg::OnSetCursor(CWnd* under, UINT hitTest, UINT message) {
  // OnMouseMove takes client coordinates, so the tips are left alone when the position cannot be
  // had or converted.
  POINT p;
  if (GetCursorPos(&p) && ScreenToClient(m_hWnd, &p)) m_tips.OnMouseMove(CPoint(p.x, p.y));
  TrackSkinHover(m_hWnd, under ? under->m_hWnd : nullptr, m_hHotChild);
  return CDialog::OnSetCursor(under, hitTest, message);
}

LRESULT CFingerMapDlg::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYDRAGICON) return reinterpret_cast<LRESULT>(m_hIcon);
  return CDialog::WindowProc(msg, wp, lp);
}
