// The unlock program's work on the drive, apart from the platform: the lock
// of both rights, and the unlock with renewal of both access keys. The drive
// is reached through KeyPort, so that the same steps run in the program (over
// the device session) and in tests (over an emulated drive on either road).
#pragma once

#include <cstdint>
#include <string>

namespace passid {

enum class Right { kRead, kWrite };

class KeyPort {
 public:
  virtual ~KeyPort() = default;
  virtual bool ReadHeader(uint8_t sector[512]) = 0;
  virtual bool WriteHeader(const uint8_t sector[512]) = 0;
  virtual bool Verify(Right right, const std::string& key) = 0;
  virtual bool Change(Right right, const std::string& from, const std::string& to) = 0;
  virtual bool Unlock(Right right, const std::string& key) = 0;
  virtual bool StatusClear(Right right) = 0;
  virtual bool Lock(Right right) = 0;
};

// Step lines; never a key, seed or other header byte.
class StepSink {
 public:
  virtual ~StepSink() = default;
  virtual void Line(const char* text) = 0;
};

enum class RenewResult {
  kHeaderUnread,  // nothing verified, changed or written
  kNoKey,         // no key a right can hold was accepted; nothing changed
  kDone,          // a current key was found (whatever became of the renewal)
};

// Verifies, renews and unlocks both rights. `seed` is the new seed (four
// digits). Every key either right holds at any moment, whatever happens to
// a command (refused, lost, the drive gone), is one the stored KeySeed,
// PrevKeySeed or the factory key derives; the next run tries them all for
// each right.
RenewResult UnLockAndRenew(KeyPort& port, StepSink& log, const std::string& seed, const std::string& factoryKey);

// Locks the write right, then the read right, each only when its status
// reads clear.
void LockRights(KeyPort& port);

}  // namespace passid
