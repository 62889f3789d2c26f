// The web view under Wine: a page with text styles, a list, a table, a link
// and pictures of four formats, read from a scratch folder; pictures from
// other folders or addresses are not read; the page's character set; and
// scrolling. Screenshots go to the artefacts folder.
#include "web_view.h"

#include "png_writer.h"
#include "program_driver.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace vqweb {
namespace {

namespace fs = std::filesystem;

// Replaces whatever the file held. Binary mode matters here: the test pages contain "\r\n" and raw
// character-set bytes, and text mode would turn each "\n" into "\r\n" and alter the pictures.
void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A 24-bit bottom-up BMP of one colour.
std::string SolidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // BMP rows are padded to a multiple of four bytes: 2 pixels take 6 bytes and give a row of 8,
  // while 40 pixels take 120 and need no padding. A 2 by 2 picture is therefore 54 + 8 * 2 = 70
  // bytes.
  const int row = (w * 3 + 3) & ~3;
  const uint32_t size = 54 + row * h;
  // Starting from zeros leaves the padding and every header field not set below at 0, which for
  // the compression field means plain uncompressed pixels.
  std::string s(size, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    // Least significant byte first, as BMP headers need: 70 is stored as 46 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  s[0] = 'B';
  s[1] = 'M';
  put32(2, size);
  // The pixels start at 54, right after the 14-byte file header and the 40-byte info header. The
  // positive height written at 22 is what makes the rows bottom-up.
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  // Planes and bits per pixel are 16-bit fields, so setting the low byte is enough for 1 and 24.
  s[26] = 1;
  s[28] = 24;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t at = 54 + y * row + x * 3;
      // Pixels are stored blue first, the reverse of the parameter order.
      s[at] = static_cast<char>(b);
      s[at + 1] = static_cast<char>(g);
      s[at + 2] = static_cast<char>(r);
    }
  }
  return s;
}

// One colour written by the platform's encoder for `format` (JPEG, GIF).
bool WriteWithEncoder(const fs::path& p, const GUID& format, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory)))) {
    return false;
  }
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  IPropertyBag2* props = nullptr;
  // The chain stops at the first failure, so no call goes through a pointer that an earlier step
  // did not fill. WIC also needs this order: the encoder gets its stream before it makes a frame,
  // and the frame is initialised before its size is set.
  bool ok = SUCCEEDED(factory->CreateStream(&stream)) &&
            SUCCEEDED(stream->InitializeFromFilename(p.wstring().c_str(), GENERIC_WRITE)) &&
            SUCCEEDED(factory->CreateEncoder(format, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, &props)) && SUCCEEDED(frame->Initialize(props)) &&
            SUCCEEDED(frame->SetSize(w, h));
  // SetPixelFormat both reads and writes this value: the encoder replaces it with the nearest
  // format it supports. What comes back decides whether three-byte pixels or palette indexes are
  // written below.
  WICPixelFormatGUID pf = GUID_WICPixelFormat24bppBGR;
  if (ok) ok = SUCCEEDED(frame->SetPixelFormat(&pf));
  if (ok && pf == GUID_WICPixelFormat24bppBGR) {
    std::vector<BYTE> pixels(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) pixels[i] = b, pixels[i + 1] = g, pixels[i + 2] = r;
    ok = SUCCEEDED(frame->WritePixels(h, w * 3, static_cast<UINT>(pixels.size()), pixels.data()));
  } else if (ok) {
    // An indexed format: a palette of the one colour.
    IWICPalette* palette = nullptr;
    // WIC colours are alpha, red, green, blue from the top byte down, so the leading FF makes the
    // entry opaque. Pure blue becomes 0xFF0000FF.
    WICColor colour = 0xFF000000u | (r << 16) | (g << 8) | b;
    ok = SUCCEEDED(factory->CreatePalette(&palette)) && SUCCEEDED(palette->InitializeCustom(&colour, 1)) &&
         SUCCEEDED(frame->SetPalette(palette));
    // One byte per pixel, all zero, so every pixel points at palette entry 0, the single colour.
    std::vector<BYTE> pixels(static_cast<size_t>(w) * h, 0);
    if (ok) ok = SUCCEEDED(frame->WritePixels(h, w, static_cast<UINT>(pixels.size()), pixels.data()));
    if (palette) palette->Release();
  }
  // The frame has to be committed before the encoder, which then finishes the file.
  ok = ok && SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  if (props) props->Release();
  if (frame) frame->Release();
  if (encoder) encoder->Release();
  if (stream) stream->Release();
  factory->Release();
  return ok;
}

