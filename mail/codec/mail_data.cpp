#include "mail_data.h"

#include <algorithm>
#include <string_view>

namespace vqmail {
namespace MailData {
namespace {

wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c; }

// `marker` is lower case.
bool MarkerAt(std::wstring_view line, size_t j, std::wstring_view marker) {
  if (line.size() - j < marker.size()) return false;
  for (size_t k = 0; k < marker.size(); ++k) {
    if (AsciiLower(line[j + k]) != marker[k]) return false;
  }
  return true;
}

}  // namespace

std::array<std::wstring, 4> ParseMailHeader(const std::wstring& raw) {
  static constexpr std::wstring_view kSubject = L"subject:";
  static constexpr std::wstring_view kFrom = L"from:";
  std::array<std::wstring, 4> result;
  const std::wstring_view text(raw);

  const size_t blank = text.find(L"\r\n\r\n");
  if (blank != std::wstring_view::npos) result[3] = std::wstring(text.substr(blank + 4));

  size_t lineStart = 0;
  while (lineStart <= text.size()) {
    const size_t lineEnd = std::min(text.find(L"\r\n", lineStart), text.size());
    const std::wstring_view line = text.substr(lineStart, lineEnd - lineStart);
    for (size_t j = 0; j < line.size(); ++j) {
      const wchar_t c = AsciiLower(line[j]);
      if (c == L's' && MarkerAt(line, j, kSubject)) {
        if (result[0].empty()) result[0] = std::wstring(line.substr(j + kSubject.size()));
      } else if (c == L'f' && result[2].empty() && MarkerAt(line, j, kFrom)) {
        // The value starts behind the marker wherever the marker stands, so
        // "X-Original-From: a" gives " a", not the line from its 6th letter.
        std::wstring_view value = line.substr(j + kFrom.size());
        const size_t angle = value.find(L'<');
        if (angle != std::wstring_view::npos) value = value.substr(angle);
        result[2] = std::wstring(value);
      }
    }
    if (!result[0].empty() && !result[2].empty()) break;
    if (lineEnd == text.size()) break;
    lineStart = lineEnd + 2;
  }

  std::replace(result[2].begin(), result[2].end(), L'<', L' ');
  std::replace(result[2].begin(), result[2].end(), L'>', L' ');
  return result;
}

}  // namespace MailData
}  // namespace vqmail
