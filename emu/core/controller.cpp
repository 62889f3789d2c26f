/*
 * Emulates the drive's controller: commands arrive over two roads, SCSI through Scsi and the hub
 * tunnel through Tunnel, and both act on the same state s_ and the same media_. Each entry point
 * checks the connection, records the command if recording is on, applies a matching fault rule,
 * and only then lets Vendor, Standard or TunnelCommand decode it. The decoders check the form of a
 * command and leave the shared work to common helpers, which explain a failure through a Refusal.
 * The SCSI road turns that into sense data, the tunnel into a stalled request or a two-byte
 * status. Tunnel commands need the opening handshake first, and image reads need the sensor set up
 * in order.
 */
#include "controller.h"

#include "byte_order.h"

#include <algorithm>
#include <cstring>

namespace emu {

// The register load a host must send, byte for byte, before SwipeImage delivers anything. Both
// roads compare the received bytes with this table, so a change here changes what each of them
// accepts.
const uint8_t kSwipeRegisterTable[52] = {0x80, 0x01, 0x80, 0x04, 0x82, 0x00, 0x83, 0x00, 0x88, 0x02, 0x8C, 0x7C, 0x8D,
                                         0x44, 0x9B, 0x00, 0x9C, 0x00, 0x9D, 0x00, 0x9E, 0x00, 0x9F, 0x00, 0xA2, 0x02,
                                         0xA7, 0x00, 0xAB, 0x02, 0xAC, 0x20, 0xAD, 0x1A, 0xBE, 0x10, 0x90, 0x00, 0x98,
                                         0x22, 0x95, 0x00, 0x96, 0x2F, 0xB0, 0x00, 0x8E, 0x03, 0x91, 0x28, 0x92, 0x25};

namespace {

constexpr uint8_t kRegDeviceId = 0x10;
constexpr uint8_t kRegAccessOpen = 0x20;
constexpr uint8_t kRegAccessStatus = 0x22;
constexpr uint8_t kRegReady = 0x90;

// Image read of each bank-read sensor type on the SCSI carrier, and its bank
// on the tunnel.
constexpr uint32_t kScsiImageBytes[6] = {0, 65536, 45568, 65536, 61440, 62464};
// Indexed by bank number 1 to 5. Entry 0 only fills the place, because both roads refuse bank 0
// and banks above 5 before they look up a size.
constexpr uint32_t kTunnelBankBytes[6] = {0, 2048, 1024, 2048, 1536, 2048};

using byteorder::GetBe16;
using byteorder::GetBe32;

// An empty range counts as zero. The sensor table load relies on this: a table of the full 128
// bytes leaves no padding to check and still passes.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// Byte 7 tells how many bytes follow it, hence the total less 8; a record of 18 bytes would carry
// 10.
Sense MakeSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  Sense s{};
  s[0] = 0x70;  // current error, fixed format
  s[2] = key;
  s[7] = kSenseBytes - 8;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

// A write that lands only partly: the first half of its sectors, or the
// first half of the sector when there is only one.
class TornMedia : public Media {
 public:
  // Keeps only a reference, so the wrapped media must outlive this object. Scsi and Tunnel build
  // one on the stack for a single command.
  explicit TornMedia(Media& inner) : inner_(inner) {}
  bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) override { return inner_.ReadSectors(lba, count, out); }
  bool WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) override {
    // The division rounds down, so a write of 5 sectors lands 2 and a write of 3 lands 1. The
    // result is still success, as the loss is reported by the caller and not by the media.
    if (count > 1) return inner_.WriteSectors(lba, count / 2, in);
    uint8_t sector[kSectorBytes];
    // The old sector is read first so that its second half survives the write back.
    if (!inner_.ReadSectors(lba, 1, sector)) return false;
    std::memcpy(sector, in, kSectorBytes / 2);
    return inner_.WriteSectors(lba, 1, sector);
  }
  bool LoadSwipe(const SwipeSpec& spec, SwipeProgress* progress) override { return inner_.LoadSwipe(spec, progress); }
  bool ReadFrame(uint32_t index, PackedFrame* out) override { return inner_.ReadFrame(index, out); }

 private:
  Media& inner_;
};

}  // namespace

// Packs 16 rows of 4-bit pixels two to a byte, column by column: byte 8 * a + i holds row 2i of
// column a in its low half and row 2i + 1 in its high half. Column 3 with i = 2 puts rows 4 and 5
// into byte 26, and pixels 5 and 12 become 0xC5. Bits above the low four of a pixel are dropped.
PackedFrame PackFrame(const SensorFrame& frame) {
  PackedFrame p{};
  for (int a = 0; a < kFrameColumns; ++a) {
    for (int i = 0; i < 8; ++i) {
      const uint8_t lo = frame[(2 * i) * kFrameColumns + a] & 15;
      const uint8_t hi = frame[(2 * i + 1) * kFrameColumns + a] & 15;
      p[8 * a + i] = static_cast<uint8_t>(lo | hi << 4);
    }
  }
  return p;
}

// The inverse of PackFrame, with the same index arithmetic: 0xC5 gives back 5 for the even row and
// 12 for the odd one. Both functions must change together.
SensorFrame UnpackFrame(const PackedFrame& packed) {
  SensorFrame f{};
  for (int a = 0; a < kFrameColumns; ++a) {
    for (int i = 0; i < 8; ++i) {
      f[(2 * i) * kFrameColumns + a] = packed[8 * a + i] & 15;
      f[(2 * i + 1) * kFrameColumns + a] = packed[8 * a + i] >> 4;
    }
  }
  return f;
}

// Gives the name under which fault rules and recording counters know a command. Names shared with
// TunnelKind, such as "key" or "page-read", let one fault rule match the operation on either road.
// The length test guards the read of c[2] further down.
std::string ScsiKind(const uint8_t* c, size_t length, uint32_t dataLength) {
  if (length < 1) return "scsi";
  if (c[0] == 0xF5) return "probe";
  if (c[0] != 0xCA || length < 3) return "scsi";
  const uint8_t sub = c[1];
  switch (sub) {
    case 0x00:
      // Subcommand 0 serves two reads that differ only in their data length, so the length has to
      // decide the name.
      return dataLength == 8 ? "info" : "register";
    case 0x01:
      return "register";
    case 0x11:
      return "page-read";
    case 0x12:
      return "page-write";
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
      return "lun-slot";
    case 0x30:
      return "key";
    case 0x31:
      return "lock";
    case 0x40:
      return "sector-read";
    case 0x41:
      return "sector-write";
    case 0x84:
      return "image";
    case 0x8A:
      return c[2] == 0x05 ? "image" : "sensor";
    default:
      break;
  }
  if (sub >= 0x80 && sub <= 0x89) return "sensor";
  return "misc";
}

