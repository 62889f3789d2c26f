// The library on the hub tunnel against the emulated drive, as a plain user
// meets it: the privilege test's volume open fails, so every operation goes
// through the emulated host controller and its external hub.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "counting_port.h"
#include "system_port.h"
#include "hub_device_manager.h"
#include "pattern_swipe.h"
#include "sensor_tables.h"
#include "test_drive.h"
#include "vqdll.h"

namespace vqtest {
namespace {

// IsHubKnown is asked with these whole interface paths, so they have to follow the USB tree the
// emulated drive reports.
const char kExternalHub[] = "\\\\.\\USB#VID_05E3&PID_0608#5&2f0e1d3c&0&3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
const char kRootHub[] = "\\\\.\\USB#ROOT_HUB20#4&1d2c3b4a&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";

// Stacks the layers a test runs through: the emulated drive, a port made from its folder, and a
// CountingPort around that port which the library is given. Each test starts with one enumerated
// device, transport mode 1 and an empty request list.
class HubRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = std::make_unique<TestDrive>();
    ASSERT_TRUE(drive_->ok()) << drive_->error();
    ASSERT_TRUE(drive_->Plug()) << drive_->error();
    // Has to precede the enumeration, since the transport mode asserted below is the one found for
    // a user without admin rights.
    ASSERT_TRUE(drive_->SetAdmin(false));
    port_ = vqdev::MakePort(drive_->folder(), win32_);
    ASSERT_NE(port_, nullptr);
    counting_ = std::make_unique<CountingPort>(*port_);
    vqdev::SetPortForTesting(counting_.get());
    ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
    ASSERT_EQ(TransportMode, 1);
    // The delay lives in the process-wide hub manager and would outlast this fixture, so TearDown
    // sets it to 5 again.
    VQDLL_SetHubDelay(0);
    // Drops the enumeration's own traffic, so that the counts in a test cover only what the test
    // itself sends.
    counting_->requests.clear();
  }
  // Googletest calls this even when an ASSERT in SetUp failed, so members may still be null. The
  // sensor is closed while the device is still enumerated, and the layers then go in the reverse
  // order of their creation.
  void TearDown() override {
    VQDLL_FPClose(0);
    VQDLL_SetHubDelay(5);
    VQDLL_CloseDevices();
    vqdev::SetPortForTesting(nullptr);
    counting_.reset();
    port_.reset();
    drive_.reset();
  }
  // Hands back a snapshot by value: a kept copy does not follow later changes, and a pointer into
  // a temporary one is good only until the end of the full expression.
  emu::State State() { return drive_->State(); }
  CountingPort& requests() { return *counting_; }

  std::unique_ptr<TestDrive> drive_;
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
  std::unique_ptr<CountingPort> counting_;
};

TEST_F(HubRoad, FindsTheDriveBehindTheExternalHub) {
  vqdev::CHubDeviceManager& hub = vqdev::hub::Manager();
  EXPECT_EQ(hub.DeviceCount(), 1);
  // Only the hub the drive hangs on stays open; the root hub is closed again.
  EXPECT_EQ(hub.HubCount(), 1);
  EXPECT_EQ(hub.IsHubKnown(kExternalHub), 1);
  EXPECT_EQ(hub.IsHubKnown(kRootHub), 0);
  const vqdev::HubDeviceRecord* r = hub.Record(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->port, 2);
  EXPECT_EQ(r->idVendor, 0x178C);
  EXPECT_EQ(r->idProduct, 0x2002);
  char key[512];
  ASSERT_EQ(VQDLL_GetDriverKeyName(0, key), 1);
  // The expected key is derived from the emulated drive's own serial, so the test holds no fixed
  // key string.
  EXPECT_EQ(std::string(key), emu::NamesFor(emu::Serial(State())).driverKey);
  // With one device, index 1 is the first one past the end.
  EXPECT_EQ(VQDLL_GetDriverKeyName(1, key), 0);
  // The tunnel does not run SCSI blocks or re-layouts.
  vqdev::LunLayout layout{};
  layout.totalKB = 1000;
  // A refused re-layout answers -1, unlike the 0 with which the other calls here report failure.
  EXPECT_EQ(VQDLL_MakeLuns(0, &layout), -1);
  uint8_t block[16] = {0xCA, 0x70};
  EXPECT_EQ(VQDLL_SendSCSICommand(0, block, nullptr, 0, nullptr, 0), 0);
}

