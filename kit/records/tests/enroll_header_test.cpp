/*
 * Pins down the sector layout and the rules for reading it. Most tests build a header in memory,
 * change it through setters or by writing raw bytes through data(), then compare getters or raw
 * bytes with literal values. Raw writes stage states the setters cannot produce, such as a flag of
 * 2. The later tables run the damage check, the match rule, the rescue route and the field offsets
 * through named cases. No drive is needed, and the tests share no state.
 */
#include "enroll_header.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kit {
namespace {

// Gives a header whose 512 bytes all hold one value: 0xFF stands for a reset drive, 0 for a blank
// one, and 0xEE for a background on which stray writes show.
EnrollHeader Filled(uint8_t value) {
  EnrollHeader::Bytes b;
  b.fill(value);
  return EnrollHeader(b);
}

// With 0xFF in each flag byte, a getter that took any nonzero value as set would report a finished
// set-up and enrolled fingers here.
TEST(EnrollHeader, ResetDriveReadsAsNothingSetUp) {
  const EnrollHeader h = Filled(0xFF);
  EXPECT_FALSE(h.SetupDone());
  EXPECT_FALSE(h.ProtectionOn());
  EXPECT_FALSE(h.KeyDerivedFlag());
  EXPECT_FALSE(h.RescuePasswordOn());
  EXPECT_FALSE(h.AnyFingerEnrolled());
  for (int i = 0; i < EnrollHeader::kMenuOptionCount; ++i) EXPECT_FALSE(h.MenuOption(i));
}

TEST(EnrollHeader, FlagsCountOnlyWhenExactlyOne) {
  struct Case {
    uint8_t stored;
    bool set;
  };
  // 0x81 has its lowest bit set and 2 does not, so neither a test of bit 0 nor a test for nonzero
  // would pass the whole row of cases.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{0x81, false}, Case{0xFF, false}}) {
    EnrollHeader h;
    for (int at :
         {EnrollHeader::kSetupDone, EnrollHeader::kProtectionOn, EnrollHeader::kKeyDerivedFlag,
          EnrollHeader::kRescuePasswordOn, EnrollHeader::kFingerEnrolled + 4, EnrollHeader::kMenuOptions + 2}) {
      // Finger 4 is the only finger touched, so AnyFingerEnrolled below depends on that one byte
      // and must look past finger 0 to find it.
      h.data()[at] = c.stored;
    }
    EXPECT_EQ(h.SetupDone(), c.set) << int(c.stored);
    EXPECT_EQ(h.ProtectionOn(), c.set);
    EXPECT_EQ(h.KeyDerivedFlag(), c.set);
    EXPECT_EQ(h.RescuePasswordOn(), c.set);
    EXPECT_EQ(h.FingerEnrolled(4), c.set);
    EXPECT_EQ(h.AnyFingerEnrolled(), c.set);
    EXPECT_EQ(h.MenuOption(2), c.set);
  }
}

TEST(EnrollHeader, LevelsAndLengthsAreSigned) {
  EnrollHeader h;
  // 0x80 is -128 as a signed byte and would be 128 if the sign were lost; 0x7F is 127 either way,
  // the largest length the byte can hold.
  h.data()[EnrollHeader::kFingerLevel + 7] = 0x80;
  h.data()[EnrollHeader::kTemplateLengthC + 7] = 0x80;
  h.data()[EnrollHeader::kTemplateLengthB + 0] = 0x7F;
  EXPECT_EQ(h.FingerLevel(7), -128);
  EXPECT_EQ(h.TemplateLength(7, TemplateSlot::C), -128);
  EXPECT_EQ(h.TemplateLength(0, TemplateSlot::B), 127);
  h.SetTemplateLength(9, TemplateSlot::A, 64);
  // Slot A starts at byte 30, so finger 9 lands at 30 + 10 * 0 + 9 = 39, the last byte before slot
  // B.
  EXPECT_EQ(h.bytes()[39], 64);
}