// Works like ScsiKind for tunnel requests. Command 0x30 is split by reply length, as Tunnel must
// recognise the status read on its own to be able to lose it.
std::string TunnelKind(uint8_t command, uint16_t wIndex, uint16_t wLength) {
  switch (command) {
    case 0x10:
    case 0x11:
      return "session";
    case 0x20:
    case 0x21:
    case 0x22:
      return "push";
    case 0x30:
      return wLength == 2 ? "status" : "register";
    case 0x40:
      return "page-read";
    case 0x41:
      return "page-write";
    case 0x50:
    case 0x51:
      return "sector-address";
    case 0x52:
      return "sector-read";
    case 0x53:
      return "sector-write";
    case 0x60:
      return "key";
    case 0x61:
      return "lock";
    case 0x84:
      return "image";
    case 0x8A:
      return wIndex == 5 ? "image" : "sensor";
    default:
      break;
  }
  if (command >= 0x80 && command <= 0x89) return "sensor";
  return "misc";
}

// Advances the counter of every rule that matches, even after one has hit, so that overlapping
// rules keep their own count. A rule with nth 3 and count 2 hits the third and fourth matching
// command. When several hit at once the first in the list decides. Without a hit the action is
// left unset, so callers must test the result before using it.
bool Controller::Faulted(const std::string& kind, FaultAction* action) {
  bool hit = false;
  for (FaultRule& f : s_.faults) {
    if (f.kind != kind && f.kind != "any") continue;
    ++f.seen;
    // Testing the distance from nth, after making sure seen has reached it, avoids the sum nth +
    // count, which could overflow for a very large count.
    if (!hit && f.seen >= f.nth && f.seen - f.nth < f.count) {
      hit = true;
      *action = f.action;
    }
  }
  return hit;
}

// Success also clears the remembered sense, so an error can be fetched only until the next command
// that succeeds.
ScsiOutcome Controller::Good(uint32_t transferred) {
  lastSense_ = Sense{};
  ScsiOutcome o;
  o.status = kStatusGood;
  o.transferred = transferred;
  return o;
}

// The sense goes out with the outcome and is also kept in lastSense_, where a later REQUEST SENSE
// finds it.
ScsiOutcome Controller::Check(Refusal r) {
  lastSense_ = MakeSense(r.key, r.asc, r.ascq);
  ScsiOutcome o;
  o.status = kStatusCheckCondition;
  o.sense = lastSense_;
  return o;
}

// Zero stall polls means ready, and any other value refuses. This check does not count down; only
// reading the ready register does, so a host that merely repeats its command stays refused.
bool Controller::ReadyForData(Refusal* why) const {
  if (s_.stallPolls == 0) return true;
  *why = {kSenseNotReady, 0x04, 0x01};  // becoming ready
  return false;
}

bool Controller::SensorReady() const { return s_.sensor.powered || s_.sensor.swipeInit; }

std::array<uint8_t, 8> Controller::InfoBlock() const {
  // Firmware 1, device class 0x20 revision 2, sensor type, LUN count, identity.
  return {0x01, 0x20, 0x02, 0x06, 0x01, 0x00, static_cast<uint8_t>(LunCount(s_)), NamesFor(Serial(s_)).identity};
}

// Serves register reads for both roads. Leaving the switch with break means an unknown register or
// a bad index and ends in the common refusal, with the value unwritten.
bool Controller::ReadRegister(uint8_t reg, uint8_t index, uint8_t* value, Refusal* why) {
  const Refusal bad{kSenseIllegalRequest, 0x24, 0};
  switch (reg) {
    case kRegDeviceId:
      if (index != 0) break;
      *value = NamesFor(Serial(s_)).identity;
      return true;
    case kRegReady:
      if (index != 0) break;
      if (s_.stallPolls != 0) {
        // Reading has a side effect: with 2 stall polls left, two reads answer busy and the third
        // gives the real state. A negative count is never reduced here, so the drive stays busy
        // however often it is polled.
        if (s_.stallPolls > 0) --s_.stallPolls;
        *value = 1;  // busy
      } else {
        *value = SensorReady() ? 2 : 0;
      }
      return true;
    case kRegAccessOpen:
    case kRegAccessStatus: {
      // Access codes run from kFirstAccessCode with two for each LUN, read and then write;
      // kFirstAccessCode + 3 is the write right of LUN 1. The limit follows the current LUN count,
      // so codes of absent LUNs are refused.
      if (index < kFirstAccessCode || index >= kFirstAccessCode + 2 * LunCount(s_)) break;
      const AccessRight& r = s_.rights[index - kFirstAccessCode];
      *value = reg == kRegAccessOpen ? (r.open ? 1 : 0) : r.status;
      return true;
    }
    default:
      break;
  }
  *why = bad;
  return false;
}

// Checks a key (op 0), opens the right with it (op 3) or replaces it (op 4). The block holds two
// keys: the same one twice for ops 0 and 3, the old and then the new one for op 4. A malformed
// command leaves the right untouched, whereas a wrong key marks its status.
bool Controller::KeyCommand(uint8_t code, uint8_t op, const uint8_t* block, Refusal* why) {
  if (!ReadyForData(why)) return false;
  if (code < kFirstAccessCode || code >= kFirstAccessCode + 2 * LunCount(s_) || (op != 0 && op != 3 && op != 4)) {
    *why = {kSenseIllegalRequest, 0x24, 0};
    return false;
  }
  AccessRight& r = s_.rights[code - kFirstAccessCode];
  Key a, b;
  std::memcpy(a.data(), block, kKeyBytes);
  std::memcpy(b.data(), block + kKeyBytes, kKeyBytes);
  if (op != 4 && a != b) {  // verify and unlock carry the key twice
    *why = {kSenseIllegalRequest, 0x26, 0};
    return false;
  }
  if (a != r.key) {
    // The mark stays until a correct key is given for the same right, and an already open right is
    // not closed by it. Hosts read the mark through the access status register.
    r.status = 1;
    *why = {kSenseDataProtect, 0x74, 0x71};  // access not authorised
    return false;
  }
  // Any correct key clears the mark, op 0 included. Changing the key neither opens nor closes the
  // right.
  r.status = 0;
  if (op == 3) r.open = true;
  if (op == 4) r.key = b;
  return true;
}

// Closes a right without asking for its key. The key and the refusal mark stay as they are, and
// any value other than 1 is refused.
bool Controller::Lock(uint8_t code, uint8_t value, Refusal* why) {
  if (!ReadyForData(why)) return false;
  if (code < kFirstAccessCode || code >= kFirstAccessCode + 2 * LunCount(s_) || value != 1) {
    *why = {kSenseIllegalRequest, 0x24, 0};
    return false;
  }
  s_.rights[code - kFirstAccessCode].open = false;
  return true;
}

// Copies a whole page, so out must have room for kPageBytes. A refusal leaves it unwritten.
bool Controller::ReadPage(uint8_t page, uint8_t* out, Refusal* why) {
  if (!ReadyForData(why)) return false;
  const Page* p = nullptr;
  // Page 1 is worked out from the state on each read. Its buffer is declared outside the switch
  // because p still points into it at the copy below.
  Page capacity;
  switch (page) {
    case 1:
      capacity = CapacityPage(s_);
      p = &capacity;
      break;
    case 2:
      p = &s_.page2;
      break;
    case 3:
      p = &s_.page3;
      break;
    case 4:
      p = &s_.page4;
      break;
    default:
      *why = {kSenseIllegalRequest, 0x24, 0};
      return false;
  }
  std::memcpy(out, p->data(), kPageBytes);
  return true;
}

