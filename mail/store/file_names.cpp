/*
 * Turns text from outside into single file or folder names that Windows accepts, and tests whether
 * a name already is one. RefusedChar and IsDeviceName hold the rules that the public functions
 * share. SafeLeafName repairs step by step and puts its result through IsSafeLeafName before
 * returning it, while MessageFileName only replaces and cuts, because its result still gets an
 * extension.
 */
#include "file_names.h"

#include <array>

namespace vqmail {
namespace {

wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - (L'a' - L'A') : c; }

bool RefusedChar(wchar_t c) {
  return c < 0x20 || c == 0x7F || c == L'"' || c == L'*' || c == L'/' || c == L':' || c == L'<' || c == L'>' ||
         c == L'?' || c == L'\\' || c == L'|';
}

std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = AsciiUpper(c);
  return s;
}

void TrimBlanks(std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(L' ') + 1);
  text.erase(0, first);
}

void DropTrailingDotsAndBlanks(std::wstring& s) {
  while (!s.empty() && (s.back() == L'.' || s.back() == L' ')) s.pop_back();
}

// Cuts `s` to `limit` characters, keeping an extension of up to 10
// characters after the cut so a saved attachment still opens as its kind.
std::wstring CutKeepingExtension(const std::wstring& s, size_t limit) {
  if (s.size() <= limit) return s;
  const size_t dot = s.rfind(L'.');
  // The dot counts in the 11. A leading dot is not taken as an extension, and at least one
  // character of the stem must fit. With a limit of 120, a 130-character name ending in ".pdf"
  // keeps its first 116 characters and ".pdf".
  if (dot != std::wstring::npos && dot > 0 && s.size() - dot <= 11 && s.size() - dot < limit) {
    const std::wstring ext = s.substr(dot);
    return s.substr(0, limit - ext.size()) + ext;
  }
  return s.substr(0, limit);
}

}  // namespace

bool IsDeviceName(const std::wstring& name) {
  // Windows takes the part before the first dot, trailing blanks dropped.
  std::wstring base = Upper(name.substr(0, name.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  static const std::array<const wchar_t*, 6> kPlain = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* d : kPlain) {
    if (base == d) return true;
  }
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    const wchar_t n = base[3];
    // Digits 1-9 and the superscript digits Windows also accepts.
    if ((n >= L'1' && n <= L'9') || n == 0xB9 || n == 0xB2 || n == 0xB3) return true;
  }
  return false;
}

bool IsSafeLeafName(const std::wstring& name) {
  if (name.empty() || name.size() > kMaxLeafName || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (RefusedChar(c)) return false;
  }
  if (name.back() == L'.' || name.back() == L' ') return false;
  return !IsDeviceName(name);
}

std::wstring SafeLeafName(const std::wstring& name, const std::wstring& fallback) {
  std::wstring s = name;
  const size_t sep = s.find_last_of(L"/\\");
  if (sep != std::wstring::npos) s.erase(0, sep + 1);
  const size_t colon = s.find_last_of(L':');  // "c:name" names a drive's current folder
  if (colon != std::wstring::npos) s.erase(0, colon + 1);
  for (auto& c : s) {
    if (RefusedChar(c)) c = L'_';
  }
  TrimBlanks(s);
  DropTrailingDotsAndBlanks(s);
  if (s.find_first_not_of(L'.') == std::wstring::npos) s.clear();
  if (IsDeviceName(s)) s.insert(0, 1, L'_');
  // Comes after the "_" for device names, so that character counts towards the limit. The cut can
  // leave a dot or blank at the end, which is why these are dropped a second time.
  s = CutKeepingExtension(s, kMaxLeafName);
  DropTrailingDotsAndBlanks(s);
  if (!IsSafeLeafName(s)) return fallback;
  return s;
}

std::wstring MessageFileName(const std::wstring& subject) {
  std::wstring s = subject;
  TrimBlanks(s);
  // Of these six only "'" would get past RefusedChar in the next loop.
  for (wchar_t from : {L'"', L'\'', L'/', L'\\', L':', L'|'}) {
    for (auto& c : s) {
      if (c == from) c = L'_';
    }
  }
  for (auto& c : s) {
    if (RefusedChar(c)) c = L'_';
  }
  if (IsDeviceName(s)) s.insert(0, 1, L'_');
  constexpr size_t kExtension = 4;  // ".eml"
  // Leaves at most 116 characters. A dot or blank at the end may stay, since ".eml" follows it.
  if (s.size() > kMaxLeafName - kExtension) s.resize(kMaxLeafName - kExtension);
  return s;
}

}  // namespace vqmail
