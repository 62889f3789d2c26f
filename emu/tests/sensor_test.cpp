// The swipe sensor behind the controller: opening it, the finger bit, and
// batches of packed frames that unpack to the frames of the swipe.
#include <chrono>

#include "emu_test_util.h"

namespace {

using emutest::Cdb;
using emutest::DriveTest;

// The command sends a fixed block of 128 bytes whatever the table's length, so the rest stays
// zero. The drive checks that rest, as the stray byte test below shows.
std::vector<uint8_t> Table(size_t n = 52) {
  std::vector<uint8_t> t(128, 0);
  std::memcpy(t.data(), emu::kSwipeRegisterTable, n);
  return t;
}

class SensorTest : public DriveTest {
 protected:
  // Opens the sensor first and loads the table second. If the opening fails, the table is not
  // sent. Image reads work only after both steps.
  bool OpenSwipeSensor() {
    return emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x00}), 0).outcome.status == 0 &&
           emutest::RunOut(drive(), Cdb({0xCA, 0x8A, 0x02, 52}), Table()).outcome.status == 0;
  }
  // The assertion sits in a void helper, so a failure leaves Queue but not the test that called
  // it.
  void Queue(const emu::SwipeSpec& spec) {
    ASSERT_TRUE(drive().Modify([&](emu::State& s) { s.swipeQueue.push_back(spec); }));
  }
  // One type-6 image read: 32 banks of 2048 bytes, frame i first in bank i.
  std::vector<emu::SensorFrame> Batch() {
    // Each call takes the next 32 frames from the drive, so two calls in a row give consecutive
    // parts of a swipe. A read with no finger still has to succeed.
    const emutest::Reply r = emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x05}), 65536);
    EXPECT_EQ(r.outcome.status, 0);
    std::vector<emu::SensorFrame> frames;
    for (int i = 0; i < 32; ++i) {
      emu::PackedFrame p;
      // The packed frame fills only the front of its bank: 192 columns of 8 bytes end at byte
      // 1535. The bytes after it are not looked at.
      std::memcpy(p.data(), r.data.data() + 2048 * i, p.size());
      frames.push_back(emu::UnpackFrame(p));
    }
    return frames;
  }
  // Callers test bit 0x80 of this first byte, which tells whether a finger is on the sensor.
  int Status() { return emutest::RunIn(drive(), Cdb({0xCA, 0x83}), 2).data[0]; }
};

// A plain function rather than a lambda, so that it can also be handed by name to std::all_of.
bool Empty(const emu::SensorFrame& f) {
  return std::all_of(f.begin(), f.end(), [](uint8_t v) { return v == 0; });
}

// The pixel at a row and column lies in byte 8 * column + row / 2, an even row in the low nibble
// and an odd row in the high one. Row 15 of column 191 is thus the high nibble of byte 1535.
TEST(FramePacking, ColumnsOfEightBytesHoldRowPairs) {
  emu::SensorFrame f{};
  f[0 * 192 + 0] = 0x3;   // row 0, column 0: low nibble of byte 0
  f[1 * 192 + 0] = 0xA;   // row 1: its high nibble
  f[14 * 192 + 5] = 0x7;  // row 14, column 5: low nibble of byte 8 * 5 + 7
  f[15 * 192 + 191] = 0xF;
  const emu::PackedFrame p = emu::PackFrame(f);
  EXPECT_EQ(p[0], 0xA3);
  EXPECT_EQ(p[8 * 5 + 7], 0x07);
  EXPECT_EQ(p[8 * 191 + 7], 0xF0);
  // Four pixels are set but only three bytes, as rows 0 and 1 of column 0 share byte 0. A stray
  // byte elsewhere would raise the count.
  EXPECT_EQ(std::count_if(p.begin(), p.end(), [](uint8_t b) { return b != 0; }), 3);
  EXPECT_EQ(emu::UnpackFrame(p), f);
}

