// The drive folder: a factory-fresh drive, its state shared between openers,
// and the LUN folders that show or hide the private unit's files.
#include <fstream>

#include "emu_test_util.h"

namespace {

using emutest::Cdb;
using emutest::DriveTest;
namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Unlock(emu::Drive& d, uint8_t code, const std::string& key) {
  return emutest::RunOut(d, Cdb({0xCA, 0x30, code, 3}), emutest::KeyBlock(key, key)).outcome.status == 0;
}
bool Lock(emu::Drive& d, uint8_t code) { return emutest::RunIn(d, Cdb({0xCA, 0x31, code, 1}), 0).outcome.status == 0; }

TEST(DriveFolder, FactoryDriveCarriesTheCdContentAndFitsLunZeroToIt) {
  emutest::TempFolder tmp;
  const std::string content = tmp.Sub("content");
  fs::create_directories(fs::path(content) / "Key");
  WriteText((fs::path(content) / "KXMenu.exe").string(), std::string(3 << 20, 'x'));
  WriteText((fs::path(content) / "Key" / "a.txt").string(), "abc");
  emu::CreateOptions o;
  o.cdContent = content;
  o.lun0Sectors = 0;
  std::string error;
  ASSERT_TRUE(emu::CreateDrive(tmp.Sub("drive"), o, &error)) << error;
  auto d = emu::Drive::Open(tmp.Sub("drive"));
  ASSERT_TRUE(d);
  EXPECT_EQ(ReadText((fs::path(d->LunFolder(0)) / "Key" / "a.txt").string()), "abc");
  emu::State s;
  ASSERT_TRUE(d->Inspect(&s));
  EXPECT_GE(s.slots[1], 16384u);
  EXPECT_GE(uint64_t(s.slots[1]) * 512, (3u << 20) + 3);
  EXPECT_EQ(s.slots[0] + s.slots[1] + s.slots[2], 262144u);
  EXPECT_EQ(emu::Serial(s).size(), 16u);
  EXPECT_EQ(emu::Serial(s).substr(0, 2), "VQ");
  // The locked private unit shows an empty folder.
  EXPECT_TRUE(fs::is_empty(d->LunFolder(1)));
  // A second drive in the same folder is refused.
  EXPECT_FALSE(emu::CreateDrive(tmp.Sub("drive"), o, &error));
}

TEST(DriveFolder, ContentTooLargeForLunZeroIsRefused) {
  emutest::TempFolder tmp;
  fs::create_directories(tmp.Sub("content"));
  WriteText(tmp.Sub("content") + "/big.bin", std::string(600 * 1024, 'y'));
  emu::CreateOptions o;
  o.cdContent = tmp.Sub("content");
  o.lun0Sectors = 1000;
  std::string error;
  EXPECT_FALSE(emu::CreateDrive(tmp.Sub("drive"), o, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(DriveTest, StateSurvivesItsTextForm) {
  emu::State s = state();
  s.letters = "EF";
  s.stallPolls = -1;
  emu::SwipeSpec spec;
  spec.finger = 3;
  spec.speed = 2.75;
  spec.drift = -0.125;
  s.swipeQueue.push_back(spec);
  emu::FaultRule r;
  r.kind = "sector-write";
  r.action = emu::FaultAction::kRefuse;
  r.nth = 4;
  s.faults.push_back(r);
  emu::State back;
  ASSERT_TRUE(emu::Deserialize(emu::Serialize(s), &back));
  EXPECT_EQ(emu::Serialize(back), emu::Serialize(s));
  EXPECT_EQ(back.swipeQueue[0].speed, 2.75);
  EXPECT_EQ(back.letters, "EF");
  EXPECT_FALSE(emu::Deserialize("vqdrive-state 1\nunknown 3\n", &back));
  EXPECT_FALSE(emu::Deserialize("total 5\n", &back));
}

TEST(TunnelRecord, CarriesTheSessionAndThePushedBytes) {
  emu::State s;
  s.session = true;
  s.tunnelStatus = {7, 0x74};
  s.sectorAddress = 0x01020304;
  s.dataOut = {9, 8, 7};
  emu::State back;
  ASSERT_TRUE(emu::ApplyTunnelRecord(emu::TunnelRecord(s), &back));
  EXPECT_TRUE(back.session);
  EXPECT_EQ(back.tunnelStatus, s.tunnelStatus);
  EXPECT_EQ(back.sectorAddress, 0x01020304u);
  EXPECT_EQ(back.dataOut, s.dataOut);
  // A record never written is a closed session; a length beyond the buffer is damage.
  back.session = true;
  ASSERT_TRUE(emu::ApplyTunnelRecord(std::vector<uint8_t>(emu::kTunnelRecordBytes, 0), &back));
  EXPECT_FALSE(back.session);
  auto bad = emu::TunnelRecord(s);
  bad[9] = 0x10;
  EXPECT_FALSE(emu::ApplyTunnelRecord(bad, &back));
}

TEST_F(DriveTest, ADamagedStateFileStopsTheDriveInsteadOfGuessing) {
  WriteText((fs::path(drive().folder()) / "drive.state").string(), "vqdrive-state 1\ntotal x\n");
  // A process that opens the drive reads its state afresh (one that already
  // knows it reads again only when a command moves the drive's generation).
  auto fresh = emu::Drive::Open(drive().folder());
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(emutest::RunIn(*fresh, Cdb({0xF5}), 2).outcome.delivered);
  emu::State s;
  EXPECT_FALSE(fresh->Peek(&s));
}

TEST_F(DriveTest, TwoOpenersSeeEachOthersSectors) {
  auto other = emu::Drive::Open(drive().folder());
  ASSERT_TRUE(other);
  std::vector<uint8_t> sector(512, 0x42);
  ASSERT_EQ(emutest::RunOut(drive(), Cdb({0xCA, 0x41, 0, 0, 0, 9, 0, 1}), sector).outcome.status, 0);
  EXPECT_EQ(emutest::RunIn(*other, Cdb({0xCA, 0x40, 0, 0, 0, 9, 0, 1}), 512).data, sector);
  emu::State seen;
  ASSERT_TRUE(drive().Peek(&seen));
  EXPECT_FALSE(seen.rights[18 - emu::kFirstAccessCode].open);
  ASSERT_TRUE(Unlock(*other, 18, VQ_FACTORY_KEY));
  // Each opener keeps what it read of the state; a change by the other is
  // seen at once, by a command and by a look without the drive's lock.
  ASSERT_TRUE(drive().Peek(&seen));
  EXPECT_TRUE(seen.rights[18 - emu::kFirstAccessCode].open);
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x00, 0x20, 18}), 2).data[1], 1);
  ASSERT_TRUE(other->Modify([](emu::State& s) { s.admin = false; }));
  ASSERT_TRUE(drive().Peek(&seen));
  EXPECT_FALSE(seen.admin);
}

