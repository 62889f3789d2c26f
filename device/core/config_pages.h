// Field access for the drive's 512-byte configuration pages: 1 capacity,
// 2 identity, 3 CD-ROM table of contents, 4 names.
#pragma once

#include <cstdint>

namespace vqdev {

constexpr uint8_t kCapacityPage = 1;
constexpr uint8_t kIdentityPage = 2;
constexpr uint8_t kCdTocPage = 3;
constexpr uint8_t kNamesPage = 4;

constexpr int kCapacityTotalSectors = 1;
constexpr int kCapacityPrivateSectors = 2;

constexpr int kIdentityLunCountByte = 95;
constexpr int kInquiryOffset = 96;
constexpr int kInquiryStride = 68;
constexpr int kInquirySize = 36;
constexpr int kMaxLuns = 3;

constexpr int kNameSlotCount = 8;
constexpr int kNameSlotSize = 32;
constexpr int kNamesOffset = 256;

// Capacity value i: big-endian 32 bits at bytes 4i..4i+3. An index whose
// bytes would lie outside the page gives 0.
uint32_t CapacityValue(const uint8_t page[512], int index);

// LUN count from the identity page: byte 95 + 1, at most 3.
int LunCountFromIdentity(const uint8_t page[512]);

// Serial text: the 16 characters at bytes 63, 65, ..., 93, NUL-terminated.
void IdentitySerial(const uint8_t page[512], char out[17]);

// LUN k's 36-byte INQUIRY record inside the identity page (k = 0..2).
const uint8_t* IdentityInquiry(const uint8_t page[512], int lun);

// Name slots 0..7 of page 4. Both answer false, touching nothing, for a
// slot outside the page.
bool ReadNameSlot(const uint8_t page[512], int slot, uint8_t out[32]);
// First 32 characters of name, 0-padded when shorter, no terminator at 32.
bool PutNameSlot(uint8_t page[512], int slot, const char* name);

// Pads s with blanks to n characters and puts a NUL at s[n] (cutting a
// longer text). 0 for an empty string, which is left as it is.
int PadWithBlanks(char* s, int n);

// What VQDLL_WriteIdentity takes: each text NUL-terminated in its field.
struct IdentityRecord {
  uint16_t vendorId;
  uint16_t productId;
  char lunVendor[3][12];
  char lunProduct[3][20];
  char manufacturer[12];
  char product[20];
};

// Puts the record's non-empty fields into an identity page read from the
// drive (pads the record's texts in place). Identifiers are kept as read
// when both are 0.
void ApplyIdentity(uint8_t page[512], IdentityRecord& id);

}  // namespace vqdev
