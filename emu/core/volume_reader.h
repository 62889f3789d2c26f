// Reading the files out of a LUN image as the OS would mount it: an ISO 9660
// CD-ROM volume, or a disk with a master boot record (or none) and a FAT12,
// FAT16 or FAT32 volume. Used to show a re-laid-out LUN's files in its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace emu {

// Reads `count` 512-byte sectors from sector `first` of the LUN.
using SectorSource = std::function<bool(uint32_t first, uint32_t count, uint8_t* out)>;

// Writes the volume's files and folders under `folder` (which must exist).
// False, with a reason, when the image holds no volume of that kind or is
// damaged; names that could leave the folder are refused.
bool ExtractIso9660(const SectorSource& read, uint32_t sectors, const std::string& folder, std::string* error);
bool ExtractFatDisk(const SectorSource& read, uint32_t sectors, const std::string& folder, std::string* error);

}  // namespace emu
