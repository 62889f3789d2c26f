// The forms layer in this process: a form built from a table, its controls
// where the twips put them, pictures by name, events with twip coordinates,
// tooltips and the lists' current line.
#include "forms.h"

#include "program_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using forms::ControlSpec;
using forms::Event;
using forms::EventArgs;
using forms::Kind;

// The table that the fixture builds its form from. At 96 dpi the client area is 400 by 300 pixels.
// The tab order differs from the row order on purpose of the indexes: txtPass has 0 and Text1 has
// 1. Several tests rely on values here, such as Text1's limit of 5 and the positions of lstMulti
// and TreeView1.
forms::FormSpec SampleSpec() {
  forms::FormSpec s;
  // The name and the two client sizes have no default in FormSpec, so they must be set before the
  // spec is used.
  s.name = "Sample";
  s.clientWidth = 6000;
  s.clientHeight = 4500;
  // Rows may stop early: fields left out take ControlSpec's defaults, so Image1 gets tab index -1,
  // no flags and no caption.
  s.controls = {
      {Kind::PictureButton, "Image1", 120, 120, 480, 360},
      {Kind::Picture, "Image2", 720, 120, 600, 300},
      {Kind::Label, "Label1", 1440, 120, 1200, 300, -1, forms::kNone, L"label"},
      {Kind::TextBox, "Text1", 120, 600, 2400, 375, 1, forms::kNone, nullptr, 5},
      {Kind::PasswordBox, "txtPass", 120, 1080, 2400, 375, 0},
      {Kind::ListBox, "List1", 120, 1560, 2400, 1200, 2},
      {Kind::ListBox, "lstMulti", 2640, 1560, 2400, 1200, 3, forms::kMultiSelect | forms::kDragLines},
      {Kind::DropDownList, "Combo1", 2640, 600, 2400, 360, 4},
      {Kind::CheckBox, "Check1", 2640, 1080, 375, 375, 5},
      {Kind::ProgressBar, "ProgressBar1", 120, 2880, 2400, 300},
      {Kind::TreeView, "TreeView1", 2640, 2880, 2400, 1400, 6},
      {Kind::CommandButton, "Command1", 120, 6000, 1200, 375, -1, forms::kNone, L"Hidden"},
  };
  return s;
}

// Gives each test its own created and visible form, so handlers, list lines and pictures set by
// one test don't reach the next.
class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<forms::Form>(SampleSpec());
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the window
    // without checking it again.
    ASSERT_TRUE(form_->Create());
    form_->Show();
  }
  // Runs after the test body has returned. Locals that handlers captured by reference are gone by
  // then, so a handler that can fire during destruction must not use them.
  void TearDown() override { form_.reset(); }

  // Sends a mouse message to a control at pixel coordinates inside it.
  void Mouse(const char* control, UINT msg, int x, int y, WPARAM keys = 0) {
    // SendMessageW returns only after the window procedure has finished, so a test can check a
    // handler's effect on the next line without pumping messages.
    SendMessageW(form_->Control(control), msg, keys, MAKELPARAM(x, y));
  }

  std::unique_ptr<forms::Form> form_;
};

// Pixels are twips * dpi / 1440: 9855 * 96 / 1440 = 657 and 9720 * 120 / 1440 = 810. The way back
// is 110 * 1440 / 96 = 1650. These samples all divide evenly, so they don't pin down any rounding.
TEST(Twips, ConvertAtTheGivenDpi) {
  EXPECT_EQ(forms::TwipsToPixels(1440, 96), 96);
  EXPECT_EQ(forms::TwipsToPixels(9855, 96), 657);
  EXPECT_EQ(forms::TwipsToPixels(1440, 120), 120);
  EXPECT_EQ(forms::TwipsToPixels(9720, 120), 810);
  EXPECT_EQ(forms::PixelsToTwips(110, 96), 1650);
  EXPECT_EQ(forms::PixelsToTwips(110, 120), 1320);
}

