// Small helpers of the emulated drive's tests: a fresh drive in a temporary
// folder, command blocks written out byte by byte, a frame source of our own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "drive.h"

namespace emutest {

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::temp_directory_path() /
             ("vqemu-test-" + std::to_string(stamp) + "-" + std::to_string(serial++)))
                .string();
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

// A 16-byte block from the given leading bytes; vendor blocks get "VQ".
inline std::vector<uint8_t> Cdb(std::initializer_list<int> bytes, bool vendor = true) {
  std::vector<uint8_t> c(16, 0);
  size_t i = 0;
  for (int b : bytes) c[i++] = static_cast<uint8_t>(b);
  if (vendor && c[0] == 0xCA) {
    c[14] = 'V';
    c[15] = 'Q';
  }
  return c;
}

struct Reply {
  emu::ScsiOutcome outcome;
  std::vector<uint8_t> data;
  uint8_t key() const { return outcome.sense[2] & 0x0F; }
  uint8_t asc() const { return outcome.sense[12]; }
};

inline Reply RunIn(emu::Drive& d, const std::vector<uint8_t>& cdb, uint32_t length, uint8_t lun = 0) {
  Reply r;
  r.data.assign(length, 0xEE);
  emu::ScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = cdb.size();
  c.lun = lun;
  c.direction = length ? emu::Direction::kIn : emu::Direction::kNone;
  c.data = length ? r.data.data() : nullptr;
  c.length = length;
  r.outcome = d.Scsi(c);
  return r;
}

inline Reply RunOut(emu::Drive& d, const std::vector<uint8_t>& cdb, std::vector<uint8_t> data, uint8_t lun = 0) {
  Reply r;
  r.data = std::move(data);
  emu::ScsiCommand c;
  c.cdb = cdb.data();
  c.cdbLength = cdb.size();
  c.lun = lun;
  c.direction = emu::Direction::kOut;
  c.data = r.data.data();
  c.length = static_cast<uint32_t>(r.data.size());
  r.outcome = d.Scsi(c);
  return r;
}

inline std::vector<uint8_t> KeyBlock(const std::string& a, const std::string& b) {
  std::vector<uint8_t> k(32, 0);
  std::memcpy(k.data(), a.data(), std::min<size_t>(a.size(), 16));
  std::memcpy(k.data() + 16, b.data(), std::min<size_t>(b.size(), 16));
  return k;
}

// Pushes bytes through the tunnel: reset, then one word request per pair.
inline bool Push(emu::Drive& d, const std::vector<uint8_t>& bytes) {
  if (!d.Tunnel(0x20, 0, 2).completed) return false;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (!d.Tunnel(0x22, static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8), 2).completed) return false;
  }
  return true;
}

inline std::vector<uint8_t> TunnelStatus(emu::Drive& d) {
  const emu::TunnelOutcome o = d.Tunnel(0x30, 0, 2);
  return o.completed ? o.reply : std::vector<uint8_t>{0xFF, 0xFF};
}

// Frames of our own: `lead` empty frames, then frames whose samples encode
// the finger, the frame index and the position, then `tail` empty frames.
inline std::vector<emu::SensorFrame> TestFrames(const emu::SwipeSpec& spec, int lead = 3, int touch = 40,
                                                int tail = 5) {
  std::vector<emu::SensorFrame> frames(lead + touch + tail);
  for (auto& f : frames) f.fill(0);
  if (spec.noFinger) return frames;
  for (int k = 0; k < touch; ++k) {
    auto& f = frames[lead + k];
    for (int i = 0; i < emu::kFrameRows * emu::kFrameColumns; ++i) {
      f[i] = static_cast<uint8_t>(1 + (i * 7 + k * 3 + spec.finger * 5 + spec.impression) % 15);
    }
  }
  return frames;
}

// A drive made fresh for one test, with our own frame source in place.
class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::SetSwipeRenderer([](const emu::SwipeSpec& s) { return TestFrames(s); });
    emu::CreateOptions o;
    o.serial = "VQ7340TEST000001";
    std::string error;
    ASSERT_TRUE(emu::CreateDrive(folder_.Sub("drive"), o, &error)) << error;
    drive_ = emu::Drive::Open(folder_.Sub("drive"), &error);
    ASSERT_TRUE(drive_) << error;
  }
  void TearDown() override { emu::SetSwipeRenderer(nullptr); }

  emu::Drive& drive() { return *drive_; }
  emu::State state() {
    emu::State s;
    EXPECT_TRUE(drive_->Inspect(&s));
    return s;
  }
  bool OpenSession() { return drive_->Tunnel(0x10, 0xAA55, 8).completed; }

  TempFolder folder_;
  std::unique_ptr<emu::Drive> drive_;
};

}  // namespace emutest
