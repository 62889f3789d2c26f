#include "enroll_header.h"

#include <gtest/gtest.h>

#include <set>

namespace kit {
namespace {

EnrollHeader Filled(uint8_t value) {
  EnrollHeader::Bytes b;
  b.fill(value);
  return EnrollHeader(b);
}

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
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{0x81, false}, Case{0xFF, false}}) {
    EnrollHeader h;
    for (int at : {EnrollHeader::kSetupDone, EnrollHeader::kProtectionOn, EnrollHeader::kKeyDerivedFlag,
                   EnrollHeader::kRescuePasswordOn, EnrollHeader::kFingerEnrolled + 4,
                   EnrollHeader::kMenuOptions + 2}) {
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
  h.data()[EnrollHeader::kFingerLevel + 7] = 0x80;
  h.data()[EnrollHeader::kTemplateLengthC + 7] = 0x80;
  h.data()[EnrollHeader::kTemplateLengthB + 0] = 0x7F;
  EXPECT_EQ(h.FingerLevel(7), -128);
  EXPECT_EQ(h.TemplateLength(7, TemplateSlot::C), -128);
  EXPECT_EQ(h.TemplateLength(0, TemplateSlot::B), 127);
  h.SetTemplateLength(9, TemplateSlot::A, 64);
  EXPECT_EQ(h.bytes()[39], 64);
}

TEST(EnrollHeader, TemplateRegions) {
  struct Case {
    int finger;
    TemplateSlot slot;
    uint32_t first;
  };
  for (const Case c : {Case{0, TemplateSlot::A, 1}, Case{9, TemplateSlot::A, 91}, Case{0, TemplateSlot::B, 101},
                       Case{3, TemplateSlot::B, 131}, Case{3, TemplateSlot::C, 231}, Case{9, TemplateSlot::C, 291}}) {
    EXPECT_EQ(TemplateRegionSector(c.finger, c.slot), c.first);
  }
  // The thirty regions tile sectors 1..300 without overlap.
  std::set<uint32_t> used;
  for (int f = 0; f < kFingerCount; ++f) {
    for (TemplateSlot s : {TemplateSlot::A, TemplateSlot::B, TemplateSlot::C}) {
      for (int i = 0; i < kTemplateRegionSectors; ++i) EXPECT_TRUE(used.insert(TemplateRegionSector(f, s) + i).second);
    }
  }
  EXPECT_EQ(*used.begin(), 1u);
  EXPECT_EQ(*used.rbegin(), 300u);
}

TEST(EnrollHeader, RescuePasswordIsNulPaddedToEight) {
  EnrollHeader h = Filled(0xEE);
  h.SetRescuePassword("abc");
  const std::array<uint8_t, 8> abc{'a', 'b', 'c', 0, 0, 0, 0, 0};
  EXPECT_EQ(h.RescuePassword(), abc);
  h.SetRescuePassword("123456789");
  const std::array<uint8_t, 8> cut{'1', '2', '3', '4', '5', '6', '7', '8'};
  EXPECT_EQ(h.RescuePassword(), cut);
  h.SetRescuePassword("");
  EXPECT_EQ(h.RescuePassword(), (std::array<uint8_t, 8>{}));
  EXPECT_EQ(h.bytes()[59], 0xEE);
  EXPECT_EQ(h.bytes()[68], 0xEE);
}

// Writing the named fields leaves every other byte as it was read.
TEST(EnrollHeader, UnusedBytesTravelUnchanged) {
  EnrollHeader::Bytes original;
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 37 + 11);
  EnrollHeader h(original);
  h.SetSetupDone(true);
  h.SetProtectionOn(false);
  h.SetKeyDerivedFlag(true);
  h.SetRescuePasswordOn(true);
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
  EXPECT_EQ(h.KeySubstitutionByte('9'), '3');
}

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

}  // namespace
}  // namespace kit
