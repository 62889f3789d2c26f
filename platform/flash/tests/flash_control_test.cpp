// The movie control: made by name and by class id, its four operations, what
// it draws, and that the mouse passes through it.
#include "shockwave_flash.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Gives each test a visible 320 by 240 host window with the movie control filling it. The control
// is a child of the host, so destroying the host removes both.
class FlashControl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CShockwaveFlash::RegisterControlClass());
    parent_ = CreateWindowExA(0, "STATIC", "movie host", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
    host_.m_hWnd = parent_;
    ASSERT_TRUE(movie_.Create(nullptr, "", WS_VISIBLE, RECT{0, 0, 320, 240}, &host_, 1004));
  }
  void TearDown() override {
    // host_ only borrows the handle that parent_ owns, so it lets go before the window is
    // destroyed.
    host_.m_hWnd = nullptr;
    if (parent_) DestroyWindow(parent_);
  }

  // Lets the control paint, then reads its pixels (0x00RRGGBB).
  std::vector<uint32_t> Pixels() {
    // Handles messages for about 100 ms, so that queued paints and timer ticks reach the control
    // before its pixels are read.
    for (int i = 0; i < 5; ++i) Pump(20);
    UpdateWindow(movie_.m_hWnd);
    RECT r;
    GetClientRect(movie_.m_hWnd, &r);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = r.right;
    // A negative height asks for rows from top to bottom, so pixel (x, y) is found at y * width +
    // x.
    bi.bmiHeader.biHeight = -r.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = GetDC(movie_.m_hWnd);
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, r.right, r.bottom, dc, 0, 0, SRCCOPY);
    // GDI may batch its drawing; the flush makes sure the copy has reached the bitmap memory
    // before it is read directly.
    GdiFlush();
    std::vector<uint32_t> px(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + r.right * r.bottom);
    // The fourth byte of a 32-bit pixel carries no colour, so it is masked off before comparing.
    for (uint32_t& p : px) p &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
    ReleaseDC(movie_.m_hWnd, dc);
    return px;
  }

  static void Pump(DWORD ms) {
    const DWORD start = GetTickCount();
    MSG msg;
    // Unsigned subtraction keeps the elapsed time right even when the tick count wraps round to
    // zero.
    while (GetTickCount() - start < ms) {
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(5);
    }
  }

  static size_t Count(const std::vector<uint32_t>& px, uint32_t colour) {
    size_t n = 0;
    for (uint32_t p : px) n += p == colour;
    return n;
  }

  HWND parent_ = nullptr;
  CWnd host_;
  CShockwaveFlash movie_;
};

TEST(FlashControlClass, IsCreatableByItsRecord) {
  const CRuntimeClass& rc = CShockwaveFlash::classCShockwaveFlash;
  EXPECT_STREQ(rc.m_lpszClassName, "CShockwaveFlash");
  EXPECT_EQ(rc.m_nObjectSize, static_cast<int>(sizeof(CShockwaveFlash)));
  // CreateObject hands back a plain new object, so the test takes ownership of it.
  std::unique_ptr<CWnd> made(rc.CreateObject());
  auto* flash = dynamic_cast<CShockwaveFlash*>(made.get());
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->GetRuntimeClass(), &rc);
}

TEST_F(FlashControl, TheWindowClassIsTheControlsClassId) {
  char name[64] = {};
  GetClassNameA(movie_.m_hWnd, name, sizeof name);
  EXPECT_STREQ(name, "{D27CDB6E-AE6D-11CF-96B8-444553540000}");
  EXPECT_EQ(GetDlgCtrlID(movie_.m_hWnd), 1004);
}

TEST_F(FlashControl, StoppedItShowsTheBackgroundColourOnly) {
  movie_.SetBackgroundColor(RGB(0, 0, 0));
  std::vector<uint32_t> px = Pixels();
  ASSERT_EQ(px.size(), 320u * 240u);
  EXPECT_EQ(Count(px, 0x000000), px.size());
  // Three different channels would reveal a swapped order: COLORREF keeps red in the low byte,
  // while the bitmap read here keeps it in the high one, hence 0x204060.
  movie_.SetBackgroundColor(RGB(0x20, 0x40, 0x60));
  px = Pixels();
  EXPECT_EQ(Count(px, 0x204060), px.size());
  // A named movie that is not playing draws nothing over it.
  movie_.SetMovie("c:\\movies\\Quorvinsaver.swf");
  EXPECT_EQ(Count(Pixels(), 0x204060), px.size());
}