// Replaces the page as a whole and expects kPageBytes of input. Page 2 also holds the records that
// INQUIRY answers from, so writing it changes how the LUNs identify themselves.
bool Controller::WritePage(uint8_t page, const uint8_t* in, Refusal* why) {
  if (!ReadyForData(why)) return false;
  Page* p = page == 2 ? &s_.page2 : page == 3 ? &s_.page3 : page == 4 ? &s_.page4 : nullptr;
  if (!p) {  // page 1 follows the slot table and cannot be written
    *why = {kSenseIllegalRequest, 0x24, 0};
    return false;
  }
  std::memcpy(p->data(), in, kPageBytes);
  return true;
}

// Slot 0 is the private sector space and slot n above it belongs to LUN n - 1. Nothing changes
// unless the new layout fits as a whole.
bool Controller::SetSlot(int slot, uint32_t sectors, Refusal* why) {
  if (!ReadyForData(why)) return false;
  // The slot's old size is left out, so it can be resized in place. With 1000 sectors in total and
  // the other slots taking 300, a size of 700 is accepted and 701 refused. Summing in 64 bits
  // keeps huge sizes from wrapping round to a small total.
  uint64_t sum = sectors;
  for (int i = 0; i < kSlotCount; ++i) {
    if (i != slot) sum += s_.slots[i];
  }
  if (sum > s_.totalSectors) {
    *why = {kSenseIllegalRequest, 0x26, 0};
    return false;
  }
  s_.slots[slot] = sectors;
  // Slot 2 resets rights 2 and 3, the pair of LUN 1. Slot 0 has no pair of its own, and without
  // this test its index would be negative.
  if (slot > 0) {
    // A re-made LUN starts unkeyed and open.
    s_.rights[2 * (slot - 1)] = AccessRight{};
    s_.rights[2 * (slot - 1) + 1] = AccessRight{};
  }
  s_.viewsStale = true;
  return true;
}

// A range may end exactly at the last sector. The sum is made in 64 bits, since lba 0xFFFFFFFF
// with count 1 would otherwise wrap to 0 and pass. An empty range is refused as a bad field, one
// past the end as a bad address.
bool Controller::SectorRange(uint32_t lba, uint32_t count, Refusal* why) const {
  if (count == 0 || static_cast<uint64_t>(lba) + count > s_.totalSectors) {
    *why = {kSenseIllegalRequest, count == 0 ? uint8_t(0x24) : uint8_t(0x21), 0};
    return false;
  }
  return true;
}

// Reports a finger without consuming a frame. While a swipe runs the answer follows its cursor;
// between swipes the front of the queue decides, so a finger shows before its first frame is read.
uint8_t Controller::SensorStatus() {
  bool finger = false;
  if (s_.swipe.active) {
    // The sign test has to come first: a lastFinger of -1 cast to unsigned would exceed every
    // cursor and report a finger for the whole swipe.
    finger = s_.swipe.lastFinger >= 0 && s_.swipe.cursor <= static_cast<uint32_t>(s_.swipe.lastFinger);
  } else if (!s_.swipeQueue.empty()) {
    finger = !s_.swipeQueue.front().noFinger;
  }
  return finger ? 0x80 : 0x00;
}

// Delivers the next frames of the sensor's stream, one 2048-byte bank per
// frame (the frame, then a short bank trailer).
bool Controller::NextBankUnits(uint32_t bytes, uint8_t* out, Refusal* why) {
  // A size that is no multiple of the bank is allowed. For 45568 bytes, 22 full banks fill 45056
  // and the 23rd is cut to 512, yet it still uses up a whole frame.
  for (uint32_t done = 0; done < bytes; done += kBankBytes) {
    if (!s_.swipe.active && !s_.swipeQueue.empty()) {
      SwipeSpec spec = s_.swipeQueue.front();
      // The entry leaves the queue before it is loaded, so a swipe that fails to load is not tried
      // again by the next read.
      s_.swipeQueue.erase(s_.swipeQueue.begin());
      SwipeProgress progress;
      if (!media_->LoadSwipe(spec, &progress)) {
        *why = {0x04, 0x44, 0};  // hardware error, internal target failure
        return false;
      }
      // A swipe without frames is never made active. This bank then goes out empty and the next
      // one looks at the queue again.
      progress.active = progress.frames > 0;
      progress.cursor = 0;
      s_.swipe = progress;
    }
    uint8_t bank[kBankBytes] = {};
    PackedFrame frame{};
    if (s_.swipe.active) {
      // On failure the cursor has not moved, so the next read tries the same frame again. Banks
      // delivered earlier in this call remain used up.
      if (!media_->ReadFrame(s_.swipe.cursor, &frame)) {
        *why = {0x04, 0x44, 0};
        return false;
      }
      // Resetting after the last frame lets the next bank, even within the same read, start the
      // following queued swipe.
      if (++s_.swipe.cursor >= s_.swipe.frames) s_.swipe = SwipeProgress{};
    }
    // Idle banks are counted too. With no swipe running the frame stays all zero, but the bank
    // still carries its trailer.
    ++framesDelivered_;
    std::memcpy(bank, frame.data(), kPackedFrameBytes);
    bank[kPackedFrameBytes] = 0x5B;
    // The number of the bank within this read, 0 to 31 for 65536 bytes. Tunnel reads carry at most
    // one bank each, so there it is always 0.
    bank[kPackedFrameBytes + 1] = static_cast<uint8_t>(done / kBankBytes);
    std::memcpy(out + done, bank, std::min<uint32_t>(kBankBytes, bytes - done));
  }
  return true;
}

// Needs two earlier steps in this order: swipe initialisation, then the matching register table,
// because initialisation clears the table flag. Out must hold banks * kBankBytes.
bool Controller::SwipeImage(uint8_t* out, uint32_t banks, Refusal* why) {
  if (!s_.sensor.swipeInit || !s_.sensor.swipeTableOk) {
    *why = {kSenseIllegalRequest, 0x2C, 0};  // command sequence error
    return false;
  }
  return NextBankUnits(banks * kBankBytes, out, why);
}

