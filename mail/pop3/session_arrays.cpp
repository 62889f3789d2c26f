/*
 * Closes the gap that a removed list line leaves in four parallel arrays, working within both the
 * list length and each array's size.
 */
#include "session_arrays.h"

#include <algorithm>

namespace vqmail {

void MessageArrays::RemoveEntry(int index, int lines) {
  for (auto* a : {&MailRawText, &MailBodyText, &MailFromText, &MailSubjectText}) {
    const int last = std::min(lines, static_cast<int>(a->size()));
    if (index < 0 || index >= last) continue;
    std::move(a->begin() + index + 1, a->begin() + last, a->begin() + index);
    (*a)[last - 1].clear();
  }
}

}  // namespace vqmail
