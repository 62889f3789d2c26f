#include <cstdlib>

#include "emulated_port.h"

namespace vqdev {

namespace {

SystemPort* g_testPort = nullptr;

std::string Setting() {
  char value[1024];
  const DWORD n = GetEnvironmentVariableA("VQ_DRIVE", value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Chosen once and never destroyed: the device library closes its handles from
// its own static destructors, which may run after ours would.
SystemPort& Chosen() {
  static SystemPort* const port = [] {
    Win32Port* win32 = new Win32Port;
    std::unique_ptr<SystemPort> emulated = MakePort(Setting(), *win32);
    return emulated ? emulated.release() : static_cast<SystemPort*>(win32);
  }();
  return *port;
}

}  // namespace

SystemPort& Port() { return g_testPort ? *g_testPort : Chosen(); }

void SetPortForTesting(SystemPort* port) { g_testPort = port; }

std::string DriveFolderFromSetting(const std::string& setting) { return emu::DriveFolderFromSetting(setting); }

std::unique_ptr<SystemPort> MakePort(const std::string& setting, SystemPort& win32) {
  const std::string folder = DriveFolderFromSetting(setting);
  if (folder.empty()) return nullptr;
  std::string error;
  std::unique_ptr<emu::Drive> drive = emu::Drive::Open(folder, &error);
  if (!drive) {
    OutputDebugStringA(("VQ_DRIVE: " + error + "\n").c_str());
    return nullptr;
  }
  return std::unique_ptr<SystemPort>(new EmulatedPort(std::move(drive), win32));
}

}  // namespace vqdev