TEST_F(FlashControl, PlayingMovesOnAndStopsWhenPlayingIsOff) {
  movie_.SetBackgroundColor(0);
  movie_.SetMovie("c:\\movies\\Quorvinsaver.swf");
  char text[MAX_PATH] = {};
  GetWindowTextA(movie_.m_hWnd, text, sizeof text);
  EXPECT_STREQ(text, "c:\\movies\\Quorvinsaver.swf");
  movie_.SetPlaying(TRUE);
  movie_.Play();
  const std::vector<uint32_t> first = Pixels();
  const size_t black = Count(first, 0);
  // Mostly the background, with the movie drawn over the middle.
  EXPECT_GT(black, first.size() / 2);
  // At least one pixel must differ from the background, otherwise nothing was drawn.
  EXPECT_LT(black, first.size());
  // Row 120, column 160: the centre of the control, which lies on the lock's body.
  EXPECT_NE(first[120 * 320 + 160], 0u) << "the padlock sits in the middle";
  Pump(300);
  const std::vector<uint32_t> later = Pixels();
  EXPECT_NE(first, later) << "a playing movie moves";

  movie_.SetPlaying(FALSE);
  const std::vector<uint32_t> stopped = Pixels();
  Pump(300);
  // Frames 300 ms apart must be equal, which shows that the timer no longer changes the picture.
  EXPECT_EQ(Pixels(), stopped);
  EXPECT_EQ(Count(stopped, 0), stopped.size());
}

// Records the keys that reach the host window.
class KeyHost : public CWnd {
 public:
  std::vector<UINT> keys;

 protected:
  // Notes the two key messages the test sends and answers them itself; everything else takes the
  // normal path.
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_KEYUP || msg == WM_SYSKEYDOWN) {
      keys.push_back(msg);
      return 0;
    }
    return CWnd::WindowProc(msg, wp, lp);
  }
};

TEST_F(FlashControl, NoArgumentOfAPostedCallIsTakenForAnAddress) {
  movie_.SetMovie("c:\\movies\\Quorvinsaver.swf");
  // What another process can post: every member and call kind with a
  // made-up address; the control must neither read through it nor change.
  const UINT invoke = WM_APP + 0x3D2;
  // Some of these calls are valid: 0x70 with kind 1 and 0x7D with kind 4 start playing, and 0x7B
  // with kind 4 sets the background to 0x414141. That is why the colour is set again further down.
  for (unsigned id : {0x66u, 0x70u, 0x7Bu, 0x7Du, 0u, 0xFFFFu}) {
    for (unsigned kind : {1u, 2u, 4u, 8u}) {
      ASSERT_TRUE(PostMessageA(movie_.m_hWnd, invoke, MAKEWPARAM(id, kind), 0x41414141));
    }
  }
  Pump(100);
  char text[MAX_PATH] = {};
  GetWindowTextA(movie_.m_hWnd, text, MAX_PATH);
  EXPECT_STREQ(text, "c:\\movies\\Quorvinsaver.swf");
  // The path itself cannot be posted: the system refuses a posted text.
  EXPECT_FALSE(PostMessageA(movie_.m_hWnd, WM_SETTEXT, 0, 0x41414141));
  // The control still plays what the lock screen set.
  movie_.SetBackgroundColor(RGB(0, 0, 0));
  movie_.SetPlaying(TRUE);
  movie_.Play();
  const std::vector<uint32_t> px = Pixels();
  EXPECT_LT(Count(px, 0), px.size()) << "nothing drawn over the background";
}

TEST_F(FlashControl, MouseAndKeysBelongToTheWindowBehind) {
  EXPECT_EQ(SendMessageA(movie_.m_hWnd, WM_NCHITTEST, 0, MAKELPARAM(100, 100)), HTTRANSPARENT);
  // The same window is about to be attached to keyHost, so host_ gives it up first.
  host_.m_hWnd = nullptr;
  KeyHost keyHost;
  ASSERT_TRUE(keyHost.SubclassWindow(parent_));
  SendMessageA(movie_.m_hWnd, WM_KEYUP, VK_ESCAPE, 0);
  // Bit 29 is the context code, which marks Alt as held down.
  SendMessageA(movie_.m_hWnd, WM_SYSKEYDOWN, VK_F4, 1 << 29);
  EXPECT_EQ(keyHost.keys, (std::vector<UINT>{WM_KEYUP, WM_SYSKEYDOWN}));
  // The window lives on until TearDown, but keyHost ends with this test, so it must be detached
  // here.
  keyHost.UnsubclassWindow();
}

}  // namespace
