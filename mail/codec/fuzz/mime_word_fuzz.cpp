// DecodeMimeWord on any text: never fails, never grows the text, leaves a
// text without "=?" trimmed and otherwise alone, and decodes every word it
// is given in a well-formed frame.
#include "fuzz_text.h"
#include "base64_text.h"
#include "module2.h"

#include <string>

namespace {

std::wstring Trimmed(const std::wstring& t) {
  const size_t a = t.find_first_not_of(L' ');
  if (a == std::wstring::npos) return {};
  return t.substr(a, t.find_last_not_of(L' ') - a + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vqmail::Module2::DecodeMimeWord;
  vqmail::UseAnsiCodePage(&vqmail::Windows1252CodePage());
  const std::wstring text = vqmail::fuzz::TextFrom(data, size);
  const std::wstring decoded = DecodeMimeWord(text);
  const std::wstring t = Trimmed(text);
  FUZZ_CHECK(decoded.size() <= t.size());
  if (t.find(L"=?") == std::wstring::npos) FUZZ_CHECK(decoded == t);

  // The same bytes as the payload of a B word and of a Q word.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::wstring q;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    q += L'=';
    q += static_cast<wchar_t>(kHex[b >> 4]);
    q += static_cast<wchar_t>(kHex[b & 15]);
  }
  const std::wstring expected = vqmail::Windows1252CodePage().FromAnsi(bytes);
  FUZZ_CHECK(DecodeMimeWord(L"=?x?Q?" + q + L"?=") == expected);
  std::string b64;
  vqmail::AppendBase64Text(bytes, b64);
  std::wstring wb64;
  for (char c : b64) {
    if (c != '\n') wb64 += static_cast<wchar_t>(c);
  }
  FUZZ_CHECK(DecodeMimeWord(L" =?utf-8?B?" + wb64 + L"?= ") == expected);
  return 0;
}
