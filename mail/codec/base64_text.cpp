/*
 * Converts bytes to Base64 text and back through tables built at compile time. Encoding sizes the
 * output once from an exact length formula, then fills it with whole lines, leftover groups and a
 * padded tail. Decoding runs a fast loop over groups of four alphabet characters and drops to a
 * character-by-character path for blanks, padding and errors, going back to the fast loop at the
 * next group boundary. Both directions append to the caller's string, and a failed decode cuts
 * that string back to its starting length.
 */
#include "base64_text.h"

#include <array>
#include <cstring>

namespace vqmail {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12 input bits: one look-up per half group.
struct PairTable {
  // Indexed by 12 bits: the high six pick the first character, the low six the second. Index 291
  // is 4 * 64 + 35, which gives "Ej".
  char chars[4096][2];
};
constexpr PairTable MakePairs() {
  PairTable t{};
  for (int i = 0; i < 4096; ++i) {
    t.chars[i][0] = kAlphabet[i >> 6];
    t.chars[i][1] = kAlphabet[i & 63];
  }
  return t;
}
constexpr PairTable kPairs = MakePairs();

// The class codes start just above 63, the largest alphabet value, so a single "< 64" tells data
// from everything else.
constexpr uint8_t kPad = 64;
constexpr uint8_t kSpace = 65;
constexpr uint8_t kBad = 66;

constexpr std::array<uint8_t, 256> MakeValues() {
  std::array<uint8_t, 256> v{};
  for (auto& x : v) x = kBad;
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  v['='] = kPad;
  v[' '] = v['\t'] = v['\r'] = v['\n'] = kSpace;
  return v;
}
constexpr std::array<uint8_t, 256> kValue = MakeValues();

// The four characters of a group placed at their bit positions; anything
// that is not an alphabet character sets bit 31 so one test catches it.
constexpr uint32_t kNotData = 0x80000000u;
struct ShiftTable {
  uint32_t v[256];
};
// With shifts 18, 12, 6 and 0 the four values fill separate fields in bits 0 to 23, so OR-ing them
// neither mixes them nor touches the marker in bit 31.
constexpr ShiftTable MakeShift(int shift) {
  ShiftTable t{};
  for (int c = 0; c < 256; ++c) {
    t.v[c] = kValue[c] < 64 ? static_cast<uint32_t>(kValue[c]) << shift : kNotData;
  }
  return t;
}
constexpr ShiftTable kD0 = MakeShift(18), kD1 = MakeShift(12), kD2 = MakeShift(6), kD3 = MakeShift(0);

// Reads exactly three bytes and writes four characters with no terminator. "Man" is 0x4D616E:
// 0x4D6 gives "TW" and 0x16E gives "Fu".
inline void PutGroup(const unsigned char* in, char* out) {
  const uint32_t g = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  std::memcpy(out, kPairs.chars[g >> 12], 2);
  std::memcpy(out + 2, kPairs.chars[g & 0xFFF], 2);
}

void Fail(Base64Failure* failure, int32_t code, std::wstring text) {
  if (failure) {
    failure->code = code;
    failure->description = std::move(text);
  }
}

}  // namespace

size_t Base64TextLength(size_t length) {
  if (length == 0) return 0;
  const size_t chars = 4 * ((length + 2) / 3);
  // A break stands only between lines, hence chars - 1: 54 bytes give 72 characters and no break,
  // 55 give 76 characters and one break, 77 in all. Zero has to return earlier because chars - 1
  // would wrap.
  return chars + (chars - 1) / kBase64LineChars;
}

