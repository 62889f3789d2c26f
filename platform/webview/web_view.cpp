/*
 * Shows an HTML file in a scrolling child window, reading pictures only from the file's own
 * folder. Navigating posts a message; when it is handled, the View reads, decodes and parses the
 * file, lays it out and resets the scroll position, so a layout exists only after the message loop
 * has run. GdiMeasurer lets the layout code measure with the same cached fonts and pictures that
 * painting later uses, which keeps boxes and drawing in step. Each window owns one View, kept in
 * its user data from WM_NCCREATE to WM_NCDESTROY, and the public functions reach it through the
 * window handle.
 */
#include "web_view.h"

#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

namespace vqweb {

const char kWebViewClassName[] = "VQWebView";

namespace {

constexpr UINT kLoadMessage = WM_APP + 0x51;
// In pixels. It is also the overlap kept when scrolling by a page, and a wheel notch moves three
// of these.
constexpr int kLineStep = 20;
constexpr COLORREF kLinkColour = RGB(0, 0, 0xEE);

// A null bitmap marks a picture that could not be loaded. Copies share the handle and nothing is
// freed here; ClearPictures deletes the bitmaps.
struct Picture {
  HBITMAP bitmap = nullptr;  // 32-bit premultiplied, top-down
  int width = 0, height = 0;
};

// Used to compare schemes and paths without regard to case, as Windows file names are.
std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
  return s;
}

// Makes a path absolute and resolves "." and ".." by text alone, without checking that the file
// exists. Returns an empty string on failure, including a path too long for the buffer, when the
// API returns the size it needs instead of the length written.
std::wstring FullPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return std::wstring(buffer, n);
}

// Turns %XX into bytes and reads the result as UTF-8: "a%20b" becomes "a b", and "%C3%BC" becomes
// one letter. A "%" without two hex digits after it stays as it is, and a single non-ASCII
// character returns the whole input unchanged.
std::wstring PercentDecoded(const std::wstring& s) {
  std::string bytes;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'%' && i + 2 < s.size() && iswxdigit(s[i + 1]) && iswxdigit(s[i + 2])) {
      bytes += static_cast<char>(std::stoi(std::wstring(s, i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] < 0x80) {
      bytes += static_cast<char>(s[i]);
    } else {
      return s;  // not an address: leave it as it is
    }
  }
  // The first call only counts the characters and the second fills the string. Empty input gives 0
  // and so an empty result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// Decodes the first frame of any format WIC can read. On any failure the result has a null bitmap;
// otherwise the caller owns the bitmap.
Picture LoadPicture(const std::wstring& path) {
  Picture pic;
  // Succeeds as well when the thread already has COM in this mode, and must then be balanced
  // below. It fails if the thread uses another mode; WIC is still tried, but the count must not be
  // lowered.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT w = 0, h = 0;
  // Each step runs only if the one before succeeded. The limit on the sides keeps the byte count
  // within 32 bits: 16384 * 16384 * 4 is 1073741824. Premultiplied alpha is the form AlphaBlend
  // expects.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                   &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&w, &h)) && w > 0 && h > 0 && w <= 16384 && h <= 16384) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = static_cast<LONG>(w);
    // A negative height makes the bitmap top-down, matching the row order in which CopyPixels
    // writes.
    bi.bmiHeader.biHeight = -static_cast<LONG>(h);
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // At four bytes a pixel the rows need no padding, so the stride is simply w * 4.
    if (bmp && bits && SUCCEEDED(converter->CopyPixels(nullptr, w * 4, w * h * 4, static_cast<BYTE*>(bits)))) {
      pic.bitmap = bmp;
      pic.width = static_cast<int>(w);
      pic.height = static_cast<int>(h);
    } else if (bmp) {
      DeleteObject(bmp);
    }
  }
  if (converter) converter->Release();
  if (frame) frame->Release();
  if (decoder) decoder->Release();
  if (factory) factory->Release();
  if (SUCCEEDED(init)) CoUninitialize();
  return pic;
}

class View;

// Lives for one Relayout and borrows both the view and the DC. It leaves its last font selected in
// the DC, and every method selects its own font first.
class GdiMeasurer : public Measurer {
 public:
  GdiMeasurer(View& view, HDC dc) : view_(view), dc_(dc) {}
  int TextWidth(const std::wstring& text, const Style& style) override;
  int LineHeight(const Style& style) override;
  int Ascent(const Style& style) override;
  bool ImageSize(const std::wstring& src, int& width, int& height) override;

 private:
  View& view_;
  HDC dc_;
};

