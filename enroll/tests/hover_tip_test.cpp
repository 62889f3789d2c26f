// Hover tips on a small owner window: the box's size and place against the
// owner's edges, and what mouse movements show, hide and erase.
#include "hover_tip.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Expected boxes are computed from these sizes. The owner is a popup without border or caption, so
// its client area is the full 200 x 150 and client coordinates need no correction.
constexpr int kOwnerWidth = 200, kOwnerHeight = 150;
constexpr int kBackground = 50;  // a dark picture under everything, no tip
// No test adds a tip for these two ids, so hovering over their controls must leave the tip state
// empty.
constexpr int kNoTipA = 103, kNoTipB = 104;
const COLORREF kFill = RGB(255, 255, 0);

// GoogleTest builds a new fixture object for each test, so tips_ starts without entries and the
// owner is painted afresh.
class HoverTipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "HoverTipOwner";
    // The class stays registered between tests. From the second test in a process on, this call
    // fails and CreateWindowExA uses the class registered first.
    RegisterClassA(&wc);
    owner_ = CreateWindowExA(0, "HoverTipOwner", "tips", WS_POPUP | WS_VISIBLE, 100, 100, kOwnerWidth, kOwnerHeight,
                             nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(owner_, nullptr);
    Child(kNoTipA, 120, 60, 15, 15);
    Child(kNoTipB, 150, 60, 15, 15);
    // Each of these controls is 15 x 15, so its middle lies 7 in from its corner: (27, 27) for
    // 101, x = 177 for 102, y = 137 for 105 and x = 99 for 106. The expected boxes start from
    // these points.
    Child(101, 20, 20, 15, 15);
    Child(102, 170, 20, 15, 15);
    Child(105, 20, 130, 15, 15);
    Child(106, 92, 20, 15, 15);
    // Made last, then sent to the bottom: it lies under the others.
    HWND bg = Child(kBackground, 0, 0, kOwnerWidth, kOwnerHeight, SS_BLACKRECT);
    SetWindowPos(bg, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // No message loop runs in the tests, so painting is forced here; ground_ is read from the
    // painted picture just below.
    UpdateWindow(owner_);
    tips_.SetOwner(CWnd::FromHandle(owner_));
    ground_ = Pixel(100, 110);
    // If both colours were equal, the later pixel checks could not tell a box from the bare
    // picture.
    ASSERT_NE(ground_, kFill);
  }
  // Destroying the owner also destroys its child controls.
  void TearDown() override { DestroyWindow(owner_); }

  HWND Child(int id, int x, int y, int w, int h, DWORD style = SS_GRAYRECT) {
    // For a child window the menu argument carries the control id, the same number that AddTip and
    // PlaceTip take.
    return CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, owner_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  }

  COLORREF Pixel(int x, int y) {
    HDC dc = GetDC(owner_);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(owner_, dc);
    return c;
  }

  // PlaceTip is given only the id, so the box size has to come from a MeasureTip call made first
  // on the same object.
  RECT Place(int id, const std::vector<std::string>& lines) {
    tips_.MeasureTip(lines);
    RECT r;
    tips_.PlaceTip(id, &r);
    return r;
  }

  HWND owner_ = nullptr;
  CHoverTip tips_;
  COLORREF ground_ = 0;  // the picture's colour
};

TEST_F(HoverTipTest, MeasuresLinesAndLongestLine) {
  tips_.MeasureTip({std::string(16, 'x')});
  // 16 characters x 7.5 = 120, plus 10 of margin; the height is 13 for the one line plus 12.
  EXPECT_EQ(tips_.m_nWidth, 130);
  EXPECT_EQ(tips_.m_nHeight, 25);
  tips_.MeasureTip({"ab", std::string(7, 'y'), "c"});
  EXPECT_EQ(tips_.m_nLines, 3);
  EXPECT_EQ(tips_.m_nMaxChars, 7);
  EXPECT_EQ(tips_.m_nWidth, 10 + 52);  // 7.5 x 7 = 52.5, whole part
  EXPECT_EQ(tips_.m_nHeight, 3 * 13 + 12);
}

TEST_F(HoverTipTest, BoxStaysInsideTheOwner) {
  const std::vector<std::string> one = {"Click & Enroll"};  // 14 characters: 115 x 25
  struct Case {
    const char* what;
    int id;
    std::vector<std::string> lines;
    RECT box;
  };
  // The box normally starts at the control's middle, one pixel lower: 101 gives left 27, top 28.
  // For 102, 177 + 115 = 292 passes the owner's 200, so the box ends at 177 instead. For 105, 138
  // + 25 = 163 passes 150, so the bottom moves to 149. For 106, a width of 235 fits on neither
  // side of 99, so left becomes 1 and the right edge, 236, still runs past the owner.
  const Case cases[] = {
      {"from the control's middle, to the right", 101, one, {27, 28, 142, 53}},
      {"near the right edge: to the left of the centre", 102, one, {177 - 115, 28, 177, 53}},
      {"near the bottom: raised to end above the owner's bottom", 105, one, {27, 149 - 25, 142, 149}},
      {"too wide either way: from the owner's left", 106, {std::string(30, 'w')}, {1, 28, 1 + 235, 53}},
  };
  for (const Case& c : cases) {
    const RECT r = Place(c.id, c.lines);
    EXPECT_EQ(r.left, c.box.left) << c.what;
    EXPECT_EQ(r.top, c.box.top) << c.what;
    EXPECT_EQ(r.right, c.box.right) << c.what;
    EXPECT_EQ(r.bottom, c.box.bottom) << c.what;
  }
}

