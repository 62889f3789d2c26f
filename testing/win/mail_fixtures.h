// Attachments for test messages, built independently of the mail codec so
// that a fault there cannot hide in the expected text.
#pragma once

#include <cstdint>
#include <string>

namespace vqtest {

// Base64 of `bytes` in lines of 76 characters joined by CR LF.
inline std::wstring Base64Lines(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::wstring flat;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    flat += kAlphabet[(n >> 18) & 63];
    flat += kAlphabet[(n >> 12) & 63];
    flat += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : L'=';
    flat += i + 2 < bytes.size() ? kAlphabet[n & 63] : L'=';
  }
  std::wstring out;
  for (size_t i = 0; i < flat.size(); i += 76) out += (i ? L"\r\n" : L"") + flat.substr(i, 76);
  return out;
}

// A 24-bit BMP of one colour; `width` * 3 must be a multiple of 4 (no row padding).
inline std::string SolidBmp(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  std::string s(54 + width * 3 * height, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
  };
  s[0] = 'B', s[1] = 'M';
  put32(2, static_cast<uint32_t>(s.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  s[26] = 1, s[28] = 24;
  for (size_t i = 54; i + 2 < s.size(); i += 3) {
    s[i] = static_cast<char>(blue);
    s[i + 1] = static_cast<char>(green);
    s[i + 2] = static_cast<char>(red);
  }
  return s;
}

}  // namespace vqtest
