// The drive's 12-character identifier, recorded once when a drive is set up:
// letters and digits only, as the screen lock's binding value and the
// unlock program's key substitution accept nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace enroll {

// Fills the buffer with random bytes; false when it cannot.
using RandomBytes = std::function<bool(uint8_t* out, size_t n)>;

// 12 characters of A-Z, a-z and 0-9, each equally likely; empty when the
// random source fails.
std::string MakeDeviceIdentifier(const RandomBytes& random);

// The system's random source.
bool SystemRandomBytes(uint8_t* out, size_t n);

}  // namespace enroll
