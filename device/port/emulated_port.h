// The system port of a process that talks to an emulated drive: the drive's
// volumes, its host controller and hubs and its ASPI library are answered
// here; every other path goes to the port behind it (Win32).
//
// Test hardware: built into its own library (vqemuport.dll) that the system
// port loads only when VQ_DRIVE names a drive, never into a shipped program.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "drive.h"
#include "system_port.h"

namespace vqdev {

// The emulated host controller's interface path.
extern const char kEmulatedControllerPath[];

class EmulatedPort : public SystemPort {
 public:
  // `next` takes every path that is not the drive's; it must outlive this port.
  EmulatedPort(std::unique_ptr<emu::Drive> drive, SystemPort& next);
  ~EmulatedPort() override;

  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
  BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;
  BOOL Flush(HANDLE handle) override;
  BOOL Close(HANDLE handle) override;
  std::vector<std::string> HostControllerPaths() override;
  HMODULE LoadAspiLibrary(const char* name) override;
  FARPROC ProcAddress(HMODULE module, const char* name) override;
  BOOL FreeAspiLibrary(HMODULE module) override;

  emu::Drive& drive() { return *drive_; }

 private:
  enum class Kind { kVolume, kController, kHub };
  struct Node {
    Kind kind;
    int index;      // LUN of a volume, hub number of a hub
    bool writable;  // opened for reading and writing
  };

  bool Find(HANDLE handle, Node* node);
  HANDLE Track(const Node& node);
  BOOL Volume(const Node& node, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  BOOL PassThrough(const Node& node, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  BOOL Hub(const Node& node, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
  BOOL Controller(DWORD code, void* out, DWORD outSize, DWORD* returned);

  std::unique_ptr<emu::Drive> drive_;
  SystemPort& next_;
  std::mutex mutex_;
  std::map<HANDLE, Node> nodes_;
};

}  // namespace vqdev
