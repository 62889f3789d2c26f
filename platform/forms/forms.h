// The forms layer of the mail client: top-level windows whose controls are
// laid out from a table of kind, name and position in twips, converted to
// pixels at the screen's dots per inch. Every control is a real platform
// control (list box, combo box, edit, button, static, common controls);
// handlers are registered by control name and event name, so a form's code
// reads like its layout ("Image1" MouseDown, "List1" Click).
//
// Text is UTF-16 throughout (W calls); byte counts in the system's ANSI code
// page are the mail codecs' business, not this layer's.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace forms {

constexpr int kTwipsPerInch = 1440;

// Pixels per logical inch of the screen (96 at the default setting).
int ScreenDpi();
int TwipsToPixels(int twips, int dpi);
int PixelsToTwips(int pixels, int dpi);

enum class Kind {
  Picture,        // static bitmap; mouse events, no focus
  PictureButton,  // the same, used as a button (released / pressed pictures)
  Label,          // static text
  ListBox,
  DropDownList,   // combo box whose text cannot be typed
  TextBox,        // one-line edit
  PasswordBox,    // one-line edit showing "*" for every character
  MultiLineText,  // edit of several lines with a vertical scroll bar
  CheckBox,       // check box (caption may be empty)
  CommandButton,  // push button
  ProgressBar,
  TreeView,  // root lines, lines and buttons; pictures from an image list
  Custom,    // a window of the class named in `className` (extensions)
};

enum Flags : unsigned {
  kNone = 0,
  kMultiSelect = 1u << 0,  // list box: extended selection (click, Shift, Ctrl)
  kDisabled = 1u << 1,
  kNotVisible = 1u << 2,
  kSorted = 1u << 3,     // list box / drop-down list
  kDragLines = 1u << 4,  // list box: its lines can be dragged onto the form's other controls (DragDrop)
};

struct ControlSpec {
  Kind kind;
  const char* name;
  int left, top, width, height;  // twips, from the client area's top left
  int tabIndex = -1;             // -1: takes no part in the tab order
  unsigned flags = kNone;
  const wchar_t* caption = nullptr;
  int maxLength = 0;                   // text boxes: 0 = no limit
  const wchar_t* className = nullptr;  // Kind::Custom only
};

struct FormSpec {
  const char* name;
  int clientWidth, clientHeight;  // twips
  COLORREF background = RGB(236, 233, 216);
  bool minMaxButtons = false;
  std::vector<ControlSpec> controls;
};

// Event names as the form code names them.
// DragDrop: raised on the control a dragged line was let go over; `source`
// names the list box it came from.
enum class Event { Click, DblClick, MouseDown, MouseUp, MouseMove, KeyDown, Change, Unload, Load, DragDrop };

struct EventArgs {
  int button = 0;                // 1 left, 2 right, 4 middle
  int shift = 0;                 // 1 Shift, 2 Ctrl, 4 Alt
  int x = 0, y = 0;              // twips within the control (mouse events)
  int keyCode = 0;               // virtual key (KeyDown); a handler may set it to 0 to swallow the key
  bool cancel = false;           // Unload: a handler sets it to keep the window
  const char* source = nullptr;  // DragDrop: the control the line came from
};

using Handler = std::function<void(EventArgs&)>;

// The mouse pointer every form shows (the hourglass while busy).
enum class Pointer { Default, Hourglass };
void SetMousePointer(Pointer pointer);
Pointer MousePointer();

// The program's resources (bitmaps and strings): the executable by default.
void SetResourceModule(HINSTANCE module);
HINSTANCE ResourceModule();
// String table entry in the user's language; empty when absent.
std::wstring LoadResString(UINT id);
// Bitmaps by resource name ("save1") or number (1002); null when absent.
// The layer keeps them for the life of the process.
HBITMAP BitmapByName(const wchar_t* name);
HBITMAP BitmapById(UINT id);

// An image list of small pictures keyed by text, for a tree view.
class ImageList {
 public:
  ImageList(int width = 16, int height = 16);
  ~ImageList();
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;
  // Adds a picture under `key` (a later picture under the same key replaces it).
  bool Add(const std::wstring& key, HBITMAP bitmap, COLORREF mask = CLR_NONE);
  int IndexOf(const std::wstring& key) const;  // -1 when absent
  HIMAGELIST handle() const { return list_; }

 private:
  HIMAGELIST list_ = nullptr;
  std::map<std::wstring, int> keys_;
};

class Form {
 public:
  explicit Form(FormSpec spec);
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // Creates the window and its controls, hidden, then raises Load. Answers
  // false when the window could not be made. Created at most once.
  bool Create();
  bool Created() const { return hwnd_ != nullptr; }
  void Show();
  void Hide();
  bool Visible() const;
  // Destroys the window (Unload handlers are not asked); Create may follow.
  void Unload();

  HWND hwnd() const { return hwnd_; }
  const FormSpec& spec() const { return spec_; }
  const char* name() const { return spec_.name; }
  int dpi() const { return dpi_; }

