// The device API over a scripted port, on the NT road the test process
// reports (Wine's default: NT with minor version 1).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "scsi_device_manager.h"

namespace vqtest {
namespace {

using ApiTest = FakeDriveTest;

TEST_F(ApiTest, AdministratorEnumeratesOverPassThrough) {
  drive().letters = "CZ";  // two LUNs answering with one identity byte
  // Both letters answer the probe with the same identity byte and are merged into one device, so
  // the count is 1 while the letter string has two entries.
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  EXPECT_EQ(TransportMode, 0);
  char letters[8];
  // Filling with x first proves that the terminator after the two letters is written by the call.
  std::memset(letters, 'x', sizeof letters);
  EXPECT_EQ(VQDLL_GetDriveLetters(0, letters), 2);
  EXPECT_STREQ(letters, "CZ");
  // The probe goes without the letters in bytes 14-15.
  ASSERT_FALSE(port->cdbs.empty());
  const auto& probe = port->cdbs.front();
  EXPECT_EQ(probe[0], 0xF5);
  EXPECT_EQ(probe[14], 0);
  EXPECT_EQ(probe[15], 0);
  // The second letter's handle is closed; the first stays open.
  const int probed = port->Find("cdb F5 00 00");
  ASSERT_GE(probed, 0);
  EXPECT_GT(port->Find("close Z", probed), probed);
  EXPECT_EQ(port->Find("close C", probed), -1);
  // No device at an index, or a negative index, is answered with 0.
  EXPECT_EQ(VQDLL_GetDriveLetters(1, letters), 0);
  EXPECT_EQ(VQDLL_GetDriveLetters(-1, letters), 0);
}

TEST_F(ApiTest, DifferentIdentityBytesAreDifferentDevices) {
  port->drives.emplace_back();
  drive(1).letters = "Z";
  // Another identity byte is what separates the second drive from the first; its letter alone
  // would not.
  drive(1).identity = 0x43;
  ASSERT_EQ(VQDLL_EnumerateDevices(), 2);
  char letters[8];
  EXPECT_EQ(VQDLL_GetDriveLetters(1, letters), 1);
  EXPECT_STREQ(letters, "Z");
  port->ClearLog();
  VQDLL_CloseDevices();
  // Each of the two devices is flushed and closed once. The log was cleared first, so handles
  // dropped during enumeration are not counted.
  EXPECT_EQ(port->Count("close"), 2);
  EXPECT_EQ(port->Count("flush"), 2);
}

TEST_F(ApiTest, PlainUserGetsTheHubTunnel) {
  // Refusing to open the volume stands in for a user without administrator rights.
  port->refuseOpen = "C";
  EXPECT_EQ(VQDLL_EnumerateDevices(), 0);
  // The mode changes to the tunnel even though no device was found there, and later calls go by
  // this mode.
  EXPECT_EQ(TransportMode, 1);
  // No host controller interface listed: the old controller names are tried.
  EXPECT_GE(port->Find("open \\\\.\\HCD0"), 0);
  // The names run from 0 to 9; a tenth step would show up as HCD10 below.
  EXPECT_GE(port->Find("open \\\\.\\HCD9"), 0);
  EXPECT_EQ(port->Find("open \\\\.\\HCD10"), -1);
  // The tunnel does not run SCSI blocks or re-layouts.
  uint8_t block[16] = {0xCA, 0x70};
  EXPECT_EQ(VQDLL_SendSCSICommand(0, block, nullptr, 0, nullptr, 0), 0);
  vqdev::LunLayout layout{};
  layout.totalKB = 1000;
  // -1 tells a wrong transport apart from a refused layout, which gives -6.
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -1);
  EXPECT_EQ(port->Count("cdb"), 0);
  // Each enumeration chooses the transport afresh, so a volume that opens again brings mode 0
  // back.
  port->refuseOpen.clear();
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  EXPECT_EQ(TransportMode, 0);
  // And the pass-through road does not run tunnel requests.
  const uint8_t req[5] = {0x10, 0x55, 0xAA, 8, 0};
  uint8_t reply[8];
  uint16_t got = 7;
  EXPECT_EQ(VQDLL_SendHubRequest(0, req, reply, sizeof reply, &got), 0);
  EXPECT_EQ(VQDLL_SetHubDelay(20), 0);
  char key[64];
  EXPECT_EQ(VQDLL_GetDriverKeyName(0, key), 0);
}

TEST_F(ApiTest, PresenceCheckEnumeratesWhenNothingIsListed) {
  drive().SetPrivateSectorCount(8);
  // No enumeration yet: the first call lists the drive itself.
  uint8_t buf[512];
  // The mode is a global and may still be 1 from an earlier test, so it is set by hand here.
  TransportMode = 0;
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 1, buf), 1);
  EXPECT_GE(port->Find("open C"), 0);
  // The presence check answers 0 for every index without a drive, negative ones included, and
  // reaches no entry of the device list with them.
  EXPECT_EQ(VQDLL_ReadPrivateSectors(1, 0, 1, buf), 0);  // no second drive
  EXPECT_EQ(VQDLL_ReadPrivateSectors(16, 0, 1, buf), 0);
  EXPECT_EQ(VQDLL_ReadPrivateSectors(-1, 0, 1, buf), 0);
}