// Gives each test a fresh scratch folder and a host window with a web view filling its client
// area. Pages go into the "page" subfolder, so that root_ itself can hold files that lie outside
// the page's folder.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running at the same time out of each other's folders.
    // Clearing the folder first removes anything left by an earlier run that had the same id.
    root_ = fs::path(temp) / ("webview-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "page");
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WebViewTestHost";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // The class stays registered for the life of the process, so this call fails from the second
    // test on. The result is ignored because the first registration still serves.
    RegisterClassA(&wc);
    host_ = CreateWindowA("WebViewTestHost", "web view", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10, 10, 640, 480,
                          nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    RECT rc;
    GetClientRect(host_, &rc);
    view_ = CreateWebView(host_, 0, 0, rc.right, rc.bottom, 100);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    // Destroying the host also destroys its child, the view, which then frees its fonts and
    // pictures before the files are removed.
    DestroyWindow(host_);
    fs::remove_all(root_);
    CoUninitialize();
  }

  // Navigates and runs the message loop until the page is laid out.
  const PageLayout& Show(const fs::path& page) {
    WebViewNavigate(view_, page.wstring());
    // Navigation only posts a message, so no layout may be available before the loop below has
    // run.
    EXPECT_EQ(WebViewLayout(view_), nullptr) << "loads only when its messages run";
    vqtest::WaitFor(
        [&] {
          MSG m;
          while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
          return WebViewLayout(view_) != nullptr;
        },
        5000);
    UpdateWindow(view_);
    // Stands in when the page is not ready within five seconds, so that the caller's checks fail
    // on an empty page instead of following a null pointer.
    static const PageLayout empty;
    return WebViewLayout(view_) ? *WebViewLayout(view_) : empty;
  }

  // The view's pixel at a page position, painted through WM_PRINTCLIENT.
  COLORREF PixelAt(int x, int y) {
    RECT rc;
    GetClientRect(view_, &rc);
    HDC screen = GetDC(view_);
    HDC mem = CreateCompatibleDC(screen);
    // Made from the window's DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with that would lose the colours.
    HBITMAP bmp = CreateCompatibleBitmap(screen, rc.right, rc.bottom);
    HGDIOBJ old = SelectObject(mem, bmp);
    SendMessageW(view_, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
    // Layout boxes are in page coordinates while the bitmap shows the visible part, so the scroll
    // offset is taken off: page y 500 with a scroll of 300 is row 200.
    const COLORREF c = GetPixel(mem, x, y - WebViewScrollY(view_));
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(view_, screen);
    return c;
  }

  fs::path root_;
  HWND host_ = nullptr;
  HWND view_ = nullptr;
};

// Each channel may be off by up to 39, because JPEG does not keep colours exactly: a green of 200
// passes from 161 to 239.
bool Near(COLORREF c, int r, int g, int b) {
  return std::abs(GetRValue(c) - r) < 40 && std::abs(GetGValue(c) - g) < 40 && std::abs(GetBValue(c) - b) < 40;
}

TEST_F(WebViewTest, ShowsTextStylesListsTablesLinksAndPicturesFromItsFolder) {
  const fs::path dir = root_ / "page";
  std::vector<uint8_t> red(40 * 30 * 3);
  for (size_t i = 0; i < red.size(); i += 3) red[i] = 255;
  ASSERT_TRUE(vqtest::WritePng((dir / "red.png").string(), 40, 30, vqtest::PngColour::kRgb, red));
  ASSERT_TRUE(WriteWithEncoder(dir / "green.jpg", GUID_ContainerFormatJpeg, 40, 30, 0, 200, 0));
  ASSERT_TRUE(WriteWithEncoder(dir / "blue.gif", GUID_ContainerFormatGif, 40, 30, 0, 0, 255));
  WriteFile(dir / "yellow.bmp", SolidBmp(40, 30, 255, 255, 0));
  // A real, readable picture one level above the page, so its refusal below can't be put down to a
  // missing file.
  WriteFile(root_ / "outside.bmp", SolidBmp(40, 30, 255, 0, 255));
  // The full path of a picture inside the page's folder, to show that absolute names are accepted
  // too.
  const std::string abs = (dir / "yellow.bmp").string();
  WriteFile(dir / "show.html",
            "<html><head><title>Greeting</title><script>document.write('never')</script></head><body>\r\n"
            "<h1>Hello</h1><p>Plain <b>bold</b> <i>italic</i> <u>underline</u> &amp; <a href=\"http://example.com/\">a "
            "link</a></p>\r\n"
            "<ul><li>first</li><li>second</li></ul>\r\n"
            "<table border=1><tr><th>Name</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr></table>\r\n"
            "<p><img src=\"red.png\"> <img src=\"green.jpg\"> <img src=\"blue.gif\"> <img src=\"" +
                abs +
                "\"></p>\r\n"
                "<p><img src=\"..\\outside.bmp\" alt=\"out\"> <img src=\"http://example.com/x.png\" alt=\"web\">"
                " <img src=\"\\\\server\\share\\x.png\" alt=\"unc\"></p>\r\n"
                "<object data=x.swf>object text</object></body></html>\r\n");
  const PageLayout& page = Show(dir / "show.html");
  EXPECT_EQ(WebViewTitle(view_), L"Greeting");
  // Keyed by the text itself, with pointers into page.items. They stay valid because painting does
  // not lay the page out again.
  std::map<std::wstring, const DrawItem*> text;
  std::vector<const DrawItem*> pictures;
  for (const DrawItem& i : page.items) {
    if (i.kind == DrawItem::kText || i.kind == DrawItem::kMarker) text[i.text] = &i;
    if (i.kind == DrawItem::kImage) pictures.push_back(&i);
  }
  // Asserted before use, since operator[] would add a null pointer for missing text and the next
  // line would follow it.
  ASSERT_TRUE(text.count(L"Hello"));
  EXPECT_EQ(text[L"Hello"]->style.heading, 1);
  ASSERT_TRUE(text.count(L"bold"));
  EXPECT_TRUE(text[L"bold"]->style.bold);
  EXPECT_TRUE(text[L"italic"]->style.italic);
  EXPECT_TRUE(text[L"underline"]->style.underline);
  ASSERT_TRUE(text.count(L"a link"));
  EXPECT_TRUE(text[L"a link"]->style.link);
  EXPECT_TRUE(text.count(L"\u2022"));
  EXPECT_TRUE(text.count(L"Name"));
  EXPECT_FALSE(text.count(L"never"));
  EXPECT_FALSE(text.count(L"object text"));
  // The link is drawn in the link colour.
  bool blue = false;
  // Looks for one pixel of exactly the link colour, as most of the box is white background. The
  // flag in the outer condition is needed because the break leaves only the inner loop.
  for (int x = text[L"a link"]->box.x; x < text[L"a link"]->box.x + text[L"a link"]->box.w && !blue; ++x) {
    for (int y = text[L"a link"]->box.y; y < text[L"a link"]->box.y + text[L"a link"]->box.h; ++y) {
      if (PixelAt(x, y) == RGB(0, 0, 0xEE)) {
        blue = true;
        break;
      }
    }
  }
  EXPECT_TRUE(blue);

  // Pictures come in page order: four from the page's folder, then the parent folder, the web
  // address and the network share. The indexes below rely on this.
  ASSERT_EQ(pictures.size(), 7u);
  const int colours[4][3] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 255}, {255, 255, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FALSE(pictures[k]->src.empty()) << k;
    EXPECT_EQ(pictures[k]->box.w, 40) << k;
    EXPECT_EQ(pictures[k]->box.h, 30) << k;
    // The middle of a 40 by 30 picture, away from its edges.
    const COLORREF c = PixelAt(pictures[k]->box.x + 20, pictures[k]->box.y + 15);
    EXPECT_TRUE(Near(c, colours[k][0], colours[k][1], colours[k][2]))
        << k << ": " << int(GetRValue(c)) << "," << int(GetGValue(c)) << "," << int(GetBValue(c));
  }
  for (int k = 4; k < 7; ++k) {
    EXPECT_TRUE(pictures[k]->src.empty()) << k;  // outside the folder: not read
  }
  // A refused picture keeps its alternative text, which the view draws inside the placeholder
  // frame.
  EXPECT_EQ(pictures[4]->text, L"out");
  vqtest::SaveScreenshot(host_, "webview_page");
}

