// CVerifyDlg: checks that the person at the PC owns the drive, by a swipe of
// an enrolled finger or, when enabled, the rescue password. On success the
// host's m_nResult holds RESULT_VERIFIED; the dialog always ends with IDCANCEL.
#pragma once

#include "finger_preview.h"
#include "skin_static.h"
#include "verify_ids.h"

#include "mfc.h"

#include <array>
#include <cstdint>

class CVerifyDlg : public CDialog {
 public:
  CVerifyDlg(const VerifyDialogIds& ids, const RescueDialogIds& rescueIds, CWnd* parent = nullptr);
  ~CVerifyDlg() override;

  // 0 a stored template matched, -1 none did, 2 no finger is enrolled.
  int MatchEnrolledFingers(const uint8_t* probe, int probeLength);
  void StartVerifyTimer();
  void StopVerifyCapture();
  // The top-left 184 x 164 pixels of an image whose rows are `width` bytes.
  void ShowFingerPreview(const uint8_t* image, int width, int height);

  CSkinStatic m_ctlRescueCheck;
  CSkinStatic m_ctlClose;
  CSkinStatic m_ctlRescueLabel;
  CSkinStatic m_ctlStatus;
  HWND m_hHotChild = nullptr;
  int m_nAttempts = 0;
  int m_nMismatches = 0;
  int m_nCaptureState = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnPaint() override;
  void OnTimer(UINT_PTR id) override;
  BOOL OnSetCursor(CWnd* under, UINT hitTest, UINT message) override;
  LRESULT OnNcHitTest(CPoint screen) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void OnRescueCheckClicked();
  // The stored record enables the rescue password and holds a non-empty one.
  bool RescueRouteOpen();
  void Layout();
  void Message(UINT stringId);

  const VerifyDialogIds& m_ids;
  const RescueDialogIds& m_rescueIds;
  CFingerPreview m_preview;
  CPreviewBackground m_ctlBackground;
  std::array<uint8_t, 256 * 400> m_abImage;
  std::array<uint8_t, 5120> m_abTemplate;
};
