/*
 * Closes the gap a removed list line leaves, keeping the four arrays in step.
 */
#include "message_arrays.h"

#include <algorithm>

namespace vqmail {

void MessageArrays::RemoveEntry(int index, int lines) {
  const int last = std::min(lines, kMessageEntries);
  if (index < 0 || index >= last) return;
  // With 5 lines and index 1, entries 2 to 4 move to 1 to 3 and entry 4 is emptied.
  for (auto* a : {&MailRawText, &MailBodyText, &MailFromText, &MailSubjectText}) {
    std::move(a->begin() + index + 1, a->begin() + last, a->begin() + index);
    (*a)[last - 1].clear();
  }
}

MessageArrays& MailArrays() {
  static MessageArrays arrays;
  return arrays;
}

}  // namespace vqmail