TEST_F(SensorTest, ImageReadsNeedTheSensorOpenWithItsTable) {
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x05}), 65536).outcome.status, 2);
  ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x00}), 0).outcome.status, 0);
  // Another table is taken, but the sensor does not image with it.
  auto other = Table();
  // One changed byte is enough. The load reports success, and the mismatch shows only when an
  // image is read.
  other[11] = 0x7D;
  ASSERT_EQ(emutest::RunOut(drive(), Cdb({0xCA, 0x8A, 0x02, 52}), other).outcome.status, 0);
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x05}), 65536).outcome.status, 2);
  // The table with stray bytes after its length is malformed.
  auto stray = Table();
  // Byte 60 lies past the 52 bytes announced in the command but inside the 128-byte block.
  stray[60] = 1;
  EXPECT_EQ(emutest::RunOut(drive(), Cdb({0xCA, 0x8A, 0x02, 52}), stray).outcome.status, 2);
  // The right table can replace another one without opening the sensor again.
  ASSERT_EQ(emutest::RunOut(drive(), Cdb({0xCA, 0x8A, 0x02, 52}), Table()).outcome.status, 0);
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x05}), 65536).outcome.status, 0);
  // 49152 is 32 * 1536, the frames without the padding of their banks. The read must ask for the
  // full 65536 bytes.
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x05}), 49152).outcome.status, 2);
  // Released, it images no more.
  ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x01}), 0).outcome.status, 0);
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x05}), 65536).outcome.status, 2);
}

TEST_F(SensorTest, WithNothingQueuedTheSensorShowsNoFinger) {
  ASSERT_TRUE(OpenSwipeSensor());
  EXPECT_EQ(Status() & 0x80, 0);
  for (const auto& f : Batch()) EXPECT_TRUE(Empty(f));
}

TEST_F(SensorTest, BatchesUnpackToTheRenderedSwipeInOrder) {
  emu::SwipeSpec spec;
  spec.finger = 4;
  spec.impression = 2;
  const auto rendered = emutest::TestFrames(spec);
  ASSERT_TRUE(OpenSwipeSensor());
  Queue(spec);
  // The finger bit is up as soon as the swipe is queued, before any image read.
  EXPECT_EQ(Status() & 0x80, 0x80);
  std::vector<emu::SensorFrame> seen;
  // Three batches make 96 frames, which must cover the whole swipe. The size check that follows
  // also keeps the comparison loop inside the vector.
  for (int b = 0; b < 3; ++b) {
    for (const auto& f : Batch()) seen.push_back(f);
  }
  ASSERT_GE(seen.size(), rendered.size());
  for (size_t i = 0; i < rendered.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i], rendered[i]);
  }
  // The finger has gone; only empty frames follow.
  for (size_t i = rendered.size(); i < seen.size(); ++i) EXPECT_TRUE(Empty(seen[i]));
  EXPECT_EQ(Status() & 0x80, 0);
}

