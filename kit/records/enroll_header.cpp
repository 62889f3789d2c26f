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
  std::memset(bytes_.data() + at, 0, static_cast<size_t>(n));
  std::memcpy(bytes_.data() + at, text.data(), text.size() < static_cast<size_t>(n) ? text.size() : n);
}

}  // namespace kit
