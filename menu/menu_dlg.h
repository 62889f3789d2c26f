// CKXMenuDlg: the menu, a borderless column of picture buttons that start
// the suite's programs. After each start and on its close button it hides
// to a notification icon; the icon shows it again, its menu ends it. Every
// showing re-reads the drive for the lock state and the buttons to stack.
#pragma once

#include "menu_layout.h"
#include "skin_static.h"

#include "mfc.h"

// The notification icon's callback; the same number as the skinned
// controls' leave message, which only ever goes to the controls.
constexpr UINT WM_ICONNOTIFY = WM_USER + 153;

enum TrayIconMode { TRAY_ADD = 0, TRAY_DELETE = 2 };

class CKXMenuDlg : public CDialog {
 public:
  explicit CKXMenuDlg(CWnd* parent = nullptr);

  // The five menu flags from the drive; false when the drive cannot be had.
  static bool ReadMenuOptions(menu::MenuFlags& flags);
  bool LayoutMenu();
  void ShowMenu();
  void HideToTray();
  void UpdateTrayIcon(int mode);

  // Controls 1008, 1006, 1005, 1004, 1003, 1002 and 1001.
  CSkinStatic m_ctlClose, m_ctlPractice, m_ctlEnroll, m_ctlVeilock, m_ctlBank, m_ctlMail, m_ctlPassid;
  HICON m_hIcon;
  HWND m_hHotChild = nullptr;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint() override;
  BOOL OnSetCursor(CWnd* under, UINT hitTest, UINT message) override;

 private:
  void OnTrayNotify(LPARAM mouseMessage);
  void OnTrayCommand(UINT id);
  void RunFromModuleDir(const char* program, const char* arguments);
  void OnRunKXMail();
  CSkinStatic* SkinControl(int id);
};
