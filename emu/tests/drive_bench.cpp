// What one command costs the emulated drive (lock, state, execute, write
// back), on each carrier; a private sector through the tunnel is 260 requests.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "drive.h"

namespace {

// Times commands against a drive in a temporary folder named after a clock reading. Each benchmark
// function builds its own BenchDrive before the timed loop, so creating the drive, opening it and
// starting its tunnel session are not measured. The SCSI case sends its sector in one command,
// while the tunnel case needs a series of word requests.
struct BenchDrive {
  BenchDrive() {
    folder = (std::filesystem::temp_directory_path() /
              ("vqemu-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                 .string();
    emu::CreateDrive(folder, emu::CreateOptions{}, nullptr);
    drive = emu::Drive::Open(folder);
    drive->Tunnel(0x10, 0xAA55, 8);
  }
  ~BenchDrive() {
    // Closed by hand because members are destroyed only after this body, which would be after the
    // folder is gone.
    drive.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  std::unique_ptr<emu::Drive> drive;
};

void BM_TunnelRegisterRead(benchmark::State& st) {
  BenchDrive d;
  for (auto _ : st) benchmark::DoNotOptimize(d.drive->Tunnel(0x30, 0x0090, 8));
}
BENCHMARK(BM_TunnelRegisterRead);

void BM_TunnelWordPush(benchmark::State& st) {
  BenchDrive d;
  int n = 0;
  for (auto _ : st) {
    // 256 words fill a 512-byte sector, so the reset comes before words 0, 256, 512 and so on. It
    // is timed too, adding one request per 256 pushes.
    if (n++ % 256 == 0) d.drive->Tunnel(0x20, 0, 2);
    benchmark::DoNotOptimize(d.drive->Tunnel(0x22, 0x1234, 2));
  }
}
BENCHMARK(BM_TunnelWordPush);

void BM_TunnelSectorWrite(benchmark::State& st) {
  BenchDrive d;
  for (auto _ : st) {
    d.drive->Tunnel(0x50, 7, 4);
    d.drive->Tunnel(0x51, 0, 4);
    // The reset must precede the words, and all 256 words must be in before request 0x53 ends the
    // sequence.
    d.drive->Tunnel(0x20, 0, 2);
    for (int i = 0; i < 256; ++i) d.drive->Tunnel(0x22, static_cast<uint16_t>(i), 2);
    benchmark::DoNotOptimize(d.drive->Tunnel(0x53, 0, 4));
  }
}
BENCHMARK(BM_TunnelSectorWrite)->Unit(benchmark::kMillisecond);

void BM_ScsiSectorWrite(benchmark::State& st) {
  BenchDrive d;
  // Bytes 2-5 hold the sector number and 6-7 the count, high byte first: sector 7, one sector,
  // which matches the 512-byte length.
  uint8_t cdb[16] = {0xCA, 0x41, 0, 0, 0, 7, 0, 1, 0, 0, 0, 0, 0, 0, 'V', 'Q'};
  uint8_t sector[512] = {};
  emu::ScsiCommand c;
  c.cdb = cdb;
  c.direction = emu::Direction::kOut;
  c.data = sector;
  c.length = 512;
  for (auto _ : st) benchmark::DoNotOptimize(d.drive->Scsi(c));
}
BENCHMARK(BM_ScsiSectorWrite);

}  // namespace

BENCHMARK_MAIN();
