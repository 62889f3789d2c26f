// Everything the emulated drive remembers between commands, kept in the drive
// folder and shared by every process that talks to the drive.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "swipe.h"

namespace emu {

constexpr uint16_t kVendorId = 0x178C;
constexpr uint16_t kProductId = 0x2002;
constexpr uint32_t kSectorBytes = 512;
constexpr uint32_t kPageBytes = 512;
constexpr int kMaxLuns = 3;
constexpr int kSlotCount = 4;  // slot 0 = private sectors, slot k + 1 = LUN k
constexpr uint8_t kFirstAccessCode = 16;
constexpr int kAccessCodes = 2 * kMaxLuns;  // codes 16 .. 21
constexpr size_t kKeyBytes = 16;
constexpr size_t kMaxDataOut = 512;  // largest tunnel push the controller buffers

using Page = std::array<uint8_t, kPageBytes>;
using Key = std::array<uint8_t, kKeyBytes>;

// One access right of one LUN (AccessCode 16 + 2 x lun for read, + 1 for write).
struct AccessRight {
  Key key{};           // all zero = no key set
  bool open = true;    // register 0x20
  uint8_t status = 0;  // register 0x22: non-zero after a refused key, until one is accepted
};

// How the sensor behind the controller has been set up by the host.
struct SensorState {
  uint8_t selected = 0;  // type chosen with the select command, 0 = none
  bool powered = false;
  uint8_t started = 0;        // type started, 0 = none
  bool swipeInit = false;     // type-6 sensor initialised
  bool swipeTableOk = false;  // ... and given its register table
  uint8_t control = 0;        // last control value
  bool configured = false;    // type-1 configuration block received
  std::array<uint8_t, 3> parameter{};
  uint8_t flbRegisters = 0;  // FLB6000 register writes since start
};

// The swipe being shown on the sensor, frame by frame.
struct SwipeProgress {
  bool active = false;
  uint32_t cursor = 0;       // next frame to deliver
  uint32_t frames = 0;       // frames of the rendered swipe
  int32_t firstFinger = -1;  // first and last frame the finger touches
  int32_t lastFinger = -1;
};

// What a fault rule does to its command. kFail and kRefuse strike before the
// drive acts; the others after it has acted:
//   kLose  the command is carried out, its reply is lost (on the hub road a
//          key or lock command's status, read by a request of its own, is lost)
//   kDrop  the command is carried out, then the drive falls off the bus
//   kTorn  a write lands only partly (the first half of its sectors, or of
//          the sector when there is one), then its reply is lost; on a
//          command that writes nothing it is kLose
//   kKill  the command is carried out and answered, then the process that
//          sent it is killed (see SetKillHandler)
enum class FaultAction { kFail, kRefuse, kLose, kDrop, kTorn, kKill };

const char* FaultActionName(FaultAction a);
bool ParseFaultAction(const std::string& name, FaultAction* out);

// "The n-th command of a kind fails (or is refused)", counted from the time
// the rule was set; `count` commands in a row from there.
struct FaultRule {
  std::string kind;
  FaultAction action = FaultAction::kFail;
  uint32_t nth = 1;
  uint32_t count = 1;
  uint32_t seen = 0;
};

struct State {
  uint32_t totalSectors = 0;
  std::array<uint32_t, kSlotCount> slots{};
  Page page2{};
  Page page3{};
  Page page4{};
  std::array<AccessRight, kAccessCodes> rights{};

  // Host side of the drive.
  bool connected = true;    // on the bus; false = unplugged or dropped
  bool admin = true;        // the caller may open the system volume for writing
  std::string letters;      // drive letter of each LUN while plugged, else empty
  bool viewsStale = false;  // LUN images rewritten since the folders were filled
  uint8_t shownLuns = 0;    // LUN folders showing their files (bit per LUN)

  // Scratch of the hub tunnel (kept apart from the rest: it changes with
  // every pushed word).
  bool session = false;          // hub tunnel session open
  std::vector<uint8_t> dataOut;  // bytes pushed through the tunnel
  std::array<uint8_t, 2> tunnelStatus{0, 0};
  uint32_t sectorAddress = 0;

  // Controller registers.
  uint8_t value70 = 0;
  uint8_t value72 = 0;
  int32_t stallPolls = 0;  // ready register busy: n polls, -1 until cleared

  SensorState sensor;
  // Time the sensor takes for one frame: an image read of n frames takes
  // n x this, as on the real drive, so that a program waiting for a finger
  // runs at the sensor's pace (0: answers at once, for fast tests).
  uint32_t framePeriodUs = 0;
  SwipeProgress swipe;
  std::vector<SwipeSpec> swipeQueue;
  std::vector<FaultRule> faults;
  bool loseNextStatus = false;  // the hub road's next status read is lost

  // While recording, every command is counted by kind, and the commands that
  // may change what the drive holds are listed in the drive folder's
  // commands.rec (see Drive::Recorded).
  bool recording = false;
  std::vector<std::pair<std::string, uint32_t>> recordCounts;
};

// Kinds of command that may change what the drive holds (keys, rights,
// sectors, pages, the slot table). A SCSI WRITE(10) to a LUN is a "scsi"
// command like every other standard command, and is listed too.
bool ChangingKind(const std::string& kind);

// The state as text, without the tunnel scratch.
std::string Serialize(const State& s);
bool Deserialize(const std::string& text, State* s);

// The tunnel scratch as a fixed record: session, status, sector address,
// pushed bytes.
constexpr size_t kTunnelRecordBytes = 10 + kMaxDataOut;
constexpr size_t kTunnelDataAt = 10;
std::vector<uint8_t> TunnelRecord(const State& s);
// A record of zeros (a new drive) reads as a closed session.
bool ApplyTunnelRecord(const std::vector<uint8_t>& record, State* s);

// Identity page fields.
std::string PageText(const Page& page, int first, int count);  // every other byte
void SetPageText(Page* page, int first, int count, const std::string& text);
std::string Serial(const State& s);
int LunCount(const State& s);              // byte 95 + 1, at most 3
uint8_t LunType(const State& s, int lun);  // INQUIRY peripheral device type
bool IsCdRom(const State& s, int lun);
uint16_t VendorIdOf(const State& s);
uint16_t ProductIdOf(const State& s);
uint32_t LunFirstSector(const State& s, int lun);  // in 512-byte sectors
uint32_t LunSectors(const State& s, int lun);
Page CapacityPage(const State& s);

// READ CAPACITY and table of contents answers of a CD-ROM LUN, as they lie in
// page 3; MSF addresses for a given frame count.
std::array<uint8_t, 84> CdTocRecord(uint32_t lunSectors);
std::array<uint8_t, 4> FramesToMsf(uint32_t frames);

// Names a storage stack gives the drive, derived from its serial so that
// every process (and the registry the plug tool writes) agrees on them.
struct DeviceNames {
  std::string driverKey;         // Enum\USB\...\<instance> "Driver"
  std::string usbInstance;       // subkey of Enum\USB\Vid_178c&Pid_2002
  std::string usbParentPrefix;   // its "ParentIdPrefix"
  std::string storInstance;      // subkey of each Enum\USBSTOR\<storage id>
  std::string diskParentPrefix;  // "ParentIdPrefix" of a disk LUN's USBSTOR key
  uint8_t identity = 0;          // register 0x10
};
DeviceNames NamesFor(const std::string& serial, int lun = 1);

// Storage identifier of a LUN as the USB storage driver names it
// ("CdRom&Ven_...&Prod_...&Rev_...").
std::string StorageId(const State& s, int lun);

}  // namespace emu