TEST_F(HubRoad, BothDriveLettersThroughTheRegistryChainOncePerEnumeration) {
  char letters[8];
  // Filled with a non-zero byte so that the string comparison below only works if the call writes
  // the terminator itself.
  std::memset(letters, 'x', sizeof letters);
  ASSERT_EQ(VQDLL_GetDriveLetters(0, letters), 2);
  EXPECT_EQ(std::string(letters), State().letters);
  // Resolved once: no further identity read until the next enumeration.
  const size_t sent = requests().requests.size();
  EXPECT_GT(sent, 0u);
  ASSERT_EQ(VQDLL_GetDriveLetters(0, letters), 2);
  EXPECT_EQ(requests().requests.size(), sent);
  // With two letters found, 1 is accepted and 2 is not, as fits an argument that counts from zero.
  EXPECT_EQ(VQDLL_WaitDriveLetter(0, 1), 1);
  EXPECT_EQ(VQDLL_WaitDriveLetter(0, 2), 0);
  EXPECT_EQ(VQDLL_GetDriveLetters(1, letters), 0);
  // A new enumeration has to discard the remembered letters; the single 0x40 request below shows
  // that they were resolved again.
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  requests().requests.clear();
  ASSERT_EQ(VQDLL_GetDriveLetters(0, letters), 2);
  EXPECT_EQ(requests().Count(0x40), 1);  // identity page read afresh
}

TEST_F(HubRoad, PrivateSectorsOneTunnelSequencePerSector) {
  const uint32_t space = VQDLL_GetPrivateSectorCount(0);
  ASSERT_EQ(space, 122880u);
  std::vector<uint8_t> out(3 * 512), in(3 * 512, 0);
  // The pattern repeats every 256 bytes, so the three sectors hold the same data; their order is
  // checked through the address requests instead.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + 1);
  // The first sector is 0x0000FFFF and the second 0x00010000, so the low word wraps to 0 and the
  // high word becomes 1 within one call.
  const uint32_t lba = 0x10000 - 1;  // crosses the high address word
  requests().requests.clear();
  ASSERT_EQ(VQDLL_WritePrivateSectors(0, lba, 3, out.data()), 1);
  // Read back on the emulator's side, so the write is checked without relying on the library's own
  // read.
  EXPECT_EQ(drive_->ReadPrivate(lba, 3), out);
  auto bodies = requests().SessionBodies();
  ASSERT_FALSE(bodies.empty());
  // The write is the last session of the call; a session for the ready wait may come before it, as
  // the read below shows.
  const auto& write = bodies.back();
  ASSERT_EQ(write.size(), 3u * vqdev::kRequestsPerSectorWrite);
  for (int s = 0; s < 3; ++s) {
    // Each sector's run starts with both address words and a buffer reset. The 256 data words take
    // places 3 to 258, which puts the write command at 259.
    const auto* seq = &write[static_cast<size_t>(s) * vqdev::kRequestsPerSectorWrite];
    EXPECT_EQ(seq[0], vqdev::tunnel::SectorAddressLow(lba + s));
    EXPECT_EQ(seq[1], vqdev::tunnel::SectorAddressHigh(lba + s));
    EXPECT_EQ(seq[2], vqdev::tunnel::DataOutReset());
    EXPECT_EQ(seq[3], vqdev::tunnel::DataOutWord(out[512 * s], out[512 * s + 1]));
    EXPECT_EQ(seq[259], vqdev::tunnel::SectorWrite());
  }

  requests().requests.clear();
  ASSERT_EQ(VQDLL_ReadPrivateSectors(0, lba, 3, in.data()), 1);
  EXPECT_EQ(in, out);
  bodies = requests().SessionBodies();
  ASSERT_EQ(bodies.size(), 2u);  // the ready wait's session, then the reads
  // A session body leaves out the handshake and the close, so a ready wait that succeeds at once
  // is a single register read.
  EXPECT_EQ(bodies[0], (std::vector<vqdev::TunnelRequest>{vqdev::tunnel::RegisterRead(0x90, 0)}));
  ASSERT_EQ(bodies[1].size(), 3u * vqdev::kRequestsPerSectorRead);
  // A sector read takes three requests: low address, high address, read. Index 3 therefore starts
  // the second sector, whose high word is 1.
  EXPECT_EQ(bodies[1][3], vqdev::tunnel::SectorAddressLow(lba + 1));
  EXPECT_EQ(bodies[1][4], vqdev::tunnel::SectorAddressHigh(lba + 1));
  EXPECT_EQ(bodies[1][4].wIndex, 1);
  EXPECT_EQ(bodies[1][5], vqdev::tunnel::SectorRead());

  // Up to the end of the space, and not one sector beyond it.
  ASSERT_EQ(VQDLL_WritePrivateSectors(0, space - 1, 1, out.data()), 1);
  requests().requests.clear();
  // The range would end one sector past the space. It is refused as a whole: no data word is sent,
  // so even the sector that would fit stays unwritten.
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, space - 1, 2, out.data()), 0);
  EXPECT_EQ(requests().Count(0x53), 0);
  EXPECT_EQ(requests().Count(0x22), 0);
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 0, in.data()), 0);
}

