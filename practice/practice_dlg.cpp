/*
 * Runs a cycle of swipe captures driven by a one-shot timer: each tick blanks the picture, checks
 * the drive, captures, shows the result, judges it and sets the timer again. The capture pumps
 * messages, so closing can happen inside OnTimer; m_nCaptureState tells StopCapture whether there
 * is a capture to cancel. A drive or capture failure is reported and leaves the timer off, which
 * ends the cycle until the dialog is opened anew.
 */
#include "practice_dlg.h"

#include "check_key.h"
#include "feedback.h"
#include "practice_app.h"
#include "qlftswp.h"
#include "resource.h"
#include "swipe_capture.h"

namespace {
constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kFirstTickMs = 250;
constexpr UINT kNextTickMs = 1000;
// Images with fewer rows are shown but not scored: 119 rows are passed over, 120 are judged.
constexpr int kMinRows = 120;
constexpr int kGoodQuality = 5;
// The blank canvas is 256 x 400 bytes, exactly the size of m_abImage.
constexpr int kCanvasWidth = 256;
constexpr int kCanvasHeight = 400;
}  // namespace

CPracticeDlg::CPracticeDlg(CWnd* parent)
    : CDialog(IDD_PRACTICE, parent),
      m_hIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME))),
      m_ctlBackground(m_preview) {
  m_abImage.fill(0xFF);
}

void CPracticeDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_PRACTICE_STATUS, m_ctlStatus);
  DDX_Control(dx, IDC_PRACTICE_EXIT, m_ctlExit);
  DDX_Control(dx, IDC_PRACTICE_BACKGROUND, m_ctlBackground);
}

void CPracticeDlg::LayoutPracticeDialog() {
  SetWindowPos(CWnd::FromHandle(HWND_TOP), 0, 0, 243, 391, SWP_NOMOVE | SWP_SHOWWINDOW);
  // The status text goes to the bottom first, so that the picture ends
  // under it; the picture leaves its siblings' areas alone.
  m_ctlStatus.SetWindowPos(CWnd::FromHandle(HWND_BOTTOM), 39, 227, 160, 35, SWP_SHOWWINDOW);
  m_ctlBackground.ModifyStyle(0, WS_CLIPSIBLINGS);
  m_ctlBackground.SetWindowPos(CWnd::FromHandle(HWND_BOTTOM), 0, 0, 243, 391, SWP_SHOWWINDOW);
  m_ctlExit.SetWindowPos(CWnd::FromHandle(HWND_TOP), 200, 351, 30, 30, SWP_SHOWWINDOW);
  m_ctlExit.SetNormalBitmap(IDB_EXIT_NORMAL);
  m_ctlExit.SetHoverBitmap(IDB_EXIT_HOVER);
  m_ctlExit.SetPressedBitmap(IDB_EXIT_HOVER);
}

BOOL CPracticeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  LayoutPracticeDialog();
  SwipeInit();
  SensorOpen();
  m_abImage.fill(0xFF);
  SwipeImageQuality(m_abImage.data(), kCanvasHeight, kCanvasWidth);
  m_ctlStatus.SetBkColor(RGB(255, 255, 255));
  StartCaptureTimer();
  return TRUE;
}

void CPracticeDlg::StartCaptureTimer() {
  m_nCaptureState = 0;
  SetTimer(kTickTimer, kFirstTickMs);
}

void CPracticeDlg::StopCapture() {
  KillTimer(kTickTimer);
  // Reached while CaptureSwipeImage is still on the call stack; cancelling makes it return to
  // OnTimer.
  if (m_nCaptureState == CAPTURE_IN_PROGRESS) CancelSwipeCapture();
}

void CPracticeDlg::ReportNotReady() {
  PlayFeedbackSound(SOUND_FAILURE);
  MessageBoxWithCaption(m_hWnd, LoadDeviceText(IDS_NOT_READY, PracticeApp().m_strDeviceName).c_str(),
                        MB_OK | MB_ICONINFORMATION);
}

void CPracticeDlg::ShowPreview(const uint8_t* image, int width) {
  // The background control was constructed on m_preview, so the new picture must be filled in
  // before it is drawn.
  m_preview.Fill(image, width);
  m_ctlBackground.DrawNow(m_hWnd);
}

void CPracticeDlg::OnTimer(UINT_PTR id) {
  if (id != kTickTimer) return;
  // Each tick is one-shot: without this, another tick could start a second capture while the first
  // one pumps messages.
  KillTimer(kTickTimer);
  m_abImage.fill(0xFF);
  ShowPreview(m_abImage.data(), kCanvasWidth);
  if (!WaitVolumeReady(0)) {
    ReportNotReady();
    return;
  }
  m_ctlStatus.SetText(AfxLoadString(IDS_SWIPE_PROMPT).c_str());
  int width = 0, height = 0;
  // Set before the call, because OnCancel may read it while the capture runs.
  m_nCaptureState = CAPTURE_IN_PROGRESS;
  const int r = CaptureSwipeImage(m_abImage.data(), &width, &height);
  // Stored even if the window is gone; the dialog object outlives it, since DoModal cannot return
  // before this handler does.
  m_nCaptureState = r;
  if (!m_hWnd) return;  // the dialog went while the capture pumped its messages
  if (r == vqcap::kCaptureCancelled) return;
  if (r != vqcap::kCaptureDone) {
    ReportNotReady();
    return;
  }
  m_nImageWidth = width;
  m_nImageHeight = height;
  ShowPreview(m_abImage.data(), width);
  if (height >= kMinRows) {
    const int quality = SwipeImageQuality(m_abImage.data(), height, width);
    PlayFeedbackSound(SOUND_CAPTURED);
    // A score of 4 is poor, 5 is good.
    if (quality >= kGoodQuality) {
      PlayFeedbackSound(SOUND_SUCCESS);
      m_ctlStatus.SetText(AfxLoadString(IDS_FINGERPRINT_OK).c_str());
    } else {
      PlayFeedbackSound(SOUND_FAILURE);
      m_ctlStatus.SetText(AfxLoadString(IDS_POOR_SWIPE).c_str());
    }
  }
  // Reached after good, poor and short swipes alike, so the result stays visible for a second
  // before the next tick blanks it.
  SetTimer(kTickTimer, kNextTickMs);
}

BOOL CPracticeDlg::OnCommand(WPARAM wp, LPARAM lp) {
  // BN_CLICKED is 0, the same value as STN_CLICKED, so a click on a static control passes too.
  if (HIWORD(wp) == BN_CLICKED && LOWORD(wp) == IDC_PRACTICE_EXIT) {
    OnCancel();
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

// Enter closes the dialog as Esc does.
void CPracticeDlg::OnOK() { PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

void CPracticeDlg::OnCancel() {
  // The timer and any running capture stop before the sensor is closed, and the dialog ends last.
  StopCapture();
  SensorClose();
  EndDialog(IDCANCEL);
}

LRESULT CPracticeDlg::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYDRAGICON) return reinterpret_cast<LRESULT>(m_hIcon);
  return CDialog::WindowProc(msg, wp, lp);
}

void CPracticeDlg::OnPaint() {
  PAINTSTRUCT ps;
  // BeginPaint validates the update region; without it and the matching EndPaint, WM_PAINT would
  // keep coming.
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (::IsIconic(m_hWnd)) {
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT rect;
    GetClientRect(&rect);
    // The icon is centred with halves rounded up: a client width of 37 and an icon of 32 give x =
    // 3.
    const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    ::DrawIcon(dc, (rect.right - rect.left - cx + 1) / 2, (rect.bottom - rect.top - cy + 1) / 2, m_hIcon);
  } else {
    m_preview.Draw(dc);
  }
  ::EndPaint(m_hWnd, &ps);
}

BOOL CPracticeDlg::OnSetCursor(CWnd* under, UINT hitTest, UINT message) {
  TrackSkinHover(m_hWnd, under ? under->m_hWnd : nullptr, m_hHotChild);
  return CDialog::OnSetCursor(under, hitTest, message);
}

// Over the body this yields HTCAPTION, so Windows lets the user drag the window by its picture.
LRESULT CPracticeDlg::OnNcHitTest(CPoint) { return SkinNcHitTest(); }
