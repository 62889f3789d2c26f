// The standard controls the programs bind to: thin wrappers of their messages.
#pragma once

#include "window.h"

#include <commctrl.h>

class CStatic : public CWnd {
 public:
  HBITMAP SetBitmap(HBITMAP bitmap);  // answers the bitmap shown before
  HBITMAP GetBitmap() const;
  // Answers the icon shown before, which the control no longer uses.
  HICON SetIcon(HICON icon);
};

class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int state);
  HBITMAP SetBitmap(HBITMAP bitmap);
};

class CEdit : public CWnd {
 public:
  void SetLimitText(UINT maxChars);
  void LimitText(int maxChars) { SetLimitText(static_cast<UINT>(maxChars)); }
  // SetSel(0, -1) selects all the text; a start of -1 clears the selection.
  void SetSel(int start, int end);
  void SetPasswordChar(char ch);
};

class CSliderCtrl : public CWnd {
 public:
  // With redraw left FALSE, the new range shows only at the next repaint.
  void SetRange(int minPos, int maxPos, BOOL redraw = FALSE);
  void SetPos(int pos);
  int GetPos() const;
  void SetTicFreq(int freq);
  void SetPageSize(int size);
};

class CProgressCtrl : public CWnd {
 public:
  // Both ends are 16-bit; an upper end such as 100000 needs SetRange32.
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  // Answers the position before the change, not the new one.
  int SetPos(int pos);
  int GetPos() const;
  int SetStep(int step);
  int StepIt();
};
