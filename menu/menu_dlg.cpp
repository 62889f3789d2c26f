/*
 * Runs the menu window: it lays out the picture buttons from the drive's state, starts a program
 * for a click and swaps the window for a notification icon. LayoutMenu reads the flags through
 * ReadMenuOptions, has ComputeMenuLayout place the pieces and applies the result to the controls.
 * Button clicks and the icon menu's commands both arrive in OnCommand, the icon's mouse messages
 * in WindowProc. After a start OnCancel hides the window, while the exit command in OnTrayCommand
 * removes the icon and ends the dialog.
 */
#include "menu_dlg.h"

#include "check_key.h"
#include "file_process.h"
#include "kxmenu_app.h"
#include "private_unit.h"
#include "resource.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kRetryMs = 500;
constexpr UINT kTrayIconId = IDR_MAINFRAME;

// The notification-icon record of the shell-5 layout.
constexpr DWORD kTrayRecordSize = NOTIFYICONDATAA_V2_SIZE;
#ifndef _WIN64
// Six 4-byte fields (24), the tip (128), two state fields (8), the info text (256), the timeout
// (4), the info title (64) and the info flags (4) make 488. Handles are wider on 64-bit, so the
// sum holds for 32-bit builds alone.
static_assert(kTrayRecordSize == 488, "the shell-5 notification-icon record is 488 bytes");
#endif

}  // namespace

// LoadIcon hands out a shared icon, so m_hIcon is not destroyed with the dialog.
CKXMenuDlg::CKXMenuDlg(CWnd* parent)
    : CDialog(IDD_KXMENU_DIALOG, parent),
      m_hIcon(::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME))) {}

// The base class's OnInitDialog triggers this exchange, which ties the skin members to their
// windows before LayoutMenu gives them bitmaps.
void CKXMenuDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CLOSE, m_ctlClose);
  DDX_Control(dx, IDC_RUN_PRACTICE, m_ctlPractice);
  DDX_Control(dx, IDC_RUN_ENROLL, m_ctlEnroll);
  DDX_Control(dx, IDC_RUN_VEILOCK, m_ctlVeilock);
  DDX_Control(dx, IDC_RUN_BANK, m_ctlBank);
  DDX_Control(dx, IDC_RUN_MAIL, m_ctlMail);
  DDX_Control(dx, IDC_RUN_PASSID, m_ctlPassid);
}

BOOL CKXMenuDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SetWindowText(AfxLoadString(IDS_APP_TITLE));
  LayoutMenu();
  return TRUE;
}

// The defaults go in first, so a caller that gets false still holds a complete set of flags. The
// session is closed on the failure path too.
bool CKXMenuDlg::ReadMenuOptions(menu::MenuFlags& flags) {
  flags = menu::kDefaultFlags;
  if (OpenDeviceSession() != SESSION_OPEN) {
    CloseDeviceSession();
    return false;
  }
  // Zeroed first, so that after a failed read bytes 132 and 133 are not 1 and both optional
  // buttons stay off, although the defaults have them on.
  uint8_t sector[512] = {};
  SessionReadSectors(0, 1, sector);
  flags[menu::FLAG_LOCKED] = IsPrivateAreaLocked();
  flags[menu::FLAG_MAIL] = false;  // the mail client and button 1003 are not offered
  flags[menu::FLAG_BANK] = false;
  flags[menu::FLAG_VEILOCK] = sector[132] == 1;
  flags[menu::FLAG_PRACTICE] = sector[133] == 1;
  CloseDeviceSession();
  return true;
}

// Controls without a skin, such as the header and the footer, give nullptr, and LayoutMenu then
// leaves their picture alone.
CSkinStatic* CKXMenuDlg::SkinControl(int id) {
  switch (id) {
    case IDC_RUN_PASSID:
      return &m_ctlPassid;
    case IDC_RUN_MAIL:
      return &m_ctlMail;
    case IDC_RUN_BANK:
      return &m_ctlBank;
    case IDC_RUN_VEILOCK:
      return &m_ctlVeilock;
    case IDC_RUN_ENROLL:
      return &m_ctlEnroll;
    case IDC_RUN_PRACTICE:
      return &m_ctlPractice;
    case IDC_CLOSE:
      return &m_ctlClose;
    default:
      return nullptr;
  }
}

