// The four message arrays: entry i belongs to line i of the main window's
// message list, in either list mode. Process-wide, created empty at start
// and never cleared.
#pragma once

#include <string>
#include <vector>

namespace vqmail {

inline constexpr int kMessageEntries = 1051;  // indexes 0 to 1050

struct MessageArrays {
  std::vector<std::wstring> MailRawText = std::vector<std::wstring>(kMessageEntries);
  std::vector<std::wstring> MailBodyText = std::vector<std::wstring>(kMessageEntries);
  std::vector<std::wstring> MailFromText = std::vector<std::wstring>(kMessageEntries);
  std::vector<std::wstring> MailSubjectText = std::vector<std::wstring>(kMessageEntries);

  // Line `index` left a list of `lines` lines: the entries of the later
  // lines move down one place.
  void RemoveEntry(int index, int lines);
};

MessageArrays& MailArrays();

}  // namespace vqmail
