// Which dialog the lock screen brings to the front: the one deepest in the
// chain of windows the lock owns, so a dialog over the lock stays usable.
#pragma once

#include <windows.h>

// Steps from `window` up its owners to `lock` (0 for the lock itself), or -1
// when the chain ends elsewhere.
int WindowDepthBelow(HWND window, HWND lock);

// Of all top-level dialog windows ("#32770"), the first with the greatest
// depth below `lock`; nullptr when there is none (not even the lock).
HWND DeepestDialogOf(HWND lock);
