/*
 * Runs the file and process routines against a real scratch tree on drive C and checks what they
 * leave on disk. The launch cases start copies of a probe program, which writes its module folder
 * or working folder to a text file that the test reads back. The tree sits at a fixed path and is
 * rebuilt for each fixture case, so two runs at the same time would disturb each other. The
 * message pump case needs no tree and works on the test thread's own queue.
 */
#include "file_process.h"

#include "program_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// A file that can't be opened reads as an empty string, just like an empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller goes on.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Polls up to 200 times, 50 ms apart, so about 10 seconds. Empty files don't count, because the
// probe creates its file before it writes the text.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && !ReadAll(path).empty()) return true;
    Sleep(50);
  }
  return false;
}

// A scratch tree at C:\A\B, as the routines meet the suite's folders.
class FileRoutines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an aborted run left behind; CreateDirectoryA fails on a folder that exists.
    system("cmd /c rmdir /s /q C:\\A >NUL 2>NUL");
    ASSERT_TRUE(CreateDirectoryA("C:\\A", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\A\\B", nullptr));
    ASSERT_TRUE(CopyFileA((vqtest::ExeDir() + "\\fileproc_probe.exe").c_str(), "C:\\A\\B\\KXMenu.exe", FALSE));
  }
  void TearDown() override { system("cmd /c rmdir /s /q C:\\A >NUL 2>NUL"); }
};

TEST_F(FileRoutines, ModuleDirKeepsTheSeparator) {
  vqtest::Program p = vqtest::Program::Start("C:\\A\\B\\KXMenu.exe", "moduledir C:\\A\\out.txt", "C:\\A");
  ASSERT_TRUE(p.Valid());
  ASSERT_TRUE(p.WaitExit(10000));
  EXPECT_EQ(ReadAll("C:\\A\\out.txt"), "7|C:\\A\\B\\");
}

TEST_F(FileRoutines, RunProgramStartsInTheProgramsFolder) {
  // The working folder is the command line's text before its last "\".
  RunProgram("C:\\A\\B\\KXMenu.exe cwd cwd.txt");
  // The probe got a relative name, so the file lands here only if its working folder was C:\A\B.
  ASSERT_TRUE(WaitForFile("C:\\A\\B\\cwd.txt")) << "not started, or not in its own folder";
  EXPECT_EQ(ReadAll("C:\\A\\B\\cwd.txt"), "C:\\A\\B");
  RunProgram("C:\\A\\B\\missing.exe /M");  // nothing to start: no report, no crash
}

TEST_F(FileRoutines, RunProgramWithAQuotedPathStartsThatProgramInItsFolder) {
  // A folder with a space, and a program that its first word would name:
  // the quoted path starts the right one, in the right folder.
  ASSERT_TRUE(CreateDirectoryA("C:\\A\\B C", nullptr));
  ASSERT_TRUE(CreateDirectoryA("C:\\A\\B C\\D", nullptr));
  ASSERT_TRUE(CopyFileA((vqtest::ExeDir() + "\\fileproc_probe.exe").c_str(), "C:\\A\\B C\\D\\KXMenu.exe", FALSE));
  ASSERT_TRUE(CopyFileA((vqtest::ExeDir() + "\\fileproc_probe.exe").c_str(), "C:\\A\\B.exe", FALSE));
  // The output path is absolute, so a wrong working folder shows in the text read back, not as a
  // missing file.
  RunProgram("\"C:\\A\\B C\\D\\KXMenu.exe\" cwd C:\\A\\quoted.txt");
  ASSERT_TRUE(WaitForFile("C:\\A\\quoted.txt")) << "not started";
  EXPECT_EQ(ReadAll("C:\\A\\quoted.txt"), "C:\\A\\B C\\D");
}

TEST_F(FileRoutines, ExistsAndDirectory) {
  WriteAll("C:\\A\\B\\x.txt", "x");
  struct Case {
    const char* path;
    bool exists;
    bool directory;
  };
  // A pattern exists when something matches it: *.txt finds x.txt, *.doc finds nothing.
  for (const Case c :
       {Case{"C:\\A\\B\\x.txt", true, false}, Case{"C:\\A\\B", true, true}, Case{"C:\\A\\B\\*.txt", true, false},
        Case{"C:\\A\\B\\*.doc", false, false}, Case{"C:\\A\\missing", false, false}}) {
    EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(IsDirectory(c.path), c.directory) << c.path;
  }
}

TEST_F(FileRoutines, CopyDirectoryLeavesExistingSubFoldersAlone) {
  CreateDirectoryA("C:\\A\\src", nullptr);
  CreateDirectoryA("C:\\A\\src\\sub", nullptr);
  CreateDirectoryA("C:\\A\\src\\new", nullptr);
  WriteAll("C:\\A\\src\\top.txt", "new top");
  WriteAll("C:\\A\\src\\sub\\inner.txt", "new inner");
  WriteAll("C:\\A\\src\\new\\fresh.txt", "fresh");
  CreateDirectoryA("C:\\A\\dst", nullptr);
  CreateDirectoryA("C:\\A\\dst\\sub", nullptr);
  WriteAll("C:\\A\\dst\\top.txt", "old top");
  SetFileAttributesA("C:\\A\\dst\\top.txt", FILE_ATTRIBUTE_READONLY);
  // "sub" is on both sides and "new" only in the source, which separates skipped folders from
  // copied ones.
  WriteAll("C:\\A\\dst\\sub\\inner.txt", "old inner");

  CopyDirectory("C:\\A\\dst", "C:\\A\\src");
  EXPECT_EQ(ReadAll("C:\\A\\dst\\top.txt"), "new top") << "a read-only file is replaced";
  EXPECT_EQ(ReadAll("C:\\A\\dst\\sub\\inner.txt"), "old inner") << "an existing sub-folder is not entered";
  EXPECT_EQ(ReadAll("C:\\A\\dst\\new\\fresh.txt"), "fresh");
  // An empty or missing source copies nothing and reports nothing.
  CopyDirectory("C:\\A\\dst", "C:\\A\\nothing-here");
}

TEST(PumpMessages, DispatchesWhatIsWaiting) {
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
  // Thread messages have no window, so the test can only check that they leave the queue.
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 0, 0);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 6, 0, 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
}

}  // namespace
