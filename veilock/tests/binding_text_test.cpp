// The binding text: where the identifier goes, the filler, the marker, and
// what the check accepts and refuses.
#include "binding_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using veilock::BindingTextMatches;
using veilock::MakeBindingText;

// A generator that replays values, then repeats the last one.
std::function<int()> Replay(std::vector<int> values) {
  // The position sits behind a shared_ptr because std::function may be copied: all copies then go
  // on from the same place. The list must hold at least one value; {5, 47} yields 5, 47, 47 and so
  // on.
  auto at = std::make_shared<size_t>(0);
  return [values, at] { return values[*at < values.size() ? (*at)++ : values.size() - 1]; };
}

std::function<int()> Counter(int start) {
  // The stored number keeps growing and only the returned one is reduced to 0..32767. Counter(1)
  // yields 7920, 15839, 23758, 31677 and then 39596 - 32768 = 6828.
  auto n = std::make_shared<int>(start);
  return [n] { return (*n += 7919) % 32768; };
}

// Twelve characters with upper case, lower case and digits, so that each kind of mapping takes
// part.
const char kId[] = "Ab3dEf7hIj90";

// The 29 positions split into 12 for the identifier, 1 for the marker and 16 for filler.
// Collecting the identifier positions in ascending order must give the mapped identifier, which
// also fixes the order in which it is laid out.
TEST(BindingText, LayoutOfTwentyNineCharactersWithoutNul) {
  const std::optional<std::string> text = MakeBindingText(kId, Counter(1));
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), 29u);
  EXPECT_EQ(text->find('\0'), std::string::npos);
  EXPECT_EQ((*text)[veilock::MarkerPosition()], veilock::MarkerCharacter());
  EXPECT_FALSE(veilock::IsIdentifierPosition(veilock::MarkerPosition()));
  int identifierPositions = 0;
  std::string carried;
  for (int p = 0; p < 29; ++p) {
    if (veilock::IsIdentifierPosition(p)) {
      ++identifierPositions;
      carried += (*text)[p];
    }
  }
  EXPECT_EQ(identifierPositions, 12);
  EXPECT_EQ(carried, *veilock::MapIdentifier(kId));
  EXPECT_TRUE(BindingTextMatches(*text, kId));
}

TEST(BindingText, IdentifierCharactersMapThroughTheAlphabets) {
  // Letters map by their place whatever their case; digits by their value;
  // different characters stay different.
  const std::string letters = *veilock::MapIdentifier("ABCDEFGHIJKL");
  EXPECT_EQ(letters, *veilock::MapIdentifier("abcdefghijkl"));
  EXPECT_EQ(std::set<char>(letters.begin(), letters.end()).size(), 12u);
  EXPECT_EQ(*veilock::MapIdentifier("MNOPQRSTUVWX"), *veilock::MapIdentifier("mnopqrstuvwx"));
  const std::string digits = *veilock::MapIdentifier("012345678901");
  // Characters 10 and 11 of the input are 0 and 1 again, so they must map like the first two; the
  // set then holds ten different characters for twelve digits.
  EXPECT_EQ(digits.substr(0, 2), digits.substr(10, 2));
  EXPECT_EQ(std::set<char>(digits.begin(), digits.end()).size(), 10u);
  EXPECT_NE(*veilock::MapIdentifier("AAAAAAAAAAAA"), *veilock::MapIdentifier("BAAAAAAAAAAA"));
  // Swapping two characters must change the result, so the mapping keeps their order.
  EXPECT_NE(*veilock::MapIdentifier("YZ0000000000"), *veilock::MapIdentifier("ZY0000000000"));
}