// Entry point of the SCSI road. An undelivered outcome stands for a transport failure, while a
// check condition is an answer from the drive itself. The fault rules decide which of the two the
// host sees and whether the command takes effect.
ScsiOutcome Controller::Scsi(const ScsiCommand& cmd) {
  if (!s_.connected) {
    ScsiOutcome o;
    o.delivered = false;
    return o;
  }
  // Six bytes is the least the code below may count on, as the recorded text reads a big-endian
  // address from bytes 2 to 5.
  if (!cmd.cdb || cmd.cdbLength < 6 || cmd.cdbLength > 16) return Check({kSenseIllegalRequest, 0x24, 0});
  const std::string kind = ScsiKind(cmd.cdb, cmd.cdbLength, cmd.length);
  if (s_.recording) {
    const uint8_t* c = cmd.cdb;
    std::string what;
    if (kind == "key" || kind == "lock") what = "code=" + std::to_string(c[2]) + " op=" + std::to_string(c[3]);
    if (kind == "sector-write" || kind == "scsi") what = "lba=" + std::to_string(GetBe32(c + 2));
    if (kind == "page-write") what = "page=" + std::to_string(c[2]);
    if (kind == "lun-slot") what = "slot=" + std::to_string(c[1] - 0x21);
    // The kind "scsi" covers reads and writes alike, so WRITE(10) is picked out by its opcode to
    // be noted as a changing command.
    Count(kind, ChangingKind(kind) || (c[0] == 0x2A && kind == "scsi"), "scsi", what);
  }
  FaultAction action;
  if (!Faulted(kind, &action)) return Execute(cmd);
  ScsiOutcome lost;
  lost.delivered = false;
  switch (action) {
    // A failed or refused command is never carried out. The other actions do carry it out, whole
    // or torn, and differ in what the host learns: with kKill it gets the normal answer, otherwise
    // none.
    case FaultAction::kFail:
      return lost;
    case FaultAction::kRefuse:
      return Check({kSenseAborted, 0, 0});
    case FaultAction::kKill:
      killAfter_ = true;
      return Execute(cmd);
    case FaultAction::kTorn: {
      TornMedia torn(*media_);
      // The real media must be put back before torn goes out of scope, or media_ would point to a
      // dead object. The outcome of the torn command is dropped, as the host is to see only a lost
      // reply.
      Media* whole = media_;
      media_ = &torn;
      Execute(cmd);
      media_ = whole;
      return lost;
    }
    case FaultAction::kDrop:
      Execute(cmd);
      s_.connected = false;
      return lost;
    case FaultAction::kLose:
      Execute(cmd);
      return lost;
  }
  return lost;
}

ScsiOutcome Controller::Execute(const ScsiCommand& cmd) { return cmd.cdb[0] == 0xCA ? Vendor(cmd) : Standard(cmd); }

// Numbers the commands of each kind from 1 and notes the latest changing one as text. The second
// key command over SCSI, with code 18 and op 3, gives "key 2 scsi code=18 op=3". Commands that
// change nothing are counted but leave the text alone.
void Controller::Count(const std::string& kind, bool changing, const std::string& road, const std::string& what) {
  if (!s_.recording) return;
  uint32_t n = 0;
  for (auto& c : s_.recordCounts) {
    if (c.first == kind) n = ++c.second;
  }
  if (n == 0) {
    s_.recordCounts.emplace_back(kind, 1);
    n = 1;
  }
  if (changing) recorded_ = kind + " " + std::to_string(n) + " " + road + (what.empty() ? "" : " " + what);
}

