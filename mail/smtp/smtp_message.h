// The outgoing message of KXMail: its fixed multipart layout, the dot
// transparency of the DATA phase and the date line. All texts are bytes of
// the ANSI code page; line ends are CR LF.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vqmail {

// Every message carries this one boundary; the viewer tells KXMail's own
// messages apart by its closing delimiter line.
inline constexpr std::string_view kMimeBoundary = "----=_NextPart_000_000C_01C21C67F3F2CCA0";

struct OutgoingMessage {
  std::string from;  // user name + "@" + SMTP host
  std::string to;    // the recipient exactly as handed in
  std::string subject;
  std::string date;               // the "Date: " value
  std::string body;               // its own line breaks kept
  std::string attachment_path;    // empty: no attachment part
  std::string attachment_base64;  // the encoder's output, unchanged
};

// The name the attachment goes by: the path after its last "\".
std::string AttachmentName(std::string_view path);

// The message text, every line ending in CR LF, before transparency.
std::string BuildMessageText(const OutgoingMessage& message);

// Transparency for DATA: a line (start of text or after CR LF) that begins
// with "." gets a second "." in front. Linear in the text's length.
std::string DotStuff(std::string_view text);

// What one DATA transmission sends: stuffed text, then CR LF "." CR LF.
std::string DataTransmission(std::string_view message_text);

// The broken-down local time a date line is made from.
struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int weekday = 4;                      // 0 Sunday .. 6 Saturday
  int hour = 0, minute = 0, second = 0;
  int utc_offset_minutes = 0;  // local minus UTC
};

// "Thu, 17 Dec 2026 13:05:09 +0100".
std::string Rfc5322Date(const LocalTime& t);

// The computer's local time at `when`, with its UTC offset at that moment.
LocalTime LocalTimeAt(std::time_t when);

}  // namespace vqmail