TEST(EnrollHeader, TemplateRegions) {
  struct Case {
    int finger;
    TemplateSlot slot;
    uint32_t first;
  };
  // Worked example: finger 3 in slot B starts at 1 + 100 * 1 + 10 * 3 = 131, and the same finger
  // in slot C 100 sectors later at 231.
  for (const Case c : {Case{0, TemplateSlot::A, 1}, Case{9, TemplateSlot::A, 91}, Case{0, TemplateSlot::B, 101},
                       Case{3, TemplateSlot::B, 131}, Case{3, TemplateSlot::C, 231}, Case{9, TemplateSlot::C, 291}}) {
    EXPECT_EQ(TemplateRegionSector(c.finger, c.slot), c.first);
  }
  // The thirty regions tile sectors 1..300 without overlap.
  std::set<uint32_t> used;
  for (int f = 0; f < kFingerCount; ++f) {
    for (TemplateSlot s : {TemplateSlot::A, TemplateSlot::B, TemplateSlot::C}) {
      // insert reports false for a sector already present, so an overlap fails at once. Ten
      // fingers, three slots and ten sectors give 300 distinct numbers; with a lowest of 1 and a
      // highest of 300 there can be no gap either.
      for (int i = 0; i < kTemplateRegionSectors; ++i) EXPECT_TRUE(used.insert(TemplateRegionSector(f, s) + i).second);
    }
  }
  EXPECT_EQ(*used.begin(), 1u);
  EXPECT_EQ(*used.rbegin(), 300u);
}

TEST(EnrollHeader, RescuePasswordIsNulPaddedToEight) {
  // The nonzero background proves that the padding is written: without it the bytes after "abc"
  // would still read 0xEE.
  EnrollHeader h = Filled(0xEE);
  h.SetRescuePassword("abc");
  const std::array<uint8_t, 8> abc{'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(h.RescuePassword(), abc);
  // Nine characters are one too many; the '9' must be dropped and not spill into byte 68.
  h.SetRescuePassword("123456789");
  const std::array<uint8_t, 8> cut{'1', '2', '3', '4', '5', '6', '7', '8'};
  EXPECT_EQ(h.RescuePassword(), cut);
  h.SetRescuePassword("");
  EXPECT_EQ(h.RescuePassword(), (std::array<uint8_t, 8>{}));
  // Bytes 59 and 68 are the neighbours of the field at 60..67. Byte 59 belongs to the last
  // template length, so a write that starts too early would change a finger's record.
  EXPECT_EQ(h.bytes()[59], 0xEE);
  EXPECT_EQ(h.bytes()[68], 0xEE);
}

// Writing the named fields leaves every other byte as it was read.
TEST(EnrollHeader, UnusedBytesTravelUnchanged) {
  EnrollHeader::Bytes original;
  // Neighbouring bytes always differ in this pattern (11, 48, 85 and so on), so a byte shifted by
  // one place shows up as well as one overwritten with a constant.
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 37 + 11);
  EnrollHeader h(original);
  h.SetSetupDone(true);
  h.SetProtectionOn(false);
  h.SetKeyDerivedFlag(true);
  h.SetRescuePasswordOn(true);
  // Fills the three per-finger blocks completely, from the enrolled flags at 10 to the last
  // template length at 59.
  for (int f = 0; f < kFingerCount; ++f) {
    h.SetFingerEnrolled(f, f % 2 == 0);
    h.SetFingerLevel(f, static_cast<int8_t>(f + 5));
    for (TemplateSlot s : {TemplateSlot::A, TemplateSlot::B, TemplateSlot::C}) h.SetTemplateLength(f, s, 99);
  }
  h.SetRescuePassword("pw");
  h.SetDeviceIdentifier("AbCdEf012345");
  h.SetKeySeed("1234");
  h.SetPrevKeySeed("5959");
  for (int i = 0; i < EnrollHeader::kMenuOptionCount; ++i) h.SetMenuOption(i, true);

  // The offsets are spelled out as numbers so that the list does not follow a changed constant.
  // The range 10..67 joins five fields that lie back to back: enrolled flags, levels, the three
  // length blocks and the rescue password.
  auto named = [](int at) {
    return at <= 3 || (at >= 10 && at <= 67) || (at >= 80 && at <= 91) || (at >= 110 && at <= 113) ||
           (at >= 120 && at <= 123) || (at >= 130 && at <= 133);
  };
  for (int at = 0; at < kSectorSize; ++at) {
    if (!named(at)) {
      EXPECT_EQ(h.bytes()[at], original[at]) << "byte " << at;
    }
  }
  EXPECT_EQ(h.DeviceIdentifier(), "AbCdEf012345");
  EXPECT_EQ(h.KeySeed(), "1234");
  EXPECT_EQ(h.PrevKeySeed(), "5959");
  // Seed digits '0'..'9' pick bytes 80..89: the identifier's first ten characters.
  EXPECT_EQ(h.KeySubstitutionByte('0'), 'A');
  // '9' is character code 57, and 32 + 57 = 89 is the tenth byte of the identifier that starts at
  // 80, here '3'.
  EXPECT_EQ(h.KeySubstitutionByte('9'), '3');
}

