// Registry names of the drive's LUNs as the storage stack forms them:
// the storage identifier of an INQUIRY record, and the Windows 98 and ME
// SCSI enumeration names.
#pragma once

#include <cstdint>
#include <string>

namespace vqdev {

constexpr uint16_t kDriveVendorId = 0x178C;
constexpr uint16_t kDriveProductId = 0x2002;

// Copies field[0..last] with blanks turned into "_", where last is the
// last of positions 1..n-1 holding neither a blank nor a NUL (all n
// characters when there is none). out needs n + 1 bytes. Answers 1.
int TrimInquiryField(const char* field, char* out, int n);

// "CdRom" or "Disk", then "&Ven_", "&Prod_", "&Rev_" with the trimmed
// fields. out needs kStorageIdSize bytes. Answers the length + 1.
constexpr int kStorageIdSize = 64;
int BuildStorageId(const uint8_t inquiry[36], char* out);

// "VQSS&DISK&0000USB&VID_178C&PID_2002&<serial><lun, 2 digits>"
std::string Win98ScsiId(const char* serial, int lun);
// "USBSTOR&<storage id>&<serial>&<lun>00"
std::string WinMeScsiId(const char* storageId, const char* serial, int lun);

}  // namespace vqdev