// An image read takes the sensor's time for every frame it carries, waited
// outside the drive's lock; with no frame time it answers at once.
TEST_F(SensorTest, ImageReadsTakeTheSensorsFrameTime) {
  // One row per way to the sensor and frame time. The frames per read turn a number of reads into
  // the least time they may take.
  struct Case {
    const char* road;
    uint32_t periodUs;
    int reads;
    uint32_t framesPerRead;
  };
  const Case cases[] = {
      {"scsi", 2000, 2, 32},  // 32 banks a read: at least 128 ms
      {"hub", 3000, 10, 1},   // one bank a request: at least 30 ms
      {"scsi", 0, 5, 32},
      {"hub", 0, 20, 1},
  };
  ASSERT_TRUE(OpenSwipeSensor());
  ASSERT_TRUE(OpenSession());
  // The tunnel opens the sensor in the same two steps as the SCSI commands. The low byte of the
  // parameter is the step and the high byte the table length, so 52 << 8 | 2 is 0x3402. The push
  // holds just the 52 bytes, without padding.
  ASSERT_TRUE(drive().Tunnel(0x8A, 0, 2).completed);
  ASSERT_TRUE(emutest::Push(drive(), std::vector<uint8_t>(emu::kSwipeRegisterTable, emu::kSwipeRegisterTable + 52)));
  ASSERT_TRUE(drive().Tunnel(0x8A, 52 << 8 | 2, 2).completed);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.road) + " " + std::to_string(c.periodUs) + " us");
    ASSERT_TRUE(drive().Modify([&](emu::State& s) { s.framePeriodUs = c.periodUs; }));
    // The steady clock is not moved by changes of the system time, which could otherwise fake a
    // short or long wait.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c.reads; ++i) {
      if (std::string(c.road) == "scsi") {
        ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x8A, 0x05}), 65536).outcome.status, 0);
      } else {
        ASSERT_TRUE(drive().Tunnel(0x8A, 5, 2048).completed);
      }
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const uint64_t frames = static_cast<uint64_t>(c.reads) * c.framesPerRead;
    if (c.periodUs > 0) {
      // Only a lower bound can be exact, as a busy machine may add any delay. The first row needs
      // 2 * 32 * 2000 = 128000 us. The rows without a frame time get a very wide upper bound
      // instead, 2 seconds for the last one.
      EXPECT_GE(static_cast<uint64_t>(took.count()), frames * c.periodUs);
    } else {
      // Nothing waited: far below even one frame time of a real sensor each.
      EXPECT_LT(static_cast<uint64_t>(took.count()), frames * 100000ull);
    }
  }
}

TEST_F(SensorTest, SwipesFollowEachOtherFromTheQueue) {
  emu::SwipeSpec a, b;
  a.finger = 1;
  b.finger = 2;
  ASSERT_TRUE(OpenSwipeSensor());
  Queue(a);
  Queue(b);
  std::vector<emu::SensorFrame> seen;
  for (int n = 0; n < 4; ++n) {
    for (const auto& f : Batch()) seen.push_back(f);
  }
  const auto ra = emutest::TestFrames(a), rb = emutest::TestFrames(b);
  ASSERT_GE(seen.size(), ra.size() + rb.size());
  EXPECT_TRUE(std::equal(ra.begin(), ra.end(), seen.begin()));
  // The second swipe starts at the very next frame, even in the middle of a batch. No empty frame
  // is put between the two.
  EXPECT_TRUE(std::equal(rb.begin(), rb.end(), seen.begin() + ra.size()));
  // Entries leave the queue as they are played, so nothing is shown twice.
  EXPECT_TRUE(state().swipeQueue.empty());
}

TEST_F(SensorTest, TunnelBanksCarryTheSameFrames) {
  emu::SwipeSpec spec;
  spec.finger = 7;
  const auto rendered = emutest::TestFrames(spec);
  ASSERT_TRUE(OpenSession());
  ASSERT_TRUE(drive().Tunnel(0x8A, 0, 2).completed);
  ASSERT_TRUE(emutest::Push(drive(), std::vector<uint8_t>(emu::kSwipeRegisterTable, emu::kSwipeRegisterTable + 52)));
  ASSERT_TRUE(drive().Tunnel(0x8A, 52 << 8 | 2, 2).completed);
  Queue(spec);
  for (size_t i = 0; i < rendered.size(); ++i) {
    // One request brings one bank and moves the sensor on by one frame, so the loop counter is
    // also the frame number.
    const emu::TunnelOutcome o = drive().Tunnel(0x8A, 5, 2048);
    ASSERT_TRUE(o.completed);
    ASSERT_EQ(o.reply.size(), 2048u);
    emu::PackedFrame p;
    std::memcpy(p.data(), o.reply.data(), p.size());
    EXPECT_EQ(emu::UnpackFrame(p), rendered[i]) << "bank " << i;
  }
}