// Clearing the enrolled flag touches that one byte. Code that reads a level or a length must
// therefore ask FingerEnrolled first, since old values stay behind.
TEST(EnrollHeader, DeletingAFingerKeepsItsLevelAndLengths) {
  EnrollHeader h;
  h.SetFingerEnrolled(3, true);
  h.SetFingerLevel(3, 7);
  h.SetTemplateLength(3, TemplateSlot::A, 40);
  h.SetFingerEnrolled(3, false);
  EXPECT_FALSE(h.FingerEnrolled(3));
  EXPECT_EQ(h.FingerLevel(3), 7);
  EXPECT_EQ(h.TemplateLength(3, TemplateSlot::A), 40);
}

// Walks a drive through its normal life (reset, set up, enrolled, deleted), which must pass, and
// then spoils one byte at a time, which must not.
TEST(EnrollHeader, OnlyHeadersTheSuiteWritesAreWhole) {
  // What set-up leaves on a reset drive, then one enrolled finger.
  EnrollHeader set = Filled(0xFF);
  // The flags not set here stay at 0xFF, as do the levels, so this header mixes reset bytes with
  // written ones and must still count as whole.
  set.SetSetupDone(true);
  for (int i = 0; i < EnrollHeader::kMenuOptionCount; ++i) set.SetMenuOption(i, true);
  set.SetDeviceIdentifier("Ab12Cd34Ef56");
  // Headers copy by value, so each stage keeps its own sector and later changes do not reach back
  // into the earlier ones.
  EnrollHeader enrolled = set;
  enrolled.SetFingerEnrolled(3, true);
  enrolled.SetFingerLevel(3, 9);
  EnrollHeader deleted = enrolled;
  deleted.SetFingerEnrolled(3, false);
  deleted.SetFingerLevel(3, 0);  // a deleted finger's level is no longer read

  struct Case {
    const char* name;
    EnrollHeader header;
    bool damaged;
  };
  // Takes the header by value and returns the changed copy, so a row differs from its base in a
  // single byte and the base stays usable for the next row.
  auto with = [](EnrollHeader h, int at, uint8_t v) {
    h.data()[at] = v;
    return h;
  };
  EnrollHeader allFactoryLevels = set;
  // Sets the flags but leaves the levels at 0xFF, which read as -1 and so fall below the minimum
  // of 5.
  for (int f = 0; f < kFingerCount; ++f) allFactoryLevels.SetFingerEnrolled(f, true);
  EnrollHeader random;
  uint32_t x = 12345;
  for (int i = 0; i < kSectorSize; ++i) {
    // A fixed start value and wrapping unsigned arithmetic give the same bytes on each run, so the
    // expected verdict cannot change from one run to the next.
    x = x * 1103515245u + 12345u;
    random.data()[i] = static_cast<uint8_t>(x >> 16);
  }
  // The level rows sit on both sides of the limits: 5 and 9 pass, 4 and 10 fail. The flag rows put
  // a bad value in each kind of flag the check looks at, with the last finger and the last menu
  // option testing the ends of its loops.
  const Case cases[] = {
      {"reset drive", Filled(0xFF), false},
      {"all zero", Filled(0), false},
      {"set up", set, false},
      {"enrolled at 9", enrolled, false},
      {"enrolled at 5", with(enrolled, EnrollHeader::kFingerLevel + 3, 5), false},
      {"deleted finger with any level", deleted, false},
      {"enrolled at 4", with(enrolled, EnrollHeader::kFingerLevel + 3, 4), true},
      {"enrolled at 10", with(enrolled, EnrollHeader::kFingerLevel + 3, 10), true},
      {"enrolled at 0", with(enrolled, EnrollHeader::kFingerLevel + 3, 0), true},
      {"enrolled at 0xFF", with(enrolled, EnrollHeader::kFingerLevel + 3, 0xFF), true},
      {"every finger at the reset level", allFactoryLevels, true},
      {"set-up flag 2", with(set, EnrollHeader::kSetupDone, 2), true},
      {"protection flag 0x80", with(set, EnrollHeader::kProtectionOn, 0x80), true},
      {"key flag 7", with(set, EnrollHeader::kKeyDerivedFlag, 7), true},
      {"rescue flag 0xFE", with(set, EnrollHeader::kRescuePasswordOn, 0xFE), true},
      {"finger flag 2", with(set, EnrollHeader::kFingerEnrolled + 9, 2), true},
      {"menu flag 3", with(set, EnrollHeader::kMenuOptions + 3, 3), true},
      {"random bytes", random, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.header.Damaged(), c.damaged) << c.name;
}

TEST(EnrollHeader, MatchCountsOnlyForAScoreOfZeroOrMoreAtALevelOfFiveToNine) {
  struct Case {
    int score, level;
    bool accepted;
  };
  // Several refused rows would pass a bare score >= level: -1 at -1, 0 at 0, 5 at -128, 12 at 10
  // and 100 at 4. They show that the sign of the score and the range of the level are tested
  // separately.
  const Case cases[] = {{7, 7, true},    {9, 5, true},   {6, 7, false},    {-1, -1, false},
                        {-1, 0, false},  {0, 0, false},  {5, -128, false}, {12, 10, false},
                        {100, 4, false}, {-2, 5, false}, {9, 9, true},     {8, 9, false}};
  for (const Case& c : cases) EXPECT_EQ(MatchAccepted(c.score, c.level), c.accepted) << c.score << " at " << c.level;
}

TEST(EnrollHeader, RescueRouteNeedsThePasswordOnAndNotEmpty) {
  const uint8_t empty[8] = {};
  const uint8_t pw[8] = {'p', 'w', '1', 0, 0, 0, 0, 0};
  // Agrees with the stored password in its first three characters and differs in the fourth, where
  // the stored field holds padding. A comparison that stopped at the end of the stored text would
  // accept it.
  const uint8_t pw1x[8] = {'p', 'w', '1', 'x', 0, 0, 0, 0};
  struct Case {
    const char* name;
    uint8_t on;
    std::string stored;
    const uint8_t* entry;
    bool open, matches;
  };
  const Case cases[] = {
      {"off, as KXEnroll stores it", 0, "", empty, false, false},
      {"off with a stored password", 0, "pw1", pw, false, false},
      {"reset value", 0xFF, "", empty, false, false},
      {"on and empty", 1, "", empty, false, false},
      {"on, empty entry", 1, "pw1", empty, true, false},
      {"on, the password", 1, "pw1", pw, true, true},
      {"on, a longer entry", 1, "pw1", pw1x, true, false},
  };
  for (const Case& c : cases) {
    EnrollHeader h;
    // Written as a raw byte because SetRescuePasswordOn stores only 0 or 1, while one row needs
    // the reset value 0xFF.
    h.data()[EnrollHeader::kRescuePasswordOn] = c.on;
    h.SetRescuePassword(c.stored);
    EXPECT_EQ(h.RescueRouteOpen(), c.open) << c.name;
    EXPECT_EQ(h.RescuePasswordMatches(c.entry), c.matches) << c.name;
  }
}

// Every field at its literal place in the sector, written and read: the
// stored record is what other programs and stored drives rely on, so a field
// moved by one byte must fail here even where the named offsets move with it.
TEST(EnrollHeader, EveryFieldSitsAtItsByteInTheSector) {
  struct Case {
    const char* field;
    std::function<void(EnrollHeader&)> write;
    std::function<bool(const EnrollHeader&)> reads;
    std::vector<std::pair<int, uint8_t>> bytes;  // offset, value; every other byte stays 0
  };
  // Per-finger and menu fields appear with their first or last index, which fixes the ends of a
  // block: slot C of finger 9 must land on 50 + 9 = 59, right before the password at 60.
  const Case cases[] = {
      {"SetupDone",
       [](EnrollHeader& h) { h.SetSetupDone(true); },
       [](const EnrollHeader& h) { return h.SetupDone(); },
       {{0, 1}}},
      {"ProtectionOn",
       [](EnrollHeader& h) { h.SetProtectionOn(true); },
       [](const EnrollHeader& h) { return h.ProtectionOn(); },
       {{1, 1}}},
      {"KeyDerivedFlag",
       [](EnrollHeader& h) { h.SetKeyDerivedFlag(true); },
       [](const EnrollHeader& h) { return h.KeyDerivedFlag(); },
       {{2, 1}}},
      {"RescuePasswordOn",
       [](EnrollHeader& h) { h.SetRescuePasswordOn(true); },
       [](const EnrollHeader& h) { return h.RescuePasswordOn(); },
       {{3, 1}}},
      {"FingerEnrolled 0",
       [](EnrollHeader& h) { h.SetFingerEnrolled(0, true); },
       [](const EnrollHeader& h) { return h.FingerEnrolled(0); },
       {{10, 1}}},
      {"FingerEnrolled 9",
       [](EnrollHeader& h) { h.SetFingerEnrolled(9, true); },
       [](const EnrollHeader& h) { return h.FingerEnrolled(9); },
       {{19, 1}}},
      {"FingerLevel 0",
       [](EnrollHeader& h) { h.SetFingerLevel(0, 7); },
       [](const EnrollHeader& h) { return h.FingerLevel(0) == 7; },
       {{20, 7}}},
      {"FingerLevel 9",
       [](EnrollHeader& h) { h.SetFingerLevel(9, 5); },
       [](const EnrollHeader& h) { return h.FingerLevel(9) == 5; },
       {{29, 5}}},
      {"TemplateLengthA 0",
       [](EnrollHeader& h) { h.SetTemplateLength(0, TemplateSlot::A, 42); },
       [](const EnrollHeader& h) { return h.TemplateLength(0, TemplateSlot::A) == 42; },
       {{30, 42}}},
      {"TemplateLengthA 9",
       [](EnrollHeader& h) { h.SetTemplateLength(9, TemplateSlot::A, 43); },
       [](const EnrollHeader& h) { return h.TemplateLength(9, TemplateSlot::A) == 43; },
       {{39, 43}}},
      {"TemplateLengthB 0",
       [](EnrollHeader& h) { h.SetTemplateLength(0, TemplateSlot::B, 44); },
       [](const EnrollHeader& h) { return h.TemplateLength(0, TemplateSlot::B) == 44; },
       {{40, 44}}},
      {"TemplateLengthC 9",
       [](EnrollHeader& h) { h.SetTemplateLength(9, TemplateSlot::C, 45); },
       [](const EnrollHeader& h) { return h.TemplateLength(9, TemplateSlot::C) == 45; },
       {{59, 45}}},
      {"RescuePassword",
       [](EnrollHeader& h) { h.SetRescuePassword("pa55word"); },
       [](const EnrollHeader& h) {
         const auto p = h.RescuePassword();
         // The stored field has no terminator when all eight bytes are used, so the string is
         // built from the array's bounds.
         return std::string(p.begin(), p.end()) == "pa55word";
       },
       {{60, 'p'}, {61, 'a'}, {62, '5'}, {63, '5'}, {64, 'w'}, {65, 'o'}, {66, 'r'}, {67, 'd'}}},
      {"DeviceIdentifier",
       [](EnrollHeader& h) { h.SetDeviceIdentifier("AB3DEF7HIJ1L"); },
       [](const EnrollHeader& h) { return h.DeviceIdentifier() == "AB3DEF7HIJ1L"; },
       {{80, 'A'},
        {81, 'B'},
        {82, '3'},
        {83, 'D'},
        {84, 'E'},
        {85, 'F'},
        {86, '7'},
        {87, 'H'},
        {88, 'I'},
        {89, 'J'},
        {90, '1'},
        {91, 'L'}}},
      {"KeySeed",
       [](EnrollHeader& h) { h.SetKeySeed("2359"); },
       [](const EnrollHeader& h) { return h.KeySeed() == "2359"; },
       {{110, '2'}, {111, '3'}, {112, '5'}, {113, '9'}}},
      {"PrevKeySeed",
       [](EnrollHeader& h) { h.SetPrevKeySeed("0417"); },
       [](const EnrollHeader& h) { return h.PrevKeySeed() == "0417"; },
       {{120, '0'}, {121, '4'}, {122, '1'}, {123, '7'}}},
      {"MenuOptions 0",
       [](EnrollHeader& h) { h.SetMenuOption(0, true); },
       [](const EnrollHeader& h) { return h.MenuOption(0); },
       {{130, 1}}},
      {"MenuOptions 3",
       [](EnrollHeader& h) { h.SetMenuOption(3, true); },
       [](const EnrollHeader& h) { return h.MenuOption(3); },
       {{133, 1}}},
  };
  for (const Case& c : cases) {
    // Adds the field name to failures inside this pass, which would otherwise show just a byte
    // number.
    SCOPED_TRACE(c.field);
    EnrollHeader written;
    c.write(written);
    EnrollHeader::Bytes expected;
    expected.fill(0);
    for (const auto& [at, value] : c.bytes) expected[at] = value;
    // Compares all 512 bytes, so a setter that also touches a byte outside its field fails, not
    // just one that misses its place.
    for (int at = 0; at < kSectorSize; ++at) EXPECT_EQ(written.bytes()[at], expected[at]) << "byte " << at;
    // And read back from a sector that holds only those bytes.
    EXPECT_TRUE(c.reads(EnrollHeader(expected)));
  }
}

}  // namespace
}  // namespace kit
