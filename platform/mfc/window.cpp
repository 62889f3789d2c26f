/*
 * Binds C++ objects to Win32 windows and turns those windows' messages into virtual calls.
 * SubclassWindow stores the object in a window property and installs BoundWindowProc, which looks
 * the object up, records the message and passes it through WindowProc and Dispatch to a handler.
 * What no override answers ends in Default, which gives the recorded message to the previous
 * procedure. FromHandle covers unbound windows with wrappers kept in a map; these carry a handle
 * but receive no messages.
 */
#include "window.h"

#include <map>
#include <memory>
#include <vector>

namespace {

const char kObjectProp[] = "VqLayerObject";

// Wrappers for windows without an object of their own (FromHandle).
std::map<HWND, std::unique_ptr<CWnd>>& TemporaryWrappers() {
  static std::map<HWND, std::unique_ptr<CWnd>> wrappers;
  return wrappers;
}

void DropDeadWrappers() {
  auto& wrappers = TemporaryWrappers();
  for (auto it = wrappers.begin(); it != wrappers.end();) {
    it = IsWindow(it->first) ? std::next(it) : wrappers.erase(it);
  }
}

}  // namespace

CWnd::~CWnd() {
  // A wrapper from FromHandle has a handle but no m_pfnSuper, so destroying it leaves the window's
  // procedure and property alone.
  if (m_hWnd && m_pfnSuper) UnsubclassWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) { return hwnd ? static_cast<CWnd*>(GetPropA(hwnd, kObjectProp)) : nullptr; }

CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* bound = FromHandlePermanent(hwnd)) return bound;
  auto& wrappers = TemporaryWrappers();
  auto it = wrappers.find(hwnd);
  if (it != wrappers.end()) return it->second.get();
  // The sweep starts once 65 wrappers are held and frees only those whose window is gone, so live
  // windows can push the map past that size.
  if (wrappers.size() > 64) DropDeadWrappers();
  auto wrapper = std::make_unique<CWnd>();
  wrapper->m_hWnd = hwnd;
  CWnd* result = wrapper.get();
  wrappers[hwnd] = std::move(wrapper);
  return result;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  // Both sides must be free: this object holds no handle yet, and no other object is bound to the
  // window. A null hwnd also fails, which is how SubclassDlgItem reports a missing control.
  if (!hwnd || m_hWnd || FromHandlePermanent(hwnd)) return FALSE;
  // A temporary wrapper of the same window would outlive its meaning.
  TemporaryWrappers().erase(hwnd);
  m_hWnd = hwnd;
  // BoundWindowProc finds the object only through this property and falls back to DefWindowProcA
  // without it, so the property is set before the procedure is swapped.
  SetPropA(hwnd, kObjectProp, this);
  m_pfnSuper = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::BoundWindowProc)));
  PreSubclassWindow();
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  HWND hwnd = m_hWnd;
  if (!hwnd) return nullptr;
  // A non-null m_pfnSuper marks a real binding; otherwise, or when the window is already gone,
  // only the object's fields are reset.
  if (m_pfnSuper && IsWindow(hwnd)) {
    SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    RemovePropA(hwnd, kObjectProp);
  }
  m_pfnSuper = nullptr;
  m_hWnd = nullptr;
  return hwnd;
}

LRESULT CALLBACK CWnd::BoundWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CWnd* self = FromHandlePermanent(hwnd);
  if (!self) return DefWindowProcA(hwnd, msg, wp, lp);
  // The message lives on this stack frame. If a handler for message A triggers message B on the
  // same window, the inner call points m_pCurrent at B and then puts A back, so A's handler can
  // still call Default.
  const Message current{msg, wp, lp};
  const Message* outer = self->m_pCurrent;
  self->m_pCurrent = &current;
  LRESULT result;
  // WM_NCDESTROY bypasses WindowProc. Default comes first because it needs m_pfnSuper and m_hWnd;
  // then the binding is cleared. PostNcDestroy is the last use of self here, so an override that
  // deletes the object leaves this call nothing to touch.
  if (msg == WM_NCDESTROY) {
    result = self->Default();
    RemovePropA(hwnd, kObjectProp);
    self->m_pfnSuper = nullptr;
    self->m_hWnd = nullptr;
    self->m_pCurrent = outer;
    self->PostNcDestroy();
    return result;
  }
  result = self->WindowProc(msg, wp, lp);
  self->m_pCurrent = outer;
  return result;
}

LRESULT CWnd::Default() {
  // Gives 0 outside message handling, and when a handler has destroyed the window before calling
  // this, since m_hWnd is then null. The message is passed on as it arrived: changed arguments
  // given to a handler or to WindowProc have no effect here.
  if (!m_pCurrent || !m_hWnd) return 0;
  if (m_pfnSuper) return CallWindowProcA(m_pfnSuper, m_hWnd, m_pCurrent->msg, m_pCurrent->wp, m_pCurrent->lp);
  return DefWindowProcA(m_hWnd, m_pCurrent->msg, m_pCurrent->wp, m_pCurrent->lp);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) { return Dispatch(msg, wp, lp); }

