/*
 * Out-of-line half of a byte-exact view of one 512-byte sector. Values are decoded from the array
 * on each call and setters write straight into it, so there is no second copy to keep in step. The
 * rescue checks build on one another: the match asks whether the route is open, which asks the
 * flag.
 */
#include "enroll_header.h"

#include <cstring>

namespace kit {

EnrollHeader EnrollHeader::FromSector(const uint8_t* sector512) {
  Bytes b;
  std::memcpy(b.data(), sector512, b.size());
  return EnrollHeader(b);
}

bool EnrollHeader::AnyFingerEnrolled() const {
  for (int f = 0; f < kFingerCount; ++f) {
    if (FingerEnrolled(f)) return true;
  }
  return false;
}

// A damaged verdict comes from the first bad byte; a header passes after its flags and the levels
// of enrolled fingers were checked.
bool EnrollHeader::Damaged() const {
  auto flagInRange = [this](int at) { return bytes_[at] == 0 || bytes_[at] == 1 || bytes_[at] == 0xFF; };
  for (int at : {kSetupDone, kProtectionOn, kKeyDerivedFlag, kRescuePasswordOn}) {
    if (!flagInRange(at)) return true;
  }
  for (int i = 0; i < kMenuOptionCount; ++i) {
    if (!flagInRange(kMenuOptions + i)) return true;
  }
  for (int f = 0; f < kFingerCount; ++f) {
    if (!flagInRange(kFingerEnrolled + f)) return true;
    // The level counts only for an enrolled finger: on a reset drive it reads 0xFF, which is -1 as
    // a signed byte, and must still pass.
    if (FingerEnrolled(f) && (FingerLevel(f) < kMinFingerLevel || FingerLevel(f) > kMaxFingerLevel)) return true;
  }
  return false;
}

bool EnrollHeader::RescueRouteOpen() const { return RescuePasswordOn() && bytes_[kRescuePassword] != 0; }

bool EnrollHeader::RescuePasswordMatches(const uint8_t entry[kRescuePasswordLength]) const {
  if (!RescueRouteOpen() || entry[0] == 0) return false;
  // Compares the padding too, so a stored "abc" does not match an entry "abcd".
  return std::memcmp(bytes_.data() + kRescuePassword, entry, kRescuePasswordLength) == 0;
}

std::array<uint8_t, kRescuePasswordLength> EnrollHeader::RescuePassword() const {
  std::array<uint8_t, kRescuePasswordLength> out{};
  std::memcpy(out.data(), bytes_.data() + kRescuePassword, out.size());
  return out;
}

void EnrollHeader::SetRescuePassword(const std::string& password) {
  std::memset(bytes_.data() + kRescuePassword, 0, kRescuePasswordLength);
  std::memcpy(bytes_.data() + kRescuePassword, password.data(),
              password.size() < kRescuePasswordLength ? password.size() : kRescuePasswordLength);
}

std::string EnrollHeader::DeviceIdentifier() const { return Text(kDeviceIdentifier, kDeviceIdentifierLength); }

void EnrollHeader::SetDeviceIdentifier(const std::string& id) {
  SetText(kDeviceIdentifier, kDeviceIdentifierLength, id);
}

std::string EnrollHeader::Text(int at, int n) const {
  return std::string(reinterpret_cast<const char*>(bytes_.data() + at), static_cast<size_t>(n));
}

void EnrollHeader::SetText(int at, int n, const std::string& text) {
  // Zeroing first keeps the tail of a longer old text from surviving behind a shorter new one.
  std::memset(bytes_.data() + at, 0, static_cast<size_t>(n));
  std::memcpy(bytes_.data() + at, text.data(), text.size() < static_cast<size_t>(n) ? text.size() : n);
}

}  // namespace kit
