// The system port: the device library's only way to the drive. Everything
// above it (command blocks, pass-through records, ASPI request blocks, the
// hub descriptor tunnel, the identification probe) is the same code whether
// the drive is real or emulated.
//
// Two implementations: the Win32 calls themselves, and the emulated drive,
// chosen once per process when the environment variable VQ_DRIVE names a
// drive folder. The emulated port answers for the emulated drive's volumes,
// host controller, hubs and ASPI library and hands every other path to Win32.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace vqdev {

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  // CreateFileA: volume paths ("\\.\E:"), host controllers, hubs.
  virtual HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) = 0;
  // DeviceIoControl, synchronous (no OVERLAPPED).
  virtual BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) = 0;
  virtual BOOL Flush(HANDLE handle) = 0;  // FlushFileBuffers
  virtual BOOL Close(HANDLE handle) = 0;  // CloseHandle

  // Present device-interface paths of the USB host-controller interface
  // class, in the setup API's enumeration order.
  virtual std::vector<std::string> HostControllerPaths() = 0;

  // Run-time loading of the ASPI library ("WNASPI32.DLL").
  virtual HMODULE LoadAspiLibrary(const char* name) = 0;  // LoadLibraryA
  virtual FARPROC ProcAddress(HMODULE module, const char* name) = 0;
  virtual BOOL FreeAspiLibrary(HMODULE module) = 0;  // FreeLibrary
};

// The process's port, chosen on first use.
SystemPort& Port();

// Tests put a port of their own in place (nullptr restores the chosen one).
void SetPortForTesting(SystemPort* port);

// The real calls.
class Win32Port : public SystemPort {
 public:
  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override;
  BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;
  BOOL Flush(HANDLE handle) override;
  BOOL Close(HANDLE handle) override;
  std::vector<std::string> HostControllerPaths() override;
  HMODULE LoadAspiLibrary(const char* name) override;
  FARPROC ProcAddress(HMODULE module, const char* name) override;
  BOOL FreeAspiLibrary(HMODULE module) override;
};

// The drive folder a VQ_DRIVE setting names: a Windows path as it is, a Unix
// path through drive Z:. Empty when the setting is empty.
std::string DriveFolderFromSetting(const std::string& setting);

// The port a process with this VQ_DRIVE setting uses: the emulated drives
// when the setting names drive folders, else null (the caller keeps Win32,
// which must outlive the port). The emulated port comes from the library
// named by VQ_EMULATOR, or "vqemuport.dll" beside the program or on the
// search path; without it there is no emulated drive.
std::unique_ptr<SystemPort> MakePort(const std::string& setting, SystemPort& win32);

// The name of the library the emulated port is loaded from, and its entry:
// a port for the drive in `folder` that hands every other path to `next`,
// or null with a reason in `error`.
constexpr char kEmulatorLibrary[] = "vqemuport.dll";
using OpenEmulatedPortFn = SystemPort* (*)(const char* folder, SystemPort* next, char* error, int errorSize);
constexpr char kOpenEmulatedPortEntry[] = "VqOpenEmulatedPort";

}  // namespace vqdev
