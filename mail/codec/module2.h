// Module Module2: the mail client's own Base64 decoder that writes bytes to
// a file, the encoded-word decoder for subjects and file names, and the
// text wrappers over NBase64 that the settings and contacts files use.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vqmail {
namespace Module2 {

// "A"-"Z" 0-25, "a"-"z" 26-51, "0"-"9" 52-61, "+" 62, "/" 63, "=" 64, any
// other single character 65; a text that is not one character long gives 0.
int Base64CharValue(const std::wstring& text);

// Sets the twelve masks and factors Base64Unpack4 works with (they start
// out set, so Base64Unpack4 is right before the first call too).
void InitBase64Masks();
const std::array<uint8_t, 12>& Base64Masks();

// One group of four character values to bytes: 0 when `a` is above 64
// (`out` untouched), 1 when `c` and `d` are 64, 2 when `d` is 64, else 3.
int Base64Unpack4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, std::array<uint8_t, 3>& out);

// The bytes Base64DecodeToFile writes for `text` with the decode flag on:
// groups of four characters, CR and LF skipped wherever they stand (any
// line length), decoding ends at a group that starts with a character
// outside the alphabet and "="; a last group cut short by the end of the
// text counts as completed with "=".
std::string Base64DecodeBytes(const std::wstring& text);

// Decode flag on: the file gets Base64DecodeBytes of `text`; off: the text
// in its ANSI form followed by CR LF. The file is created anew; an empty
// text creates no file. True when the file was created and fully written.
bool Base64DecodeToFile(const std::wstring& text, const std::wstring& path, bool decode);

// Decodes the encoded words ("=?charset?B?...?=" and "=?charset?Q?...?=",
// letters in any case) of `text` trimmed of blanks; text around them is kept,
// blanks between two encoded words are dropped, and a word that does not
// decode stays as it is. The decoded bytes are read through the ANSI code
// page (the character set name is not looked at).
std::wstring DecodeMimeWord(const std::wstring& text);

// Both trim the caller's text of leading and trailing blanks in place and
// convert it with a fresh NBase64 object; invalid Base64 gives "".
std::wstring Base64DecodeText(std::wstring& text);
std::wstring Base64EncodeText(std::wstring& text);

}  // namespace Module2
}  // namespace vqmail
