// How much processor KXPassid and the Wine server use while the verification
// dialog waits for a finger on an emulated drive, on both roads, with the
// sensor answering at once and with a real sensor's frame time, side by side
// in one run. A timed tool, not a test: run it under the test Wine
// environment (./suite wine idle_cpu.exe [seconds] [frame-us]).
//
// CPU times come from /proc of the Linux processes behind them (through
// drive Z:), in clock ticks of 1/100 s.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "enrolled_fingers.h"
#include "program_driver.h"
#include "test_drive.h"

namespace {

// utime + stime of a Linux process, in ticks; -1 when it cannot be read.
long long CpuTicks(int pid) {
  std::ifstream in("Z:\\proc\\" + std::to_string(pid) + "\\stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) stime = std::atoll(f.c_str());
  }
  return utime + stime;
}

// Linux processes whose command line holds `needle`.
std::vector<int> PidsWith(const std::string& needle) {
  std::vector<int> pids;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("Z:\\proc\\*", &d);
  if (h == INVALID_HANDLE_VALUE) return pids;
  do {
    const int pid = std::atoi(d.cFileName);
    if (pid <= 0) continue;
    std::ifstream in("Z:\\proc\\" + std::string(d.cFileName) + "\\cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(needle) != std::string::npos) pids.push_back(pid);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return pids;
}

long long SumTicks(const std::vector<int>& pids) {
  long long sum = 0;
  for (int pid : pids) {
    const long long t = CpuTicks(pid);
    if (t > 0) sum += t;
  }
  return sum;
}

bool Measure(bool admin, uint32_t framePeriodUs, int seconds) {
  vqtest::TestDriveOptions options;
  options.admin = admin;
  vqtest::TestDrive drive(options);
  std::string error;
  if (!drive.ok() || !drive.Plug() || !drive.drive().Modify([&](emu::State& s) { s.framePeriodUs = framePeriodUs; }) ||
      !vqtest::EnrollSynthetic(drive, 3, 2, 7, &error)) {
    std::fprintf(stderr, "cannot set the drive up: %s %s\n", drive.error().c_str(), error.c_str());
    return false;
  }
  vqtest::Program p = vqtest::Program::Start("KXPassid.exe", "/M", vqtest::ExeDir());
  if (!p.Valid() || !vqtest::WaitForWindow("#32770", "Change password", p.Pid(), 30000)) {
    std::fprintf(stderr, "the verification dialog did not open\n");
    return false;
  }
  Sleep(2000);  // past the first tick
  const std::vector<int> program = PidsWith("KXPassid.exe"), server = PidsWith("wineserver");
  const long long p0 = SumTicks(program), s0 = SumTicks(server);
  Sleep(static_cast<DWORD>(seconds) * 1000);
  const long long p1 = SumTicks(program), s1 = SumTicks(server);
  p.End();
  const double wall = seconds * 100.0;
  std::printf("%-5s frame %4u us: KXPassid %5.1f %% of a core, wineserver %5.1f %%, together %5.1f %%\n",
              admin ? "scsi" : "hub", framePeriodUs, 100.0 * (p1 - p0) / wall, 100.0 * (s1 - s0) / wall,
              100.0 * ((p1 - p0) + (s1 - s0)) / wall);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const uint32_t realistic = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : emu::kRealisticFramePeriodUs;
  bool ok = true;
  for (bool admin : {true, false}) {
    for (uint32_t period : {0u, realistic}) ok = Measure(admin, period, seconds) && ok;
  }
  return ok ? 0 : 1;
}
