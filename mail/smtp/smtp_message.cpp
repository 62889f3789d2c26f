/*
 * Builds the bytes of one outgoing message and prepares them for the DATA phase, and separately
 * makes the value of its date line. SendMail calls BuildMessageText and hands the result to
 * DataTransmission, which doubles leading dots before it adds the end line; in the other order the
 * end line's own dot would be doubled and the server would wait on. LocalTimeAt feeds Rfc5322Date.
 */
#include "smtp_message.h"

#include <cstdio>
#include <cstdlib>

namespace vqmail {

// Only "\" separates: a path without one is returned whole, and one that ends in it gives an empty
// name.
std::string AttachmentName(std::string_view path) {
  const auto slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string BuildMessageText(const OutgoingMessage& m) {
  const std::string boundary(kMimeBoundary);
  const std::string delimiter = "--" + boundary;
  std::string text;
  text.reserve(1024 + m.body.size() + m.attachment_base64.size());
  auto line = [&text](std::string_view s) {
    text.append(s);
    text.append("\r\n");
  };
  line("From: " + m.from);
  line("To: " + m.to);
  line("Subject: " + m.subject);
  line("Date: " + m.date);
  line("MIME-Version: 1.0");
  line("Content-Type: multipart/mixed;");
  line("\tboundary=\"" + boundary + "\"");
  line("");
  line("This is a multi-part message in MIME format.");
  line("");
  line(delimiter);
  line("Content-Type: text/plain;");
  line("\tcharset=\"iso-8859-1\"");
  line("Content-Transfer-Encoding: 7bit");
  line("");
  line(m.body);
  line("");
  if (!m.attachment_path.empty()) {
    const std::string name = AttachmentName(m.attachment_path);
    line(delimiter);
    line("Content-Type: application/octet-stream;");
    line("\t Name=" + name);
    line("Content-Transfer-Encoding: base64");
    line("Content-Disposition: attachment;");
    line("\tfilename=\"" + name + "\"");
    line("");
    line(m.attachment_base64);
  }
  line("");
  line(delimiter + "--");
  return text;
}

std::string DotStuff(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 2);
  // The start of the text counts as a line start, and later only a CR LF pair makes one, not a
  // lone LF. ".a" CR LF ".b" becomes "..a" CR LF "..b".
  bool line_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (line_start && c == '.') out.push_back('.');
    out.push_back(c);
    line_start = c == '\n' && i > 0 && text[i - 1] == '\r';
  }
  return out;
}

std::string DataTransmission(std::string_view message_text) {
  std::string out = DotStuff(message_text);
  // The text already ends in CR LF, so the one added here leaves an empty line before the dot.
  out.append("\r\n.\r\n");
  return out;
}

std::string Rfc5322Date(const LocalTime& t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The sign is printed on its own, so the digits need the absolute value: -90 minutes gives
  // "-0130".
  const int offset = std::abs(t.utc_offset_minutes);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[((t.weekday % 7) + 7) % 7], t.day,
                kMonths[(t.month + 11) % 12], t.year, t.hour, t.minute, t.second, t.utc_offset_minutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  return buf;
}

namespace {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is
  // 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
}  // namespace

LocalTime LocalTimeAt(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  // The two functions take their arguments in opposite order.
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.weekday = local.tm_wday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  // The local clock read as if it were UTC, minus the real instant.
  const long long as_utc =
      DaysFromCivil(t.year, t.month, t.day) * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
  // Daylight saving at that moment is included: a clock one hour ahead of UTC gives 3600 / 60 =
  // 60.
  t.utc_offset_minutes = static_cast<int>((as_utc - static_cast<long long>(when)) / 60);
  return t;
}

}  // namespace vqmail