TEST_F(FormsTest, ControlsSitWhereTheTableSays) {
  const int dpi = form_->dpi();
  EXPECT_EQ(dpi, forms::ScreenDpi());
  RECT client;
  GetClientRect(form_->hwnd(), &client);
  // A client rectangle starts at 0, 0, so right and bottom are its width and height.
  EXPECT_EQ(client.right, forms::TwipsToPixels(6000, dpi));
  EXPECT_EQ(client.bottom, forms::TwipsToPixels(4500, dpi));
  for (const ControlSpec& s : form_->spec().controls) {
    // Adds the control's name to a failure message, which would otherwise not tell which pass of
    // the loop failed.
    SCOPED_TRACE(s.name);
    HWND h = form_->Control(s.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetDlgCtrlID(h), form_->ControlId(s.name));
    RECT r;
    GetWindowRect(h, &r);
    // GetWindowRect answers in screen coordinates, the table in client ones. A RECT is laid out as
    // two POINTs, so a count of 2 maps both corners. Image1's 120 twips should then come out as 8
    // pixels at 96 dpi.
    MapWindowPoints(nullptr, form_->hwnd(), reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, forms::TwipsToPixels(s.left, dpi));
    EXPECT_EQ(r.top, forms::TwipsToPixels(s.top, dpi));
    // The width is converted on its own. Subtracting two converted edges could differ by a pixel
    // where the conversion rounds.
    EXPECT_EQ(r.right - r.left, forms::TwipsToPixels(s.width, dpi));
    // A combo box settles the height of its closed field itself, so the table's height is not
    // expected back.
    if (s.kind != Kind::DropDownList) {
      EXPECT_EQ(r.bottom - r.top, forms::TwipsToPixels(s.height, dpi));
    }
  }
  // The hidden command button lies below the client area: never seen.
  RECT hidden;
  GetWindowRect(form_->Control("Command1"), &hidden);
  MapWindowPoints(nullptr, form_->hwnd(), reinterpret_cast<POINT*>(&hidden), 2);
  // Its top of 6000 twips lies past the client height of 4500: at 96 dpi, pixel 400 against 300.
  EXPECT_GE(hidden.top, client.bottom);
  EXPECT_EQ(form_->Control("NoSuchControl"), nullptr);
  EXPECT_EQ(form_->ControlId("NoSuchControl"), -1);
}

TEST_F(FormsTest, RealPlatformControls) {
  const std::vector<std::pair<const char*, const char*>> classes = {
      {"Image1", "Static"},           {"Text1", "Edit"},      {"List1", "ListBox"},
      {"Combo1", "ComboBox"},         {"Check1", "Button"},   {"ProgressBar1", "msctls_progress32"},
      {"TreeView1", "SysTreeView32"}, {"Command1", "Button"},
  };
  for (const auto& [name, cls] : classes) {
    char buffer[64] = {0};
    GetClassNameA(form_->Control(name), buffer, 64);
    // Window class names don't depend on case, hence the comparison that ignores it.
    EXPECT_STRCASEEQ(buffer, cls) << name;
  }
  EXPECT_TRUE(GetWindowLongW(form_->Control("Combo1"), GWL_STYLE) & CBS_DROPDOWNLIST);
  EXPECT_TRUE(GetWindowLongW(form_->Control("lstMulti"), GWL_STYLE) & LBS_EXTENDEDSEL);
  // Only lstMulti carries kMultiSelect, so the style must be missing on the plain list.
  EXPECT_FALSE(GetWindowLongW(form_->Control("List1"), GWL_STYLE) & LBS_EXTENDEDSEL);
}

TEST_F(FormsTest, PasswordBoxShowsStarsAndTextBoxKeepsItsLimit) {
  EXPECT_EQ(SendMessageW(form_->Control("txtPass"), EM_GETPASSWORDCHAR, 0, 0), L'*');
  // An edit control answers 0 when it has no password character.
  EXPECT_EQ(SendMessageW(form_->Control("Text1"), EM_GETPASSWORDCHAR, 0, 0), 0);
  form_->SetText("txtPass", L"secret");
  // The stars are only a matter of display; reading the box gives the real text.
  EXPECT_EQ(form_->Text("txtPass"), L"secret");
  // The limit holds for typing: characters past it are refused.
  SetFocus(form_->Control("Text1"));
  // An edit control's limit governs typed input and not text set by the program, so the characters
  // go in one by one as WM_CHAR. The table allows five: "f", "g" and "h" are dropped.
  for (wchar_t ch : std::wstring(L"abcdefgh")) SendMessageW(form_->Control("Text1"), WM_CHAR, ch, 0);
  EXPECT_EQ(form_->Text("Text1"), L"abcde");
}

