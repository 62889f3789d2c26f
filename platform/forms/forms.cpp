/*
 * Builds top-level windows from a table of control specs and turns their Windows messages into
 * named events. Create makes the window and its controls in tab order, stores the Form and
 * ControlState pointers as window properties, and puts FormProc and ControlProc in front of the
 * original procedures. From there HandleForm and HandleControl fill an EventArgs and call Raise,
 * which looks up the handler by control name and event. Sizes and mouse positions are twips
 * outside and pixels inside, converted with the DPI read in Create. Handlers may unload the form,
 * so the code after an event relies on local copies and IsWindow checks.
 */
#include "forms.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace forms {
namespace {

constexpr wchar_t kFormClass[] = L"VQMailForm";
constexpr wchar_t kFormProp[] = L"VQForm";
constexpr wchar_t kControlProp[] = L"VQFormControl";
// Controls are numbered from here in the order of the spec table, whatever their tab order;
// WM_COMMAND and WM_NOTIFY find them again by this number.
constexpr int kFirstControlId = 1000;

HINSTANCE g_resources = nullptr;
// Remembered because Windows asks for the cursor again on mouse moves; the WM_SETCURSOR cases
// below answer from it.
Pointer g_pointer = Pointer::Default;

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

void EnsureCommonControls() {
  static bool done = false;
  if (done) return;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES |
                                           ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  done = true;
}

bool RegisterFormClass() {
  static ATOM atom = 0;
  if (atom) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  // With the default procedure as the class procedure, messages sent during creation do not touch
  // a Form, whose property is not set yet.
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window in Create
  wc.hInstance = ProgramInstance();
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(ProgramInstance(), MAKEINTRESOURCEW(1));
  wc.lpszClassName = kFormClass;
  atom = RegisterClassExW(&wc);
  return atom != 0;
}

// Builds the modifier mask from 1 for Shift, 2 for Ctrl and 4 for Alt, so Ctrl with Alt gives 6.
// GetKeyState is negative while a key is down.
int ShiftState() {
  int s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= 1;
  if (GetKeyState(VK_CONTROL) < 0) s |= 2;
  if (GetKeyState(VK_MENU) < 0) s |= 4;
  return s;
}

// These kinds are all STATIC windows and share the captured mouse handling in HandleControl, which
// raises their Click itself.
bool IsStaticKind(Kind k) { return k == Kind::Picture || k == Kind::PictureButton || k == Kind::Label; }

}  // namespace

// The horizontal value serves both axes. Without a screen DC, or with a useless answer, 96 is
// assumed.
int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// MulDiv rounds to the nearest unit and holds the product in 64 bits. With 1440 twips to the inch,
// 1500 twips at 96 dpi are 100 pixels. Rounding means that a trip there and back need not return
// the same number.
int TwipsToPixels(int twips, int dpi) { return MulDiv(twips, dpi, kTwipsPerInch); }
int PixelsToTwips(int pixels, int dpi) { return MulDiv(pixels, kTwipsPerInch, dpi); }

void SetMousePointer(Pointer pointer) {
  g_pointer = pointer;
  SetCursor(LoadCursor(nullptr, pointer == Pointer::Hourglass ? IDC_WAIT : IDC_ARROW));
}
Pointer MousePointer() { return g_pointer; }

void SetResourceModule(HINSTANCE module) { g_resources = module; }
HINSTANCE ResourceModule() { return g_resources ? g_resources : ProgramInstance(); }

std::wstring LoadResString(UINT id) {
  const wchar_t* text = nullptr;
  // Length 0 asks for a pointer into the resource itself: no size limit.
  const int n = LoadStringW(ResourceModule(), id, reinterpret_cast<wchar_t*>(&text), 0);
  // Strings in the resource are not terminated, so the length must be used; a missing id gives an
  // empty string.
  return n > 0 && text ? std::wstring(text, n) : std::wstring();
}

