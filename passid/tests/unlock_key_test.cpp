#include "unlock_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

namespace {

std::array<uint8_t, 512> HeaderWithIdentifier(const char* id12) {
  std::array<uint8_t, 512> h;
  h.fill(0xEE);
  std::memcpy(h.data() + 80, id12, 12);
  return h;
}

// The arrangement is part of what is stored on users' drives: these keys
// must come out the same in every release.
TEST(MakeUnLockKey, FixedArrangement) {
  const auto h = HeaderWithIdentifier("ABCDEFGHIJkl");
  struct Case {
    const char* seed;
    const char* key;
  };
  // Digit d stands for identifier character d: '0' -> 'A', ... '9' -> 'J'.
  for (const Case c : {Case{"0507", "FH0AA"}, Case{"1234", "CE3BD"}, Case{"9999", "JJ9JJ"}, Case{"0000", "AA0AA"}}) {
    char out[6] = {};
    EXPECT_STREQ(MakeUnLockKey(h.data(), c.seed, out), c.key) << c.seed;
    EXPECT_EQ(UnLockKeyOf(h.data(), c.seed), c.key);
  }
}

TEST(MakeUnLockKey, UsesOnlyIdentifierBytesForDigitSeeds) {
  auto h = HeaderWithIdentifier("abcdefghijKL");
  std::set<std::string> keys;
  for (int s = 0; s < 10000; s += 37) {
    char seed[5];
    std::snprintf(seed, sizeof seed, "%04d", s);
    const std::string key = UnLockKeyOf(h.data(), seed);
    ASSERT_EQ(key.size(), 5u);
    for (char ch : key) EXPECT_TRUE((ch >= 'a' && ch <= 'j') || (ch >= '0' && ch <= '9')) << key;
    keys.insert(key);
  }
  // Different seeds give different keys.
  EXPECT_EQ(keys.size(), 271u);
  // Bytes beyond the ten the digits reach play no part.
  h[90] = h[91] = 'Z';
  EXPECT_EQ(UnLockKeyOf(h.data(), "4321"), "db2ec");
}

TEST(MakeUnLockKey, AResetDriveStillGivesAKey) {
  std::array<uint8_t, 512> h;
  h.fill(0xFF);
  EXPECT_EQ(UnLockKeyOf(h.data(), "\xFF\xFF\xFF\xFF"), std::string("\xFF\xFF\xFF\xFF\xFF"));
}

}  // namespace
