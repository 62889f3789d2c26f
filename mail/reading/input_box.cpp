// The input box of the folder buttons: a prompt, a text box, OK and Cancel,
// at 100, 100 twips from the screen's corner, modal to its owner.
#include "input_box.h"

#include <vector>

namespace kxmail {
namespace {

constexpr int kPromptId = 100;
constexpr int kEditId = 101;

// Lives on the stack of ShowInputBox for as long as the dialog is open; BoxProc writes answer on
// OK only.
struct BoxState {
  std::wstring prompt;
  std::wstring answer;
};

// Each item template must start on a DWORD boundary, so an odd number of words gets one zero word:
// 33 become 34.
void Align(std::vector<WORD>& t) {
  if (t.size() % 2) t.push_back(0);
}

void AddText(std::vector<WORD>& t, const std::wstring& s) {
  for (wchar_t c : s) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
}

void AddItem(std::vector<WORD>& t, DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
             const std::wstring& text) {
  Align(t);
  DLGITEMTEMPLATE item{};
  item.style = style | WS_CHILD | WS_VISIBLE;
  item.x = x, item.y = y, item.cx = cx, item.cy = cy, item.id = id;
  const WORD* raw = reinterpret_cast<const WORD*>(&item);
  t.insert(t.end(), raw, raw + sizeof item / sizeof(WORD));
  // 0xFFFF says that the next word is a predefined class and not the start of a class name: 0x0080
  // is a button, 0x0081 an edit box, 0x0082 a static text.
  t.push_back(0xFFFF);
  t.push_back(cls);
  AddText(t, text);
  t.push_back(0);  // no creation data
}

INT_PTR CALLBACK BoxProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG has stored the pointer; some messages arrive before that.
  BoxState* s = reinterpret_cast<BoxState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      HDC dc = GetDC(dlg);
      const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
      ReleaseDC(dlg, dc);
      // 1440 twips make an inch, so 100 twips at 96 dpi come to 7 pixels after rounding.
      const int at = MulDiv(100, dpi, 1440);
      SetWindowPos(dlg, nullptr, at, at, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        if (LOWORD(wp) == IDOK && s) {
          const int n = GetWindowTextLengthW(GetDlgItem(dlg, kEditId));
          // One character extra for the terminator, which the resize below cuts off again.
          std::wstring text(static_cast<size_t>(n) + 1, L'\0');
          GetDlgItemTextW(dlg, kEditId, text.data(), n + 1);
          text.resize(static_cast<size_t>(n));
          s->answer = text;
        }
        EndDialog(dlg, LOWORD(wp));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

std::wstring ShowInputBox(HWND owner, const std::wstring& prompt, const std::wstring& title) {
  std::vector<WORD> t;
  DLGTEMPLATE head{};
  head.style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Must equal the number of AddItem calls below.
  head.cdit = 4;
  head.cx = 240;
  head.cy = 70;
  const WORD* raw = reinterpret_cast<const WORD*>(&head);
  t.insert(t.end(), raw, raw + sizeof head / sizeof(WORD));
  t.push_back(0);  // no menu
  t.push_back(0);  // default class
  AddText(t, title);
  // DS_SETFONT makes the point size and the face name part of the header; without that style they
  // must go.
  t.push_back(8);
  AddText(t, L"MS Shell Dlg");
  AddItem(t, SS_LEFT, 7, 7, 170, 30, kPromptId, 0x0082, prompt);
  AddItem(t, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 48, 226, 14, kEditId, 0x0081, L"");
  AddItem(t, BS_DEFPUSHBUTTON | WS_TABSTOP, 183, 6, 50, 14, IDOK, 0x0080, L"OK");
  AddItem(t, BS_PUSHBUTTON | WS_TABSTOP, 183, 23, 50, 14, IDCANCEL, 0x0080, L"Cancel");
  Align(t);
  BoxState state{prompt, L""};
  const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(t.data()),
                                            owner, BoxProc, reinterpret_cast<LPARAM>(&state));
  // A dialog that could not be created also gives "", so the caller cannot tell failure, cancel
  // and an empty answer apart.
  return r == IDOK ? state.answer : std::wstring();
}

}  // namespace kxmail