TEST_F(WebViewTest, PicturesOnlyFromThePagesOwnFolder) {
  const fs::path dir = root_ / "page";
  WriteFile(dir / "in.bmp", SolidBmp(2, 2, 1, 2, 3));
  // This file and deep.bmp exist, so only the folder rule can refuse them.
  WriteFile(root_ / "out.bmp", SolidBmp(2, 2, 1, 2, 3));
  fs::create_directories(dir / "sub");
  WriteFile(dir / "sub" / "deep.bmp", SolidBmp(2, 2, 1, 2, 3));
  const std::wstring folder = dir.wstring();
  std::wstring path;
  EXPECT_TRUE(ResolvePicturePath(folder, L"in.bmp", path));
  EXPECT_TRUE(ResolvePicturePath(folder, folder + L"\\in.bmp", path));
  // The mixed slashes are deliberate: both kinds must lead to the same file.
  EXPECT_TRUE(ResolvePicturePath(folder, L"file:///" + folder + L"/in.bmp", path));
  // One case for each way out of the folder or into something that isn't a plain file. The path
  // that begins with the page's folder and then climbs with ".." would pass a simple prefix
  // comparison.
  for (const std::wstring& bad :
       {std::wstring(L"..\\out.bmp"), std::wstring(L"../out.bmp"), root_.wstring() + L"\\out.bmp",
        folder + L"\\..\\out.bmp", std::wstring(L"sub\\deep.bmp"), std::wstring(L"\\\\server\\share\\in.bmp"),
        std::wstring(L"//server/share/in.bmp"), std::wstring(L"file://server/share/in.bmp"),
        std::wstring(L"http://example.com/in.bmp"), std::wstring(L"cid:in.bmp"), std::wstring(L"in.bmp:stream"),
        std::wstring(L"missing.bmp"), std::wstring(L"sub"), std::wstring(L"\\in.bmp")}) {
    EXPECT_FALSE(ResolvePicturePath(folder, bad, path)) << std::string(bad.begin(), bad.end());
  }
}

