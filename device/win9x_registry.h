// Drive letters of the drive's LUNs on Windows 98 and ME, from the SCSI
// branch of the local machine's enumeration keys.
#pragma once

namespace vqdev {

// Looks id up under HKLM "Enum\SCSI\<bus>\<device>" (names compared without
// regard to case) and gives the first byte of its
// "CurrentDriveLetterAssignment". 1 when found.
int FindWin9xDriveLetter(const char* id, char* letter);

}  // namespace vqdev
