/*
 * Feeds raw mail text to ParseMailHeader and compares the four strings it gives back: subject, an
 * entry that stays empty, sender and body. Each case runs through both forms, the one that returns
 * a new array and the one that fills an array of the caller.
 */
#include "mail_data.h"

#include <gtest/gtest.h>

namespace vqmail {
namespace {

using MailData::ParseMailHeader;

struct Case {
  const char* name;
  std::wstring raw;
  std::wstring subject;
  std::wstring sender;
  std::wstring body;
};

class ParseMailHeaderTable : public ::testing::TestWithParam<Case> {};

// Blanks around the values are part of the result. Where the sender stands in angle brackets, each
// bracket comes out as a blank, so "<joe>" gives " joe ".
TEST_P(ParseMailHeaderTable, Splits) {
  const Case& c = GetParam();
  const auto r = ParseMailHeader(c.raw);
  EXPECT_EQ(r[0], c.subject);
  EXPECT_EQ(r[1], L"");
  EXPECT_EQ(r[2], c.sender);
  EXPECT_EQ(r[3], c.body);
  // The split into an array that holds an earlier one leaves nothing of it.
  std::array<std::wstring, 4> into = {L"old subject", L"old", L"old sender", L"old body"};
  ParseMailHeader(c.raw, into);
  EXPECT_EQ(into, r);
}

// Markers are found in any case and anywhere in the text, even inside "X-Old-Subject:" or in the
// body. The first one with a value wins, so an empty "Subject:" leaves room for a later one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMailHeaderTable,
    ::testing::Values(
        Case{"Basic", L"Subject: Hi\r\nFrom: Joe <joe>\r\n\r\nBody", L" Hi", L" joe ", L"Body"},
        Case{"FromWithoutAngle", L"From: joe\r\n\r\nx", L"", L" joe", L"x"},
        Case{"OldSubjectFirstWins", L"X-Old-Subject: A\r\nSubject: B\r\n\r\n", L" A", L"", L""},
        Case{"NoEmptyLine", L"Subject: S\r\nFrom: F\r\nno body", L" S", L" F", L""},
        Case{"AnyCase", L"SUBJECT:x\r\nfRoM: <a@b>\r\n\r\n", L"x", L" a@b ", L""},
        Case{"EmptySubjectStaysOpen", L"Subject:\r\nX-Subject: late\r\n\r\n", L" late", L"", L""},
        Case{"MarkersInTheBody", L"Date: d\r\n\r\nsubject: from body", L" from body", L"", L"subject: from body"},
        Case{"FirstFromWins", L"From: a <1>\r\nFrom: b <2>\r\n\r\n", L"", L" 1 ", L""},
        // The sender starts behind the marker, wherever the marker stands.
        Case{"MarkerInsideAName", L"X-Original-From: orig\r\n\r\n", L"", L" orig", L""},
        Case{"AngleOnlyBehindTheMarker", L"To: <t> From: f\r\n\r\n", L"", L" f", L""},
        Case{"LoneLfStaysInTheLine", L"Subject: a\nb\r\n\r\n", L" a\nb", L"", L""},
        Case{"BodyKeepsEverythingAfterTheFirstEmptyLine", L"A: 1\r\n\r\nx\r\n\r\ny", L"", L"", L"x\r\n\r\ny"},
        Case{"Empty", L"", L"", L"", L""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqmail
