// The drive's controller: the vendor command set and the standard SCSI
// commands, as 16-byte command blocks and as hub tunnel requests, over the
// drive's state, its sector space and its sensor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace emu {

constexpr int kPackedFrameBytes = 1536;
constexpr int kBankBytes = 2048;
constexpr int kSenseBytes = 18;

using PackedFrame = std::array<uint8_t, kPackedFrameBytes>;
using Sense = std::array<uint8_t, kSenseBytes>;

// Sensor packing: byte 8a + i holds column a's rows 2i (low nibble) and
// 2i + 1 (high nibble).
PackedFrame PackFrame(const SensorFrame& frame);
SensorFrame UnpackFrame(const PackedFrame& packed);

// The register table that configures the swipe sensor for imaging.
extern const uint8_t kSwipeRegisterTable[52];

// What the controller needs beyond its state: the sector space and the frames
// of the swipe on the sensor.
class Media {
 public:
  virtual ~Media() = default;
  virtual bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) = 0;
  virtual bool WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) = 0;
  // Renders a swipe and keeps its frames; answers how many there are and
  // which of them the finger touches.
  virtual bool LoadSwipe(const SwipeSpec& spec, SwipeProgress* progress) = 0;
  virtual bool ReadFrame(uint32_t index, PackedFrame* out) = 0;
};

enum class Direction { kNone, kIn, kOut };

struct ScsiCommand {
  const uint8_t* cdb = nullptr;
  size_t cdbLength = 16;
  uint8_t lun = 0;  // the LUN the carrier addresses
  Direction direction = Direction::kNone;
  uint8_t* data = nullptr;
  uint32_t length = 0;
};

struct ScsiOutcome {
  bool delivered = true;  // false: the command never got through (drive gone, bus fault)
  uint8_t status = 0;     // 0 GOOD, 2 CHECK CONDITION
  uint32_t transferred = 0;
  Sense sense{};  // valid with CHECK CONDITION
};

struct TunnelOutcome {
  bool completed = false;  // false: the request failed (stalled or no device)
  std::vector<uint8_t> reply;
};

// SCSI status and sense values the controller answers with.
constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseDataProtect = 0x07;
constexpr uint8_t kSenseAborted = 0x0B;

class Controller {
 public:
  Controller(State& state, Media& media, Sense& lastSense) : s_(state), media_(&media), lastSense_(lastSense) {}

  ScsiOutcome Scsi(const ScsiCommand& cmd);
  TunnelOutcome Tunnel(uint8_t command, uint16_t wIndex, uint16_t wLength);

  // After a command: a fault rule asked for the sender to be killed.
  bool KillRequested() const { return killAfter_; }
  // While recording: "<kind> <n> <road> <what>" of a command that may change
  // the drive (the n-th of its kind since recording began; what it addresses:
  // access code and operation, sector, page or slot), else empty.
  const std::string& RecordedLine() const { return recorded_; }
  // After a command: the sensor frames it delivered (their time is waited by
  // the caller, outside the drive's lock).
  uint32_t FramesDelivered() const { return framesDelivered_; }

 private:
  struct Refusal {
    uint8_t key = 0, asc = 0, ascq = 0;
  };

  ScsiOutcome Execute(const ScsiCommand& cmd);
  TunnelOutcome TunnelCommand(uint8_t command, uint16_t wIndex, uint16_t wLength);
  void Count(const std::string& kind, bool changing, const std::string& road, const std::string& what);
  ScsiOutcome Vendor(const ScsiCommand& cmd);
  ScsiOutcome Standard(const ScsiCommand& cmd);
  ScsiOutcome Good(uint32_t transferred);
  ScsiOutcome Check(Refusal r);

  // Shared operations of both carriers; a refusal leaves `why` set.
  bool ReadRegister(uint8_t reg, uint8_t index, uint8_t* value, Refusal* why);
  bool KeyCommand(uint8_t code, uint8_t op, const uint8_t* block, Refusal* why);
  bool Lock(uint8_t code, uint8_t value, Refusal* why);
  bool ReadPage(uint8_t page, uint8_t* out, Refusal* why);
  bool WritePage(uint8_t page, const uint8_t* in, Refusal* why);
  bool SetSlot(int slot, uint32_t sectors, Refusal* why);
  bool SectorRange(uint32_t lba, uint32_t count, Refusal* why) const;
  bool ReadyForData(Refusal* why) const;
  bool NextBankUnits(uint32_t bytes, uint8_t* out, Refusal* why);
  bool SwipeImage(uint8_t* out, uint32_t banks, Refusal* why);
  uint8_t SensorStatus();
  bool SensorReady() const;
  std::array<uint8_t, 8> InfoBlock() const;

  // Fault rules: true when this command is to fail (or be refused).
  bool Faulted(const std::string& kind, FaultAction* action);

  State& s_;
  Media* media_;
  Sense& lastSense_;
  bool killAfter_ = false;
  std::string recorded_;
  uint32_t framesDelivered_ = 0;
};

// The fault kinds a command falls in (for fault rules), by carrier.
std::string ScsiKind(const uint8_t* cdb, size_t length, uint32_t dataLength);
std::string TunnelKind(uint8_t command, uint16_t wIndex, uint16_t wLength);

}  // namespace emu