TEST(BindingText, FillerIsTheSecondDigitOfValuesOfTwoDigitsOrMore) {
  // One-digit values are drawn again; 47 gives 7, 305 gives 0, 1234 gives 2.
  const std::optional<std::string> a = MakeBindingText(kId, Replay({5, 47}));
  const std::optional<std::string> b = MakeBindingText(kId, Replay({77}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b) << "the one-digit value was skipped";
  const std::optional<std::string> c = MakeBindingText(kId, Replay({305}));
  const std::optional<std::string> d = MakeBindingText(kId, Replay({1234}));
  const std::optional<std::string> e = MakeBindingText(kId, Replay({42}));
  // 305 and 10 both have 0 as their second digit, and 1234 and 42 both have 2, so each pair must
  // give identical texts.
  EXPECT_EQ(*c, *MakeBindingText(kId, Replay({10})));
  EXPECT_EQ(*d, *e);
  EXPECT_NE(*c, *d);
  // Filler characters are the digit alphabet's: the same as the identifier's digits.
  const std::string digitMap = *veilock::MapIdentifier("012345678901");
  // Index 0 is taken to be a filler position; a layout with the identifier there would need
  // another index.
  EXPECT_EQ((*c)[0], digitMap[0]);
  EXPECT_EQ((*d)[0], digitMap[2]);
}

TEST(BindingText, EachWriteHasNewFillerAndBothPass) {
  // The first draws are 7920 and 8419, whose second digits 9 and 4 already make the filler differ.
  const std::optional<std::string> first = MakeBindingText(kId, Counter(1));
  const std::optional<std::string> second = MakeBindingText(kId, Counter(500));
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(BindingTextMatches(*first, kId));
  EXPECT_TRUE(BindingTextMatches(*second, kId));
}

TEST(BindingText, IdentifiersWithOtherCharactersCannotBeEncoded) {
  // Four entries have a character that is neither letter nor digit, one is a character short and
  // one is all NUL. The last is built with its length, since a plain literal would end at the NUL
  // inside it.
  const std::vector<std::string> ids = {"Ab3dEf7hIj9-", "Ab3d f7hIj90",        "Ab3dEf7hIj9\xC4",
                                        "Ab3dEf7hIj9",  std::string(12, '\0'), std::string("Ab3dEf7h\0j90", 12)};
  for (const std::string& id : ids) EXPECT_FALSE(MakeBindingText(id, Counter(1))) << id;
}

// One row: change edits a copy of the stored text, which is then checked against identifier.
struct CheckCase {
  const char* name;
  std::function<void(std::string&)> change;
  std::string identifier;
  bool matches;
};

TEST(BindingText, CheckTable) {
  const std::string stored = *MakeBindingText(kId, Counter(3));
  // Positions are searched for instead of written down, so the table follows the layout. The -1 is
  // not reached as long as the layout test holds.
  auto firstIdentifierPosition = [] {
    for (int p = 0; p < 29; ++p) {
      if (veilock::IsIdentifierPosition(p)) return p;
    }
    return -1;
  };
  auto lastIdentifierPosition = [] {
    for (int p = 28; p >= 0; --p) {
      if (veilock::IsIdentifierPosition(p)) return p;
    }
    return -1;
  };
  auto fillerPosition = [] {
    for (int p = 0; p < 29; ++p) {
      if (!veilock::IsIdentifierPosition(p) && p != veilock::MarkerPosition()) return p;
    }
    return -1;
  };
  // Flipping the lowest bit always gives a different character, so a changed identifier position
  // must be refused. Filler may become 'Q' without harm, but a NUL there is refused.
  const std::vector<CheckCase> cases = {
      {"as written", [](std::string&) {}, kId, true},
      {"identifier differing only in case", [](std::string&) {}, "aB3DeF7HiJ90", true},
      {"another drive", [](std::string&) {}, "Ab3dEf7hIj91", false},
      {"first identifier position changed", [&](std::string& s) { s[firstIdentifierPosition()] ^= 1; }, kId, false},
      {"last identifier position changed", [&](std::string& s) { s[lastIdentifierPosition()] ^= 1; }, kId, false},
      {"filler changed", [&](std::string& s) { s[fillerPosition()] = 'Q'; }, kId, true},
      {"marker missing", [](std::string& s) { s[veilock::MarkerPosition()] = 'x'; }, kId, false},
      {"NUL in a filler position", [&](std::string& s) { s[fillerPosition()] = '\0'; }, kId, false},
      {"NUL at the last position", [](std::string& s) { s[28] = '\0'; }, kId, false},
      {"cut short", [](std::string& s) { s.resize(28); }, kId, false},
      {"present identifier not encodable", [](std::string&) {}, "Ab3dEf7hIj9_", false},
  };
  for (const CheckCase& c : cases) {
    // A fresh copy for each row keeps one row's damage out of the next.
    std::string s = stored;
    c.change(s);
    EXPECT_EQ(BindingTextMatches(s, c.identifier), c.matches) << c.name;
  }
}

}  // namespace
