/*
 * Covers the screen, watches for input and lets go only after a verified unlock. OnInitDialog
 * binds the lock to the drive in a short device session, then puts up the window, sets the
 * policies and starts the timer that repairs the window. WindowProc routes mouse and key input to
 * TryUnlock, which opens the session again, checks the binding and runs the verification dialog.
 * The outcome comes back through m_nResult of the application object: RESULT_VERIFIED undoes the
 * lock and ends the process, anything else leads to RestartLock. m_bUnlocking keeps attempts from
 * nesting, and m_lockTime dates the current grace period.
 */
#include "lock_screen_dlg.h"

#include "check_key.h"
#include "feedback.h"
#include "lock_policies.h"
#include "resource.h"
#include "veilock_app.h"
#include "verify_dlg.h"
#include "window_depth.h"

namespace {

const UINT_PTR kFrontTimer = 1;
const UINT kFrontMs = 1000;
const std::time_t kGraceSeconds = 3;
const char kMovieFile[] = "\\Quorvinsaver.swf";

}  // namespace

CLockScreenDlg::CLockScreenDlg() : CDialog(IDD_LOCKSCREEN), m_hIcon(VeilockApp().LoadIcon(IDI_VEILOCK)) {}

void CLockScreenDlg::DoDataExchange(CDataExchange*) {}

BOOL CLockScreenDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  m_lockTime = std::time(nullptr);
  // The title first, so that a message box shown now is captioned with it.
  SetWindowText(AfxLoadString(IDS_TITLE));

  // Both refusals below leave before the policies, the hook and the timer are set, so there is
  // nothing to undo. They call EndDialog directly because OnCancel is empty in this class.
  if (const int session = OpenDeviceSession(); session != SESSION_OPEN) {
    CloseDeviceSession();
    // The PC stays unlocked: the user must know it.
    const UINT text = session == SESSION_MUTEX_BUSY ? IDS_NOT_LOCKED_BUSY : IDS_NOT_LOCKED_NO_DRIVE;
    MessageBoxWithCaption(m_hWnd, LoadDeviceText(text, VeilockApp().m_strDeviceName).c_str(),
                          MB_OK | MB_ICONINFORMATION);
    EndDialog(IDCANCEL);
    return TRUE;
  }
  if (!WriteDeviceBinding()) {
    MessageBoxById(m_hWnd, IDS_NOT_SET_UP, MB_OK | MB_ICONINFORMATION);
    CloseDeviceSession();
    EndDialog(IDCANCEL);
    return TRUE;
  }
  // The drive stays free while the screen is locked.
  CloseDeviceSession();

  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  m_movie.SubclassDlgItem(IDC_MOVIE, this);
  m_movie.SetBackgroundColor(0);
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, width, height, SWP_SHOWWINDOW);
  ::SetWindowPos(m_movie.m_hWnd, HWND_BOTTOM, 0, 0, width, height, SWP_SHOWWINDOW);

  char folder[MAX_PATH + 1] = {};
  GetCurrentDirectoryA(MAX_PATH, folder);
  m_movie.SetMovie((std::string(folder) + kMovieFile).c_str());
  m_movie.SetPlaying(TRUE);
  m_movie.Play();

  // Classes 3 and 4 pass this test; class 5, the NT family, does not touch the screen saver entry.
  if (GetOSClass() <= kLastNineXClass) SetIdleSaverEntry(true);
  SetLockPolicies(true);
  HoldQuitMessages(true);
  SetTimer(kFrontTimer, kFrontMs);
  return TRUE;
}

namespace {

// The kit's verification and rescue-password dialogs under Veilock's ids.
constexpr VerifyDialogIds kVerifyIds = VQ_VERIFY_DIALOG_IDS(IDS_TITLE);
constexpr RescueDialogIds kRescueIds = {IDD_RESCUE,
                                        IDC_RESCUE_EDIT,
                                        IDC_RESCUE_LABEL,
                                        IDS_TITLE,
                                        IDS_RESCUE_LABEL,
                                        IDS_RESCUE_OK,
                                        IDS_RESCUE_CANCEL,
                                        IDS_RESCUE_REFUSED,
                                        IDS_NOT_READY,
                                        false,
                                        false,
                                        RescueDialogIds::kAppTitleBox};

// Null means no hook is installed, which makes repeated calls of HoldQuitMessages with the same
// argument harmless.
HHOOK g_quitHook = nullptr;

// Any process on the desktop can post WM_QUIT to the lock's thread, which
// would end every modal loop under it: while locked, it arrives as nothing.
LRESULT CALLBACK SwallowQuit(int code, WPARAM removed, LPARAM lp) {
  if (code == HC_ACTION) {
    MSG* msg = reinterpret_cast<MSG*>(lp);
    // The hook sees the message before GetMessage returns it. GetMessage returns 0 for WM_QUIT,
    // the sign for a loop to end, but not for WM_NULL.
    if (msg->message == WM_QUIT) msg->message = WM_NULL;
  }
  return CallNextHookEx(g_quitHook, code, removed, lp);
}

}  // namespace

void CLockScreenDlg::HoldQuitMessages(bool on) {
  if (on && !g_quitHook) {
    g_quitHook = SetWindowsHookExA(WH_GETMESSAGE, SwallowQuit, nullptr, GetCurrentThreadId());
  } else if (!on && g_quitHook) {
    UnhookWindowsHookEx(g_quitHook);
    g_quitHook = nullptr;
  }
}

