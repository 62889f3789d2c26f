/*
 * Implements a static control that draws text in its own colours and font and swaps pictures on
 * hover and press. The dialog's TrackSkinHover posts enter and leave messages, WindowProc turns
 * them into the hover flag, and the flag decides which picture a mouse release restores. Picture
 * changes go through ShowBitmap, which also settles who frees the old bitmap. Text and background
 * blinking share one timer, so only one of them runs at a time.
 */
#include "skin_static.h"

#include <shellapi.h>

namespace {
constexpr UINT_PTR kBlinkTimer = 1;
constexpr UINT kBlinkMs = 500;
}  // namespace

CSkinStatic::CSkinStatic()
    : m_crText(GetSysColor(COLOR_WINDOWTEXT)),
      m_hBackBrush(CreateSolidBrush(GetSysColor(COLOR_BTNFACE))),
      m_hBlinkBrush(CreateSolidBrush(GetSysColor(COLOR_BTNFACE))),
      m_lf{} {
  // Makes a private copy of the stock font, which the destructor can delete.
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof m_lf, &m_lf);
  m_font = CreateFontIndirectA(&m_lf);
}

CSkinStatic::~CSkinStatic() {
  if (m_hWnd) {
    StopBlinkTimer();
    // Take our bitmap back from the control before freeing it.
    HBITMAP old = SetBitmap(nullptr);
    // If the control returns our own bitmap, it is freed below through m_hShown; deleting it here
    // as well would free it twice.
    if (old && old != m_hShown) DeleteObject(old);
    UnsubclassWindow();
  }
  if (m_hShown) DeleteObject(m_hShown);
  DeleteObject(m_hBackBrush);
  DeleteObject(m_hBlinkBrush);
  DeleteObject(m_font);
}

// The control draws its text in its own font.
void CSkinStatic::PreSubclassWindow() { SetFont(m_font, FALSE); }

CSkinStatic& CSkinStatic::SetText(const char* text) {
  SetWindowText(text);
  return *this;
}

CSkinStatic& CSkinStatic::SetTextColor(COLORREF colour) {
  m_crText = colour;
  if (m_hWnd) Invalidate();
  return *this;
}

CSkinStatic& CSkinStatic::SetBkColor(COLORREF colour) {
  // The brush belongs to this object, so the old one is freed here; the repaint then fetches the
  // new one through CtlColor.
  DeleteObject(m_hBackBrush);
  m_hBackBrush = CreateSolidBrush(colour);
  if (m_hWnd) Invalidate();
  return *this;
}

void CSkinStatic::ShowBitmap(UINT bitmapId) {
  if (!m_hWnd) return;
  HBITMAP bitmap = LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(bitmapId));
  // When the picture cannot be loaded, the one on show and its id stay as they are.
  if (!bitmap) return;
  HBITMAP old = SetBitmap(bitmap);
  // The control hands back what it showed before; a control that made its
  // own copy hands back that copy. Either way it is ours to free.
  if (old && old != bitmap) DeleteObject(old);
  // The previous bitmap may just have been freed as old, so it is deleted here only when the
  // control handed back something else.
  if (m_hShown && m_hShown != old) DeleteObject(m_hShown);
  m_hShown = bitmap;
  m_nShownBitmap = bitmapId;
  if (GetBitmap() != bitmap) {
    DeleteObject(bitmap);  // the control keeps a copy of its own
    m_hShown = nullptr;
  }
}

void CSkinStatic::SetNormalBitmap(UINT bitmapId) {
  m_nNormalBitmap = bitmapId;
  // The normal picture appears at once, while the hover and pressed ids are only stored until the
  // mouse needs them.
  ShowBitmap(bitmapId);
}

void CSkinStatic::ShowBitmapIfSet(UINT bitmapId) {
  // Id 0 means that no picture was set for this state, so the current one stays.
  if (bitmapId) ShowBitmap(bitmapId);
}

void CSkinStatic::StopBlinkTimer() {
  if (m_bBlinkTimer && m_hWnd) KillTimer(kBlinkTimer);
  m_bBlinkTimer = 0;
}