TEST_F(WebViewTest, ThePagesCharacterSetDecidesHowItsBytesRead) {
  const fs::path dir = root_ / "page";
  // "Привет" in KOI8-R and "Grüße" in UTF-8.
  WriteFile(dir / "koi.html",
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\"><p>\xF0\xD2\xC9\xD7\xC5\xD4</p>");
  const PageLayout& koi = Show(dir / "koi.html");
  // Checked before the second Show, which replaces the layout that koi refers to.
  ASSERT_EQ(koi.items.size(), 1u);
  EXPECT_EQ(koi.items[0].text, L"\u041f\u0440\u0438\u0432\u0435\u0442");
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it.
  WriteFile(dir / "utf.html",
            "<meta charset=utf-8><p>Gr\xC3\xBC\xC3\x9F"
            "e</p>");
  const PageLayout& utf = Show(dir / "utf.html");
  ASSERT_EQ(utf.items.size(), 1u);
  EXPECT_EQ(utf.items[0].text, L"Gr\u00fc\u00dfe");
}

TEST_F(WebViewTest, LongPagesScrollByBarKeysAndWheel) {
  const fs::path dir = root_ / "page";
  std::string html;
  for (int i = 0; i < 200; ++i) html += "<p>line " + std::to_string(i) + "</p>";
  WriteFile(dir / "long.html", html);
  const PageLayout& page = Show(dir / "long.html");
  RECT rc;
  GetClientRect(view_, &rc);
  // The later checks need room to move: on a page shorter than the window each scroll would stay
  // at 0.
  ASSERT_GT(page.height, rc.bottom * 3);
  EXPECT_EQ(WebViewScrollY(view_), 0);
  // SendMessage runs the handler before it returns, so the new position can be read straight away.
  SendMessageW(view_, WM_VSCROLL, SB_PAGEDOWN, 0);
  const int afterPage = WebViewScrollY(view_);
  EXPECT_GT(afterPage, rc.bottom / 2);
  SendMessageW(view_, WM_KEYDOWN, VK_END, 0);
  // The furthest position puts the last line of the page at the bottom of the window.
  EXPECT_EQ(WebViewScrollY(view_), page.height - rc.bottom);
  // A positive wheel delta means turning away from the user, which scrolls up.
  SendMessageW(view_, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_LT(WebViewScrollY(view_), page.height - rc.bottom);
  SendMessageW(view_, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(WebViewScrollY(view_), 0);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  GetScrollInfo(view_, SB_VERT, &si);
  // The scroll bar's maximum is inclusive, so it is one less than the page height.
  EXPECT_EQ(si.nMax + 1, page.height);
}

}  // namespace
}  // namespace vqweb
