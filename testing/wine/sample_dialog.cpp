// A small dialog program: the fixture for the program-driver's own tests.
#include <windows.h>

#include "sample_dialog.h"

static INT_PTR CALLBACK SampleProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextA(dlg, IDC_SAMPLE_EDIT, "hello");
      // TRUE lets the system give the focus to the first control that can take it.
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_SAMPLE_COPY: {
          // Text beyond 255 characters is cut, as the last byte is kept for the terminator.
          char text[256] = {};
          GetDlgItemTextA(dlg, IDC_SAMPLE_EDIT, text, sizeof text);
          SetDlgItemTextA(dlg, IDC_SAMPLE_ECHO, text);
          return TRUE;
        }
        case IDOK:
          // The second argument becomes the result of DialogBoxParamA and so the exit code: 7
          // here, 9 for Cancel.
          EndDialog(dlg, SAMPLE_EXIT_OK);
          return TRUE;
        case IDCANCEL:
          EndDialog(dlg, SAMPLE_EXIT_CANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return static_cast<int>(DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SAMPLE), nullptr, SampleProc, 0));
}
