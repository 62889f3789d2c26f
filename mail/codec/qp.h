// Module QP: the receive side's quoted-printable decoder and the cut to an
// HTML document's start tag.
#pragma once

#include <string>

namespace vqmail {
namespace QP {

// "=" and two hexadecimal digits stand for one byte; a single digit (as at
// the end of the text) gives that digit's value. An "=" that no digit
// follows is kept as it is. Any other character stands for its ANSI form
// (both bytes of a double-byte character); the bytes are read back as text
// through the same code page. Soft line breaks must be removed beforehand.
std::wstring DecodeQuotedPrintable(const std::wstring& text);

// The text from its first "<HTML>" tag (any case) on; unchanged without one.
std::wstring CutBeforeHtml(const std::wstring& text);

}  // namespace QP
}  // namespace vqmail
