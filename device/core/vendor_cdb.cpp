/*
 * Builds command blocks with their data direction and length, the payloads that go with some of
 * them, and the big-endian conversions both need. The cdb builders stack small helpers: Vendor
 * sets the opcode and sub-command, Vendor2 and Vendor3 add bytes 2 and 3, and With32 puts a 32-bit
 * value in bytes 2-5. Apart from ReadSectorsVendor, the vendor builders leave bytes 14-15 zero, so
 * StampSignature has to run before such a block is sent. Payloads are made separately and must
 * match the block's length.
 */
#include "vendor_cdb.h"

#include <algorithm>
#include <cstring>

namespace vqdev {

// Stamping twice changes nothing, so a block from ReadSectorsVendor may pass through here again.
// The identification probe needs other values in these two bytes and must not be stamped.
void StampSignature(uint8_t cdb[16]) {
  cdb[14] = kSignature0;
  cdb[15] = kSignature1;
}

// The null test comes first because strlen needs a string. An empty key fits; 16 characters fit
// and 17 do not.
bool KeyFits(const char* key) { return key != nullptr && std::strlen(key) <= kKeyFieldLength; }

KeyBlock MakeKeyBlock(const char* keyA, const char* keyB) {
  KeyBlock block{};
  // The cap keeps a long key A out of key B's half, but it cuts silently, hence the KeyFits
  // precondition. A 16-character key fills its field and leaves no NUL.
  if (keyA) std::memcpy(block.data(), keyA, std::min(std::strlen(keyA), kKeyFieldLength));
  if (keyB) std::memcpy(block.data() + kKeyFieldLength, keyB, std::min(std::strlen(keyB), kKeyFieldLength));
  return block;
}

// Bytes 17 8C with n = 2 give 0x178C. The result holds 32 bits, so with n above 4 just the last
// four bytes count.
uint32_t BigEndianToInt(const uint8_t* bytes, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  return v;
}

// Fills from the last byte backwards; high bits that do not fit in n bytes are dropped.
void IntToBigEndian(uint32_t v, uint8_t* bytes, int n) {
  for (int i = n - 1; i >= 0; --i) {
    bytes[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

namespace {

VendorCdb Vendor(uint8_t sub, DataDirection dir = DataDirection::None, uint32_t len = 0) {
  VendorCdb c;
  c.bytes[0] = kVendorOpcode;
  c.bytes[1] = sub;
  c.direction = dir;
  // A block without data gets length 0 whatever was passed, so direction and length cannot
  // disagree.
  c.length = dir == DataDirection::None ? 0 : len;
  return c;
}

VendorCdb Vendor2(uint8_t sub, uint8_t b2, DataDirection dir = DataDirection::None, uint32_t len = 0) {
  VendorCdb c = Vendor(sub, dir, len);
  c.bytes[2] = b2;
  return c;
}

VendorCdb Vendor3(uint8_t sub, uint8_t b2, uint8_t b3, DataDirection dir = DataDirection::None, uint32_t len = 0) {
  VendorCdb c = Vendor2(sub, b2, dir, len);
  c.bytes[3] = b3;
  return c;
}

// Overwrites bytes 2-5, so it belongs on a plain Vendor block, not on one from Vendor2 or Vendor3:
// 0x00012345 is stored as 00 01 23 45.
VendorCdb With32(VendorCdb c, uint32_t v) {
  IntToBigEndian(v, &c.bytes[2], 4);
  return c;
}

}  // namespace

namespace cdb {

using D = DataDirection;

VendorCdb ReadInfoBlock() { return Vendor(0x00, D::In, 8); }
VendorCdb ReadRegister(uint8_t reg, uint8_t index) { return Vendor3(0x00, reg, index, D::In, 2); }
VendorCdb ReadConfigPage(uint8_t page) { return Vendor2(0x11, page, D::In, kPageSize); }
VendorCdb WriteConfigPage(uint8_t page) { return Vendor2(0x12, page, D::Out, kPageSize); }

std::optional<VendorCdb> SetLunSlot(uint8_t slot, uint32_t sectors, uint8_t v) {
  if (slot > 3) return std::nullopt;
  // Slots 0 to 3 become sub-commands 0x21 to 0x24. The data length depends on the slot, not on
  // sectors, which travels only inside the block.
  VendorCdb c = With32(Vendor(static_cast<uint8_t>(0x21 + slot), D::Out, LunSlotFillerLength(slot)), sectors);
  c.bytes[6] = v;
  return c;
}

VendorCdb KeyCommand(uint8_t code, uint8_t op) { return Vendor3(0x30, code, op, D::Out, kKeyBlockSize); }
VendorCdb LockCommand(uint8_t code, uint8_t v) { return Vendor3(0x31, code, v); }

VendorCdb ReadSectorsVendor(uint32_t lba, uint16_t count) {
  // Count 8 makes a length of 4096; the largest count, 65535, makes 33553920, still within 32
  // bits.
  VendorCdb c = With32(Vendor(0x40, D::In, uint32_t{count} * kSectorSize), lba);
  IntToBigEndian(count, &c.bytes[6], 2);
  // This one builder has always carried the letters itself.
  StampSignature(c.bytes.data());
  return c;
}

VendorCdb WriteSectorsVendor(uint32_t lba, uint16_t count) {
  VendorCdb c = With32(Vendor(0x41, D::Out, uint32_t{count} * kSectorSize), lba);
  IntToBigEndian(count, &c.bytes[6], 2);
  return c;
}

VendorCdb SetByteValue(uint8_t v) { return Vendor2(0x70, v); }
VendorCdb ReadByteValue() { return Vendor(0x71, D::In, 2); }
VendorCdb SetSecondByteValue(uint8_t v) { return Vendor2(0x72, v); }

VendorCdb FPSelectSensor(uint8_t type) { return Vendor2(0x80, type); }
VendorCdb FPSetParameter(const uint8_t p[3]) {
  VendorCdb c = Vendor3(0x81, p[0], p[1]);
  c.bytes[4] = p[2];
  return c;
}
VendorCdb FPWriteConfigBlock() { return Vendor3(0x82, 0x0A, 0x02, D::Out, 32); }
VendorCdb FPControl() { return Vendor3(0x82, 0x01, 0x01, D::Out, 32); }
VendorCdb FPReadStatus() { return Vendor(0x83, D::In, 2); }
VendorCdb FPReadBank(uint8_t bank, uint32_t len) { return Vendor2(0x84, bank, D::In, len); }
VendorCdb FPStartSensor(uint8_t type) { return Vendor2(0x86, type); }
VendorCdb FPPowerOnOff(uint8_t on) { return Vendor2(0x87, on); }
VendorCdb FLB6000ReadRegister() { return Vendor(0x88, D::In, 4); }
VendorCdb FLB6000WriteRegister(uint8_t reg, uint8_t val) { return Vendor3(0x89, reg, val); }
VendorCdb FPAuthenTecInit() { return Vendor2(0x8A, 0x00); }
VendorCdb FPAuthenTecRelease() { return Vendor2(0x8A, 0x01); }
// n travels in the block, while the transfer stays 128 bytes whatever n is.
VendorCdb FPAuthenTecWriteRegister(uint8_t n) { return Vendor3(0x8A, 0x02, n, D::Out, 128); }
VendorCdb FPAuthenTecGetImage(uint32_t len) { return Vendor2(0x8A, 0x05, D::In, len); }

// TEST UNIT READY is opcode 0 without data, so the default block is already complete.
VendorCdb TestUnitReady() { return VendorCdb{}; }
VendorCdb RequestSense() {
  VendorCdb c;
  c.bytes[0] = 0x03;
  // This is the allocation length, 14, and has to change together with length below.
  c.bytes[4] = 0x0E;
  c.direction = D::In;
  c.length = 14;
  return c;
}
VendorCdb IdentificationProbe(bool viaAspi) {
  VendorCdb c;
  c.bytes[0] = 0xF5;
  if (viaAspi) {
    c.bytes[14] = '0';
    c.bytes[15] = '0';
  }
  c.direction = D::In;
  c.length = 2;
  return c;
}

}  // namespace cdb

std::vector<uint8_t> FillerPayload(uint32_t length) { return std::vector<uint8_t>(length, kFillerByte); }

// Each further slot takes 16384 bytes less: 65536, 49152, 32768, 16384.
uint32_t LunSlotFillerLength(uint8_t slot) { return slot > 3 ? 0 : 65536u - 16384u * slot; }

std::array<uint8_t, 32> ConfigBlockPayload(const uint8_t block[10]) {
  // Bytes 10-31 stay zero and fill up the 32-byte transfer that FPWriteConfigBlock announces.
  std::array<uint8_t, 32> p{};
  std::memcpy(p.data(), block, 10);
  return p;
}

std::array<uint8_t, 32> ControlPayload(uint8_t value) {
  std::array<uint8_t, 32> p{};
  p[0] = value;
  return p;
}

std::array<uint8_t, 128> AuthenTecTablePayload(const uint8_t* table, uint8_t n) {
  std::array<uint8_t, 128> p{};
  // n can reach 255, so the copy stops at the 128-byte payload; table must hold min(n, 128) bytes.
  // A null table gives all zeros.
  if (table) std::memcpy(p.data(), table, std::min<size_t>(n, p.size()));
  return p;
}

}  // namespace vqdev
