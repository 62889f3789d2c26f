// The four message arrays as the POP3 session fills them: entry i belongs
// to line i of the main window's message list. The session works on arrays
// it is handed (the program's own, or a test's).
#pragma once

#include <string>
#include <vector>

namespace vqmail {

inline constexpr int kMessageEntries = 1051;  // indexes 0 to 1050

struct MessageArrays {
  std::vector<std::wstring>& MailRawText;
  std::vector<std::wstring>& MailBodyText;
  std::vector<std::wstring>& MailFromText;
  std::vector<std::wstring>& MailSubjectText;

  // Line `index` left a list of `lines` lines: the entries of the later
  // lines move down one place.
  void RemoveEntry(int index, int lines);
};

// Four arrays of 1051 empty entries and the view on them.
struct MessageArrayStore {
  std::vector<std::wstring> raw = std::vector<std::wstring>(kMessageEntries);
  std::vector<std::wstring> body = std::vector<std::wstring>(kMessageEntries);
  std::vector<std::wstring> from = std::vector<std::wstring>(kMessageEntries);
  std::vector<std::wstring> subject = std::vector<std::wstring>(kMessageEntries);
  MessageArrays arrays{raw, body, from, subject};
};

}  // namespace vqmail
