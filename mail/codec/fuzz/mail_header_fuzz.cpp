// ParseMailHeader on any text: the four elements keep their promises.
#include "fuzz_text.h"
#include "mail_data.h"

#include <string>

namespace {

std::wstring Lower(std::wstring s) {
  for (auto& c : s) {
    if (c >= L'A' && c <= L'Z') c += 32;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring raw = vqmail::fuzz::TextFrom(data, size);
  const auto r = vqmail::MailData::ParseMailHeader(raw);
  FUZZ_CHECK(r[1].empty());
  const size_t blank = raw.find(L"\r\n\r\n");
  FUZZ_CHECK(r[3] == (blank == std::wstring::npos ? std::wstring() : raw.substr(blank + 4)));
  FUZZ_CHECK(r[2].find_first_of(L"<>") == std::wstring::npos);
  const std::wstring lower = Lower(raw);
  if (!r[0].empty()) {
    // The subject is what follows a "subject:" up to the end of its line.
    FUZZ_CHECK(r[0].find(L"\r\n") == std::wstring::npos);
    const size_t at = lower.find(L"subject:" + Lower(r[0]));
    FUZZ_CHECK(at != std::wstring::npos);
  } else {
    // No marker with anything behind it on its line.
    size_t at = 0;
    while ((at = lower.find(L"subject:", at)) != std::wstring::npos) {
      const size_t after = at + 8;
      FUZZ_CHECK(after == raw.size() || raw.compare(after, 2, L"\r\n") == 0);
      ++at;
    }
  }
  if (r[2].empty()) {
    size_t at = 0;
    while ((at = lower.find(L"from:", at)) != std::wstring::npos) {
      const size_t after = at + 5;
      FUZZ_CHECK(after == raw.size() || raw.compare(after, 2, L"\r\n") == 0);
      ++at;
    }
  }
  return 0;
}
