// The fingerprint sensors behind the drive's controller: the tables each type
// is set up with and the shape of one image read on either transport.
#pragma once

#include <cstdint>

namespace vqdev {

// SensorType: 1 to 6; the suite opens the swipe sensor.
constexpr int kSensorBankRead1 = 1;
constexpr int kSensorLltC500 = 2;
constexpr int kSensorBankRead3 = 3;
constexpr int kSensorBankRead4 = 4;
constexpr int kSensorFlb6000 = 5;
constexpr int SENSOR_AUTHENTEC_SWIPE = 6;
inline bool IsSensorType(int type) { return type >= 1 && type <= 6; }

// Sensor status byte 0: a finger lies on the sensor.
constexpr uint8_t kFingerOnSensor = 0x80;
// Control command values.
constexpr uint8_t kControlConfigured = 0x82;
constexpr uint8_t kControlFingerSeen = 0x83;

// One swipe batch: 32 frames of 192 x 16 samples of 4 bits, each frame the
// first 1536 bytes of a 2048-byte bank.
constexpr int kSwipeFrames = 32;
constexpr int kSwipeFrameBytes = 1536;
constexpr int kSwipeBankBytes = 2048;
constexpr int kSwipeBatchBytes = kSwipeFrames * kSwipeFrameBytes;      // 49152
constexpr uint32_t kSwipeImageBytes = kSwipeFrames * kSwipeBankBytes;  // 65536

// Frame i := bytes 0..1535 of bank i, stored at 1536 x i (i = 0..31).
void ExtractSwipeFrames(const uint8_t banks[kSwipeImageBytes], uint8_t out[kSwipeBatchBytes]);

// The type-1 sensor's configuration block.
extern const uint8_t kType1ConfigBlock[10];

// The FLB6000's 24 register writes: register i gets value i, in this order.
constexpr int kFlb6000Writes = 24;
extern const uint8_t kFlb6000Registers[kFlb6000Writes];
extern const uint8_t kFlb6000Values[kFlb6000Writes];
// FLB6000 status reply byte 2 when the sensor is ready.
constexpr int kFlb6000ReadyByte = 2;
constexpr uint8_t kFlb6000Ready = 2;

// The swipe sensor's register table: 26 register/value pairs, sent whole.
constexpr int kAuthenTecTableBytes = 52;
extern const uint8_t kAuthenTecRegisterTable[kAuthenTecTableBytes];

// Bytes one bank read returns on the SCSI transport (types 1-5); 0 otherwise.
uint32_t ScsiImageBytes(int type);

// One image read on the hub transport: `reads` bank reads of `bankBytes`,
// from each of which `pieces` runs of `pieceBytes` at 0, 256, 512, ... are
// kept one after another (a whole bank when pieces is 1 and pieceBytes the
// bank size).
struct HubImageShape {
  uint8_t bank;
  int reads;
  uint16_t bankBytes;
  int pieces;
  int pieceBytes;
  int pieceStride;
  uint32_t ImageBytes() const { return static_cast<uint32_t>(reads * pieces * pieceBytes); }
};
// Types 1 to 5; the swipe sensor (6) reads through its own image command.
bool HubImageShapeOf(int type, HubImageShape* shape);

// Copies the kept pieces of bank read `index` into the image.
void KeepBankPieces(const HubImageShape& shape, int index, const uint8_t* bank, uint8_t* image);

}  // namespace vqdev
