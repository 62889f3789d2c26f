// The hub tunnel: string-descriptor requests whose index is the command and
// whose language field is the parameter, one row per request.
#include <functional>

#include "emu_test_util.h"

namespace {

using emutest::DriveTest;

// One request and what it must lead to. A row with a null check tests only whether the request
// completes, and check is not called for a refused request.
struct TunnelCase {
  const char* name;
  std::vector<uint8_t> push;  // pushed before the request (empty: nothing)
  uint8_t command;
  uint16_t wIndex;
  uint16_t wLength;
  bool completed;
  std::function<void(const std::vector<uint8_t>&)> check;
};

// The rows run from top to bottom on one drive, and some depend on those before them. The sector
// read works on the address that the two address rows have set, 0x0203, so these three must keep
// their order. In a register read, the low byte of the parameter is the register and the high byte
// its argument: 18 << 8 | 0x20 asks register 0x20 about code 18.
std::vector<TunnelCase> Cases() {
  return {
      {"handshake again",
       {},
       0x10,
       0xAA55,
       8,
       true,
       [](const std::vector<uint8_t>& r) {
         ASSERT_EQ(r.size(), 8u);
         EXPECT_EQ(r[1], 0x20);
         EXPECT_EQ(r[2], 0x02);
       }},
      {"handshake with another parameter", {}, 0x10, 0x1234, 8, false, nullptr},
      {"data-out reset echoes its parameter",
       {},
       0x20,
       0x55AA,
       2,
       true,
       [](const std::vector<uint8_t>& r) {
         // The 16-bit parameter comes back low byte first, so 0x55AA reads AA 55.
         EXPECT_EQ(r, (std::vector<uint8_t>{0xAA, 0x55}));
       }},
      {"register read answers two bytes",
       {},
       0x30,
       0x0090,
       8,
       true,
       [](const std::vector<uint8_t>& r) { EXPECT_EQ(r.size(), 2u); }},
      {"read right of the private unit",
       {},
       0x30,
       18 << 8 | 0x20,
       8,
       true,
       [](const std::vector<uint8_t>& r) {
         EXPECT_EQ(r, (std::vector<uint8_t>{0, 0}));
       }},
      {"read right of the CD unit",
       {},
       0x30,
       16 << 8 | 0x20,
       8,
       true,
       [](const std::vector<uint8_t>& r) {
         EXPECT_EQ(r, (std::vector<uint8_t>{1, 1}));
       }},
      {"unknown register", {}, 0x30, 0x0077, 8, false, nullptr},
      {"status read", {}, 0x30, 0, 2, true, [](const std::vector<uint8_t>& r) { EXPECT_EQ(r.size(), 2u); }},
      {"capacity page",
       {},
       0x40,
       1,
       512,
       true,
       [](const std::vector<uint8_t>& r) {
         ASSERT_EQ(r.size(), 512u);
         // Value 2 of the page, the private sectors, is 122880 or 0x0001E000. It fills bytes 8 to
         // 11 high byte first, which puts E0 in byte 10.
         EXPECT_EQ(r[10], 0xE0);
       }},
      {"page read of 1024 bytes", {}, 0x40, 2, 1024, false, nullptr},
      {"page 9", {}, 0x40, 9, 512, false, nullptr},
      {"page write without a push", {}, 0x41, 4, 2, false, nullptr},
      {"page write with a short push", std::vector<uint8_t>(510, 1), 0x41, 4, 2, false, nullptr},
      {"page write", std::vector<uint8_t>(512, 7), 0x41, 4, 2, true, nullptr},
      {"sector address low",
       {},
       0x50,
       0x0203,
       4,
       true,
       [](const std::vector<uint8_t>& r) {
         // The reply is the whole 32-bit address, low byte first, unlike the numbers in the
         // capacity page.
         EXPECT_EQ(r, (std::vector<uint8_t>{0x03, 0x02, 0, 0}));
       }},
      {"sector address high",
       {},
       0x51,
       0,
       4,
       true,
       [](const std::vector<uint8_t>& r) {
         // Setting the high half leaves the low half from the row before in place.
         EXPECT_EQ(r, (std::vector<uint8_t>{0x03, 0x02, 0, 0}));
       }},
      {"sector read at the address set",
       {},
       0x52,
       0,
       512,
       true,
       [](const std::vector<uint8_t>& r) { EXPECT_EQ(std::string(r.begin() + 372, r.begin() + 382), "Q-Shell_AS"); }},
      {"sector read of 2 bytes", {}, 0x52, 0, 2, false, nullptr},
      {"sector write without a push", {}, 0x53, 0, 4, false, nullptr},
      {"command 0x70", {}, 0x70, 9, 2, true, nullptr},
      {"command 0x71", {}, 0x71, 0, 2, true, nullptr},
      {"sensor status", {}, 0x83, 0, 2, true, [](const std::vector<uint8_t>& r) { EXPECT_EQ(r[0] & 0x80, 0); }},
      {"sensor parameter block", {1, 2, 3, 0}, 0x81, 0, 2, true, nullptr},
      {"sensor parameter block with a fourth value", {1, 2, 3, 4}, 0x81, 0, 2, false, nullptr},
      {"sensor control 0x83", {0x83, 0}, 0x82, 0x0101, 2, true, nullptr},
      {"sensor control 0x55", {0x55, 0}, 0x82, 0x0101, 2, false, nullptr},
      {"image bank before the sensor is open", {}, 0x8A, 5, 2048, false, nullptr},
      {"FLB6000 status", {}, 0x88, 0, 4, true, [](const std::vector<uint8_t>& r) { EXPECT_EQ(r.size(), 4u); }},
      {"unknown command", {}, 0x63, 0, 128, false, nullptr},
      {"session close", {}, 0x11, 0x55AA, 2, true, nullptr},
  };
}

TEST_F(DriveTest, EachTunnelRequestAnswersAsItsRowSays) {
  for (const TunnelCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Opens a session for every row, also when one is already open. The sector address outlives
    // this, or the sector read row would fail.
    ASSERT_TRUE(OpenSession());
    if (!c.push.empty()) {
      ASSERT_TRUE(emutest::Push(drive(), c.push));
    }
    const emu::TunnelOutcome o = drive().Tunnel(c.command, c.wIndex, c.wLength);
    EXPECT_EQ(o.completed, c.completed);
    // The test for a check is needed, as calling an empty std::function throws. A failed ASSERT
    // inside a check leaves only that check, and the next row still runs.
    if (o.completed && c.check) {
      c.check(o.reply);
    }
  }
}

// The same page read is refused, taken and refused again, so only the session can make the
// difference.
TEST_F(DriveTest, TunnelRequestsOutsideASessionFail) {
  EXPECT_FALSE(drive().Tunnel(0x40, 2, 512).completed);
  ASSERT_TRUE(OpenSession());
  EXPECT_TRUE(drive().Tunnel(0x40, 2, 512).completed);
  ASSERT_TRUE(drive().Tunnel(0x11, 0x55AA, 2).completed);
  EXPECT_FALSE(drive().Tunnel(0x40, 2, 512).completed);
}

TEST_F(DriveTest, StatusReadTellsWhetherTheLastCommandWasTaken) {
  ASSERT_TRUE(OpenSession());
  EXPECT_FALSE(drive().Tunnel(0x40, 9, 512).completed);
  // The refused page 9 leaves a status other than zero. The good read after it must clear the
  // status, so an old error does not stick.
  EXPECT_NE(emutest::TunnelStatus(drive()), (std::vector<uint8_t>{0, 0}));
  EXPECT_TRUE(drive().Tunnel(0x40, 2, 512).completed);
  EXPECT_EQ(emutest::TunnelStatus(drive()), (std::vector<uint8_t>{0, 0}));
}

TEST_F(DriveTest, PushesLongerThanASectorAreRefused) {
  ASSERT_TRUE(OpenSession());
  ASSERT_TRUE(emutest::Push(drive(), std::vector<uint8_t>(512, 1)));
  // The buffer already holds a full sector of 512 bytes, so one more push request is refused.
  EXPECT_FALSE(drive().Tunnel(0x22, 0x0101, 2).completed);
}

TEST_F(DriveTest, SectorWrittenThroughTheTunnelReadsBackOnBothCarriers) {
  std::vector<uint8_t> sector(512);
  for (int i = 0; i < 512; ++i) sector[i] = static_cast<uint8_t>(i ^ 0x3C);
  ASSERT_TRUE(OpenSession());
  // Address and data must both be in place before request 0x53, which carries neither of them
  // itself.
  ASSERT_TRUE(drive().Tunnel(0x50, 0x0007, 4).completed);
  ASSERT_TRUE(drive().Tunnel(0x51, 0x0000, 4).completed);
  ASSERT_TRUE(emutest::Push(drive(), sector));
  ASSERT_TRUE(drive().Tunnel(0x53, 0, 4).completed);
  // The address is not set again: a write leaves it where it was, so this reads sector 7.
  const emu::TunnelOutcome back = drive().Tunnel(0x52, 0, 512);
  ASSERT_TRUE(back.completed);
  EXPECT_EQ(back.reply, sector);
  // Sector 7 once more by the SCSI command, which proves that both carriers work on the same
  // sectors.
  EXPECT_EQ(emutest::RunIn(drive(), emutest::Cdb({0xCA, 0x40, 0, 0, 0, 7, 0, 1}), 512).data, sector);
}

}  // namespace
