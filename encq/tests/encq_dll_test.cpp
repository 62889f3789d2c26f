// encq.dll as another program meets it: loaded at run time, found by name
// and by ordinal 1, called with the caller-pops convention.
#include "encode64_cases.h"

#include "proc_address.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

using Encode64Fn = int(__cdecl*)(const unsigned char*, unsigned int, char*);

class EncqDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("encq.dll");
    ASSERT_NE(module_, nullptr) << "error " << GetLastError();
  }
  void TearDown() override {
    // gtest calls TearDown even when the assertion in SetUp failed, so the module may still be
    // null here.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

void ExpectAllCases(Encode64Fn fn) {
  for (const Encode64Case& c : Encode64Cases()) {
    // Four guard characters follow the expected text; they must survive, which shows that the
    // function writes neither a terminator nor a trailing break.
    std::string out(c.expected.size() + 4, '#');
    const int n = fn(c.input.data(), static_cast<unsigned int>(c.input.size()), out.data());
    EXPECT_EQ(std::string(out.data(), n), c.expected) << c.name;
    EXPECT_EQ(out.substr(n), "####") << c.name;
  }
}

TEST_F(EncqDll, ExportedByName) {
  auto fn = vqtest::ProcAddress<Encode64Fn>(module_, "Encode64");
  ASSERT_NE(fn, nullptr);
  ExpectAllCases(fn);
}

TEST_F(EncqDll, ExportedAtOrdinalOne) {
  // The ordinal travels in the low word of the name pointer, so no string is looked up.
  auto byOrdinal = vqtest::ProcAddress<Encode64Fn>(module_, MAKEINTRESOURCEA(1));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byOrdinal, vqtest::ProcAddress<Encode64Fn>(module_, "Encode64"));
  ExpectAllCases(byOrdinal);
}

TEST_F(EncqDll, NoDecoratedNames) {
  EXPECT_EQ(GetProcAddress(module_, "_Encode64"), nullptr);
  // A 32-bit stdcall export would carry this suffix: three arguments of four bytes make 12.
  EXPECT_EQ(GetProcAddress(module_, "Encode64@12"), nullptr);
}

}  // namespace
