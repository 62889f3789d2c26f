// Helpers shared by the codec tests: a scratch folder, whole-file reads and
// writes, a code page swap for one test, and a double-byte code page.
#pragma once

#include "ansi_code_page.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace vqmail::testing_support {

namespace fs = std::filesystem;

class ScratchFolder : public test::ScratchFolder {
 public:
  ScratchFolder() : test::ScratchFolder("mailcodec-") {}
  std::wstring WidePath(const std::string& name) const { return Path(name).wstring(); }
};

inline bool Exists(const fs::path& p) { return fs::exists(p); }

using test::ReadAll;
using test::WriteAll;

inline std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& c : s) c = static_cast<char>(byte(rng));
  return s;
}

// Bytes as text, one character per byte value (Latin-1); used only for
// inputs and expectations written in bytes.
inline std::wstring Latin1(const std::string& bytes) {
  std::wstring w(bytes.size(), L'\0');
  for (size_t i = 0; i < bytes.size(); ++i) w[i] = static_cast<unsigned char>(bytes[i]);
  return w;
}

class ScopedCodePage {
 public:
  explicit ScopedCodePage(const AnsiCodePage& page) { UseAnsiCodePage(&page); }
  ~ScopedCodePage() { UseAnsiCodePage(nullptr); }
  ScopedCodePage(const ScopedCodePage&) = delete;
  ScopedCodePage& operator=(const ScopedCodePage&) = delete;
};

// A small double-byte code page: ASCII as itself, and the characters
// U+4E00..U+4EBE as lead byte 0x81 and trail byte 0x40 + (c & 0xFF); as in
// real double-byte pages, some trail bytes are ASCII letters ("A" for
// U+4E01). Anything else is "?".
class TestDoubleByteCodePage final : public AnsiCodePage {
 public:
  std::string ToAnsi(std::wstring_view text) const override {
    std::string out;
    for (wchar_t c : text) {
      if (static_cast<uint32_t>(c) < 0x80) {
        out += static_cast<char>(c);
      } else if (c >= 0x4E00 && c <= 0x4EBE) {
        out += '\x81';
        out += static_cast<char>(0x40 + (c & 0xFF));
      } else {
        out += '?';
      }
    }
    return out;
  }
  std::wstring FromAnsi(std::string_view bytes) const override {
    std::wstring out;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x80) {
        out += static_cast<wchar_t>(b);
      } else if (b == 0x81 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x40) {
        out += static_cast<wchar_t>(0x4E00 + static_cast<unsigned char>(bytes[i + 1]) - 0x40);
        ++i;
      } else {
        out += static_cast<wchar_t>(0x30FB);  // what the platform gives for a lone lead byte
      }
    }
    return out;
  }
};

}  // namespace vqmail::testing_support
