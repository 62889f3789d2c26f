// A scripted system port for the library's tests: a small in-memory drive
// behind chosen volume letters (and an ASPI library for the Windows 98
// road), with every call logged in order, faults on demand.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "system_port.h"

namespace vqtest {

struct FakeDrive {
  std::string letters;  // volume letters answering as this drive
  uint8_t identity = 0x42;
  uint8_t pages[5][512] = {};
  std::vector<uint8_t> priv;  // private sectors
  std::map<uint8_t, std::string> keys;
  std::map<uint8_t, uint8_t> open;
  uint8_t status22 = 0;
  int busyPolls = 0;   // register 0x90 answers busy this often (-1: always)
  int dropAfter = -1;  // commands answered before the drive drops
  bool dropped = false;
  bool dismountFails = false;
  bool lockFails = false;
  // Sensor: status byte of CA 83, FLB6000 readiness, refused sub-commands.
  uint8_t sensorStatus = 0;
  bool flbReady = true;
  std::set<uint8_t> refuseSub;
  FakeDrive();
  void SetPrivateSectorCount(uint32_t n);
};

// Byte `offset` of sensor bank `bank` as the fake drive delivers it.
inline uint8_t FakeBankByte(int bank, uint32_t offset) {
  return static_cast<uint8_t>(bank * 37 + offset * 5 + (offset >> 8));
}

class FakePort : public vqdev::SystemPort {
 public:
  FakePort();
  ~FakePort() override;

  std::vector<FakeDrive> drives;
  std::vector<std::string> log;                // "open C", "cdb CA 11 01", "lock C", ...
  std::vector<std::vector<uint8_t>> cdbs;      // every block sent, in order
  std::vector<std::vector<uint8_t>> payloads;  // data-out of each block (empty: none)
  std::string refuseOpen;                      // letters whose volumes do not open
  int aspiAdapters = 1;                        // Windows 98 road
  std::string aspiIdentifier = "USBMPHLP";
  int aspiLoads = 0, aspiFrees = 0;

  // Number of logged lines that start with prefix.
  int Count(const std::string& prefix) const;
  // Index of the first logged line equal to line, -1 when none.
  int Find(const std::string& line, int from = 0) const;
  void ClearLog() {
    log.clear();
    cdbs.clear();
    payloads.clear();
  }

  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
  BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;
  BOOL Flush(HANDLE handle) override;
  BOOL Close(HANDLE handle) override;
  std::vector<std::string> HostControllerPaths() override { return {}; }
  HMODULE LoadAspiLibrary(const char* name) override;
  FARPROC ProcAddress(HMODULE module, const char* name) override;
  BOOL FreeAspiLibrary(HMODULE module) override;

  // Runs one block against drive d. data/length: the data phase.
  // Answers the SCSI status (0 good, 2 check condition); -1 when the
  // drive is gone.
  int Execute(int d, const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length);

 private:
  struct OpenVolume {
    int drive;
    char letter;
  };
  std::map<HANDLE, OpenVolume> handles_;
  uintptr_t nextHandle_ = 0x1000;
  int DriveOf(char letter) const;
  std::string Letter(HANDLE h) const;
};

}  // namespace vqtest
