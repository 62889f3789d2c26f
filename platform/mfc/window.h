// The dialog class layer: thin classes over plain Win32 windows, with the
// class and member names the suite's programs use. One C++ object per
// window, found through a window property; virtual handlers stand in for
// message maps; Default() hands a message to the window's previous procedure.
#pragma once

#include <windows.h>

#include <string>

struct CPoint : POINT {
  CPoint() : POINT{0, 0} {}
  CPoint(int x_, int y_) : POINT{x_, y_} {}
  explicit CPoint(LPARAM lp) : POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))} {}
};

struct CRect : RECT {
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return GetSafeHwnd(); }

  // The object bound to hwnd, or a wrapper owned by the layer for windows
  // that have none (valid until the window is destroyed).
  static CWnd* FromHandle(HWND hwnd);
  // Only an object bound by SubclassWindow or a dialog.
  static CWnd* FromHandlePermanent(HWND hwnd);

  // Routes an existing window's messages through this object.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;

  void SetWindowText(const char* text);
  void SetWindowText(const std::string& text) { SetWindowText(text.c_str()); }
  std::string GetWindowText() const;
  int GetWindowText(char* buffer, int size) const;
  int GetWindowTextLength() const;
  void SetDlgItemText(int id, const char* text);
  std::string GetDlgItemText(int id) const;

  BOOL ShowWindow(int cmd);
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowVisible() const;
  BOOL IsWindowEnabled() const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void GetClientRect(RECT* rect) const;
  void GetWindowRect(RECT* rect) const;
  void CenterWindow();
  BOOL ModifyStyle(DWORD remove, DWORD add);
  DWORD GetStyle() const;
  void Invalidate(BOOL erase = TRUE);
  void UpdateWindow();
  CWnd* SetFocus();
  BOOL DestroyWindow();
  void SetFont(HFONT font, BOOL redraw = TRUE);
  HICON SetIcon(HICON icon, BOOL big);

  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  BOOL KillTimer(UINT_PTR id);

  LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0);
  BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0);

  int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

 protected:
  // Every message of a bound window arrives here first.
  virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
  // The previous procedure's handling of the message being handled.
  LRESULT Default();
  // Called once the window is gone for good (after WM_NCDESTROY).
  virtual void PostNcDestroy() {}
  // Called once an existing window has been bound to this object.
  virtual void PreSubclassWindow() {}

  // Handlers; the base versions do the default handling.
  virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnPaint();
  virtual BOOL OnEraseBkgnd(HDC dc);
  virtual LRESULT OnNcHitTest(CPoint screen);
  virtual BOOL OnSetCursor(CWnd* under, UINT hitTest, UINT message);
  // WM_CTLCOLOR* for a child; the child's own CtlColor is asked first.
  virtual HBRUSH OnCtlColor(HDC dc, CWnd* child, UINT ctlType);
  // A child's answer to its parent's WM_CTLCOLOR*; nullptr = not handled.
  virtual HBRUSH CtlColor(HDC dc, UINT ctlType);
  virtual void OnLButtonDown(UINT flags, CPoint point);
  virtual void OnLButtonUp(UINT flags, CPoint point);
  virtual void OnMouseMove(UINT flags, CPoint point);
  virtual void OnClose();
  virtual void OnDestroy();
  virtual void OnSysCommand(UINT id, LPARAM lp);
  virtual void OnShowWindow(BOOL show, UINT status);

  // The layer's own procedure for bound windows.
  static LRESULT CALLBACK BoundWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  struct Message {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  };
  LRESULT Dispatch(UINT msg, WPARAM wp, LPARAM lp);

  WNDPROC m_pfnSuper = nullptr;
  const Message* m_pCurrent = nullptr;  // handlers may pump messages: one per nesting level
};
