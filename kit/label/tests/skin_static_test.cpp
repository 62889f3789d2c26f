/*
 * Runs skinned controls inside a real modal dialog and checks pictures, hover messages, colours
 * and bitmap clean-up. RunWith hands each test body to the dialog, which executes it at the end of
 * its initialisation and then closes itself. CountingSkin notes the bitmaps on their way to the
 * control, so tests can tell a real change from a message that was ignored.
 */
#include "skin_static.h"
#include "label_ids.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace {

CWinApp g_testApp("Skin Test App");

// Counts the pictures the control is actually given.
class CountingSkin : public CSkinStatic {
 public:
  int imageChanges = 0;
  std::vector<HBITMAP> shown;

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    // A null lp only takes the picture away, as the destructor does, and is not counted.
    if (msg == STM_SETIMAGE && lp) {
      ++imageChanges;
      shown.push_back(reinterpret_cast<HBITMAP>(lp));
    }
    return CSkinStatic::WindowProc(msg, wp, lp);
  }
};

class SkinDialog : public CDialog {
 public:
  SkinDialog() : CDialog(IDD_SKIN_TEST) {}
  CountingSkin a, b, plain, check;
  std::function<void(SkinDialog&)> body;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_SKIN_A, a);
    DDX_Control(dx, IDC_SKIN_B, b);
    DDX_Control(dx, IDC_SKIN_PLAIN, plain);
    DDX_Control(dx, IDC_SKIN_CHECK, check);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Only a and b get pictures; plain and check stay without, for the tests of bare controls.
    for (CSkinStatic* s : {&a, &b}) {
      s->SetNormalBitmap(IDB_SKIN_NORMAL);
      s->SetHoverBitmap(IDB_SKIN_HOVER);
      s->SetPressedBitmap(IDB_SKIN_PRESSED);
    }
    check.SetBkColor(RGB(255, 255, 255));
    // Runs after the base class's initialisation, when the controls are attached to their windows
    // and a and b show their normal picture.
    body(*this);
    EndDialog(IDOK);
    return TRUE;
  }
};

void RunWith(std::function<void(SkinDialog&)> body) {
  SkinDialog dlg;
  dlg.body = std::move(body);
  // If the dialog could not be created, DoModal would not return IDOK, so a body that did not run
  // cannot pass unnoticed.
  ASSERT_EQ(dlg.DoModal(), IDOK);
}

// Dispatches what is queued for this thread, in order, and says what it was.
std::vector<std::pair<HWND, UINT>> DrainSkinMessages() {
  std::vector<std::pair<HWND, UINT>> seen;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_SKIN_MOUSEENTER || msg.message == WM_SKIN_MOUSELEAVE)
      seen.emplace_back(msg.hwnd, msg.message);
    DispatchMessageA(&msg);
  }
  return seen;
}

TEST(SkinStatic, EnterTwiceChangesThePictureOnce) {
  RunWith([](SkinDialog& d) {
    // Setting the normal picture during initialisation was already counted, so the counter starts
    // again here.
    d.a.imageChanges = 0;
    d.a.SendMessage(WM_SKIN_MOUSEENTER);
    d.a.SendMessage(WM_SKIN_MOUSEENTER);
    EXPECT_EQ(d.a.imageChanges, 1);
    EXPECT_EQ(d.a.ShownBitmapId(), static_cast<UINT>(IDB_SKIN_HOVER));
    d.a.SendMessage(WM_SKIN_MOUSELEAVE);
    d.a.SendMessage(WM_SKIN_MOUSELEAVE);
    // One change to the hover picture and one back make 2; the repeated messages add nothing.
    EXPECT_EQ(d.a.imageChanges, 2);
    EXPECT_EQ(d.a.ShownBitmapId(), static_cast<UINT>(IDB_SKIN_NORMAL));
  });
}

TEST(SkinStatic, LeaveWithoutEnterDoesNothing) {
  RunWith([](SkinDialog& d) {
    d.b.imageChanges = 0;
    // The hover flag is still 0, so the leave is swallowed without reloading the normal picture.
    d.b.SendMessage(WM_SKIN_MOUSELEAVE);
    EXPECT_EQ(d.b.imageChanges, 0);
    EXPECT_FALSE(d.b.IsHovering());
  });
}

