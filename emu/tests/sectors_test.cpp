// The raw sector space: private sectors at its start, the LUNs after them,
// the bounds of both carriers and the capacity page that tells them.
#include "emu_test_util.h"

namespace {

using emutest::Cdb;
using emutest::DriveTest;

// The sector number goes out high byte first in bytes 2 to 5 and the count in bytes 6 and 7.
// Sector 262140 with count 4 becomes 00 03 FF FC, then 00 04.
std::vector<uint8_t> SectorCdb(int sub, uint32_t lba, uint16_t count) {
  return Cdb(
      {0xCA, sub, int(lba >> 24), int(lba >> 16 & 255), int(lba >> 8 & 255), int(lba & 255), count >> 8, count & 255});
}

// The factor 31 is odd, so 256 neighbouring bytes all differ, and the seed shifts the whole run:
// Pattern(512, 9) begins 9, 40, 71.
std::vector<uint8_t> Pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

// Reads the page anew on each call, so a value taken after a slot change shows the new layout.
// Value i is a big-endian 32-bit number at byte 4 * i.
uint32_t CapacityValue(emu::Drive& d, int i) {
  const auto page = emutest::RunIn(d, Cdb({0xCA, 0x11, 1}), 512).data;
  return uint32_t(page[4 * i]) << 24 | uint32_t(page[4 * i + 1]) << 16 | uint32_t(page[4 * i + 2]) << 8 |
         page[4 * i + 3];
}

// Splits the sector number over two requests, fills the push buffer and only then asks for the
// write. Sector 122879 is 0x1DFFF, sent as 0xDFFF and 1. The chain stops at the first refusal, and
// the caller must have opened a session.
bool TunnelWrite(emu::Drive& d, uint32_t lba, const std::vector<uint8_t>& sector) {
  return d.Tunnel(0x50, static_cast<uint16_t>(lba), 4).completed &&
         d.Tunnel(0x51, static_cast<uint16_t>(lba >> 16), 4).completed && emutest::Push(d, sector) &&
         d.Tunnel(0x53, 0, 4).completed;
}

TEST_F(DriveTest, CapacityPageTellsTheDriveAndItsSlots) {
  EXPECT_EQ(CapacityValue(drive(), 1), 262144u);
  EXPECT_EQ(CapacityValue(drive(), 2), 122880u);
  EXPECT_EQ(CapacityValue(drive(), 3), 16384u);
  // The remainder is 122880 again, so these slots fill the drive and the fourth one in the next
  // line has to be 0.
  EXPECT_EQ(CapacityValue(drive(), 4), 262144u - 122880u - 16384u);
  EXPECT_EQ(CapacityValue(drive(), 5), 0u);
}

TEST_F(DriveTest, TheTunnelReachesThePrivateSectorsOnly) {
  ASSERT_TRUE(OpenSession());
  const auto sector = Pattern(512, 9);
  EXPECT_TRUE(TunnelWrite(drive(), 122879, sector));
  EXPECT_FALSE(TunnelWrite(drive(), 122880, sector));
  // 265536 is 0x40D40. Its low half alone, 0x0D40, would be a private sector, so this also fails
  // if the high half gets lost.
  EXPECT_FALSE(TunnelWrite(drive(), 0x00010000u + 200000u, sector));
  EXPECT_EQ(emutest::RunIn(drive(), SectorCdb(0x40, 122879, 1), 512).data, sector);
  // The refused write left LUN 0's first sector alone.
  EXPECT_EQ(emutest::RunIn(drive(), SectorCdb(0x40, 122880, 1), 512).data, std::vector<uint8_t>(512, 0));
}

TEST_F(DriveTest, VendorSectorCommandsReachTheWholeDriveAndNoFurther) {
  const auto data = Pattern(4 * 512, 3);
  EXPECT_EQ(emutest::RunOut(drive(), SectorCdb(0x41, 262140, 4), data).outcome.status, 0);
  EXPECT_EQ(emutest::RunIn(drive(), SectorCdb(0x40, 262140, 4), 2048).data, data);
  // Four sectors from 262141 end one past the last sector, 262143. The command is refused as a
  // whole, with SCSI's sense code for an address out of range.
  const auto beyond = emutest::RunOut(drive(), SectorCdb(0x41, 262141, 4), data);
  EXPECT_EQ(beyond.outcome.status, 2);
  EXPECT_EQ(beyond.asc(), 0x21);
  // Nothing of the refused write landed.
  EXPECT_EQ(emutest::RunIn(drive(), SectorCdb(0x40, 262140, 4), 2048).data, data);
}

TEST_F(DriveTest, LargestSingleTransferCarriesAllItsSectors) {
  // 65535 is the largest count the two CDB bytes hold, 33553920 bytes in all. From sector 1000 the
  // transfer ends at 66534, still inside the private space.
  const auto data = Pattern(65535u * 512u, 5);
  ASSERT_EQ(emutest::RunOut(drive(), SectorCdb(0x41, 1000, 65535), data).outcome.status, 0);
  EXPECT_EQ(emutest::RunIn(drive(), SectorCdb(0x40, 1000, 65535), 65535u * 512u).data, data);
}

TEST_F(DriveTest, LunDataLiesAfterThePrivateSectorsInSlotOrder) {
  // READ(10) of LUN 0 block 1 is raw sectors 4..7 after the private space.
  const auto data = Pattern(2048, 11);
  ASSERT_EQ(emutest::RunOut(drive(), SectorCdb(0x41, 122880 + 4, 4), data).outcome.status, 0);
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0x28, 0, 0, 0, 0, 1, 0, 0, 1}, false), 2048).data, data);
}

