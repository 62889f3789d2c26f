/*
 * Checks the dialog layer against real windows: data exchange, commands, timers, colour messages,
 * nested messages and subclassing. Most tests queue a step in TestDialog's onInit, which runs
 * inside DoModal once the controls are bound and filled. Such a step must end the dialog, directly
 * or by posting a message, or DoModal would never return. The events, ticks and texts recorded on
 * the way are then compared with the expected order.
 */
#include "mfc.h"
#include "test_ids.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The test program is itself the application the dialogs belong to.
CWinApp g_testApp("Layer Test App");

class LabelControl : public CStatic {
 public:
  // Lives as long as the object, which outlasts the window in the dialog tests, so the control
  // never paints with a deleted brush.
  HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
  ~LabelControl() override { DeleteObject(brush); }
  std::vector<std::string> texts;

 protected:
  HBRUSH CtlColor(HDC, UINT ctlType) override { return ctlType == CTLCOLOR_STATIC ? brush : nullptr; }
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_SETTEXT) {
      const std::string text = reinterpret_cast<const char*>(lp);
      // Recorded before the nested send, so the list shows the order of arrival, not the order in
      // which the texts are applied.
      texts.push_back(text);
      // A nested message while this one is being handled: Default() below
      // must still apply this message, not the nested one.
      if (text == "outer") ::SendMessageA(m_hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("inner"));
    }
    return CStatic::WindowProc(msg, wp, lp);
  }
};

class TestDialog : public CDialog {
 public:
  TestDialog() : CDialog(IDD_LAYER_TEST) {}
  std::string text = "from member";
  // Starts checked, so the first exchange has a visible effect on the box.
  int check = 1;
  LabelControl label;
  std::vector<std::string> events;
  int ticks = 0;
  std::vector<std::function<void(TestDialog&)>> onInit;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_LAYER_LABEL, label);
    DDX_Text(dx, IDC_LAYER_EDIT, text);
    DDX_Check(dx, IDC_LAYER_CHECK, check);
  }
  BOOL OnInitDialog() override {
    // The base call comes first because it binds label and fills the controls that the onInit
    // steps inspect.
    CDialog::OnInitDialog();
    events.push_back("init");
    for (auto& f : onInit) f(*this);
    return TRUE;
  }
  void OnOK() override {
    events.push_back("ok");
    CDialog::OnOK();
  }
  void OnCancel() override {
    events.push_back("cancel");
    CDialog::OnCancel();
  }
  void OnTimer(UINT_PTR id) override {
    if (id != 7) return CDialog::OnTimer(id);
    if (++ticks == 3) {
      // Stopped before the dialog ends, so a late tick cannot raise the count past 3.
      KillTimer(7);
      EndDialog(42);
    }
  }
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    // STN_CLICKED is 0, the same code as BN_CLICKED, so only the control's id tells this click
    // from a button's.
    if (LOWORD(wp) == IDC_LAYER_LABEL && HIWORD(wp) == STN_CLICKED) {
      events.push_back("label clicked");
      return TRUE;
    }
    return CDialog::OnCommand(wp, lp);
  }
};

