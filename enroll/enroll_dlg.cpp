/*
 * Runs a finger's enrolment as a state machine on a one-shot timer: OnTimer picks the step from
 * m_nState, and a step that is to be followed by another re-arms the timer through Retry. Three
 * good swipes fill slots A, B and C (0 to 2); the cross match then compares them in pairs and
 * leads to storing, to an extra swipe for C, or back to the start. Closing goes through OnCancel,
 * which stops the timer and closes the sensor, and success is told only through
 * SuiteApp().m_nResult.
 */
#include "enroll_dlg.h"

#include "check_key.h"
#include "enroll_header.h"
#include "session_sectors.h"
#include "feedback.h"
#include "qlftswp.h"
#include "qlmatch.h"
#include "resource.h"
#include "suite_app.h"
#include "swipe_capture.h"
#include "verify_dlg.h"

#include <cstring>

namespace {
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kFirstTickMs = 250;
constexpr UINT kNextTickMs = 1000;
}  // namespace

CEnrollDlg::CEnrollDlg(CWnd* parent) : CDialog(IDD_ENROLL, parent), m_abImage(kImageBytes, 0xFF) {
  for (int i = 0; i < 3; ++i) {
    m_abSlot[i].assign(kImageBytes, 0xFF);
    m_abTemplate[i].assign(kTemplateBytes, 0);
  }
}

CEnrollDlg::~CEnrollDlg() = default;

void CEnrollDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_CLOSE, m_ctlClose);
  DDX_Control(dx, IDC_STATUS, m_ctlStatus);
  DDX_Control(dx, IDC_STEP, m_ctlStep);
  DDX_Control(dx, IDC_BACKGROUND, m_ctlBackground);
}

void CEnrollDlg::Layout() {
  SetWindowPos(nullptr, 0, 0, 243, 391, SWP_NOMOVE | SWP_NOZORDER);
  // The background covers the whole dialog; without this style its drawing would paint over the
  // sibling controls above it.
  m_ctlBackground.ModifyStyle(0, WS_CLIPSIBLINGS);
  m_ctlBackground.SetWindowPos(CWnd::FromHandle(HWND_BOTTOM), 0, 0, 243, 391, SWP_SHOWWINDOW);
  m_ctlStep.SetWindowPos(CWnd::FromHandle(HWND_TOP), 25, 175, 190, 40, SWP_SHOWWINDOW);
  m_ctlStatus.SetWindowPos(CWnd::FromHandle(HWND_BOTTOM), 39, 227, 160, 35, SWP_SHOWWINDOW);
  m_ctlClose.SetWindowPos(CWnd::FromHandle(HWND_TOP), 200, 351, 30, 30, SWP_SHOWWINDOW);
  m_ctlClose.SetNormalBitmap(IDB_CLOSE_NORMAL);
  m_ctlClose.SetHoverBitmap(IDB_CLOSE_HOVER);
  m_ctlClose.SetPressedBitmap(IDB_CLOSE_HOVER);
}

BOOL CEnrollDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  Layout();
  m_ctlStatus.SetBkColor(RGB(255, 255, 255));
  SwipeInit();
  InitMatch();
  SensorOpen();
  std::fill(m_abImage.begin(), m_abImage.end(), 0xFF);
  SwipeImageQuality(m_abImage.data(), 400, 256);
  StartEnroll();
  return TRUE;
}

void CEnrollDlg::StartEnroll() {
  SuiteApp().m_nResult = 0;
  m_nState = STATE_FIRST;
  m_ctlStatus.SetText(AfxLoadString(IDS_SWIPE_PROMPT).c_str());
  // The first capture waits for a tick, because one started straight from OnInitDialog would hold
  // up the dialog before it is shown.
  SetTimer(kTickTimer, kFirstTickMs);
}

void CEnrollDlg::ShowStepPicture(int n) { m_ctlStep.ShowBitmap(IDB_STEP_FIRST + n); }

void CEnrollDlg::Retry() { SetTimer(kTickTimer, kNextTickMs); }

