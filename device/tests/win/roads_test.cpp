// Starts each road program under the Windows version that selects its road
// (Wine's per-program AppDefaults), then puts the setting back.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "road_runner.h"

namespace {

using vqtest::ProgramDir;
using vqtest::RunProgram;
using vqtest::VersionSetting;

// Runs a road program as a child process, once per row, and passes only when it exits with 0. The
// version is written to the registry before the child starts and stays until the test body ends,
// since Wine reads it at start.
struct Road {
  const char* program;
  const char* version;
  int kind;
};

class Roads : public ::testing::TestWithParam<Road> {};

TEST_P(Roads, ProgramPassesUnderItsVersion) {
  const Road& r = GetParam();
  const std::string program = std::string(r.program) + ".exe";
  VersionSetting setting(program, r.version);
  const std::string cmd = "\"" + ProgramDir() + program + "\" --gtest_brief=1 --expect-kind=" + std::to_string(r.kind);
  // A child that cannot start or outlasts 240 seconds gives a non-zero code too.
  EXPECT_EQ(RunProgram(cmd, 240000), 0u) << cmd << " under " << r.version;
}

INSTANTIATE_TEST_SUITE_P(Device, Roads,
                         ::testing::Values(Road{"device_nt_road", "winxp", 4}, Road{"device_nt_road", "win2k", 3},
                                           Road{"device_nt_road", "winxp64", 3}, Road{"device_win9x_road", "win98", 1},
                                           Road{"device_win9x_road", "winme", 2}),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           // Drops the seven characters of "device_", so device_nt_road with winxp
                           // becomes nt_road_winxp.
                           return std::string(info.param.program).substr(7) + "_" + info.param.version;
                         });

}  // namespace
