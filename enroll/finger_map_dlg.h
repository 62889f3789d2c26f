// CFingerMapDlg: KXEnroll's main window. Ten finger spots show which
// fingers are enrolled; a click enrols a free finger (at the level set on
// the slider) or offers to delete an enrolled one. Leaving the dialog saves
// the rescue password and the protection switch. Always ends with IDCANCEL.
#pragma once

#include "hover_tip.h"
#include "skin_static.h"

#include "mfc.h"

#include <string>

class CFingerMapDlg : public CDialog {
 public:
  explicit CFingerMapDlg(CWnd* parent = nullptr);
  ~CFingerMapDlg() override;

  INT_PTR DoModal() override;

  bool LoadFingerStates();
  void OnFinger(int f);
  void RunEnroll();
  void DeleteFinger();
  void SaveSettings();
  void ToggleTips();
  void BuildTips();
  void SetSpotBitmap(UINT base);

  CSkinStatic m_ctlClose;
  CSkinStatic m_ctlHigh, m_ctlLow;
  CSkinStatic m_ctlRescueLabel;
  CSkinStatic m_ctlLevelLabel;
  CSkinStatic m_ctlHint;
  CSkinStatic m_ctlSpots[10];
  CSliderCtrl m_ctlLevel;
  CButton m_ctlRescueCheck;
  CEdit m_ctlPassword;
  std::string m_strPassword;
  HICON m_hIcon = nullptr;
  BYTE m_bDirty = 0;
  HBRUSH m_hWhiteBrush;
  int m_nSelected = -1;
  int m_bEnrolled[10] = {};
  int m_nLevel = 7;
  CHoverTip m_tips;
  int m_bTipsOn = 1;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  HBRUSH OnCtlColor(HDC dc, CWnd* child, UINT ctlType) override;
  LRESULT OnNcHitTest(CPoint screen) override;
  BOOL OnSetCursor(CWnd* under, UINT hitTest, UINT message) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 private:
  void Layout();
  void OnRescueCheckClicked();
  void DriveNotReady();

  HWND m_hHotChild = nullptr;
  bool m_bLoading = false;  // the dialog's own edits are no user change
};