TEST_F(HubRoad, ReadStopsAtTheFirstFailedSector) {
  std::vector<uint8_t> in(4 * 512, 0);
  // The second of four reads fails. Exactly two 0x52 requests show that the rest are not tried,
  // and the session is closed in spite of the failure.
  ASSERT_TRUE(drive_->FailNth("sector-read", 2));
  requests().requests.clear();
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 4, in.data()), 0);
  EXPECT_EQ(requests().Count(0x52), 2);
  EXPECT_EQ(requests().requests.back(), vqdev::tunnel::SessionClose());
}

TEST_F(HubRoad, ConfigurationPages) {
  // A copy from before the calls, so the page and the sector total are compared with the drive's
  // own values.
  const emu::State before = State();
  uint8_t page[512];
  ASSERT_EQ(VQDLL_ReadDeviceConfig(0, page), 1);
  EXPECT_EQ(0, std::memcmp(page, before.page2.data(), 512));
  EXPECT_EQ(VQDLL_GetLunCount(0), 2);
  EXPECT_EQ(VQDLL_GetTotalSectors(0), before.totalSectors);
  ASSERT_EQ(VQDLL_WriteName(0, 3, "Tunnel name"), 1);
  // Names are 32 bytes apart in the upper half of page 4, so name 3 starts at 256 + 3 * 32 = 352.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(State().page4.data()) + 256 + 96), "Tunnel name");
  uint8_t name[32];
  ASSERT_EQ(VQDLL_ReadName(0, 3, name), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "Tunnel name");
  // The write pushes the page word by word before the write command.
  requests().requests.clear();
  ASSERT_EQ(VQDLL_WriteConfigPage(0, 4, State().page4.data()), 1);
  // 512 bytes travel as 256 two-byte words, followed by one write command.
  EXPECT_EQ(requests().Count(0x22), 256);
  EXPECT_EQ(requests().Count(0x41), 1);
}

TEST_F(HubRoad, VerifyUnlockChangeLockAndTheRegisterQueries) {
  const std::string factory = VQ_FACTORY_KEY;
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 1);
  EXPECT_EQ(VQDLL_IsWriteStatusClear(0, 1), 1);
  requests().requests.clear();
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  // Handshake, register read and close: this query is not preceded by a ready wait. For unit 1,
  // the read right is number 18 and the write right 19.
  ASSERT_EQ(requests().requests.size(), 3u);
  EXPECT_EQ(requests().requests[1], vqdev::tunnel::RegisterRead(0x20, 18));

  // A wrong key leaves the status set until a correct verify clears it. Verifying alone does not
  // open the right, which is why the open query still answers 0 afterwards.
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, "0000"), 0);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 0);
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, factory.c_str()), 1);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);

  ASSERT_EQ(VQDLL_UnlockRead(0, 1, factory.c_str()), 1);
  ASSERT_EQ(VQDLL_UnlockWrite(0, 1, factory.c_str()), 1);
  EXPECT_TRUE(drive_->RightOpen(18));
  EXPECT_TRUE(drive_->RightOpen(19));
  // What DRVKEY and the launcher ask while the private unit is open.
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 1);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 1);
  EXPECT_EQ(VQDLL_IsWriteStatusClear(0, 1), 1);

  ASSERT_EQ(VQDLL_ChangeReadKey(0, 1, factory.c_str(), "R3adKey"), 1);
  ASSERT_EQ(VQDLL_ChangeWriteKey(0, 1, factory.c_str(), "Wr1teKey"), 1);
  EXPECT_EQ(drive_->RightKey(18), "R3adKey");
  EXPECT_EQ(drive_->RightKey(19), "Wr1teKey");
  // The factory key was replaced just above, so it no longer counts as the present key, even while
  // the right is still open.
  EXPECT_EQ(VQDLL_ChangeReadKey(0, 1, factory.c_str(), "again"), 0);

  ASSERT_EQ(VQDLL_LockRead(0, 1), 1);
  ASSERT_EQ(VQDLL_LockWrite(0, 1), 1);
  EXPECT_FALSE(drive_->RightOpen(18));
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);
  // Locking keeps the changed key: the factory key stays refused and only the new one opens the
  // right again.
  EXPECT_EQ(VQDLL_UnlockRead(0, 1, factory.c_str()), 0);
  EXPECT_EQ(VQDLL_UnlockRead(0, 1, "R3adKey"), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);

  // A key longer than a key field is refused before anything is sent.
  requests().requests.clear();
  // Seventeen characters, one more than the 16-byte key field holds.
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, "12345678901234567"), 0);
  EXPECT_TRUE(requests().requests.empty());
}