TEST_F(ApiTest, PrivateSectorsRoundTripAndWriteBound) {
  // The space holds sectors 0 to 15, which sets the bounds used below.
  drive().SetPrivateSectorCount(16);
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  std::vector<uint8_t> out(4 * 512), in(4 * 512);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
  // lba + count equal to the space: accepted.
  ASSERT_EQ(VQDLL_WritePrivateSectors(0, 12, 4, out.data()), 1);
  ASSERT_EQ(VQDLL_ReadPrivateSectors(0, 12, 4, in.data()), 1);
  EXPECT_EQ(in, out);
  // Looking into the drive's own storage shows that the data landed at sector 12; a write and a
  // read that were both shifted would still agree with each other.
  EXPECT_EQ(0, std::memcmp(drive().priv.data() + 12 * 512, out.data(), out.size()));

  port->ClearLog();
  // One sector more: refused before any write is sent.
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 13, 4, out.data()), 0);
  EXPECT_EQ(Sent({0xCA, 0x41}), 0);
  // A range that wraps around 32 bits is refused the same way.
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 0xFFFFFFFFu, 2, out.data()), 0);
  EXPECT_EQ(Sent({0xCA, 0x41}), 0);

  port->ClearLog();
  // A count of 0 is an error here and not an empty success, and it is settled before the drive is
  // asked anything.
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 0, in.data()), 0);
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 0, 0, out.data()), 0);
  EXPECT_EQ(port->Count("cdb"), 0);
  // More than one command can carry is refused rather than cut short.
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 0x10000, in.data()), 0);
  EXPECT_EQ(port->Count("cdb"), 0);
}

TEST_F(ApiTest, WriteBoundFollowsTheCapacityPageReadFresh) {
  drive().SetPrivateSectorCount(16);
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  uint8_t sector[512] = {1};
  EXPECT_EQ(VQDLL_GetPrivateSectorCount(0), 16u);
  // Byte 11 is the lowest byte of the private count. Changing it behind the library's back shows
  // that the limit is read for each write and not remembered from enumeration: sector 8 now ends
  // at 9, over the limit, while sector 7 ends at 8.
  drive().pages[1][11] = 8;  // the drive now reports 8
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 8, 1, sector), 0);
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 7, 1, sector), 1);
}

TEST_F(ApiTest, PagesAndTheirFields) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  // The private count is value 2, in bytes 8-11: 00 01 E0 00 is 122880.
  drive().pages[1][8] = 0x00;
  drive().pages[1][9] = 0x01;
  drive().pages[1][10] = 0xE0;
  drive().pages[1][11] = 0x00;
  // Value 5 lies in bytes 20-23; the two bytes left at zero fall in its middle.
  drive().pages[1][20] = 0x7F;
  drive().pages[1][23] = 0x01;
  EXPECT_EQ(VQDLL_GetPrivateSectorCount(0), 122880u);
  EXPECT_EQ(VQDLL_GetTotalSectors(0), 262144u);
  EXPECT_EQ(VQDLL_GetCapacityValue5(0), 0x7F000001u);
  EXPECT_EQ(VQDLL_GetCapacityValue3(0), 0u);

  drive().pages[2][95] = 2;
  EXPECT_EQ(VQDLL_GetLunCount(0), 3);
  // The count is byte 95 plus one but at most 3, so 7 gives the same answer as 2.
  drive().pages[2][95] = 7;
  EXPECT_EQ(VQDLL_GetLunCount(0), 3);
  drive().pages[2][95] = 1;
  EXPECT_EQ(VQDLL_GetLunCount(0), 2);

  drive().pages[2][200] = 0x99;
  uint8_t page[512] = {};
  ASSERT_EQ(VQDLL_ReadDeviceConfig(0, page), 1);
  EXPECT_EQ(page[200], 0x99);
  // The page number takes one byte in the command, so 256 would turn into page 0 if it were passed
  // on.
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 256, page), 0);
}