void CSkinStatic::BlinkText(BOOL on) {
  if (m_bBlinkTimer) {
    StopBlinkTimer();
    // The text may be blanked at this moment. It has to be restored before the code below saves
    // the window text again, or a restart would save an empty string.
    if (m_nBlinkMode == 1) SetWindowText(m_strBlinkText);
  }
  m_nBlinkMode = 0;
  if (!on || !m_hWnd) return;
  m_strBlinkText = GetWindowText();
  m_nBlinkMode = 1;
  m_bBlinkPhase = 0;
  SetTimer(kBlinkTimer, kBlinkMs);
  m_bBlinkTimer = 1;
}

void CSkinStatic::BlinkBackground(BOOL on) {
  // Stops a running text blink too, because both modes use the same timer id and m_nBlinkMode.
  StopBlinkTimer();
  m_nBlinkMode = 0;
  if (!on || !m_hWnd) return;
  m_nBlinkMode = 2;
  m_bBlinkPhase = 0;
  SetTimer(kBlinkTimer, kBlinkMs);
  m_bBlinkTimer = 1;
}

void CSkinStatic::EnableLink(BOOL on) {
  m_bLink = on ? 1 : 0;
  // A static control without SS_NOTIFY lets mouse clicks pass through to its parent, so a link
  // needs this style to receive them.
  if (m_hWnd) ModifyStyle(on ? 0 : SS_NOTIFY, on ? SS_NOTIFY : 0);
}

LRESULT CSkinStatic::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SKIN_MOUSEENTER) {
    // The flag lets repeated enter messages load the picture only once.
    if (!m_bHover) {
      m_bHover = 1;
      ShowBitmapIfSet(m_nHoverBitmap);
    }
    return 0;
  }
  if (msg == WM_SKIN_MOUSELEAVE) {
    if (m_bHover) {
      m_bHover = 0;
      ShowBitmapIfSet(m_nNormalBitmap);
    }
    return 0;
  }
  return CStatic::WindowProc(msg, wp, lp);
}

HBRUSH CSkinStatic::CtlColor(HDC dc, UINT ctlType) {
  if (ctlType != CTLCOLOR_STATIC) return nullptr;
  SelectObject(dc, m_font);
  ::SetTextColor(dc, m_crText);
  SetBkMode(dc, TRANSPARENT);
  return (m_nBlinkMode == 2 && m_bBlinkPhase == 0) ? m_hBlinkBrush : m_hBackBrush;
}

void CSkinStatic::OnTimer(UINT_PTR id) {
  // The phase flips before it is used: it starts at 0, so the first tick after 500 ms blanks the
  // text and the second brings it back.
  m_bBlinkPhase = !m_bBlinkPhase;
  if (m_nBlinkMode == 1) {
    SetWindowText(m_bBlinkPhase ? "" : m_strBlinkText.c_str());
  } else if (m_nBlinkMode == 2) {
    Invalidate();
    UpdateWindow();
  }
  CStatic::OnTimer(id);
}

void CSkinStatic::OnLButtonDown(UINT flags, CPoint point) {
  ShowBitmapIfSet(m_nPressedBitmap);
  if (m_bLink) {
    // The window text itself is the target that the shell opens.
    const std::string target = GetWindowText();
    ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  CStatic::OnLButtonDown(flags, point);
}

void CSkinStatic::OnLButtonUp(UINT flags, CPoint point) {
  // The press may have begun outside the hover state, so the flag and not the previous picture
  // decides what returns.
  ShowBitmapIfSet(m_bHover ? m_nHoverBitmap : m_nNormalBitmap);
  CStatic::OnLButtonUp(flags, point);
}

BOOL CSkinStatic::OnSetCursor(CWnd* under, UINT hitTest, UINT message) {
  if (m_hCursor) {
    ::SetCursor(m_hCursor);
    // TRUE tells Windows that the cursor is set, so default handling does not replace it.
    return TRUE;
  }
  return CStatic::OnSetCursor(under, hitTest, message);
}

void TrackSkinHover(HWND dialog, HWND under, HWND& hotChild) {
  if (under == dialog) {
    if (hotChild) {
      PostMessageA(hotChild, WM_SKIN_MOUSELEAVE, 0, 0);
      hotChild = nullptr;
    }
    return;
  }
  // Staying on the same child posts nothing. Moving from one child to another posts the leave
  // first, and hotChild then names the new one, so it can be told when the cursor goes on.
  if (under != hotChild) {
    if (hotChild) PostMessageA(hotChild, WM_SKIN_MOUSELEAVE, 0, 0);
    hotChild = under;
    PostMessageA(hotChild, WM_SKIN_MOUSEENTER, 0, 0);
  }
}
