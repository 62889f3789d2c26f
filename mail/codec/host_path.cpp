/*
 * Converts wide paths to the host's form and back, and joins a folder with a name. Windows passes
 * wide strings straight through; other hosts encode each wide character as one to four UTF-8 bytes
 * and decode them again on the way back.
 */
#include "host_path.h"

namespace vqmail {

#if defined(_WIN32)
std::filesystem::path ToHostPath(const std::wstring& path) { return std::filesystem::path(path); }
std::wstring FromHostPath(const std::filesystem::path& path) { return path.wstring(); }
#else
std::filesystem::path ToHostPath(const std::wstring& path) {
  std::string out;
  for (wchar_t wc : path) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return std::filesystem::path(out);
}

std::wstring FromHostPath(const std::filesystem::path& path) {
  const std::string s = path.string();
  std::wstring out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // `n` is the number of bytes that follow the lead byte; -1 marks a byte that can't start a
    // sequence.
    int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // The second test catches a sequence cut off by the end of the string, before the loop below
    // reads its bytes.
    if (n < 0 || i + n >= s.size()) {
      out += static_cast<wchar_t>(b);  // not UTF-8: the byte as it is
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload: five bits for n = 1, four for 2, three for 3. C3 A9
    // gives (3 << 6) | 0x29 = 0xE9.
    uint32_t c = n == 0 ? b : (b & (0x3F >> n));
    for (int k = 1; k <= n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += static_cast<wchar_t>(c);
    i += n + 1;
  }
  return out;
}
#endif

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  // Without this, an empty folder would put a separator in front of the name and turn a relative
  // path into one from the root.
  if (folder.empty()) return name;
  const wchar_t last = folder.back();
  if (last == L'\\' || last == L'/') return folder + name;
  return folder + kPathSeparator + name;
}

}  // namespace vqmail
