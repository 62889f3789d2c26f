#include "qp.h"

#include "ansi_code_page.h"

#include <string_view>

namespace vqmail {
namespace QP {
namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

wchar_t AsciiUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - (L'a' - L'A') : c; }

}  // namespace

std::wstring DecodeQuotedPrintable(const std::wstring& text) {
  if (text.empty()) return {};
  const AnsiCodePage& page = CurrentAnsiCodePage();
  const std::wstring_view all(text);
  std::string bytes;
  bytes.reserve(text.size());
  size_t run = 0;  // start of the characters not yet converted
  size_t i = 0;
  while ((i = all.find(L'=', i)) != std::wstring_view::npos) {
    // Plain characters go through the code page a run at a time, which keeps
    // surrogate pairs and double-byte characters whole.
    if (i > run) bytes += page.ToAnsi(all.substr(run, i - run));
    int value = 0;
    size_t digits = 0;
    while (digits < 2 && i + 1 + digits < all.size()) {
      const int h = HexValue(all[i + 1 + digits]);
      if (h < 0) break;
      value = value * 16 + h;
      ++digits;
    }
    // A lone "=" is not an escape: dropping it with its neighbours (or
    // inventing a NUL byte) would corrupt text that was never encoded.
    bytes += digits == 0 ? '=' : static_cast<char>(value);
    i += 1 + digits;
    run = i;
  }
  if (run < all.size()) bytes += page.ToAnsi(all.substr(run));
  return page.FromAnsi(bytes);
}

std::wstring CutBeforeHtml(const std::wstring& text) {
  static const wchar_t kTag[] = L"<HTML>";
  constexpr size_t kTagLength = 6;
  if (text.size() < kTagLength) return text;
  for (size_t p = 0; p + kTagLength <= text.size(); ++p) {
    if (text[p] != L'<') continue;
    size_t k = 1;
    while (k < kTagLength && AsciiUpper(text[p + k]) == kTag[k]) ++k;
    if (k == kTagLength) return text.substr(p);
  }
  return text;
}

}  // namespace QP
}  // namespace vqmail
