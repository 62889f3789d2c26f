// A standard message box made wide enough to show its whole caption (a box
// is sized to its text and buttons only, so a long title is cut).
#pragma once

#include <windows.h>

int MessageBoxFittingCaption(HWND owner, const char* text, const char* caption, UINT type);

// Width a window needs to show `caption` whole in its title bar, with the
// system-menu icon, the close button and its frame.
int CaptionFitWidth(HWND window, const char* caption);
