// A program built on the layer, started as a user would start it.
#include "program_driver.h"

#include <gtest/gtest.h>

namespace {

TEST(AppLifecycle, InitInstanceFalseEndsWithExitCode) {
  vqtest::Program probe = vqtest::Program::Start("layer_app_probe.exe", "/M hello");
  ASSERT_TRUE(probe.Valid());
  HWND box = vqtest::WaitForWindow("#32770", "Probe Title", probe.Pid());
  ASSERT_NE(box, nullptr) << "message box captioned with the program's title";
  EXPECT_EQ(vqtest::ControlText(box, 0xFFFF), "/M hello");
  vqtest::PostCommand(box, IDOK);
  DWORD code = 0;
  ASSERT_TRUE(probe.WaitExit(5000, &code));
  EXPECT_EQ(code, 5u);
}

}  // namespace
