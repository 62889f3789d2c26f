/*
 * Edits and reads fields of 512-byte pages held in memory; nothing here talks to the drive, so the
 * caller has to write a changed page back. The readers copy from, or point into, the page at fixed
 * offsets. ApplyIdentity runs each text through PadField and skips the empty ones, so those parts
 * of the page stay as they were read.
 */
#include "config_pages.h"

#include <cstring>

#include "vendor_cdb.h"

namespace vqdev {

uint32_t CapacityValue(const uint8_t page[512], int index) {
  // Index 127 is the last one accepted, ending at byte 511; index 128 would start past the page.
  if (index < 0 || 4 * index + 3 >= 512) return 0;
  return BigEndianToInt(page + 4 * index, 4);
}

int LunCountFromIdentity(const uint8_t page[512]) {
  const uint8_t n = page[kIdentityLunCountByte];
  return n < 3 ? n + 1 : 3;
}

void IdentitySerial(const uint8_t page[512], char out[17]) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(page[63 + 2 * i]);
  out[16] = '\0';
}

// The result points into page, so it lives no longer than that buffer. lun is not checked here and
// must be 0 to 2.
const uint8_t* IdentityInquiry(const uint8_t page[512], int lun) {
  return page + kInquiryOffset + kInquiryStride * lun;
}

bool ReadNameSlot(const uint8_t page[512], int slot, uint8_t out[32]) {
  if (slot < 0 || slot >= kNameSlotCount) return false;
  std::memcpy(out, page + kNamesOffset + kNameSlotSize * slot, kNameSlotSize);
  return true;
}

bool PutNameSlot(uint8_t page[512], int slot, const char* name) {
  if (slot < 0 || slot >= kNameSlotCount) return false;
  uint8_t* field = page + kNamesOffset + kNameSlotSize * slot;
  // Clearing first removes the tail of a longer old name, and a null name simply empties the slot.
  std::memset(field, 0, kNameSlotSize);
  if (name) std::memcpy(field, name, strnlen(name, kNameSlotSize));
  return true;
}

int PadWithBlanks(char* s, int n) {
  const int len = static_cast<int>(std::strlen(s));
  if (len == 0) return 0;
  for (int i = len; i < n; ++i) s[i] = ' ';
  s[n] = '\0';
  return 1;
}

namespace {

// Pads one record field to width characters. The field's text is read only
// up to its own size, so a field without a terminator is cut, not overrun.
bool PadField(char* field, int fieldSize, int width) {
  char text[32] = {};
  std::memcpy(text, field, strnlen(field, fieldSize));
  if (!PadWithBlanks(text, width)) return false;
  std::memcpy(field, text, width + 1);
  return true;
}

// The bytes between the characters keep their values: from 11, eight characters land on 11, 13,
// ..., 25.
void PutEveryOther(uint8_t* page, int first, const char* text, int n) {
  for (int i = 0; i < n; ++i) page[first + 2 * i] = static_cast<uint8_t>(text[i]);
}

}  // namespace

void ApplyIdentity(uint8_t page[512], IdentityRecord& id) {
  // One non-zero identifier is enough to write both, so a lone 0 goes into the page too.
  if (id.vendorId != 0 || id.productId != 0) {
    IntToBigEndian(id.vendorId, page + 4, 2);
    IntToBigEndian(id.productId, page + 6, 2);
  }
  if (PadField(id.manufacturer, sizeof id.manufacturer, 8)) PutEveryOther(page, 11, id.manufacturer, 8);
  if (PadField(id.product, sizeof id.product, 16)) PutEveryOther(page, 29, id.product, 16);
  for (int k = 0; k < kMaxLuns; ++k) {
    uint8_t* inquiry = page + kInquiryOffset + kInquiryStride * k;
    // Just the 8 characters are copied, since PadField's NUL would land on byte 16, the first
    // character of the product.
    if (PadField(id.lunVendor[k], sizeof id.lunVendor[k], 8)) std::memcpy(inquiry + 8, id.lunVendor[k], 8);
    if (PadField(id.lunProduct[k], sizeof id.lunProduct[k], 16)) std::memcpy(inquiry + 16, id.lunProduct[k], 16);
  }
}

}  // namespace vqdev
