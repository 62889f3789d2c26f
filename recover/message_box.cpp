/*
 * Shows a standard message box and widens it while it is being set up. A hook limited to the
 * calling thread catches the box's WM_INITDIALOG, removes itself, then has the caption measured,
 * the children shifted and the frame resized. The caller and the hook procedure share the handle
 * in t_hook, which works because both run on the same thread.
 */
#include "message_box.h"

#include <cstring>

namespace {

// One box at a time on the thread that shows it.
thread_local HHOOK t_hook = nullptr;

struct Shift {
  HWND box;
  int dx;
};

BOOL CALLBACK ShiftChild(HWND child, LPARAM param) {
  const Shift* shift = reinterpret_cast<const Shift*>(param);
  // EnumChildWindows also visits grandchildren; they move with their parent and must not be
  // shifted a second time.
  if (GetParent(child) != shift->box) return TRUE;
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, shift->box, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(child, nullptr, r.left + shift->dx, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

// Widens the box about its centre; its content keeps its place in the middle.
void WidenToCaption(HWND box) {
  char caption[260] = {};
  GetWindowTextA(box, caption, sizeof caption);
  RECT w;
  GetWindowRect(box, &w);
  const int width = w.right - w.left;
  int need = CaptionFitWidth(box, caption);
  const int screen = GetSystemMetrics(SM_CXSCREEN);
  if (screen > 0 && need > screen) need = screen;
  if (need <= width) return;
  const int dx = need - width;
  // With width 300 and need 421, dx is 121: children go 60 right and the box 60 left, so the
  // content stays put on the screen.
  Shift shift{box, dx / 2};
  EnumChildWindows(box, &ShiftChild, reinterpret_cast<LPARAM>(&shift));
  SetWindowPos(box, nullptr, w.left - dx / 2, w.top, need, w.bottom - w.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs once the box has laid itself out (its WM_INITDIALOG has returned).
LRESULT CALLBACK AfterBoxInit(int code, WPARAM wp, LPARAM lp) {
  const CWPRETSTRUCT* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
  if (code == HC_ACTION && t_hook && m->message == WM_INITDIALOG) {
    char cls[16] = {};
    GetClassNameA(m->hwnd, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") == 0) {
      // Unhooked before the resize, so a later dialog on this thread is left as it is.
      UnhookWindowsHookEx(t_hook);
      t_hook = nullptr;
      WidenToCaption(m->hwnd);
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

int CaptionFitWidth(HWND window, const char* caption) {
  NONCLIENTMETRICSA m;
  std::memset(&m, 0, sizeof m);
  m.cbSize = sizeof m;
  HFONT font = nullptr;
  // If the metrics cannot be read, font stays null and the stock GUI font is measured instead.
  if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) font = CreateFontIndirectA(&m.lfCaptionFont);
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  SIZE text{};
  GetTextExtentPoint32A(dc, caption, static_cast<int>(std::strlen(caption)), &text);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  if (font) DeleteObject(font);
  RECT w, c;
  GetWindowRect(window, &w);
  GetClientRect(window, &c);
  const int frame = (w.right - w.left) - (c.right - c.left);
  // Room for the icon, the close button and a margin at each end.
  return text.cx + GetSystemMetrics(SM_CXSMICON) + GetSystemMetrics(SM_CXSIZE) + frame +
         4 * GetSystemMetrics(SM_CXEDGE) + 16;
}

int MessageBoxFittingCaption(HWND owner, const char* text, const char* caption, UINT type) {
  t_hook = SetWindowsHookExA(WH_CALLWNDPROCRET, &AfterBoxInit, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxA(owner, text, caption, type);
  // Still set when no dialog was initialised, for instance because MessageBoxA failed.
  if (t_hook) {
    UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
  }
  return answer;
}
