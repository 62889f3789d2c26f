/*
 * Paints a small padlock animation in a window class of its own and drives it through a wrapper
 * object. Each window keeps its state in a heap object whose pointer sits in the window's extra
 * bytes from WM_NCCREATE to WM_NCDESTROY. Play, SetPlaying and SetBackgroundColor send one private
 * message that Invoke decodes, while SetMovie goes through the window text. A change only updates
 * the state and invalidates the window; the drawing happens in WM_PAINT, and a timer moves the
 * frame count on while the movie plays.
 */
#include "shockwave_flash.h"

#include <cmath>
#include <string>

const char kShockwaveFlashClassId[] = "{D27CDB6E-AE6D-11CF-96B8-444553540000}";

namespace {

// The control's dispatch entry: wParam the member id and the call kind,
// lParam the argument (an integer or a bool), answer 0 on success. Any
// process can post to the control, so no argument of this message is ever
// taken for an address: the movie's path travels as the window text, which
// the system copies between processes and never lets anyone post.
const UINT kInvokeMessage = WM_APP + 0x3D2;
// The values equal the Automation flags DISPATCH_METHOD and DISPATCH_PROPERTYPUT. The kind travels
// in the high word of wParam, the member id in the low word.
enum InvokeKind : unsigned { kMethod = 1, kPropertyPut = 4 };
const UINT_PTR kFrameTimer = 1;
const UINT kFrameMs = 40;

struct MovieState {
  COLORREF background = RGB(255, 255, 255);
  std::string movie;
  bool playing = false;
  // Counts timer ticks and is not reset on stop, so a restarted movie goes on from where it was.
  unsigned frame = 0;
};

// Null until WM_NCCREATE has stored the pointer and again after WM_NCDESTROY, so ControlProc tests
// it before use.
MovieState* StateOf(HWND hwnd) { return reinterpret_cast<MovieState*>(GetWindowLongPtrA(hwnd, 0)); }

// Blends each channel in a straight line: t = 0 gives a, t = 1 gives b. Keep t within 0 to 1,
// because the result is cut to a BYTE. Red 255 towards 47 at 0.35 gives 182.
COLORREF Mix(COLORREF a, COLORREF b, double t) {
  auto ch = [t](int x, int y) { return static_cast<BYTE>(x + (y - x) * t); };
  return RGB(ch(GetRValue(a), GetRValue(b)), ch(GetGValue(a), GetGValue(b)), ch(GetBValue(a), GetBValue(b)));
}

void FillEllipse(HDC dc, int cx, int cy, int r, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, cx - r, cy - r, cx + r + 1, cy + r + 1);
  // GDI does not delete a brush that is still selected, so the old objects go back first.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

void FillRoundRect(HDC dc, int l, int t, int r, int b, int radius, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  // GDI takes the last two numbers as the width and height of the corner ellipse, so the corners
  // curve with half of radius.
  RoundRect(dc, l, t, r, b, radius, radius);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

// One frame of the movie: a padlock in the middle, lit dots circling it.
void DrawMovieFrame(HDC dc, const RECT& area, const MovieState& s) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  const int cx = w / 2, cy = h / 2;
  // A twelfth of the shorter side, but at least 4 so that the divisions below still leave
  // something to draw. A 320 by 240 area gives 20.
  const int unit = (w < h ? w : h) / 12 > 4 ? (w < h ? w : h) / 12 : 4;
  const COLORREF accent = RGB(47, 111, 176);
  // At 0.05 radians a frame the ring needs about 126 frames for a full turn, roughly five seconds
  // at 40 ms.
  const double phase = s.frame * 0.05;
  for (int i = 0; i < 12; ++i) {
    const double a = phase + i * (2 * 3.14159265358979 / 12);
    // Stays within 0 to 1, which keeps the Mix weight below between 0.35 and 0.95. The shift by i
    // makes the light run round the ring.
    const double glow = 0.5 + 0.5 * std::sin(phase * 2 + i * 0.7);
    FillEllipse(dc, cx + static_cast<int>(std::cos(a) * unit * 3.4), cy + static_cast<int>(std::sin(a) * unit * 3.4),
                unit / 4 + static_cast<int>(glow * unit / 5), Mix(s.background, accent, 0.35 + 0.6 * glow));
  }
  // Shackle: a thick ring whose lower half the body covers.
  const COLORREF body = Mix(s.background, RGB(210, 220, 235), 0.85);
  FillEllipse(dc, cx, cy - unit / 2, unit + unit / 3, body);
  // Painting the background colour over the larger disc leaves the ring; with unit 20 the radii
  // are 26 and 18. The body must come after it to cover the lower half.
  FillEllipse(dc, cx, cy - unit / 2, unit - unit / 8, s.background);
  FillRoundRect(dc, cx - unit * 3 / 2, cy - unit / 3, cx + unit * 3 / 2, cy + unit * 3 / 2, unit / 2, body);
  FillEllipse(dc, cx, cy + unit / 3, unit / 4, Mix(s.background, accent, 0.8));
  FillRoundRect(dc, cx - unit / 10, cy + unit / 3, cx + unit / 10 + 1, cy + unit, unit / 8,
                Mix(s.background, accent, 0.8));
}

void Paint(HWND hwnd, MovieState& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT area;
  GetClientRect(hwnd, &area);
  // Drawn off screen first, so a frame never flickers.
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, area.right > 0 ? area.right : 1, area.bottom > 0 ? area.bottom : 1);
  HGDIOBJ old = SelectObject(mem, bitmap);
  HBRUSH background = CreateSolidBrush(s.background);
  // A new bitmap has undefined contents, and WM_ERASEBKGND paints nothing, so the whole buffer is
  // filled here.
  FillRect(mem, &area, background);
  DeleteObject(background);
  // The movie text is only tested for being non-empty; it is never opened as a file.
  if (s.playing && !s.movie.empty()) DrawMovieFrame(mem, area, s);
  BitBlt(dc, 0, 0, area.right, area.bottom, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteObject(bitmap);
  DeleteDC(mem);
  EndPaint(hwnd, &ps);
}

LRESULT Invoke(HWND hwnd, MovieState& s, unsigned id, unsigned kind, LPARAM arg) {
  switch (id) {
    case DISPID_FLASH_MOVIE:
      // Only through the window text (SetMovie).
      return static_cast<LRESULT>(DISP_E_TYPEMISMATCH);
    case DISPID_FLASH_BACKGROUNDCOLOR:
      if (kind != kPropertyPut) break;
      s.background = static_cast<COLORREF>(arg) & 0xFFFFFF;
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case DISPID_FLASH_PLAYING:
    case DISPID_FLASH_PLAY:
      // Playing is accepted only as a property put and Play only as a method call; any other
      // pairing ends in DISP_E_MEMBERNOTFOUND.
      if (id == DISPID_FLASH_PLAYING ? kind != kPropertyPut : kind != kMethod) break;
      s.playing = id == DISPID_FLASH_PLAY || arg != 0;
      if (s.playing) {
        // Setting a timer with the same id replaces the running one, so repeated calls do not add
        // up.
        SetTimer(hwnd, kFrameTimer, kFrameMs, nullptr);
      } else {
        KillTimer(hwnd, kFrameTimer);
      }
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
  }
  return static_cast<LRESULT>(DISP_E_MEMBERNOTFOUND);
}

LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  MovieState* s = StateOf(hwnd);
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new MovieState));
      break;
    case WM_NCDESTROY:
      delete s;
      SetWindowLongPtrA(hwnd, 0, 0);
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETTEXT:
      if (s) {
        // The movie is the text the window now holds, read back from it.
        const LRESULT set = DefWindowProcA(hwnd, msg, wp, lp);
        // The length leaves out the terminator, hence the extra character. It may also exceed the
        // real text, so the string is cut to the count actually copied.
        const int n = GetWindowTextLengthA(hwnd);
        std::string text(static_cast<size_t>(n) + 1, '\0');
        text.resize(static_cast<size_t>(GetWindowTextA(hwnd, &text[0], n + 1)));
        s->movie = text;
        InvalidateRect(hwnd, nullptr, FALSE);
        return set;
      }
      break;
    case WM_PAINT:
      if (s) {
        Paint(hwnd, *s);
        return 0;
      }
      break;
    case WM_TIMER:
      if (s && wp == kFrameTimer) {
        ++s->frame;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      }
      break;
    case WM_NCHITTEST:
      // The movie is only seen: mouse and keys belong to the window it lies in.
      return HTTRANSPARENT;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
      if (HWND parent = GetParent(hwnd)) return SendMessageA(parent, msg, wp, lp);
      break;
    default:
      if (msg == kInvokeMessage && s) return Invoke(hwnd, *s, LOWORD(wp), HIWORD(wp), lp);
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