TEST(SkinStatic, PressAndReleaseCycle) {
  RunWith([](SkinDialog& d) {
    d.a.SendMessage(WM_SKIN_MOUSEENTER);
    d.a.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    EXPECT_EQ(d.a.ShownBitmapId(), static_cast<UINT>(IDB_SKIN_PRESSED));
    d.a.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    // The cursor is still over the control, so the release goes back to the hover picture and not
    // to the normal one.
    EXPECT_EQ(d.a.ShownBitmapId(), static_cast<UINT>(IDB_SKIN_HOVER));
    d.a.SendMessage(WM_SKIN_MOUSELEAVE);
    // The same press after a leave: the hover flag is now 0, so this release ends on the normal
    // picture.
    d.a.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    d.a.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    EXPECT_EQ(d.a.ShownBitmapId(), static_cast<UINT>(IDB_SKIN_NORMAL));
  });
}

TEST(SkinStatic, WithoutBitmapsMessagesChangeNothing) {
  RunWith([](SkinDialog& d) {
    for (UINT m : {WM_SKIN_MOUSEENTER, WM_SKIN_MOUSELEAVE, UINT{WM_LBUTTONDOWN}, UINT{WM_LBUTTONUP}})
      d.plain.SendMessage(m);
    // All three picture ids are 0 on this control, so none of the four messages loads anything.
    EXPECT_EQ(d.plain.imageChanges, 0);
    EXPECT_EQ(d.plain.GetWindowText(), "plain text");
  });
}

TEST(SkinStatic, HoverMovesLeaveBeforeEnter) {
  RunWith([](SkinDialog& d) {
    HWND hot = nullptr;
    // Empties the queue first, so that only messages posted by the calls below are compared.
    DrainSkinMessages();
    TrackSkinHover(d.m_hWnd, d.a.m_hWnd, hot);
    TrackSkinHover(d.m_hWnd, d.a.m_hWnd, hot);  // staying on it posts nothing
    TrackSkinHover(d.m_hWnd, d.b.m_hWnd, hot);
    // Four calls give four messages: enter a, nothing, leave a with enter b, leave b. The last
    // call also clears hot.
    TrackSkinHover(d.m_hWnd, d.m_hWnd, hot);  // back on the dialog body
    const std::vector<std::pair<HWND, UINT>> expected = {{d.a.m_hWnd, WM_SKIN_MOUSEENTER},
                                                         {d.a.m_hWnd, WM_SKIN_MOUSELEAVE},
                                                         {d.b.m_hWnd, WM_SKIN_MOUSEENTER},
                                                         {d.b.m_hWnd, WM_SKIN_MOUSELEAVE}};
    // Draining also dispatches the messages, so the hover flags checked below reflect the whole
    // sequence.
    EXPECT_EQ(DrainSkinMessages(), expected);
    EXPECT_EQ(hot, nullptr);
    EXPECT_FALSE(d.a.IsHovering());
    EXPECT_FALSE(d.b.IsHovering());
  });
}

TEST(SkinStatic, CheckBoxLabelGetsTheWhiteBrush) {
  RunWith([](SkinDialog& d) {
    HDC dc = GetDC(d.m_hWnd);
    auto brush = reinterpret_cast<HBRUSH>(
        d.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(d.check.m_hWnd)));
    ReleaseDC(d.m_hWnd, dc);
    LOGBRUSH lb{};
    // GetObjectA fills the structure only for a valid brush, so this also shows that the returned
    // handle has not been deleted.
    ASSERT_EQ(GetObjectA(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbColor, RGB(255, 255, 255));
    EXPECT_EQ(brush, d.check.m_hBackBrush);
  });
}

// Every picture the control was given is freed once it is replaced.
TEST(SkinStatic, HoverCyclesReleaseTheirBitmaps) {
  RunWith([](SkinDialog& d) {
    d.a.shown.clear();
    for (int i = 0; i < 1000; ++i) {
      d.a.SendMessage(WM_SKIN_MOUSEENTER);
      d.a.SendMessage(WM_SKIN_MOUSELEAVE);
    }
    // 1000 rounds with one enter and one leave picture each.
    ASSERT_EQ(d.a.shown.size(), 2000u);
    HBITMAP current = d.a.GetBitmap();
    int alive = 0;
    // Windows can reuse the handle value of a freed bitmap, so the set looks at each value once.
    for (HBITMAP h : std::set<HBITMAP>(d.a.shown.begin(), d.a.shown.end())) {
      // The picture on show may carry a reused value and is rightly alive, so it is left out. For
      // a deleted handle GetObjectType returns 0, which does not count.
      if (h != current && GetObjectType(h) == OBJ_BITMAP) ++alive;
    }
    EXPECT_EQ(alive, 0);
    // The picture still on show must not have been freed along with the replaced ones.
    EXPECT_EQ(GetObjectType(current), static_cast<DWORD>(OBJ_BITMAP));
  });
}

}  // namespace
