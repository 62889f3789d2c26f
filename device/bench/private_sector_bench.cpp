// Private-sector reads and writes against the emulated drive on both
// transports: SCSI pass-through (an administrator) and the hub tunnel (a plain
// user) with tunnel delays of 5 ms and 0 ms. Prints the median sectors per
// second of each, their ratios, and the requests each sector cost.
//
//   device_sector_bench.exe [--sectors N] [--reps R]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "counting_port.h"
#include "system_port.h"
#include "hub_request.h"
#include "test_drive.h"
#include "vqdll.h"

namespace {

// Takes its list by value because sorting reorders it. The list must not be empty: with n = 0 the
// even branch would index before the start. Main guarantees this by refusing a repetition count
// below 1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The rates are medians over all repetitions, whereas the request counts are those of the last
// repetition.
struct Result {
  std::string name;
  double readPerSecond;
  double writePerSecond;
  double readRequests;  // per sector, inside the operation's data session or commands
  double writeRequests;
};

// Times `reps` reads and writes of `sectors` sectors (one call each).
bool Measure(const std::string& name, uint32_t sectors, int reps, bool hub, vqtest::CountingPort& port, Result* out) {
  std::vector<uint8_t> data(size_t{sectors} * 512), back(data.size());
  std::vector<double> reads, writes;
  double readReq = 0, writeReq = 0;
  for (int r = 0; r < reps; ++r) {
    // The pattern shifts with r because `back` still holds the previous repetition's data; a read
    // that delivered nothing would otherwise pass the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + r);
    // Each repetition gets its own range of sectors: with 16 sectors they start at 1000, 1016,
    // 1032 and so on.
    const uint32_t lba = 1000 + static_cast<uint32_t>(r) * sectors;
    // The counters are cleared before the clock starts, so they cover this one call and the
    // clearing is not timed.
    port.requests.clear();
    port.passThroughs = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (VQDLL_WritePrivateSectors(0, lba, sectors, data.data()) != 1) return false;
    auto t1 = std::chrono::steady_clock::now();
    writes.push_back(sectors / std::chrono::duration<double>(t1 - t0).count());
    // On the tunnel the cost is the number of requests in the last session recorded since the
    // clear; on SCSI it is the number of pass-through calls. Both are divided by the sectors
    // moved.
    writeReq = hub ? static_cast<double>(port.SessionBodies().back().size()) / sectors
                   : static_cast<double>(port.passThroughs) / sectors;

    port.requests.clear();
    port.passThroughs = 0;
    t0 = std::chrono::steady_clock::now();
    if (VQDLL_ReadPrivateSectors(0, lba, sectors, back.data()) != 1) return false;
    t1 = std::chrono::steady_clock::now();
    reads.push_back(sectors / std::chrono::duration<double>(t1 - t0).count());
    readReq = hub ? static_cast<double>(port.SessionBodies().back().size()) / sectors
                  : static_cast<double>(port.passThroughs) / sectors;
    // Compared after the clock has stopped, so checking the data does not lower the read rate.
    if (back != data) {
      std::fprintf(stderr, "%s: read back differs\n", name.c_str());
      return false;
    }
  }
  *out = {name, Median(reads), Median(writes), readReq, writeReq};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t sectors = 16;
  int reps = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--sectors"))
      sectors = static_cast<uint32_t>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--reps"))
      reps = std::atoi(argv[++i]);
  }
  // Zero sectors would divide by zero in the per-sector figures, and no repetitions would leave
  // Median without values.
  if (sectors == 0 || reps <= 0) return 2;

  vqtest::TestDrive drive;
  if (!drive.ok() || !drive.Plug()) {
    std::fprintf(stderr, "no emulated drive: %s\n", drive.error().c_str());
    return 1;
  }
  vqdev::Win32Port win32;
  std::unique_ptr<vqdev::SystemPort> emulated = vqdev::MakePort(drive.folder(), win32);
  // The counting port wraps the emulated one and must be installed before the first VQDLL call, so
  // that the library's traffic passes through it. The library is given only its address, so the
  // port has to outlive every call.
  vqtest::CountingPort port(*emulated);
  vqdev::SetPortForTesting(&port);

  std::vector<Result> results(3);
  // The && chain fixes the order: set the privilege, enumerate again, confirm the transport, then
  // measure. Mode 0 is SCSI pass-through and mode 1 the hub tunnel. Without the mode check a run
  // could time the wrong transport under this name.
  bool ok = drive.SetAdmin(true) && VQDLL_EnumerateDevices() == 1 && TransportMode == 0 &&
            Measure("SCSI pass-through", sectors, reps, false, port, &results[0]);
  ok = ok && drive.SetAdmin(false) && VQDLL_EnumerateDevices() == 1 && TransportMode == 1;
  // The delay call must return the requested value before timing starts, so a row is never
  // labelled with a delay that was not accepted.
  ok = ok && VQDLL_SetHubDelay(5) == 5 && Measure("hub tunnel, delay 5 ms", sectors, reps, true, port, &results[1]);
  ok = ok && VQDLL_SetHubDelay(0) == 0 && Measure("hub tunnel, delay 0 ms", sectors, reps, true, port, &results[2]);
  // Runs after a failure too. The devices are closed while the test port is still installed, and
  // the port is taken out before the local objects behind it are destroyed.
  VQDLL_CloseDevices();
  vqdev::SetPortForTesting(nullptr);
  if (!ok) {
    std::fprintf(stderr, "a transfer failed\n");
    return 1;
  }

  std::printf("private sectors, %u per call, median of %d calls\n", sectors, reps);
  std::printf("%-24s %14s %14s %16s %16s\n", "transport", "read sect/s", "write sect/s", "read req/sector",
              "write req/sector");
  for (const Result& r : results)
    std::printf("%-24s %14.1f %14.1f %16.2f %16.2f\n", r.name.c_str(), r.readPerSecond, r.writePerSecond,
                r.readRequests, r.writeRequests);
  std::printf("ratio SCSI / hub (0 ms):   read %.1f  write %.1f\n", results[0].readPerSecond / results[2].readPerSecond,
              results[0].writePerSecond / results[2].writePerSecond);
  std::printf("ratio hub 0 ms / 5 ms:     read %.2f  write %.2f\n", results[2].readPerSecond / results[1].readPerSecond,
              results[2].writePerSecond / results[1].writePerSecond);
  // Exact comparison of doubles works here because a total of k requests for each sector divides
  // back to exactly k. One extra request over 16 sectors would give k + 0.0625 and show up as a
  // difference. The SCSI row has no expected count.
  const bool counts = results[1].readRequests == vqdev::kRequestsPerSectorRead &&
                      results[1].writeRequests == vqdev::kRequestsPerSectorWrite &&
                      results[2].readRequests == vqdev::kRequestsPerSectorRead &&
                      results[2].writeRequests == vqdev::kRequestsPerSectorWrite;
  std::printf("tunnel requests per sector %s: %d to read, %d to write\n", counts ? "as expected" : "DIFFER",
              vqdev::kRequestsPerSectorRead, vqdev::kRequestsPerSectorWrite);
  // A wrong request count fails the run even though every transfer succeeded; the speeds
  // themselves are only reported.
  return counts ? 0 : 1;
}
