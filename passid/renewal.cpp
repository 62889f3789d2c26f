#include "renewal.h"

#include <cstring>
#include <vector>

#include "enroll_header.h"
#include "unlock_key.h"

namespace passid {

namespace {

enum class Holds { kNew, kOld, kUnknown };

// After a change whose answer did not come, the drive is asked which key
// the right holds; verifying changes nothing.
Holds Learn(KeyPort& port, Right right, const std::string& newKey, const std::string& oldKey) {
  if (port.Verify(right, newKey)) return Holds::kNew;
  if (port.Verify(right, oldKey)) return Holds::kOld;
  return Holds::kUnknown;
}

// The change of one right from old to new, with the line that says what
// became of it: done, refused, or done although its answer was lost.
Holds ChangeRight(KeyPort& port, StepSink& log, Right right, const std::string& oldKey, const std::string& newKey) {
  const char* line = right == Right::kRead ? "SetUnLockDevicekeyUSB_READ" : "SetUnLockDevicekeyUSB_WRITE";
  if (port.Change(right, oldKey, newKey)) {
    log.Line(line);
    return Holds::kNew;
  }
  const Holds h = Learn(port, right, newKey, oldKey);
  const std::string text = std::string(line) + (h == Holds::kNew   ? "\tDONE, ANSWER LOST"
                                                : h == Holds::kOld ? "\tNO"
                                                                   : "\tNO ANSWER, KEY UNKNOWN");
  log.Line(text.c_str());
  return h;
}

}  // namespace

RenewResult UnLockAndRenew(KeyPort& port, StepSink& log, const std::string& seed, const std::string& factoryKey) {
  uint8_t original[kit::kSectorSize] = {};
  if (!port.ReadHeader(original)) {
    // Nothing may be built from an unread header.
    log.Line("ReadPrivateSectors\tNO");
    return RenewResult::kHeaderUnread;
  }
  kit::EnrollHeader header = kit::EnrollHeader::FromSector(original);
  const std::string seedKey = UnLockKeyOf(original, header.KeySeed());
  const std::string prevKey = UnLockKeyOf(original, header.PrevKeySeed());
  const std::string firstKey = header.KeyDerivedFlag() ? seedKey : factoryKey;

  // The read right: the key of KeySeed (or the factory key on a drive whose
  // key was never derived), then PrevKeySeed's, then the factory key.
  std::string oldKey;
  if (port.Verify(Right::kRead, firstKey)) {
    oldKey = firstKey;
    header.SetPrevKeySeed(header.KeySeed());
  } else {
    log.Line("UnLockDevice NEW");
    if (port.Verify(Right::kRead, prevKey)) {
      oldKey = prevKey;
    } else {
      log.Line("UnLockDevice OLD");
      if (port.Verify(Right::kRead, factoryKey)) {
        oldKey = factoryKey;
      } else {
        log.Line("UnLockDevice DEFAULT");
        return RenewResult::kNoKey;
      }
    }
  }

  // The write right may hold another of the keys (a run cut short between
  // its two changes): find it and bring it to the read right's key first.
  std::string writeKey = oldKey;
  if (!port.Verify(Right::kWrite, oldKey)) {
    log.Line("UnLockDevice WRITE\tREAD KEY\tNO");
    writeKey.clear();
    for (const std::string& candidate : {firstKey, prevKey, factoryKey, seedKey}) {
      if (candidate != oldKey && port.Verify(Right::kWrite, candidate)) {
        writeKey = candidate;
        break;
      }
    }
    if (writeKey.empty()) {
      log.Line("UnLockDevice WRITE\tNO");
    } else if (port.Change(Right::kWrite, writeKey, oldKey)) {
      log.Line("SetUnLockDevicekeyUSB_WRITE\tTO READ KEY");
      writeKey = oldKey;
    } else if (port.Verify(Right::kWrite, oldKey)) {
      log.Line("SetUnLockDevicekeyUSB_WRITE\tTO READ KEY, ANSWER LOST");
      writeKey = oldKey;
    } else {
      log.Line("SetUnLockDevicekeyUSB_WRITE\tTO READ KEY\tNO");
    }
  }

  std::string readHolds = oldKey, writeHolds = writeKey;
  if (writeKey == oldKey) {
    // The renewed header goes to the drive before any key changes, and stays
    // there: it names the new seed and, as the previous seed, the one of the
    // key in force, so every key either right can hold from here on is one
    // it derives (or the factory key).
    header.SetKeySeed(seed);
    header.SetKeyDerivedFlag(true);
    const std::string newKey = UnLockKeyOf(header.data(), seed);
    bool written = port.WriteHeader(header.data());
    if (written) {
      log.Line("WritePrivateSectors");
    } else {
      uint8_t back[kit::kSectorSize];
      written = port.ReadHeader(back) && std::memcmp(back, header.data(), kit::kSectorSize) == 0;
      log.Line(written ? "WritePrivateSectors\tDONE, ANSWER LOST" : "WritePrivateSectors\tNO");
    }
    if (written) {
      const Holds read = ChangeRight(port, log, Right::kRead, oldKey, newKey);
      if (read == Holds::kNew) readHolds = newKey;
      if (read == Holds::kUnknown) readHolds.clear();
      // The write key follows only a read key that is known to have moved;
      // a right left on the old key is found by the next run.
      if (read == Holds::kNew) {
        const Holds write = ChangeRight(port, log, Right::kWrite, oldKey, newKey);
        if (write == Holds::kNew) writeHolds = newKey;
        if (write == Holds::kUnknown) writeHolds.clear();
      }
      // A key that could not be learned is one of the two: both are tried.
      if (readHolds.empty() && !port.Unlock(Right::kRead, newKey)) readHolds = oldKey;
      if (writeHolds.empty() && !port.Unlock(Right::kWrite, newKey)) writeHolds = oldKey;
    }
  }

  if (!readHolds.empty()) port.Unlock(Right::kRead, readHolds);
  if (!writeHolds.empty()) port.Unlock(Right::kWrite, writeHolds);
  return RenewResult::kDone;
}

void LockRights(KeyPort& port) {
  if (port.StatusClear(Right::kWrite)) port.Lock(Right::kWrite);
  if (port.StatusClear(Right::kRead)) port.Lock(Right::kRead);
}

}  // namespace passid