void CEnrollDlg::OnTimer(UINT_PTR) {
  // Makes each tick one-shot. Capture and message boxes pump messages, so a timer left running
  // could enter a step again while it is still at work.
  KillTimer(kTickTimer);
  switch (m_nState) {
    case STATE_CROSS_MATCH:
      CrossMatchTick();
      break;
    case STATE_STORE:
      StoreTick();
      break;
    default:
      SwipeTick();
      break;
  }
}

void CEnrollDlg::SwipeTick() {
  ShowStepPicture(m_nState);
  std::fill(m_abImage.begin(), m_abImage.end(), 0xFF);
  ShowEnrollPreview(m_abImage.data(), 256);
  m_ctlStatus.SetText(AfxLoadString(IDS_SWIPE_PROMPT).c_str());
  // Set before the call, so that an OnCancel arriving while the capture pumps messages knows there
  // is a capture to cancel.
  m_nCaptureState = CAPTURE_IN_PROGRESS;
  const int r = CaptureSwipeImage(m_abImage.data(), &m_nWidth, &m_nHeight);
  m_nCaptureState = r;
  if (!m_hWnd) return;  // the dialog went while the capture pumped its messages
  if (r == -3) return;
  if (r != 1) {
    MessageBoxById(m_hWnd, IDS_BAD_CAPTURE, MB_OK | MB_ICONINFORMATION);
    return;  // idle until closed
  }
  ShowEnrollPreview(m_abImage.data(), m_nWidth);
  // A swipe that is too short or too poor leaves m_nState alone, so the next tick asks for the
  // same swipe again.
  if (m_nHeight < kMinRows) {
    Retry();
    return;
  }
  PlayFeedbackSound(SOUND_CAPTURED);
  if (SwipeImageQuality(m_abImage.data(), m_nHeight, m_nWidth) < kMinQuality) {
    Retry();
    return;
  }
  if (m_nState <= STATE_THIRD) {
    // The first three states double as slot indexes, so they must stay numbered 0 to 2.
    const int slot = m_nState;
    m_abSlot[slot] = m_abImage;
    m_nSlotWidth[slot] = m_nWidth;
    m_nSlotHeight[slot] = m_nHeight;
    ++m_nState;
    Retry();
    return;
  }
  // The extra swipe replaces C and must agree with A or B.
  m_abSlot[2] = m_abImage;
  m_nSlotWidth[2] = m_nWidth;
  m_nSlotHeight[2] = m_nHeight;
  ExtractSlotTemplate(2);
  // Without agreement the state stays at the extra swipe, and the next one overwrites slot C
  // again.
  if (Agree(0, 2) || Agree(1, 2)) m_nState = STATE_STORE;
  Retry();
}

void CEnrollDlg::ExtractSlotTemplate(int slot) {
  std::fill(m_abTemplate[slot].begin(), m_abTemplate[slot].end(), 0);
  int units = 0;
  const int made = SwipeExtractTemplate(m_abSlot[slot].data(), m_abTemplate[slot].data(), &units, m_nSlotHeight[slot],
                                        m_nSlotWidth[slot]);
  // The header keeps a length in a signed byte: a longer template cannot be stored.
  if (made != 1 || units <= 0 || units > kit::kMaxTemplateUnits) units = 0;
  m_nTemplateLength[slot] = units;
}

bool CEnrollDlg::Agree(int x, int y) {
  // A length of 0 marks a failed extraction, and such a slot agrees with nothing.
  if (m_nTemplateLength[x] <= 0 || m_nTemplateLength[y] <= 0) return false;
  return Match(m_abTemplate[x].data(), m_nTemplateLength[x], m_abTemplate[y].data(), m_nTemplateLength[y]) >=
         kAgreeScore;
}