// Decodes the vendor commands: subcommand in byte 1, parameters from byte 2, the two mark letters
// at the end. Most cases check unused bytes and the transfer first and act afterwards, so a
// malformed command has no effect.
ScsiOutcome Controller::Vendor(const ScsiCommand& cmd) {
  const uint8_t* c = cmd.cdb;
  const Refusal bad{kSenseIllegalRequest, 0x24, 0};
  if (cmd.cdbLength != 16 || c[14] != 'V' || c[15] != 'Q') return Check(bad);
  // Parameters sit in bytes 2.. of their command; everything after them is 0.
  auto params = [&](int n) { return AllZero(c + 2 + n, 12 - n); };
  auto in = [&](uint32_t n) { return cmd.direction == Direction::kIn && cmd.length == n && cmd.data; };
  auto out = [&](uint32_t n) { return cmd.direction == Direction::kOut && cmd.length == n && cmd.data; };
  auto none = [&]() { return cmd.length == 0; };
  Refusal why;
  const uint8_t sub = c[1];

  switch (sub) {
    case 0x00: {
      if (cmd.length == 8) {
        if (!params(0) || !in(8)) return Check(bad);
        const auto info = InfoBlock();
        std::memcpy(cmd.data, info.data(), 8);
        return Good(8);
      }
      if (!params(2) || !in(2)) return Check(bad);
      uint8_t v = 0;
      if (!ReadRegister(c[2], c[3], &v, &why)) return Check(why);
      // The one-byte value is sent twice to fill the two-byte reply; the tunnel answers register
      // reads the same way.
      cmd.data[0] = v;
      cmd.data[1] = v;
      return Good(2);
    }
    case 0x01:  // register write: taken, without effect on what the host can see
      if (!params(3) || !none()) return Check(bad);
      return Good(0);
    case 0x10: {  // 64 KB test pattern
      if (!params(0) || !out(65536)) return Check(bad);
      for (uint32_t i = 0; i < 65536; ++i) {
        if (cmd.data[i] != 0x5A) return Check({kSenseIllegalRequest, 0x26, 0});
      }
      return Good(65536);
    }
    case 0x11:
      if (!params(1) || !in(kPageBytes)) return Check(bad);
      if (!ReadPage(c[2], cmd.data, &why)) return Check(why);
      return Good(kPageBytes);
    case 0x12:
      if (!params(1) || !out(kPageBytes)) return Check(bad);
      if (!WritePage(c[2], cmd.data, &why)) return Check(why);
      return Good(kPageBytes);
    case 0x20:
      if (!params(4) || !none()) return Check(bad);
      return Good(0);
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24: {
      const int slot = sub - 0x21;
      // The filler shrinks by 16384 bytes for each slot: 65536, 49152, 32768 and 16384 for slots 0
      // to 3. Size and content are both checked before SetSlot, so a wrong payload leaves the
      // layout unchanged.
      const uint32_t filler = 65536u - 16384u * slot;
      if (!params(5) || c[6] != 3 || !out(filler)) return Check(bad);
      for (uint32_t i = 0; i < filler; ++i) {
        if (cmd.data[i] != 0x5A) return Check({kSenseIllegalRequest, 0x26, 0});
      }
      if (!SetSlot(slot, GetBe32(c + 2), &why)) return Check(why);
      return Good(filler);
    }
    case 0x30:
      if (!params(2) || !out(2 * kKeyBytes)) return Check(bad);
      if (!KeyCommand(c[2], c[3], cmd.data, &why)) return Check(why);
      return Good(2 * kKeyBytes);
    case 0x31:
      if (!params(2) || !none()) return Check(bad);
      if (!Lock(c[2], c[3], &why)) return Check(why);
      return Good(0);
    case 0x32:
      // Only the access code is checked here; the right itself is left unchanged.
      if (!params(2) || !none() || c[2] < kFirstAccessCode || c[2] >= kFirstAccessCode + 2 * LunCount(s_))
        return Check(bad);
      return Good(0);
    case 0x40:
    case 0x41: {
      const uint32_t lba = GetBe32(c + 2), count = GetBe16(c + 6);
      if (!params(6)) return Check(bad);
      // The address counts over the whole of totalSectors, not from the start of a LUN. The stall
      // and range checks come before the transfer is looked at, so they decide which error is
      // reported when several apply.
      if (!ReadyForData(&why) || !SectorRange(lba, count, &why)) return Check(why);
      // The count comes from 16 bits, so even 65535 sectors of 512 bytes fit in 32 bits.
      const uint32_t bytes = count * kSectorBytes;
      if (sub == 0x40) {
        if (!in(bytes)) return Check(bad);
        if (!media_->ReadSectors(lba, count, cmd.data)) return Check({0x03, 0x11, 0});  // unrecovered read error
      } else {
        if (!out(bytes)) return Check(bad);
        if (!media_->WriteSectors(lba, count, cmd.data)) return Check({0x03, 0x0C, 0});  // write error
      }
      return Good(bytes);
    }
    case 0x50:
    case 0x53:
    case 0x63:
      if (!params(sub == 0x53 ? 4 : 1) || !none()) return Check(bad);
      return Good(0);
    case 0x51:
      if (!params(0) || !in(512)) return Check(bad);
      std::memset(cmd.data, 0, 512);
      return Good(512);
    case 0x52:
    case 0x54: {  // raw flash pages: 512 data bytes and 16 spare bytes each
      const uint32_t page = GetBe32(c + 2), count = c[6];
      if (!params(5)) return Check(bad);
      if (!SectorRange(page, count, &why)) return Check(why);
      const uint32_t bytes = count * 528;
      if (sub == 0x52 ? !in(bytes) : !out(bytes)) return Check(bad);
      for (uint32_t i = 0; i < count; ++i) {
        // Each page takes 528 bytes of the buffer, so the third starts at 1056. Only the first 512
        // reach the media: spare bytes read as 0xFF and are ignored on writing. If a write fails
        // part way, the pages before it stay written.
        uint8_t* p = cmd.data + 528 * i;
        if (sub == 0x52) {
          if (!media_->ReadSectors(page + i, 1, p)) return Check({0x03, 0x11, 0});
          std::memset(p + 512, 0xFF, 16);
        } else if (!media_->WriteSectors(page + i, 1, p)) {
          return Check({0x03, 0x0C, 0});
        }
      }
      return Good(bytes);
    }
    case 0x60:
      if (!params(6) || !none()) return Check(bad);
      return Good(0);
    case 0x61:
      if (!params(0) || !in(2)) return Check(bad);
      cmd.data[0] = cmd.data[1] = 0;
      return Good(2);
    case 0x62:
      if (!params(2) || !in(512)) return Check(bad);
      std::memset(cmd.data, 0, 512);
      return Good(512);
    case 0x64:
      if (!params(3) || c[3] != 0x55 || c[4] != 0xAA || !none()) return Check(bad);
      return Good(0);
    case 0x70:
    case 0x72:
      if (!params(1) || !none()) return Check(bad);
      (sub == 0x70 ? s_.value70 : s_.value72) = c[2];
      return Good(0);
    case 0x71:
      if (!params(0) || !in(2)) return Check(bad);
      cmd.data[0] = s_.value70;
      cmd.data[1] = 0;
      return Good(2);

    // Sensor.
    case 0x80:
      if (!params(1) || !none() || c[2] < 1 || c[2] > 6) return Check(bad);
      s_.sensor.selected = c[2];
      return Good(0);
    case 0x81:
      if (!params(3) || !none()) return Check(bad);
      std::memcpy(s_.sensor.parameter.data(), c + 2, 3);
      return Good(0);
    case 0x82: {
      // The payload is always 32 bytes, while byte 2 tells how many carry data, 10 or 1; the rest
      // must be zero. The ten configuration bytes are not stored, only the fact that they came.
      if (!out(32)) return Check(bad);
      if (c[2] == 0x0A && c[3] == 0x02 && params(2) && AllZero(cmd.data + 10, 22)) {
        s_.sensor.configured = true;
        return Good(32);
      }
      if (c[2] == 0x01 && c[3] == 0x01 && params(2) && AllZero(cmd.data + 1, 31) &&
          (cmd.data[0] == 0x82 || cmd.data[0] == 0x83)) {
        s_.sensor.control = cmd.data[0];
        return Good(32);
      }
      return Check(bad);
    }
    case 0x83:
      if (!params(0) || !in(2)) return Check(bad);
      cmd.data[0] = SensorStatus();
      cmd.data[1] = 0;
      return Good(2);
    case 0x84: {
      const uint8_t bank = c[2];
      // Either the full SCSI image or a single tunnel-sized bank may be asked for. The bank limits
      // are tested first because the bank then indexes both size tables.
      if (!params(1) || bank < 1 || bank > 5 || cmd.direction != Direction::kIn || !cmd.data ||
          (cmd.length != kScsiImageBytes[bank] && cmd.length != kTunnelBankBytes[bank]))
        return Check(bad);
      // The bank must belong to the started sensor type, unless swipe initialisation has been
      // done, which opens this read for every bank.
      if (s_.sensor.started != bank && !s_.sensor.swipeInit) return Check({kSenseIllegalRequest, 0x2C, 0});
      if (!NextBankUnits(cmd.length, cmd.data, &why)) return Check(why);
      return Good(cmd.length);
    }
    case 0x85:
      if (!params(1) || !none()) return Check(bad);
      s_.sensor.started = 0;
      return Good(0);
    case 0x86:
      if (!params(1) || !none() || c[2] < 1 || c[2] > 6) return Check(bad);
      // Starting needs power on (0x87) and the same type selected before (0x80). Otherwise it is
      // refused as a sequence error and the earlier start stays in force.
      if (!s_.sensor.powered || s_.sensor.selected != c[2]) return Check({kSenseIllegalRequest, 0x2C, 0});
      s_.sensor.started = c[2];
      s_.sensor.flbRegisters = 0;
      return Good(0);
    case 0x87:
      if (!params(1) || !none() || c[2] > 1) return Check(bad);
      s_.sensor.powered = c[2] == 1;
      // Power off ends a started sensor but keeps the selected type, so after power on a new start
      // is enough.
      if (!s_.sensor.powered) s_.sensor.started = 0;
      return Good(0);
    case 0x88:
      if (!params(0) || !in(4)) return Check(bad);
      std::memset(cmd.data, 0, 4);
      cmd.data[2] = s_.sensor.started == 5 ? 2 : 0;
      return Good(4);
    case 0x89:
      if (!params(2) || !none()) return Check(bad);
      if (!s_.sensor.powered) return Check({kSenseIllegalRequest, 0x2C, 0});
      // Stops at 255 so that the counter does not wrap to 0; the next successful start resets it.
      if (s_.sensor.flbRegisters < 255) ++s_.sensor.flbRegisters;
      return Good(0);
    case 0x8A:
      switch (c[2]) {
        case 0x00:
        case 0x01:
          if (!params(1) || !none()) return Check(bad);
          s_.sensor.swipeInit = c[2] == 0;
          // Both initialising and ending clear the flag, so the table has to be loaded again after
          // every initialisation.
          s_.sensor.swipeTableOk = false;
          return Good(0);
        case 0x02: {
          const uint8_t n = c[3];
          // The table length must be even and not zero, and the unused rest of the 128 bytes must
          // be zero. The limit of 128 is tested before the subtraction, which would otherwise give
          // a bogus length.
          if (!params(2) || !out(128) || n == 0 || n % 2 || n > 128 || !AllZero(cmd.data + n, 128 - n))
            return Check(bad);
          if (!s_.sensor.swipeInit) return Check({kSenseIllegalRequest, 0x2C, 0});
          // A well-formed but different table is still answered with success. The mismatch only
          // shows later, when SwipeImage refuses to deliver.
          s_.sensor.swipeTableOk = n == 52 && std::memcmp(cmd.data, kSwipeRegisterTable, 52) == 0;
          return Good(128);
        }
        case 0x05:
          if (!params(1) || !in(65536)) return Check(bad);
          // 32 banks of 2048 bytes make up the 65536 bytes checked above.
          if (!SwipeImage(cmd.data, 32, &why)) return Check(why);
          return Good(65536);
        default:
          return Check(bad);
      }
    default:
      return Check(bad);
  }
}