// Tries the drive twice, 500 ms apart. With the second pause a failure blocks the caller for at
// least a second, and no control has been moved by then.
bool CKXMenuDlg::LayoutMenu() {
  menu::MenuFlags flags;
  if (!ReadMenuOptions(flags)) {
    Sleep(kRetryMs);
    if (!ReadMenuOptions(flags)) {
      Sleep(kRetryMs);
      return false;
    }
  }
  const menu::MenuLayout layout = menu::ComputeMenuLayout(flags);
  CWnd* top = CWnd::FromHandle(HWND_TOP);
  for (const menu::Placement& p : layout.placements) {
    CWnd* control = GetDlgItem(p.control);
    if (!control) continue;
    // Each control goes to the top of the z-order in list order, so a later placement covers an
    // earlier one. That is how the close button ends up above the footer.
    control->SetWindowPos(top, p.x, p.y, p.width, p.height, SWP_SHOWWINDOW);
    CSkinStatic* skin = SkinControl(p.control);
    if (skin && p.normal) {
      skin->SetNormalBitmap(static_cast<UINT>(p.normal));
      skin->SetHoverBitmap(static_cast<UINT>(p.hover));
      skin->SetPressedBitmap(static_cast<UINT>(p.pressed));
    }
  }
  // Only the size comes from the layout; SWP_NOMOVE keeps the window where it stands and ignores
  // the two zeros. This call also makes a hidden menu visible again.
  SetWindowPos(top, 0, 0, layout.width, layout.height, SWP_NOMOVE | SWP_SHOWWINDOW);
  return true;
}

void CKXMenuDlg::HideToTray() {
  UpdateTrayIcon(TRAY_ADD);
  ShowWindow(SW_HIDE);
}

// LayoutMenu does the actual showing. If the drive cannot be read, the menu goes back to its icon,
// so the user can try again from there.
void CKXMenuDlg::ShowMenu() {
  if (!LayoutMenu()) {
    HideToTray();
    return;
  }
  ::SetForegroundWindow(m_hWnd);
  UpdateTrayIcon(TRAY_DELETE);
}

void CKXMenuDlg::UpdateTrayIcon(int mode) {
  NOTIFYICONDATAA data;
  std::memset(&data, 0, sizeof data);
  data.cbSize = kTrayRecordSize;
  // The shell knows an icon by its window and id together, so adding and deleting must use the
  // same pair.
  data.hWnd = m_hWnd;
  data.uID = kTrayIconId;
  if (mode == TRAY_ADD) {
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_ICONNOTIFY;
    data.hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDR_MAINFRAME));
    const std::string tip = AfxLoadString(IDS_TRAY_TIP);
    // A tip too long for the field is cut and still ends in a zero.
    std::snprintf(data.szTip, sizeof data.szTip, "%s", tip.c_str());
    Shell_NotifyIconA(NIM_ADD, &data);
  } else if (mode == TRAY_DELETE) {
    Shell_NotifyIconA(NIM_DELETE, &data);
  }
}

