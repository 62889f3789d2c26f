/*
 * Pins the exact text of an outgoing mail: the layout of headers and parts, the doubling of
 * leading dots, the end-of-data line and the Date value. The layout tests take Sample, changed
 * where a case needs it, build the text, split it with Lines and compare it with kHead plus the
 * lines expected after it. DotStuff and Rfc5322Date also have tables of their own.
 */
#include "smtp_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vqmail {
namespace {

// Splits at CR LF only, so a lone LF stays inside its line and shows up in a comparison. A final
// CR LF adds no empty element at the end. Bytes after the last CR LF are reported as a failure and
// left out of the result.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t crlf = text.find("\r\n", start);
    if (crlf == std::string::npos) {
      EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
      return lines;
    }
    lines.push_back(text.substr(start, crlf - start));
    start = crlf + 2;
  }
}

// Ends with the empty line that closes the text part's own headers, so a test can append the body
// lines directly. The delimiter is the boundary value with two more dashes in front, six instead
// of four.
const std::vector<std::string> kHead = {
    "From: me@mail.example",
    "To: you@example.org",
    "Subject: Hello there",
    "Date: Thu, 17 Dec 2026 13:05:09 +0100",
    "MIME-Version: 1.0",
    "Content-Type: multipart/mixed;",
    "\tboundary=\"----=_NextPart_000_000C_01C21C67F3F2CCA0\"",
    "",
    "This is a multi-part message in MIME format.",
    "",
    "------=_NextPart_000_000C_01C21C67F3F2CCA0",
    "Content-Type: text/plain;",
    "\tcharset=\"iso-8859-1\"",
    "Content-Transfer-Encoding: 7bit",
    "",
};

OutgoingMessage Sample() {
  OutgoingMessage m;
  m.from = "me@mail.example";
  m.to = "you@example.org";
  m.subject = "Hello there";
  m.date = "Thu, 17 Dec 2026 13:05:09 +0100";
  m.body = "first line\r\nsecond line";
  return m;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OutgoingLayout, WithoutAttachmentTheBodyIsFollowedByTwoEmptyLinesAndTheClosingLine) {
  const auto lines = Lines(BuildMessageText(Sample()));
  EXPECT_EQ(lines,
            Concat(kHead, {"first line", "second line", "", "", "------=_NextPart_000_000C_01C21C67F3F2CCA0--"}));
}

struct AttachmentCase {
  const char* path;
  const char* name;
};

class AttachmentLayout : public ::testing::TestWithParam<AttachmentCase> {};

// With an attachment one empty line, not two, separates the body from the next delimiter. The name
// stands bare after Name= but in quotes after filename=.
TEST_P(AttachmentLayout, PartCarriesTheNameAfterTheLastBackslash) {
  OutgoingMessage m = Sample();
  m.attachment_path = GetParam().path;
  m.attachment_base64 = "QUJD\r\nREVG";
  const std::string name = GetParam().name;
  const auto lines = Lines(BuildMessageText(m));
  EXPECT_EQ(lines, Concat(kHead, {"first line", "second line", "", "------=_NextPart_000_000C_01C21C67F3F2CCA0",
                                  "Content-Type: application/octet-stream;", "\t Name=" + name,
                                  "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                                  "\tfilename=\"" + name + "\"", "", "QUJD", "REVG", "",
                                  "------=_NextPart_000_000C_01C21C67F3F2CCA0--"}));
}

// A path without a backslash is its own name; one that ends in a backslash leaves the name empty,
// and both name lines are still written.
INSTANTIATE_TEST_SUITE_P(Paths, AttachmentLayout,
                         ::testing::Values(AttachmentCase{"C:\\data\\report.pdf", "report.pdf"},
                                           AttachmentCase{"report.pdf", "report.pdf"},
                                           AttachmentCase{"C:\\My Files\\a b c.txt", "a b c.txt"},
                                           AttachmentCase{"C:\\dir\\", ""}));

TEST(OutgoingLayout, SenderFromAUserNameWithAnAtSignKeepsBoth) {
  OutgoingMessage m = Sample();
  m.from = "me@home@mail.example";
  EXPECT_EQ(Lines(BuildMessageText(m))[0], "From: me@home@mail.example");
}

