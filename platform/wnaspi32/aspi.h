// ASPI for Win32 as programs call it: request blocks in the standard
// byte-packed layout, status codes and flags. The ASPI manager here and the
// device library that loads it share this one layout.
#pragma once

#include <windows.h>

#include <cstdint>

namespace aspi {

// Commands.
constexpr uint8_t kHostAdapterInquiry = 0x00;
constexpr uint8_t kExecuteScsiCommand = 0x02;

// Request status.
constexpr uint8_t kPending = 0x00;
constexpr uint8_t kComplete = 0x01;
constexpr uint8_t kAborted = 0x02;
constexpr uint8_t kError = 0x04;
constexpr uint8_t kInvalidCommand = 0x80;
constexpr uint8_t kInvalidAdapter = 0x81;
constexpr uint8_t kNoDevice = 0x82;
constexpr uint8_t kInvalidRequest = 0xE0;
constexpr uint8_t kFailedInit = 0xE4;

// Host adapter status.
constexpr uint8_t kHostOk = 0x00;
constexpr uint8_t kHostSelectionTimeout = 0x11;

// Request flags.
constexpr uint8_t kPosting = 0x01;
constexpr uint8_t kDataIn = 0x08;
constexpr uint8_t kDataOut = 0x10;
constexpr uint8_t kEventNotify = 0x40;

constexpr int kSenseLength = 14;

#pragma pack(push, 1)
struct RequestHeader {
  uint8_t command;
  uint8_t status;
  uint8_t adapter;
  uint8_t flags;
  uint32_t reserved;
};

struct AdapterInquiry {
  RequestHeader header;
  uint8_t adapterCount;
  uint8_t scsiId;
  char managerId[16];
  char identifier[16];
  uint8_t unique[16];
  uint16_t reserved;
};

struct ExecuteCommand {
  RequestHeader header;
  uint8_t target;
  uint8_t lun;
  uint16_t reserved1;
  uint32_t bufferLength;
  uint8_t* buffer;
  uint8_t senseLength;
  uint8_t cdbLength;
  uint8_t hostStatus;
  uint8_t targetStatus;
  void* completion;  // posting routine, or the event to signal
  uint8_t reserved2[20];
  uint8_t cdb[16];
  uint8_t sense[kSenseLength + 2];
};
#pragma pack(pop)

#ifndef _WIN64
static_assert(sizeof(ExecuteCommand) == 80, "the execute request is 80 bytes on 32-bit Windows");
#endif
static_assert(sizeof(AdapterInquiry) == 60, "the adapter inquiry is 60 bytes");

using PostRoutine = void(__cdecl*)(ExecuteCommand*);
// The two entry points, as a caller resolves them at run time.
using SendCommandFn = DWORD(__cdecl*)(void* request);
using SupportInfoFn = DWORD(__cdecl*)();

}  // namespace aspi

extern "C" {
DWORD __cdecl GetASPI32SupportInfo(void);
DWORD __cdecl SendASPI32Command(void* request);
}