// Handles the standard commands, addressed to one LUN. The order of the checks decides which sense
// a host sees: as a rule the LUN comes first, then the stall, then the access rights.
ScsiOutcome Controller::Standard(const ScsiCommand& cmd) {
  const uint8_t* c = cmd.cdb;
  const Refusal bad{kSenseIllegalRequest, 0x24, 0};
  // A zero cmd.lun falls back to the top three bits of byte 1, so 0x20 there addresses LUN 1.
  const uint8_t lun = cmd.lun ? cmd.lun : static_cast<uint8_t>(c[1] >> 5);
  const bool lunValid = lun < LunCount(s_);
  // Neither helper checks the LUN, so they may be called only once lunValid has been tested.
  auto readOpen = [&]() { return s_.rights[2 * lun].open; };
  auto writeOpen = [&]() { return s_.rights[2 * lun + 1].open; };
  Refusal why;

  switch (c[0]) {
    case 0xF5:  // identification probe
      // At most bytes 1 to 13 are tested, so the last two bytes of a 16-byte block may hold
      // anything.
      if (!AllZero(c + 1, std::min<size_t>(cmd.cdbLength, 14) - 1) || cmd.direction != Direction::kIn ||
          cmd.length != 2 || !cmd.data)
        return Check(bad);
      cmd.data[0] = 0xFF;
      cmd.data[1] = 0xCA;
      return Good(2);
    case 0x00:  // TEST UNIT READY
      if (!lunValid) return Check({kSenseIllegalRequest, 0x25, 0});
      if (!ReadyForData(&why)) return Check(why);
      // A LUN closed for reading reports that no medium is present, so to the host it looks like
      // an empty drive.
      if (!readOpen()) return Check({kSenseNotReady, 0x3A, 0});
      return Good(0);
    case 0x03: {  // REQUEST SENSE
      const uint32_t n = std::min<uint32_t>({c[4], kSenseBytes, cmd.length});
      if (n && (cmd.direction != Direction::kIn || !cmd.data)) return Check(bad);
      // The copy is needed because Good clears lastSense_ on the way out. An error can therefore
      // be fetched once, and the next request gets the record for no error.
      Sense sense = lastSense_;
      if (sense[0] == 0) sense = MakeSense(0, 0, 0);
      if (n) std::memcpy(cmd.data, sense.data(), n);
      return Good(n);
    }
    case 0x12: {  // INQUIRY
      if (c[1] & 1) return Check(bad);
      const uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(c[3] << 8 | c[4]), 36, cmd.length});
      if (n && (cmd.direction != Direction::kIn || !cmd.data)) return Check(bad);
      // An absent LUN gets a record and not an error, since hosts use INQUIRY to find out which
      // LUNs exist. Present ones answer from page 2, where the record of LUN 1 starts at 96 + 68 =
      // 164.
      uint8_t record[36] = {0x7F};  // no LUN here
      if (lunValid) std::memcpy(record, &s_.page2[96 + 68 * lun], 36);
      if (n) std::memcpy(cmd.data, record, n);
      return Good(n);
    }
    case 0x1B:  // START STOP UNIT
      if (!lunValid) return Check({kSenseIllegalRequest, 0x25, 0});
      if (cmd.length) return Check(bad);
      return Good(0);
    case 0x28:
    case 0x2A: {  // READ(10), WRITE(10) on a LUN
      if (cmd.cdbLength < 10) return Check(bad);
      if (!lunValid) return Check({kSenseIllegalRequest, 0x25, 0});
      if (!ReadyForData(&why)) return Check(why);
      const bool cd = IsCdRom(s_, lun);
      // A CD-ROM LUN counts in 2048-byte blocks. With 512-byte sectors that is 4 to a block, so
      // block 10 lies 40 sectors after the start of the LUN.
      const uint32_t block = cd ? 2048 : 512, perBlock = block / kSectorBytes;
      const uint32_t lba = GetBe32(c + 2), count = GetBe16(c + 7);
      const uint64_t blocks = LunSectors(s_, lun) / perBlock;
      if (static_cast<uint64_t>(lba) + count > blocks) return Check({kSenseIllegalRequest, 0x21, 0});
      const Direction want = c[0] == 0x28 ? Direction::kIn : Direction::kOut;
      if (cmd.length != count * block || (count && (cmd.direction != want || !cmd.data))) return Check(bad);
      // A transfer of no blocks succeeds if its address is in range, and needs no open right.
      if (count == 0) return Good(0);
      const uint32_t first = LunFirstSector(s_, lun) + lba * perBlock;
      if (c[0] == 0x28) {
        if (!readOpen()) return Check({kSenseNotReady, 0x3A, 0});
        if (!media_->ReadSectors(first, count * perBlock, cmd.data)) return Check({0x03, 0x11, 0});
      } else {
        // Reading a closed LUN reports a missing medium, but writing one reports write protection.
        // CD-ROM LUNs refuse writes whatever their rights.
        if (cd || !writeOpen()) return Check({kSenseDataProtect, 0x27, 0});
        if (!media_->WriteSectors(first, count * perBlock, cmd.data)) return Check({0x03, 0x0C, 0});
      }
      return Good(count * block);
    }
    default:
      return Check({kSenseIllegalRequest, 0x20, 0});
  }
}