namespace {
// The cache keeps the bitmaps for the life of the process, and the same handle goes to every
// caller that asks for the key. Callers must therefore not delete what they get.
std::map<std::wstring, HBITMAP>& BitmapCache() {
  static std::map<std::wstring, HBITMAP> cache;
  return cache;
}
HBITMAP CachedBitmap(const std::wstring& key, LPCWSTR resource) {
  auto& cache = BitmapCache();
  // The key does not name the module, so a bitmap cached before SetResourceModule is still
  // returned after it. Set the module before loading pictures.
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  HBITMAP bmp = static_cast<HBITMAP>(LoadImageW(ResourceModule(), resource, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  // A failed load is not stored, so the next call tries again.
  if (bmp) cache[key] = bmp;
  return bmp;
}
}  // namespace

// The prefixes keep names and numbers apart: a resource named 12 is cached as $12, the one with id
// 12 as #12.
HBITMAP BitmapByName(const wchar_t* name) { return CachedBitmap(std::wstring(L"$") + name, name); }
HBITMAP BitmapById(UINT id) { return CachedBitmap(L"#" + std::to_wstring(id), MAKEINTRESOURCEW(id)); }

// ---------------------------------------------------------------- ImageList

ImageList::ImageList(int width, int height) {
  EnsureCommonControls();
  list_ = ImageList_Create(width, height, ILC_COLOR24 | ILC_MASK, 4, 4);
}
// Tree views only borrow the handle, so the list must outlive its use in SetTreeImages.
ImageList::~ImageList() {
  if (list_) ImageList_Destroy(list_);
}
bool ImageList::Add(const std::wstring& key, HBITMAP bitmap, COLORREF mask) {
  if (!list_ || !bitmap) return false;
  auto it = keys_.find(key);
  // A known key has its image replaced in place, so tree nodes that already hold the index show
  // the new picture.
  if (it != keys_.end()) return ImageList_Replace(list_, it->second, bitmap, nullptr) != FALSE;
  const int index = mask == CLR_NONE ? ImageList_Add(list_, bitmap, nullptr) : ImageList_AddMasked(list_, bitmap, mask);
  if (index < 0) return false;
  keys_[key] = index;
  return true;
}
int ImageList::IndexOf(const std::wstring& key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? -1 : it->second;
}

// --------------------------------------------------------------------- Form

struct Form::ControlState {
  ControlSpec spec;
  int id = 0;
  HWND hwnd = nullptr;
  // The procedure the control had before ControlProc took its place; null while there is no
  // window.
  WNDPROC previous = nullptr;
  // Borrowed, not owned; the form never deletes it.
  HBITMAP picture = nullptr;
  std::wstring tip;
  // Decides whether SetToolTip adds a new tool or only updates its text; cleared with the window,
  // because a new tooltip window knows no tools.
  bool tipAdded = false;
  // Set between press and release on a picture, so that a release without a press here raises no
  // Click.
  bool mouseHeld = false;
  int heldButton = 0;
  bool dragArmed = false;  // a line of a dragging list was pressed
  bool dragging = false;
  // In client pixels of the list, compared with the system's drag distance.
  POINT pressedAt{0, 0};
  Form* form = nullptr;
};

Form::Form(FormSpec spec) : spec_(std::move(spec)) {
  int id = kFirstControlId;
  for (const ControlSpec& s : spec_.controls) {
    // Each state is allocated on its own, so its address stays fixed: the control's window keeps a
    // pointer to it as a property.
    auto c = std::make_unique<ControlState>();
    c->spec = s;
    c->id = id++;
    c->form = this;
    controls_.push_back(std::move(c));
  }
}

Form::~Form() {
  // The windows go first, since they still use the brush and the fonts deleted below.
  Unload();
  if (backgroundBrush_) DeleteObject(backgroundBrush_);
  for (HFONT f : fonts_) DeleteObject(f);
}

bool Form::Create() {
  // A form that already has its window reports success without raising Load again. After Unload,
  // the same object can be created anew from its spec.
  if (hwnd_) return true;
  EnsureCommonControls();
  if (!RegisterFormClass()) return false;
  dpi_ = ScreenDpi();
  if (!backgroundBrush_) backgroundBrush_ = CreateSolidBrush(spec_.background);

  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (spec_.minMaxButtons) style |= WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  // The spec gives the client area, so the frame and caption are added to get the outer size.
  RECT r{0, 0, TwipsToPixels(spec_.clientWidth, dpi_), TwipsToPixels(spec_.clientHeight, dpi_)};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_CONTROLPARENT);
  HWND hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, L"", style, CW_USEDEFAULT, CW_USEDEFAULT,
                              r.right - r.left, r.bottom - r.top, nullptr, nullptr, ProgramInstance(), nullptr);
  if (!hwnd) return false;
  hwnd_ = hwnd;
  // The property must be set before the procedure is replaced, because FormProc finds its Form
  // only through it.
  SetPropW(hwnd_, kFormProp, this);
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Form::FormProc));

  tooltip_ =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, ProgramInstance(), nullptr);
  // Setting a maximum width also makes the tooltip break long text into several lines.
  if (tooltip_) SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 400);

  // Created in tab order so that the platform's dialog navigation follows it.
  std::vector<ControlState*> order;
  for (auto& c : controls_) order.push_back(c.get());
  std::stable_sort(order.begin(), order.end(), [](const ControlState* a, const ControlState* b) {
    // Controls without a tab index sort behind the others, and the stable sort keeps them in table
    // order. Indexes 2, -1, 0 are created as 0, 2, -1.
    const int ta = a->spec.tabIndex < 0 ? 1 << 20 : a->spec.tabIndex;
    const int tb = b->spec.tabIndex < 0 ? 1 << 20 : b->spec.tabIndex;
    return ta < tb;
  });
  for (ControlState* c : order) {
    if (!CreateControl(*c)) {
      // One failed control takes the whole form down again, so callers never see a partly built
      // one.
      Unload();
      return false;
    }
  }
  EventArgs args;
  // Raised only once all the controls exist, so a Load handler can fill them; Show makes the
  // window visible after this.
  Raise("Form", Event::Load, args);
  return true;
}

