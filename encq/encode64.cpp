/*
 * Turns three bytes at a time into four characters by table lookup and leaves the last one to
 * three bytes to a separate tail, which does the padding. Encode64Length must count just what
 * Encode64 writes, since callers size the buffer by it, so line width and breaks have to change in
 * both.
 */
#include "encode64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kCharsPerLine = 76;

}  // namespace

namespace encq {

std::size_t Encode64Length(std::size_t length) {
  if (length == 0) return 0;
  // 57 bytes make 19 groups, 76 characters and no break; 60 bytes make 20 groups, 80 characters
  // plus one break, 82 in all.
  const std::size_t groups = (length + 2) / 3;
  return 4 * groups + 2 * ((groups - 1) / 19);
}

}  // namespace encq

extern "C" int ENCQ_CALL Encode64(const unsigned char* source, uint32_t length, char* destination) {
  if (length == 0) return 0;
  char* out = destination;
  int lineCount = 0;
  uint32_t i = 0;
  // Every full group but the last one may be followed by a line break.
  while (length - i > 3) {
    const unsigned b0 = source[i], b1 = source[i + 1], b2 = source[i + 2];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *out++ = kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    *out++ = kAlphabet[b2 & 0x3F];
    i += 3;
    lineCount += 4;
    if (lineCount == kCharsPerLine) {
      *out++ = '\r';
      *out++ = '\n';
      lineCount = 0;
    }
  }
  const uint32_t rest = length - i;  // 1, 2 or 3
  const unsigned b0 = source[i];
  const unsigned b1 = rest > 1 ? source[i + 1] : 0;
  const unsigned b2 = rest > 2 ? source[i + 2] : 0;
  *out++ = kAlphabet[b0 >> 2];
  *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
  *out++ = rest > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
  *out++ = rest > 2 ? kAlphabet[b2 & 0x3F] : '=';
  return static_cast<int>(out - destination);
}
