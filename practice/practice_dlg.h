// CPracticeDlg: lets the user try swipes. One capture per tick of timer 1;
// each captured image is shown as a preview and judged good or poor, with
// sounds; nothing on the drive is read or written besides the sensor.
#pragma once

#include "finger_preview.h"
#include "skin_static.h"

#include "mfc.h"

#include <array>
#include <cstdint>

class CPracticeDlg : public CDialog {
 public:
  explicit CPracticeDlg(CWnd* parent = nullptr);

  // Capture state := 0; the first tick after 250 ms.
  void StartCaptureTimer();
  // Shows the top-left of an image whose rows are `width` bytes long.
  void ShowPreview(const uint8_t* image, int width);

  const CFingerPreview& Preview() const { return m_preview; }
  const uint8_t* CaptureBuffer() const { return m_abImage.data(); }

  CSkinStatic m_ctlStatus;
  CSkinStatic m_ctlExit;
  HICON m_hIcon;
  HWND m_hHotChild = nullptr;
  int m_nCaptureState = 0;
  int m_nImageWidth = 0;  // of the last captured image
  int m_nImageHeight = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnPaint() override;
  void OnTimer(UINT_PTR id) override;
  BOOL OnSetCursor(CWnd* under, UINT hitTest, UINT message) override;
  LRESULT OnNcHitTest(CPoint screen) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void LayoutPracticeDialog();
  void StopCapture();
  // Chord and the not-ready message naming the drive; no further captures.
  void ReportNotReady();

  CFingerPreview m_preview;
  CPreviewBackground m_ctlBackground;
  std::array<uint8_t, 256 * 400> m_abImage;
};
