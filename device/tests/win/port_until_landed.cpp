// The process's port for the fake-port tests while the system port library
// is not part of the build: tests always put their own port in place.
#include <cstdlib>

#include "system_port.h"

namespace vqdev {

namespace {
SystemPort* g_port = nullptr;
}

SystemPort& Port() {
  if (!g_port) std::abort();  // a test forgot to install its port
  return *g_port;
}

void SetPortForTesting(SystemPort* port) { g_port = port; }

}  // namespace vqdev
