// The library against the emulated drive, through the system port chosen by
// VQ_DRIVE: run by device_emulated_roads_test once per road (NT with minor
// version 1, NT with another minor version, Windows 98, Windows ME) on a
// freshly plugged drive.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive.h"
#include "system_port.h"
#include "pattern_swipe.h"
#include "plug.h"
#include "road.h"
#include "scsi_device_manager.h"
#include "vqdll.h"

namespace vqtest {
namespace {

// Gives an empty string for a variable that is unset, empty or too long. When the buffer is too
// small, GetEnvironmentVariableA returns the size it needs, so a result of 1024 or more means that
// v holds no usable text.
std::string Env(const char* name) {
  char v[1024];
  const DWORD n = GetEnvironmentVariableA(name, v, sizeof v);
  return n && n < sizeof v ? std::string(v, n) : std::string();
}

// Reads the key as the drive holds it, not as the library reports it. The index is not checked, so
// code must not lie below kFirstAccessCode. The tests use 18 and 19 for the read and write key of
// LUN 1.
std::string KeyOf(const emu::State& s, uint8_t code) {
  return emu::KeyText(s.rights[code - emu::kFirstAccessCode].key);
}

// Each test drives the library through the VQDLL calls and checks the result from behind through
// drive_. SetUp does not reset the drive, so names, keys and open rights left by one test are
// still there for the next one in the same run.
class EmulatedRoad : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but TearDown still closes the devices. The kind
  // is checked before any device call, so a run under the wrong Windows version stops instead of
  // testing another road.
  void SetUp() override {
    ASSERT_NE(g_expectedKind, 0) << "started without --expect-kind";
    ASSERT_EQ(vqdev::ScsiManager().OsKind(), g_expectedKind);
    std::string error;
    drive_ = emu::Drive::Open(vqdev::DriveFolderFromSetting(Env("VQ_DRIVE")), &error);
    ASSERT_NE(drive_, nullptr) << error;
    ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
    ASSERT_EQ(TransportMode, 0);
  }
  void TearDown() override { VQDLL_CloseDevices(); }

  // Returns a fresh snapshot on each call; one taken earlier does not follow the drive. The check
  // is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
  emu::State State() {
    emu::State s;
    EXPECT_TRUE(drive_->Inspect(&s));
    return s;
  }
  // Counts the drive's commands of a kind from now on (a rule that never
  // fires).
  void Watch(const std::string& kind) {
    drive_->Modify([&](emu::State& s) {
      // An older rule of this kind has to go, since Seen stops at the first match and would report
      // the old count. Going from the end keeps the remaining indexes valid after an erase: with
      // three rules, i takes 2, 1 and 0.
      for (size_t i = s.faults.size(); i-- > 0;)
        if (s.faults[i].kind == kind) s.faults.erase(s.faults.begin() + i);
      emu::FaultRule r;
      r.kind = kind;
      r.nth = 0xFFFFFFFFu;
      r.count = 0;
      s.faults.push_back(r);
    });
  }
  uint32_t Seen(const std::string& kind) {
    // The loop binds to a member of the temporary snapshot, which keeps the whole snapshot alive
    // until the loop ends.
    for (const auto& f : State().faults)
      if (f.kind == kind) return f.seen;
    // Without this failure, a forgotten Watch would return 0 and pass for a drive that received no
    // command.
    ADD_FAILURE() << "not watched: " << kind;
    return 0;
  }
  // Relies on the order of the kinds: Windows 98 and ME are 1 and 2, the two NT kinds 3 and 4.
  bool Nt() const { return g_expectedKind >= vqdev::kOsNt; }

