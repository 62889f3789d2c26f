// qlmatch.dll loaded beside a Vmatcher.dll double, through its exports.
#include "proc_address.h"
#include "program_driver.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

using InitMatchFn = int(__cdecl *)();
using MatchFn = int(__cdecl *)(const unsigned char *, int, const unsigned char *, int);
using VerFn = int(__cdecl *)(char *);
using SetFn = void (*)(int, int);
using LastFn = void (*)(const unsigned char **, int *, const unsigned char **, int *, int *);

class Qlmatch : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = vqtest::ExeDir() + "\\vmatcher_double\\";
    // The altered search path makes the loader look for Vmatcher.dll in the folder of this
    // qlmatch.dll instead of the test program's own.
    qlmatch_ = LoadLibraryExA((dir + "qlmatch.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(qlmatch_, nullptr) << GetLastError();
    // Takes no reference on the module, so TearDown has only qlmatch_ to free.
    double_ = GetModuleHandleA((dir + "Vmatcher.dll").c_str());
    ASSERT_NE(double_, nullptr) << "qlmatch must have bound the Vmatcher beside it";
    set_ = vqtest::ProcAddress<SetFn>(double_, "DoubleSetResults");
    last_ = vqtest::ProcAddress<LastFn>(double_, "DoubleLastMatch");
    ASSERT_TRUE(set_ && last_);
  }
  void TearDown() override {
    // TearDown runs even after a failed assertion in SetUp, when the handle may still be null.
    if (qlmatch_) FreeLibrary(qlmatch_);
  }
  HMODULE qlmatch_ = nullptr;
  HMODULE double_ = nullptr;
  SetFn set_ = nullptr;
  LastFn last_ = nullptr;
};

TEST_F(Qlmatch, ExportsSitAtTheirOrdinals) {
  struct Case {
    const char *name;
    int ordinal;
  };
  for (const Case c : {Case{"InitMatch", 1}, Case{"Match", 2}, Case{"qlmatchVer", 3}}) {
    FARPROC byName = GetProcAddress(qlmatch_, c.name);
    ASSERT_NE(byName, nullptr) << c.name;
    // An ordinal passed in place of a name must give the same address, so two swapped ordinals
    // would fail here.
    EXPECT_EQ(byName, GetProcAddress(qlmatch_, MAKEINTRESOURCEA(c.ordinal))) << c.name;
  }
}

TEST_F(Qlmatch, InitMatchFoldsTheMatcherAnswer) {
  auto init = vqtest::ProcAddress<InitMatchFn>(qlmatch_, MAKEINTRESOURCEA(1));
  struct Case {
    int matcher;
    int expected;
  };
  // Any answer of 0 or more counts as ready: 7 becomes 1, and -1000 becomes 0.
  for (const Case c : {Case{0, 1}, Case{7, 1}, Case{-1, 0}, Case{-1000, 0}}) {
    set_(c.matcher, 0);
    EXPECT_EQ(init(), c.expected) << c.matcher;
  }
  const unsigned char *a, *b;
  // Starts at -1 so that the 0 expected below can come only from the recorded call.
  int sa, sb, initArg = -1;
  last_(&a, &sa, &b, &sb, &initArg);
  EXPECT_EQ(initArg, 0);
}

TEST_F(Qlmatch, MatchForwardsArgumentsAndFoldsErrors) {
  auto match = vqtest::ProcAddress<MatchFn>(qlmatch_, MAKEINTRESOURCEA(2));
  // Different arrays and sizes, so swapped arguments would show; 2 and 3 units of 20 bytes match
  // the 40 and 60 bytes here.
  const unsigned char t1[40] = {1}, t2[60] = {2};
  struct Case {
    int matcher;
    int expected;
  };
  // A score of 0 is a valid result and must stay apart from the errors, which become -1 whatever
  // their value.
  for (const Case c : {Case{-5, -1}, Case{-1, -1}, Case{0, 0}, Case{2, 2}, Case{97, 97}}) {
    set_(0, c.matcher);
    EXPECT_EQ(match(t1, 2, t2, 3), c.expected) << c.matcher;
  }
  const unsigned char *a, *b;
  int sa, sb, initArg;
  last_(&a, &sa, &b, &sb, &initArg);
  EXPECT_EQ(a, t1);
  EXPECT_EQ(sa, 2);
  EXPECT_EQ(b, t2);
  EXPECT_EQ(sb, 3);
}

TEST_F(Qlmatch, VersionTextStartsWithATab) {
  auto ver = vqtest::ProcAddress<VerFn>(qlmatch_, MAKEINTRESOURCEA(3));
  char text[64];
  // With no zero byte beforehand, the end of the string has to come from the NUL that the call
  // writes.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(ver(text), 0);
  const std::string s = text;
  EXPECT_LT(s.size(), 52u);
  // Searching backwards from position 0 can match only at the start, so the serial after the
  // prefix is left open.
  EXPECT_EQ(s.rfind("\tQZW SDK (qlmatch) 1.00, SN", 0), 0u) << s;
}

}  // namespace
