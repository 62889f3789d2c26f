// Throughput of NBase64 on 64 MiB, side by side with coreutils' base64 on
// the same files in the same run, and ParseMailHeader over growing messages
// (time should double with the size).
#include "ansi_code_page.h"
#include "mail_data.h"
#include "nbase64.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using vqmail::NBase64;

// Must stay a multiple of 8, because the fill loop in Files writes eight bytes a step without
// checking the end.
constexpr size_t kDataBytes = 64u << 20;

// The data files, made once: random bytes and their Base64 text.
struct Files {
  fs::path dir, raw, text, out;
  size_t textBytes = 0;
  Files() {
    // The process id keeps benchmark runs going on at the same time out of each other's folder.
    dir = fs::temp_directory_path() / ("mailcodec-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    raw = dir / "data.bin";
    text = dir / "data.b64";
    out = dir / "out";
    // A fixed seed gives the same data in each run, so results can be compared between runs.
    std::mt19937_64 rng(42);
    std::string bytes(kDataBytes, '\0');
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t v = rng();
      for (size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
    }
    // The stream is a temporary that closes at the end of this statement, so the data is flushed
    // before EncodeFile opens the file.
    std::ofstream(raw, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    NBase64 codec;
    if (!codec.EncodeFile(raw.wstring(), text.wstring())) std::abort();
    textBytes = fs::file_size(text);
  }
  ~Files() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Files& TheFiles() {
  // Built on the first call, so a run filtered down to the text or header benchmarks doesn't
  // create the files; removed at normal exit.
  static Files files;
  return files;
}

// Times a whole shell command, so starting the shell and the program counts too. A command that
// fails ends the benchmark without a throughput figure.
void Run(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// Arg null=1 writes to /dev/null: the conversion without the cost of the
// output file, for both programs alike.
fs::path Output(const benchmark::State& state) { return state.range(0) ? fs::path("/dev/null") : TheFiles().out; }

void BM_NBase64EncodeFile(benchmark::State& state) {
  // Fetched before the timing loop, so that creating the files on first use isn't measured.
  Files& f = TheFiles();
  NBase64 codec;
  const fs::path out = Output(state);
  for (auto _ : state) {
    if (!codec.EncodeFile(f.raw.wstring(), out.wstring())) state.SkipWithError("encode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_CoreutilsEncodeFile(benchmark::State& state) {
  Files& f = TheFiles();
  // The single quotes keep a path with blanks in one piece, and ">" empties the output file again
  // on each iteration.
  Run(state, "base64 '" + f.raw.string() + "' > '" + Output(state).string() + "'");
}

void BM_NBase64DecodeFile(benchmark::State& state) {
  Files& f = TheFiles();
  NBase64 codec;
  const fs::path out = Output(state);
  for (auto _ : state) {
    if (!codec.DecodeFile(f.text.wstring(), out.wstring())) state.SkipWithError("decode failed");
  }
  // Counts decoded bytes, not the longer Base64 text, so that encoding and decoding rates share
  // one scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_CoreutilsDecodeFile(benchmark::State& state) {
  Files& f = TheFiles();
  Run(state, "base64 -d '" + f.text.string() + "' > '" + Output(state).string() + "'");
}

// The text members: the ANSI conversion on top of the codec.
void BM_NBase64EncodeText(benchmark::State& state) {
  std::string bytes(kDataBytes, '\0');
  std::mt19937 rng(1);
  for (auto& c : bytes) c = static_cast<char>(rng());
  // Converted ahead of the loop, which leaves only Encode inside the measured time.
  const std::wstring text = vqmail::FromAnsi(bytes);
  NBase64 codec;
  // DoNotOptimize makes the result count as used, so the compiler can't drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(codec.Encode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

void BM_NBase64DecodeText(benchmark::State& state) {
  std::string bytes(kDataBytes, '\0');
  std::mt19937 rng(2);
  for (auto& c : bytes) c = static_cast<char>(rng());
  NBase64 codec;
  // The codec produces its own input here, so Decode gets valid text and works through all of it.
  const std::wstring text = codec.Encode(vqmail::FromAnsi(bytes));
  for (auto _ : state) benchmark::DoNotOptimize(codec.Decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataBytes));
}

// A message of `size` characters whose header has a subject but no sender,
// so the scan runs through every line of the body.
std::wstring Message(size_t size) {
  std::wstring m = L"Received: by relay\r\nSubject: report\r\nDate: today\r\n\r\n";
  const std::wstring line = L"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod t\r\n";
  while (m.size() + line.size() <= size) m += line;
  // Pads to exactly `size` characters. `size` must be no less than the 52 characters of the
  // header, or the subtraction wraps; the smallest size registered below is 2500000.
  m.append(size - m.size(), L'x');
  return m;
}

void BM_ParseMailHeader(benchmark::State& state) {
  const std::wstring message = Message(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vqmail::MailData::ParseMailHeader(message));
  // Hands the message size to the complexity fit requested at registration.
  state.SetComplexityN(state.range(0));
  // Counts one byte per character, whatever the width of wchar_t.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

// Each file benchmark runs twice, into a real file and into /dev/null. Wall-clock time is used
// because the work of a child process doesn't show in this process's own CPU time.
BENCHMARK(BM_NBase64EncodeFile)->ArgName("null")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreutilsEncodeFile)->ArgName("null")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NBase64DecodeFile)->ArgName("null")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreutilsDecodeFile)->ArgName("null")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NBase64EncodeText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NBase64DecodeText)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each size doubles the one before, which gives the linear fit five evenly spread points on a
// logarithmic scale.
BENCHMARK(BM_ParseMailHeader)
    ->Arg(2500000)
    ->Arg(5000000)
    ->Arg(10000000)
    ->Arg(20000000)
    ->Arg(40000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
