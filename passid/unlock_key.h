// Access keys of the private unit, derived from a 4-digit seed and bytes of
// the drive's own EnrollHeader. Only seeds are stored; keys are built when needed.
#pragma once

#include <cstdint>
#include <string>

// The 5-character key of `seed` (4 characters) into `out` (zero-filled by
// the caller, at least 6 bytes); answers out. The arrangement is fixed for
// good: a key derived by one run is verified by the next.
char* MakeUnLockKey(const uint8_t header[512], const char seed[4], char* out);

// The same as a string (ends at the first NUL, as the key text does).
std::string UnLockKeyOf(const uint8_t header[512], const std::string& seed);
