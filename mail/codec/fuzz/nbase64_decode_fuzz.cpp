// NBase64::Decode on any text, checked against a plain character-by-character
// reading of the same rules; whatever decodes must survive a round trip.
#include "fuzz_text.h"
#include "nbase64.h"

#include <string>

namespace {

using vqmail::fuzz::TextFrom;

// Blanks, tabs, CR, LF ignored; groups of four; "=" only completing the
// last group. Answers false for invalid text.
bool ReferenceDecode(const std::wstring& text, std::string& out) {
  static const std::wstring kAlphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring s;
  for (wchar_t c : text) {
    if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') s += c;
  }
  if (s.size() % 4 != 0) return false;
  for (size_t g = 0; g < s.size(); g += 4) {
    const bool lastGroup = g + 4 == s.size();
    int pads = 0;
    unsigned v[4];
    for (int k = 0; k < 4; ++k) {
      const wchar_t c = s[g + k];
      if (c == L'=') {
        if (!lastGroup || k < 2) return false;
        ++pads;
        v[k] = 0;
        continue;
      }
      if (pads > 0) return false;
      const size_t p = kAlphabet.find(c);
      if (p == std::wstring::npos || c == 0) return false;
      v[k] = static_cast<unsigned>(p);
    }
    const unsigned x = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(x >> 16);
    if (pads < 2) out += static_cast<char>((x >> 8) & 0xFF);
    if (pads < 1) out += static_cast<char>(x & 0xFF);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqmail::UseAnsiCodePage(&vqmail::Windows1252CodePage());
  const std::wstring text = TextFrom(data, size);
  vqmail::NBase64 codec;
  const std::wstring decoded = codec.Decode(text);
  std::string expected;
  const bool valid = ReferenceDecode(text, expected);
  if (text.empty()) {
    FUZZ_CHECK(decoded.empty() && codec.LastErrorCode() == 0);
    return 0;
  }
  FUZZ_CHECK(valid == (codec.LastErrorCode() == 0));
  if (!valid) {
    FUZZ_CHECK(decoded.empty());
    FUZZ_CHECK(!codec.LastErrorDescription().empty());
    return 0;
  }
  FUZZ_CHECK(vqmail::ToAnsi(decoded) == expected);
  // Decoded text encodes into the layout and back to itself.
  const std::wstring again = codec.Encode(decoded);
  FUZZ_CHECK(codec.Decode(again) == decoded);
  FUZZ_CHECK(codec.LastErrorCode() == 0);
  return 0;
}
