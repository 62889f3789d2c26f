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

#include <string>
#include <vector>

namespace vqdev {

class SystemPort {
 public:
  virtual ~SystemPort() = default;

  // CreateFileA: volume paths ("\\.\E:"), host controllers, hubs.
  virtual HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags) = 0;
  // DeviceIoControl, synchronous (no OVERLAPPED).
  virtual BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out,
                       DWORD outSize, DWORD* returned) = 0;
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

}  // namespace vqdev
