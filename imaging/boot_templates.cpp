#include "boot_templates.h"

#include "byte_order.h"

#include <array>
#include <cstring>

namespace vqimg {

const char kNotSystemDiskMessage[] = "\r\nThis is not a system disk.\r\nPress any key to restart.\r\n";

namespace {

using Sector = std::array<uint8_t, kSectorBytes>;

// Real-mode loader, loaded by the BIOS at 0000:7C00. It prints the message
// that follows it through the video BIOS, waits for a key and asks the BIOS
// to boot from the next device.
constexpr uint8_t kLoaderCode[] = {
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xC0,        // mov es, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 7C00h
    0xFB,              // sti
    0xFC,              // cld
    0xBE, 0x00, 0x00,  // mov si, message (patched)
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz wait
    0xB4, 0x0E,        // mov ah, 0Eh (teletype output)
    0xBB, 0x07, 0x00,  // mov bx, 0007h
    0xCD, 0x10,        // int 10h
    0xEB, 0xF2,        // jmp next
    0x30, 0xE4,        // wait: xor ah, ah
    0xCD, 0x16,        // int 16h (read key)
    0xCD, 0x19,        // int 19h (bootstrap)
    0xF4,              // halt: hlt
    0xEB, 0xFD,        // jmp halt
};
constexpr uint32_t kMessagePointerAt = 15;

void PlaceLoader(Sector& s, uint32_t at) {
  std::memcpy(s.data() + at, kLoaderCode, sizeof kLoaderCode);
  uint32_t message = at + sizeof kLoaderCode;
  uint16_t address = static_cast<uint16_t>(0x7C00 + message);
  s[at + kMessagePointerAt] = static_cast<uint8_t>(address);
  s[at + kMessagePointerAt + 1] = static_cast<uint8_t>(address >> 8);
  std::memcpy(s.data() + message, kNotSystemDiskMessage, sizeof kNotSystemDiskMessage);
}

using byteorder::PutLe16;
using byteorder::PutLe32;

void PutText(Sector& s, uint32_t at, const char* text) { std::memcpy(s.data() + at, text, std::strlen(text)); }

Sector MakeMbr() {
  Sector s{};
  PlaceLoader(s, 0);
  const uint8_t entry[16] = {0x80, 0x01, 0x01, 0x00, 0x04, 0x3F, 0x20, 0x1C,
                             0x20, 0x00, 0x00, 0x00, 0xE0, 0xE7, 0x00, 0x00};
  std::memcpy(s.data() + 446, entry, sizeof entry);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The fields shared by both boot-sector templates.
Sector MakeBootSector(const char* oem, uint8_t sectorsPerCluster, uint16_t rootEntries, uint16_t sectors, uint8_t media,
                      uint16_t fatSectors, uint16_t sectorsPerTrack, uint16_t heads, uint32_t hidden, uint8_t drive,
                      uint32_t serial, const char* fsName) {
  Sector s{};
  s[0] = 0xEB;
  s[1] = 0x3E;
  s[2] = 0x90;
  PutText(s, 3, oem);
  PutLe16(&s[11], 512);
  s[13] = sectorsPerCluster;
  PutLe16(&s[14], 1);
  s[16] = 2;
  PutLe16(&s[17], rootEntries);
  PutLe16(&s[19], sectors);
  s[21] = media;
  PutLe16(&s[22], fatSectors);
  PutLe16(&s[24], sectorsPerTrack);
  PutLe16(&s[26], heads);
  PutLe32(&s[28], hidden);
  s[36] = drive;
  s[38] = 0x29;
  PutLe32(&s[39], serial);
  PutText(s, 43, "NO NAME    ");
  PutText(s, 54, fsName);
  PlaceLoader(s, kBootLoaderOffset);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

}  // namespace

const uint8_t* MbrTemplate() {
  static const Sector s = MakeMbr();
  return s.data();
}

const uint8_t* Fat16BootTemplate() {
  static const Sector s = MakeBootSector("*O'bXIHC", 4, 512, 0, 0xF8, 0x3A, 0x20, 0x40, 0x20, 0x80, 0, "FAT16   ");
  return s.data();
}

const uint8_t* FloppyBootTemplate() {
  // Serial bytes 43 0B F7 1A in disk order.
  static const Sector s = MakeBootSector("*|:IOIHC", 1, 224, 2880, 0xF0, 9, 18, 2, 0, 0x00, 0x1AF70B43, "FAT12   ");
  return s.data();
}

}  // namespace vqimg