TEST_F(SensorTest, NoFingerEntryShowsEmptyFramesThenTheNextSwipe) {
  emu::SwipeSpec none, finger;
  none.noFinger = true;
  finger.finger = 3;
  ASSERT_TRUE(OpenSwipeSensor());
  Queue(none);
  Queue(finger);
  // The queue is not empty here, but its first entry has no finger, and the status goes by that
  // entry.
  EXPECT_EQ(Status() & 0x80, 0);
  const auto first = Batch();
  // The empty entry has to fill this whole batch of 32 frames. The next swipe may start only after
  // it.
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), Empty));
  std::vector<emu::SensorFrame> later;
  for (int n = 0; n < 3; ++n) {
    for (const auto& f : Batch()) later.push_back(f);
  }
  EXPECT_TRUE(std::any_of(later.begin(), later.end(), [](const emu::SensorFrame& f) { return !Empty(f); }));
}

TEST_F(SensorTest, BankSensorsOpenInTheirOrderAndReadTheirSizes) {
  // The sizes of both carriers are listed because one does not follow from the other: type 2 reads
  // 45568 bytes by SCSI, which is 44.5 times its tunnel bank of 1024.
  struct Bank {
    int type;
    uint32_t scsiBytes, tunnelBytes;
  };
  for (const Bank& b :
       {Bank{1, 65536, 2048}, Bank{2, 45568, 1024}, Bank{3, 65536, 2048}, Bank{4, 61440, 1536}, Bank{5, 62464, 2048}}) {
    SCOPED_TRACE(b.type);
    EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x86, b.type}), 0).outcome.status, 2);  // not selected, no power
    // The order is select, power on, open. The open command alone has just been refused.
    ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x80, b.type}), 0).outcome.status, 0);
    ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x87, 1}), 0).outcome.status, 0);
    ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x86, b.type}), 0).outcome.status, 0);
    EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x84, b.type}), b.scsiBytes).outcome.status, 0);
    // The length must match the sensor type exactly; two bytes less are refused.
    EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x84, b.type}), b.scsiBytes - 2).outcome.status, 2);
    ASSERT_TRUE(OpenSession());
    EXPECT_TRUE(drive().Tunnel(0x84, static_cast<uint16_t>(b.type), static_cast<uint16_t>(b.tunnelBytes)).completed);
    EXPECT_FALSE(drive().Tunnel(0x84, static_cast<uint16_t>(b.type), 512).completed);
    const auto flb = emutest::RunIn(drive(), Cdb({0xCA, 0x88}), 4);
    EXPECT_EQ(flb.data[2], b.type == 5 ? 2 : 0);
    // Power off ends image reading. It also gives the next type an unpowered start, which the
    // refused open at the top of the loop relies on.
    ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x87, 0}), 0).outcome.status, 0);
    EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x84, b.type}), b.scsiBytes).outcome.status, 2);
  }
}

TEST_F(SensorTest, ReadyRegisterShowsThePoweredSensor) {
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x00, 0x90}), 2).data[1], 0);
  ASSERT_TRUE(OpenSwipeSensor());
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x00, 0x90}), 2).data[1], 2);
}

#ifdef VQ_EMU_HAVE_FINGERS
TEST_F(SensorTest, SyntheticFingersReachTheHostFrameByFrame) {
  emu::SetSwipeRenderer(nullptr);  // the real renderer
  emu::SwipeSpec spec;
  spec.finger = 12;
  spec.impression = 1;
  const std::vector<emu::SensorFrame> rendered = emu::RenderSwipe(spec);
  ASSERT_TRUE(OpenSwipeSensor());
  Queue(spec);
  std::vector<emu::SensorFrame> seen;
  // Ends because Batch adds 32 frames each time, finger or not.
  while (seen.size() < rendered.size()) {
    for (const auto& f : Batch()) seen.push_back(f);
  }
  int touched = 0;
  for (size_t i = 0; i < rendered.size(); ++i) {
    ASSERT_EQ(seen[i], rendered[i]) << "frame " << i;
    touched += !Empty(rendered[i]);
  }
  // Without this, a renderer that drew only empty frames would pass the comparison above.
  EXPECT_GT(touched, 10);
}
#endif

}  // namespace