TEST_F(FormsTest, PicturesByNameAndNumberSwapOnTheMouse) {
  HBITMAP up = forms::BitmapByName(L"up");
  HBITMAP down = forms::BitmapByName(L"down");
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(forms::BitmapByName(L"up"), up);  // kept, not loaded again
  EXPECT_EQ(forms::BitmapByName(L"missing"), nullptr);
  ASSERT_NE(forms::BitmapById(7001), nullptr);
  // A missing resource is reported by the return value; the form goes on working.
  EXPECT_FALSE(form_->SetPictureByName("Image1", L"missing"));

  ASSERT_TRUE(form_->SetPictureByName("Image1", L"up"));
  int clicks = 0;
  form_->On("Image1", Event::MouseDown, [&](EventArgs&) { form_->SetPictureByName("Image1", L"down"); });
  form_->On("Image1", Event::MouseUp, [&](EventArgs&) { form_->SetPictureByName("Image1", L"up"); });
  form_->On("Image1", Event::Click, [&](EventArgs&) { ++clicks; });

  Mouse("Image1", WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
  EXPECT_EQ(form_->Picture("Image1"), down);
  // Asks the static control itself, so the check doesn't rest on the form's own answer alone.
  EXPECT_EQ(reinterpret_cast<HBITMAP>(SendMessageW(form_->Control("Image1"), STM_GETIMAGE, IMAGE_BITMAP, 0)), down);
  Mouse("Image1", WM_LBUTTONUP, 5, 5);
  EXPECT_EQ(form_->Picture("Image1"), up);
  EXPECT_EQ(clicks, 1);
  // Let go outside the picture: no click, the picture is released all the same.
  Mouse("Image1", WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
  // Image1 is 480 by 360 twips, 32 by 24 pixels at 96 dpi, so 500, 500 is well outside. MouseUp
  // must still be raised, or the picture would stay pressed.
  Mouse("Image1", WM_LBUTTONUP, 500, 500);
  EXPECT_EQ(form_->Picture("Image1"), up);
  EXPECT_EQ(clicks, 1);
  // The control keeps the table's size whatever the picture's size.
  RECT r;
  GetClientRect(form_->Control("Image1"), &r);
  // The width stays at the table's 480 twips, 32 pixels at 96 dpi, after several pictures were
  // set.
  EXPECT_EQ(r.right, forms::TwipsToPixels(480, form_->dpi()));
}

TEST_F(FormsTest, MouseEventsCarryTwipsAndButtons) {
  std::vector<EventArgs> seen;
  form_->On("Image2", Event::MouseDown, [&](EventArgs& a) { seen.push_back(a); });
  form_->On("Image2", Event::MouseMove, [&](EventArgs& a) { seen.push_back(a); });
  Mouse("Image2", WM_RBUTTONDOWN, 10, 7, MK_RBUTTON | MK_SHIFT);
  Mouse("Image2", WM_MOUSEMOVE, 3, 4);
  // No MouseUp handler is registered, so this message must add nothing to the list: two entries,
  // not three.
  Mouse("Image2", WM_RBUTTONUP, 10, 7);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].button, 2);
  // Tests only the Shift bit; Ctrl or Alt bits in the mask would not matter here.
  EXPECT_EQ(seen[0].shift & 1, 1);
  // Handlers get twips, not the message's pixels: 10 pixels are 150 twips at 96 dpi, 7 are 105.
  EXPECT_EQ(seen[0].x, forms::PixelsToTwips(10, form_->dpi()));
  EXPECT_EQ(seen[0].y, forms::PixelsToTwips(7, form_->dpi()));
  // The move was sent with no button held.
  EXPECT_EQ(seen[1].button, 0);
  EXPECT_EQ(seen[1].x, forms::PixelsToTwips(3, form_->dpi()));
}

