// Fuzz input as text: the first byte picks how the rest is read, either as
// bytes of the Windows-1252 page or as 16-bit characters (any code unit,
// surrogates and NUL included).
#pragma once

#include "ansi_code_page.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vqmail::fuzz {

inline std::wstring TextFrom(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const bool wide = data[0] & 1;
  ++data;
  --size;
  if (!wide) return Windows1252CodePage().FromAnsi(std::string(reinterpret_cast<const char*>(data), size));
  std::wstring text(size / 2, L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return text;
}

// A failed property: abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

}  // namespace vqmail::fuzz
