// GetProcAddress with the function type the caller expects.
#pragma once

#include <windows.h>

namespace vqtest {

template <class Fn>
Fn ProcAddress(HMODULE module, const char* nameOrOrdinal) {
  // Through void*: FARPROC's own type says nothing about the real signature.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, nameOrOrdinal)));
}

}  // namespace vqtest
