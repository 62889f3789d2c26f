/*
 * Builds a five-character key by looking up seed characters in the header and reordering them; the
 * string form pads the seed first.
 */
#include "unlock_key.h"

#include <cstring>

namespace {
// The header byte that stands for seed character c.
char Substitute(const uint8_t header[512], char c) { return static_cast<char>(header[32 + static_cast<uint8_t>(c)]); }
}  // namespace

char* MakeUnLockKey(const uint8_t header[512], const char seed[4], char* out) {
  out[0] = Substitute(header, seed[1]);
  out[1] = Substitute(header, seed[3]);
  out[2] = seed[2];
  out[3] = Substitute(header, seed[0]);
  out[4] = Substitute(header, seed[2]);
  return out;
}

std::string UnLockKeyOf(const uint8_t header[512], const std::string& seed) {
  // A seed under four characters is padded with NULs and a longer one cut, so four can be read.
  char s[4] = {};
  std::memcpy(s, seed.data(), seed.size() < 4 ? seed.size() : 4);
  char key[6] = {};
  MakeUnLockKey(header, s, key);
  return std::string(key);
}
