// The emulated port as the device library meets it: the drive's volumes with
// the pass-through control, its USB tree with the descriptor tunnel, and
// every other path handed on to Win32.
#include <gtest/gtest.h>

#include "emulated_port.h"
#include "port_test_util.h"

namespace {

using porttest::PassThrough;
using porttest::VendorCdb;

// Each test gets a fresh drive folder and its own port over real Win32 calls. win32_ is declared
// before port_ because the port keeps using it until it is destroyed.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = porttest::TempDriveFolder();
    emu::CreateOptions o;
    o.serial = "VQ7340PORT000042";
    std::string error;
    ASSERT_TRUE(emu::CreateDrive(folder_, o, &error)) << error;
    auto drive = emu::Drive::Open(folder_, &error);
    ASSERT_TRUE(drive) << error;
    // Letters as a plug would have recorded them; the port answers for them.
    ASSERT_TRUE(drive->Modify([](emu::State& s) { s.letters = "QR"; }));
    port_.reset(new vqdev::EmulatedPort(std::move(drive), win32_));
  }
  void TearDown() override {
    // The port owns the open drive, so it goes first and the folder is removed only after that.
    port_.reset();
    porttest::RemoveTree(folder_);
  }
  // Returns the handle unchecked, because some tests expect the open to fail.
  HANDLE OpenVolume(char letter, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    const std::string path = std::string("\\\\.\\") + letter + ":";
    return port_->Open(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  }
  // Alters the state of the drive beneath the live port, so a test can unplug it or drop the
  // user's rights while handles are open. A failed assertion here ends only this helper, not the
  // calling test.
  void Change(const std::function<void(emu::State&)>& f) { ASSERT_TRUE(port_->drive().Modify(f)); }

  std::string folder_;
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::EmulatedPort> port_;
};

TEST_F(PortTest, ProbeOnTheCdVolumeAnswersFFCA) {
  HANDLE v = OpenVolume('Q');
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  // The filler differs from both expected bytes, so FF CA can only have come from the drive.
  uint8_t reply[2] = {0xFE, 0xFE};
  std::vector<uint8_t> probe(16, 0);
  probe[0] = 0xF5;
  const auto p = PassThrough(*port_, v, probe, true, reply, 2);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.status, 0);
  EXPECT_NE(p.returned, 0u);
  // PassThrough starts the count at -1; any other value shows that the control wrote it.
  EXPECT_NE(p.returned, static_cast<DWORD>(-1));
  EXPECT_EQ(reply[0], 0xFF);
  EXPECT_EQ(reply[1], 0xCA);
  EXPECT_TRUE(port_->Close(v));
}

// A refusal by the drive is not a failure of the control: the call succeeds, and status 2 (check
// condition) points to the sense data. Sense key 5 is an illegal request and code 0x24 an invalid
// field in the command block. The second pass moves the sense area 64 bytes on, so the port has to
// follow SenseInfoOffset rather than assume a fixed place.
TEST_F(PortTest, ARefusedCommandComesBackWithItsSenseWhereTheRecordSays) {
  HANDLE v = OpenVolume('Q');
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  uint8_t page[512];
  for (bool farther : {false, true}) {
    SCOPED_TRACE(farther);
    const auto p = PassThrough(*port_, v, VendorCdb({0xCA, 0x11, 9}), true, page, sizeof page, farther);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.status, 2);
    // The sense vector takes its length from the record after the call, so it is checked before
    // bytes 2 and 12 are read.
    ASSERT_GE(p.sense.size(), 14u);
    EXPECT_EQ(p.sense[2] & 0x0F, 5);
    EXPECT_EQ(p.sense[12], 0x24);
  }
  port_->Close(v);
}

TEST_F(PortTest, DataTravelsBothWaysThroughTheRecordsBuffer) {
  HANDLE v = OpenVolume('Q');
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> out(1024), in(1024, 0);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  // Writes two sectors from sector 0x20; the count of 2 in byte 7 matches the 1024 bytes of data.
  // The read below uses the same address and count with sub-command 0x40.
  auto w = PassThrough(*port_, v, VendorCdb({0xCA, 0x41, 0, 0, 0, 0x20, 0, 2}), false, out.data(), 1024);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.status, 0);
  auto r = PassThrough(*port_, v, VendorCdb({0xCA, 0x40, 0, 0, 0, 0x20, 0, 2}), true, in.data(), 1024);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.transferred, 1024u);
  EXPECT_EQ(in, out);
  port_->Close(v);
}

