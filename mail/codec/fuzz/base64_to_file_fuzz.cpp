// The decoder behind Base64DecodeToFile: any text is safe, and the fuzz
// bytes laid out in lines of any length, with CR LF or LF, come back whole.
#include "base64_text.h"
#include "fuzz_text.h"
#include "module2.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vqmail::Module2::Base64DecodeBytes;
  vqmail::UseAnsiCodePage(&vqmail::Windows1252CodePage());
  const std::wstring text = vqmail::fuzz::TextFrom(data, size);
  const std::string any = Base64DecodeBytes(text);
  FUZZ_CHECK(any.size() <= (text.size() + 3) / 4 * 3);

  // Strictly valid Base64 with no blanks decodes as the strict decoder says.
  std::string narrow;
  bool ascii = true;
  for (wchar_t c : text) {
    ascii = ascii && static_cast<uint32_t>(c) < 0x80 && c != L' ' && c != L'\t';
    narrow += static_cast<char>(c);
  }
  std::string strict;
  if (ascii && !text.empty() && vqmail::AppendBase64Bytes(narrow, strict, nullptr)) {
    FUZZ_CHECK(any == strict);
  }

  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t lineLength = 1 + data[0] % 100;
  const bool crlf = data[0] & 0x80;
  std::string flat;
  vqmail::AppendBase64Text(bytes, flat);
  std::wstring laid;
  size_t column = 0;
  for (char c : flat) {
    if (c == '\n') continue;
    if (column == lineLength) {
      laid += crlf ? L"\r\n" : L"\n";
      column = 0;
    }
    laid += static_cast<wchar_t>(c);
    ++column;
  }
  FUZZ_CHECK(Base64DecodeBytes(laid) == bytes);
  return 0;
}