  std::unique_ptr<emu::Drive> drive_;
};

TEST_F(EmulatedRoad, DriveLettersOfBothLuns) {
  char letters[8];
  // With no zero byte in the buffer beforehand, the terminator that the comparison below needs
  // must come from the call itself.
  std::memset(letters, 'x', sizeof letters);
  ASSERT_EQ(VQDLL_GetDriveLetters(0, letters), 2);
  EXPECT_EQ(std::string(letters), State().letters);
  EXPECT_EQ(VQDLL_GetLunCount(0), 2);
  EXPECT_EQ(VQDLL_WaitDriveLetter(0, 1), 1);
  // The two units are numbered 0 and 1, so 2 is the first number past the end.
  EXPECT_EQ(VQDLL_WaitDriveLetter(0, 2), 0);
}

TEST_F(EmulatedRoad, PrivateSectorsAndTheWriteBound) {
  const uint32_t space = VQDLL_GetPrivateSectorCount(0);
  // 122880 sectors of 512 bytes make 60 MB. The bound checks below count from this value.
  ASSERT_EQ(space, 122880u);
  std::vector<uint8_t> out(2 * 512), in(2 * 512), behind(2 * 512);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13 + 1);
  // Up to the last sector of the space: accepted.
  ASSERT_EQ(VQDLL_WritePrivateSectors(0, space - 2, 2, out.data()), 1);
  // Reading through the drive object keeps a write and a read in the library that are wrong in the
  // same way from hiding each other.
  ASSERT_TRUE(drive_->ReadSectors(space - 2, 2, behind.data()));
  EXPECT_EQ(behind, out);
  ASSERT_EQ(VQDLL_ReadPrivateSectors(0, space - 2, 2, in.data()), 1);
  EXPECT_EQ(in, out);

  // One sector more: refused before anything reaches the drive.
  Watch("sector-write");
  // Starting at 122879, two sectors would end one past the space. The next call starts at 122880,
  // just behind the last valid sector, so even a single sector is too many.
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, space - 1, 2, out.data()), 0);
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, space, 1, out.data()), 0);
  EXPECT_EQ(Seen("sector-write"), 0u);
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 0, in.data()), 0);

  // Sector 0 as the programs use it.
  std::vector<uint8_t> header(512, 0);
  header[0] = 1;
  ASSERT_EQ(VQDLL_WritePrivateSectors(0, 0, 1, header.data()), 1);
  // The watch set above is still counting. The refused writes added nothing to it, so the 1 is
  // this write alone.
  EXPECT_EQ(Seen("sector-write"), 1u);
  ASSERT_TRUE(drive_->ReadSectors(0, 1, behind.data()));
  EXPECT_EQ(0, std::memcmp(behind.data(), header.data(), 512));
}

TEST_F(EmulatedRoad, ConfigurationPages) {
  const emu::State before = State();
  EXPECT_EQ(VQDLL_GetTotalSectors(0), before.totalSectors);
  uint8_t page[512];
  ASSERT_EQ(VQDLL_ReadDeviceConfig(0, page), 1);
  char serial[17];
  vqdev::IdentitySerial(page, serial);
  EXPECT_EQ(std::string(serial), emu::Serial(before));

  ASSERT_EQ(VQDLL_WriteName(0, 2, "Flash Stick"), 1);
  const emu::State after = State();
  // Name 2 is expected at byte 256 + 64 = 320 of page 4. The comparison reads up to a zero byte,
  // so the stored name must be terminated as well.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.page4.data()) + 256 + 64), "Flash Stick");
  uint8_t name[32];
  ASSERT_EQ(VQDLL_ReadName(0, 2, name), 1);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "Flash Stick");
  // The watch starts after the successful read, so its count covers only the call with index 8,
  // which must be refused without reading a page.
  Watch("page-read");
  EXPECT_EQ(VQDLL_ReadName(0, 8, name), 0);
  EXPECT_EQ(Seen("page-read"), 0u);

  // All fields other than the product text set below stay zero. The vendor id check at the end
  // makes sure that the drive still has its id after such a record is written.
  vqdev::IdentityRecord id{};
  std::strcpy(id.lunProduct[1], "Private Disk");
  ASSERT_EQ(VQDLL_WriteIdentity(0, &id), 1);
  const emu::State written = State();
  // The text is looked up at byte 164 + 16 = 180 of page 2. It has 12 characters and is filled
  // with four spaces to 16, so the length is given instead of relying on a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(written.page2.data()) + 164 + 16, 16), "Private Disk    ");
  EXPECT_EQ(emu::VendorIdOf(written), 0x178C);
}