TEST_F(HoverTipTest, TallerThanTheOwnerTurnsCompact) {
  const RECT r = Place(101, std::vector<std::string>(13, "abcd"));  // 13 x 13 + 12 = 181 > 150
  EXPECT_EQ(tips_.m_nLineHeight, 12);
  // Compact lines take 11 instead of 13 and characters 7 instead of 7.5. The height of 155 is
  // still more than 150, so with the bottom held at 149 the expected top is -6.
  EXPECT_EQ(tips_.m_nHeight, 13 * 11 + 12);
  EXPECT_EQ(tips_.m_nWidth, 4 * 7 + 10);
  EXPECT_EQ(r.bottom, kOwnerHeight - 1);
  EXPECT_EQ(r.top, kOwnerHeight - 1 - (13 * 11 + 12));
  // The next placement starts from the normal line height again.
  Place(101, {"x"});
  EXPECT_EQ(tips_.m_nLineHeight, 14);
}

TEST_F(HoverTipTest, ShownOverItsControlAndErasedWhenTheMouseLeaves) {
  ASSERT_EQ(tips_.AddTip(101, {"Click & Enroll"}, kFill, RGB(0, 0, 255)), 1);
  ASSERT_EQ(Pixel(100, 40), ground_);
  tips_.OnMouseMove(CPoint(25, 25));
  EXPECT_EQ(tips_.m_nCurrentId, 101);
  EXPECT_EQ(tips_.m_nWidth, 115);
  // The box covers x 27 to 142 and y 28 to 53. This point is inside it but outside every small
  // control, so only the tip can change its colour.
  EXPECT_EQ(Pixel(130, 48), kFill) << "the box is painted on the owner";
  // Moving inside the same control changes nothing.
  tips_.OnMouseMove(CPoint(30, 30));
  EXPECT_EQ(Pixel(130, 48), kFill);
  // Onto the background picture: hidden, and the picture painted again.
  tips_.OnMouseMove(CPoint(100, 110));
  EXPECT_EQ(tips_.m_nCurrentId, 0);
  EXPECT_EQ(tips_.m_nWidth, 0);
  EXPECT_EQ(tips_.m_nHeight, 0);
  EXPECT_EQ(Pixel(130, 48), ground_);
}

TEST_F(HoverTipTest, ControlsWithoutTipsShowNothing) {
  ASSERT_EQ(tips_.AddTip(101, {"Click & Enroll"}, kFill, RGB(0, 0, 255)), 1);
  tips_.OnMouseMove(CPoint(125, 65));
  EXPECT_EQ(tips_.m_nCurrentId, 0);
  tips_.OnMouseMove(CPoint(155, 65));
  EXPECT_EQ(tips_.m_nCurrentId, 0);
  EXPECT_EQ(tips_.m_nWidth, 0);
  EXPECT_EQ(Pixel(160, 80), ground_);
  // A point outside the owner is ignored.
  tips_.OnMouseMove(CPoint(25, 25));
  tips_.OnMouseMove(CPoint(-5, 300));
  // The tip shown by the move to (25, 25) stays current: a point outside the owner does not count
  // as leaving the control.
  EXPECT_EQ(tips_.m_nCurrentId, 101);
}

TEST_F(HoverTipTest, RemovingTheShownTipErasesItFirst) {
  ASSERT_EQ(tips_.AddTip(101, {"first"}, kFill, RGB(0, 0, 255)), 1);
  ASSERT_EQ(tips_.AddTip(101, {"second, longer line"}, RGB(0, 255, 0), RGB(0, 0, 255)), 1);
  tips_.OnMouseMove(CPoint(25, 25));
  // "first" has 5 characters, 37.5 cut to 37; the second entry's 19 characters would have given
  // 152.
  EXPECT_EQ(tips_.m_nWidth, 10 + 37) << "the first entry of an id is the one found";
  EXPECT_EQ(Pixel(68, 49), kFill);
  EXPECT_EQ(tips_.RemoveTip(101), 1);
  EXPECT_EQ(tips_.m_nWidth, 0);
  EXPECT_EQ(Pixel(68, 49), ground_);
  // One call removes one entry, not all entries of the id, so the second text is left and moves to
  // index 0.
  ASSERT_EQ(tips_.m_arrTips.size(), 1u);
  EXPECT_EQ(tips_.m_arrTips[0]->m_arrLines[0], "second, longer line");
  EXPECT_EQ(tips_.RemoveTip(999), 1) << "unknown ids are ignored";
}

}  // namespace
