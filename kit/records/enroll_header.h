// The two records the suite keeps in the drive's private sectors:
// EnrollHeader (sector 0) and the finger template regions (sectors 1-300).
// Every program lays them out through this one file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kit {

constexpr int kSectorSize = 512;
constexpr int kFingerCount = 10;
constexpr int kTemplateRegionSectors = 10;
constexpr int kTemplateRegionBytes = kTemplateRegionSectors * kSectorSize;  // 5120
constexpr int kTemplateUnit = 20;                                           // bytes per length unit
constexpr int kMaxTemplateUnits = 127;                                      // the signed length byte's reach
constexpr int kRescuePasswordLength = 8;
constexpr int kDeviceIdentifierLength = 12;
constexpr int kSeedLength = 4;
// The security levels a finger can be enrolled with (the finger map's slider).
constexpr int kMinFingerLevel = 5;
constexpr int kMaxFingerLevel = 9;

// Whether a matcher answer against a stored template counts as a match: the
// matcher answers a negative number on error, and a level outside the
// slider's range was never written by an enrolment.
constexpr bool MatchAccepted(int score, int level) {
  return score >= 0 && level >= kMinFingerLevel && level <= kMaxFingerLevel && score >= level;
}

enum class TemplateSlot { A = 0, B = 1, C = 2 };

// First private sector of a finger's template region: A 1+10f, B 101+10f, C 201+10f.
constexpr uint32_t TemplateRegionSector(int finger, TemplateSlot slot) {
  return 1u + 100u * static_cast<uint32_t>(slot) + 10u * static_cast<uint32_t>(finger);
}

// Private sector 0, always read whole and written whole. The view keeps
// every byte it was read with; unused bytes travel unchanged.
class EnrollHeader {
 public:
  using Bytes = std::array<uint8_t, kSectorSize>;

  // Offsets in the sector.
  static constexpr int kSetupDone = 0;
  static constexpr int kProtectionOn = 1;
  static constexpr int kKeyDerivedFlag = 2;
  static constexpr int kRescuePasswordOn = 3;
  static constexpr int kFingerEnrolled = 10;
  static constexpr int kFingerLevel = 20;
  static constexpr int kTemplateLengthA = 30;
  static constexpr int kTemplateLengthB = 40;
  static constexpr int kTemplateLengthC = 50;
  static constexpr int kRescuePassword = 60;
  static constexpr int kDeviceIdentifier = 80;
  static constexpr int kKeySeed = 110;
  static constexpr int kPrevKeySeed = 120;
  static constexpr int kMenuOptions = 130;
  static constexpr int kMenuOptionCount = 4;

  EnrollHeader() { bytes_.fill(0); }
  explicit EnrollHeader(const Bytes& sector) : bytes_(sector) {}
  static EnrollHeader FromSector(const uint8_t* sector512);

  const Bytes& bytes() const { return bytes_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

  // Flags count only when their byte is exactly 1 (0xFF on a reset drive is "off").
  bool SetupDone() const { return Flag(kSetupDone); }
  bool ProtectionOn() const { return Flag(kProtectionOn); }
  bool KeyDerivedFlag() const { return Flag(kKeyDerivedFlag); }
  bool RescuePasswordOn() const { return Flag(kRescuePasswordOn); }
  void SetSetupDone(bool on) { SetFlag(kSetupDone, on); }
  void SetProtectionOn(bool on) { SetFlag(kProtectionOn, on); }
  void SetKeyDerivedFlag(bool on) { SetFlag(kKeyDerivedFlag, on); }
  void SetRescuePasswordOn(bool on) { SetFlag(kRescuePasswordOn, on); }

  bool FingerEnrolled(int finger) const { return Flag(kFingerEnrolled + finger); }
  void SetFingerEnrolled(int finger, bool on) { SetFlag(kFingerEnrolled + finger, on); }
  bool AnyFingerEnrolled() const;

  // A header that no program of the suite writes: a flag byte other than 0,
  // 1 or the reset value 0xFF, or an enrolled finger whose level lies
  // outside 5..9. No finger of such a header matches, and it is never taken
  // for an unprotected or new drive.
  bool Damaged() const;

  int8_t FingerLevel(int finger) const { return Signed(kFingerLevel + finger); }
  void SetFingerLevel(int finger, int8_t level) { SetSigned(kFingerLevel + finger, level); }

  // Template length in 20-byte units (a signed byte).
  int8_t TemplateLength(int finger, TemplateSlot slot) const {
    return Signed(kTemplateLengthA + 10 * static_cast<int>(slot) + finger);
  }
  void SetTemplateLength(int finger, TemplateSlot slot, int8_t units) {
    SetSigned(kTemplateLengthA + 10 * static_cast<int>(slot) + finger, units);
  }

  // The 8 stored bytes, NUL-padded as typed.
  std::array<uint8_t, kRescuePasswordLength> RescuePassword() const;
  // Stores at most 8 characters, NUL-padded; an empty text clears the field.
  void SetRescuePassword(const std::string& password);
  // The rescue route is open only when the password is on and not empty.
  bool RescueRouteOpen() const;
  // Whether an entry (NUL-padded to 8 bytes) opens the rescue route: never
  // an empty one, never while the route is closed.
  bool RescuePasswordMatches(const uint8_t entry[kRescuePasswordLength]) const;

  std::string DeviceIdentifier() const;
  void SetDeviceIdentifier(const std::string& id);  // exactly 12 characters are stored

  std::string KeySeed() const { return Text(kKeySeed, kSeedLength); }
  std::string PrevKeySeed() const { return Text(kPrevKeySeed, kSeedLength); }
  void SetKeySeed(const std::string& seed) { SetText(kKeySeed, kSeedLength, seed); }
  void SetPrevKeySeed(const std::string& seed) { SetText(kPrevKeySeed, kSeedLength, seed); }

  bool MenuOption(int index) const { return Flag(kMenuOptions + index); }
  void SetMenuOption(int index, bool on) { SetFlag(kMenuOptions + index, on); }

  // KXPassid's view of the header: the byte at 32 + c for a seed character c.
  uint8_t KeySubstitutionByte(char c) const { return bytes_[32 + static_cast<uint8_t>(c)]; }

 private:
  bool Flag(int at) const { return bytes_[at] == 1; }
  void SetFlag(int at, bool on) { bytes_[at] = on ? 1 : 0; }
  int8_t Signed(int at) const { return static_cast<int8_t>(bytes_[at]); }
  void SetSigned(int at, int8_t v) { bytes_[at] = static_cast<uint8_t>(v); }
  std::string Text(int at, int n) const;
  void SetText(int at, int n, const std::string& text);

  Bytes bytes_;
};

}  // namespace kit
