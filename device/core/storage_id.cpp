/*
 * Formats registry names from INQUIRY fields and a serial, without touching the registry.
 * TrimInquiryField prepares each field for BuildStorageId, whose text fits the storageId argument
 * of WinMeScsiId. Win98ScsiId uses the drive's constant identifiers instead.
 */
#include "storage_id.h"

#include <cstdio>
#include <cstring>

namespace vqdev {

int TrimInquiryField(const char* field, char* out, int n) {
  int last = -1;
  // Position 0 is not examined, so text found only there keeps the full width: "A" and seven
  // blanks become "A_______".
  for (int i = n - 1; i >= 1; --i) {
    if (field[i] != ' ' && field[i] != '\0') {
      last = i;
      break;
    }
  }
  const int count = last < 0 ? n : last + 1;
  for (int i = 0; i < count; ++i) out[i] = field[i] == ' ' ? '_' : field[i];
  out[count] = '\0';
  return 1;
}

int BuildStorageId(const uint8_t inquiry[36], char* out) {
  const char* kind = (inquiry[0] & 0x05) ? "CdRom" : "Disk";
  char vendor[9], product[17], revision[5];
  TrimInquiryField(reinterpret_cast<const char*>(inquiry + 8), vendor, 8);
  TrimInquiryField(reinterpret_cast<const char*>(inquiry + 16), product, 16);
  TrimInquiryField(reinterpret_cast<const char*>(inquiry + 32), revision, 4);
  // The longest result is 49 characters plus the NUL, which fits kStorageIdSize; a longer format
  // needs that sum redone.
  const int len = std::snprintf(out, kStorageIdSize, "%s&Ven_%s&Prod_%s&Rev_%s", kind, vendor, product, revision);
  return len + 1;
}

std::string Win98ScsiId(const char* serial, int lun) {
  char text[96];
  std::snprintf(text, sizeof text, "VQSS&DISK&0000USB&VID_%04X&PID_%04X&%s%02d", kDriveVendorId, kDriveProductId,
                serial, lun);
  return text;
}

std::string WinMeScsiId(const char* storageId, const char* serial, int lun) {
  char text[160];
  std::snprintf(text, sizeof text, "USBSTOR&%s&%s&%1d00", storageId, serial, lun);
  return text;
}

}  // namespace vqdev
