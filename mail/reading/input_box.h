// A modal input box: the typed text, or "" when cancelled.
#pragma once

#include <windows.h>

#include <string>

namespace kxmail {

std::wstring ShowInputBox(HWND owner, const std::wstring& prompt, const std::wstring& title);

}  // namespace kxmail
