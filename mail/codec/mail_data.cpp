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
  std::array<std::wstring, 4> result;
  ParseMailHeader(raw, result);
  return result;
}

void ParseMailHeader(const std::wstring& raw, std::array<std::wstring, 4>& result) {
  static constexpr std::wstring_view kSubject = L"subject:";
  static constexpr std::wstring_view kFrom = L"from:";
  const std::wstring_view text(raw);
  for (std::wstring& element : result) element.clear();

  // Assigned, not constructed: a large body reuses the room of the last one.
  const size_t blank = text.find(L"\r\n\r\n");
  if (blank != std::wstring_view::npos) result[3].assign(text.substr(blank + 4));

  // Both markers end in ":" and hold no line break, so every match is found
  // at a colon and lies within one line; colons come in text order, so the
  // first match of each marker is the first the line-by-line reading meets.
  const auto restOfLine = [&](size_t from) {
    const size_t end = std::min(text.find(L"\r\n", from), text.size());
    return text.substr(from, end - from);
  };
  for (size_t colon = text.find(L':'); colon != std::wstring_view::npos; colon = text.find(L':', colon + 1)) {
    const size_t subjectAt = colon + 1 - kSubject.size();
    const size_t fromAt = colon + 1 - kFrom.size();
    if (result[0].empty() && colon + 1 >= kSubject.size() && MarkerAt(text, subjectAt, kSubject)) {
      result[0].assign(restOfLine(colon + 1));
    } else if (result[2].empty() && colon + 1 >= kFrom.size() && MarkerAt(text, fromAt, kFrom)) {
      // The value starts behind the marker wherever the marker stands, so
      // "X-Original-From: a" gives " a", not the line from its 6th letter.
      std::wstring_view value = restOfLine(colon + 1);
      const size_t angle = value.find(L'<');
      if (angle != std::wstring_view::npos) value = value.substr(angle);
      result[2].assign(value);
    }
    if (!result[0].empty() && !result[2].empty()) break;
  }

  std::replace(result[2].begin(), result[2].end(), L'<', L' ');
  std::replace(result[2].begin(), result[2].end(), L'>', L' ');
}

}  // namespace MailData
}  // namespace vqmail
