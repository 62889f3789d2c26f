// The sensor operations over a scripted port on the SCSI transport.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixture.h"
#include "sensor_tables.h"

namespace vqtest {
namespace {

// Drives the exported sensor calls on device 0 and judges them by the vendor blocks that reach the
// scripted port, by their payloads and by what lands in the caller's buffer. Each test starts with
// one enumerated device, transport mode 0 and an empty log, so the lists hold only what the test
// itself caused. Where only later calls count, the log is cleared again after the open. Refusals
// and drops are set on the drive before the call that must meet them.
class SensorApiTest : public FakeDriveTest {
 protected:
  void SetUp() override {
    FakeDriveTest::SetUp();
    ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
    ASSERT_EQ(TransportMode, 0);
    port->ClearLog();
  }
  void TearDown() override {
    // Ends a session the test may have left open before the base fixture is torn down.
    VQDLL_FPClose(0);
    FakeDriveTest::TearDown();
  }
  // The sub-commands of the vendor blocks sent, as "8A 00", "87 01", ...
  std::vector<std::string> VendorHeads() const {
    std::vector<std::string> heads;
    for (const auto& c : port->cdbs) {
      char t[8];
      std::snprintf(t, sizeof t, "%02X %02X", c[1], c[2]);
      // Blocks with another first byte are left out, so other SCSI commands in between do not
      // change the list.
      if (c[0] == 0xCA) heads.push_back(t);
    }
    return heads;
  }
};

using Heads = std::vector<std::string>;

TEST_F(SensorApiTest, ImageReadBeforeAnyOpenIsRefusedWithoutACommand) {
  std::vector<uint8_t> buf(65536, 0xEE);
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 0);
  EXPECT_TRUE(port->cdbs.empty());
  // The 0xEE fill is a marker: a refused read must leave the buffer as it was.
  EXPECT_EQ(buf[0], 0xEE);
}

TEST_F(SensorApiTest, SwipeSensorOpensWithInitAndItsRegisterTable) {
  ASSERT_EQ(VQDLL_FPOpen(0, vqdev::SENSOR_AUTHENTEC_SWIPE), 1);
  EXPECT_EQ(VendorHeads(), (Heads{"8A 00", "8A 02"}));
  ASSERT_EQ(port->cdbs.size(), 2u);
  EXPECT_EQ(port->cdbs[1][3], 52);  // the table's length in byte 3
  const auto& table = port->payloads[1];
  ASSERT_EQ(table.size(), 128u);
  EXPECT_EQ(0, std::memcmp(table.data(), vqdev::kAuthenTecRegisterTable, 52));
  EXPECT_EQ(table[0], 0x80);
  EXPECT_EQ(table[51], 0x25);
  // The payload is always 128 bytes, so the 76 bytes after the 52-byte table must be zero.
  for (size_t i = 52; i < table.size(); ++i) ASSERT_EQ(table[i], 0) << i;
}

// The second open sends 8A 01 before it repeats the two opening commands; the caller need not
// close in between.
TEST_F(SensorApiTest, OpeningTwiceReleasesTheSensorFirst) {
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  EXPECT_EQ(VendorHeads(), (Heads{"8A 00", "8A 02", "8A 01", "8A 00", "8A 02"}));
}

TEST_F(SensorApiTest, SwipeSensorCloseSendsOnlyTheRelease) {
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  port->ClearLog();
  EXPECT_EQ(VQDLL_FPClose(0), 1);
  EXPECT_EQ(VendorHeads(), (Heads{"8A 01"}));
  // Closed: no image without another open.
  uint8_t buf[65536];
  EXPECT_EQ(VQDLL_FPGetImage(0, buf), 0);
}

TEST_F(SensorApiTest, BankSensorClosePowersOffWaitsAndRereadsIdentity) {
  ASSERT_EQ(VQDLL_FPOpen(0, 1), 1);
  EXPECT_EQ(VendorHeads(), (Heads{"80 01", "87 01", "86 01", "82 0A", "82 01"}));
  // Payload 3 belongs to the fourth command, 82 0A, whose ten meaningful bytes are compared;
  // payload 4 belongs to 82 01.
  const std::vector<uint8_t> block(port->payloads[3].begin(), port->payloads[3].begin() + 10);
  EXPECT_EQ(block, (std::vector<uint8_t>{0x32, 0x91, 0x80, 0x06, 0x0F, 0x03, 0x0A, 0x03, 0x6E, 0x00}));
  EXPECT_EQ(port->payloads[4].size(), 32u);
  EXPECT_EQ(port->payloads[4][0], 0x82);
  port->ClearLog();
  // Two busy answers and then a ready one make the three 00 90 polls expected below, all of them
  // before the identity read 11 02.
  drive().busyPolls = 2;
  EXPECT_EQ(VQDLL_FPClose(0), 1);
  EXPECT_EQ(VendorHeads(), (Heads{"87 00", "00 90", "00 90", "00 90", "11 02"}));
}

TEST_F(SensorApiTest, CloseFailsWhenTheIdentityPageCannotBeRead) {
  ASSERT_EQ(VQDLL_FPOpen(0, 3), 1);
  // Refused only after the open, so the failure falls on the last step of the close.
  drive().refuseSub.insert(0x11);
  EXPECT_EQ(VQDLL_FPClose(0), 0);
  // The session is closed all the same.
  uint8_t buf[65536];
  EXPECT_EQ(VQDLL_FPGetImage(0, buf), 0);
}

// Sub-command 86 fails after power-on (87 01), so the open must undo that with 87 00 before it
// answers 0.
TEST_F(SensorApiTest, FailedStartPowersOffAndLeavesTheSessionClosed) {
  drive().refuseSub.insert(0x86);
  EXPECT_EQ(VQDLL_FPOpen(0, 2), 0);
  EXPECT_EQ(VendorHeads(), (Heads{"80 02", "87 01", "86 02", "87 00"}));
  uint8_t buf[65536];
  // Also drops the two 87 commands of the first open, which would spoil the count of zero at the
  // end.
  port->ClearLog();
  EXPECT_EQ(VQDLL_FPGetImage(0, buf), 0);
  EXPECT_TRUE(port->cdbs.empty());
  // A failed select or power-on ends the open there.
  drive().refuseSub = {0x80};
  EXPECT_EQ(VQDLL_FPOpen(0, 2), 0);
  EXPECT_EQ(Sent({0xCA, 0x87}), 0);
}

TEST_F(SensorApiTest, Flb6000OpensWithItsTwentyFourRegisterWrites) {
  ASSERT_EQ(VQDLL_FPOpen(0, 5), 1);
  ASSERT_EQ(port->cdbs.size(), 3u + 24u);
  for (int i = 0; i < 24; ++i) {
    // The first three commands are the start sequence, so register write i is command 3 + i, up to
    // index 26.
    const auto& c = port->cdbs[3 + i];
    EXPECT_EQ(c[1], 0x89);
    EXPECT_EQ(c[2], vqdev::kFlb6000Registers[i]) << i;
    EXPECT_EQ(c[3], vqdev::kFlb6000Values[i]) << i;
  }
  // Literal values pin both ends of the tables, which the loop only compares with the library's
  // own arrays.
  EXPECT_EQ(port->cdbs[3][2], 0x11);
  EXPECT_EQ(port->cdbs[3 + 23][3], 0x10);
}

// The call takes no count: it reads 24 entries from each array, and a null in either place is
// refused before anything is sent.
TEST_F(SensorApiTest, RegisterWritesStopAtTheFirstFailureAndNeedBothTables) {
  uint8_t regs[24], vals[24];
  for (int i = 0; i < 24; ++i) {
    regs[i] = static_cast<uint8_t>(0x10 + i);
    vals[i] = static_cast<uint8_t>(i);
  }
  EXPECT_EQ(VQDLL_FPWriteRegisters(0, regs, nullptr), 0);
  EXPECT_EQ(VQDLL_FPWriteRegisters(0, nullptr, vals), 0);
  EXPECT_TRUE(port->cdbs.empty());
  EXPECT_EQ(VQDLL_FPWriteRegisters(0, regs, vals), 1);
  EXPECT_EQ(Sent({0xCA, 0x89}), 24);
  EXPECT_EQ(port->cdbs[23][2], 0x10 + 23);
  port->ClearLog();
  // Three writes succeed and the fourth fails; the failed one is logged too, hence four sent and
  // none of the other twenty.
  drive().dropAfter = 3;
  EXPECT_EQ(VQDLL_FPWriteRegisters(0, regs, vals), 0);
  EXPECT_EQ(Sent({0xCA, 0x89}), 4);
}

TEST_F(SensorApiTest, SwipeBatchFrameIsTheHeadOfItsBank) {
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  port->ClearLog();
  std::vector<uint8_t> buf(65536, 0xEE);
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  EXPECT_EQ(VendorHeads(), (Heads{"8A 05"}));
  // Frames lie back to back, 1536 bytes each: frame 2 starts at 3072 and the last one ends at
  // 49152.
  for (int i = 0; i < 32; ++i)
    for (uint32_t j = 0; j < 1536; ++j)
      ASSERT_EQ(buf[1536 * i + j], FakeBankByte(i, j)) << "frame " << i << " byte " << j;
  // Nothing is written past the 32 frames.
  for (size_t k = 49152; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xEE) << k;
}

TEST_F(SensorApiTest, FailedSwipeImageReadAnswersZero) {
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  // With 0 no further command gets through, so the image read fails at its first one.
  drive().dropAfter = 0;
  std::vector<uint8_t> buf(65536);
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 0);
}

