/*
 * Runs the driver's functions against a live sample dialog in a process of its own. The fixture
 * starts a new program for each test and finds its dialog by class, caption and process id, so a
 * dialog left by another test is not picked up. A test then posts input or ends the process, and
 * the exit code tells which command closed the dialog.
 */
#include "program_driver.h"

#include "../../wine/sample_dialog.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vqtest {
namespace {

class ProgramDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = Program::Start("sample_dialog.exe");
    ASSERT_TRUE(program_.Valid());
    // A fatal failure in SetUp keeps the test body from running, so the tests use both members
    // unchecked.
    dialog_ = WaitForWindow("#32770", "Harness Sample", program_.Pid());
    ASSERT_NE(dialog_, nullptr);
  }
  Program program_;
  HWND dialog_ = nullptr;
};

TEST_F(ProgramDriver, ReadsWritesAndClicks) {
  EXPECT_EQ(ControlText(dialog_, IDC_SAMPLE_EDIT), "hello");
  SetControlText(dialog_, IDC_SAMPLE_EDIT, "wine");
  PostCommand(dialog_, IDC_SAMPLE_COPY);
  std::string echo;
  // The other process handles the posted command in its own time, so the echo is polled: at most
  // 100 rounds of 20 ms, about two seconds.
  for (int i = 0; i < 100 && echo.empty(); ++i) {
    Sleep(20);
    echo = ControlText(dialog_, IDC_SAMPLE_ECHO);
  }
  EXPECT_EQ(echo, "wine");
  PostCommand(dialog_, IDCANCEL);
  DWORD code = 0;
  ASSERT_TRUE(program_.WaitExit(5000, &code));
  EXPECT_EQ(code, static_cast<DWORD>(SAMPLE_EXIT_CANCEL));
}

TEST_F(ProgramDriver, KeyReachesTheFocusedControl) {
  // Return in the edit box presses the default button.
  PostKey(Control(dialog_, IDC_SAMPLE_EDIT), VK_RETURN);
  DWORD code = 0;
  ASSERT_TRUE(program_.WaitExit(5000, &code));
  EXPECT_EQ(code, static_cast<DWORD>(SAMPLE_EXIT_OK));
  EXPECT_TRUE(WaitWindowGone(dialog_, 1000));
}

TEST_F(ProgramDriver, ScreenshotIsAPng) {
  const std::string path = SaveScreenshot(dialog_, "program_driver_sample");
  ASSERT_FALSE(path.empty());
  std::ifstream f(path, std::ios::binary);
  char sig[8] = {};
  f.read(sig, 8);
  // Byte 0 of the signature is not a letter; the readable name sits in bytes 1 to 3.
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  f.seekg(0, std::ios::end);
  EXPECT_GT(f.tellg(), 1000);
}

TEST_F(ProgramDriver, EndStopsTheProgram) {
  const DWORD pid = program_.Pid();
  program_.End();
  EXPECT_FALSE(program_.Valid());
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A process that is already gone cannot be opened, so a null handle counts as ended.
  if (h) {
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  EXPECT_TRUE(WaitWindowGone(dialog_, 5000));
}

TEST(ProgramDriverStart, MissingProgramIsInvalid) { EXPECT_FALSE(Program::Start("no_such_program.exe").Valid()); }

}  // namespace
}  // namespace vqtest