TEST_F(ApiTest, NameSlots) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  // The marker fill shows that only one slot changes although the drive takes whole pages: the
  // page has to be read, altered and written back.
  std::memset(drive().pages[4], 0x33, 512);
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  ASSERT_EQ(VQDLL_WriteName(0, 3, forty.c_str()), 1);
  // Slot 3 starts at 256 + 3 * 32 = 352, and the 40 characters are cut to 32.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(drive().pages[4] + 256 + 96), 32), forty.substr(0, 32));
  EXPECT_EQ(drive().pages[4][256 + 128], 0x33);  // slot 4 untouched
  uint8_t name[32];
  ASSERT_EQ(VQDLL_ReadName(0, 3, name), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 32), forty.substr(0, 32));

  port->ClearLog();
  // The slot is checked before anything is sent, so not even a ready poll appears in the log.
  EXPECT_EQ(VQDLL_WriteName(0, 8, "x"), 0);
  EXPECT_EQ(VQDLL_ReadName(0, 8, name), 0);
  EXPECT_EQ(port->Count("cdb"), 0);
}

TEST_F(ApiTest, WriteIdentityKeepsWhatItIsNotGiven) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  // Markers in bytes 4 and 7 must survive, because a record whose identifiers are 0 leaves bytes
  // 4-7 as the drive has them.
  std::memset(drive().pages[2], 0x20, 512);
  drive().pages[2][4] = 0x12;
  drive().pages[2][7] = 0x34;
  vqdev::IdentityRecord id{};
  std::strcpy(id.lunVendor[0], "VQ");
  std::strcpy(id.product, "Stick");
  ASSERT_EQ(VQDLL_WriteIdentity(0, &id), 1);
  const uint8_t* p = drive().pages[2];
  EXPECT_EQ(p[4], 0x12);
  EXPECT_EQ(p[7], 0x34);
  // The vendor text of LUN 0 is padded with blanks to 8 and stored in adjacent bytes, while the
  // product text below takes every second byte from 29.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 96 + 8), 8), "VQ      ");
  const char* product = "Stick           ";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[29 + 2 * i], product[i]) << i;

  // The old page must come from the drive first, so a write to a dropped drive fails and does not
  // send a page made up from the record alone.
  drive().dropped = true;
  EXPECT_EQ(VQDLL_WriteIdentity(0, &id), 0);
}

TEST_F(ApiTest, AccessCodesOfTheRightQueries) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  port->ClearLog();
  // Only the read right of area 1 is open. Its code is 16 + 2 * 1 = 18, so the other three queries
  // must give 0.
  drive().open[18] = 1;
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 0), 0);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 0), 0);
  // Exactly one block per query: register reads are not preceded by a ready poll, and the
  // comparisons by position below rely on that.
  ASSERT_EQ(port->cdbs.size(), 4u);
  EXPECT_EQ(port->cdbs[0][3], 18);
  EXPECT_EQ(port->cdbs[1][3], 19);
  EXPECT_EQ(port->cdbs[2][3], 16);
  EXPECT_EQ(port->cdbs[3][3], 17);
  // Byte 2 names the register, the same for all four, and only the code in byte 3 differs. The
  // signature in the last two bytes is on every block that goes out.
  for (const auto& c : port->cdbs) {
    EXPECT_EQ(c[2], 0x20);
    EXPECT_EQ(c[14], 'V');
    EXPECT_EQ(c[15], 'Q');
  }
  // These queries use register 0x22 and answer 1 only when the value is zero, the reverse of the
  // open queries.
  drive().status22 = 0;
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 1);
  drive().status22 = 4;
  EXPECT_EQ(VQDLL_IsWriteStatusClear(0, 1), 0);
  EXPECT_EQ(port->cdbs.back()[2], 0x22);
  EXPECT_EQ(port->cdbs.back()[3], 19);
}