TEST_F(EmulatedRoad, VerifyUnlockChangeLockOfTheprivateArea) {
  const std::string factory = VQ_FACTORY_KEY;
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 1);

  // A refused key leaves register 0x22 set until a key is accepted.
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, "0000"), 0);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 0);
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, factory.c_str()), 1);
  EXPECT_EQ(VQDLL_IsReadStatusClear(0, 1), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);  // verifying opens nothing

  ASSERT_EQ(VQDLL_UnlockRead(0, 1, factory.c_str()), 1);
  ASSERT_EQ(VQDLL_UnlockWrite(0, 1, factory.c_str()), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 1);
  // Entries 2 and 3 are the read and write right of LUN 1. They confirm in the drive itself what
  // the library has just answered.
  EXPECT_TRUE(State().rights[2].open);
  EXPECT_TRUE(State().rights[3].open);

  ASSERT_EQ(VQDLL_ChangeReadKey(0, 1, factory.c_str(), "R3adKey"), 1);
  ASSERT_EQ(VQDLL_ChangeWriteKey(0, 1, factory.c_str(), "Wr1teKey"), 1);
  EXPECT_EQ(KeyOf(State(), 18), "R3adKey");
  EXPECT_EQ(KeyOf(State(), 19), "Wr1teKey");
  // The factory key is no longer the current one, so the change must fail and leave the key alone;
  // the unlock with R3adKey further down depends on that.
  EXPECT_EQ(VQDLL_ChangeReadKey(0, 1, factory.c_str(), "again"), 0);

  ASSERT_EQ(VQDLL_LockRead(0, 1), 1);
  ASSERT_EQ(VQDLL_LockWrite(0, 1), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsWriteOpen(0, 1), 0);
  EXPECT_FALSE(State().rights[2].open);

  EXPECT_EQ(VQDLL_UnlockRead(0, 1, factory.c_str()), 0);
  EXPECT_EQ(VQDLL_UnlockRead(0, 1, "R3adKey"), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);
  // Still usable after the reopen that follows every unlock.
  uint8_t sector[512];
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 1, sector), 1);
}

TEST_F(EmulatedRoad, ReadyWaitGivesUpOnADriveThatStaysBusy) {
  // The drive stays busy until stallPolls is set back to 0 below, which the tests after this one
  // need too.
  ASSERT_TRUE(drive_->Modify([](emu::State& s) { s.stallPolls = -1; }));
  Watch("register");
  Watch("scsi");
  Watch("page-read");
  uint8_t page[512];
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 1, page), 0);
  // Fifty polls, three TEST UNIT READY, one poll more; no page read. Through
  // ASPI each refused TEST UNIT READY is followed by a REQUEST SENSE.
  EXPECT_EQ(Seen("register"), 51u);
  // Three commands on NT; through ASPI three pairs, which makes six.
  EXPECT_EQ(Seen("scsi"), Nt() ? 3u : 6u);
  EXPECT_EQ(Seen("page-read"), 0u);
  ASSERT_TRUE(drive_->Modify([](emu::State& s) { s.stallPolls = 0; }));
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 1, page), 1);
}