void AppendBase64Text(std::string_view bytes, std::string& out) {
  const size_t n = bytes.size();
  if (n == 0) return;
  const size_t start = out.size();
  out.resize(start + Base64TextLength(n));
  // Taken after the resize, which may move the storage. For the same reason `bytes` must not view
  // into `out`.
  char* o = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = n;
  // Whole lines: 18 groups, then LF when more follows.
  while (left >= kBase64LineBytes) {
    for (int g = 0; g < 18; ++g, in += 3, o += 4) PutGroup(in, o);
    left -= kBase64LineBytes;
    // The condition matches the length formula; an LF after the final line would write one
    // character past the computed size.
    if (left > 0) *o++ = '\n';
  }
  while (left >= 3) {
    PutGroup(in, o);
    in += 3;
    o += 4;
    left -= 3;
  }
  // One or two bytes remain, and the absent bits count as zero: "M" becomes "TQ==", "Ma" becomes
  // "TWE=".
  if (left > 0) {
    const uint32_t b0 = in[0], b1 = left > 1 ? in[1] : 0;
    o[0] = kAlphabet[b0 >> 2];
    o[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = left > 1 ? kAlphabet[(b1 & 15) << 2] : '=';
    o[3] = '=';
    o += 4;
  }
}

size_t CountBase64Significant(std::string_view text) {
  // Compares rather than a table look-up, so that the compiler can run the
  // loop over many characters at once.
  size_t blanks = 0;
  for (char c : text) blanks += (c == ' ') | (c == '\t') | (c == '\r') | (c == '\n');
  return text.size() - blanks;
}

bool AppendBase64Bytes(std::string_view text, std::string& out, Base64Failure* failure) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t start = out.size();
  // An upper bound, since four characters give at most three bytes; the resize at the end trims it
  // to what was written.
  out.resize(start + n / 4 * 3 + 3);
  auto* o = reinterpret_cast<unsigned char*>(out.data() + start);
  uint8_t group[4];
  int k = 0;     // characters of the current group
  int pads = 0;  // "=" seen; only blanks may follow the group they end
  size_t i = 0;
  while (i < n) {
    // The fast loop may start only on a group boundary; with k characters pending it would join
    // the wrong ones.
    if (k == 0 && pads == 0) {
      // Groups of four alphabet characters in a row: the bulk of any text.
      while (i + 4 <= n) {
        const uint32_t x = kD0.v[s[i]] | kD1.v[s[i + 1]] | kD2.v[s[i + 2]] | kD3.v[s[i + 3]];
        // `i` stays at the start of this group, so the path below rereads its characters one by
        // one and finds out which one stopped the loop.
        if (x & kNotData) break;
        o[0] = static_cast<unsigned char>(x >> 16);
        o[1] = static_cast<unsigned char>(x >> 8);
        o[2] = static_cast<unsigned char>(x);
        o += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const uint8_t v = kValue[s[i]];
    // `k` is left alone, so a group may continue across a line break.
    if (v == kSpace) {
      ++i;
      continue;
    }
    if (v == kBad) {
      out.resize(start);
      Fail(failure, kBase64InvalidCharacter,
           L"Invalid Base64 text: character not allowed at position " + std::to_wstring(i + 1));
      return false;
    }
    if (v == kPad) {
      // "=" completes a group of two or three characters, at most twice.
      if ((pads == 0 && k < 2) || (pads > 0 && k != 3)) {
        out.resize(start);
        Fail(failure, kBase64MisplacedPadding,
             L"Invalid Base64 text: \"=\" out of place at position " + std::to_wstring(i + 1));
        return false;
      }
      ++pads;
      if (++k == 4) k = 0;
      if (k == 0) {
        // One "=" means three data characters and two bytes, two mean one byte. Entries of `group`
        // that "=" stood for hold no current value and are not read.
        o[0] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
        if (pads == 1) o[1] = static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2));
        o += pads == 1 ? 2 : 1;
      }
      ++i;
      continue;
    }
    if (pads > 0) {
      out.resize(start);
      Fail(failure, kBase64MisplacedPadding,
           L"Invalid Base64 text: characters after the closing \"=\" at position " + std::to_wstring(i + 1));
      return false;
    }
    group[k++] = v;
    if (k == 4) {
      o[0] = static_cast<unsigned char>((group[0] << 2) | (group[1] >> 4));
      o[1] = static_cast<unsigned char>((group[1] << 4) | (group[2] >> 2));
      o[2] = static_cast<unsigned char>((group[2] << 6) | group[3]);
      o += 3;
      k = 0;
    }
    ++i;
  }
  // Also catches padding cut short: "TQ=" ends with k == 3.
  if (k != 0) {
    out.resize(start);
    Fail(failure, kBase64IncompleteGroup, L"Invalid Base64 text: the last group has fewer than four characters");
    return false;
  }
  out.resize(static_cast<size_t>(reinterpret_cast<char*>(o) - out.data()));
  return true;
}

void Base64Element::PutTypedValue(std::string_view bytes) {
  // Needed because the encoder appends; without it the new text would follow the old.
  text_.clear();
  AppendBase64Text(bytes, text_);
}

void Base64Element::PutText(std::string text) {
  if (text.empty()) {
    std::string().swap(text_);  // frees the storage, not just the length
  } else {
    text_ = std::move(text);
  }
}

}  // namespace vqmail
