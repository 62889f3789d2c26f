// vqemuport.dll: the emulated drive behind the system port, for the test
// environment and demos only. The system port loads it by name when VQ_DRIVE
// names a drive; no shipped program or library links it.
#include <cstring>
#include <new>
#include <string>

#include "emulated_port.h"

extern "C" __declspec(dllexport) vqdev::SystemPort* VqOpenEmulatedPort(const char* folder, vqdev::SystemPort* next,
                                                                       char* error, int errorSize) {
  std::string why;
  std::unique_ptr<emu::Drive> drive = folder && next ? emu::Drive::Open(folder, &why) : nullptr;
  if (!drive) {
    if (error && errorSize > 0) {
      std::strncpy(error, why.c_str(), static_cast<size_t>(errorSize) - 1);
      error[errorSize - 1] = '\0';
    }
    return nullptr;
  }
  return new (std::nothrow) vqdev::EmulatedPort(std::move(drive), *next);
}