// Maps the spec's kind to a window class and styles, creates the child hidden or disabled as
// flagged, and then hooks it. Returns false when there is no class name or the window cannot be
// made, which makes Create fail.
bool Form::CreateControl(ControlState& c) {
  const ControlSpec& s = c.spec;
  const wchar_t* cls = nullptr;
  DWORD style = WS_CHILD;
  DWORD ex = 0;
  if (!(s.flags & kNotVisible)) style |= WS_VISIBLE;
  if (s.flags & kDisabled) style |= WS_DISABLED;
  if (s.tabIndex >= 0) style |= WS_TABSTOP;
  int height = TwipsToPixels(s.height, dpi_);
  switch (s.kind) {
    case Kind::Picture:
    case Kind::PictureButton:
      cls = L"STATIC";
      // Real-size image: the picture is shown at its own size from the
      // control's top left corner, clipped to the control.
      style |= SS_BITMAP | SS_NOTIFY | SS_REALSIZECONTROL;
      style &= ~WS_TABSTOP;
      break;
    case Kind::Label:
      cls = L"STATIC";
      style |= SS_LEFT | SS_NOTIFY;
      style &= ~WS_TABSTOP;
      break;
    case Kind::ListBox:
      cls = L"LISTBOX";
      style |= WS_VSCROLL | WS_BORDER | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS;
      if (s.flags & kMultiSelect) style |= LBS_EXTENDEDSEL;
      if (s.flags & kSorted) style |= LBS_SORT;
      ex |= WS_EX_CLIENTEDGE;
      // The sunken client edge replaces the plain border, so only one frame is drawn.
      style &= ~WS_BORDER;
      break;
    case Kind::DropDownList:
      cls = L"COMBOBOX";
      style |= CBS_DROPDOWNLIST | WS_VSCROLL | CBS_HASSTRINGS;
      if (s.flags & kSorted) style |= CBS_SORT;
      // The height given is the closed box; the list drops below it.
      height = TwipsToPixels(s.height, dpi_) * 8;
      break;
    case Kind::TextBox:
    case Kind::PasswordBox:
      cls = L"EDIT";
      style |= ES_AUTOHSCROLL | ES_LEFT;
      if (s.kind == Kind::PasswordBox) style |= ES_PASSWORD;
      ex |= WS_EX_CLIENTEDGE;
      break;
    case Kind::MultiLineText:
      cls = L"EDIT";
      style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | ES_LEFT;
      ex |= WS_EX_CLIENTEDGE;
      break;
    case Kind::CheckBox:
      cls = L"BUTTON";
      style |= BS_AUTOCHECKBOX;
      break;
    case Kind::CommandButton:
      cls = L"BUTTON";
      style |= BS_PUSHBUTTON;
      break;
    case Kind::ProgressBar:
      cls = PROGRESS_CLASSW;
      style &= ~WS_TABSTOP;
      break;
    case Kind::TreeView:
      cls = WC_TREEVIEWW;
      style |= TVS_HASLINES | TVS_LINESATROOT | TVS_HASBUTTONS | TVS_SHOWSELALWAYS;
      ex |= WS_EX_CLIENTEDGE;
      break;
    case Kind::Custom:
      cls = s.className;
      break;
  }
  // Reached by a custom control without a class name or by a kind the switch does not know.
  if (!cls) return false;
  c.hwnd = CreateWindowExW(ex, cls, s.caption ? s.caption : L"", style, TwipsToPixels(s.left, dpi_),
                           TwipsToPixels(s.top, dpi_), TwipsToPixels(s.width, dpi_), height, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), ProgramInstance(), nullptr);
  if (!c.hwnd) return false;
  SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  if (s.kind == Kind::PasswordBox) SendMessageW(c.hwnd, EM_SETPASSWORDCHAR, L'*', 0);
  // A maxLength of 0 or less leaves the edit control's own limit in place.
  if (s.maxLength > 0 && (s.kind == Kind::TextBox || s.kind == Kind::PasswordBox || s.kind == Kind::MultiLineText))
    SendMessageW(c.hwnd, EM_SETLIMITTEXT, s.maxLength, 0);
  if (IsStaticKind(s.kind)) {
    // A picture control keeps the size the table gives, whatever it shows.
    SetWindowPos(c.hwnd, nullptr, 0, 0, TwipsToPixels(s.width, dpi_), TwipsToPixels(s.height, dpi_),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The property goes in before the procedure is swapped, so that ControlProc can find its state
  // from the first message on.
  SetPropW(c.hwnd, kControlProp, &c);
  c.previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(c.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Form::ControlProc)));
  return true;
}

void Form::Show() {
  if (!Create()) return;
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
}

void Form::Hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

bool Form::Visible() const { return hwnd_ && IsWindowVisible(hwnd_); }

// Closes without asking: the Unload event is raised by WM_CLOSE only. The tooltip is owned by the
// form's window and is destroyed along with it.
void Form::Unload() {
  if (!hwnd_) return;
  HWND h = hwnd_;
  DestroyWindow(h);  // WM_NCDESTROY clears hwnd_ and the controls
  hwnd_ = nullptr;
  tooltip_ = nullptr;
}

void Form::SetCaption(const std::wstring& text) {
  if (hwnd_) SetWindowTextW(hwnd_, text.c_str());
}

std::wstring Form::Caption() const {
  if (!hwnd_) return L"";
  // One extra character leaves room for the terminator; the resize then trims to what was really
  // copied.
  std::wstring s(GetWindowTextLengthW(hwnd_) + 1, L'\0');
  s.resize(GetWindowTextW(hwnd_, s.data(), static_cast<int>(s.size())));
  return s;
}

