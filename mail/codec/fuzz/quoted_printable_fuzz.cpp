// DecodeQuotedPrintable and CutBeforeHtml on any text, against plain
// character-by-character readings of their rules (Windows-1252 page).
#include "fuzz_text.h"
#include "qp.h"

namespace {

// Answers 0 to 15, or -1 for anything that is not an ASCII hex digit.
int Hex(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Collects bytes first and converts them to text in one go at the end, so escaped and plain
// characters pass through the same page.
std::wstring ReferenceQp(const std::wstring& t) {
  const vqmail::AnsiCodePage& page = vqmail::Windows1252CodePage();
  std::string bytes;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != L'=') {
      bytes += page.ToAnsi(t.substr(i, 1));
      ++i;
      continue;
    }
    const int h1 = i + 1 < t.size() ? Hex(t[i + 1]) : -1;
    // An "=" with no hex digit behind it stays as it is, and reading resumes at the very next
    // character.
    if (h1 < 0) {
      bytes += '=';
      ++i;
      continue;
    }
    const int h2 = i + 2 < t.size() ? Hex(t[i + 2]) : -1;
    // A lone digit counts as the whole value: "=41" gives byte 0x41, "=4G" gives byte 4 and then
    // "G".
    bytes += static_cast<char>(h2 < 0 ? h1 : h1 * 16 + h2);
    i += h2 < 0 ? 2 : 3;
  }
  return page.FromAnsi(bytes);
}

wchar_t Upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? c - 32 : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqmail::UseAnsiCodePage(&vqmail::Windows1252CodePage());
  const std::wstring text = vqmail::fuzz::TextFrom(data, size);
  const std::wstring decoded = vqmail::QP::DecodeQuotedPrintable(text);
  FUZZ_CHECK(decoded == ReferenceQp(text));
  FUZZ_CHECK(decoded.size() <= text.size());

  const std::wstring cut = vqmail::QP::CutBeforeHtml(text);
  std::wstring upper(text);
  for (auto& c : upper) c = Upper(c);
  const size_t p = upper.find(L"<HTML>");
  // Upper maps one character to one character, so a position found in `upper` is valid in `text`.
  FUZZ_CHECK(cut == (p == std::wstring::npos ? text : text.substr(p)));
  return 0;
}