// Entry point of the tunnel road, with the same recording and fault rules as Scsi. An outcome that
// is not completed is a failed request, and the reason for a stall waits in tunnelStatus.
TunnelOutcome Controller::Tunnel(uint8_t command, uint16_t wIndex, uint16_t wLength) {
  TunnelOutcome failed;
  if (!s_.connected) return failed;
  const std::string kind = TunnelKind(command, wIndex, wLength);
  if (s_.recording) {
    std::string what;
    if (command == 0x60 || command == 0x61)
      what = "code=" + std::to_string(wIndex & 0xFF) + " op=" + std::to_string(wIndex >> 8);
    if (command == 0x53) what = "lba=" + std::to_string(s_.sectorAddress);
    if (command == 0x41) what = "page=" + std::to_string(wIndex);
    Count(kind, ChangingKind(kind), "hub", what);
  }
  // Key and lock answer through the status of the last command, read by a
  // request of its own: losing their reply means losing that status.
  const bool statusFollows = command == 0x60 || command == 0x61;
  FaultAction action;
  if (!Faulted(kind, &action)) {
    // The flag works once: it swallows a single status read, and the next one is answered again.
    if (kind == "status" && s_.loseNextStatus) {
      s_.loseNextStatus = false;
      return failed;
    }
    return TunnelCommand(command, wIndex, wLength);
  }
  switch (action) {
    case FaultAction::kFail:
      return failed;
    case FaultAction::kRefuse:
      // Key and lock requests complete even when refused, with the refusal in the status. Stalling
      // them here would show the host a failure that TunnelCommand reports differently.
      if (statusFollows) {
        s_.tunnelStatus = {kSenseAborted, 0};
        TunnelOutcome o;
        o.completed = true;
        o.reply = {0, 0};
        return o;
      }
      s_.tunnelStatus = {kSenseAborted, 0};
      return failed;
    case FaultAction::kKill:
      killAfter_ = true;
      return TunnelCommand(command, wIndex, wLength);
    case FaultAction::kTorn:
    case FaultAction::kLose:
    case FaultAction::kDrop: {
      TornMedia torn(*media_);
      Media* whole = media_;
      if (action == FaultAction::kTorn) media_ = &torn;
      TunnelOutcome o = TunnelCommand(command, wIndex, wLength);
      // Restored before anything returns, because torn lives only in this block. For the other two
      // actions media_ was never replaced.
      media_ = whole;
      if (action == FaultAction::kDrop) {
        s_.connected = false;
        return failed;
      }
      // The host gets the normal reply and misses only the status read after it, so it cannot tell
      // whether the key or lock command took effect.
      if (statusFollows) {
        s_.loseNextStatus = true;
        return o;
      }
      return failed;
    }
  }
  return failed;
}