TEST_F(EmulatedRoad, DroppedDriveAnswersZeroAndNothingHangs) {
  // The drive is pulled while the program is busy with it.
  std::atomic<bool> dropped{false};
  // The pull happens on a second thread about 200 ms into the read loop, so that it can hit a call
  // in progress. The flag is atomic because both threads use it.
  std::thread puller([&] {
    Sleep(200);
    std::string error;
    EXPECT_TRUE(emu::Unplug(*drive_, &error, true)) << error;
    dropped = true;
  });
  uint8_t sector[512];
  int failedAt = -1;
  // The limit ends the loop even if the reads never fail. failedAt then stays -1, while 0 would
  // mean that the very first read failed; the check for more than 0 rejects both.
  for (int i = 0; i < 100000 && failedAt < 0; ++i) {
    if (VQDLL_ReadPrivateSectors(0, 0, 1, sector) != 1) failedAt = i;
  }
  // The join comes before any further check, so the calls below meet a drive whose removal is
  // complete. A thread object that is still joinable would also end the program when destroyed.
  puller.join();
  ASSERT_TRUE(dropped);
  EXPECT_GT(failedAt, 0) << "the drive answered before it was pulled";

  // It does not matter that an earlier test may have changed the keys: with the drive gone, any
  // key must be refused.
  const std::string factory = VQ_FACTORY_KEY;
  uint8_t page[512];
  uint8_t info[8];
  uint8_t v = 0;
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 1, sector), 0);
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 0, 1, sector), 0);
  EXPECT_EQ(VQDLL_ReadConfigPage(0, 2, page), 0);
  EXPECT_EQ(VQDLL_GetLunCount(0), 0);
  EXPECT_EQ(VQDLL_GetPrivateSectorCount(0), 0u);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_IsWriteStatusClear(0, 1), 0);
  EXPECT_EQ(VQDLL_VerifyReadKey(0, 1, factory.c_str()), 0);
  EXPECT_EQ(VQDLL_UnlockRead(0, 1, factory.c_str()), 0);
  EXPECT_EQ(VQDLL_ChangeWriteKey(0, 1, factory.c_str(), "x"), 0);
  EXPECT_EQ(VQDLL_LockRead(0, 1), 0);
  EXPECT_EQ(VQDLL_GetDeviceInfo(0, info), 0);
  EXPECT_EQ(VQDLL_ReadCommand71(0, &v), 0);
  EXPECT_EQ(VQDLL_WriteName(0, 1, "x"), 0);
  EXPECT_EQ(VQDLL_EnumerateDevices(), 0);
  char letters[8];
  EXPECT_EQ(VQDLL_GetDriveLetters(0, letters), 0);

  // Plugged in again, it is found as before.
  std::string error;
  // Besides checking the return of the drive, this puts it back for the following tests, whose
  // SetUp expects one device.
  ASSERT_TRUE(emu::Plug(*drive_, &error)) << error;
  EXPECT_EQ(VQDLL_EnumerateDevices(), 1);
}

TEST_F(EmulatedRoad, SwipeSensorBatchesAreTheSensorFrames) {
  KnownSwipe swipe(*drive_);
  ASSERT_TRUE(swipe.queued());
  // The fill byte makes it visible later how far a batch writes into the buffer.
  std::vector<uint8_t> buf(65536, 0xEE);
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 0);  // nothing open yet

  ASSERT_EQ(VQDLL_FPOpen(0, 6), 1);
  // The drive took the init and the whole register table.
  EXPECT_TRUE(State().sensor.swipeInit);
  EXPECT_TRUE(State().sensor.swipeTableOk);

  // The finger is seen; the wait takes the swipe's first bank with it.
  ASSERT_EQ(VQDLL_FPWaitFinger(0), 1);
  EXPECT_EQ(State().sensor.control, 0x83);
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  // Since the wait has already used up the first bank, this batch is expected from 1 on and the
  // next one 32 further, from 33.
  swipe.ExpectBatch(buf.data(), 1);
  // A batch fills 49152 bytes; the remaining 16384 must still hold the fill byte.
  for (size_t k = 49152; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xEE) << k;
  ASSERT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  swipe.ExpectBatch(buf.data(), 33);

  ASSERT_EQ(VQDLL_FPClose(0), 1);
  EXPECT_FALSE(State().sensor.swipeInit);
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 0);
  // No finger on the sensor: the wait gives up.
  ASSERT_TRUE(LiftFinger(*drive_));
  EXPECT_EQ(VQDLL_FPWaitFinger(0), 0);
}

