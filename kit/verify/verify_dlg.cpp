/*
 * Runs the ownership check as a chain of one-shot timer ticks. Each tick captures one swipe,
 * rejects it if short or poor, extracts a template and compares it with those stored on the drive;
 * a tick that wants another swipe sets the timer again. The rescue check box suspends this chain
 * while the password dialog runs. Both routes report success through SuiteApp().m_nResult and
 * leave by OnCancel, which stops the capture before it closes the sensor.
 */
#include "verify_dlg.h"

#include "swipe_capture.h"
#include "check_key.h"
#include "enroll_header.h"
#include "feedback.h"
#include "qlftswp.h"
#include "qlmatch.h"
#include "rescue_dlg.h"
#include "suite_app.h"

#include <cstring>

namespace {
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kFirstTickMs = 250;
constexpr UINT kNextTickMs = 1000;
// Compared with >, so it takes 251 rejected swipes in a row to give up; kMaxMismatches is compared
// with >= and stops at exactly 100.
constexpr int kMaxRejected = 250;
constexpr int kMaxMismatches = 100;
constexpr int kMinRows = 120;
constexpr int kMinQuality = 5;
}  // namespace

// Both id tables are held by reference and must outlive the dialog. m_preview is declared before
// m_ctlBackground, so it is already constructed when handed over here.
CVerifyDlg::CVerifyDlg(const VerifyDialogIds& ids, const RescueDialogIds& rescueIds, CWnd* parent)
    : CDialog(ids.dialogTemplate, parent), m_ids(ids), m_rescueIds(rescueIds), m_ctlBackground(m_preview) {
  m_abImage.fill(0xFF);
  m_abTemplate.fill(0);
}

CVerifyDlg::~CVerifyDlg() = default;

void CVerifyDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, m_ids.rescueCheck, m_ctlRescueCheck);
  DDX_Control(dx, m_ids.closeButton, m_ctlClose);
  DDX_Control(dx, m_ids.rescueLabel, m_ctlRescueLabel);
  DDX_Control(dx, m_ids.status, m_ctlStatus);
  DDX_Control(dx, m_ids.background, m_ctlBackground);
}

void CVerifyDlg::Layout() {
  SetWindowPos(nullptr, 0, 0, 243, 391, SWP_NOMOVE | SWP_NOZORDER);
  // The picture lies under everything and leaves its siblings' areas alone.
  m_ctlStatus.SetWindowPos(CWnd::FromHandle(HWND_BOTTOM), 39, 227, 160, 35, SWP_SHOWWINDOW);
  m_ctlBackground.ModifyStyle(0, WS_CLIPSIBLINGS);
  // Sent to the bottom after the status text, which therefore stays above the picture.
  m_ctlBackground.SetWindowPos(CWnd::FromHandle(HWND_BOTTOM), 0, 0, 243, 391, SWP_SHOWWINDOW);
  m_ctlRescueCheck.SetWindowPos(CWnd::FromHandle(HWND_TOP), 34, 318, 17, 18, SWP_SHOWWINDOW);
  m_ctlRescueLabel.SetWindowPos(CWnd::FromHandle(HWND_TOP), 51, 320, 163, 16, SWP_SHOWWINDOW);
  m_ctlClose.SetWindowPos(CWnd::FromHandle(HWND_TOP), 200, 351, 30, 30, SWP_SHOWWINDOW);
  m_ctlClose.SetNormalBitmap(m_ids.closeNormal);
  m_ctlClose.SetHoverBitmap(m_ids.closeHover);
  m_ctlClose.SetPressedBitmap(m_ids.closePressed);
}

BOOL CVerifyDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the control members; Layout and the setters
  // below need their windows.
  CDialog::OnInitDialog();
  Layout();
  SetWindowText(AfxLoadString(m_ids.strTitle));
  const COLORREF white = RGB(255, 255, 255);
  m_ctlStatus.SetBkColor(white);
  m_ctlRescueCheck.SetBkColor(white);
  m_ctlRescueLabel.SetBkColor(white);
  m_ctlRescueLabel.SetText(AfxLoadString(m_ids.strCheckLabel).c_str());

  SwipeInit();
  InitMatch();
  SensorOpen();
  m_abImage.fill(0xFF);
  // Rows come before width here: 400 rows of 256 bytes, the whole of m_abImage. ShowFingerPreview
  // takes them the other way round.
  SwipeImageQuality(m_abImage.data(), 400, 256);

  // A hidden check box is disabled as well: a click posted from outside must
  // not reach the rescue route either.
  if (!RescueRouteOpen()) {
    m_ctlRescueCheck.ShowWindow(SW_HIDE);
    m_ctlRescueLabel.ShowWindow(SW_HIDE);
    m_ctlRescueCheck.EnableWindow(FALSE);
    m_ctlRescueLabel.EnableWindow(FALSE);
  }
  StartVerifyTimer();
  return TRUE;
}