void CLockScreenDlg::OnPaint() {
  if (!IsIconic(m_hWnd)) {
    Default();
    return;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  RECT r;
  GetClientRect(&r);
  const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  DrawIcon(dc, (r.right - r.left - cx + 1) / 2, (r.bottom - r.top - cy + 1) / 2, m_hIcon);
  EndPaint(m_hWnd, &ps);
}

LRESULT CLockScreenDlg::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(m_hIcon);
    case WM_MOUSEMOVE:
      return OnMouseMove(CPoint(lp));
    case WM_LBUTTONDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
      // A WM_SYSKEYDOWN stops here, so the default handling cannot turn Alt+F4 into a close
      // command.
      OnUnlockInput();
      return 0;
    case WM_KEYDOWN:
    case WM_SYSCOMMAND:
      return 0;
    case WM_SETCURSOR:
      SetCursor(nullptr);
      return TRUE;
    case WM_CLOSE:
      // m_bBlockClose stays 1 until TryUnlock has a verified user.
      if (m_bBlockClose) return 0;
      break;
    case WM_DESTROY:
      ChangeDisplaySettingsA(nullptr, 0);
      break;
    case WM_TIMER:
      if (wp == kFrontTimer) BringLockToFront();
      return Default();
  }
  return CDialog::WindowProc(msg, wp, lp);
}

// Whole seconds are compared with >, so the wait is over 3 and up to 4 seconds: a lock begun at
// 10.9 has m_lockTime 10 and passes at 14.0, one begun at 10.0 also at 14.0.
bool CLockScreenDlg::GracePassed() const { return std::time(nullptr) - m_lockTime > kGraceSeconds; }

LRESULT CLockScreenDlg::OnMouseMove(CPoint point) {
  // (-1, -1) means no position yet. Windows can send a mouse move without the mouse being moved,
  // so the first one is only recorded.
  if (m_lastMouse.x == -1 && m_lastMouse.y == -1) {
    m_lastMouse = point;
    return Default();
  }
  // Only the first position is kept: any other one counts as a move.
  if ((point.x != m_lastMouse.x || point.y != m_lastMouse.y) && !VeilockApp().m_bUnlocking) {
    if (!GracePassed()) return 0;
    TryUnlock();
  }
  return Default();
}

void CLockScreenDlg::OnUnlockInput() {
  if (!VeilockApp().m_bUnlocking && GracePassed()) TryUnlock();
}

void CLockScreenDlg::TryUnlock() {
  CVeilockApp& app = VeilockApp();
  if (app.m_bUnlocking) return;
  app.m_bUnlocking = 1;
  app.m_nResult = 0;
  SetForegroundWindow(m_hWnd);
  // Without this the tick would keep pulling windows to the front while the user works in the
  // verification dialog.
  KillTimer(kFrontTimer);

  // The order matters: VerifyDeviceBinding needs the session that OpenDeviceSession has just
  // opened.
  if (OpenDeviceSession() == SESSION_OPEN && VerifyDeviceBinding()) {
    CVerifyDlg dlg(kVerifyIds, kRescueIds);
    app.m_nResult = 0;
    dlg.DoModal();
  }

  if (app.m_nResult == RESULT_VERIFIED) {
    KillTimer(kFrontTimer);
    HoldQuitMessages(false);
    SetLockPolicies(false);
    if (GetOSClass() <= kLastNineXClass) SetIdleSaverEntry(false);
    m_bBlockClose = 0;
    // Handed back rather than left abandoned: the next program of the suite
    // would take an abandoned suite mutex for a failure.
    CloseDeviceSession();
    DestroyWindow();
    // Ends the process here with code 1, so control does not return to the dialog's modal loop.
    ExitProcess(1);
  }
  CloseDeviceSession();
  RestartLock();
}

void CLockScreenDlg::RestartLock() {
  // Forgetting the mouse position makes the next move a first one again, so it cannot start an
  // attempt by itself.
  m_lastMouse = CPoint(-1, -1);
  VeilockApp().m_bUnlocking = 0;
  m_lockTime = std::time(nullptr);
  SetTimer(kFrontTimer, kFrontMs);
}

void CLockScreenDlg::BringLockToFront() {
  // What another program may have changed comes back first: shown, not
  // minimised, topmost and over the whole screen, the movie with it.
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  if (IsIconic(m_hWnd) || IsZoomed(m_hWnd)) ::ShowWindow(m_hWnd, SW_RESTORE);
  RECT r{};
  ::GetWindowRect(m_hWnd, &r);
  const bool topmost = (::GetWindowLongA(m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  // Right and bottom can be compared with the screen size because left and top must be 0.
  if (!::IsWindowVisible(m_hWnd) || !topmost || r.left != 0 || r.top != 0 || r.right != width || r.bottom != height) {
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, width, height, SWP_SHOWWINDOW);
  }
  if (m_movie.m_hWnd) {
    RECT m{};
    ::GetWindowRect(m_movie.m_hWnd, &m);
    if (!::IsWindowVisible(m_movie.m_hWnd) || m.left != 0 || m.top != 0 || m.right != width || m.bottom != height) {
      ::SetWindowPos(m_movie.m_hWnd, HWND_BOTTOM, 0, 0, width, height, SWP_SHOWWINDOW);
    }
  }
  if (HWND front = DeepestDialogOf(m_hWnd)) SetForegroundWindow(front);
}

int CLockScreenDlg::GetWindowDepth(HWND window) const { return WindowDepthBelow(window, m_hWnd); }