TEST_F(FormsTest, ToolTipsFromTheStringTable) {
  EXPECT_EQ(forms::LoadResString(7002), L"Save");
  // The text comes back unchanged, line break included; a caller that wants it trimmed has to do
  // so itself.
  EXPECT_EQ(forms::LoadResString(7003), L"with trailing CR LF\r\n");
  EXPECT_EQ(forms::LoadResString(7999), L"");
  form_->SetToolTip("Image1", forms::LoadResString(7002));
  EXPECT_EQ(form_->ToolTip("Image1"), L"Save");
  form_->SetToolTip("Image1", L"Stop Receive Mail");
  EXPECT_EQ(form_->ToolTip("Image1"), L"Stop Receive Mail");
  EXPECT_EQ(form_->ToolTip("Image2"), L"");
  // One tool per control in the form's tooltip window.
  HWND tips = form_->ToolTipWindow();
  ASSERT_NE(tips, nullptr);
  // Image1's text was set twice, so a count of 1 shows that the second call replaced the first
  // tool.
  EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 1);
}

TEST_F(FormsTest, ListsAndTheirCurrentLine) {
  EXPECT_EQ(form_->ListIndex("List1"), -1);
  for (const wchar_t* t : {L"(0)Work", L"(1)", L"(2)Home"}) form_->AddItem("List1", t);
  EXPECT_EQ(form_->ListCount("List1"), 3);
  EXPECT_EQ(form_->ListItem("List1", 1), L"(1)");
  // Adding lines selects none of them.
  EXPECT_EQ(form_->ListIndex("List1"), -1);

  int clicks = 0;
  form_->On("List1", Event::Click, [&](EventArgs&) { ++clicks; });
  // A real click on the third line selects it and raises Click.
  const int itemHeight = static_cast<int>(SendMessageW(form_->Control("List1"), LB_GETITEMHEIGHT, 0, 0));
  Mouse("List1", WM_LBUTTONDOWN, 10, itemHeight * 2 + 2, MK_LBUTTON);
  Mouse("List1", WM_LBUTTONUP, 10, itemHeight * 2 + 2);
  EXPECT_EQ(form_->ListIndex("List1"), 2);
  EXPECT_EQ(clicks, 1);
  form_->RemoveItem("List1", 0);
  EXPECT_EQ(form_->ListItem("List1", 0), L"(1)");
  form_->ClearList("List1");
  EXPECT_EQ(form_->ListCount("List1"), 0);
  EXPECT_EQ(form_->ListIndex("List1"), -1);

  // Extended selection: several lines, the current one is the caret's.
  for (int i = 0; i < 5; ++i) form_->AddItem("lstMulti", L"line " + std::to_wstring(i));
  EXPECT_EQ(form_->ListIndex("lstMulti"), -1);
  form_->SetListIndex("lstMulti", 1);
  form_->SetSelected("lstMulti", 3, true);
  EXPECT_TRUE(form_->Selected("lstMulti", 1));
  EXPECT_FALSE(form_->Selected("lstMulti", 2));
  EXPECT_TRUE(form_->Selected("lstMulti", 3));
  EXPECT_EQ(form_->ListIndex("lstMulti"), 1);
  form_->SetListIndex("lstMulti", -1);
  EXPECT_EQ(form_->ListIndex("lstMulti"), -1);

  // A drop-down list: ten entries, empty ones included, text picks the entry.
  for (int i = 0; i < 10; ++i) form_->AddItem("Combo1", i == 4 ? L"Work" : L"");
  EXPECT_EQ(form_->ListCount("Combo1"), 10);
  EXPECT_EQ(form_->Text("Combo1"), L"");
  form_->SetListIndex("Combo1", 4);
  EXPECT_EQ(form_->Text("Combo1"), L"Work");
  EXPECT_EQ(form_->ListIndex("Combo1"), 4);
}

TEST_F(FormsTest, KeyDownHandlerMaySwallowTheKey) {
  std::vector<int> keys;
  form_->On("Text1", Event::KeyDown, [&](EventArgs& a) {
    keys.push_back(a.keyCode);
    // Zero tells the layer to keep the key from the control. The key is recorded first, so the
    // vector still holds VK_DELETE.
    if (a.keyCode == VK_DELETE) a.keyCode = 0;
  });
  form_->SetText("Text1", L"abc");
  // Puts the caret before the "a". If the key reached the edit, Delete would leave "bc", so an
  // unchanged text proves that it was swallowed.
  SendMessageW(form_->Control("Text1"), EM_SETSEL, 0, 0);
  SendMessageW(form_->Control("Text1"), WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(form_->Text("Text1"), L"abc");  // the edit never saw it
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], VK_DELETE);
}

