#include <cstdlib>
#include <vector>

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

namespace {

// Several drives plugged at once: each drive's port answers for its own
// paths and hands the rest to the next one, the last to Win32.
class PortChain : public SystemPort {
 public:
  explicit PortChain(std::vector<std::unique_ptr<SystemPort>> ports) : ports_(std::move(ports)) {}
  // Each port goes before the one it hands on to.
  ~PortChain() override {
    for (auto& port : ports_) port.reset();
  }
  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    return Head().Open(path, access, share, disposition, flags);
  }
  BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* returned) override {
    return Head().Control(handle, code, in, inSize, out, outSize, returned);
  }
  BOOL Flush(HANDLE handle) override { return Head().Flush(handle); }
  BOOL Close(HANDLE handle) override { return Head().Close(handle); }
  std::vector<std::string> HostControllerPaths() override { return Head().HostControllerPaths(); }
  HMODULE LoadAspiLibrary(const char* name) override { return Head().LoadAspiLibrary(name); }
  FARPROC ProcAddress(HMODULE module, const char* name) override { return Head().ProcAddress(module, name); }
  BOOL FreeAspiLibrary(HMODULE module) override { return Head().FreeAspiLibrary(module); }

 private:
  SystemPort& Head() { return *ports_.front(); }
  std::vector<std::unique_ptr<SystemPort>> ports_;
};

std::vector<std::string> SplitSetting(const std::string& setting) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= setting.size()) {
    const size_t end = setting.find(';', start);
    const std::string part = setting.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

// VQ_DRIVE names one drive folder, or several separated by ";" (the first is
// the first drive on the bus).
std::unique_ptr<SystemPort> MakePort(const std::string& setting, SystemPort& win32) {
  const std::vector<std::string> settings = SplitSetting(setting);
  if (settings.empty()) return nullptr;
  std::vector<std::unique_ptr<SystemPort>> ports(settings.size());
  // Built from the last drive back, so that each can hand on to the next.
  for (size_t i = settings.size(); i-- > 0;) {
    const std::string folder = DriveFolderFromSetting(settings[i]);
    std::string error;
    std::unique_ptr<emu::Drive> drive = emu::Drive::Open(folder, &error);
    if (!drive) {
      OutputDebugStringA(("VQ_DRIVE: " + error + "\n").c_str());
      return nullptr;
    }
    SystemPort& next = i + 1 < settings.size() ? *ports[i + 1] : win32;
    ports[i].reset(new EmulatedPort(std::move(drive), next));
  }
  if (ports.size() == 1) return std::move(ports.front());
  return std::unique_ptr<SystemPort>(new PortChain(std::move(ports)));
}

}  // namespace vqdev
