// Directory-entry pieces of a FAT volume: 8.3 names, long-name entries,
// date and time words.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "imaging_host.h"

namespace vqimg {

constexpr uint32_t kDirEntryBytes = 32;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kAttrVolumeLabel = 0x08;

// For each byte: sum := (sum rotated right by one bit) + byte, from 0.
uint8_t ShortNameChecksum(const uint8_t name[11]);

// An upper-case name that is already a valid 8.3 name, split at its last dot
// into the 11-byte field (blank-padded). False when it is not a valid 8.3
// name: empty or long parts, spaces, further dots or characters a short name
// cannot hold (bytes above 0x7F only when `allowHighBytes`).
bool ShortNameField(const std::string& upperName, bool allowHighBytes, uint8_t field[11]);

// An 8.3 name made up from a long name that has no usable alias: letters,
// digits and the allowed marks kept, other characters as "_", spaces and
// extra dots dropped, then "~n" with the smallest n that no entry in `used`
// (11-byte fields of the directory) holds yet. False when every n up to
// 9999999 is taken.
//
// `nextTry`, when given, remembers per name basis the first n worth trying:
// the names of one directory are made up in expected constant time each
// instead of trying ~1, ~2, ... again for every name. It must belong to the
// same directory as `used`, and `used` may only grow while it is kept.
bool MadeUpShortName(const std::u16string& upperLongName, const std::set<std::string>& used, uint8_t field[11],
                     std::unordered_map<std::string, unsigned>* nextTry = nullptr);

// Whether a Windows volume can hold a file or folder of this name: not
// empty, no control characters, none of \ / : * ? " < > |, and no final dot
// or blank. A source tree on another system may hold such names; the image
// builders refuse them (and names equal but for case in one folder) rather
// than store a name Windows cannot open or quietly rename it.
bool WindowsCanHoldName(const std::u16string& name);

// Long-name entry of the given ordinal holding characters
// first .. first + 12 of `name` (0-based), with the 0x0000 end mark when room
// is left and 0xFFFF after it.
void FillLongNameEntry(uint8_t entry[32], uint8_t ordinal, const std::u16string& name, size_t first, uint8_t checksum);

// (year - 1980) x 512 + month x 32 + day; hour x 2048 + minute x 32 + second / 2.
// Times outside what the words can hold are clamped to 1980-01-01 00:00:00 and
// 2107-12-31 23:59:58.
uint16_t FatDate(const CalendarTime& t);
uint16_t FatTime(const CalendarTime& t);

}  // namespace vqimg