// Two faults are tried one at a time: first a Length four bytes short, then a correct Length with
// eight bytes to transfer and a null data buffer. In both cases the control itself fails, unlike a
// command that the drive refuses.
TEST_F(PortTest, AMalformedRecordIsRefusedByTheControl) {
  HANDLE v = OpenVolume('Q');
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  SCSI_PASS_THROUGH_DIRECT spt{};
  spt.Length = sizeof spt - 4;  // not the platform's record
  spt.CdbLength = 16;
  DWORD n = 0;
  EXPECT_FALSE(port_->Control(v, IOCTL_SCSI_PASS_THROUGH_DIRECT, &spt, sizeof spt, &spt, sizeof spt, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  spt.Length = sizeof spt;
  spt.DataTransferLength = 8;  // and no buffer
  EXPECT_FALSE(port_->Control(v, IOCTL_SCSI_PASS_THROUGH_DIRECT, &spt, sizeof spt, &spt, sizeof spt, &n));
  port_->Close(v);
}

TEST_F(PortTest, EachVolumeTalksToItsOwnLun) {
  // The lower-case letter also checks that volume letters match in either case.
  HANDLE cd = OpenVolume('Q'), disk = OpenVolume('r');
  ASSERT_NE(cd, INVALID_HANDLE_VALUE);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  uint8_t record[36];
  // A standard INQUIRY with 36 bytes allowed for the answer. The low five bits of its first byte
  // give the device type: 5 for a CD drive, 0 for a disk.
  const std::vector<uint8_t> inquiry = {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(PassThrough(*port_, cd, inquiry, true, record, 36).ok);
  EXPECT_EQ(record[0], 5);
  ASSERT_TRUE(PassThrough(*port_, disk, inquiry, true, record, 36).ok);
  EXPECT_EQ(record[0], 0);
  // The locked private unit shows no medium.
  DISK_GEOMETRY_EX g{};
  DWORD n = 0;
  EXPECT_FALSE(port_->Control(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &g, sizeof g, &n));
  EXPECT_TRUE(port_->Control(cd, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &g, sizeof g, &n));
  EXPECT_EQ(g.Geometry.BytesPerSector, 2048u);
  // 16384 sectors of 512 bytes are 8388608 bytes, which the CD volume presents as 4096 blocks of
  // 2048.
  EXPECT_EQ(g.DiskSize.QuadPart, 16384ll * 512);
  // The volume controls and the flush succeed on the disk even though its geometry request has
  // just failed for want of a medium.
  for (DWORD code : {FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_IS_VOLUME_MOUNTED})
    EXPECT_TRUE(port_->Control(disk, code, nullptr, 0, nullptr, 0, &n)) << code;
  EXPECT_TRUE(port_->Flush(disk));
  port_->Close(cd);
  port_->Close(disk);
}

// Opening for reading alone succeeds; the refusal comes only when a command is sent, as Windows
// wants both read and write access for a pass-through.
TEST_F(PortTest, AVolumeOpenedForReadingCannotPassCommands) {
  HANDLE v = OpenVolume('Q', GENERIC_READ);
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  uint8_t reply[2];
  std::vector<uint8_t> probe(16, 0);
  probe[0] = 0xF5;
  const auto p = PassThrough(*port_, v, probe, true, reply, 2);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  port_->Close(v);
}

// Walks the whole tree and then talks to the drive through the hub port found. Hubs are counted
// apart from devices, so the external hub is not among the three.
TEST_F(PortTest, TheDriveIsFoundBehindTheExternalHubAndAnswersTheHandshake) {
  porttest::Found f = porttest::FindDevice(*port_, 0x178C, 0x2002);
  ASSERT_NE(f.hub, INVALID_HANDLE_VALUE);
  EXPECT_EQ(f.matches, 1);
  EXPECT_EQ(f.hubsVisited, 2);  // the root hub and the external hub
  EXPECT_EQ(f.devicesSeen, 3);  // keyboard, mouse, drive
  EXPECT_EQ(f.port, 2u);
  EXPECT_EQ(f.driverKey, emu::NamesFor("VQ7340PORT000042").driverKey);

  std::vector<uint8_t> reply;
  ASSERT_TRUE(porttest::Tunnel(*port_, f, 0x10, 0xAA55, 8, &reply));
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[1], 0x20);
  EXPECT_EQ(reply[2], 0x02);
  ASSERT_TRUE(porttest::Tunnel(*port_, f, 0x40, 2, 512, &reply));
  ASSERT_EQ(reply.size(), 512u);
  std::string serial;
  // The serial's characters lie in every second byte from 63 on, so the sixteenth is at 63 + 30 =
  // 93.
  for (int i = 0; i < 16; ++i) serial.push_back(static_cast<char>(reply[63 + 2 * i]));
  EXPECT_EQ(serial, "VQ7340PORT000042");
  // A request the firmware does not know stalls the pipe.
  EXPECT_FALSE(porttest::Tunnel(*port_, f, 0x63, 0, 128));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // The stalled request must not end the exchange: the port still takes this one afterwards.
  ASSERT_TRUE(porttest::Tunnel(*port_, f, 0x11, 0x55AA, 2));
  port_->Close(f.hub);
}

TEST_F(PortTest, ADescriptorBufferShorterThanTheRequestIsRefused) {
  porttest::Found f = porttest::FindDevice(*port_, 0x178C, 0x2002);
  ASSERT_NE(f.hub, INVALID_HANDLE_VALUE);
  // Twelve bytes of request header leave room for 8 bytes of data, while wLength below asks for
  // 512.
  std::vector<uint8_t> buf(12 + 8, 0);
  auto* req = reinterpret_cast<USB_DESCRIPTOR_REQUEST*>(buf.data());
  req->ConnectionIndex = f.port;
  req->SetupPacket.wValue = 0x0340;
  req->SetupPacket.wIndex = 2;
  req->SetupPacket.wLength = 512;
  DWORD n = 0;
  EXPECT_FALSE(
      port_->Control(f.hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, buf.data(), 20, buf.data(), 20, &n));
  port_->Close(f.hub);
}

TEST_F(PortTest, ADroppedDriveLeavesItsPortEmptyAndItsVolumesClosed) {
  Change([](emu::State& s) { s.connected = false; });
  porttest::Found f = porttest::FindDevice(*port_, 0x178C, 0x2002);
  EXPECT_EQ(f.matches, 0);
  // The keyboard and the mouse are still seen; only the drive has gone from the tree.
  EXPECT_EQ(f.devicesSeen, 2);
  EXPECT_EQ(OpenVolume('Q'), INVALID_HANDLE_VALUE);
  // A volume opened before the drive went fails its commands.
  Change([](emu::State& s) { s.connected = true; });
  HANDLE v = OpenVolume('Q');
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  // Dropped while the handle is open, so the failure has to come from the command and not from the
  // open.
  Change([](emu::State& s) { s.connected = false; });
  uint8_t reply[2];
  std::vector<uint8_t> probe(16, 0);
  probe[0] = 0xF5;
  const auto p = PassThrough(*port_, v, probe, true, reply, 2);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.error, static_cast<DWORD>(ERROR_IO_DEVICE));
  port_->Close(v);
}

// The emulated port applies the plain user's limits itself, even to the system volume, which is
// not its own. With admin set again the same path reaches Win32, so the test process needs the
// right to open that volume.
TEST_F(PortTest, APlainUserCannotOpenTheSystemVolumeNorTheDrivesVolumes) {
  char windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
  const std::string system = std::string("\\\\.\\") + windows[0] + ":";
  const DWORD rw = GENERIC_READ | GENERIC_WRITE, share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  Change([](emu::State& s) { s.admin = false; });
  EXPECT_EQ(port_->Open(system.c_str(), rw, share, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(OpenVolume('Q'), INVALID_HANDLE_VALUE);
  Change([](emu::State& s) { s.admin = true; });
  HANDLE h = port_->Open(system.c_str(), rw, share, OPEN_EXISTING, 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);  // handed to Win32, which opens it
  if (h != INVALID_HANDLE_VALUE) port_->Close(h);
}

TEST_F(PortTest, EveryOtherPathGoesToWin32) {
  const std::string file = folder_ + "\\plain.txt";
  HANDLE h = port_->Open(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // Writes with the handle directly, past the port, which works only if the port returned Win32's
  // own handle.
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));  // a real handle
  EXPECT_TRUE(port_->Flush(h));
  EXPECT_TRUE(port_->Close(h));
  // A missing file yields INVALID_FILE_ATTRIBUTES, which has every bit set, so a clear directory
  // bit also proves that the file exists.
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(port_->Open("\\\\.\\HCD0", GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
}

// The emulated controller is added to Win32's list and replaces nothing: with two real controllers
// the list holds three paths, its own last.
TEST_F(PortTest, TheEmulatedControllerIsListedAfterTheRealOnes) {
  const auto paths = port_->HostControllerPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back(), vqdev::kEmulatedControllerPath);
  const auto real = win32_.HostControllerPaths();
  EXPECT_EQ(paths.size(), real.size() + 1);
}

// Covers the path rule and the choice of port together. A Unix path gains Z: and backslashes, a
// Windows path stays as it is, and an empty setting or a folder without a drive gives null.
TEST(PortChoice, SettingsNameTheDriveFolder) {
  EXPECT_EQ(vqdev::DriveFolderFromSetting("/tmp/vq/drive"), "Z:\\tmp\\vq\\drive");
  EXPECT_EQ(vqdev::DriveFolderFromSetting("C:\\drives\\one"), "C:\\drives\\one");
  EXPECT_EQ(vqdev::DriveFolderFromSetting(""), "");
  vqdev::Win32Port win32;
  EXPECT_EQ(vqdev::MakePort("", win32), nullptr);
  EXPECT_EQ(vqdev::MakePort("C:\\no\\such\\drive", win32), nullptr);
  const std::string folder = porttest::TempDriveFolder();
  ASSERT_TRUE(emu::CreateDrive(folder, emu::CreateOptions{}, nullptr));
  // The port comes from the emulator's own library and answers for the
  // emulated host controller.
  auto port = vqdev::MakePort(folder, win32);
  ASSERT_NE(port, nullptr);
  const std::vector<std::string> paths = port->HostControllerPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back(), vqdev::kEmulatedControllerPath);
  // The port lets go of the drive before its folder is removed, and before win32 is destroyed at
  // the end of the test.
  port.reset();
  porttest::RemoveTree(folder);
}

}  // namespace