// Also the way back from the rescue route, so both counts start again from zero there. Setting a
// timer with the same id replaces a pending one.
void CVerifyDlg::StartVerifyTimer() {
  m_nAttempts = 0;
  m_nMismatches = 0;
  SetTimer(kTickTimer, kFirstTickMs);
}

// May run while OnTimer is still inside CaptureSwipeImage, which pumps messages; m_nCaptureState
// tells whether there is a capture to cancel.
void CVerifyDlg::StopVerifyCapture() {
  KillTimer(kTickTimer);
  if (m_nCaptureState == CAPTURE_IN_PROGRESS) CancelSwipeCapture();
}

void CVerifyDlg::Message(UINT stringId) {
  MessageBoxWithCaption(m_hWnd, LoadDeviceText(stringId, SuiteApp().m_strDeviceName).c_str(),
                        MB_OK | MB_ICONINFORMATION);
}

// The timer is killed first because the capture pumps messages and a second tick would re-enter
// it. Only a rejected or unmatched swipe sets it again. After any of the message boxes no further
// swipe is taken until StartVerifyTimer runs, which unticking the rescue box does.
void CVerifyDlg::OnTimer(UINT_PTR) {
  KillTimer(kTickTimer);
  if (m_nAttempts > kMaxRejected) {
    Message(m_ids.strBadCapture);
    PlayFeedbackSound(SOUND_FAILURE);
    StopVerifyCapture();
    return;
  }
  if (m_nMismatches >= kMaxMismatches) {
    Message(m_ids.strWrongFinger);
    PlayFeedbackSound(SOUND_FAILURE);
    StopVerifyCapture();
    return;
  }
  m_abImage.fill(0xFF);
  ShowFingerPreview(m_abImage.data(), 256, 400);
  if (!WaitVolumeReady(0)) {
    Message(m_ids.strNotReady);
    return;
  }
  m_ctlStatus.SetText(AfxLoadString(m_ids.strSwipePrompt).c_str());
  int width = 0, height = 0;
  // Set before the call so that a Cancel handled during the capture finds it in progress; the
  // result then replaces it.
  m_nCaptureState = CAPTURE_IN_PROGRESS;
  const int r = CaptureSwipeImage(m_abImage.data(), &width, &height);
  m_nCaptureState = r;
  if (!m_hWnd) return;  // the dialog went while the capture pumped its messages
  // This result ends the tick quietly, with no message and no new timer.
  if (r == -3) return;
  if (r != 1) {
    // A drive that went during the capture is not a dirty sensor.
    Message(WaitVolumeReady(0) ? m_ids.strBadCapture : m_ids.strNotReady);
    return;
  }
  ShowFingerPreview(m_abImage.data(), width, height);
  // An image of 119 rows is rejected without being scored. From 120 rows on the quality decides: 4
  // is rejected, 5 passes. The capture sound comes before that verdict, so a poor image plays it
  // too.
  bool rejected = height < kMinRows;
  if (!rejected) {
    const int quality = SwipeImageQuality(m_abImage.data(), height, width);
    PlayFeedbackSound(SOUND_CAPTURED);
    rejected = quality < kMinQuality;
  }
  if (rejected) {
    m_ctlStatus.SetText(AfxLoadString(m_ids.strSwipePrompt).c_str());
    ++m_nAttempts;
    SetTimer(kTickTimer, kNextTickMs);
    return;
  }
  m_ctlStatus.SetText("");
  // Only rejections in a row count towards kMaxRejected; m_nMismatches keeps adding up across good
  // images.
  m_nAttempts = 0;
  int length = 0;
  SwipeExtractTemplate(m_abImage.data(), m_abTemplate.data(), &length, height, width);
  switch (MatchEnrolledFingers(m_abTemplate.data(), length)) {
    case 0:
      PlayFeedbackSound(SOUND_SUCCESS);
      // Must be set before OnCancel, since the dialog's own return code is the same for success
      // and for giving up.
      SuiteApp().m_nResult = RESULT_VERIFIED;
      OnCancel();
      break;
    case -1:
      m_ctlStatus.SetText(AfxLoadString(m_ids.strWrongFinger).c_str());
      PlayFeedbackSound(SOUND_FAILURE);
      ++m_nMismatches;
      SetTimer(kTickTimer, kNextTickMs);
      break;
    default:
      Message(m_ids.strNoneEnrolled);
      break;
  }
}