TEST_F(HubRoad, AccessRightValueIsTakenFromReplyByteOne) {
  const std::string factory = VQ_FACTORY_KEY;
  ASSERT_EQ(VQDLL_UnlockRead(0, 1, factory.c_str()), 1);
  // A device answering the register as the command set lays it out: the
  // value in byte 1, byte 0 zero.
  requests().alter = [](const vqdev::TunnelRequest& r, uint8_t* reply, DWORD* bytes) {
    if (r.command == 0x30 && (r.wIndex & 0xFF) == 0x20 && *bytes >= 2) reply[0] = 0;
  };
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);
  requests().alter = [](const vqdev::TunnelRequest& r, uint8_t* reply, DWORD* bytes) {
    if (r.command == 0x30 && (r.wIndex & 0xFF) == 0x20 && *bytes >= 2) reply[1] = 0;
  };
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  requests().alter = nullptr;
}

TEST_F(HubRoad, PlainCommandsInformationAndRawRequests) {
  ASSERT_EQ(VQDLL_SendCommand70(0, 0x5C), 1);
  uint8_t v = 0;
  // Reads back the value that command 70 has just stored in the drive.
  ASSERT_EQ(VQDLL_ReadCommand71(0, &v), 1);
  EXPECT_EQ(v, 0x5C);
  EXPECT_EQ(VQDLL_SendCommand72(0, 0x11), 1);
  EXPECT_EQ(State().value72, 0x11);

  uint8_t info[8] = {};
  ASSERT_EQ(VQDLL_GetDeviceInfo(0, info), 1);
  EXPECT_EQ(info[1], 0x20);
  EXPECT_EQ(info[2], 0x02);

  // A raw request on a manager of its own: the handshake's 8 bytes.
  const uint8_t req[5] = {0x10, 0x55, 0xAA, 8, 0};
  uint8_t reply[16] = {};
  uint16_t got = 0;
  ASSERT_EQ(VQDLL_SendHubRequest(0, req, reply, sizeof reply, &got), 1);
  EXPECT_EQ(got, 8);
  EXPECT_EQ(0, std::memcmp(reply, info, 8));
  // A reply longer than the buffer is cut to it.
  ASSERT_EQ(VQDLL_SendHubRequest(0, req, reply, 3, &got), 1);
  EXPECT_EQ(got, 3);
  // For a device that does not exist, got is set to 0 and does not keep the 3 from the call
  // before.
  EXPECT_EQ(VQDLL_SendHubRequest(1, req, reply, sizeof reply, &got), 0);
  EXPECT_EQ(got, 0);
  // The process's own manager keeps its drive and hub.
  EXPECT_EQ(vqdev::hub::Manager().DeviceCount(), 1);
  uint8_t page[512];
  // A page read through the process's manager shows that its hub is still usable after the raw
  // requests.
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 1, page), 1);
  EXPECT_EQ(VQDLL_SetHubDelay(7), 7);
  EXPECT_EQ(vqdev::hub::Manager().Delay(), 7);
}

