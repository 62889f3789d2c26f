// Arbitrary bytes as a LUN image for the ISO 9660 and FAT readers.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "volume_reader.h"

// A refusal by a reader is a normal result, so return values are ignored; only a crash or a
// sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Room for the volume descriptors and a few directories, zero-padded.
  std::vector<uint8_t> image(std::max<size_t>(size, 40 * 2048) + 511 & ~size_t(511), 0);
  std::memcpy(image.data(), data, size);
  const emu::SectorSource read = [&](uint32_t first, uint32_t count, uint8_t* out) {
    // The sum is made in 64 bits: in 32 bits, sector 0xFFFFFFFF plus one would wrap to 0 and pass
    // the check.
    if ((static_cast<uint64_t>(first) + count) * 512 > image.size()) return false;
    std::memcpy(out, image.data() + static_cast<size_t>(first) * 512, static_cast<size_t>(count) * 512);
    return true;
  };
  // The process number keeps fuzzers running side by side out of each other's folder.
  static const std::string folder = "/tmp/vqemu-volume-fuzz-" + std::to_string(getpid());
  std::error_code ec;
  for (int kind = 0; kind < 2; ++kind) {
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    std::string error;
    if (kind == 0) {
      emu::ExtractIso9660(read, static_cast<uint32_t>(image.size() / 512), folder, &error);
    } else {
      emu::ExtractFatDisk(read, static_cast<uint32_t>(image.size() / 512), folder, &error);
    }
  }
  std::filesystem::remove_all(folder, ec);
  return 0;
}
