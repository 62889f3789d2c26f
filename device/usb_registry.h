// Drive letters of the drive's LUNs from the registry chain the storage stack
// leaves under HKEY_LOCAL_MACHINE: USB device instance (by driver key) ->
// USB storage instance of each LUN -> mounted-device entries.
#pragma once

#include <cstdint>

namespace vqdev {

// Registry names hold up to 260 characters, values read here up to 128 bytes.
constexpr int kRegistryNameSize = 261;
constexpr int kRegistryValueSize = 129;

// Finds the subkey of Enum\USB\Vid_<vid>&Pid_<pid> whose "Driver" value is
// driverKey (exactly); instance := its name, parentIdPrefix := its
// "ParentIdPrefix" (empty when missing). Both outputs need
// kRegistryNameSize bytes. 1 when found.
int FindUsbInstanceByDriver(const char* driverKey, uint16_t vid, uint16_t pid, char* instance, char* parentIdPrefix);

// prefix := "ParentIdPrefix" of Enum\USBSTOR\<storageId>\<instance>, empty
// when the value is missing; 1 when the key exists. prefix needs
// kRegistryValueSize bytes.
int GetUsbstorParentIdPrefix(const char* storageId, const char* instance, char* prefix);

// The first present drive letter C..Z whose "\DosDevices\X:" entry under
// MountedDevices contains prefix; 0 when none.
char FindMountedDriveLetter(const char* prefix);

// UTF-16 to the ANSI code page; out is cleared over the converted length
// first. Answers the converted byte count (with the terminator), 0 when the
// text cannot be converted.
int WideToAnsi(const wchar_t* text, char* out);

}  // namespace vqdev
