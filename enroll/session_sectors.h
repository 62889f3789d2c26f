// The enrolment records' drive in the program: the session's private sectors.
#pragma once

#include "check_key.h"
#include "finger_records.h"

namespace enroll {

class SessionSectors : public SectorPort {
 public:
  bool Read(uint32_t first, uint32_t count, uint8_t* out) override { return SessionReadSectors(first, count, out); }
  bool Write(uint32_t first, uint32_t count, const uint8_t* in) override {
    return SessionWriteSectors(first, count, in);
  }
};

}  // namespace enroll