TEST_F(ApiTest, VerifyUnlockChangeLock) {
  drive().keys[18] = "1234";
  drive().keys[19] = "1234";
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  // Verifying only compares the key: the right one gives 1, yet the area stays closed as the next
  // lines show.
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, "9999"), 0);
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, "1234"), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);

  port->ClearLog();
  ASSERT_EQ(VQDLL_UnlockRead(0, 1, "1234"), 1);
  // The volume is opened afresh after the unlock command.
  const int key = port->Find("cdb CA 30 12");
  const int closed = port->Find("close C");
  const int reopened = port->Find("open C");
  ASSERT_GE(key, 0);
  EXPECT_GT(closed, key);
  EXPECT_GT(reopened, closed);
  // The first thing on the new handle is a probe, so the drive is identified again before it is
  // used.
  EXPECT_EQ(port->log[reopened + 1], "cdb F5 00 00");
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);

  // A refused unlock still reopens, and answers 0.
  port->ClearLog();
  // The reopening does not depend on the key being right, so the device has a fresh handle after a
  // failure too.
  EXPECT_EQ(VQDLL_UnlockWrite(0, 1, "0000"), 0);
  EXPECT_GE(port->Find("open C"), 0);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);

  ASSERT_EQ(VQDLL_ChangeWriteKey(0, 1, "1234", "secret"), 1);
  EXPECT_EQ(drive().keys[19], "secret");
  // The old key was replaced two lines above, so 1234 is no longer accepted as proof and "other"
  // is not stored.
  EXPECT_EQ(VQDLL_ChangeWriteKey(0, 1, "1234", "other"), 0);
  ASSERT_EQ(VQDLL_UnlockWrite(0, 1, "secret"), 1);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 1);

  // NT with minor version 1: the lock goes without flushing the volume.
  port->ClearLog();
  // Asserted first because the steps around a lock depend on the system kind; on another one the
  // zero counts below need not hold.
  ASSERT_EQ(vqdev::ScsiManager().OsKind(), vqdev::kOsNtMinor1);
  ASSERT_EQ(VQDLL_LockRead(0, 1), 1);
  ASSERT_EQ(VQDLL_LockWrite(0, 1), 1);
  EXPECT_EQ(port->Count("dismount"), 0);
  EXPECT_EQ(port->Count("lock"), 0);
  EXPECT_EQ(port->Count("flush"), 0);
  // One lock command per right, each naming its own code, with 1 in the byte after it.
  EXPECT_EQ(Sent({0xCA, 0x31, 18, 1}), 1);
  EXPECT_EQ(Sent({0xCA, 0x31, 19, 1}), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);
}

TEST_F(ApiTest, KeyBlocksOnTheWire) {
  drive().keys[19] = "";
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  // Radizav's factory key: an empty old key.
  ASSERT_EQ(VQDLL_ChangeWriteKey(0, 1, "", "abc"), 1);
  EXPECT_EQ(drive().keys[19], "abc");
  port->ClearLog();
  // Sixteen characters fit; seventeen are refused with nothing sent.
  EXPECT_EQ(VQDLL_ChangeWriteKey(0, 1, "abc", "ABCDEFGHIJKLMNOP"), 1);
  EXPECT_EQ(drive().keys[19], "ABCDEFGHIJKLMNOP");
  port->ClearLog();
  // The log is empty at this point, so the zero count below covers all three refusals: a long new
  // key, a long key to verify and a null key.
  EXPECT_EQ(VQDLL_ChangeWriteKey(0, 1, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQ"), 0);
  EXPECT_EQ(VQDLL_VerifyWriteKey(0, 1, "ABCDEFGHIJKLMNOPQ"), 0);
  EXPECT_EQ(VQDLL_UnlockWrite(0, 1, nullptr), 0);
  EXPECT_EQ(port->Count("cdb"), 0);
  EXPECT_EQ(drive().keys[19], "ABCDEFGHIJKLMNOP");
}

TEST_F(ApiTest, ReadyWaitGivesUpAfterItsBound) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  port->ClearLog();
  // Any negative number keeps the drive busy for the whole test; a positive one counts down.
  drive().busyPolls = -1;  // busy for good
  uint8_t page[512];
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 1, page), 0);
  // 50 polls, three TEST UNIT READY, one last poll; the page is never asked.
  EXPECT_EQ(Sent({0xCA, 0x00, 0x90}), 51);
  EXPECT_EQ(Sent({0x00, 0x00, 0x00}), 3);
  EXPECT_EQ(Sent({0xCA, 0x11}), 0);
}

