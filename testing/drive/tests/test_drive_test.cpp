// The test drive fixture, and (under Wine) plugging a drive into the prefix:
// letters every process sees at once, and the registry chain from the USB
// device to the mounted volumes.
#include "test_drive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include "plug.h"
#endif

namespace {

namespace fs = std::filesystem;

// The inner block ends the drive's life before the last check, so the destructor's clean-up can be
// tested. The folder name is copied out because the object is gone by then.
TEST(TestDrive, StartsFactoryFreshAndLeavesNothingBehind) {
  std::string folder;
  {
    vqtest::TestDrive d;
    ASSERT_TRUE(d.ok()) << d.error();
    folder = d.folder();
    // A fresh drive's first private sector is expected to hold 0xFF in all 512 bytes.
    EXPECT_EQ(d.ReadPrivate(0, 1), std::vector<uint8_t>(512, 0xFF));
    // Ten characters are compared from byte 372 of sector 515. The temporary vector lives to the
    // end of the statement, so the pointer into it is still good while the string is built.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.ReadPrivate(515, 1).data()) + 372, 10), "Q-Shell_AS");
    // By 16 + 2 x LUN, codes 18 and 19 are reading and writing LUN 1, both closed at first; 16
    // below is reading LUN 0, which starts open.
    EXPECT_FALSE(d.RightOpen(18));
    EXPECT_FALSE(d.RightOpen(19));
    EXPECT_EQ(d.RightKey(18), VQ_FACTORY_KEY);
    EXPECT_TRUE(d.RightOpen(16));
    EXPECT_TRUE(fs::exists(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
}

// Each check reads the state back from the drive, so it shows what was stored there and not what
// the fixture was told.
TEST(TestDrive, RecordsSwipesAndFaultsGoIntoTheDrive) {
  vqtest::TestDrive d;
  ASSERT_TRUE(d.ok()) << d.error();
  std::vector<uint8_t> sectors(1024);
  // The cast wraps at 256, so the bytes run 0 to 255 over and over across the two sectors.
  for (size_t i = 0; i < sectors.size(); ++i) sectors[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(d.WritePrivate(11, sectors));
  EXPECT_EQ(d.ReadPrivate(11, 2), sectors);
  EXPECT_FALSE(d.WritePrivate(11, std::vector<uint8_t>(100)));  // not whole sectors

  emu::SwipeSpec spec;
  spec.finger = 6;
  ASSERT_TRUE(d.QueueSwipe(spec));
  ASSERT_TRUE(d.QueueNoFinger());
  // The size is asserted first because the next lines index the queue; on a mismatch the test ends
  // here. The order matters too: swipes are used up from the front as they were queued.
  ASSERT_EQ(d.State().swipeQueue.size(), 2u);
  EXPECT_EQ(d.State().swipeQueue[0].finger, 6);
  EXPECT_TRUE(d.State().swipeQueue[1].noFinger);
  ASSERT_TRUE(d.ClearSwipes());
  EXPECT_TRUE(d.State().swipeQueue.empty());

  ASSERT_TRUE(d.FailNth("key", 2));
  ASSERT_TRUE(d.RefuseNth("sector-write", 1, 3));
  ASSERT_EQ(d.State().faults.size(), 2u);
  // Faults keep the order in which they were added, so index 1 is the refusal with its count of 3.
  EXPECT_EQ(d.State().faults[1].count, 3u);
  ASSERT_TRUE(d.Stall(-1));
  EXPECT_EQ(d.State().stallPolls, -1);
  ASSERT_TRUE(d.ClearStall());
  ASSERT_TRUE(d.ClearFaults());
  EXPECT_TRUE(d.State().faults.empty());

  ASSERT_TRUE(d.SetRight(19, true, "12345"));
  EXPECT_TRUE(d.RightOpen(19));
  // The key comes back as text after passing through KeyFromText and KeyText, so this covers both
  // conversions.
  EXPECT_EQ(d.RightKey(19), "12345");
}

#ifdef _WIN32

// Returns "" for a missing key, a missing value, one that is not a string and one too long for the
// buffer alike. Tests that expect "" therefore accept an absent value.
std::string ReadValue(const std::string& key, const char* name) {
  char data[512] = {};
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return "";
  return data;
}

// Gives the device name mounted under a letter, or "" when there is none. The value is read as raw
// bytes holding wide characters, and each is cut to a char, which is enough to search for ASCII
// prefixes.
std::string MountedDevice(char letter) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\MountedDevices", 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
  const std::string name = std::string("\\DosDevices\\") + letter + ":";
  wchar_t data[512] = {};
  // The size is in bytes and leaves the last wide character of the buffer zero. On return it holds
  // the bytes read, so 20 bytes give 10 characters in the loop below.
  DWORD size = sizeof data - sizeof(wchar_t);
  std::string text;
  if (RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS)
    for (size_t i = 0; i < size / 2; ++i) text.push_back(static_cast<char>(data[i]));
  RegCloseKey(k);
  return text;
}

// Bit 0 of the mask is A, so C tests bit 2, the value 4. The letter must be upper case; 0, which
// Letter gives for no letter, is answered false before the shift.
bool Present(char letter) { return letter && (GetLogicalDrives() & (1u << (letter - 'A'))); }

// An empty list means either no files or a volume that could not be listed. Names that begin with
// a dot are skipped, which drops the "." and ".." entries.
std::vector<std::string> Files(char letter) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  const std::string pattern = std::string(1, letter) + ":\\*";
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (fd.cFileName[0] != '.') names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return names;
}

// Gives each test a plugged drive whose LUN 0 shows one known file. The serial is fixed because
// the registry test works out the expected key names from it.
class PluggedDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = fs::temp_directory_path() / ("vqcd-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(content_);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // drive is made from the folder.
    std::ofstream(content_ / "KXMenu.exe") << "MZ";
    vqtest::TestDriveOptions o;
    o.cdContent = content_.string();
    o.serial = "VQ7340PLUG000001";
    drive_.reset(new vqtest::TestDrive(o));
    ASSERT_TRUE(drive_->ok()) << drive_->error();
    // A fatal failure in SetUp skips the test body, so the tests can use drive_ without checking
    // it again; TearDown still runs.
    ASSERT_TRUE(drive_->Plug()) << drive_->error();
  }
  void TearDown() override {
    // The drive goes first, so it is unplugged before the folder with its CD content is deleted.
    drive_.reset();
    std::error_code ec;
    fs::remove_all(content_, ec);
  }
  fs::path content_;
  std::unique_ptr<vqtest::TestDrive> drive_;
};

TEST_F(PluggedDrive, LettersAreThereAtOnceWithTheirDriveTypes) {
  const char cd = drive_->Letter(0), disk = drive_->Letter(1);
  ASSERT_TRUE(Present(cd));
  ASSERT_TRUE(Present(disk));
  EXPECT_EQ(GetDriveTypeA((std::string(1, cd) + ":\\").c_str()), static_cast<UINT>(DRIVE_CDROM));
  EXPECT_EQ(GetDriveTypeA((std::string(1, disk) + ":\\").c_str()), static_cast<UINT>(DRIVE_REMOVABLE));
  // The exact list is compared, so a stray extra file on the CD unit would fail the test as well
  // as a missing one.
  EXPECT_EQ(Files(cd), std::vector<std::string>{"KXMenu.exe"});
  char env[MAX_PATH] = {};
  GetEnvironmentVariableA("VQ_DRIVE", env, sizeof env);
  // Nothing in the test sets VQ_DRIVE itself; Plug did so in SetUp.
  EXPECT_EQ(std::string(env), drive_->folder());
}

TEST_F(PluggedDrive, TheLockedUnitKeepsItsLetterButShowsItsFilesOnlyWhenOpen) {
  const char disk = drive_->Letter(1);
  // Both rights of LUN 1 are opened, 18 for reading and 19 for writing, before a file is put on
  // it.
  ASSERT_TRUE(drive_->SetRight(18, true, VQ_FACTORY_KEY));
  ASSERT_TRUE(drive_->SetRight(19, true, VQ_FACTORY_KEY));
  std::ofstream(std::string(1, disk) + ":\\mail.txt") << "hello";
  EXPECT_EQ(Files(disk), std::vector<std::string>{"mail.txt"});
  // Only the write right is closed while 18 stays open, and yet the listing must become empty with
  // the letter still present.
  ASSERT_TRUE(drive_->SetRight(19, false, VQ_FACTORY_KEY));
  EXPECT_TRUE(Present(disk));
  EXPECT_TRUE(Files(disk).empty());
  ASSERT_TRUE(drive_->SetRight(19, true, VQ_FACTORY_KEY));
  // The same file is back without being written again: closing the right hides the files and does
  // not erase them.
  EXPECT_EQ(Files(disk), std::vector<std::string>{"mail.txt"});
}

// The chain a storage stack leaves, followed as the device library does:
// USB instance by its driver key, a storage instance per LUN, the mounted
// volume whose name holds the instance's prefix.
TEST_F(PluggedDrive, RegistryLeadsFromTheUsbDeviceToEachLetter) {
  const emu::State s = drive_->State();
  const emu::DeviceNames names = emu::NamesFor("VQ7340PLUG000001");
  const std::string usb = "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_178c&Pid_2002\\" + names.usbInstance;
  EXPECT_EQ(ReadValue(usb, "Driver"), names.driverKey);
  const std::string prefix = ReadValue(usb, "ParentIdPrefix");
  ASSERT_FALSE(prefix.empty());
  // Both storage instances, CD and disk, are named by the USB device's prefix, an ampersand and
  // the serial, so one string serves for the two keys below.
  const std::string instance = prefix + "&VQ7340PLUG000001";
  const std::string cdKey =
      "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\CdRom&Ven_Tessleaf&Prod_Secure_CD&Rev_1.00\\" + instance;
  const std::string diskKey =
      "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_Tessleaf&Prod_Flash_Disk&Rev_1.00\\" + instance;
  EXPECT_EQ(ReadValue(cdKey, "ParentIdPrefix"), "");  // the CD-ROM LUN is named by its instance
  EXPECT_NE(MountedDevice(drive_->Letter(0)).find(instance), std::string::npos);
  const std::string diskPrefix = ReadValue(diskKey, "ParentIdPrefix");
  ASSERT_FALSE(diskPrefix.empty());
  EXPECT_NE(MountedDevice(drive_->Letter(1)).find(diskPrefix), std::string::npos);
  // The disk's prefix must not turn up under the CD's letter, or a search by prefix could land on
  // the wrong unit.
  EXPECT_EQ(MountedDevice(drive_->Letter(0)).find(diskPrefix), std::string::npos);
  // Windows 9x: the SCSI branch names each LUN's letter.
  EXPECT_EQ(ReadValue("Enum\\SCSI\\VQSS&DISK&0000\\VQSS&DISK&0000USB&VID_178C&PID_2002&VQ7340PLUG00000101",
                      "CurrentDriveLetterAssignment"),
            std::string(1, drive_->Letter(1)));
  // LUN 0 is looked up under an id worked out from the drive's state, unlike LUN 1 above, whose
  // key is written out.
  EXPECT_EQ(ReadValue("Enum\\SCSI\\USBSTOR\\" + emu::WinMeScsiId(s, 0), "CurrentDriveLetterAssignment"),
            std::string(1, drive_->Letter(0)));
}

// Earlier drives' instance keys stay in the registry; one whose made-up
// driver key name equals a new drive's must not be taken for the new drive.
TEST(PlugRegistry, ADriverKeyNameBelongsToTheDrivePluggedLast) {
  const std::string first = "VQ7340PLUG000101";
  std::string second;
  // Tries serials until one yields the same driver key name as the first. The prefix of 10
  // characters and 6 digits make 16, plus the terminator, hence the 17-byte buffer; the limit of
  // 100000 keeps the number within six digits.
  for (int i = 102; second.empty() && i < 100000; ++i) {
    char serial[17];
    std::snprintf(serial, sizeof serial, "VQ7340PLUG%06d", i);
    if (emu::NamesFor(serial).driverKey == emu::NamesFor(first).driverKey) second = serial;
  }
  ASSERT_FALSE(second.empty());
  const std::string device = "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_178c&Pid_2002\\";
  // Each drive lives for one pass, so the first is unplugged before the second is plugged and only
  // its registry keys remain.
  for (const std::string& serial : {first, second}) {
    vqtest::TestDriveOptions o;
    o.serial = serial;
    vqtest::TestDrive d(o);
    ASSERT_TRUE(d.ok()) << d.error();
    ASSERT_TRUE(d.Plug()) << d.error();
  }
  EXPECT_EQ(ReadValue(device + emu::NamesFor(second).usbInstance, "Driver"), emu::NamesFor(second).driverKey);
  // The first drive's key may stay, but its Driver value must be gone or empty, so a search by
  // driver key name finds the second drive alone.
  EXPECT_EQ(ReadValue(device + emu::NamesFor(first).usbInstance, "Driver"), "");
}

TEST_F(PluggedDrive, ADroppedDriveLosesItsLettersAndAnswersNothing) {
  // The letters are noted before the drop, because Letter has nothing to return afterwards.
  const char cd = drive_->Letter(0), disk = drive_->Letter(1);
  ASSERT_TRUE(drive_->Drop());
  EXPECT_FALSE(Present(cd));
  EXPECT_FALSE(Present(disk));
  EXPECT_EQ(MountedDevice(cd), "");
  // The same command is sent after the drop and again after replugging, so only the drive's
  // connection can explain the different outcome. The buffers must live as long as c, which holds
  // pointers to them.
  uint8_t probe[16] = {0xF5}, reply[2];
  emu::ScsiCommand c;
  c.cdb = probe;
  c.direction = emu::Direction::kIn;
  c.data = reply;
  c.length = 2;
  EXPECT_FALSE(drive_->drive().Scsi(c).delivered);
  // Plugged in again it answers and has letters.
  ASSERT_TRUE(drive_->Plug()) << drive_->error();
  EXPECT_TRUE(Present(drive_->Letter(0)));
  EXPECT_TRUE(drive_->drive().Scsi(c).delivered);
}

TEST_F(PluggedDrive, TwoDrivesGetLettersOfTheirOwn) {
  // No serial is given here, so this drive gets a made-up one and does not share the fixture's. It
  // is destroyed at the end of the test body, before TearDown.
  vqtest::TestDrive other;
  ASSERT_TRUE(other.Plug()) << other.error();
  const std::string a = drive_->State().letters, b = other.State().letters;
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  // No letter of the second drive may be among the first one's; the two sizes asserted above make
  // sure there is one for each LUN.
  for (char l : b) EXPECT_EQ(a.find(l), std::string::npos);
}

// Keeps the trailing separator, so a file name can be appended directly.
std::string ExeDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string p(path, n);
  return p.substr(0, p.find_last_of("\\/") + 1);
}

// Returns the tool's exit code, or -1 when it could not be started. The path is quoted because it
// may contain spaces.
int RunTool(const std::string& args) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string line = "\"" + ExeDir() + "vqdrive.exe\" " + args;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  // If the tool is still running after 60 seconds, the code read below is 259 (STILL_ACTIVE),
  // which matches none of the values the tests expect.
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}

