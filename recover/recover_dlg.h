// The recovery dialog: one confirmation, then the re-format on a worker
// thread with a progress bar and a percentage text.
#pragma once

#include <string>

#include "mfc.h"
#include "resource.h"

class CRecoverDlg : public CDialog {
 public:
  explicit CRecoverDlg(CWnd* parent = nullptr);

  // Fills the layout, runs the worker and shows its progress until it is
  // done; answers the worker's result.
  int RunFormat();

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void OnCancel() override;
  void OnPaint() override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

  void OnStart();
  bool RunsFromTheDrive(const std::string& folder) const;
  std::string DeviceText(UINT id) const;

  CButton m_btnClose;
  CButton m_btnStart;
  CProgressCtrl m_Progress;
  std::string m_strPercent;
  HICON m_hIcon;
  std::string m_strDevice;
  std::string m_strKeyFolder;
  int m_nProgress = 0;
  bool m_bRunning = false;
};