TEST_F(HubRoad, SessionWithoutAHandshakeRecoversWithTwoPageReads) {
  // The first handshake fails. Opening still answers 1 after the two recovery reads, but no
  // session exists, so the close that follows answers 0.
  ASSERT_TRUE(drive_->FailNth("session", 1));
  requests().requests.clear();
  EXPECT_EQ(vqdev::hub::Manager().OpenTunnelSession(0), 1);
  const std::vector<vqdev::TunnelRequest> expected = {vqdev::tunnel::Handshake(), vqdev::tunnel::RecoveryPageRead(),
                                                      vqdev::tunnel::RecoveryPageRead()};
  EXPECT_EQ(requests().requests, expected);
  EXPECT_EQ(vqdev::hub::Manager().CloseTunnelSession(0), 0);  // no session to close
  EXPECT_EQ(vqdev::hub::Manager().OpenTunnelSession(-1), 0);
  // The probe recognises the drive on its port.
  const vqdev::HubDeviceRecord* r = vqdev::hub::Manager().Record(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(vqdev::hub::Manager().ProbeTunnelDevice(r->hub, r->port), 1);
}

TEST_F(HubRoad, ReadyWaitGivesUpOnADriveThatStaysBusy) {
  // Busy without end: the wait polls the register 50 times and gives up, and the page read itself
  // is never sent. Once the stall is cleared the same call works, so a failed wait leaves nothing
  // behind.
  ASSERT_TRUE(drive_->Stall(-1));
  requests().requests.clear();
  uint8_t page[512];
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 2, page), 0);
  EXPECT_EQ(requests().Count(0x30), 50);
  EXPECT_EQ(requests().Count(0x40), 0);
  ASSERT_TRUE(drive_->ClearStall());
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 2, page), 1);
}

// --- sensor -------------------------------------------------------------------------

TEST_F(HubRoad, SwipeBatchFrameIsTheHeadOfItsBankInOneSession) {
  KnownSwipe swipe(drive_->drive());
  ASSERT_TRUE(swipe.queued());
  // The fill value marks the bytes that the image call must leave alone.
  std::vector<uint8_t> buf(65536, 0xEE);
  // Without an open sensor the image call fails before it sends a request.
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 0);
  EXPECT_TRUE(requests().requests.empty());

  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  EXPECT_TRUE(State().sensor.swipeTableOk);
  // The table travels as 26 words after a reset.
  EXPECT_EQ(requests().Count(0x22), 26);

  requests().requests.clear();
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  swipe.ExpectBatch(buf.data(), 0);
  // 32 banks with 1536 bytes kept from each make 49152; the remaining 16384 bytes of the buffer
  // stay untouched.
  for (size_t k = 49152; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xEE) << k;
  const auto bodies = requests().SessionBodies();
  ASSERT_EQ(bodies.size(), 1u);
  ASSERT_EQ(bodies[0].size(), 32u);
  for (const auto& r : bodies[0]) EXPECT_EQ(r, vqdev::tunnel::AuthenTecImageBank());

  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  // The next batch carries on at frame 32, directly after the 32 frames of the first.
  swipe.ExpectBatch(buf.data(), 32);
}

TEST_F(HubRoad, BankOfTwoBytesOrFewerFailsTheBatch) {
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  std::vector<uint8_t> buf(65536);
  int seen = 0;
  requests().alter = [&](const vqdev::TunnelRequest& r, uint8_t*, DWORD* bytes) {
    // The counter moves only on bank requests, so it is the fourth bank that is shortened. Two
    // bytes end the batch there, with no fifth request; three bytes are accepted.
    if (r.command == 0x8A && r.wIndex == 5 && ++seen == 4) *bytes = 2;
  };
  requests().requests.clear();
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 0);
  EXPECT_EQ(requests().Count(0x8A), 4);
  EXPECT_EQ(requests().requests.back(), vqdev::tunnel::SessionClose());
  seen = 0;
  requests().alter = [&](const vqdev::TunnelRequest& r, uint8_t*, DWORD* bytes) {
    if (r.command == 0x8A && r.wIndex == 5 && ++seen == 4) *bytes = 3;
  };
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  // The callback refers to the local counter, and TearDown still sends requests through this port,
  // so it must be removed before the test returns.
  requests().alter = nullptr;
}