// Tries the probe against slots A, B and C of each enrolled finger and stops at the first accepted
// match, judged by that finger's own level. The header is read afresh on every call. The enrolled
// test precedes the damage test, so a damaged header that shows no finger gives 2, not -1.
int CVerifyDlg::MatchEnrolledFingers(const uint8_t* probe, int probeLength) {
  uint8_t sector[kit::kSectorSize];
  // An unreadable header matches nothing; the next swipe tries again.
  if (!SessionReadSectors(0, 1, sector)) return -1;
  const kit::EnrollHeader header = kit::EnrollHeader::FromSector(sector);
  if (!header.AnyFingerEnrolled()) return 2;
  // No finger of a damaged header matches.
  if (header.Damaged()) return -1;
  std::array<uint8_t, kit::kTemplateRegionBytes> stored;
  for (int f = 0; f < kit::kFingerCount; ++f) {
    if (!header.FingerEnrolled(f)) continue;
    const int level = header.FingerLevel(f);
    for (kit::TemplateSlot slot : {kit::TemplateSlot::A, kit::TemplateSlot::B, kit::TemplateSlot::C}) {
      // One unreadable slot is skipped and does not spoil the finger's other slots.
      if (!SessionReadSectors(kit::TemplateRegionSector(f, slot), kit::kTemplateRegionSectors, stored.data())) {
        continue;
      }
      if (kit::MatchAccepted(Match(probe, probeLength, stored.data(), header.TemplateLength(f, slot)), level)) {
        return 0;
      }
    }
  }
  return -1;
}

// A failed read counts as closed, and the && keeps the unfilled sector from being parsed.
bool CVerifyDlg::RescueRouteOpen() {
  uint8_t sector[kit::kSectorSize];
  return SessionReadSectors(0, 1, sector) && kit::EnrollHeader::FromSector(sector).RescueRouteOpen();
}

void CVerifyDlg::OnRescueCheckClicked() {
  // A box ticked or clicked from outside while hidden does nothing.
  if (!::IsWindowEnabled(m_ctlRescueCheck.m_hWnd)) {
    m_ctlRescueCheck.SendMessage(BM_SETCHECK, BST_UNCHECKED);
    return;
  }
  // Unticking the box returns to the swipe route.
  if (m_ctlRescueCheck.SendMessage(BM_GETCHECK) != BST_CHECKED) {
    StartVerifyTimer();
    return;
  }
  // Stopped before the modal dialog, whose message loop would otherwise deliver further ticks to
  // this one.
  StopVerifyCapture();
  // Only the stored record opens the route, whatever the box says.
  if (!RescueRouteOpen()) {
    m_ctlRescueCheck.SendMessage(BM_SETCHECK, BST_UNCHECKED);
    StartVerifyTimer();
    return;
  }
  CRescuePasswordDlg rescue(m_rescueIds, this);
  // Both the IDOK and the host's result are required; the result is then turned into
  // RESULT_VERIFIED, the value a matching finger gives.
  if (rescue.DoModal() == IDOK && SuiteApp().m_nResult == RESULT_RESCUE_ACCEPTED) {
    SuiteApp().m_nResult = RESULT_VERIFIED;
    OnCancel();
    return;
  }
  // BM_SETCHECK sends no BN_CLICKED, so clearing the box does not call this handler again.
  m_ctlRescueCheck.SendMessage(BM_SETCHECK, BST_UNCHECKED);
  StartVerifyTimer();
}

// The control ids are known only at run time from m_ids, so clicks are told apart here. Anything
// else, IDCANCEL included, goes to the base class.
BOOL CVerifyDlg::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp);
  if (HIWORD(wp) == BN_CLICKED) {
    if (id == m_ids.rescueCheck) {
      OnRescueCheckClicked();
      return TRUE;
    }
    if (id == m_ids.closeButton) {
      OnCancel();
      return TRUE;
    }
  }
  return CDialog::OnCommand(wp, lp);
}

// Enter closes the dialog as Esc does.
void CVerifyDlg::OnOK() { PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

// Every way out passes here. The capture is cancelled while the sensor is still open.
void CVerifyDlg::OnCancel() {
  StopVerifyCapture();
  SensorClose();
  EndDialog(IDCANCEL);
}

void CVerifyDlg::ShowFingerPreview(const uint8_t* image, int width, int) {
  m_preview.Fill(image, width);
  m_ctlBackground.DrawNow(m_hWnd);
}

// BeginPaint also validates the window; without it WM_PAINT would keep coming.
void CVerifyDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  m_preview.Draw(dc);
  ::EndPaint(m_hWnd, &ps);
}

BOOL CVerifyDlg::OnSetCursor(CWnd* under, UINT hitTest, UINT message) {
  TrackSkinHover(m_hWnd, under ? under->m_hWnd : nullptr, m_hHotChild);
  return CDialog::OnSetCursor(under, hitTest, message);
}

LRESULT CVerifyDlg::OnNcHitTest(CPoint) { return SkinNcHitTest(); }