// Packs what distinguishes one font from another into an integer: a bold link in a level 2 heading
// gives 1 + 4 + 32 = 37. Links share the underline bit because they get the same font; their
// colour is applied when painting. A new style property that changes the font needs a bit here, or
// Font returns the wrong cached one.
int FontKey(const Style& s) {
  return (s.bold ? 1 : 0) | (s.italic ? 2 : 0) | ((s.underline || s.link) ? 4 : 0) | (s.mono ? 8 : 0) |
         (s.heading << 4);
}

class View {
 public:
  explicit View(HWND hwnd) : hwnd_(hwnd) {}
  ~View() {
    for (auto& f : fonts_) DeleteObject(f.second);
    ClearPictures();
  }

  // Only notes the path. If called again before the message is handled, the last path wins.
  void Navigate(const std::wstring& path) {
    pending_ = path;
    loaded_ = false;  // the old page stays on screen until the new one is read
    PostMessageW(hwnd_, kLoadMessage, 0, 0);
  }

  void Load() {
    // Pictures are cached by the name written in the page, and the same name in another folder is
    // another file, so the old ones must go before the folder changes.
    ClearPictures();
    doc_ = Document();
    path_ = pending_;
    folder_.clear();
    // Set even when the path is empty or the file can't be read; the view then has a layout of an
    // empty page instead of seeming to load for ever.
    loaded_ = true;
    if (!path_.empty()) {
      // The folder is taken from the absolute path because the given one may be relative. If it
      // can't be found, folder_ stays empty and ResolvePicturePath refuses every picture.
      const std::wstring full = FullPath(path_);
      const size_t slash = full.find_last_of(L'\\');
      if (slash != std::wstring::npos) folder_ = full.substr(0, slash);
      std::ifstream in(path_.c_str(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      doc_ = ParseHtml(Decode(bytes));
    }
    scroll_ = 0;
    Relayout();
  }

  // Takes a copy because a UTF-8 byte order mark is cut off in place.
  std::wstring Decode(std::string bytes) const {
    const std::string charset = SniffCharset(bytes);
    unsigned cp = CodePageForCharset(charset);
    // 1200 and 1201 are UTF-16, low byte first and high byte first, which MultiByteToWideChar does
    // not convert. The bytes 41 00 under 1200 and 00 41 under 1201 both give "A". An odd byte at
    // the end is dropped.
    if (cp == 1200 || cp == 1201) {
      size_t start =
          bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) ? 2 : 0;
      std::wstring out;
      for (size_t i = start; i + 1 < bytes.size(); i += 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<wchar_t>(cp == 1200 ? (a | (b << 8)) : ((a << 8) | b));
      }
      return out;
    }
    // Left in, the mark would become an invisible first character of the page.
    if (cp == 65001 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    // An unknown character set, or one the system lacks, is read in the system's ANSI code page.
    if (cp == 0 || !IsValidCodePage(cp)) cp = CP_ACP;
    const int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
  }

  // Runs after a load and on each change of size. Measuring can load pictures, since their sizes
  // are needed for the layout.
  void Relayout() {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    HDC dc = GetDC(hwnd_);
    GdiMeasurer m(*this, dc);
    // Very narrow windows are laid out as if 60 pixels wide.
    layout_ = LayOut(doc_, std::max<LONG>(rc.right, 60), m);
    ReleaseDC(hwnd_, dc);
    // Must follow the new layout: a wider window can make the page shorter and leave the old
    // position past its end.
    UpdateScroll();
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  // A page of 1000 pixels in a window of 400 can scroll by 600; one that fits gives 0.
  int MaxScroll() const {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    return std::max(0, layout_.height - static_cast<int>(rc.bottom));
  }

  void UpdateScroll() {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    scroll_ = std::clamp(scroll_, 0, MaxScroll());
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The bar's range is inclusive and its last position is nMax - nPage + 1. For a page of 1000
    // and a window of 400 that is 999 - 400 + 1 = 600, the same as MaxScroll.
    si.nMax = std::max(0, layout_.height - 1);
    si.nPage = static_cast<UINT>(rc.bottom);
    si.nPos = scroll_;
    SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
  }

  // Accepts any value and clamps it, so callers can add or subtract steps freely. Nothing is
  // repainted if the position stays the same.
  void ScrollTo(int y) {
    const int target = std::clamp(y, 0, MaxScroll());
    if (target == scroll_) return;
    scroll_ = target;
    UpdateScroll();
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

  // Serves both the scroll bar and the keyboard, which passes the matching bar codes.
  void OnVScroll(int code) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    // The message carries only 16 bits of the thumb position, too few for a very long page, so the
    // full value is asked for here.
    si.fMask = SIF_TRACKPOS;
    GetScrollInfo(hwnd_, SB_VERT, &si);
    switch (code) {
      case SB_LINEUP:
        ScrollTo(scroll_ - kLineStep);
        break;
      case SB_LINEDOWN:
        ScrollTo(scroll_ + kLineStep);
        break;
      case SB_PAGEUP:
        ScrollTo(scroll_ - rc.bottom + kLineStep);
        break;
      case SB_PAGEDOWN:
        // Keeps 20 pixels of the old view in sight: a window of 400 moves by 380.
        ScrollTo(scroll_ + rc.bottom - kLineStep);
        break;
      case SB_TOP:
        ScrollTo(0);
        break;
      case SB_BOTTOM:
        ScrollTo(MaxScroll());
        break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION:
        ScrollTo(si.nTrackPos);
        break;
      default:
        break;
    }
  }

  // Creates a font on first use and keeps it until the view is destroyed. Callers must not delete
  // it.
  HFONT Font(const Style& s) {
    const int key = FontKey(s);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    // Index 0 is body text and 1 to 6 are the heading levels. The size is passed as a negative
    // number so that it means character height without internal leading.
    static const int kHeadingPixels[] = {15, 30, 24, 20, 17, 15, 13};
    const int px = kHeadingPixels[std::clamp(s.heading, 0, 6)];
    HFONT f = CreateFontW(-px, 0, 0, 0, s.bold ? FW_BOLD : FW_NORMAL, s.italic, s.underline || s.link, FALSE,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          s.mono ? (FIXED_PITCH | FF_MODERN) : (VARIABLE_PITCH | FF_SWISS),
                          s.mono ? L"Courier New" : L"Tahoma");
    fonts_[key] = f;
    return f;
  }

  // Returns null for a picture that is refused or unreadable. The pointer goes into the map and
  // holds until ClearPictures, as adding other entries does not move it.
  const Picture* PictureFor(const std::wstring& src) {
    auto it = pictures_.find(src);
    if (it != pictures_.end()) return it->second.bitmap ? &it->second : nullptr;
    std::wstring file;
    Picture pic;
    if (ResolvePicturePath(folder_, src, file)) pic = LoadPicture(file);
    // Failures are stored too, so a missing picture isn't looked up again on every paint.
    pictures_[src] = pic;
    return pic.bitmap ? &pictures_[src] : nullptr;
  }

  // Draws the whole visible page into a memory bitmap and copies only the clip area, so the screen
  // never shows a half-drawn page. The target can be the window or a DC supplied with
  // WM_PRINTCLIENT.
  void Paint(HDC target, const RECT& clip) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    const int w = std::max<LONG>(rc.right, 1), h = std::max<LONG>(rc.bottom, 1);
    HDC dc = CreateCompatibleDC(target);
    HBITMAP back = CreateCompatibleBitmap(target, w, h);
    HGDIOBJ oldBack = SelectObject(dc, back);
    FillRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    HPEN grey = CreatePen(PS_SOLID, 1, RGB(128, 128, 128));
    HGDIOBJ oldPen = SelectObject(dc, grey);
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    for (const DrawItem& item : layout_.items) {
      const int y = item.box.y - scroll_;
      // Skips items outside the window: one at page y 500, 20 high, with a scroll of 600 would end
      // at -80.
      if (y > h || y + item.box.h < 0) continue;
      switch (item.kind) {
        case DrawItem::kText:
        case DrawItem::kMarker:
          SelectObject(dc, Font(item.style));
          SetTextColor(dc, item.style.link ? kLinkColour : RGB(0, 0, 0));
          TextOutW(dc, item.box.x, y, item.text.data(), static_cast<int>(item.text.size()));
          break;
        case DrawItem::kImage: {
          // The bitmap normally comes from the cache, filled when the page was measured.
          const Picture* pic = item.src.empty() ? nullptr : PictureFor(item.src);
          if (pic) {
            HDC src = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(src, pic->bitmap);
            // The constant alpha of 255 leaves transparency to the picture's own pixels. The box
            // may differ in size from the picture, and AlphaBlend then stretches it.
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            AlphaBlend(dc, item.box.x, y, item.box.w, item.box.h, src, 0, 0, pic->width, pic->height, blend);
            SelectObject(src, old);
            DeleteDC(src);
          } else {
            // Without a picture, a grey frame holds the item's text. DT_NOPREFIX keeps an "&" as
            // it is instead of underlining the next letter.
            RECT r{item.box.x, y, item.box.x + item.box.w, y + item.box.h};
            FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
            SelectObject(dc, Font(Style()));
            SetTextColor(dc, RGB(96, 96, 96));
            RECT t{r.left + 4, r.top + 2, r.right - 2, r.bottom - 2};
            DrawTextW(dc, item.text.data(), static_cast<int>(item.text.size()), &t, DT_LEFT | DT_TOP | DT_NOPREFIX);
          }
          break;
        }
        case DrawItem::kRule:
          MoveToEx(dc, item.box.x, y, nullptr);
          LineTo(dc, item.box.x + item.box.w, y);
          break;
        case DrawItem::kFrame: {
          RECT r{item.box.x, y, item.box.x + item.box.w, y + item.box.h};
          FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
          break;
        }
      }
    }
    BitBlt(target, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, dc, clip.left, clip.top,
           SRCCOPY);
    // The original objects go back first because GDI does not delete a pen or bitmap properly
    // while it is selected in a DC.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldPen);
    DeleteObject(grey);
    SelectObject(dc, oldBack);
    DeleteObject(back);
    DeleteDC(dc);
  }

  void ClearPictures() {
    for (auto& p : pictures_) {
      if (p.second.bitmap) DeleteObject(p.second.bitmap);
    }
    pictures_.clear();
  }

  HWND hwnd_;
  // pending_ is the path last asked for, path_ the one loaded, and folder_ the absolute folder
  // that pictures must come from.
  std::wstring pending_, path_, folder_;
  Document doc_;
  // In page coordinates, before scrolling. Each Relayout replaces it, so pointers to its items do
  // not outlast a resize or a load.
  PageLayout layout_;
  bool loaded_ = false;
  int scroll_ = 0;
  std::map<int, HFONT> fonts_;
  std::map<std::wstring, Picture> pictures_;
};

int GdiMeasurer::TextWidth(const std::wstring& text, const Style& style) {
  SelectObject(dc_, view_.Font(style));
  SIZE size{};
  GetTextExtentPoint32W(dc_, text.data(), static_cast<int>(text.size()), &size);
  return size.cx;
}

int GdiMeasurer::LineHeight(const Style& style) {
  SelectObject(dc_, view_.Font(style));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc_, &tm);
  return tm.tmHeight + tm.tmExternalLeading;
}

int GdiMeasurer::Ascent(const Style& style) {
  SelectObject(dc_, view_.Font(style));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc_, &tm);
  return tm.tmAscent;
}