TEST(DialogLayer, DataExchangeBothWaysAndOk) {
  TestDialog dlg;
  dlg.onInit.push_back([](TestDialog& d) {
    EXPECT_EQ(d.GetDlgItemText(IDC_LAYER_EDIT), "from member");
    EXPECT_EQ(::SendMessageA(::GetDlgItem(d.m_hWnd, IDC_LAYER_CHECK), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(d.label.m_hWnd, ::GetDlgItem(d.m_hWnd, IDC_LAYER_LABEL));
    // Both controls now differ from the members, so "typed" and 0 after DoModal can only come from
    // the exchange back.
    d.SetDlgItemText(IDC_LAYER_EDIT, "typed");
    ::SendMessageA(::GetDlgItem(d.m_hWnd, IDC_LAYER_CHECK), BM_SETCHECK, BST_UNCHECKED, 0);
    // Posted, not sent: OnOK then runs from the dialog's message loop, after OnInitDialog has
    // returned.
    d.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init", "ok"}));
  EXPECT_EQ(dlg.text, "typed");
  EXPECT_EQ(dlg.check, 0);
  // Closing the dialog destroys both windows, and each object must have let go of its handle by
  // then.
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.label.m_hWnd, nullptr);
}

TEST(DialogLayer, EscapeKeyReachesOnCancel) {
  TestDialog dlg;
  dlg.onInit.push_back([](TestDialog& d) {
    // The key goes to the edit control, not the dialog; the modal loop turns it into an IDCANCEL
    // command, which OnCommand passes to OnCancel.
    HWND edit = ::GetDlgItem(d.m_hWnd, IDC_LAYER_EDIT);
    ::PostMessageA(edit, WM_KEYDOWN, VK_ESCAPE, 1);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.events.back(), "cancel");
}

TEST(DialogLayer, TimerDrivesTheDialog) {
  TestDialog dlg;
  // The id must match the 7 that OnTimer tests for. Ticks come about every 10 ms, and the third
  // ends the dialog with 42.
  dlg.onInit.push_back([](TestDialog& d) { d.SetTimer(7, 10); });
  EXPECT_EQ(dlg.DoModal(), 42);
  EXPECT_EQ(dlg.ticks, 3);
}

TEST(DialogLayer, ChildAnswersItsOwnColourMessage) {
  TestDialog dlg;
  dlg.onInit.push_back([](TestDialog& d) {
    HDC dc = ::GetDC(d.m_hWnd);
    // Sent to the dialog as a static control would send it; the brush that comes back must be the
    // one chosen by the label's own CtlColor.
    const LRESULT bound =
        d.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(d.label.m_hWnd));
    // This control has no object bound to it, so the label's brush must not leak into its answer.
    const LRESULT unbound = d.SendMessage(WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                          reinterpret_cast<LPARAM>(::GetDlgItem(d.m_hWnd, IDC_LAYER_OTHER)));
    ::ReleaseDC(d.m_hWnd, dc);
    EXPECT_EQ(reinterpret_cast<HBRUSH>(bound), d.label.brush);
    EXPECT_NE(reinterpret_cast<HBRUSH>(unbound), d.label.brush);
    // Ending during initialisation is allowed: the dialog closes without entering its loop, and
    // DoModal answers 1.
    d.EndDialog(1);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
}

TEST(DialogLayer, NestedMessagesKeepTheirOwnDefault) {
  TestDialog dlg;
  dlg.onInit.push_back([](TestDialog& d) {
    d.label.SetWindowText("outer");
    EXPECT_EQ(d.label.texts, (std::vector<std::string>{"outer", "inner"}));
    // The nested "inner" is applied in full first, then the outer default runs and sets "outer"
    // last. If Default() reused the nested message, the text would end as "inner".
    EXPECT_EQ(d.label.GetWindowText(), "outer");
    d.EndDialog(1);
  });
  dlg.DoModal();
}

TEST(DialogLayer, ClickNotificationBecomesACommand) {
  TestDialog dlg;
  dlg.onInit.push_back([](TestDialog& d) {
    d.PostMessage(WM_COMMAND, MAKEWPARAM(IDC_LAYER_LABEL, STN_CLICKED), reinterpret_cast<LPARAM>(d.label.m_hWnd));
    // Posted messages keep their order, so the label click is handled before OK closes the dialog.
    d.PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  dlg.DoModal();
  EXPECT_EQ(dlg.events, (std::vector<std::string>{"init", "label clicked", "ok"}));
}

TEST(DialogLayer, ObjectGoneBeforeWindowRestoresTheProcedure) {
  HWND hwnd = CreateWindowA("STATIC", "plain", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // Saved before binding, as subclassing replaces this value and the end of the object must bring
  // it back.
  const LONG_PTR original = GetWindowLongPtrA(hwnd, GWLP_WNDPROC);
  {
    // The inner block ends this object while its window still exists, the reverse of the usual
    // order in a dialog.
    LabelControl bound;
    ASSERT_TRUE(bound.SubclassWindow(hwnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), &bound);
    EXPECT_FALSE(LabelControl().SubclassWindow(hwnd));  // one object per window
  }
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWLP_WNDPROC), original);
  EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
  SetWindowTextA(hwnd, "still works");
  // No object is bound any more, yet FromHandle still gives a usable wrapper, unlike
  // FromHandlePermanent, which answers nullptr.
  CWnd* wrapper = CWnd::FromHandle(hwnd);
  EXPECT_EQ(wrapper->GetWindowText(), "still works");
  DestroyWindow(hwnd);
}

TEST(DialogLayer, TemplateMissingAnswersMinusOne) {
  // Relies on the test program having no dialog template with this id; DialogBoxParamA then fails
  // with -1 before any window is bound.
  CDialog dlg(4242);
  EXPECT_EQ(dlg.DoModal(), -1);
}

}  // namespace
