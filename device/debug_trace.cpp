#include "debug_trace.h"

#include <windows.h>

#include "debug_record.h"

namespace {

const char kViewerClass[] = "WXDebugForm";
const char kViewerCaption[] = "Norvel's Debug Window";

// One record and one viewer handle per process; the viewer, once found,
// is not looked up again.
vqdev::DebugRecord g_record;
HWND g_viewer = nullptr;

}  // namespace

int DebugTrace(const char* message, int wParam, const char* tag, int value) {
  if (!g_viewer) {
    g_viewer = FindWindowA(kViewerClass, kViewerCaption);
    if (!g_viewer) return 0;
  }
  vqdev::FillDebugRecord(g_record, tag, message, value);
  COPYDATASTRUCT data;
  data.dwData = 1;
  data.cbData = vqdev::kDebugRecordSize;
  data.lpData = g_record.data();
  SendMessageA(g_viewer, WM_COPYDATA, static_cast<WPARAM>(wParam), reinterpret_cast<LPARAM>(&data));
  return 1;
}