TEST_F(DriveTest, NewSlotsMoveTheBoundsAndMarkTheLunFoldersStale) {
  // Slot s has its own command, 0x21 + s, and its own filler length: 65536, 49152, 32768 and 16384
  // bytes for slots 0 to 3.
  auto slot = [&](int s, uint32_t n) {
    return emutest::RunOut(drive(),
                           Cdb({0xCA, 0x21 + s, int(n >> 24), int(n >> 16 & 255), int(n >> 8 & 255), int(n & 255), 3}),
                           std::vector<uint8_t>(65536 - 16384 * s, 0x5A))
        .outcome;
  };
  EXPECT_FALSE(state().viewsStale);
  ASSERT_EQ(slot(0, 1024).status, 0);
  EXPECT_EQ(CapacityValue(drive(), 2), 1024u);
  EXPECT_TRUE(state().viewsStale);
  // The slots never add up to more than the drive.
  const auto tooBig = slot(3, 262144 - 1024 - 16384 - 122880 + 1);
  // The other slots hold 1024 + 16384 + 122880 = 140288 sectors, which leaves 121856. One more is
  // refused, and exactly that many is taken below.
  EXPECT_EQ(tooBig.status, 2);
  EXPECT_EQ(CapacityValue(drive(), 5), 0u);
  EXPECT_EQ(slot(3, 262144 - 1024 - 16384 - 122880).status, 0);
  // Filler of the wrong size or content, or another value byte: refused.
  const auto wrongFiller =
      emutest::RunOut(drive(), Cdb({0xCA, 0x22, 0, 0, 0x10, 0, 3}), std::vector<uint8_t>(65536, 0x5A));
  EXPECT_EQ(wrongFiller.outcome.status, 2);
  auto filler = std::vector<uint8_t>(49152, 0x5A);
  filler[100] = 0;
  EXPECT_EQ(emutest::RunOut(drive(), Cdb({0xCA, 0x22, 0, 0, 0x10, 0, 3}), filler).outcome.status, 2);
  EXPECT_EQ(
      emutest::RunOut(drive(), Cdb({0xCA, 0x22, 0, 0, 0x10, 0, 2}), std::vector<uint8_t>(49152, 0x5A)).outcome.status,
      2);
  // Slot 1 still has its old size, not the 4096 (0x1000) that the three refused commands carried.
  EXPECT_EQ(CapacityValue(drive(), 3), 16384u);
}

TEST_F(DriveTest, RawPagesCarrySectorDataAndSpareBytes) {
  const auto sector = Pattern(512, 21);
  ASSERT_EQ(emutest::RunOut(drive(), SectorCdb(0x41, 40, 1), sector).outcome.status, 0);
  // A raw page is 528 bytes, 512 of data and 16 spare. The page count is the single byte 6 here,
  // where SectorCdb puts the high byte of its count.
  const auto page = emutest::RunIn(drive(), Cdb({0xCA, 0x52, 0, 0, 0, 40, 1}), 528).data;
  EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 512), sector);
  EXPECT_EQ(std::vector<uint8_t>(page.begin() + 512, page.end()), std::vector<uint8_t>(16, 0xFF));
}

}  // namespace
