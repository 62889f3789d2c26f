// Feeds arbitrary command blocks and tunnel requests to the controller of a
// factory-fresh drive (in memory), and arbitrary text to the state reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "drive.h"

namespace {

// Takes each input twice: first whole, as text for the state parser, then cut into fixed 22-byte
// records that each become one tunnel request or one SCSI command. The media class keeps written
// sectors in a map, reads unwritten ones as zeros and serves swipe frames filled with their own
// index. State, media, sense and buffer are made anew for each input but shared by its records, so
// a later record meets what earlier ones left behind.
class MemoryMedia : public emu::Media {
 public:
  bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) override {
    for (uint32_t i = 0; i < count; ++i) {
      auto it = sectors_.find(lba + i);
      if (it == sectors_.end()) {
        std::memset(out + 512 * i, 0, 512);
      } else {
        std::memcpy(out + 512 * i, it->second.data(), 512);
      }
    }
    return true;
  }
  bool WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) override {
    // One call stores at most 64 sectors, 32 KiB of the caller's buffer.
    for (uint32_t i = 0; i < count && i < 64; ++i) sectors_[lba + i].assign(in + 512 * i, in + 512 * (i + 1));
    return true;
  }
  bool LoadSwipe(const emu::SwipeSpec& spec, emu::SwipeProgress* progress) override {
    *progress = emu::SwipeProgress{};
    progress->frames = spec.noFinger ? 4 : 40;
    progress->firstFinger = 2;
    progress->lastFinger = 30;
    return true;
  }
  bool ReadFrame(uint32_t index, emu::PackedFrame* out) override {
    out->fill(static_cast<uint8_t>(index));
    return true;
  }

 private:
  std::map<uint32_t, std::vector<uint8_t>> sectors_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emu::State parsed;
  emu::Deserialize(std::string(reinterpret_cast<const char*>(data), size), &parsed);

  emu::CreateOptions options;
  options.lun0Sectors = 16384;
  emu::State state = emu::FactoryState(options, "VQ7340FUZZ000000");
  emu::SwipeSpec spec;
  state.swipeQueue.push_back(spec);
  MemoryMedia media;
  emu::Sense sense{};
  emu::Controller controller(state, media, sense);
  std::vector<uint8_t> buffer(70000);

  size_t at = 0;
  // A record is six bytes of choices followed by 16 bytes of command block; a tail shorter than 22
  // bytes is ignored.
  while (at + 22 <= size) {
    const uint8_t* p = data + at;
    at += 22;
    if (p[0] & 1) {
      controller.Tunnel(p[1], static_cast<uint16_t>(p[2] | p[3] << 8), static_cast<uint16_t>(p[4] | p[5] << 8));
      continue;
    }
    emu::ScsiCommand cmd;
    cmd.cdb = p + 6;
    // Gives 6 to 16, so the block stays inside its record: p[1] of 10 gives 16, and 11 starts
    // again at 6.
    cmd.cdbLength = 6 + p[1] % 11;
    cmd.lun = p[2] % 4;
    cmd.direction = static_cast<emu::Direction>(p[3] % 3);
    // Lengths that hit the commands' own sizes often, others now and then.
    static const uint32_t kLengths[] = {0, 2, 4, 8, 32, 128, 512, 528, 1024, 2048, 4096, 16384, 32768, 49152, 65536};
    // Both ways stay within the 70000-byte buffer. With p[4] = 0x80 and p[5] = 2 the length is
    // 0x0280, or 640.
    cmd.length = (p[4] & 0x80) ? (p[4] | p[5] << 8) % 70000 : kLengths[p[5] % 15];
    cmd.data = cmd.length ? buffer.data() : nullptr;
    controller.Scsi(cmd);
  }
  return 0;
}
