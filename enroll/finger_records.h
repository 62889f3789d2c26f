// What the enrolment program writes to the drive, apart from its dialogs:
// the set-up of a new drive, a finger's templates, the deletion of a finger
// and the settings saved when the finger map closes. The drive is reached
// through SectorPort, so that the same steps run in the program (over the
// device session) and in tests (over an emulated drive on either road).
#pragma once

#include <cstdint>
#include <string>

#include "enroll_header.h"

namespace enroll {

class SectorPort {
 public:
  virtual ~SectorPort() = default;
  virtual bool Read(uint32_t first, uint32_t count, uint8_t* out) = 0;
  virtual bool Write(uint32_t first, uint32_t count, const uint8_t* in) = 0;
};

enum class StartRoute {
  kNotReady,   // the header could not be read, or the set-up not written
  kVerify,     // protected: the owner's finger or rescue password first
  kFingerMap,  // straight to the finger map
};

// Reads the header; a drive not yet set up is set up (SetupDone, the menu
// flags, `deviceId`, 12 characters). A header that keeps protection on with
// neither an enrolled finger nor a rescue password has nothing to verify
// against: the finger map opens, so that the owner can enrol again, instead
// of a verification that can never succeed.
StartRoute PrepareStart(SectorPort& port, const std::string& deviceId, kit::EnrollHeader* header);

// The three templates go to their regions before the header names them.
// `lengths` in 20-byte units (1 .. kMaxTemplateUnits).
bool StoreFinger(SectorPort& port, int finger, int level, const uint8_t* const templates[3], const int lengths[3]);

// The finger's flag goes off on the drive. When it was the last finger and no
// rescue password is set, protection goes off in the same write: a header
// left protected with nothing to verify against would lock the owner out if
// the close-time save never came.
bool DeleteFinger(SectorPort& port, int finger);

struct SaveResult {
  bool written = false;        // the header went to the drive
  bool protectionOff = false;  // nothing protects the drive now (the user is told)
};

// The close-time save: rescue password on (with its text) or off, and
// protection on while a finger or the password protects the drive. Written
// only when something changed (`dirty`).
SaveResult SaveSettings(SectorPort& port, bool rescueOn, const std::string& password, bool dirty);

}  // namespace enroll
