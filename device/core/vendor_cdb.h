// The drive's vendor command set as 16-byte command blocks: each builder
// gives the block bytes, the data direction and the data length, and nothing
// else, so the same bytes can be checked without a drive and sent through
// either road (pass-through or ASPI).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vqdev {

enum class DataDirection : uint8_t { None, In, Out };

struct VendorCdb {
  std::array<uint8_t, 16> bytes{};
  DataDirection direction = DataDirection::None;
  uint32_t length = 0;  // bytes moved in the given direction
};

constexpr uint8_t kVendorOpcode = 0xCA;
// Every vendor block carries these two letters in bytes 14-15.
constexpr uint8_t kSignature0 = 'V';
constexpr uint8_t kSignature1 = 'Q';
void StampSignature(uint8_t cdb[16]);

// Device registers read with CA 00.
constexpr uint8_t kRegDeviceId = 0x10;
constexpr uint8_t kRegAccessOpen = 0x20;
constexpr uint8_t kRegAccessStatus = 0x22;
constexpr uint8_t kRegReady = 0x90;
// Ready states of register 0x90 (reply byte 1).
inline bool IsReadyValue(uint8_t v) { return v == 0 || v == 2; }

// Key command operations.
constexpr uint8_t kKeyVerify = 0;
constexpr uint8_t kKeyUnlock = 3;
constexpr uint8_t kKeyChange = 4;

// AccessCode: area n read = 2n+16, write = 2n+17, in 8 bits.
inline uint8_t ReadAccessCode(uint8_t area) { return static_cast<uint8_t>(2 * area + 16); }
inline uint8_t WriteAccessCode(uint8_t area) { return static_cast<uint8_t>(2 * area + 17); }

// KeyBlock: key A in bytes 0-15, key B in 16-31, NUL-padded.
constexpr size_t kKeyFieldLength = 16;
constexpr size_t kKeyBlockSize = 32;
using KeyBlock = std::array<uint8_t, kKeyBlockSize>;
// A key fits when it is given and has at most 16 characters; a longer key
// is refused rather than cut, so that no key other than the one typed is
// ever set or matched.
bool KeyFits(const char* key);
// Both keys must fit (see KeyFits); a missing key leaves its field zero.
KeyBlock MakeKeyBlock(const char* keyA, const char* keyB);

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kPageSize = 512;
constexpr uint32_t kMaxVendorSectorCount = 0xFFFF;  // 16-bit count field
constexpr uint8_t kFillerByte = 0x5A;

namespace cdb {

VendorCdb ReadInfoBlock();
VendorCdb ReadRegister(uint8_t reg, uint8_t index);
VendorCdb ReadConfigPage(uint8_t page);
VendorCdb WriteConfigPage(uint8_t page);
// Slots 0-3 only: a higher slot has no defined sub-command or filler.
std::optional<VendorCdb> SetLunSlot(uint8_t slot, uint32_t sectors, uint8_t v);
VendorCdb KeyCommand(uint8_t code, uint8_t op);  // data: the KeyBlock
VendorCdb LockCommand(uint8_t code, uint8_t v);
VendorCdb ReadSectorsVendor(uint32_t lba, uint16_t count);
VendorCdb WriteSectorsVendor(uint32_t lba, uint16_t count);
// Commands 0x70 to 0x72: a byte value set, read back (reply byte 0), and a
// second byte value set.
VendorCdb SetByteValue(uint8_t v);
VendorCdb ReadByteValue();
VendorCdb SetSecondByteValue(uint8_t v);
VendorCdb FPSelectSensor(uint8_t type);
VendorCdb FPSetParameter(const uint8_t p[3]);
VendorCdb FPWriteConfigBlock();  // data: ConfigBlockPayload
VendorCdb FPControl();           // data: ControlPayload
VendorCdb FPReadStatus();
VendorCdb FPReadBank(uint8_t bank, uint32_t len);
VendorCdb FPStartSensor(uint8_t type);
VendorCdb FPPowerOnOff(uint8_t on);
VendorCdb FLB6000ReadRegister();
VendorCdb FLB6000WriteRegister(uint8_t reg, uint8_t val);
VendorCdb FPAuthenTecInit();
VendorCdb FPAuthenTecRelease();
VendorCdb FPAuthenTecWriteRegister(uint8_t n);  // data: AuthenTecTablePayload
VendorCdb FPAuthenTecGetImage(uint32_t len);
// Standard SCSI commands.
VendorCdb TestUnitReady();
VendorCdb RequestSense();  // 14 bytes, after an ASPI check condition
// Identification probe: F5, 2 bytes in. Bytes 14-15 are 0 on the
// pass-through road and the digits "00" through ASPI.
VendorCdb IdentificationProbe(bool viaAspi);

}  // namespace cdb

// Data-out payloads of the builders that send a fixed-size block.
std::vector<uint8_t> FillerPayload(uint32_t length);  // 0x5A bytes
uint32_t LunSlotFillerLength(uint8_t slot);           // 0 above slot 3
std::array<uint8_t, 32> ConfigBlockPayload(const uint8_t block[10]);
std::array<uint8_t, 32> ControlPayload(uint8_t value);
std::array<uint8_t, 128> AuthenTecTablePayload(const uint8_t* table, uint8_t n);

// Probe answer of the drive, and the probe's pre-filled reply buffer.
constexpr uint8_t kProbeReply0 = 0xFF, kProbeReply1 = 0xCA;
constexpr uint8_t kProbeFill = 0xFE;

// Big-endian helpers used by the blocks and the pages.
uint32_t BigEndianToInt(const uint8_t* bytes, int n);
void IntToBigEndian(uint32_t v, uint8_t* bytes, int n);

}  // namespace vqdev