// Left press opens the menu and right press shows the context menu; other mouse messages, such as
// moves over the icon, do nothing. The chosen item is not returned here but comes back to this
// window as a WM_COMMAND, which OnCommand passes to OnTrayCommand.
void CKXMenuDlg::OnTrayNotify(LPARAM mouseMessage) {
  if (mouseMessage == WM_LBUTTONDOWN) {
    ShowMenu();
  } else if (mouseMessage == WM_RBUTTONDOWN) {
    POINT at;
    ::GetCursorPos(&at);
    HMENU popup = ::CreatePopupMenu();
    if (!popup) return;
    // Inserted at the front one after the other: Open ends up above Exit.
    ::InsertMenuA(popup, 0, MF_BYPOSITION | MF_STRING, ID_TRAY_EXIT, AfxLoadString(IDS_TRAY_EXIT).c_str());
    ::InsertMenuA(popup, 0, MF_BYPOSITION | MF_STRING, ID_TRAY_OPEN, AfxLoadString(IDS_TRAY_OPEN).c_str());
    ::SetForegroundWindow(m_hWnd);
    ::TrackPopupMenu(popup, TPM_LEFTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    // The shell's advice for icon menus: a message right after, so that the
    // next click on the icon opens its menu again.
    PostMessage(WM_NULL);
    ::DestroyMenu(popup);
  }
}

void CKXMenuDlg::OnTrayCommand(UINT id) {
  if (id == ID_TRAY_EXIT) {
    // The icon goes first, while the window that identifies it still exists.
    UpdateTrayIcon(TRAY_DELETE);
    EndDialog(IDOK);
  } else if (id == ID_TRAY_OPEN) {
    ShowMenu();
  }
}

// The menu hides to its icon instead of closing.
void CKXMenuDlg::OnCancel() { HideToTray(); }

// Quotes the path, so that a folder with spaces stays one argument. With the module folder "E:\",
// "KXPassid.exe" and "/M" give "E:\KXPassid.exe" in quotes, followed by a space and /M.
void CKXMenuDlg::RunFromModuleDir(const char* program, const char* arguments) {
  std::string line = "\"" + MenuApp().m_strModuleDir + program + "\"";
  if (arguments && *arguments) line += std::string(" ") + arguments;
  RunProgram(line.c_str());
  OnCancel();
}

// Starts the mail client from the mailem folder of unit 1. The folder is copied over from unit 0
// only when KXMail.exe is absent there, so an existing copy is not refreshed. The device session
// stays open over the copy and the start.
void CKXMenuDlg::OnRunKXMail() {
  if (OpenDeviceSession() != SESSION_OPEN) {
    CloseDeviceSession();
    return;
  }
  char lun0 = 0, lun1 = 0;
  GetLunDriveLetter(0, &lun0);
  GetLunDriveLetter(1, &lun1);
  char source[16], target[16];
  std::snprintf(source, sizeof source, "%c:\\mailem", lun0);
  std::snprintf(target, sizeof target, "%c:\\mailem", lun1);
  const std::string program = std::string(target) + "\\KXMail.exe";
  if (!FileExists(program.c_str())) {
    if (!IsDirectory(target)) CreateDirectoryA(target, nullptr);
    CopyDirectory(target, source);
  }
  // No arguments; the mail client keeps the menu's working folder.
  std::string line = "\"" + program + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The command line is passed as a writable buffer, as the call's parameter demands. Closing both
  // handles does not end the client; the menu simply does not wait for it.
  if (CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  OnCancel();
  CloseDeviceSession();
}

BOOL CKXMenuDlg::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp), code = HIWORD(wp);
  // A newer instance posts this command with nothing in the high word, hence the test for code 0.
  if (id == ID_APP_EXIT_COMMAND && code == 0) {
    // The standard exit handling: a close request to the main window.
    if (CWnd* main = AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr) main->SendMessage(WM_CLOSE);
    return TRUE;
  }
  // BN_CLICKED is 0, the same high word a menu command carries, so the icon menu's items pass this
  // test as well as the buttons.
  if (code == BN_CLICKED) {
    switch (id) {
      // The context menu's commands; 2 is also the dialog's cancel command,
      // so Esc and a close request end the program.
      case ID_TRAY_EXIT:
      case ID_TRAY_OPEN:
        OnTrayCommand(id);
        return TRUE;
      case IDC_RUN_PASSID:
        RunFromModuleDir("KXPassid.exe", "/M");
        return TRUE;
      case IDC_RUN_MAIL:
        OnRunKXMail();
        return TRUE;
      case IDC_RUN_BANK:
        return TRUE;
      case IDC_RUN_VEILOCK:
        RunFromModuleDir("Veilock.exe", nullptr);
        return TRUE;
      case IDC_RUN_ENROLL:
        RunFromModuleDir("KXEnroll.exe", nullptr);
        return TRUE;
      case IDC_RUN_PRACTICE:
        RunFromModuleDir("Dudarara.exe", nullptr);
        return TRUE;
      case IDC_CLOSE:
        CKXMenuDlg::OnCancel();
        return TRUE;
      default:
        break;
    }
  }
  return CDialog::OnCommand(wp, lp);
}

// The icon was added without asking for a newer message version, so lp holds the plain mouse
// message.
LRESULT CKXMenuDlg::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ICONNOTIFY) {
    OnTrayNotify(lp);
    return 0;
  }
  if (msg == WM_QUERYDRAGICON) return reinterpret_cast<LRESULT>(m_hIcon);
  return CDialog::WindowProc(msg, wp, lp);
}

// A minimized window draws its own icon. BeginPaint belongs to that branch alone, because the base
// class does its own painting otherwise.
void CKXMenuDlg::OnPaint() {
  if (!::IsIconic(m_hWnd)) {
    CDialog::OnPaint();
    return;
  }
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT rect;
  GetClientRect(&rect);
  // The icon is centred with rounding: a client area 36 wide and an icon 32 wide give (36 - 32 +
  // 1) / 2 = 2.
  const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  ::DrawIcon(dc, (rect.right - rect.left - cx + 1) / 2, (rect.bottom - rect.top - cy + 1) / 2, m_hIcon);
  ::EndPaint(m_hWnd, &ps);
}

// Hover tracking runs first, with null when no window is under the cursor; the base class still
// sets the cursor.
BOOL CKXMenuDlg::OnSetCursor(CWnd* under, UINT hitTest, UINT message) {
  TrackSkinHover(m_hWnd, under ? under->m_hWnd : nullptr, m_hHotChild);
  return CDialog::OnSetCursor(under, hitTest, message);
}
