// Names that come from a message (subjects, attachment names, Content-IDs)
// or from the user (folder names) and end up as file or folder names.
#pragma once

#include <string>

namespace vqmail {

// Longest name (in characters, extension included) the store and the
// viewer give a file they make from outside text. With the program folder
// and the store's folders in front it keeps paths well inside MAX_PATH.
constexpr size_t kMaxLeafName = 120;

// The store's message file name for a subject, without ".eml": blanks
// trimmed at both ends, then double quote, "'", "/", "\", ":" and "|" each
// replaced by "_" (in this order). Characters no Windows file name can hold
// (control characters, "*", "?", "<", ">") become "_" too, a device name
// ("CON", "LPT1", ...) gets a "_" in front, and the result is cut to leave
// room for ".eml" within kMaxLeafName. An empty subject gives "".
std::wstring MessageFileName(const std::wstring& subject);

// True when `name` is one plain file or folder name inside its folder on
// Windows and elsewhere: not empty, not "." or "..", no separator, drive
// colon or other character Windows refuses, no device name, no trailing
// dot or blank (Windows would drop them and reach another name), at most
// kMaxLeafName characters.
bool IsSafeLeafName(const std::wstring& name);

// `name` made safe as IsSafeLeafName asks: only its last path element is
// kept, refused characters become "_", a device name gets a "_" in front,
// trailing dots and blanks go, a long name is cut keeping a short
// extension; `fallback` when nothing usable is left.
std::wstring SafeLeafName(const std::wstring& name, const std::wstring& fallback);

// True for the names Windows reserves for devices, with or without an
// extension ("CON", "nul.txt", "COM1", "CONIN$", ...), in any case.
bool IsDeviceName(const std::wstring& name);

}  // namespace vqmail