TEST_F(FormsTest, CommandButtonsCheckBoxAndRaise) {
  int clicks = 0;
  form_->On("Command1", Event::Click, [&](EventArgs&) { ++clicks; });
  // Built as a button's own notification to its parent: id in the low word, code in the high word,
  // window in lParam. This click and the raised one make 2.
  SendMessageW(form_->hwnd(), WM_COMMAND, MAKEWPARAM(form_->ControlId("Command1"), BN_CLICKED),
               reinterpret_cast<LPARAM>(form_->Control("Command1")));
  form_->Raise("Command1", Event::Click);
  EXPECT_EQ(clicks, 2);
  // A wrapper keeps the routine it replaces and can run it.
  forms::Handler previous = form_->HandlerOf("Command1", Event::Click);
  ASSERT_TRUE(previous);
  form_->On("Command1", Event::Click, [&](EventArgs& a) {
    clicks += 10;
    previous(a);
  });
  form_->Raise("Command1", Event::Click);
  // Starting from 2, the wrapper adds 10 and the routine it kept adds 1.
  EXPECT_EQ(clicks, 13);
  EXPECT_FALSE(form_->HandlerOf("Command1", Event::DblClick));
  clicks = 2;
  // A notification that names another window than the control is ignored.
  SendMessageW(form_->hwnd(), WM_COMMAND, MAKEWPARAM(form_->ControlId("Command1"), BN_CLICKED), 0);
  EXPECT_EQ(clicks, 2);

  EXPECT_EQ(form_->Value("Check1"), 0);
  // BM_CLICK acts as a press and release, so the box ticks itself as it would for a user.
  SendMessageW(form_->Control("Check1"), BM_CLICK, 0, 0);
  EXPECT_EQ(form_->Value("Check1"), 1);
  form_->SetValue("Check1", 0);
  EXPECT_EQ(form_->Value("Check1"), 0);

  form_->SetProgressRange("ProgressBar1", 0, 6);
  form_->SetProgress("ProgressBar1", 4);
  EXPECT_EQ(form_->Progress("ProgressBar1"), 4);
}

