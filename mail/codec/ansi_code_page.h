// Text <-> bytes through the ANSI code page. The mail client stores and
// sends text as bytes of the system's ANSI code page; on Windows that is the
// platform's conversion, elsewhere Windows-1252 unless a host picks another.
#pragma once

#include <string>
#include <string_view>

namespace vqmail {

class AnsiCodePage {
 public:
  virtual ~AnsiCodePage() = default;
  // A character the code page cannot hold becomes "?" (no best-fit
  // look-alikes, so both trees give the same bytes).
  virtual std::string ToAnsi(std::wstring_view text) const = 0;
  virtual std::wstring FromAnsi(std::string_view bytes) const = 0;
};

// Windows-1252 as Windows maps it: the five unassigned bytes 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D stand for the control characters of the same number,
// so every byte value survives a round trip.
const AnsiCodePage& Windows1252CodePage();

// The system's ANSI code page on Windows; Windows-1252 elsewhere.
const AnsiCodePage& DefaultAnsiCodePage();

// The code page the mail codecs use now; `page` must outlive its use, and
// nullptr goes back to the default. Not meant to change while another
// thread converts.
const AnsiCodePage& CurrentAnsiCodePage();
void UseAnsiCodePage(const AnsiCodePage* page);

inline std::string ToAnsi(std::wstring_view text) { return CurrentAnsiCodePage().ToAnsi(text); }
inline std::wstring FromAnsi(std::string_view bytes) { return CurrentAnsiCodePage().FromAnsi(bytes); }

}  // namespace vqmail
