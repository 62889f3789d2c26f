// A registry key handle closed when it leaves scope, for the drive-letter
// look-ups.
#pragma once

#include <windows.h>

#include <string>

namespace vqdev {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (h_) RegCloseKey(h_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  bool Open(HKEY root, const std::string& path) {
    return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &h_) == ERROR_SUCCESS;
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace vqdev
