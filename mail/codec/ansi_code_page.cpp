/*
 * Converts between wide text and code-page bytes through one shared, replaceable page. A
 * table-driven Windows-1252 converter builds on any platform; on Windows a second one passes the
 * work to the system. An atomic pointer holds the page a host has chosen, and each lookup falls
 * back to the platform's default while it is null.
 */
#include "ansi_code_page.h"

#include <atomic>
#include <climits>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vqmail {
namespace {

// 0x80-0x9F of Windows-1252; the rest of the page equals Latin-1.
constexpr wchar_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Both directions map one unit to one unit, so the output is as long as the input. With a 16-bit
// wchar_t a surrogate pair therefore becomes two question marks.
class Windows1252 final : public AnsiCodePage {
 public:
  std::string ToAnsi(std::wstring_view text) const override {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(ToByte(text[i]));
    return out;
  }

  std::wstring FromAnsi(std::string_view bytes) const override {
    std::wstring out(bytes.size(), L'\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Plain char may be signed; without this cast bytes from 0x80 up would turn negative and
      // miss the range test.
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      // Byte 0x80 reads entry 0 (0x20AC) and 0x9F entry 31 (0x0178); 0xE9 lies outside the range
      // and keeps its number.
      out[i] = (b >= 0x80 && b < 0xA0) ? kHigh1252[b - 0x80] : static_cast<wchar_t>(b);
    }
    return out;
  }

 private:
  static unsigned char ToByte(wchar_t c) {
    const unsigned long u = static_cast<unsigned long>(c);
    if (u < 0x80 || u >= 0xA0) {
      if (u <= 0xFF) return static_cast<unsigned char>(u);
    } else {
      // Of 0x80-0x9F only the five unassigned bytes stand for themselves.
      return (u == 0x81 || u == 0x8D || u == 0x8F || u == 0x90 || u == 0x9D) ? static_cast<unsigned char>(u) : '?';
    }
    // Only values above 0xFF get here. These cases are the inverse of kHigh1252, so a change to
    // one needs the same change in the other.
    switch (u) {
      case 0x20AC:
        return 0x80;
      case 0x201A:
        return 0x82;
      case 0x0192:
        return 0x83;
      case 0x201E:
        return 0x84;
      case 0x2026:
        return 0x85;
      case 0x2020:
        return 0x86;
      case 0x2021:
        return 0x87;
      case 0x02C6:
        return 0x88;
      case 0x2030:
        return 0x89;
      case 0x0160:
        return 0x8A;
      case 0x2039:
        return 0x8B;
      case 0x0152:
        return 0x8C;
      case 0x017D:
        return 0x8E;
      case 0x2018:
        return 0x91;
      case 0x2019:
        return 0x92;
      case 0x201C:
        return 0x93;
      case 0x201D:
        return 0x94;
      case 0x2022:
        return 0x95;
      case 0x2013:
        return 0x96;
      case 0x2014:
        return 0x97;
      case 0x02DC:
        return 0x98;
      case 0x2122:
        return 0x99;
      case 0x0161:
        return 0x9A;
      case 0x203A:
        return 0x9B;
      case 0x0153:
        return 0x9C;
      case 0x017E:
        return 0x9E;
      case 0x0178:
        return 0x9F;
      default:
        return '?';
    }
  }
};

#if defined(_WIN32)
class SystemAnsi final : public AnsiCodePage {
 public:
  std::string ToAnsi(std::wstring_view text) const override {
    if (text.empty()) return {};
    const int n = CheckedLength(text.size());
    // The first call only measures. The length is passed explicitly, so embedded nulls are
    // converted and no terminator is counted; a result of 0 means failure and yields an empty
    // string.
    const int need = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(need > 0 ? need : 0), '\0');
    if (need > 0) {
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), n, out.data(), need, nullptr, nullptr);
    }
    return out;
  }

  std::wstring FromAnsi(std::string_view bytes) const override {
    if (bytes.empty()) return {};
    const int n = CheckedLength(bytes.size());
    // Measured first because a double-byte page can turn two bytes into one character.
    const int need = MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, nullptr, 0);
    std::wstring out(static_cast<size_t>(need > 0 ? need : 0), L'\0');
    if (need > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), n, out.data(), need);
    return out;
  }

 private:
  // The platform converts at most INT_MAX units in one call; texts of that
  // size are far beyond anything the client holds.
  static int CheckedLength(size_t n) {
    // A plain cast could go negative, and the platform reads -1 as "null-terminated".
    if (n > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long for conversion");
    return static_cast<int>(n);
  }
};
#endif

std::atomic<const AnsiCodePage*> g_current{nullptr};

}  // namespace

const AnsiCodePage& Windows1252CodePage() {
  static const Windows1252 page;
  return page;
}

const AnsiCodePage& DefaultAnsiCodePage() {
#if defined(_WIN32)
  static const SystemAnsi page;
  return page;
#else
  return Windows1252CodePage();
#endif
}

const AnsiCodePage& CurrentAnsiCodePage() {
  // Loaded once, so the null test and the dereference see the same pointer. Acquire pairs with the
  // release store in UseAnsiCodePage, making the page's construction visible to this thread.
  const AnsiCodePage* page = g_current.load(std::memory_order_acquire);
  return page ? *page : DefaultAnsiCodePage();
}

void UseAnsiCodePage(const AnsiCodePage* page) { g_current.store(page, std::memory_order_release); }

}  // namespace vqmail
