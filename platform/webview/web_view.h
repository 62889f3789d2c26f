// The web view: a child window that shows one local page file. Navigation
// is asynchronous, as a browser control's is: the page is read when the
// window next handles its messages, so files written just after the call
// are in place. Pictures are read only from the page's own folder; nothing
// is fetched from a network, links are shown but never followed, and
// scripts and other active content never run.
#pragma once

#include <windows.h>

#include <string>

#include "page_layout.h"

namespace vqweb {

extern const char kWebViewClassName[];  // "VQWebView"

// Registers the window class (once per process; later calls do nothing).
bool RegisterWebView();
HWND CreateWebView(HWND parent, int x, int y, int width, int height, int id);

// Asks the view to show the page file at `path` (an empty path clears it).
void WebViewNavigate(HWND view, const std::wstring& path);

// What the view shows now; null before a page has loaded.
const PageLayout* WebViewLayout(HWND view);
std::wstring WebViewTitle(HWND view);
int WebViewScrollY(HWND view);

// The picture file an image reference names, when it is a file right inside
// `pageFolder` (absolute, relative or a file: address); false for anything
// else (other folders, network paths, web addresses).
bool ResolvePicturePath(const std::wstring& pageFolder, const std::wstring& src, std::wstring& path);

}  // namespace vqweb
