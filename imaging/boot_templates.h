// The 512-byte templates the image builder copies and patches: the master
// boot record, the FAT16 boot sector (also the base of FAT12 and FAT32) and
// the 1.44 MB floppy boot sector.
#pragma once

#include <cstdint>

namespace vqimg {

constexpr uint32_t kSectorBytes = 512;

// The message the boot loaders print before waiting for a key and restarting.
extern const char kNotSystemDiskMessage[];

const uint8_t* MbrTemplate();
const uint8_t* Fat16BootTemplate();
const uint8_t* FloppyBootTemplate();

// A boot sector's 11-byte label field: the label's first 11 characters,
// blank-padded as the root directory's label entry is (readers compare the
// two, and fsck.fat rewrites a boot sector whose label differs); "NO NAME"
// for a volume without a label.
void PutBootLabel(uint8_t field[11], const char* label);

// Where the loader's code starts in the boot-sector templates: the target of
// their jump instruction EB 3E.
constexpr uint32_t kBootLoaderOffset = 0x40;

}  // namespace vqimg
