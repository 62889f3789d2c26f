// Module MailData: cuts the raw text of one message into subject, sender
// and body for the message lists and the viewer.
#pragma once

#include <array>
#include <string>

namespace vqmail {
namespace MailData {

// 0: the rest of the line after the first "subject:" (any case, at any
//    position of any line) that has something after it, untrimmed;
// 1: always empty;
// 2: likewise after the first "from:": from the first "<" behind the marker
//    when there is one, "<" and ">" turned into blanks, untrimmed;
// 3: everything after the first empty line (CR LF CR LF); empty without one.
// Lines end at CR LF only. Runs in time linear in the text's length.
std::array<std::wstring, 4> ParseMailHeader(const std::wstring& raw);
// The same split into `result` (which must not hold `raw`).
void ParseMailHeader(const std::wstring& raw, std::array<std::wstring, 4>& result);

}  // namespace MailData
}  // namespace vqmail