struct StuffCase {
  const char* in;
  const char* out;
};

class Transparency : public ::testing::TestWithParam<StuffCase> {};

TEST_P(Transparency, LinesStartingWithADotGetOneMore) { EXPECT_EQ(DotStuff(GetParam().in), GetParam().out); }

// In the fourth case ".a", "." and ".." each gain one dot, while "b." stays as it is. The last
// case shows that an unfinished line is doubled too.
INSTANTIATE_TEST_SUITE_P(Cases, Transparency,
                         ::testing::Values(StuffCase{"", ""}, StuffCase{".", ".."}, StuffCase{"a.b\r\n", "a.b\r\n"},
                                           StuffCase{".a\r\n.\r\n..\r\nb.\r\n", "..a\r\n..\r\n...\r\nb.\r\n"},
                                           // Lines end at CR LF only: a dot after a lone LF or CR is
                                           // inside a line, and the server will not strip one there.
                                           StuffCase{"a\n.b\r\n", "a\n.b\r\n"}, StuffCase{"a\r.b", "a\r.b"},
                                           StuffCase{"x\r\n.", "x\r\n.."}));

TEST(Transparency, ABodyLineOfASingleDotDoesNotEndTheData) {
  OutgoingMessage m = Sample();
  m.body = "before\r\n.\r\nafter";
  const std::string data = DataTransmission(BuildMessageText(m));
  const size_t end = data.find("\r\n.\r\n");
  // find returns the first match, so a position five bytes from the end also proves that no
  // earlier line is a single dot.
  EXPECT_EQ(end, data.size() - 5) << "the only end-of-data line is the last one";
  EXPECT_NE(data.find("\r\nbefore\r\n..\r\nafter\r\n"), std::string::npos);
  // One empty line stands between the closing delimiter and ".".
  EXPECT_EQ(data.substr(data.size() - 51), "------=_NextPart_000_000C_01C21C67F3F2CCA0--\r\n\r\n.\r\n");
}

struct DateCase {
  LocalTime t;
  const char* text;
};

class DateLine : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateLine, FollowsRfc5322) { EXPECT_EQ(Rfc5322Date(GetParam().t), GetParam().text); }

// The fourth number is the weekday with Sunday as 0, the last the zone offset in minutes: -570 is
// 9 hours 30 minutes west, written -0930, and 345 becomes +0545.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateLine,
    ::testing::Values(DateCase{{2026, 12, 17, 4, 13, 5, 9, 60}, "Thu, 17 Dec 2026 13:05:09 +0100"},
                      DateCase{{2027, 1, 3, 0, 0, 0, 0, 0}, "Sun, 03 Jan 2027 00:00:00 +0000"},
                      DateCase{{2026, 7, 4, 6, 23, 59, 59, -570}, "Sat, 04 Jul 2026 23:59:59 -0930"},
                      DateCase{{2026, 2, 2, 1, 9, 30, 0, 345}, "Mon, 02 Feb 2026 09:30:00 +0545"}));

#ifndef _WIN32
TEST(DateLine, LocalTimeCarriesTheZonesOffsetAtThatInstant) {
  // 2026-07-01 12:00:00 UTC and 2026-01-01 12:00:00 UTC.
  const std::time_t summer = 1782907200, winter = 1767268800;
  // tzset makes the C library read the changed TZ. It follows each change, the final unsetenv too,
  // so later tests in this process do not inherit the last zone.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(Rfc5322Date(LocalTimeAt(summer)), "Wed, 01 Jul 2026 14:00:00 +0200");
  EXPECT_EQ(Rfc5322Date(LocalTimeAt(winter)), "Thu, 01 Jan 2026 13:00:00 +0100");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  EXPECT_EQ(Rfc5322Date(LocalTimeAt(winter)), "Thu, 01 Jan 2026 08:30:00 -0330");
  unsetenv("TZ");
  tzset();
}
#endif

}  // namespace
}  // namespace vqmail