// Compares names exactly, case included; the first match wins. Null means an unknown name, which
// most callers below turn into a neutral result.
Form::ControlState* Form::Find(const char* name) const {
  for (auto& c : controls_)
    if (std::strcmp(c->spec.name, name) == 0) return c.get();
  return nullptr;
}

Form::ControlState* Form::FindById(int id) const {
  for (auto& c : controls_)
    if (c->id == id) return c.get();
  return nullptr;
}

Form::ControlState* Form::FindByWindow(HWND hwnd) const {
  for (auto& c : controls_)
    if (c->hwnd && c->hwnd == hwnd) return c.get();
  return nullptr;
}

HWND Form::Control(const char* name) const {
  ControlState* c = Find(name);
  return c ? c->hwnd : nullptr;
}

int Form::ControlId(const char* name) const {
  ControlState* c = Find(name);
  return c ? c->id : -1;
}

// Points into the form's own copy of the table, so it is valid as long as the Form lives, even
// while no window exists.
const ControlSpec* Form::Spec(const char* name) const {
  ControlState* c = Find(name);
  return c ? &c->spec : nullptr;
}

// There is one handler for each control and event, and a later call replaces the earlier one. The
// form's own events use the name "Form". Handlers belong to the object, not the window, so they
// survive Unload.
void Form::On(const char* control, Event event, Handler handler) { handlers_[control][event] = std::move(handler); }

Handler Form::HandlerOf(const char* control, Event event) const {
  auto it = handlers_.find(control);
  if (it == handlers_.end()) return {};
  auto h = it->second.find(event);
  return h == it->second.end() ? Handler() : h->second;
}

void Form::OnNotify(const char* control, NotifyHandler handler) { notifyHandlers_[control] = std::move(handler); }

void Form::Raise(const char* control, Event event) {
  EventArgs args;
  Raise(control, event, args);
}

// The arguments go by reference because a handler can answer through them: WM_CLOSE reads cancel
// afterwards and WM_KEYDOWN reads keyCode. Without a handler they come back unchanged.
void Form::Raise(const char* control, Event event, EventArgs& args) {
  auto it = handlers_.find(control);
  if (it == handlers_.end()) return;
  auto h = it->second.find(event);
  if (h == it->second.end() || !h->second) return;
  Handler copy = h->second;  // a handler may replace itself
  copy(args);
}

void Form::Fire(ControlState& c, Event event, EventArgs& args) { Raise(c.spec.name, event, args); }

std::wstring Form::Text(const char* control) const {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return L"";
  std::wstring s(GetWindowTextLengthW(c->hwnd) + 1, L'\0');
  s.resize(GetWindowTextW(c->hwnd, s.data(), static_cast<int>(s.size())));
  return s;
}

void Form::SetText(const char* control, const std::wstring& text) {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return;
  if (c->spec.kind == Kind::DropDownList) {
    // Starting at -1 searches from the first entry. If no entry matches, the result is -1, and
    // CB_SETCURSEL with -1 clears the selection.
    const int i = static_cast<int>(
        SendMessageW(c->hwnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())));
    SendMessageW(c->hwnd, CB_SETCURSEL, i, 0);
    return;
  }
  SetWindowTextW(c->hwnd, text.c_str());
}