// Unpacks the listed messages into typed arguments. The void handlers yield 0, so whatever the
// previous procedure returned through Default is dropped for them.
LRESULT CWnd::Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      return OnCommand(wp, lp) ? 0 : Default();
    case WM_TIMER:
      OnTimer(wp);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      return OnEraseBkgnd(reinterpret_cast<HDC>(wp));
    case WM_NCHITTEST:
      return OnNcHitTest(CPoint(lp));
    case WM_SETCURSOR:
      return OnSetCursor(FromHandle(reinterpret_cast<HWND>(wp)), LOWORD(lp), HIWORD(lp));
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORDLG: {
      // The colour messages are consecutive, so the difference is the matching CTLCOLOR_ number:
      // WM_CTLCOLORSTATIC is 0x0138 and WM_CTLCOLORMSGBOX 0x0132, giving 6, CTLCOLOR_STATIC.
      const UINT type = msg - WM_CTLCOLORMSGBOX;
      HDC dc = reinterpret_cast<HDC>(wp);
      HWND child = reinterpret_cast<HWND>(lp);
      // The control's own object may answer first. WM_CTLCOLORDLG names the dialog itself, which
      // the comparison with this excludes. A null brush leaves the choice to the parent's
      // OnCtlColor.
      if (CWnd* bound = FromHandlePermanent(child); bound && bound != this) {
        if (HBRUSH brush = bound->CtlColor(dc, type)) return reinterpret_cast<LRESULT>(brush);
      }
      return reinterpret_cast<LRESULT>(OnCtlColor(dc, FromHandle(child), type));
    }
    case WM_LBUTTONDOWN:
      OnLButtonDown(static_cast<UINT>(wp), CPoint(lp));
      return 0;
    case WM_LBUTTONUP:
      OnLButtonUp(static_cast<UINT>(wp), CPoint(lp));
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(static_cast<UINT>(wp), CPoint(lp));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wp), lp);
      return 0;
    case WM_SHOWWINDOW:
      OnShowWindow(static_cast<BOOL>(wp), static_cast<UINT>(lp));
      return 0;
    default:
      return Default();
  }
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(HDC) { return static_cast<BOOL>(Default()); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
HBRUSH CWnd::OnCtlColor(HDC, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
HBRUSH CWnd::CtlColor(HDC, UINT) { return nullptr; }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

void CWnd::SetWindowText(const char* text) { ::SetWindowTextA(m_hWnd, text ? text : ""); }

std::string CWnd::GetWindowText() const {
  const int len = ::GetWindowTextLengthA(m_hWnd);
  std::vector<char> buf(static_cast<size_t>(len) + 1);
  const int got = ::GetWindowTextA(m_hWnd, buf.data(), len + 1);
  return std::string(buf.data(), got > 0 ? got : 0);
}

int CWnd::GetWindowText(char* buffer, int size) const { return ::GetWindowTextA(m_hWnd, buffer, size); }
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
void CWnd::SetDlgItemText(int id, const char* text) { ::SetDlgItemTextA(m_hWnd, id, text ? text : ""); }

std::string CWnd::GetDlgItemText(int id) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  return item ? FromHandle(item)->GetWindowText() : std::string();
}

BOOL CWnd::ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

void CWnd::GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }

void CWnd::CenterWindow() {
  RECT r{};
  ::GetWindowRect(m_hWnd, &r);
  RECT area{};
  // Centres over a visible owner, else in the work area. An area from 100 to 1100 and a window 400
  // wide give 100 + (1000 - 400) / 2 = 400 as the left edge.
  HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
  if (owner && ::IsWindowVisible(owner)) {
    ::GetWindowRect(owner, &area);
  } else {
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int w = r.right - r.left, h = r.bottom - r.top;
  ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - w) / 2,
                 area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
  const DWORD style = GetStyle();
  // Removal comes first, so a bit named in both arguments ends up set: style 5 with remove 4 and
  // add 2 gives 3. FALSE means that nothing changed.
  const DWORD changed = (style & ~remove) | add;
  if (changed == style) return FALSE;
  ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(changed));
  return TRUE;
}

DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
BOOL CWnd::DestroyWindow() { return ::DestroyWindow(m_hWnd); }

void CWnd::SetFont(HFONT font, BOOL redraw) {
  ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), redraw);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(
      ::SendMessageA(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs) { return ::SetTimer(m_hWnd, id, elapseMs, nullptr); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
LRESULT CWnd::SendMessage(UINT msg, WPARAM wp, LPARAM lp) { return ::SendMessageA(m_hWnd, msg, wp, lp); }
BOOL CWnd::PostMessage(UINT msg, WPARAM wp, LPARAM lp) { return ::PostMessageA(m_hWnd, msg, wp, lp); }

int CWnd::MessageBox(const char* text, const char* caption, UINT type) {
  return ::MessageBoxA(m_hWnd, text, caption, type);
}
