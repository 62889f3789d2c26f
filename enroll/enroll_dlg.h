// CEnrollDlg: records one finger. Three good swipes, a template of each,
// cross-matched; when only two agree a fourth swipe must agree with one of
// them. The finger's templates and level then go to the drive and the
// application's m_nResult is left at 78. Always ends with IDCANCEL.
#pragma once

#include "finger_preview.h"
#include "skin_static.h"

#include "mfc.h"

#include <array>
#include <cstdint>
#include <vector>

class CEnrollDlg : public CDialog {
 public:
  // States of an enrolment.
  enum {
    STATE_FIRST = 0,
    STATE_SECOND = 1,
    STATE_THIRD = 2,
    STATE_CROSS_MATCH = 3,
    STATE_EXTRA = 4,
    STATE_STORE = 5,
  };
  // Least quality score of a swipe the enrolment takes, least rows, least
  // Match score of two templates of one finger.
  static constexpr int kMinQuality = 6;
  static constexpr int kMinRows = 120;
  static constexpr int kAgreeScore = 2;

  explicit CEnrollDlg(CWnd* parent = nullptr);
  ~CEnrollDlg() override;

  void StartEnroll();
  // Stores the finger's three templates (lengths in 20-byte units) and its
  // level; false when the drive is not ready or a read or write failed.
  bool SaveFingerTemplates(const uint8_t* a, int lengthA, const uint8_t* b, int lengthB, const uint8_t* c, int lengthC);
  void ShowStepPicture(int n);
  void ShowEnrollPreview(const uint8_t* image, int width);

  CSkinStatic m_ctlClose;
  CSkinStatic m_ctlStatus;
  CSkinStatic m_ctlStep;
  HWND m_hHotChild = nullptr;
  int m_nCaptureState = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  int m_nFinger = -1;
  int m_nLevel = 6;
  int m_nState = STATE_FIRST;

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
  static constexpr int kImageBytes = 256 * 400;
  static constexpr int kTemplateBytes = 5120;

  void Layout();
  void SwipeTick();
  void CrossMatchTick();
  void StoreTick();
  void Retry();
  bool Agree(int x, int y);
  // Template of slot `slot` into template `slot`; an unusable one gets length 0.
  void ExtractSlotTemplate(int slot);

  CFingerPreview m_preview{31, 21, 192, 142};
  CPreviewBackground m_ctlBackground{m_preview};
  std::vector<uint8_t> m_abImage;
  std::vector<uint8_t> m_abSlot[3];
  int m_nSlotWidth[3] = {};
  int m_nSlotHeight[3] = {};
  std::vector<uint8_t> m_abTemplate[3];
  int m_nTemplateLength[3] = {};
};
