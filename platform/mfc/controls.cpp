/*
 * Turns each call into one or two synchronous messages to the control behind m_hWnd. The wrappers
 * keep no copy of the check state, position or image, so a getter asks the control itself, and the
 * object must be bound to a window first. Answers are the control's own, only cast.
 */
#include "controls.h"

HBITMAP CStatic::SetBitmap(HBITMAP bitmap) {
  return reinterpret_cast<HBITMAP>(
      ::SendMessageA(m_hWnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

HBITMAP CStatic::GetBitmap() const {
  // The control still uses this handle, so the caller must not delete it while it is shown.
  return reinterpret_cast<HBITMAP>(::SendMessageA(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0));
}

HICON CStatic::SetIcon(HICON icon) {
  return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
}

int CButton::GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0)); }
void CButton::SetCheck(int state) { ::SendMessageA(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(state), 0); }

HBITMAP CButton::SetBitmap(HBITMAP bitmap) {
  return reinterpret_cast<HBITMAP>(::SendMessageA(m_hWnd, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

// Limits what the user can enter; text already there or set by the program may be longer.
void CEdit::SetLimitText(UINT maxChars) { ::SendMessageA(m_hWnd, EM_SETLIMITTEXT, maxChars, 0); }
void CEdit::SetSel(int start, int end) { ::SendMessageA(m_hWnd, EM_SETSEL, start, end); }
// Where char is signed, '\xB7' is -73 and would be sign-extended; the cast delivers it as 183.
void CEdit::SetPasswordChar(char ch) { ::SendMessageA(m_hWnd, EM_SETPASSWORDCHAR, static_cast<unsigned char>(ch), 0); }

// The lower end goes first without a redraw, so any repaint waits until both ends are in place.
void CSliderCtrl::SetRange(int minPos, int maxPos, BOOL redraw) {
  ::SendMessageA(m_hWnd, TBM_SETRANGEMIN, FALSE, minPos);
  ::SendMessageA(m_hWnd, TBM_SETRANGEMAX, redraw, maxPos);
}

void CSliderCtrl::SetPos(int pos) { ::SendMessageA(m_hWnd, TBM_SETPOS, TRUE, pos); }
int CSliderCtrl::GetPos() const { return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETPOS, 0, 0)); }
void CSliderCtrl::SetTicFreq(int freq) { ::SendMessageA(m_hWnd, TBM_SETTICFREQ, freq, 0); }
void CSliderCtrl::SetPageSize(int size) { ::SendMessageA(m_hWnd, TBM_SETPAGESIZE, 0, size); }

void CProgressCtrl::SetRange(short lower, short upper) {
  ::SendMessageA(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}
void CProgressCtrl::SetRange32(int lower, int upper) { ::SendMessageA(m_hWnd, PBM_SETRANGE32, lower, upper); }
int CProgressCtrl::SetPos(int pos) { return static_cast<int>(::SendMessageA(m_hWnd, PBM_SETPOS, pos, 0)); }
int CProgressCtrl::GetPos() const { return static_cast<int>(::SendMessageA(m_hWnd, PBM_GETPOS, 0, 0)); }
int CProgressCtrl::SetStep(int step) { return static_cast<int>(::SendMessageA(m_hWnd, PBM_SETSTEP, step, 0)); }
// Answers the position before the step; stepping past the upper end starts the bar over.
int CProgressCtrl::StepIt() { return static_cast<int>(::SendMessageA(m_hWnd, PBM_STEPIT, 0, 0)); }