TEST(DriveTool, CreatesPlugsAndUnplugsADrive) {
  const std::string folder = (fs::temp_directory_path() / ("vqtool-" + std::to_string(GetCurrentProcessId()))).string();
  ASSERT_EQ(RunTool("create \"" + folder + "\" --serial VQ7340TOOL000001"), 0);
  EXPECT_NE(RunTool("create \"" + folder + "\""), 0);  // a drive is there already
  // Taken before plugging, so the later check can show that the CD's letter was free until then.
  const DWORD before = GetLogicalDrives();
  ASSERT_EQ(RunTool("plug \"" + folder + "\""), 0);
  // The test opens the same folder as the tool, and sees what each tool run changed by calling
  // Inspect again.
  auto d = emu::Drive::Open(folder);
  ASSERT_TRUE(d);
  emu::State s;
  ASSERT_TRUE(d->Inspect(&s));
  ASSERT_EQ(s.letters.size(), 2u);
  EXPECT_TRUE(Present(s.letters[0]));
  EXPECT_EQ(before & (1u << (s.letters[0] - 'A')), 0u);
  EXPECT_EQ(GetDriveTypeA((std::string(1, s.letters[0]) + ":\\").c_str()), static_cast<UINT>(DRIVE_CDROM));
  EXPECT_EQ(RunTool("swipe \"" + folder + "\" finger=4 speed=3.5"), 0);
  // A malformed argument must exit with 2 and queue nothing: the count of one swipe at the end
  // relies on it.
  EXPECT_EQ(RunTool("swipe \"" + folder + "\" finger=x"), 2);
  EXPECT_EQ(RunTool("records \"" + folder + "\""), 0);
  ASSERT_EQ(RunTool("unplug \"" + folder + "\""), 0);
  // s still holds the letters from before the unplug; the Inspect that follows replaces them.
  EXPECT_FALSE(Present(s.letters[0]));
  ASSERT_TRUE(d->Inspect(&s));
  EXPECT_TRUE(s.letters.empty());
  ASSERT_EQ(s.swipeQueue.size(), 1u);
  EXPECT_EQ(s.swipeQueue[0].speed, 3.5);
  d.reset();
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST(DriveTool, SetsFaultsAfterTheActAndRecordsTheChangingCommands) {
  const std::string folder =
      (fs::temp_directory_path() / ("vqtool-rec-" + std::to_string(GetCurrentProcessId()))).string();
  ASSERT_EQ(RunTool("create \"" + folder + "\" --serial VQ7340TOOL000002"), 0);
  // Without a count the number is the n-th command, here the third key command. In the next call
  // "1 2" means from the first one, twice, as the checks on nth and count show.
  EXPECT_EQ(RunTool("fault \"" + folder + "\" key lose 3"), 0);
  EXPECT_EQ(RunTool("fault \"" + folder + "\" sector-write torn 1 2"), 0);
  EXPECT_EQ(RunTool("fault \"" + folder + "\" key explode 1"), 2);
  auto d = emu::Drive::Open(folder);
  ASSERT_TRUE(d);
  emu::State s;
  ASSERT_TRUE(d->Inspect(&s));
  // Exactly two: the call with the unknown action must not have added a fault.
  ASSERT_EQ(s.faults.size(), 2u);
  EXPECT_EQ(s.faults[0].action, emu::FaultAction::kLose);
  EXPECT_EQ(s.faults[0].nth, 3u);
  EXPECT_EQ(s.faults[1].action, emu::FaultAction::kTorn);
  EXPECT_EQ(s.faults[1].count, 2u);
  // The faults are cleared so that none of them can touch the key command sent below.
  EXPECT_EQ(RunTool("fault \"" + folder + "\" clear"), 0);

  ASSERT_EQ(RunTool("record \"" + folder + "\" start"), 0);
  // A key verify through the drive, as a program would send it.
  uint8_t cdb[16] = {0xCA, 0x30, 18, 0};
  // Drive::Scsi is called directly here, without the stamping done by NativeRoad, so the signature
  // bytes are set by hand.
  cdb[14] = 'V';
  cdb[15] = 'Q';
  uint8_t block[32] = {};
  // Verify takes the key twice, at offsets 0 and 16 of the 32-byte block; the bytes after each
  // stay zero.
  std::memcpy(block, VQ_FACTORY_KEY, 4);
  std::memcpy(block + 16, VQ_FACTORY_KEY, 4);
  emu::ScsiCommand c;
  c.cdb = cdb;
  c.direction = emu::Direction::kOut;
  c.data = block;
  c.length = 32;
  EXPECT_EQ(d->Scsi(c).status, 0);
  ASSERT_EQ(RunTool("record \"" + folder + "\" stop"), 0);
  EXPECT_EQ(RunTool("record \"" + folder + "\" show"), 0);
  const auto list = d->Recorded();
  // Only the verify was sent between start and stop. Its entry names the code and op from bytes 2
  // and 3 of the block, 18 and 0.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "key");
  EXPECT_EQ(list[0].what, "code=18 op=0");
  d.reset();
  std::error_code ec;
  fs::remove_all(folder, ec);
}

#endif

}  // namespace
