/*
 * Turns sector, key, lock and register operations into the commands of an emulated drive and
 * reports each as a plain true or false. The road given at construction decides the path: on the
 * SCSI road an operation is one 16-byte block sent through Scsi, on the other it is a run of
 * tunnel requests between OpenSession and CloseSession. In a session the order matters: address
 * and data go ahead of the command that uses them, and a status read follows a key or lock
 * command. A step that fails ends the operation, and the session is still closed if it was opened.
 */
#include "native_road.h"

#include <algorithm>
#include <vector>

#include "hub_request.h"
#include "vendor_cdb.h"

namespace vqtest {

namespace {

// A value that is neither In nor Out falls through to kNone, the case of a command without data.
emu::Direction DirectionOf(vqdev::DataDirection d) {
  return d == vqdev::DataDirection::In    ? emu::Direction::kIn
         : d == vqdev::DataDirection::Out ? emu::Direction::kOut
                                          : emu::Direction::kNone;
}

}  // namespace

bool NativeRoad::Scsi(const uint8_t* cdb, int direction, uint8_t* data, uint32_t length) {
  // The transport signs every vendor block, as the device library does.
  uint8_t block[16];
  // The copy lets the signature be stamped without writing to the caller's const block. 16 bytes
  // are read whatever the command, so cdb must point to at least that many.
  std::copy(cdb, cdb + 16, block);
  if (block[0] == vqdev::kVendorOpcode) vqdev::StampSignature(block);
  emu::ScsiCommand c;
  c.cdb = block;
  c.cdbLength = 16;
  c.direction = static_cast<emu::Direction>(direction);
  c.data = data;
  c.length = length;
  const emu::ScsiOutcome o = drive_.Scsi(c);
  // A command that did not arrive and one that ended with another status both come back as false;
  // callers cannot tell them apart.
  return o.delivered && o.status == emu::kStatusGood;
}

bool NativeRoad::Request(uint8_t command, uint16_t wIndex, uint16_t wLength, std::vector<uint8_t>* reply) {
  const emu::TunnelOutcome o = drive_.Tunnel(command, wIndex, wLength);
  // The reply is replaced even when the request did not complete, so callers test the result
  // before they look at the bytes.
  if (reply) *reply = o.reply;
  return o.completed;
}

// Stops at the first request that fails; the words sent before it are not taken back.
bool NativeRoad::Push(const uint8_t* data, uint16_t length) {
  for (const vqdev::TunnelRequest& r : vqdev::tunnel::PushRequests(data, length)) {
    if (!Request(r.command, r.wIndex, r.wLength)) return false;
  }
  return true;
}

bool NativeRoad::StatusAccepted() {
  const vqdev::TunnelRequest r = vqdev::tunnel::StatusRead();
  std::vector<uint8_t> reply;
  // Request only tells that the transfer completed. The drive's verdict is in the reply: exactly
  // two bytes, both zero. A reply of 0, 1 counts as a refusal.
  return Request(r.command, r.wIndex, r.wLength, &reply) && reply.size() == 2 && reply[0] == 0 && reply[1] == 0;
}

bool NativeRoad::OpenSession() {
  const vqdev::TunnelRequest r = vqdev::tunnel::Handshake();
  return Request(r.command, r.wIndex, r.wLength);
}

// The result of the close is dropped, so callers report the outcome of the operation itself.
void NativeRoad::CloseSession() {
  const vqdev::TunnelRequest r = vqdev::tunnel::SessionClose();
  Request(r.command, r.wIndex, r.wLength);
}

bool NativeRoad::ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) {
  if (count == 0) return false;
  if (road_ == Road::kScsi) {
    const vqdev::VendorCdb c = vqdev::cdb::ReadSectorsVendor(lba, static_cast<uint16_t>(count));
    return Scsi(c.bytes.data(), static_cast<int>(DirectionOf(c.direction)), out, c.length);
  }
  // open is kept apart from ok: a sector that fails clears ok but the session must still be
  // closed, while a session that did not open must not be.
  const bool open = OpenSession();
  bool ok = open;
  for (uint32_t i = 0; ok && i < count; ++i) {
    std::vector<uint8_t> reply;
    const auto lo = vqdev::tunnel::SectorAddressLow(lba + i), hi = vqdev::tunnel::SectorAddressHigh(lba + i);
    const auto rd = vqdev::tunnel::SectorRead();
    // The chain fixes the order: low half of the address, high half, then the read. A reply of any
    // other size than one sector is a failure, which keeps the copy below inside the caller's
    // buffer. Sectors copied before a failure stay in out.
    ok = Request(lo.command, lo.wIndex, lo.wLength) && Request(hi.command, hi.wIndex, hi.wLength) &&
         Request(rd.command, rd.wIndex, rd.wLength, &reply) && reply.size() == emu::kSectorBytes;
    if (ok) std::copy(reply.begin(), reply.end(), out + size_t{emu::kSectorBytes} * i);
  }
  if (open) CloseSession();
  return ok;
}

