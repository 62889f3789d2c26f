// The drive's identifier: 12 letters or digits, each equally likely, and
// nothing at all from a failing random source.
#include "device_identifier.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <vector>

namespace {

// A source that hands out the given bytes in turn, then fails.
enroll::RandomBytes Script(std::vector<uint8_t> bytes) {
  auto at = std::make_shared<size_t>(0);
  return [bytes, at](uint8_t* out, size_t n) {
    if (*at + n > bytes.size()) return false;
    for (size_t i = 0; i < n; ++i) out[i] = bytes[(*at)++];
    return true;
  };
}

TEST(DeviceIdentifier, TwelveLettersOrDigitsFromTheSystemSource) {
  for (int run = 0; run < 50; ++run) {
    const std::string id = enroll::MakeDeviceIdentifier(enroll::SystemRandomBytes);
    ASSERT_EQ(id.size(), 12u);
    for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
  }
}

TEST(DeviceIdentifier, BytesMapOntoTheAlphabetAndTheUnevenTailIsDropped) {
  // 0 -> 'A', 25 -> 'Z', 26 -> 'a', 61 -> '9', 62 -> 'A' again; 248..255 are skipped.
  std::vector<uint8_t> bytes = {0, 248, 25, 255, 26, 61, 62, 247, 1, 2, 3, 4, 5, 6};
  bytes.resize(64, 7);
  EXPECT_EQ(enroll::MakeDeviceIdentifier(Script(bytes)), "AZa9A9BCDEFG");
}

TEST(DeviceIdentifier, FailingOrUselessSourceGivesNothing) {
  EXPECT_EQ(enroll::MakeDeviceIdentifier(Script({})), "");
  EXPECT_EQ(enroll::MakeDeviceIdentifier(nullptr), "");
  // Only bytes that must be dropped: no endless loop, no short identifier.
  EXPECT_EQ(enroll::MakeDeviceIdentifier([](uint8_t* out, size_t n) {
              for (size_t i = 0; i < n; ++i) out[i] = 250;
              return true;
            }),
            "");
}

TEST(DeviceIdentifier, EveryCharacterTurnsUp) {
  std::map<char, int> seen;
  for (int run = 0; run < 400; ++run) {
    for (char c : enroll::MakeDeviceIdentifier(enroll::SystemRandomBytes)) ++seen[c];
  }
  EXPECT_EQ(seen.size(), 62u);
}

}  // namespace