int Form::Value(const char* control) const {
  HWND h = Control(control);
  return h && SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void Form::SetValue(const char* control, int value) {
  if (HWND h = Control(control)) SendMessageW(h, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Form::Enable(const char* control, bool enabled) {
  if (HWND h = Control(control)) EnableWindow(h, enabled);
}

bool Form::SetPicture(const char* control, HBITMAP bitmap) {
  ControlState* c = Find(control);
  // A null bitmap, such as a failed load, is refused and the old picture stays.
  if (!c || !c->hwnd || !bitmap) return false;
  c->picture = bitmap;
  SendMessageW(c->hwnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  InvalidateRect(c->hwnd, nullptr, FALSE);
  return true;
}

bool Form::SetPictureByName(const char* control, const wchar_t* resourceName) {
  return SetPicture(control, BitmapByName(resourceName));
}

bool Form::SetPictureById(const char* control, UINT resourceId) { return SetPicture(control, BitmapById(resourceId)); }

HBITMAP Form::Picture(const char* control) const {
  ControlState* c = Find(control);
  return c ? c->picture : nullptr;
}

void Form::SetToolTip(const char* control, const std::wstring& text) {
  ControlState* c = Find(control);
  if (!c || !c->hwnd || !tooltip_) return;
  c->tip = text;
  TTTOOLINFOW ti{};
  // Here the tool is identified by the control's window handle, and TTF_SUBCLASS lets the tooltip
  // watch that window's mouse messages by itself.
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = hwnd_;
  ti.uId = reinterpret_cast<UINT_PTR>(c->hwnd);
  ti.lpszText = c->tip.data();
  SendMessageW(tooltip_, c->tipAdded ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  c->tipAdded = true;
}

std::wstring Form::ToolTip(const char* control) const {
  ControlState* c = Find(control);
  if (!c || !c->tipAdded || !tooltip_) return L"";
  // Read back from the tooltip control itself: what the user would see.
  wchar_t buffer[512] = {0};
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = hwnd_;
  ti.uId = reinterpret_cast<UINT_PTR>(c->hwnd);
  ti.lpszText = buffer;
  SendMessageW(tooltip_, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&ti));
  return buffer;
}

void Form::SetFont(const char* control, const wchar_t* face, double points, bool bold, BYTE charset, bool fixedPitch) {
  HWND h = Control(control);
  if (!h) return;
  LOGFONTW lf{};
  // Points are rounded to hundredths, and 7200 is 72 points times that 100. At 96 dpi, 8.25 points
  // give 825 * 96 / 7200 = 11. The minus sign asks for the character height without internal
  // leading.
  lf.lfHeight = -MulDiv(static_cast<int>(points * 100 + 0.5), dpi_, 7200);
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfCharSet = charset;
  lf.lfPitchAndFamily = charset == OEM_CHARSET || fixedPitch ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH;
  lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
  HFONT font = CreateFontIndirectW(&lf);
  if (!font) return;
  // The control does not own its font, so the form keeps each one until its destructor, even after
  // a later call has replaced it.
  fonts_.push_back(font);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void Form::SetBackgroundPicture(HBITMAP bitmap) {
  backgroundPicture_ = bitmap;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

int Form::ListCount(const char* control) const {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return 0;
  const UINT msg = c->spec.kind == Kind::DropDownList ? CB_GETCOUNT : LB_GETCOUNT;
  const LRESULT n = SendMessageW(c->hwnd, msg, 0, 0);
  // Both messages answer errors with a negative number, which is reported as an empty list.
  return n < 0 ? 0 : static_cast<int>(n);
}

// Returns the new line's index, which in a sorted list is its sorted place and not the end;
// negative on failure.
int Form::AddItem(const char* control, const std::wstring& text) {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return -1;
  const UINT msg = c->spec.kind == Kind::DropDownList ? CB_ADDSTRING : LB_ADDSTRING;
  return static_cast<int>(SendMessageW(c->hwnd, msg, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void Form::RemoveItem(const char* control, int index) {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return;
  SendMessageW(c->hwnd, c->spec.kind == Kind::DropDownList ? CB_DELETESTRING : LB_DELETESTRING, index, 0);
}

void Form::ClearList(const char* control) {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return;
  SendMessageW(c->hwnd, c->spec.kind == Kind::DropDownList ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
}

std::wstring Form::ListItem(const char* control, int index) const {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return L"";
  const bool combo = c->spec.kind == Kind::DropDownList;
  // An index out of range gives a negative length and so an empty string; otherwise the buffer
  // gets room for the terminator as well.
  const LRESULT n = SendMessageW(c->hwnd, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, index, 0);
  if (n < 0) return L"";
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  const LRESULT got =
      SendMessageW(c->hwnd, combo ? CB_GETLBTEXT : LB_GETTEXT, index, reinterpret_cast<LPARAM>(s.data()));
  s.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return s;
}

int Form::ListIndex(const char* control) const {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return -1;
  if (c->spec.kind == Kind::DropDownList) return static_cast<int>(SendMessageW(c->hwnd, CB_GETCURSEL, 0, 0));
  if (c->spec.flags & kMultiSelect) {
    // The line with the caret counts only when the list holds lines and one
    // has been made current (the caret of an untouched list is not).
    if (ListCount(control) == 0) return -1;
    if (SendMessageW(c->hwnd, LB_GETSELCOUNT, 0, 0) <= 0) return -1;
    // With several lines selected, this is the one with the caret, which need not be the first of
    // them.
    return static_cast<int>(SendMessageW(c->hwnd, LB_GETCARETINDEX, 0, 0));
  }
  const LRESULT i = SendMessageW(c->hwnd, LB_GETCURSEL, 0, 0);
  return i == LB_ERR ? -1 : static_cast<int>(i);
}

void Form::SetListIndex(const char* control, int index) {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return;
  if (c->spec.kind == Kind::DropDownList) {
    SendMessageW(c->hwnd, CB_SETCURSEL, index, 0);
  } else if (c->spec.flags & kMultiSelect) {
    // As an index, -1 addresses all the lines, so the old selection is cleared before the single
    // new one is set. A negative index stops there and leaves nothing selected.
    SendMessageW(c->hwnd, LB_SETSEL, FALSE, -1);
    if (index >= 0) {
      SendMessageW(c->hwnd, LB_SETSEL, TRUE, index);
      SendMessageW(c->hwnd, LB_SETCARETINDEX, index, FALSE);
    }
  } else {
    SendMessageW(c->hwnd, LB_SETCURSEL, index, 0);
  }
}

bool Form::Selected(const char* control, int index) const {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return false;
  if (c->spec.flags & kMultiSelect) return SendMessageW(c->hwnd, LB_GETSEL, index, 0) > 0;
  // The second test matters when nothing is selected: ListIndex is then -1 and would equal an
  // index of -1.
  return ListIndex(control) == index && index >= 0;
}

void Form::SetSelected(const char* control, int index, bool selected) {
  ControlState* c = Find(control);
  if (!c || !c->hwnd) return;
  if (c->spec.flags & kMultiSelect) {
    // Selecting another line leaves the current line where it was.
    const LRESULT caret = SendMessageW(c->hwnd, LB_GETCARETINDEX, 0, 0);
    SendMessageW(c->hwnd, LB_SETSEL, selected ? TRUE : FALSE, index);
    if (caret >= 0) SendMessageW(c->hwnd, LB_SETCARETINDEX, caret, FALSE);
  } else
    SendMessageW(c->hwnd, LB_SETCURSEL, selected ? index : -1, 0);
}

void Form::SetProgressRange(const char* control, int minimum, int maximum) {
  if (HWND h = Control(control)) SendMessageW(h, PBM_SETRANGE32, minimum, maximum);
}
void Form::SetProgress(const char* control, int value) {
  if (HWND h = Control(control)) SendMessageW(h, PBM_SETPOS, value, 0);
}
int Form::Progress(const char* control) const {
  HWND h = Control(control);
  return h ? static_cast<int>(SendMessageW(h, PBM_GETPOS, 0, 0)) : 0;
}

void Form::SetTreeImages(const char* control, ImageList* images) {
  if (HWND h = Control(control)) TreeView_SetImageList(h, images ? images->handle() : nullptr, TVSIL_NORMAL);
  // AddNode uses this pointer to turn image keys into indexes, so set the images before adding
  // nodes and keep the ImageList alive as long as they are in use.
  treeImages_[control] = images;
}

HTREEITEM Form::AddNode(const char* control, HTREEITEM parent, const std::wstring& text, const std::wstring& imageKey,
                        const std::wstring& selectedImageKey) {
  HWND h = Control(control);
  if (!h) return nullptr;
  ImageList* images = treeImages_[control];
  const int image = images && !imageKey.empty() ? images->IndexOf(imageKey) : -1;
  // Without a key for the selected state, the node keeps its normal image. An unknown key gives
  // -1, which falls back in the same way below.
  const int selected = images && !selectedImageKey.empty() ? images->IndexOf(selectedImageKey) : image;
  TVINSERTSTRUCTW ins{};
  ins.hParent = parent ? parent : TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT;
  // The structure is also used for reading text, hence the non-const pointer; an insert copies the
  // string and does not write to it.
  ins.item.pszText = const_cast<wchar_t*>(text.c_str());
  if (image >= 0) {
    ins.item.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.iImage = image;
    ins.item.iSelectedImage = selected >= 0 ? selected : image;
  }
  return reinterpret_cast<HTREEITEM>(SendMessageW(h, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

void Form::ClearTree(const char* control) {
  if (HWND h = Control(control)) TreeView_DeleteAllItems(h);
}

HTREEITEM Form::SelectedNode(const char* control) const {
  HWND h = Control(control);
  return h ? TreeView_GetSelection(h) : nullptr;
}

std::wstring Form::NodeText(const char* control, HTREEITEM item) const {
  HWND h = Control(control);
  if (!h || !item) return L"";
  wchar_t buffer[520] = {0};
  TVITEMW it{};
  it.mask = TVIF_TEXT;
  it.hItem = item;
  it.pszText = buffer;
  // Counts the terminator, so longer node texts come back cut to 519 characters.
  it.cchTextMax = 520;
  SendMessageW(h, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  return buffer;
}

EventArgs Form::MouseArgs(ControlState& c, WPARAM wp, LPARAM lp, int button) const {
  EventArgs a;
  a.button = button;
  a.shift = (wp & MK_SHIFT ? 1 : 0) | (wp & MK_CONTROL ? 2 : 0) | (GetKeyState(VK_MENU) < 0 ? 4 : 0);
  // The macro keeps the sign. Positions turn negative when a captured mouse is left of or above
  // the control: -10 pixels at 96 dpi become -150 twips.
  a.x = PixelsToTwips(GET_X_LPARAM(lp), dpi_);
  a.y = PixelsToTwips(GET_Y_LPARAM(lp), dpi_);
  return a;
}

LRESULT CALLBACK Form::FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Form* f = static_cast<Form*>(GetPropW(hwnd, kFormProp));
  if (!f) return DefWindowProcW(hwnd, msg, wp, lp);
  // The last message a window gets, by which time its children are already gone. Clearing the
  // handles here also covers a window that was not destroyed through Unload, and leaves the object
  // ready for another Create.
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, kFormProp);
    f->hwnd_ = nullptr;
    f->tooltip_ = nullptr;
    for (auto& c : f->controls_) {
      c->hwnd = nullptr;
      c->previous = nullptr;
      c->tipAdded = false;
      c->picture = nullptr;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return f->HandleForm(msg, wp, lp);
}

LRESULT Form::HandleForm(UINT msg, WPARAM wp, LPARAM lp) {
  bool handled = false;
  // WindowMessage sees each message first; when it sets handled, its answer is final and none of
  // the events below are raised for that message.
  const LRESULT own = WindowMessage(msg, wp, lp, handled);
  if (handled) return own;
  switch (msg) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wp);
      RECT r;
      GetClientRect(hwnd_, &r);
      if (backgroundPicture_) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, backgroundPicture_);
        BITMAP bm{};
        GetObject(backgroundPicture_, sizeof bm, &bm);
        SetStretchBltMode(dc, HALFTONE);
        // Stretches the whole picture over the client area, without keeping its proportions.
        StretchBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
      } else {
        FillRect(dc, &r, backgroundBrush_);
      }
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HWND child = reinterpret_cast<HWND>(lp);
      // Read-only edits come here too; they keep the system's look.
      wchar_t cls[16] = {0};
      GetClassNameW(child, cls, 16);
      if (lstrcmpiW(cls, L"EDIT") == 0) break;
      HDC dc = reinterpret_cast<HDC>(wp);
      SetBkColor(dc, spec_.background);
      SetBkMode(dc, TRANSPARENT);
      // The system paints the control's background with this brush and does not take ownership, so
      // the same one can be returned each time.
      return reinterpret_cast<LRESULT>(backgroundBrush_);
    }
    case WM_SETCURSOR:
      if (g_pointer == Pointer::Hourglass) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_MOUSEMOVE: {
      EventArgs a;
      a.x = PixelsToTwips(GET_X_LPARAM(lp), dpi_);
      a.y = PixelsToTwips(GET_Y_LPARAM(lp), dpi_);
      a.shift = ShiftState();
      Raise("Form", Event::MouseMove, a);
      break;
    }
    case WM_COMMAND: {
      ControlState* c = FindById(LOWORD(wp));
      // Commands from menus and accelerators carry no window handle and fail this test, so they go
      // on to the default procedure.
      if (!c || reinterpret_cast<HWND>(lp) != c->hwnd) break;
      EventArgs a;
      const int code = HIWORD(wp);
      switch (c->spec.kind) {
        case Kind::CommandButton:
        case Kind::CheckBox:
          if (code == BN_CLICKED) Fire(*c, Event::Click, a);
          break;
        case Kind::ListBox:
          if (code == LBN_SELCHANGE) Fire(*c, Event::Click, a);
          if (code == LBN_DBLCLK) Fire(*c, Event::DblClick, a);
          break;
        case Kind::DropDownList:
          if (code == CBN_SELCHANGE) Fire(*c, Event::Click, a);
          break;
        case Kind::TextBox:
        case Kind::PasswordBox:
        case Kind::MultiLineText:
          if (code == EN_CHANGE) Fire(*c, Event::Change, a);
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_NOTIFY: {
      NMHDR* nm = reinterpret_cast<NMHDR*>(lp);
      ControlState* c = FindById(static_cast<int>(nm->idFrom));
      if (!c || nm->hwndFrom != c->hwnd) break;
      auto it = notifyHandlers_.find(c->spec.name);
      if (it != notifyHandlers_.end() && it->second) {
        // Copied for the same reason as in Raise: the handler may replace itself while it runs.
        NotifyHandler h = it->second;
        // A non-zero answer goes straight back to the control and skips the tree events; zero lets
        // them follow.
        if (LRESULT r = h(nm)) return r;
      }
      if (c->spec.kind == Kind::TreeView) {
        EventArgs a;
        if (nm->code == NM_CLICK) Fire(*c, Event::Click, a);
        if (nm->code == NM_DBLCLK) Fire(*c, Event::DblClick, a);
      }
      return 0;
    }
    case WM_CLOSE: {
      EventArgs a;
      Raise("Form", Event::Unload, a);
      // A handler that sets cancel keeps the window open.
      if (a.cancel) return 0;
      Unload();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK Form::ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  ControlState* c = static_cast<ControlState*>(GetPropW(hwnd, kControlProp));
  if (!c || !c->previous) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    WNDPROC previous = c->previous;
    RemovePropW(hwnd, kControlProp);
    // The original procedure is put back before the final message is passed on, so nothing reaches
    // the state after the window has gone.
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    c->previous = nullptr;
    return CallWindowProcW(previous, hwnd, msg, wp, lp);
  }
  return c->form->HandleControl(*c, msg, wp, lp);
}

// Runs the line dragging first, then raises the events, and finally passes the message to the
// control's original procedure unless a case has answered it.
LRESULT Form::HandleControl(ControlState& c, UINT msg, WPARAM wp, LPARAM lp) {
  HWND h = c.hwnd;
  // Copied now because a handler may unload the form, which clears both fields in c.
  WNDPROC previous = c.previous;
  const bool picture = IsStaticKind(c.spec.kind);
  if (c.spec.kind == Kind::ListBox && (c.spec.flags & kDragLines)) {
    switch (msg) {
      case WM_LBUTTONDOWN:
        c.dragArmed = true;
        c.dragging = false;
        c.pressedAt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        break;
      case WM_MOUSEMOVE:
        if (c.dragArmed && (wp & MK_LBUTTON)) {
          const int dx = std::abs(GET_X_LPARAM(lp) - c.pressedAt.x);
          const int dy = std::abs(GET_Y_LPARAM(lp) - c.pressedAt.y);
          // Small movements within the system's drag distance still count as a plain click.
          if (!c.dragging && (dx > GetSystemMetrics(SM_CXDRAG) || dy > GetSystemMetrics(SM_CYDRAG))) {
            c.dragging = true;
            // With the mouse captured, the release arrives here even when it happens over another
            // control.
            SetCapture(h);
          }
          if (c.dragging) {
            // While a line is carried the list's own selection stays put.
            SetCursor(LoadCursor(nullptr, IDC_HAND));
            return 0;
          }
        }
        break;
      case WM_LBUTTONUP:
        if (c.dragging) {
          // Both flags are cleared before the event, so a DragDrop handler that runs messages does
          // not find the drag still active.
          c.dragging = false;
          c.dragArmed = false;
          if (GetCapture() == h) ReleaseCapture();
          POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
          ClientToScreen(h, &p);
          HWND under = WindowFromPoint(p);
          ControlState* target = nullptr;
          // The window under the mouse may be a child inside a control, so the search climbs until
          // it meets a known control or the form itself. A drop on the form or back on the same
          // list raises nothing.
          for (HWND w = under; w && w != hwnd_ && !target; w = GetParent(w)) target = FindByWindow(w);
          if (target && target != &c) {
            POINT q = p;
            ScreenToClient(target->hwnd, &q);
            EventArgs a;
            a.button = 1;
            // The drop position is measured in the target control, while source names the list the
            // line came from.
            a.x = PixelsToTwips(q.x, dpi_);
            a.y = PixelsToTwips(q.y, dpi_);
            a.source = c.spec.name;
            Fire(*target, Event::DragDrop, a);
          }
          // The DragDrop handler may have unloaded the form. Otherwise the release goes on below
          // as a normal MouseUp.
          if (!IsWindow(h)) return 0;
        }
        c.dragArmed = false;
        break;
      default:
        break;
    }
  }
  switch (msg) {
    case WM_NCHITTEST:
      // Pictures take the mouse even though statics are see-through.
      if (picture) return HTCLIENT;
      break;
    case WM_SETCURSOR:
      if (g_pointer == Pointer::Hourglass) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
      const int button = (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK)   ? 1
                         : (msg == WM_RBUTTONDOWN || msg == WM_RBUTTONDBLCLK) ? 2
                                                                              : 4;
      EventArgs a = MouseArgs(c, wp, lp, button);
      if (picture) {
        c.mouseHeld = true;
        c.heldButton = button;
        // Capture brings the release back to this picture even if the mouse has left it, so
        // mouseHeld gets cleared.
        SetCapture(h);
      }
      Fire(c, Event::MouseDown, a);
      // A double click on a picture gives MouseDown, MouseUp, Click, MouseDown, DblClick, MouseUp,
      // Click.
      if (picture && (msg == WM_LBUTTONDBLCLK)) {
        EventArgs d = a;
        Fire(c, Event::DblClick, d);
      }
      if (picture) return 0;
      break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      const int button = msg == WM_LBUTTONUP ? 1 : msg == WM_RBUTTONUP ? 2 : 4;
      EventArgs a = MouseArgs(c, wp, lp, button);
      // Saved before the flag is cleared, because the Click test comes after the MouseUp event.
      const bool wasHeld = c.mouseHeld;
      if (picture) {
        c.mouseHeld = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      Fire(c, Event::MouseUp, a);
      if (picture && wasHeld && button == 1) {
        // A click counts when the button is let go over the picture.
        RECT r;
        GetClientRect(h, &r);
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        // The MouseUp handler may have destroyed the picture, in which case no Click follows.
        if (PtInRect(&r, p) && IsWindow(h)) {
          EventArgs k;
          Fire(c, Event::Click, k);
        }
      }
      if (picture) return 0;
      break;
    }
    case WM_MOUSEMOVE: {
      // With several buttons down only one is reported: left before right, right before middle.
      EventArgs a = MouseArgs(c, wp, lp, (wp & MK_LBUTTON) ? 1 : (wp & MK_RBUTTON) ? 2 : (wp & MK_MBUTTON) ? 4 : 0);
      Fire(c, Event::MouseMove, a);
      break;
    }
    case WM_KEYDOWN: {
      EventArgs a;
      a.keyCode = static_cast<int>(wp);
      a.shift = ShiftState();
      Fire(c, Event::KeyDown, a);
      // A handler swallows the key by setting keyCode to 0. Changing it to another key has no
      // effect, since the original wParam is passed on.
      if (a.keyCode == 0) return 0;
      break;
    }
    default:
      break;
  }
  // The handlers above may have destroyed the control.
  if (!IsWindow(h)) return 0;
  return CallWindowProcW(previous, h, msg, wp, lp);
}

// Climbs from any window to the nearest one that carries the form property, so a control's handle
// works as well as the form's own.
Form* FormFromWindow(HWND hwnd) {
  while (hwnd) {
    if (Form* f = static_cast<Form*>(GetPropW(hwnd, kFormProp))) return f;
    hwnd = GetParent(hwnd);
  }
  return nullptr;
}

namespace {
bool Dispatch(MSG& m) {
  HWND top = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
  // Handles Tab, arrow and Enter navigation, but only when the root window is one of our forms; a
  // message consumed here must not be dispatched again.
  if (top && FormFromWindow(top) && IsDialogMessageW(top, &m)) return true;
  TranslateMessage(&m);
  DispatchMessageW(&m);
  return true;
}
}  // namespace

int RunMessageLoop() {
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) Dispatch(m);
  // The loop ends on WM_QUIT and also when GetMessageW reports an error with -1. After WM_QUIT,
  // wParam is the exit code given to PostQuitMessage.
  return static_cast<int>(m.wParam);
}

// Handles what is waiting and returns without blocking. Handlers can run inside this call, so the
// caller's form may be gone afterwards.
void DoEvents() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // Taking WM_QUIT out of the queue would hide it from RunMessageLoop, so it is posted again
      // with the same exit code.
      PostQuitMessage(static_cast<int>(m.wParam));
      return;
    }
    Dispatch(m);
  }
}

}  // namespace forms
