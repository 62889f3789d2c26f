// An emulated drive reached natively through its command set on either road,
// sent as the device library's transports send it: 16-byte vendor blocks on
// the SCSI road (one command per operation, accepted on GOOD status), or hub
// tunnel requests in a session (data pushed word by word; a key or lock
// command answered by the status read after it). For tests of drive
// operations that need no Windows, such as fault campaigns.
#pragma once

#include <cstdint>
#include <string>

#include "drive.h"

namespace vqtest {

enum class Road { kScsi, kHub };

class NativeRoad {
 public:
  NativeRoad(emu::Drive& drive, Road road) : drive_(drive), road_(road) {}

  bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out);
  bool WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in);
  // op 0 verify, 3 unlock (key given twice), 4 change (old, new).
  bool Key(uint8_t code, uint8_t op, const std::string& keyA, const std::string& keyB);
  bool Lock(uint8_t code);
  bool ReadRegister(uint8_t reg, uint8_t index, uint8_t* value);

 private:
  bool Scsi(const uint8_t* cdb, int direction, uint8_t* data, uint32_t length);
  bool Request(uint8_t command, uint16_t wIndex, uint16_t wLength, std::vector<uint8_t>* reply = nullptr);
  bool Push(const uint8_t* data, uint16_t length);
  bool StatusAccepted();
  bool OpenSession();
  void CloseSession();

  emu::Drive& drive_;
  Road road_;
};

}  // namespace vqtest
