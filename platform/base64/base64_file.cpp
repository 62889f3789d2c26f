/*
 * Turns bytes into Base64 lines, from memory or from file to file. Both public functions use one
 * line encoder, which puts the break before a line instead of after it, so the output never ends
 * in CR LF. The file version reads block by block and passes on whether a block is the first.
 */
#include "base64_file.h"

#include <cstdio>
#include <vector>

namespace vqbase64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineBytes = 57;  // 76 characters

// Encodes whole lines of input; `first` tells whether a line break goes
// in front of the first line.
void EncodeLines(const unsigned char* in, size_t n, bool first, std::string& out) {
  for (size_t line = 0; line < n; line += kLineBytes) {
    if (!(first && line == 0)) out.append("\r\n");
    const size_t end = line + kLineBytes < n ? line + kLineBytes : n;
    size_t i = line;
    for (; i + 3 <= end; i += 3) {
      const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
      out.push_back(kAlphabet[v >> 18]);
      out.push_back(kAlphabet[(v >> 12) & 63]);
      out.push_back(kAlphabet[(v >> 6) & 63]);
      out.push_back(kAlphabet[v & 63]);
    }
    // One or two bytes are left: one gives two characters and "==", two give three and "=".
    if (i < end) {
      const unsigned v = (in[i] << 16) | (i + 1 < end ? in[i + 1] << 8 : 0);
      out.push_back(kAlphabet[v >> 18]);
      out.push_back(kAlphabet[(v >> 12) & 63]);
      out.push_back(i + 1 < end ? kAlphabet[(v >> 6) & 63] : '=');
      out.push_back('=');
    }
  }
}
}  // namespace

std::string EncodeText(const std::string& bytes) {
  std::string out;
  // 78 is a full line plus its CR LF; the 80 covers a last, partial line.
  out.reserve(bytes.size() / 57 * 78 + 80);
  EncodeLines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true, out);
  return out;
}

bool EncodeFile(const std::string& source, const std::string& target) {
  // The source is opened first, so a missing one leaves an existing target untouched.
  std::FILE* in = std::fopen(source.c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(target.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  // Whole lines per block, so the blocks join without a seam.
  std::vector<unsigned char> block(kLineBytes * 4096);
  std::string text;
  bool first = true, ok = true;
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), in);
    if (got > 0) {
      text.clear();
      EncodeLines(block.data(), got, first, text);
      first = false;
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
        ok = false;
        break;
      }
    }
    // A short read means end of file or an error, and only ferror tells them apart.
    if (got < block.size()) {
      ok = !std::ferror(in);
      break;
    }
  }
  std::fclose(in);
  // Closing flushes buffered output, so a full disk may show only here.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) std::remove(target.c_str());
  return ok;
}

}  // namespace vqbase64