// One sensor type and the number of bytes its image read must fill.
struct BankRead {
  int type;
  uint32_t bytes;
};

// The parameter interface is added separately because the base fixture is not parameterised
// itself.
class SensorBankReads : public SensorApiTest, public ::testing::WithParamInterface<BankRead> {};

TEST_P(SensorBankReads, OneBankReadOfTheTypesLength) {
  const BankRead r = GetParam();
  ASSERT_EQ(VQDLL_FPOpen(0, r.type), 1);
  port->ClearLog();
  // Types 1 and 3 fill all 65536 bytes, so the extra 16 keep the marker byte checked after the
  // image inside the buffer.
  std::vector<uint8_t> buf(65536 + 16, 0xEE);
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  // The type is also the bank number in the command, so type 2 must send CA 84 02 exactly once.
  const int reads = Sent({0xCA, 0x84, static_cast<uint8_t>(r.type)});
  EXPECT_EQ(reads, 1);
  for (uint32_t j = 0; j < r.bytes; ++j) ASSERT_EQ(buf[j], FakeBankByte(r.type, j)) << j;
  EXPECT_EQ(buf[r.bytes], 0xEE);
  // The FLB6000 reports ready before its bank is read.
  EXPECT_EQ(Sent({0xCA, 0x88}), r.type == 5 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Types, SensorBankReads,
                         ::testing::Values(BankRead{1, 65536}, BankRead{2, 45568}, BankRead{3, 65536},
                                           BankRead{4, 61440}, BankRead{5, 62464}));

// An open session is not enough: the image read must also know the type, and refuses before it
// sends a command.
TEST_F(SensorApiTest, ATypeOutsideTheTableReadsNothing) {
  ASSERT_EQ(VQDLL_FPOpen(0, 7), 1);  // the fake drive takes any select
  port->ClearLog();
  uint8_t buf[65536];
  EXPECT_EQ(VQDLL_FPGetImage(0, buf), 0);
  EXPECT_TRUE(port->cdbs.empty());
}

// No sensor is opened here; the wait works without a session and must stop by itself when the
// status stays 0x00.
TEST_F(SensorApiTest, FingerWaitGivesUpAfterFiveStatusReads) {
  drive().sensorStatus = 0x00;
  EXPECT_EQ(VQDLL_FPWaitFinger(0), 0);
  EXPECT_EQ(VendorHeads(), (Heads{"83 00", "83 00", "83 00", "83 00", "83 00"}));
}

TEST_F(SensorApiTest, FingerWaitSignalsAndReadsTheFirstBank) {
  drive().sensorStatus = 0x81;
  EXPECT_EQ(VQDLL_FPWaitFinger(0), 1);
  EXPECT_EQ(VendorHeads(), (Heads{"83 00", "82 01", "84 01"}));
  ASSERT_EQ(port->cdbs.size(), 3u);
  // The same 82 01 command carries a block starting with 0x83 here, but with 0x82 when type 1 is
  // opened.
  EXPECT_EQ(port->payloads[1][0], 0x83);
  // The bank read takes 2048 bytes.
  EXPECT_EQ(Sent({0xCA, 0x84, 0x01}), 1);
}

TEST_F(SensorApiTest, ParameterAndConfigurationBlocks) {
  const uint8_t p[3] = {7, 8, 9};
  EXPECT_EQ(VQDLL_FPSetParameter(0, p), 1);
  ASSERT_EQ(port->cdbs.size(), 1u);
  EXPECT_EQ(port->cdbs[0][1], 0x81);
  // The three parameter bytes go straight into command bytes 2 to 4.
  EXPECT_EQ(port->cdbs[0][2], 7);
  EXPECT_EQ(port->cdbs[0][3], 8);
  EXPECT_EQ(port->cdbs[0][4], 9);
  EXPECT_EQ(VQDLL_FPSetParameter(0, nullptr), 0);

  port->ClearLog();
  EXPECT_EQ(VQDLL_FPSetConfig(0, nullptr), 0);
  EXPECT_TRUE(port->cdbs.empty());
  // Answers 1 even when the sensor refuses both commands.
  drive().refuseSub.insert(0x82);
  EXPECT_EQ(VQDLL_FPSetConfig(0, vqdev::kType1ConfigBlock), 1);
  // Both blocks share sub-command 82, so both are refused; the second is still sent after the
  // first fails.
  EXPECT_EQ(VendorHeads(), (Heads{"82 0A", "82 01"}));
}

}  // namespace
}  // namespace vqtest
