// The Base64 codec that NBase64 converts with, in the layout the mail client
// stores: standard alphabet, "=" padding, lines of 72 characters joined by a
// single LF and no line break after the last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vqmail {

struct Base64Failure {
  int32_t code = 0;
  std::wstring description;
};

// Failure codes of the codec (NBase64 passes them on unchanged).
constexpr int32_t kBase64InvalidCharacter = 90003;
constexpr int32_t kBase64IncompleteGroup = 90004;
constexpr int32_t kBase64MisplacedPadding = 90005;

constexpr size_t kBase64LineChars = 72;
constexpr size_t kBase64LineBytes = 54;  // input bytes of one full line

// Characters the layout takes for `length` input bytes, line breaks included.
size_t Base64TextLength(size_t length);

// Appends the Base64 text of `bytes` to `out`.
void AppendBase64Text(std::string_view bytes, std::string& out);

// Appends the bytes of Base64 `text` to `out`. Blanks, tabs, CR and LF are
// ignored wherever they stand; anything else outside the alphabet, a group
// of fewer than four characters, or "=" other than completing the last group
// is a failure: `out` is then left as it was and `failure` (when given) says
// why. Spare bits in the group before "=" are not checked.
bool AppendBase64Bytes(std::string_view text, std::string& out, Base64Failure* failure);

// Blank, tab, CR and LF: the characters the decoder skips.
inline bool IsBase64Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Characters that count as content for the decoder.
size_t CountBase64Significant(std::string_view text);

// Stands in for the document element of data type "bin.base64" that NBase64
// converts through: its typed value is bytes, its Text the Base64 form.
class Base64Element {
 public:
  // Writing the typed value: Text becomes the Base64 of `bytes`.
  void PutTypedValue(std::string_view bytes);
  // Writing Text; the empty text empties the element and frees its storage.
  void PutText(std::string text);
  const std::string& Text() const { return text_; }
  // Reading the typed value: the bytes of Text, appended to `bytes`.
  bool GetTypedValue(std::string& bytes, Base64Failure& failure) const {
    return AppendBase64Bytes(text_, bytes, &failure);
  }

 private:
  std::string text_;
};

}  // namespace vqmail