TEST_F(FormsTest, TreeViewWithKeyedPictures) {
  forms::ImageList images;
  // The pixels are left undefined; only the size matters, and it matches the image list's default
  // of 16 by 16.
  HBITMAP bmp = CreateBitmap(16, 16, 1, 32, nullptr);
  ASSERT_TRUE(images.Add(L"ccc", bmp));
  ASSERT_TRUE(images.Add(L"ddd", bmp));
  // Indexes follow the order of adding, even though both keys were given the same bitmap: "ccc" is
  // 0, "ddd" is 1.
  EXPECT_EQ(images.IndexOf(L"ddd"), 1);
  EXPECT_EQ(images.IndexOf(L"zzz"), -1);
  form_->SetTreeImages("TreeView1", &images);
  HTREEITEM root = form_->AddNode("TreeView1", nullptr, L"Mail", L"ccc");
  HTREEITEM child = form_->AddNode("TreeView1", root, L"Inbox", L"ddd");
  ASSERT_NE(child, nullptr);
  TVITEMW it{};
  // The mask names the fields the tree view fills in; without it iImage would not be set.
  it.mask = TVIF_IMAGE;
  it.hItem = child;
  SendMessageW(form_->Control("TreeView1"), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  EXPECT_EQ(it.iImage, 1);
  EXPECT_EQ(form_->NodeText("TreeView1", child), L"Inbox");
  TreeView_SelectItem(form_->Control("TreeView1"), child);
  EXPECT_EQ(form_->SelectedNode("TreeView1"), child);
  form_->ClearTree("TreeView1");
  EXPECT_EQ(TreeView_GetCount(form_->Control("TreeView1")), 0u);
  // The image list is a local and dies with this test, while the form lives until TearDown. The
  // tree must let go of it first.
  form_->SetTreeImages("TreeView1", nullptr);
  DeleteObject(bmp);
}

TEST_F(FormsTest, CloseBoxAsksTheUnloadHandler) {
  bool cancel = true;
  int asked = 0;
  // Captures the flag by reference, so changing the local below changes the answer to the next
  // close.
  form_->On("Form", Event::Unload, [&](EventArgs& a) {
    ++asked;
    a.cancel = cancel;
  });
  SendMessageW(form_->hwnd(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(form_->Created());
  cancel = false;
  SendMessageW(form_->hwnd(), WM_CLOSE, 0, 0);
  // The handler was asked both times; only its answer decided whether the window stayed.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(form_->Created());
  EXPECT_EQ(form_->Control("Image1"), nullptr);
  // Loaded again from the same table.
  ASSERT_TRUE(form_->Create());
  EXPECT_NE(form_->Control("Image1"), nullptr);
}

TEST_F(FormsTest, HourglassPointerOverTheForm) {
  forms::SetMousePointer(forms::Pointer::Hourglass);
  EXPECT_EQ(forms::MousePointer(), forms::Pointer::Hourglass);
  // WM_SETCURSOR carries the hit-test code in the low word and the mouse message in the high word.
  // TRUE means the cursor has been set and no further processing is wanted.
  EXPECT_EQ(SendMessageW(form_->hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(form_->hwnd()),
                         MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
            TRUE);
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
  // The pointer is shared by every form in the process, so it is put back for the tests that
  // follow.
  forms::SetMousePointer(forms::Pointer::Default);
  EXPECT_EQ(forms::MousePointer(), forms::Pointer::Default);
}

TEST_F(FormsTest, Screenshot) {
  form_->SetCaption(L"Forms sample");
  form_->SetPictureByName("Image1", L"up");
  form_->SetPictureById("Image2", 7001);
  form_->AddItem("List1", L"first line");
  // Paints what is due at once; DoEvents then runs the messages still waiting, so the window is
  // drawn before it is captured.
  UpdateWindow(form_->hwnd());
  forms::DoEvents();
  EXPECT_FALSE(vqtest::SaveScreenshot(form_->hwnd(), "forms_sample").empty());
}

TEST_F(FormsTest, LinesDraggedOntoAnotherControl) {
  for (int i = 0; i < 4; ++i) form_->AddItem("lstMulti", L"message " + std::to_wstring(i));
  forms::ImageList images;
  form_->SetTreeImages("TreeView1", &images);
  form_->AddNode("TreeView1", nullptr, L"Inbox");
  std::vector<EventArgs> drops;
  form_->On("TreeView1", Event::DragDrop, [&](EventArgs& a) { drops.push_back(a); });
  form_->On("List1", Event::DragDrop, [&](EventArgs& a) { drops.push_back(a); });
  HWND list = form_->Control("lstMulti");
  HWND tree = form_->Control("TreeView1");
  SetForegroundWindow(form_->hwnd());
  UpdateWindow(form_->hwnd());
  const int h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  // A point 10, 12 inside the tree, in the list's coordinates.
  POINT inTree{10, 12};
  // The messages go to the list even when the pointer is over the tree, so the point must be in
  // the list's coordinates. The tree starts 1320 twips lower, about 88 pixels at 96 dpi, which is
  // below the list's 80 pixels of height.
  MapWindowPoints(tree, list, &inTree, 1);
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, h + 2));
  EXPECT_EQ(form_->ListIndex("lstMulti"), 1);
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, h * 3 + 2));
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(inTree.x, inTree.y));
  SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(inTree.x, inTree.y));
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_STREQ(drops[0].source, "lstMulti");
  // The drop position is relative to the control under the pointer, not to the list: 10 and 12
  // pixels in the tree, 150 and 180 twips at 96 dpi.
  EXPECT_EQ(drops[0].x, forms::PixelsToTwips(10, form_->dpi()));
  EXPECT_EQ(drops[0].y, forms::PixelsToTwips(12, form_->dpi()));
  // The carried line stayed the list's only selection.
  EXPECT_TRUE(form_->Selected("lstMulti", 1));
  EXPECT_FALSE(form_->Selected("lstMulti", 3));
  // A press and release without moving is a click, not a drop.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
  SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(5, 2));
  EXPECT_EQ(drops.size(), 1u);
  // Let go over the list itself: nothing is dropped.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 2));
  SendMessageW(list, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, h * 2 + 2));
  SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(5, h * 2 + 2));
  EXPECT_EQ(drops.size(), 1u);
  // Detached before the local image list is destroyed, as the form outlives it.
  form_->SetTreeImages("TreeView1", nullptr);
}

}  // namespace