TEST_F(EmulatedRoad, BankSensorOpenReadAndClose) {
  ASSERT_EQ(VQDLL_FPOpen(0, 5), 1);
  // One snapshot serves the three checks, so they all describe the same moment.
  const emu::State open = State();
  EXPECT_TRUE(open.sensor.powered);
  EXPECT_EQ(open.sensor.started, 5);
  EXPECT_EQ(open.sensor.flbRegisters, 24);
  std::vector<uint8_t> buf(65536);
  EXPECT_EQ(VQDLL_FPGetImage(0, buf.data()), 1);
  ASSERT_EQ(VQDLL_FPClose(0), 1);
  EXPECT_FALSE(State().sensor.powered);

  ASSERT_EQ(VQDLL_FPOpen(0, 1), 1);
  EXPECT_TRUE(State().sensor.configured);
  EXPECT_EQ(State().sensor.control, 0x82);
  ASSERT_EQ(VQDLL_FPClose(0), 1);
}

// --- trace viewer (last: the viewer, once found, stays cached) ----------------

std::vector<std::string> g_messages;

// Windows calls this directly when WM_COPYDATA is sent from the thread that created the window, so
// no message loop is needed. The sender's data is valid only during the call, which is why the
// text is copied.
LRESULT CALLBACK ViewerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds->dwData == 1 && cds->cbData == 104) {
      std::string m(static_cast<const char*>(cds->lpData) + 17, 80);
      // Cuts the padding spaces off the 80-character field. For a blank field find_last_not_of
      // gives npos, and npos + 1 wraps to 0, so an empty string is stored.
      g_messages.push_back(m.substr(0, m.find_last_not_of(' ') + 1));
    }
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Compares the whole trimmed text and searches everything since the last clear, so a test that
// asks about one call must clear g_messages first.
bool Received(const std::string& text) {
  for (const auto& m : g_messages)
    if (m == text) return true;
  return false;
}

TEST_F(EmulatedRoad, TraceRecordsReachATestViewer) {
  // Has to run before the window below exists, as this is the case without a viewer.
  EXPECT_EQ(DebugTrace("nobody listens", 0, " ", 0), 0);

  WNDCLASSA wc{};
  wc.lpfnWndProc = ViewerProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "WXDebugForm";
  ASSERT_TRUE(RegisterClassA(&wc));
  HWND viewer = CreateWindowExA(0, "WXDebugForm", "Norvel's Debug Window", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
  ASSERT_NE(viewer, nullptr);

  // The enumeration in SetUp ran before there was a viewer, so it is repeated to have its records
  // arrive.
  VQDLL_CloseDevices();
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  EXPECT_TRUE(Received("VQDLL_EnumerateDevices"));
  if (Nt()) {
    EXPECT_TRUE(Received("Admin Privilege!"));
    EXPECT_FALSE(Received("Enumerate98"));
  } else {
    EXPECT_TRUE(Received("Admin Privilege(Win98/ME)!"));
    EXPECT_TRUE(Received("Enumerate98"));
    EXPECT_TRUE(Received("Win98/ME Device Found!"));
    EXPECT_TRUE(Received("issueSCSICmdASPI OK!"));
  }

  // Only NT with a minor version other than 1 flush-and-lock-cycles the
  // volume before a lock; the CD-ROM unit is never cycled.
  // Earlier tests of this run may have changed the key: take the drive's own.
  const std::string writeKey = KeyOf(State(), 19);
  ASSERT_EQ(VQDLL_UnlockWrite(0, 1, writeKey.c_str()), 1);
  // Drops the records of the enumeration and the unlock, so that the check sees only what the lock
  // sends.
  g_messages.clear();
  ASSERT_EQ(VQDLL_LockWrite(0, 1), 1);
  // Checks both ways: the record must arrive on the one kind that cycles the volume and must be
  // absent on the other three.
  EXPECT_EQ(Received("LockVolume OK!"), g_expectedKind == vqdev::kOsNt);
  g_messages.clear();
  ASSERT_EQ(VQDLL_LockWrite(0, 0), 1);
  EXPECT_EQ(Received("CODROM: Skip Flush...."), g_expectedKind == vqdev::kOsNt);
  EXPECT_FALSE(Received("LockVolume OK!"));
  // Takes back the lock just set on LUN 0, which has a write key of its own.
  EXPECT_EQ(VQDLL_UnlockWrite(0, 0, VQ_FACTORY_LUN0_WRITE_KEY), 1);

  DestroyWindow(viewer);
}

}  // namespace
}  // namespace vqtest