TEST_F(DriveTest, ThePrivateUnitShowsItsFilesOnlyWhileBothRightsAreOpen) {
  const std::string view = drive().LunFolder(1);
  ASSERT_TRUE(Unlock(drive(), 18, VQ_FACTORY_KEY));
  EXPECT_TRUE(fs::is_empty(view));  // read alone is not enough
  ASSERT_TRUE(Unlock(drive(), 19, VQ_FACTORY_KEY));
  WriteText((fs::path(view) / "mail.txt").string(), "hello");
  ASSERT_TRUE(Lock(drive(), 19));
  EXPECT_TRUE(fs::exists(view));
  EXPECT_TRUE(fs::is_empty(view));
  ASSERT_TRUE(Unlock(drive(), 19, VQ_FACTORY_KEY));
  EXPECT_EQ(ReadText((fs::path(view) / "mail.txt").string()), "hello");
  // What is put into the empty stand-in while locked is kept aside, not lost.
  ASSERT_TRUE(Lock(drive(), 18));
  WriteText((fs::path(view) / "stray.txt").string(), "late");
  ASSERT_TRUE(Unlock(drive(), 18, VQ_FACTORY_KEY));
  EXPECT_EQ(ReadText((fs::path(view) / "mail.txt").string()), "hello");
  EXPECT_FALSE(fs::exists(fs::path(view) / "stray.txt"));
  EXPECT_EQ(ReadText((fs::path(drive().folder()) / "strays" / "lun1-0" / "stray.txt").string()), "late");
}

TEST_F(DriveTest, TheCdUnitHidesOnlyWhenItsReadRightCloses) {
  const std::string view = drive().LunFolder(0);
  WriteText((fs::path(view) / "KXMenu.exe").string(), "MZ");
  ASSERT_TRUE(Lock(drive(), 17));
  EXPECT_TRUE(fs::exists(fs::path(view) / "KXMenu.exe"));
  ASSERT_TRUE(Lock(drive(), 16));
  EXPECT_FALSE(fs::exists(fs::path(view) / "KXMenu.exe"));
}

}  // namespace
