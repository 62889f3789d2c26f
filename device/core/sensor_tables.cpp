/*
 * Holds the set-up tables of the fingerprint sensors and the arithmetic that cuts raw bank reads
 * down to an image. HubImageShapeOf supplies the shape, its ImageBytes gives the buffer size, and
 * KeepBankPieces fills that buffer one bank at a time. Swipe data takes another path:
 * ExtractSwipeFrames works on all 32 banks at once.
 */
#include "sensor_tables.h"

#include <cstring>

namespace vqdev {

const uint8_t kType1ConfigBlock[10] = {0x32, 0x91, 0x80, 0x06, 0x0F, 0x03, 0x0A, 0x03, 0x6E, 0x00};

// The order matters: register 0x11 comes first with 0x01 and last with 0x10, so sorting the list
// or merging repeats would change the set-up.
const uint8_t kFlb6000Registers[kFlb6000Writes] = {0x11, 0x10, 0x16, 0x20, 0x21, 0x22, 0x2C, 0x2D,
                                                   0x2E, 0x2F, 0x31, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                   0x18, 0x25, 0x26, 0x27, 0x28, 0x2B, 0x20, 0x11};
const uint8_t kFlb6000Values[kFlb6000Writes] = {0x01, 0x18, 0x01, 0x00, 0x0C, 0x01, 0x07, 0x0D, 0x13, 0x01, 0x02, 0x04,
                                                0x5E, 0x01, 0x01, 0x5A, 0x00, 0x53, 0x00, 0x7A, 0x00, 0x00, 0x00, 0x10};

const uint8_t kAuthenTecRegisterTable[kAuthenTecTableBytes] = {
    0x80, 0x01, 0x80, 0x04, 0x82, 0x00, 0x83, 0x00, 0x88, 0x02, 0x8C, 0x7C, 0x8D, 0x44, 0x9B, 0x00, 0x9C, 0x00,
    0x9D, 0x00, 0x9E, 0x00, 0x9F, 0x00, 0xA2, 0x02, 0xA7, 0x00, 0xAB, 0x02, 0xAC, 0x20, 0xAD, 0x1A, 0xBE, 0x10,
    0x90, 0x00, 0x98, 0x22, 0x95, 0x00, 0x96, 0x2F, 0xB0, 0x00, 0x8E, 0x03, 0x91, 0x28, 0x92, 0x25};

// The last 512 bytes of each bank are dropped: frame 1 is read from byte 2048 and stored at 1536.
void ExtractSwipeFrames(const uint8_t banks[kSwipeImageBytes], uint8_t out[kSwipeBatchBytes]) {
  for (int i = 0; i < kSwipeFrames; ++i)
    std::memcpy(out + kSwipeFrameBytes * i, banks + kSwipeBankBytes * i, kSwipeFrameBytes);
}

// Types 1, 3, 4 and 5 match the hub shape's ImageBytes. Type 2 differs, 45568 here against 59 x 4
// x 192 = 45312 there, so sizes must be taken per transport.
uint32_t ScsiImageBytes(int type) {
  switch (type) {
    case 1:
      return 65536;
    case 2:
      return 45568;
    case 3:
      return 65536;
    case 4:
      return 61440;
    case 5:
      return 62464;
    default:
      return 0;
  }
}

// An unknown type leaves *shape untouched, so the result must be checked before the shape is used.
bool HubImageShapeOf(int type, HubImageShape* shape) {
  switch (type) {
    case 1:
      *shape = {1, 32, 2048, 1, 2048, 2048};
      return true;
    case 2:
      *shape = {2, 59, 1024, 4, 192, 256};
      return true;
    case 3:
      *shape = {3, 32, 2048, 1, 2048, 2048};
      return true;
    case 4:
      *shape = {4, 40, 1536, 1, 1536, 1536};
      return true;
    case 5:
      *shape = {5, 32, 2048, 8, 244, 256};
      return true;
    default:
      return false;
  }
}

// For type 2, read 3 starts at image byte 3 x 4 x 192 = 2304, and its piece 1 goes from bank byte
// 256 to image byte 2496.
void KeepBankPieces(const HubImageShape& shape, int index, const uint8_t* bank, uint8_t* image) {
  uint8_t* to = image + static_cast<size_t>(index) * shape.pieces * shape.pieceBytes;
  for (int p = 0; p < shape.pieces; ++p)
    std::memcpy(to + p * shape.pieceBytes, bank + p * shape.pieceStride, shape.pieceBytes);
}

}  // namespace vqdev