TEST_F(ApiTest, ReadyWaitWaitsForABusyDrive) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  port->ClearLog();
  drive().busyPolls = 3;
  uint8_t page[512];
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 1, page), 1);
  // Three busy answers and the fourth ready one. The wait ends there, so no TEST UNIT READY is
  // needed.
  EXPECT_EQ(Sent({0xCA, 0x00, 0x90}), 4);
  EXPECT_EQ(Sent({0x00, 0x00, 0x00}), 0);
  // Register reads and plain commands go without the wait.
  port->ClearLog();
  // With a drive that never gets ready, these calls can only return at once if they skip the wait.
  // The 0 of the first is the real state of the right, not a failure.
  drive().busyPolls = -1;
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_SendCommand70(0, 1), 1);
  EXPECT_EQ(Sent({0xCA, 0x00, 0x90}), 0);
}

TEST_F(ApiTest, DroppedDriveAnswersZeroEverywhere) {
  drive().keys[18] = "1234";
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  uint8_t sector[512] = {};
  // A successful read first, so the zeros below come from the drop and not from the setup.
  ASSERT_EQ(VQDLL_ReadPrivateSectors(0, 0, 1, sector), 1);
  drive().dropAfter = 2;  // drops in the middle of the unlock
  EXPECT_EQ(VQDLL_UnlockRead(0, 1, "1234"), 0);
  EXPECT_TRUE(drive().dropped);
  uint8_t page[512];
  uint8_t info[8];
  uint8_t v = 0;
  char letters[8];
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 1, sector), 0);
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 0, 1, sector), 0);
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 2, page), 0);
  EXPECT_EQ(VQDLL_WriteConfigPage(0, 4, page), 0);
  // A page that was read gives at least 1, so 0 LUNs can only mean that the read failed.
  EXPECT_EQ(VQDLL_GetLunCount(0), 0);
  EXPECT_EQ(VQDLL_GetTotalSectors(0), 0u);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 0);
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, "1234"), 0);
  EXPECT_EQ(VQDLL_UnlockRead(0, 1, "1234"), 0);
  EXPECT_EQ(VQDLL_ChangeReadKey(0, 1, "1234", "5"), 0);
  EXPECT_EQ(VQDLL_LockRead(0, 1), 0);
  EXPECT_EQ(VQDLL_GetDeviceInfo(0, info), 0);
  EXPECT_EQ(VQDLL_SendCommand70(0, 1), 0);
  EXPECT_EQ(VQDLL_ReadCommand71(0, &v), 0);
  EXPECT_EQ(VQDLL_ReadName(0, 0, page), 0);
  EXPECT_EQ(VQDLL_WriteName(0, 0, "x"), 0);
  vqdev::LunLayout layout{};
  layout.totalKB = 1000;
  // This call reports failure with a negative number, so a plain test for non-zero would take it
  // for success.
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -6);
  // Enumerating again finds nothing.
  EXPECT_EQ(VQDLL_EnumerateDevices(), 0);
  // The new enumeration empties the list, and index 0 no longer names a device.
  EXPECT_EQ(VQDLL_GetDriveLetters(0, letters), 0);
}

TEST_F(ApiTest, PlainCommandsAndRawBlocks) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  uint8_t v = 0;
  ASSERT_EQ(VQDLL_ReadCommand71(0, &v), 1);
  EXPECT_EQ(v, 0x5A);
  EXPECT_EQ(VQDLL_SendCommand72(0, 9), 1);
  uint8_t info[8] = {};
  ASSERT_EQ(VQDLL_GetDeviceInfo(0, info), 1);
  EXPECT_EQ(info[0], 0xA0);
  EXPECT_EQ(info[7], 0xA7);

  port->ClearLog();
  // A hand-made read of configuration page 2, with 512 bytes coming back.
  uint8_t block[16] = {0xCA, 0x11, 0x02};
  block[14] = 'x';
  block[15] = 'y';
  uint8_t page[512] = {};
  drive().pages[2][9] = 0x77;
  ASSERT_EQ(VQDLL_SendSCSICommand(0, block, page, 512, nullptr, 0), 1);
  EXPECT_EQ(page[9], 0x77);
  // Only the given block is sent, with no ready poll in front. A caller of raw commands has to
  // wait for the drive itself.
  ASSERT_EQ(port->cdbs.size(), 1u);
  EXPECT_EQ(port->cdbs[0][14], 'V');
  EXPECT_EQ(port->cdbs[0][15], 'Q');
  // The signature goes into a copy, so the same block can be used again.
  EXPECT_EQ(block[14], 'x');  // the caller's block is left as given
}