TEST_F(HubRoad, FingerWaitCloseAndReopen) {
  KnownSwipe swipe(drive_->drive());
  ASSERT_TRUE(swipe.queued());
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  requests().requests.clear();
  ASSERT_EQ(VQDLL_FPWaitFinger(0), 1);
  EXPECT_EQ(State().sensor.control, 0x83);
  // Bank 1 is read while it answers, 32 times at most, in one session.
  EXPECT_EQ(requests().Count(0x84), 32);
  std::vector<uint8_t> buf(65536);
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  // The wait's 32 bank reads used up the first 32 frames, so the first image after it starts at
  // frame 32.
  swipe.ExpectBatch(buf.data(), 32);

  // Opening again releases the sensor first.
  requests().requests.clear();
  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  ASSERT_GE(requests().requests.size(), 2u);
  // Request 0 is the handshake, so the release is the first real command of the new open.
  EXPECT_EQ(requests().requests[1], vqdev::tunnel::AuthenTecRelease());

  requests().requests.clear();
  ASSERT_EQ(VQDLL_FPClose(0), 1);
  EXPECT_FALSE(State().sensor.swipeInit);
  EXPECT_EQ(requests().Count(0x40), 1);  // identity page read again
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 0);

  ASSERT_TRUE(LiftFinger(drive_->drive()));
  requests().requests.clear();
  // The sensor is closed by now, yet the wait still asks for the status, unlike the image call
  // above. After five polls without a finger it gives up and reads no bank.
  EXPECT_EQ(VQDLL_FPWaitFinger(0), 0);
  EXPECT_EQ(requests().Count(0x83), 5);
  EXPECT_EQ(requests().Count(0x84), 0);
}

TEST_F(HubRoad, BankSensorsAndTheirImageShapes) {
  // The FLB6000: 24 register writes in one session, then 32 banks of which
  // eight runs of 244 bytes are kept.
  ASSERT_EQ(VQDLL_FPOpen(0, 5), 1);
  EXPECT_EQ(State().sensor.flbRegisters, 24);
  requests().requests.clear();
  std::vector<uint8_t> buf(65536);
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  EXPECT_EQ(requests().Count(0x88), 1);
  EXPECT_EQ(requests().Count(0x84), 32);
  ASSERT_EQ(VQDLL_FPClose(0), 1);
  EXPECT_FALSE(State().sensor.powered);

  ASSERT_EQ(VQDLL_FPOpen(0, 2), 1);
  requests().requests.clear();
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  EXPECT_EQ(requests().Count(0x84), 59);
  // The first request after the handshake is already a bank read, so this sensor type is not asked
  // for readiness first.
  EXPECT_EQ(requests().requests[1], vqdev::tunnel::SensorBank(2, 1024));

  ASSERT_EQ(VQDLL_FPOpen(0, 1), 1);
  EXPECT_TRUE(State().sensor.configured);
  EXPECT_EQ(State().sensor.control, 0x82);
  const uint8_t p[3] = {1, 2, 3};
  requests().requests.clear();
  ASSERT_EQ(VQDLL_FPSetParameter(0, p), 1);
  // The three bytes travel as low-byte-first words: 1 and 2 become 0x0201, and the odd third byte
  // goes out as 0x0003 with a zero high byte.
  const std::vector<vqdev::TunnelRequest> expected = {
      vqdev::tunnel::Handshake(), vqdev::tunnel::DataOutReset(),    {0x22, 0x0201, 2},
      {0x22, 0x0003, 2},          vqdev::tunnel::SensorParameter(), vqdev::tunnel::SessionClose()};
  EXPECT_EQ(requests().requests, expected);
  EXPECT_EQ(State().sensor.parameter, (std::array<uint8_t, 3>{1, 2, 3}));
}

TEST_F(HubRoad, ATypeOutsideTheTableReadsNothing) {
  // The drive refuses to select an unknown sensor.
  EXPECT_EQ(VQDLL_FPOpen(0, 7), 0);
  std::vector<uint8_t> buf(65536);
  // Calling the manager directly gets past the refused open, so the type check of the read itself
  // is tested, above the known types with 7 and below them with 0.
  EXPECT_EQ(vqdev::hub::Manager().FPReadImage(0, 7, buf.data()), 0);
  EXPECT_EQ(vqdev::hub::Manager().FPReadImage(0, 0, buf.data()), 0);
}

}  // namespace
}  // namespace vqtest
