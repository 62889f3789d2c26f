// The message arrays of the main window's list: entry i of each belongs to
// line i of lstMessages. They start with 1051 empty entries (0 to 1050) and
// grow when a longer folder listing needs more.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kxmail {

constexpr size_t kMessageEntries = 1051;

extern std::vector<std::wstring> MailRawText;
extern std::vector<std::wstring> MailBodyText;
extern std::vector<std::wstring> MailFromText;
extern std::vector<std::wstring> MailSubjectText;

// Makes entry `index` exist in all four arrays.
void EnsureMessageEntry(size_t index);

}  // namespace kxmail