bool NativeRoad::WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) {
  if (count == 0) return false;
  if (road_ == Road::kScsi) {
    const vqdev::VendorCdb c = vqdev::cdb::WriteSectorsVendor(lba, static_cast<uint16_t>(count));
    // Scsi has one data pointer for both directions, hence the cast; the direction taken from the
    // block marks the buffer as input to the drive.
    return Scsi(c.bytes.data(), static_cast<int>(DirectionOf(c.direction)), const_cast<uint8_t*>(in), c.length);
  }
  const bool open = OpenSession();
  bool ok = open;
  for (uint32_t i = 0; ok && i < count; ++i) {
    const auto lo = vqdev::tunnel::SectorAddressLow(lba + i), hi = vqdev::tunnel::SectorAddressHigh(lba + i);
    const auto wr = vqdev::tunnel::SectorWrite();
    // The sector's data is pushed after its address and before the write command that uses both. A
    // failure at i = 2 leaves sectors 0 and 1 already written.
    ok = Request(lo.command, lo.wIndex, lo.wLength) && Request(hi.command, hi.wIndex, hi.wLength) &&
         Push(in + size_t{emu::kSectorBytes} * i, emu::kSectorBytes) && Request(wr.command, wr.wIndex, wr.wLength);
  }
  if (open) CloseSession();
  return ok;
}

bool NativeRoad::Key(uint8_t code, uint8_t op, const std::string& keyA, const std::string& keyB) {
  // Both keys are checked before anything is sent, so a key that does not fit returns false
  // without a command reaching the drive.
  if (!vqdev::KeyFits(keyA.c_str()) || !vqdev::KeyFits(keyB.c_str())) return false;
  vqdev::KeyBlock block = vqdev::MakeKeyBlock(keyA.c_str(), keyB.c_str());
  if (road_ == Road::kScsi) {
    const vqdev::VendorCdb c = vqdev::cdb::KeyCommand(code, op);
    return Scsi(c.bytes.data(), static_cast<int>(DirectionOf(c.direction)), block.data(), c.length);
  }
  if (!OpenSession()) return false;
  const auto k = vqdev::tunnel::KeyCommand(code, op);
  const bool ok = Push(block.data(), static_cast<uint16_t>(block.size())) && Request(k.command, k.wIndex, k.wLength) &&
                  StatusAccepted();
  CloseSession();
  return ok;
}

bool NativeRoad::Lock(uint8_t code) {
  if (road_ == Road::kScsi) {
    const vqdev::VendorCdb c = vqdev::cdb::LockCommand(code, 1);
    // The lock takes its code from the block alone, so there is no data buffer and the length is
    // 0.
    return Scsi(c.bytes.data(), static_cast<int>(DirectionOf(c.direction)), nullptr, 0);
  }
  if (!OpenSession()) return false;
  const auto l = vqdev::tunnel::Lock(code, 1);
  const bool ok = Request(l.command, l.wIndex, l.wLength) && StatusAccepted();
  CloseSession();
  return ok;
}

bool NativeRoad::ReadRegister(uint8_t reg, uint8_t index, uint8_t* value) {
  if (road_ == Road::kScsi) {
    uint8_t reply[2] = {};
    const vqdev::VendorCdb c = vqdev::cdb::ReadRegister(reg, index);
    if (!Scsi(c.bytes.data(), static_cast<int>(DirectionOf(c.direction)), reply, c.length)) return false;
    *value = reply[1];
    return true;
  }
  if (!OpenSession()) return false;
  const auto r = vqdev::tunnel::RegisterRead(reg, index);
  std::vector<uint8_t> reply;
  // The value is the second reply byte, so a shorter reply must fail before reply[1] is read. On
  // failure *value keeps what it held.
  const bool ok = Request(r.command, r.wIndex, r.wLength, &reply) && reply.size() >= 2;
  if (ok) *value = reply[1];
  CloseSession();
  return ok;
}

}  // namespace vqtest