// Carries out one tunnel request. A request has only a 16-bit index for parameters, so longer
// input is first pushed into dataOut in pieces and then taken by the command that needs it.
TunnelOutcome Controller::TunnelCommand(uint8_t command, uint16_t wIndex, uint16_t wLength) {
  TunnelOutcome failed;
  auto status = [&](uint8_t a, uint8_t b) { s_.tunnelStatus = {a, b}; };
  auto stall = [&](Refusal r) {
    // The status keeps the sense key and the first code only. A zero key would read as success, so
    // 5 takes its place.
    status(r.key ? r.key : 0x05, r.asc);
    return failed;
  };
  auto done = [&](std::vector<uint8_t> reply) {
    // Success resets the status. A command that completes but has a refusal to report must
    // therefore set the status after calling done, as the key, lock and register cases do.
    status(0, 0);
    TunnelOutcome o;
    o.completed = true;
    o.reply = std::move(reply);
    return o;
  };
  auto le16 = [](uint16_t v) { return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
  const Refusal bad{kSenseIllegalRequest, 0x24, 0};

  if (command == 0x10) {  // handshake: opens the session and answers the information block
    if (wIndex != 0xAA55 || wLength != 8) return stall(bad);
    s_.session = true;
    const auto info = InfoBlock();
    return done(std::vector<uint8_t>(info.begin(), info.end()));
  }
  // Everything except the handshake needs an open session, which lasts until command 0x11.
  if (!s_.session) return stall({kSenseIllegalRequest, 0x2C, 0});

  // Takes the pushed bytes when there are exactly n of them.
  auto take = [&](size_t n, std::vector<uint8_t>* bytes) {
    const bool ok = s_.dataOut.size() == n;
    if (ok) *bytes = s_.dataOut;
    // The buffer is emptied even when the size is wrong, so bytes of a failed command do not mix
    // with those pushed for the next.
    s_.dataOut.clear();
    return ok;
  };
  Refusal why;
  std::vector<uint8_t> pushed;

  switch (command) {
    case 0x11:
      if (wIndex != 0x55AA || wLength != 2) return stall(bad);
      s_.session = false;
      return done(le16(wIndex));
    case 0x20:
      if (wLength != 2) return stall(bad);
      s_.dataOut.clear();
      return done(le16(wIndex));
    case 0x21:
    case 0x22: {
      const size_t n = command == 0x21 ? 1 : 2;
      if (wLength != 2 || (command == 0x21 && wIndex > 0xFF)) return stall(bad);
      if (s_.dataOut.size() + n > kMaxDataOut) return stall({kSenseIllegalRequest, 0x26, 0});
      // The low byte goes in first: index 0x5A31 pushes 0x31 and then 0x5A. When the buffer would
      // overflow, the request stalls and the bytes already there stay.
      s_.dataOut.push_back(static_cast<uint8_t>(wIndex));
      if (n == 2) s_.dataOut.push_back(static_cast<uint8_t>(wIndex >> 8));
      return done(le16(wIndex));
    }
    case 0x30: {
      if (wLength == 2 && wIndex == 0) {  // status of the last command
        // Built by hand because done would clear the very status being read. Reading it twice
        // gives the same answer twice.
        TunnelOutcome o;
        o.completed = true;
        o.reply = {s_.tunnelStatus[0], s_.tunnelStatus[1]};
        return o;
      }
      if (wLength != 8) return stall(bad);
      uint8_t v = 0;
      // The register is in the low byte and its index in the high one: 0x1222 asks register 0x22
      // about access code 0x12.
      const uint8_t reg = static_cast<uint8_t>(wIndex), index = static_cast<uint8_t>(wIndex >> 8);
      if (!ReadRegister(reg, index, &v, &why)) return stall(why);
      TunnelOutcome o = done({v, v});
      if (reg == kRegAccessStatus && v != 0) status(v, kRegAccessStatus);  // the right is not usable
      return o;
    }
    case 0x40: {
      if (wLength != kPageBytes || wIndex > 0xFF) return stall(bad);
      std::vector<uint8_t> page(kPageBytes);
      if (!ReadPage(static_cast<uint8_t>(wIndex), page.data(), &why)) return stall(why);
      return done(page);
    }
    case 0x41:
      // take stands last in the condition, so the pushed page is used up only when the rest of the
      // request is well formed.
      if (wLength != 2 || wIndex > 0xFF || !take(kPageBytes, &pushed)) return stall(bad);
      if (!WritePage(static_cast<uint8_t>(wIndex), pushed.data(), &why)) return stall(why);
      return done({0, 0});
    case 0x50:
    case 0x51: {
      if (wLength != 4) return stall(bad);
      // The address is set in two halves, in either order, and each leaves the other half alone:
      // 0x2345 as the low and 1 as the high half give sector 0x12345. The reply holds the whole
      // address, so the host can check it.
      if (command == 0x50) {
        s_.sectorAddress = (s_.sectorAddress & 0xFFFF0000u) | wIndex;
      } else {
        s_.sectorAddress = (s_.sectorAddress & 0xFFFFu) | static_cast<uint32_t>(wIndex) << 16;
      }
      const uint32_t a = s_.sectorAddress;
      return done({static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
                   static_cast<uint8_t>(a >> 24)});
    }
    case 0x52:
    case 0x53: {
      // The tunnel reaches the private sector space only.
      const bool write = command == 0x53;
      if (wIndex != 0 || wLength != (write ? 4 : kSectorBytes)) return stall(bad);
      if (write && !take(kSectorBytes, &pushed)) return stall(bad);
      if (!ReadyForData(&why)) return stall(why);
      // The address does not advance by itself, so it has to be set anew for each sector.
      const uint32_t lba = s_.sectorAddress;
      if (lba >= s_.slots[0]) return stall({kSenseIllegalRequest, 0x21, 0});
      if (write) {
        if (!media_->WriteSectors(lba, 1, pushed.data())) return stall({0x03, 0x0C, 0});
        return done({static_cast<uint8_t>(lba), static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba >> 16),
                     static_cast<uint8_t>(lba >> 24)});
      }
      std::vector<uint8_t> sector(kSectorBytes);
      if (!media_->ReadSectors(lba, 1, sector.data())) return stall({0x03, 0x11, 0});
      return done(sector);
    }
    case 0x60:
    case 0x61: {
      if (wLength != 2) return stall(bad);
      const uint8_t code = static_cast<uint8_t>(wIndex), op = static_cast<uint8_t>(wIndex >> 8);
      bool ok;
      if (command == 0x60) {
        ok = take(2 * kKeyBytes, &pushed);
        if (!ok) why = {kSenseIllegalRequest, 0x26, 0};
        ok = ok && KeyCommand(code, op, pushed.data(), &why);
      } else {
        ok = Lock(code, op, &why);
      }
      // The request completes even when the key or lock was refused. The order matters, since done
      // clears the status that the refusal must then fill.
      TunnelOutcome o = done({0, 0});
      if (!ok) status(why.key, why.asc);
      return o;
    }
    case 0x70:
    case 0x72:
      if (wLength != 2 || wIndex > 0xFF) return stall(bad);
      (command == 0x70 ? s_.value70 : s_.value72) = static_cast<uint8_t>(wIndex);
      return done({0, 0});
    case 0x71:
      if (wLength != 2 || wIndex != 0) return stall(bad);
      return done({s_.value70, 0});

    // Sensor.
    case 0x80:
      if (wLength != 2 || wIndex < 1 || wIndex > 6) return stall(bad);
      s_.sensor.selected = static_cast<uint8_t>(wIndex);
      return done({0, 0});
    case 0x81:
      // The three parameter bytes come padded with a zero to an even four.
      if (wLength != 2 || wIndex != 0 || !take(4, &pushed) || pushed[3] != 0) return stall(bad);
      std::memcpy(s_.sensor.parameter.data(), pushed.data(), 3);
      return done({0, 0});
    case 0x82:
      if (wLength != 2) return stall(bad);
      if (wIndex == 0x020A) {
        if (!take(10, &pushed)) return stall(bad);
        s_.sensor.configured = true;
        return done({0, 0});
      }
      if (wIndex == 0x0101) {
        // The control byte is likewise padded to two. As take has run by then, a wrong value still
        // empties the buffer.
        if (!take(2, &pushed) || pushed[1] != 0 || (pushed[0] != 0x82 && pushed[0] != 0x83)) return stall(bad);
        s_.sensor.control = pushed[0];
        return done({0, 0});
      }
      return stall(bad);
    case 0x83:
      if (wLength != 2 || wIndex != 0) return stall(bad);
      return done({SensorStatus(), 0});
    case 0x84: {
      if (wIndex < 1 || wIndex > 5 || wLength != kTunnelBankBytes[wIndex]) return stall(bad);
      if (s_.sensor.started != wIndex && !s_.sensor.swipeInit) return stall({kSenseIllegalRequest, 0x2C, 0});
      std::vector<uint8_t> bank(wLength);
      if (!NextBankUnits(wLength, bank.data(), &why)) return stall(why);
      return done(bank);
    }
    case 0x85:
      if (wLength != 2 || wIndex > 0xFF) return stall(bad);
      s_.sensor.started = 0;
      return done({0, 0});
    case 0x86:
      if (wLength != 2 || wIndex < 1 || wIndex > 6) return stall(bad);
      if (!s_.sensor.powered || s_.sensor.selected != wIndex) return stall({kSenseIllegalRequest, 0x2C, 0});
      s_.sensor.started = static_cast<uint8_t>(wIndex);
      s_.sensor.flbRegisters = 0;
      return done({0, 0});
    case 0x87:
      if (wLength != 2 || wIndex > 1) return stall(bad);
      s_.sensor.powered = wIndex == 1;
      if (!s_.sensor.powered) s_.sensor.started = 0;
      return done({0, 0});
    case 0x88:
      if (wLength != 4 || wIndex != 0) return stall(bad);
      return done({0, 0, static_cast<uint8_t>(s_.sensor.started == 5 ? 2 : 0), 0});
    case 0x89:
      if (wLength != 2) return stall(bad);
      if (!s_.sensor.powered) return stall({kSenseIllegalRequest, 0x2C, 0});
      if (s_.sensor.flbRegisters < 255) ++s_.sensor.flbRegisters;
      return done({0, 0});
    case 0x8A: {
      if (wIndex == 0 || wIndex == 1) {
        if (wLength != 2) return stall(bad);
        s_.sensor.swipeInit = wIndex == 0;
        s_.sensor.swipeTableOk = false;
        return done({0, 0});
      }
      if ((wIndex & 0xFF) == 2) {
        // The high byte gives the table length, so the 52-byte table comes with index 0x3402.
        // Exactly that many bytes must have been pushed; unlike on the SCSI road there is no
        // padding.
        const size_t n = wIndex >> 8;
        if (wLength != 2 || n == 0 || n % 2 || !take(n, &pushed)) return stall(bad);
        if (!s_.sensor.swipeInit) return stall({kSenseIllegalRequest, 0x2C, 0});
        s_.sensor.swipeTableOk = n == 52 && std::memcmp(pushed.data(), kSwipeRegisterTable, 52) == 0;
        return done({0, 0});
      }
      if (wIndex == 5) {
        // One bank per request here, where SCSI reads 32 at once; the stream position is shared by
        // both roads.
        if (wLength != kBankBytes) return stall(bad);
        std::vector<uint8_t> bank(kBankBytes);
        if (!SwipeImage(bank.data(), 1, &why)) return stall(why);
        return done(bank);
      }
      return stall(bad);
    }
    default:
      return stall({kSenseIllegalRequest, 0x20, 0});
  }
}

}  // namespace emu
