#include <algorithm>
#include <cstdlib>
#include <vector>

#include "system_port.h"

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

std::string DriveFolderFromSetting(const std::string& setting) {
  if (!setting.empty() && setting[0] == '/') {
    std::string path = "Z:" + setting;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  return setting;
}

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
  BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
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

std::string Variable(const char* name) {
  char value[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The emulated port's entry, from VQ_EMULATOR, beside the program, or on the
// search path; loaded once and kept.
OpenEmulatedPortFn EmulatorEntry() {
  static const OpenEmulatedPortFn entry = []() -> OpenEmulatedPortFn {
    std::vector<std::string> candidates;
    const std::string named = Variable("VQ_EMULATOR");
    if (!named.empty()) candidates.push_back(named);
    char module[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
      std::string dir(module, n);
      dir.erase(dir.find_last_of("\\/") + 1);
      candidates.push_back(dir + kEmulatorLibrary);
    }
    candidates.push_back(kEmulatorLibrary);
    for (const std::string& path : candidates) {
      if (HMODULE lib = LoadLibraryA(path.c_str())) {
        if (FARPROC f = GetProcAddress(lib, kOpenEmulatedPortEntry)) return reinterpret_cast<OpenEmulatedPortFn>(f);
        FreeLibrary(lib);
      }
    }
    OutputDebugStringA("VQ_DRIVE: no emulated port library\n");
    return nullptr;
  }();
  return entry;
}

}  // namespace

// VQ_DRIVE names one drive folder, or several separated by ";" (the first is
// the first drive on the bus).
std::unique_ptr<SystemPort> MakePort(const std::string& setting, SystemPort& win32) {
  const std::vector<std::string> settings = SplitSetting(setting);
  if (settings.empty()) return nullptr;
  std::vector<std::unique_ptr<SystemPort>> ports(settings.size());
  // Built from the last drive back, so that each can hand on to the next.
  const OpenEmulatedPortFn open = EmulatorEntry();
  if (!open) return nullptr;
  for (size_t i = settings.size(); i-- > 0;) {
    const std::string folder = DriveFolderFromSetting(settings[i]);
    char error[512] = {};
    SystemPort& next = i + 1 < settings.size() ? *ports[i + 1] : win32;
    ports[i].reset(open(folder.c_str(), &next, error, sizeof error));
    if (!ports[i]) {
      OutputDebugStringA(("VQ_DRIVE: " + std::string(error) + "\n").c_str());
      return nullptr;
    }
  }
  if (ports.size() == 1) return std::move(ports.front());
  return std::unique_ptr<SystemPort>(new PortChain(std::move(ports)));
}

}  // namespace vqdev
