/*
 * Turns Base64 and encoded-word text into bytes or wide text, along three routes. With its flag
 * on, Base64DecodeToFile takes its bytes from Base64DecodeBytes, which gathers character values in
 * fours and unpacks them through the shared mask table. DecodeMimeWord looks for "=?" in a trimmed
 * text, lets DecodeWordAt try each candidate, and reads the bytes of neighbouring words through
 * the ANSI code page as one run. The two text functions trim their input and hand it to a fresh
 * NBase64.
 */
#include "module2.h"

#include "ansi_code_page.h"
#include "base64_text.h"
#include "byte_file.h"
#include "nbase64.h"

#include <string_view>

namespace vqmail {
namespace Module2 {
namespace {

// Mask and factor alternate: an even index selects bits of a character value, the odd index behind
// it shifts them by multiplying or dividing. Base64Unpack4 relies on this order.
constexpr std::array<uint8_t, 12> kMaskValues = {63, 4, 48, 16, 15, 16, 60, 4, 3, 64, 63, 1};
std::array<uint8_t, 12> g_masks = kMaskValues;

constexpr int32_t kTextBlockSize = 4194304;

int CharValue(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return c - L'A';
  if (c >= L'a' && c <= L'z') return c - L'a' + 26;
  if (c >= L'0' && c <= L'9') return c - L'0' + 52;
  if (c == L'+') return 62;
  if (c == L'/') return 63;
  if (c == L'=') return 64;
  return 65;
}

// Only the blank itself counts: tabs and line breaks at either end stay.
void TrimBlanks(std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(L' ') + 1);
  text.erase(0, first);
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// "Q" payload: "_" is a blank, "=" and two hex digits one byte, other
// printable ASCII itself. Anything else makes the word undecodable.
bool AppendQBytes(std::wstring_view payload, std::string& out) {
  for (size_t i = 0; i < payload.size(); ++i) {
    const wchar_t c = payload[i];
    if (c == L'_') {
      out += ' ';
    } else if (c == L'=') {
      // Both digits must lie inside the payload, so a payload ending in "=4" fails, while "=41"
      // gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= payload.size()) return false;
      const int hi = HexValue(payload[i + 1]), lo = HexValue(payload[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c > L' ' && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      return false;
    }
  }
  return true;
}

bool AppendBBytes(std::wstring_view payload, std::string& out) {
  std::string text(payload.size(), '\0');
  for (size_t i = 0; i < payload.size(); ++i) {
    // Wide characters must not be narrowed directly: U+0141 would lose its high byte and pass as
    // "A" (0x41).
    text[i] = static_cast<uint32_t>(payload[i]) < 0x80 ? static_cast<char>(payload[i]) : '\x80';
  }
  return AppendBase64Bytes(text, out, nullptr);
}

// An encoded word at `start` ("=?" found there): on success its decoded
// bytes are appended and the position past its "?=" is answered; 0 when no
// well-formed word starts there.
size_t DecodeWordAt(std::wstring_view t, size_t start, std::string& bytes) {
  const auto isTokenChar = [](wchar_t c) { return c > L' ' && c < 0x7F && c != L'?'; };
  size_t p = start + 2;
  const size_t charsetStart = p;
  while (p < t.size() && isTokenChar(t[p])) ++p;
  // The length test comes before t[p] is read and also covers the encoding letter and the "?"
  // behind it, which are read next.
  if (p == charsetStart || p + 3 > t.size() || t[p] != L'?') return 0;
  const wchar_t encoding = t[p + 1];
  if (t[p + 2] != L'?') return 0;
  const size_t payloadStart = p + 3;
  const size_t close = t.find(L'?', payloadStart);
  if (close == std::wstring_view::npos || close + 1 >= t.size() || t[close + 1] != L'=') return 0;
  const std::wstring_view payload = t.substr(payloadStart, close - payloadStart);
  // AppendQBytes refuses a blank by itself; this test holds "B" words to the same rule.
  if (payload.find(L' ') != std::wstring_view::npos) return 0;
  const size_t before = bytes.size();
  bool ok = false;
  if (encoding == L'B' || encoding == L'b') {
    ok = AppendBBytes(payload, bytes);
  } else if (encoding == L'Q' || encoding == L'q') {
    ok = AppendQBytes(payload, bytes);
  }
  if (!ok) {
    // A payload can fail after some of its bytes were appended, so the buffer goes back to its old
    // length.
    bytes.resize(before);
    return 0;
  }
  return close + 2;
}

}  // namespace

int Base64CharValue(const std::wstring& text) { return text.size() == 1 ? CharValue(text[0]) : 0; }

void InitBase64Masks() { g_masks = kMaskValues; }

const std::array<uint8_t, 12>& Base64Masks() { return g_masks; }

int Base64Unpack4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, std::array<uint8_t, 3>& out) {
  if (a > 64) return 0;
  const auto& m = g_masks;
  // For "TWFu" the values are 19, 22, 5, 46: 19 * 4 + 16 / 16 = 77, then 6 * 16 + 4 / 4 = 97, then
  // 1 * 64 + 46 = 110, which is "Man".
  const auto byte0 = static_cast<uint8_t>((a & m[0]) * m[1] + (b & m[2]) / m[3]);
  const auto byte1 = static_cast<uint8_t>((b & m[4]) * m[5] + (c & m[6]) / m[7]);
  const auto byte2 = static_cast<uint8_t>((c & m[8]) * m[9] + (d & m[10]) / m[11]);
  if (c == 64 && d == 64) {
    out = {byte0, 0, 0};
    return 1;
  }
  if (d == 64) {
    out = {byte0, byte1, 0};
    return 2;
  }
  out = {byte0, byte1, byte2};
  return 3;
}

std::string Base64DecodeBytes(const std::wstring& text) {
  InitBase64Masks();
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint8_t v[4];
  int k = 0;
  std::array<uint8_t, 3> out{};
  for (wchar_t c : text) {
    // Line breaks are skipped wherever they fall, so lines of any length
    // (76 with CR LF, 72 with LF, 64, ...) decode alike.
    if (c == L'\r' || c == L'\n') continue;
    v[k++] = static_cast<uint8_t>(CharValue(c));
    if (k < 4) continue;
    k = 0;
    const int last = Base64Unpack4(v[0], v[1], v[2], v[3], out);
    // Bytes of the groups before the bad one are kept and answered.
    if (last == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(last));
  }
  // A group cut short by the end of the text: two or three characters carry
  // one or two bytes, as if "=" completed them; one character carries none.
  if (k >= 2) {
    // "TQ" becomes 19, 16, 64, 64 and gives one byte; "TWE" only needs the fourth value and gives
    // two. If the first value is 65, the count is 0 and nothing is appended.
    if (k == 2) v[2] = 64;
    v[3] = 64;
    const int last = Base64Unpack4(v[0], v[1], v[2], v[3], out);
    bytes.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(last));
  }
  return bytes;
}

bool Base64DecodeToFile(const std::wstring& text, const std::wstring& path, bool decode) {
  InitBase64Masks();
  // Leaving before Create keeps a file that already exists at the path as it was.
  if (text.empty()) return false;
  std::string bytes;
  if (decode) {
    bytes = Base64DecodeBytes(text);
  } else {
    bytes = ToAnsi(text);
    bytes += "\r\n";
  }
  ByteFile file;
  if (!file.Create(path)) return false;
  const bool written = file.Write(bytes.data(), bytes.size());
  // Close stands first so that it runs even after a failed write.
  return file.Close() && written;
}

std::wstring DecodeMimeWord(const std::wstring& text) {
  std::wstring t = text;
  TrimBlanks(t);
  if (t.find(L"=?") == std::wstring::npos) return t;

  const std::wstring_view all(t);
  std::wstring result;
  std::string bytes;    // decoded bytes of adjacent words, read as one text
  size_t gapStart = 0;  // text since the last word, not yet copied
  size_t search = 0;
  bool afterWord = false;
  size_t at;
  while ((at = all.find(L"=?", search)) != std::wstring_view::npos) {
    std::string word;
    const size_t end = DecodeWordAt(all, at, word);
    if (end == 0) {
      // Only the search moves on; gapStart stays, so the undecoded "=?" is copied later as plain
      // text.
      search = at + 1;
      continue;
    }
    const std::wstring_view gap = all.substr(gapStart, at - gapStart);
    const bool onlyBlanks = gap.find_first_not_of(L" \t") == std::wstring_view::npos;
    // Bytes are turned into text only when something other than blanks separates two words. A
    // double-byte character split over two adjacent words is thus read whole, and "=?x?Q?a?=
    // =?x?Q?b?=" gives "ab".
    if (!(afterWord && onlyBlanks)) {
      result += FromAnsi(bytes);
      bytes.clear();
      result += gap;
    }
    bytes += word;
    afterWord = true;
    gapStart = search = end;
  }
  // The last run of words is still waiting in `bytes` here, and has to come before the text behind
  // it.
  result += FromAnsi(bytes);
  result += all.substr(gapStart);
  return result;
}

// The codec and its error code end with the call, so an empty result is all the caller sees of a
// failure.
std::wstring Base64DecodeText(std::wstring& text) {
  TrimBlanks(text);
  NBase64 codec;
  codec.BlockSize(kTextBlockSize);
  return codec.Decode(text);
}

std::wstring Base64EncodeText(std::wstring& text) {
  TrimBlanks(text);
  NBase64 codec;
  codec.BlockSize(kTextBlockSize);
  return codec.Encode(text);
}

}  // namespace Module2
}  // namespace vqmail