void CEnrollDlg::CrossMatchTick() {
  for (int slot = 0; slot < 3; ++slot) ExtractSlotTemplate(slot);
  const bool ab = Agree(0, 1), ac = Agree(0, 2), bc = Agree(1, 2);
  // Counts the agreeing pairs. Two pairs out of three slots touch every slot, so all three
  // templates are then known to have a usable length.
  const int agreeing = ab + ac + bc;
  if (agreeing >= 2) {
    m_nState = STATE_STORE;
  } else if (agreeing == 1) {
    // The agreeing pair becomes A and B.
    if (ac) {
      // Only the template and its length move, not the image: the extra swipe extracts slot C
      // alone, so A and B are not made from their images again. If just A and C agree, C's
      // template takes B's place and C is free for the new swipe.
      m_abTemplate[1] = m_abTemplate[2];
      m_nTemplateLength[1] = m_nTemplateLength[2];
    } else if (bc) {
      m_abTemplate[0] = m_abTemplate[2];
      m_nTemplateLength[0] = m_nTemplateLength[2];
    }
    m_nState = STATE_EXTRA;
  } else {
    m_nState = STATE_FIRST;
  }
  Retry();
}

void CEnrollDlg::StoreTick() {
  ShowStepPicture(6);
  if (!SaveFingerTemplates(m_abTemplate[0].data(), m_nTemplateLength[0], m_abTemplate[1].data(), m_nTemplateLength[1],
                           m_abTemplate[2].data(), m_nTemplateLength[2])) {
    // Nothing counts as enrolled unless it is on the drive.
    PlayFeedbackSound(SOUND_FAILURE);
    MessageBoxWithCaption(m_hWnd, LoadDeviceText(IDS_NOT_READY, SuiteApp().m_strDeviceName).c_str(),
                          MB_OK | MB_ICONINFORMATION);
    // The message box pumps messages, so the dialog may already be gone when it returns.
    if (m_hWnd) OnCancel();
    return;
  }
  PlayFeedbackSound(SOUND_SUCCESS);
  m_ctlStatus.SetText(AfxLoadString(IDS_FINGERPRINT_OK).c_str());
  // Has to be set before closing: OnCancel ends the dialog with IDCANCEL in every case, and
  // StartEnroll had reset the result to 0.
  SuiteApp().m_nResult = RESULT_FINGER_STORED;
  OnCancel();
}

// The templates go to their regions before the header names them, so a
// failure part-way never leaves a finger marked enrolled over old regions.
bool CEnrollDlg::SaveFingerTemplates(const uint8_t* a, int lengthA, const uint8_t* b, int lengthB, const uint8_t* c,
                                     int lengthC) {
  const uint8_t* const templates[3] = {a, b, c};
  const int lengths[3] = {lengthA, lengthB, lengthC};
  if (!WaitVolumeReady(0)) return false;
  enroll::SessionSectors sectors;
  return enroll::StoreFinger(sectors, m_nFinger, m_nLevel, templates, lengths);
}

void CEnrollDlg::ShowEnrollPreview(const uint8_t* image, int width) {
  m_preview.Fill(image, width);
  m_ctlBackground.DrawNow(m_hWnd);
}

void CEnrollDlg::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  m_preview.Draw(dc);
  ::EndPaint(m_hWnd, &ps);
}

BOOL CEnrollDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == IDC_CLOSE) {
    OnCancel();
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

// Enter arrives here; the base class would end the dialog with the timer running and the sensor
// open.
void CEnrollDlg::OnOK() { OnCancel(); }

void CEnrollDlg::OnCancel() {
  KillTimer(kTickTimer);
  if (m_nCaptureState == CAPTURE_IN_PROGRESS) CancelSwipeCapture();
  SensorClose();
  EndDialog(IDCANCEL);
}

BOOL CEnrollDlg::OnSetCursor(CWnd* under, UINT hitTest, UINT message) {
  // A child window passes WM_SETCURSOR up to its parent, so the dialog can follow the pointer over
  // its buttons from here.
  TrackSkinHover(m_hWnd, under ? under->m_hWnd : nullptr, m_hHotChild);
  return CDialog::OnSetCursor(under, hitTest, message);
}

LRESULT CEnrollDlg::OnNcHitTest(CPoint) { return SkinNcHitTest(); }