const CRuntimeClass CShockwaveFlash::classCShockwaveFlash = {"CShockwaveFlash", sizeof(CShockwaveFlash),
                                                             &CShockwaveFlash::CreateObject};

CWnd* CShockwaveFlash::CreateObject() { return new CShockwaveFlash; }
const CRuntimeClass* CShockwaveFlash::GetRuntimeClass() const { return &classCShockwaveFlash; }

BOOL CShockwaveFlash::RegisterControlClass() {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA existing;
  // A class already known under this name counts as success, which makes repeated calls harmless.
  if (GetClassInfoA(instance, kShockwaveFlashClassId, &existing)) return TRUE;
  WNDCLASSA wc{};
  wc.lpfnWndProc = ControlProc;
  wc.cbWndExtra = sizeof(LONG_PTR);
  wc.hInstance = instance;
  wc.lpszClassName = kShockwaveFlashClassId;
  return RegisterClassA(&wc) != 0;
}

BOOL CShockwaveFlash::Create(const char*, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                             UINT id) {
  // The class name argument is ignored. An object that already has a window refuses a second one.
  if (m_hWnd || !RegisterControlClass()) return FALSE;
  HWND hwnd = CreateWindowExA(0, kShockwaveFlashClassId, windowName, style | WS_CHILD, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  return hwnd && SubclassWindow(hwnd);
}

void CShockwaveFlash::SetMovie(const char* path) { ::SetWindowTextA(m_hWnd, path ? path : ""); }

void CShockwaveFlash::Play() { SendMessage(kInvokeMessage, MAKEWPARAM(DISPID_FLASH_PLAY, kMethod), 0); }

void CShockwaveFlash::SetBackgroundColor(long colour) {
  SendMessage(kInvokeMessage, MAKEWPARAM(DISPID_FLASH_BACKGROUNDCOLOR, kPropertyPut), static_cast<LPARAM>(colour));
}

void CShockwaveFlash::SetPlaying(BOOL playing) {
  // Any non-zero BOOL is sent as 1.
  SendMessage(kInvokeMessage, MAKEWPARAM(DISPID_FLASH_PLAYING, kPropertyPut), playing ? 1 : 0);
}
