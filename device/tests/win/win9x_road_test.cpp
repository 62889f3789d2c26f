// The Windows 98 and ME road: ASPI loaded through the port, drive letters
// from the SCSI enumeration keys. Run once reporting Windows 98 and once
// Windows ME.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "road.h"
#include "scsi_device_manager.h"
#include "storage_id.h"

namespace vqtest {
namespace {

const char kBranch[] = "Enum\\SCSI\\VQTESTBUS";

void PutLetter(const std::string& id, char letter) {
  HKEY key;
  const std::string path = std::string(kBranch) + "\\" + id;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char value[2] = {letter, 0};
  RegSetValueExA(key, "CurrentDriveLetterAssignment", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), 2);
  RegCloseKey(key);
}

class Win9xRoad : public FakeDriveTest {
 protected:
  void SetUp() override {
    FakeDriveTest::SetUp();
    ASSERT_NE(g_expectedKind, 0) << "started without --expect-kind";
    ASSERT_EQ(vqdev::ScsiManager().OsKind(), g_expectedKind);
    drive().letters.clear();  // no volumes on this road
    const char serial[] = "VQ00112233445566";
    for (int i = 0; i < 16; ++i) drive().pages[2][63 + 2 * i] = serial[i];
    uint8_t* inq0 = drive().pages[2] + 96;
    inq0[0] = 5;
    std::memcpy(inq0 + 8, "VQ      CD-ROM          1.00", 28);
    uint8_t* inq1 = drive().pages[2] + 164;
    std::memcpy(inq1 + 8, "VQ      Flash Stick     1.00", 28);
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kBranch);
    vqdev::ScsiManager().UnloadASPI();  // through the fake port, still in place
    FakeDriveTest::TearDown();
  }
  std::string LunId(int lun) {
    char serial[17];
    vqdev::IdentitySerial(drive().pages[2], serial);
    if (g_expectedKind == vqdev::kOsWin9x) return vqdev::Win98ScsiId(serial, lun);
    char storage[vqdev::kStorageIdSize];
    vqdev::BuildStorageId(vqdev::IdentityInquiry(drive().pages[2], lun), storage);
    return vqdev::WinMeScsiId(storage, serial, lun);
  }
};

TEST_F(Win9xRoad, FindsTheDriveThroughAspi) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  EXPECT_EQ(TransportMode, 0);
  EXPECT_EQ(port->aspiLoads, 1);
  EXPECT_GE(port->Find("load WNASPI32.DLL"), 0);
  // Target 0 does not answer; target 1 does, to the probe with "00".
  const int t0 = port->Find("aspi target 0");
  const int t1 = port->Find("aspi target 1");
  ASSERT_GE(t0, 0);
  EXPECT_GT(t1, t0);
  ASSERT_FALSE(port->cdbs.empty());
  EXPECT_EQ(port->cdbs[0][0], 0xF5);
  EXPECT_EQ(port->cdbs[0][14], '0');
  EXPECT_EQ(port->cdbs[0][15], '0');
  EXPECT_EQ(port->Count("open"), 0);
}

TEST_F(Win9xRoad, AdapterIdentifierMustMatchExactly) {
  port->aspiIdentifier = "snx_011";
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  VQDLL_CloseDevices();
  vqdev::ScsiManager().UnloadASPI();
  port->aspiIdentifier = "snx_0111";
  port->ClearLog();
  EXPECT_EQ(VQDLL_EnumerateDevices(), 0);
  EXPECT_EQ(port->Count("aspi target"), 0);
  EXPECT_GE(port->Find("free aspi"), 0);
}

TEST_F(Win9xRoad, DriveLettersFromTheScsiBranch) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  PutLetter(LunId(0), 'E');
  PutLetter(LunId(1), 'F');
  char letters[8];
  std::memset(letters, 'x', sizeof letters);
  EXPECT_EQ(VQDLL_GetDriveLetters(0, letters), 2);
  EXPECT_STREQ(letters, "EF");

  // A count byte of 3 is read as one LUN.
  drive().pages[2][95] = 3;
  EXPECT_EQ(VQDLL_GetDriveLetters(0, letters), 1);
  EXPECT_STREQ(letters, "E");

  // A LUN without a key ends the string early.
  drive().pages[2][95] = 2;
  EXPECT_EQ(VQDLL_GetDriveLetters(0, letters), 3);
  EXPECT_EQ(std::string(letters), "EF");
}

TEST_F(Win9xRoad, SectorsKeysAndLocksOverAspi) {
  drive().SetPrivateSectorCount(8);
  drive().keys[18] = "1234";
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  std::vector<uint8_t> out(1024, 0xA5), in(1024, 0);
  ASSERT_EQ(VQDLL_WritePrivateSectors(0, 6, 2, out.data()), 1);
  EXPECT_EQ(VQDLL_WritePrivateSectors(0, 7, 2, out.data()), 0);
  ASSERT_EQ(VQDLL_ReadPrivateSectors(0, 6, 2, in.data()), 1);
  EXPECT_EQ(in, out);
  port->ClearLog();
  ASSERT_EQ(VQDLL_UnlockRead(0, 1, "1234"), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 1);
  ASSERT_EQ(VQDLL_LockRead(0, 1), 1);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  // No volumes to reopen or flush on this road.
  EXPECT_EQ(port->Count("open"), 0);
  EXPECT_EQ(port->Count("flush"), 0);
  EXPECT_EQ(port->Count("dismount"), 0);
}

TEST_F(Win9xRoad, DroppedDriveFailsQuickly) {
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  drive().dropped = true;
  uint8_t sector[512];
  const DWORD start = GetTickCount();
  EXPECT_EQ(VQDLL_ReadPrivateSectors(0, 0, 1, sector), 0);
  EXPECT_EQ(VQDLL_IsReadOpen(0, 1), 0);
  EXPECT_EQ(VQDLL_GetLunCount(0), 0);
  // A failing command is answered at once, not after the ASPI bound.
  EXPECT_LT(GetTickCount() - start, 4000u);
}

}  // namespace
}  // namespace vqtest
