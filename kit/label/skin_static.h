// CSkinStatic: a static control (or a check box) painted in the skinned
// dialogs' colours, able to show bitmaps and to swap a normal, a hover and
// a pressed picture so that a static picture behaves like a button.
#pragma once

#include "mfc.h"

#include <string>

// Posted without parameters to the control the cursor entered or left.
constexpr UINT WM_SKIN_MOUSEENTER = WM_USER + 152;  // 0x498
constexpr UINT WM_SKIN_MOUSELEAVE = WM_USER + 153;  // 0x499

class CSkinStatic : public CStatic {
 public:
  CSkinStatic();
  ~CSkinStatic() override;

  CSkinStatic& SetText(const char* text);
  CSkinStatic& SetTextColor(COLORREF colour);
  CSkinStatic& SetBkColor(COLORREF colour);
  void ShowBitmap(UINT bitmapId);
  void SetNormalBitmap(UINT bitmapId);
  void SetHoverBitmap(UINT bitmapId) { m_nHoverBitmap = bitmapId; }
  void SetPressedBitmap(UINT bitmapId) { m_nPressedBitmap = bitmapId; }

  // Options no dialog of the suite turns on.
  void BlinkText(BOOL on);
  void BlinkBackground(BOOL on);
  void EnableLink(BOOL on);
  void SetHoverCursor(HCURSOR cursor) { m_hCursor = cursor; }

  BOOL IsHovering() const { return m_bHover; }
  UINT ShownBitmapId() const { return m_nShownBitmap; }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;
  HBRUSH CtlColor(HDC dc, UINT ctlType) override;
  void OnTimer(UINT_PTR id) override;
  void OnLButtonDown(UINT flags, CPoint point) override;
  void OnLButtonUp(UINT flags, CPoint point) override;
  BOOL OnSetCursor(CWnd* under, UINT hitTest, UINT message) override;
  void PreSubclassWindow() override;

 public:
  COLORREF m_crText;
  HBRUSH m_hBackBrush;
  HBRUSH m_hBlinkBrush;
  LOGFONTA m_lf;
  HFONT m_font;
  std::string m_strBlinkText;
  int m_bBlinkPhase = 0;
  int m_bBlinkTimer = 0;
  int m_bLink = 0;
  int m_nBlinkMode = 0;
  HCURSOR m_hCursor = nullptr;
  BYTE m_bHover = 0;
  UINT m_nNormalBitmap = 0;
  UINT m_nHoverBitmap = 0;
  UINT m_nPressedBitmap = 0;

 private:
  void StopBlinkTimer();
  void ShowBitmapIfSet(UINT bitmapId);

  HBITMAP m_hShown = nullptr;  // the bitmap handed to the control last; ours to free
  UINT m_nShownBitmap = 0;
};

// Pieces of the skinned dialogs' own message handling.
//
// The whole dialog body drags the borderless dialog.
inline LRESULT SkinNcHitTest() { return HTCAPTION; }

// Hover tracking from the dialog's WM_SETCURSOR: tells the child under the
// cursor it was entered and the previous one it was left. `hotChild` is the
// dialog's m_hHotChild.
void TrackSkinHover(HWND dialog, HWND under, HWND& hotChild);
