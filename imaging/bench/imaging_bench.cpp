// The image builder against the standard tools, side by side in one run:
// a 256 MiB FAT32 disk image of a folder of 200 MiB in 100 files (against
// mkfs.fat + mcopy), an ISO 9660 image of the same folder (against
// genisoimage; the CD-ROM LUN image, header and ISO, beside it), dd writing
// 256 MiB as the floor of plain writing, and one folder of 5,000, 10,000 and
// 20,000 files (time should grow with the number of files, not its square).
// The folder is generated at start and removed at the end.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fat_image_builder.h"
#include "iso_image.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kDataBytes = 200 * kMiB;
constexpr int kFiles = 100;
// A 256 MiB LUN. The drive size is chosen so that the builder's cluster
// table gives 2 KB clusters, which makes the volume FAT32.
constexpr uint32_t kLunSectors = 256 * kMiB / 512;
constexpr uint32_t kDriveSectors = 256000;

struct Workspace {
  std::string root;
  std::string source;
  std::string output;
};

Workspace& Space() {
  static Workspace space = [] {
    Workspace w;
    const char* base = std::getenv("VQ_BENCH_DIR");
    w.root = (base && *base ? fs::path(base) : fs::temp_directory_path()) / ("vqimg-bench-" + std::to_string(getpid()));
    w.source = w.root + "/source";
    w.output = w.root + "/out";
    fs::create_directories(w.source);
    fs::create_directories(w.root + "/temp");
    // The builder's work file goes to the temporary folder.
    setenv("TMPDIR", (w.root + "/temp").c_str(), 1);
    // 100 files of about 2 MiB, 200 MiB in all, of bytes that do not compress.
    uint64_t state = 0x9E3779B97F4A7C15ull, written = 0;
    std::vector<uint64_t> block(kMiB / 8);
    for (int i = 0; i < kFiles; ++i) {
      uint64_t size = i + 1 < kFiles ? 2 * kMiB + (i % 9) * 40960 - 4 * 40960 + i * 7 : kDataBytes - written;
      char name[64];
      std::snprintf(name, sizeof name, "/Data file %03d.bin", i);
      std::ofstream out(w.source + name, std::ios::binary);
      for (uint64_t left = size; left > 0;) {
        for (uint64_t& v : block) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          v = state;
        }
        uint64_t n = left < kMiB ? left : kMiB;
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
      }
      written += size;
    }
    return w;
  }();
  return space;
}

bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

void RemoveOutput() {
  std::error_code ec;
  fs::remove(Space().output, ec);
  fs::remove(Space().root + "/temp/drive.tmp", ec);
}

template <typename Body>
void RunTimed(benchmark::State& state, Body body) {
  const Workspace& w = Space();
  (void)w;
  for (auto _ : state) {
    if (!body()) {
      state.SkipWithError("the build failed");
      break;
    }
    state.PauseTiming();
    RemoveOutput();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void Shell(benchmark::State& state, const char* tool, const std::string& command) {
  if (!HaveTool(tool)) {
    state.SkipWithError((std::string(tool) + " is not installed").c_str());
    return;
  }
  RunTimed(state, [&] { return std::system(command.c_str()) == 0; });
}

void BM_Fat32Image_Builder(benchmark::State& state) {
  const Workspace& w = Space();
  RunTimed(state, [&] {
    vqimg::CFatImageBuilder builder(kDriveSectors);
    return builder.WriteHddImage(w.output.c_str(), kLunSectors, w.source.c_str(), false, "BENCH", false) == 1;
  });
}

void BM_Fat32Image_MkfsFatMcopy(benchmark::State& state) {
  const Workspace& w = Space();
  if (!HaveTool("mkfs.fat")) {
    state.SkipWithError("mkfs.fat is not installed");
    return;
  }
  // The same cluster size; mcopy takes every file of the folder.
  Shell(state, "mcopy",
        "mkfs.fat -F 32 -s 4 -n BENCH -C '" + w.output + "' " + std::to_string(kLunSectors / 2) +
            " >/dev/null && mcopy -i '" + w.output + "' '" + w.source + "'/* ::/");
}

void BM_IsoImage_Builder(benchmark::State& state) {
  const Workspace& w = Space();
  RunTimed(state, [&] { return vqimg::BuildIsoImage(w.output.c_str(), w.source.c_str(), "BENCH", false) == 1; });
}

void BM_IsoLunImage_Builder(benchmark::State& state) {
  const Workspace& w = Space();
  RunTimed(state, [&] {
    vqimg::CFatImageBuilder builder(kDriveSectors);
    return builder.WriteCdImage(w.output.c_str(), kLunSectors, w.source.c_str(), "BENCH", false) == 1;
  });
}

void BM_IsoImage_Genisoimage(benchmark::State& state) {
  const Workspace& w = Space();
  Shell(state, "genisoimage", "genisoimage -quiet -V BENCH -o '" + w.output + "' '" + w.source + "'");
}

void BM_Write256MiB_Dd(benchmark::State& state) {
  const Workspace& w = Space();
  Shell(state, "dd", "dd if=/dev/zero of='" + w.output + "' bs=1M count=256 status=none");
}

// One folder of many small files with long names and no 8.3 aliases, so
// that every file gets a made-up short name ("REPORT~1.XLS", ...); three entries each, so 20,000 stay inside a
// directory's 65,536.
const std::string& CrowdedFolder(int files) {
  static std::map<int, std::string> made;
  auto found = made.find(files);
  if (found != made.end()) return found->second;
  std::string folder = Space().root + "/crowded-" + std::to_string(files);
  fs::create_directories(folder + "/inner");
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/inner/Report %05d.xlsx", i);
    std::ofstream(folder + name, std::ios::binary) << 'x';
  }
  return made[files] = folder;
}

void BM_OneFolder_Builder(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string& folder = CrowdedFolder(files);
  const Workspace& w = Space();
  for (auto _ : state) {
    vqimg::CFatImageBuilder builder(kDriveSectors);
    if (builder.WriteHddImage(w.output.c_str(), kLunSectors, folder.c_str(), false, "BENCH", false) != 1) {
      state.SkipWithError("the build failed");
      break;
    }
    state.PauseTiming();
    RemoveOutput();
    state.ResumeTiming();
  }
  state.counters["files"] = files;
}

void Configure(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2); }

BENCHMARK(BM_Fat32Image_Builder)->Apply(Configure);
BENCHMARK(BM_Fat32Image_MkfsFatMcopy)->Apply(Configure);
BENCHMARK(BM_IsoImage_Builder)->Apply(Configure);
BENCHMARK(BM_IsoLunImage_Builder)->Apply(Configure);
BENCHMARK(BM_IsoImage_Genisoimage)->Apply(Configure);
BENCHMARK(BM_Write256MiB_Dd)->Apply(Configure);
BENCHMARK(BM_OneFolder_Builder)->Arg(5000)->Arg(10000)->Arg(20000)->Apply(Configure);

}  // namespace

int main(int argc, char** argv) {
  // Interleave the repetitions of all benchmarks so that a noisy moment of
  // the machine does not fall on one contender alone.
  std::vector<char*> args(argv, argv + argc);
  bool interleaving = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) interleaving = true;
  }
  static char flag[] = "--benchmark_enable_random_interleaving=true";
  if (!interleaving) args.push_back(flag);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Space();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Space().root, ec);
  return 0;
}
