// A freshly plugged emulated drive for each road of the library: the road
// program runs under the Windows version that selects it.
#include <gtest/gtest.h>

#include <string>

#include "system_port.h"
#include "road_runner.h"
#include "test_drive.h"
#include "vqdll.h"

namespace vqtest {
namespace {

struct Road {
  const char* version;
  int kind;
};

class EmulatedRoads : public ::testing::TestWithParam<Road> {};

TEST_P(EmulatedRoads, RoadProgramPasses) {
  const Road& r = GetParam();
  TestDrive drive;
  ASSERT_TRUE(drive.ok()) << drive.error();
  ASSERT_TRUE(drive.Plug()) << drive.error();
  const std::string program = "device_emulated_road.exe";
  VersionSetting setting(program, r.version);
  const std::string cmd = "\"" + ProgramDir() + program + "\" --gtest_brief=1 --expect-kind=" + std::to_string(r.kind);
  EXPECT_EQ(RunProgram(cmd, 280000), 0u) << cmd << " under " << r.version;
}

INSTANTIATE_TEST_SUITE_P(Device, EmulatedRoads,
                         ::testing::Values(Road{"winxp", 4}, Road{"win2k", 3}, Road{"win98", 1}, Road{"winme", 2}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.version); });

// A plain user cannot open the system volume: the library turns to the hub
// tunnel and finds the drive there; an administrator is back on the volumes.
TEST(EmulatedPrivilege, PlainUserIsSentToTheHubTunnel) {
  TestDrive drive;
  ASSERT_TRUE(drive.ok()) << drive.error();
  ASSERT_TRUE(drive.Plug()) << drive.error();
  ASSERT_TRUE(drive.SetAdmin(false));
  vqdev::Win32Port win32;
  std::unique_ptr<vqdev::SystemPort> port = vqdev::MakePort(drive.folder(), win32);
  ASSERT_NE(port, nullptr);
  vqdev::SetPortForTesting(port.get());
  EXPECT_EQ(VQDLL_EnumerateDevices(), 1);
  EXPECT_EQ(TransportMode, 1);
  ASSERT_TRUE(drive.SetAdmin(true));
  EXPECT_EQ(VQDLL_EnumerateDevices(), 1);
  EXPECT_EQ(TransportMode, 0);
  VQDLL_CloseDevices();
  vqdev::SetPortForTesting(nullptr);
}

}  // namespace
}  // namespace vqtest
