#include "device_identifier.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <fstream>
#endif

namespace enroll {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;  // 62
// Bytes from this value on are dropped, so that every character is equally likely.
constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;  // 248
constexpr size_t kLength = 12;
// A working source runs out of usable bytes practically never; a broken one
// (always answering 248 or more) must not loop for ever.
constexpr int kMaxRounds = 64;
}  // namespace

std::string MakeDeviceIdentifier(const RandomBytes& random) {
  std::string id;
  uint8_t bytes[32];
  for (int round = 0; round < kMaxRounds && id.size() < kLength; ++round) {
    if (!random || !random(bytes, sizeof bytes)) return {};
    for (uint8_t b : bytes) {
      if (b < kLimit && id.size() < kLength) id.push_back(kAlphabet[b % kAlphabetSize]);
    }
  }
  if (id.size() < kLength) return {};
  return id;
}

bool SystemRandomBytes(uint8_t* out, size_t n) {
#ifdef _WIN32
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  std::ifstream in("/dev/urandom", std::ios::binary);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
#endif
}

}  // namespace enroll