TEST_F(ApiTest, WaitDriveLetter) {
  drive().letters = "CZ";
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  // Unsigned tick values are subtracted below, which stays right when the counter wraps to 0.
  const DWORD start = GetTickCount();
  // LUN numbers start at 0, so with two letters 2 is already out of range and is refused without
  // waiting.
  EXPECT_EQ(VQDLL_WaitDriveLetter(0, 2), 0);  // lun equal to the count
  EXPECT_LT(GetTickCount() - start, 250u) << "answered without waiting";
  EXPECT_EQ(VQDLL_WaitDriveLetter(0, 1), 1);  // Z: is present
}

// --- re-layout ------------------------------------------------------------------

struct WriterCalls {
  // The counts live outside the writer because its ownership passes to whoever called the factory,
  // and the test never holds the object.
  int made = 0;
  int setLayout = 0;
  // -1 stands for not called yet, since 0 could be an argument.
  int reserveSlot0 = -1;
  int runs = 0;
  bool accept = true;
} g_writer;

class RecordingWriter : public vqdev::LunLayoutWriter {
 public:
  // Answers as g_writer.accept says, which lets one test play both an accepted and a refused
  // layout.
  bool SetLayout(const vqdev::LunLayout*, int reserveSlot0) override {
    ++g_writer.setLayout;
    g_writer.reserveSlot0 = reserveSlot0;
    return g_writer.accept;
  }
  int Run() override {
    ++g_writer.runs;
    // -2 differs from the -1 and -6 that MakeLuns returns itself, so it can be recognised when
    // passed through.
    return -2;
  }
};

// Counts each writer made, so the test can tell a layout refused before the factory from one
// refused by the writer.
std::unique_ptr<vqdev::LunLayoutWriter> MakeRecordingWriter(vqdev::CScsiDeviceManager&, int) {
  ++g_writer.made;
  return std::make_unique<RecordingWriter>();
}

TEST_F(ApiTest, MakeLunsSizeChecksAndWriterSeam) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);  // 262144 sectors: 131072 KB at most
  vqdev::LunLayout layout{};
  layout.lunCount = 2;
  // Without an installed writer every layout is refused.
  layout.totalKB = 1000;
  // The size is valid here, so the refusal comes from the missing writer alone.
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -6);

  g_writer = WriterCalls{};
  vqdev::SetLunLayoutWriterFactory(&MakeRecordingWriter);
  // The smallest accepted size is 500 KB, so 499 is just below it.
  layout.totalKB = 499;
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -6);
  layout.totalKB = 131073;
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -6);
  layout.totalKB = 0x80000000u;  // negative as a signed size
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -6);
  // None of the three bad sizes got as far as the factory: sizes are checked before a writer
  // exists.
  EXPECT_EQ(g_writer.made, 0);
  layout.totalKB = 500;
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -2);  // the writer's own result
  layout.totalKB = 131072;
  // Both limits, 500 and 131072, are themselves allowed.
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -2);
  EXPECT_EQ(g_writer.made, 2);
  EXPECT_EQ(g_writer.runs, 2);
  EXPECT_EQ(g_writer.reserveSlot0, 1);
  g_writer.accept = false;
  // A writer that refuses the layout is never run, so the run count stays at 2 and the answer is
  // -6 again.
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -6);
  EXPECT_EQ(g_writer.runs, 2);
  EXPECT_EQ(VQDLL_MakeLuns(0, nullptr), -6);
  // The factory is set for the whole process, so it is removed for the tests that follow.
  vqdev::SetLunLayoutWriterFactory(nullptr);
}

}  // namespace
}  // namespace vqtest
