// CLockScreenDlg: the full-screen lock. Input after a short grace period
// starts an unlock attempt through the verification dialog; only a verified
// user of the drive that locked the screen ends it.
#pragma once

#include "shockwave_flash.h"

#include "mfc.h"

#include <ctime>
#include <string>

class CLockScreenDlg : public CDialog {
 public:
  CLockScreenDlg();

  // The binding of the lock to the drive; both need an open device session.
  bool WriteDeviceBinding();
  bool VerifyDeviceBinding();

  void TryUnlock();
  void BringLockToFront();
  int GetWindowDepth(HWND window) const;

  int m_bBlockClose = 1;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // Enter, Esc and commands from outside never end the lock.
  void OnOK() override {}
  void OnCancel() override {}
  void OnPaint() override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  LRESULT OnMouseMove(CPoint point);
  void OnUnlockInput();
  bool GracePassed() const;
  void RestartLock();
  // While locked, a WM_QUIT posted to the thread is dropped.
  static void HoldQuitMessages(bool on);

  HICON m_hIcon;
  CShockwaveFlash m_movie;
  CPoint m_lastMouse{-1, -1};
  std::time_t m_lockTime = 0;
  // The identifier of the drive that locked the screen, as the binding
  // holds it: a binding value written by someone else opens nothing.
  std::string m_boundIdentifier;
};
