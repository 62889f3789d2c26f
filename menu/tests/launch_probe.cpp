// Stands in for a program the menu starts: appends one line to the file
// VQ_PROBE_LOG names (its own path, its command line, its working folder)
// and ends at once.
#include <windows.h>

#include <cstdio>

int main() {
  char log[MAX_PATH] = {}, self[MAX_PATH] = {}, cwd[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("VQ_PROBE_LOG", log, sizeof log)) return 2;
  GetModuleFileNameA(nullptr, self, sizeof self);
  GetCurrentDirectoryA(sizeof cwd, cwd);
  // Several probes may start at once: take turns on the file.
  HANDLE turn = CreateMutexA(nullptr, FALSE, "VqMenuProbeLog");
  if (turn) WaitForSingleObject(turn, 10000);
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s|%s|%s\n", self, GetCommandLineA(), cwd);
    std::fclose(f);
  }
  if (turn) {
    ReleaseMutex(turn);
    CloseHandle(turn);
  }
  return 0;
}
