#include "window_depth.h"

#include <cstring>

namespace {

struct DeepestDialog {
  HWND lock;
  HWND window;
  int depth;
};

BOOL CALLBACK KeepDeepest(HWND window, LPARAM p) {
  auto* search = reinterpret_cast<DeepestDialog*>(p);
  char cls[16] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (std::strcmp(cls, "#32770") == 0) {
    const int depth = WindowDepthBelow(window, search->lock);
    // Only a deeper window replaces the one kept.
    if (depth > search->depth) {
      search->window = window;
      search->depth = depth;
    }
  }
  return TRUE;
}

}  // namespace

int WindowDepthBelow(HWND window, HWND lock) {
  int depth = 0;
  HWND last = window;
  // Owner chains are short; the bound guards against a cycle.
  for (HWND up = GetParent(window); up && depth < 64; up = GetParent(up)) {
    last = up;
    ++depth;
  }
  return last == lock ? depth : -1;
}

HWND DeepestDialogOf(HWND lock) {
  DeepestDialog search{lock, nullptr, -1};
  EnumWindows(KeepDeepest, reinterpret_cast<LPARAM>(&search));
  return search.window;
}