  void SetCaption(const std::wstring& text);
  std::wstring Caption() const;

  // Controls by their table name; null / -1 when there is none.
  HWND Control(const char* name) const;
  int ControlId(const char* name) const;
  const ControlSpec* Spec(const char* name) const;

  // Handlers: `control` is a table name, or "Form" for the window itself.
  void On(const char* control, Event event, Handler handler);
  // The handler now registered (empty when none): a feature that wraps a
  // routine keeps the one it replaces.
  Handler HandlerOf(const char* control, Event event) const;
  // Runs a control's handler as its event would (command routines).
  void Raise(const char* control, Event event);
  void Raise(const char* control, Event event, EventArgs& args);
  // Tree views and custom controls: WM_NOTIFY codes the layer does not map.
  using NotifyHandler = std::function<LRESULT(NMHDR*)>;
  void OnNotify(const char* control, NotifyHandler handler);

  // Text of a text box, label, button or check box; a drop-down list's
  // current text.
  std::wstring Text(const char* control) const;
  void SetText(const char* control, const std::wstring& text);

  // Check box value: 0 clear, 1 ticked.
  int Value(const char* control) const;
  void SetValue(const char* control, int value);

  void Enable(const char* control, bool enabled);

  // Pictures (Picture / PictureButton kinds).
  bool SetPicture(const char* control, HBITMAP bitmap);
  bool SetPictureByName(const char* control, const wchar_t* resourceName);
  bool SetPictureById(const char* control, UINT resourceId);
  HBITMAP Picture(const char* control) const;

  // Tooltip of a control (replaces an earlier one).
  void SetToolTip(const char* control, const std::wstring& text);
  std::wstring ToolTip(const char* control) const;
  HWND ToolTipWindow() const { return tooltip_; }

  // A font for a control: `points` as in a font dialog (9.75), at the form's
  // dpi. Fixed pitch (always for the OEM character set) lets the platform
  // take another fixed-pitch face when this one is missing.
  void SetFont(const char* control, const wchar_t* face, double points, bool bold, BYTE charset = DEFAULT_CHARSET,
               bool fixedPitch = false);

  // A picture drawn under the controls, stretched over the client area.
  void SetBackgroundPicture(HBITMAP bitmap);

  // List boxes and drop-down lists.
  int ListCount(const char* control) const;
  int AddItem(const char* control, const std::wstring& text);  // position of the new line
  void RemoveItem(const char* control, int index);
  void ClearList(const char* control);
  std::wstring ListItem(const char* control, int index) const;
  // The current line: the selected one (single selection) or the one with
  // the caret (multiple selection); -1 when none.
  int ListIndex(const char* control) const;
  void SetListIndex(const char* control, int index);  // -1 clears
  bool Selected(const char* control, int index) const;
  void SetSelected(const char* control, int index, bool selected);

  // Progress bar.
  void SetProgressRange(const char* control, int minimum, int maximum);
  void SetProgress(const char* control, int value);
  int Progress(const char* control) const;

  // Tree view.
  void SetTreeImages(const char* control, ImageList* images);
  HTREEITEM AddNode(const char* control, HTREEITEM parent, const std::wstring& text, const std::wstring& imageKey = L"",
                    const std::wstring& selectedImageKey = L"");
  void ClearTree(const char* control);
  HTREEITEM SelectedNode(const char* control) const;
  std::wstring NodeText(const char* control, HTREEITEM item) const;

  // The window procedure's hook for messages the layer does not handle.
  virtual LRESULT WindowMessage(UINT msg, WPARAM wp, LPARAM lp, bool& handled) {
    handled = false;
    return 0;
  }

 private:
  struct ControlState;
  static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleForm(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleControl(ControlState& c, UINT msg, WPARAM wp, LPARAM lp);
  bool CreateControl(ControlState& c);
  ControlState* Find(const char* name) const;
  ControlState* FindById(int id) const;
  ControlState* FindByWindow(HWND hwnd) const;
  void Fire(ControlState& c, Event event, EventArgs& args);
  EventArgs MouseArgs(ControlState& c, WPARAM wp, LPARAM lp, int button) const;

  FormSpec spec_;
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  HBRUSH backgroundBrush_ = nullptr;
  HBITMAP backgroundPicture_ = nullptr;
  int dpi_ = 96;
  std::vector<std::unique_ptr<ControlState>> controls_;
  std::map<std::string, std::map<Event, Handler>> handlers_;
  std::map<std::string, NotifyHandler> notifyHandlers_;
  std::map<std::string, ImageList*> treeImages_;
  std::vector<HFONT> fonts_;
};

// The form that owns `hwnd` (the window or one of its controls), or null.
Form* FormFromWindow(HWND hwnd);

// Runs the message loop until WM_QUIT; Tab and arrow keys move between the
// controls of the active form. Answers the quit code.
int RunMessageLoop();
// Lets waiting messages run (the receive session calls it between messages).
void DoEvents();

}  // namespace forms