// Loads the picture if it is not cached yet. When it returns false the two sizes are left
// untouched.
bool GdiMeasurer::ImageSize(const std::wstring& src, int& width, int& height) {
  const Picture* pic = view_.PictureFor(src);
  if (!pic) return false;
  width = pic->width;
  height = pic->height;
  return true;
}

// Null before WM_NCCREATE and after WM_NCDESTROY. The handle must belong to this window class,
// because the stored value is cast unchecked.
View* ViewOf(HWND hwnd) { return reinterpret_cast<View*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

LRESULT CALLBACK WebViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  View* view = ViewOf(hwnd);
  switch (msg) {
    case WM_NCCREATE:
      // Done this early because WM_SIZE already arrives while the window is being created. The
      // window owns the View from here on.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new View(hwnd)));
      break;
    case WM_NCDESTROY:
      delete view;
      // Cleared so that later lookups find null instead of the deleted View.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case kLoadMessage:
      if (view) view->Load();
      return 0;
    case WM_SIZE:
      if (view) view->Relayout();
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased. Paint fills the whole client area itself, and erasing
      // first would make it flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (view) view->Paint(dc, ps.rcPaint);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      if (view) view->Paint(reinterpret_cast<HDC>(wp), rc);
      return 0;
    }
    case WM_VSCROLL:
      if (view) view->OnVScroll(LOWORD(wp));
      return 0;
    case WM_MOUSEWHEEL:
      // One notch of 120 moves 120 * 3 * 20 / 120 = 60 pixels. Multiplying first keeps the small
      // steps of fine wheels: 40 gives 20 pixels, where dividing first would give 0.
      if (view) view->ScrollTo(view->scroll_ - GET_WHEEL_DELTA_WPARAM(wp) * 3 * kLineStep / WHEEL_DELTA);
      return 0;
    case WM_LBUTTONDOWN:
      // Keys go to the window with the focus, so a click makes the keyboard scroll this view.
      SetFocus(hwnd);
      return 0;
    case WM_GETDLGCODE:
      // Inside a dialog the arrow keys would otherwise move between controls and never reach
      // WM_KEYDOWN here.
      return DLGC_WANTARROWS;
    case WM_KEYDOWN:
      if (!view) break;
      switch (wp) {
        case VK_UP:
          view->OnVScroll(SB_LINEUP);
          return 0;
        case VK_DOWN:
          view->OnVScroll(SB_LINEDOWN);
          return 0;
        case VK_PRIOR:
          view->OnVScroll(SB_PAGEUP);
          return 0;
        case VK_NEXT:
          view->OnVScroll(SB_PAGEDOWN);
          return 0;
        case VK_HOME:
          view->OnVScroll(SB_TOP);
          return 0;
        case VK_END:
          view->OnVScroll(SB_BOTTOM);
          return 0;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// Decides whether a picture named in a page may be read, and gives its full path. The name is
// reduced to an absolute local path, whose folder must then equal the page's folder. `path` is
// written only on success.
bool ResolvePicturePath(const std::wstring& pageFolder, const std::wstring& src, std::wstring& path) {
  if (pageFolder.empty() || src.empty()) return false;
  std::wstring s = src;
  const std::wstring upper = Upper(s);
  if (upper.rfind(L"FILE:", 0) == 0) {
    s = PercentDecoded(s.substr(5));
    while (!s.empty() && (s[0] == L'/' || s[0] == L'\\')) s.erase(0, 1);
    if (s.size() < 2 || s[1] != L':') return false;  // file://host/... is a network path
    std::replace(s.begin(), s.end(), L'/', L'\\');
  } else if (s.find(L':') != std::wstring::npos && !(s.size() > 2 && s[1] == L':' && (s[2] == L'\\' || s[2] == L'/'))) {
    return false;  // http:, cid:, mhtml: ... and drive-relative names
  }
  std::replace(s.begin(), s.end(), L'/', L'\\');
  if (s.rfind(L"\\\\", 0) == 0) return false;  // network and device paths
  const bool absolute = s.size() > 2 && s[1] == L':';
  // A leading backslash means the root of the current drive, not the page's folder.
  if (!absolute && !s.empty() && s[0] == L'\\') return false;
  // Resolving ".." before comparing is what makes the folder test reliable: "..\out.bmp" ends up
  // with the parent folder and is refused below.
  const std::wstring full = FullPath(absolute ? s : pageFolder + L"\\" + s);
  const std::wstring folder = FullPath(pageFolder);
  // Repeated on the full path because a relative name takes its start from the page's folder: a
  // page on a network share gets no pictures.
  if (full.empty() || folder.empty() || full.rfind(L"\\\\", 0) == 0) return false;
  const size_t slash = full.find_last_of(L'\\');
  // Compares the whole parent folder rather than a prefix, so subfolders are refused as well.
  if (slash == std::wstring::npos || Upper(full.substr(0, slash)) != Upper(folder)) return false;
  const std::wstring name = full.substr(slash + 1);
  // A colon in the last part names an alternate data stream, as in "C:\page\in.bmp:stream".
  if (name.empty() || name.find(L':') != std::wstring::npos) return false;
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  path = full;
  return true;
}

// Can be called any number of times. A class that already exists under this name counts as
// success.
bool RegisterWebView() {
  static bool done = false;
  if (done) return true;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WebViewProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kWebViewClassName;
  done = RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return done;
}

// Returns null if the class can't be registered or the window can't be made. For a child window
// the menu argument carries the control id. The view is blank until WebViewNavigate is called and
// its message handled.
HWND CreateWebView(HWND parent, int x, int y, int width, int height, int id) {
  if (!RegisterWebView()) return nullptr;
  return CreateWindowExA(WS_EX_CLIENTEDGE, kWebViewClassName, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP, x, y,
                         width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleA(nullptr), nullptr);
}

void WebViewNavigate(HWND view, const std::wstring& path) {
  if (View* v = ViewOf(view)) v->Navigate(path);
}

// Null from WebViewNavigate until the new page is loaded, even though the old one is still on
// screen. The layout belongs to the view and changes with it.
const PageLayout* WebViewLayout(HWND view) {
  View* v = ViewOf(view);
  return v && v->loaded_ ? &v->layout_ : nullptr;
}

// While a navigation is pending this is still the old page's title, because the document is
// replaced only on loading.
std::wstring WebViewTitle(HWND view) {
  View* v = ViewOf(view);
  return v ? v->doc_.title : std::wstring();
}

// The page row shown at the top of the window; subtract it from a layout box to get window
// coordinates.
int WebViewScrollY(HWND view) {
  View* v = ViewOf(view);
  return v ? v->scroll_ : 0;
}

}  // namespace vqweb
