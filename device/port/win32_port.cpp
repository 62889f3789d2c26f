/*
 * Forwards file, control and library calls straight to Win32, so results and failures, such as
 * INVALID_HANDLE_VALUE from an open or null from a library load, reach the caller unchanged. The
 * one method with logic of its own walks the host-controller interfaces that are present and
 * returns their device paths.
 */
#include "system_port.h"

#include <setupapi.h>

namespace vqdev {

namespace {

// The USB host-controller device interface class.
const GUID kHostControllerClass = {0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};

}  // namespace

HANDLE Win32Port::Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL Win32Port::Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
  return DeviceIoControl(handle, code, in, inSize, out, outSize, returned, nullptr);
}

BOOL Win32Port::Flush(HANDLE handle) { return FlushFileBuffers(handle); }

BOOL Win32Port::Close(HANDLE handle) { return CloseHandle(handle); }

std::vector<std::string> Win32Port::HostControllerPaths() {
  std::vector<std::string> paths;
  HDEVINFO set = SetupDiGetClassDevsA(&kHostControllerClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return paths;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kHostControllerClass, i, &item)) break;
    DWORD needed = 0;
    // Without a buffer this call fails by design and only fills in needed, so its result is not
    // tested; the check below drops an entry whose size stayed 0.
    SetupDiGetDeviceInterfaceDetailA(set, &item, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) continue;
    std::vector<char> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
    // cbSize takes the size of the fixed structure, not of the larger buffer; the call rejects
    // other values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (SetupDiGetDeviceInterfaceDetailA(set, &item, detail, needed, nullptr, nullptr)) {
      paths.emplace_back(detail->DevicePath);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return paths;
}

HMODULE Win32Port::LoadAspiLibrary(const char* name) { return LoadLibraryA(name); }

FARPROC Win32Port::ProcAddress(HMODULE module, const char* name) { return GetProcAddress(module, name); }

BOOL Win32Port::FreeAspiLibrary(HMODULE module) { return FreeLibrary(module); }

}  // namespace vqdev
