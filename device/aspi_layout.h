// ASPI request blocks in the standard layout (byte-packed), as the
// WNASPI32.DLL entry points take them.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vqdev {

constexpr uint8_t kAspiHostAdapterInquiry = 0;
constexpr uint8_t kAspiExecuteScsiCommand = 2;

constexpr uint8_t kAspiStatusPending = 0;
constexpr uint8_t kAspiStatusDone = 1;
constexpr uint8_t kAspiStatusAborted = 2;
constexpr uint8_t kAspiStatusNoEntry = 0xE4;

// Flags are single bits, so a transfer direction can be combined with a way of signalling
// completion.
constexpr uint8_t kAspiFlagPosting = 0x01;
constexpr uint8_t kAspiFlagDataIn = 0x08;
constexpr uint8_t kAspiFlagDataOut = 0x10;
constexpr uint8_t kAspiFlagEventNotify = 0x40;

constexpr uint8_t kAspiSenseLength = 14;

#pragma pack(push, 1)
// Field order and byte packing are the interface, so nothing may be inserted or reordered. The two
// pointers make the size depend on the build: 80 bytes with 4-byte pointers, 88 with 8-byte ones.
struct AspiExecRequest {
  uint8_t command;
  uint8_t status;
  uint8_t adapter;
  uint8_t flags;
  uint32_t headerReserved;
  uint8_t target;
  uint8_t lun;
  uint16_t reserved1;
  uint32_t bufferLength;
  uint8_t* buffer;
  uint8_t senseLength;
  uint8_t cdbLength;
  uint8_t hostStatus;
  uint8_t targetStatus;
  void* completion;  // posting routine or event handle
  uint8_t reserved2[20];
  uint8_t cdb[16];
  uint8_t sense[kAspiSenseLength + 2];
};

// Shares its first eight bytes with the execute request, so command and status sit at the same
// offsets in both. It holds no pointers and is 60 bytes in any build.
struct AspiAdapterInquiry {
  uint8_t command;
  uint8_t status;
  uint8_t adapter;
  uint8_t flags;
  uint32_t headerReserved;
  uint8_t adapterCount;
  uint8_t scsiId;
  char managerId[16];
  char identifier[16];
  uint8_t unique[16];
  uint16_t reserved1;
};
#pragma pack(pop)

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(AspiExecRequest) == 80, "ASPI execute request is 80 bytes on 32-bit");
#endif

using AspiSendCommand = DWORD(__cdecl*)(void* request);
using AspiSupportInfo = DWORD(__cdecl*)();
using AspiPostRoutine = void(__cdecl*)(void* request);

}  // namespace vqdev
