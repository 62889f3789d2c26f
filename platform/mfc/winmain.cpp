// The entry point of every program built on the layer: linked into each
// program directly, since the C runtime looks for WinMain after the
// program's own libraries have been searched.
#include "app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdLine, int cmdShow) {
  return AfxWinMain(instance, cmdLine, cmdShow);
}
