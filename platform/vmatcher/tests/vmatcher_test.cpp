// Vmatcher.dll loaded by name as qlmatch binds it, with the answers of the
// portable core it wraps; and qlmatch.dll over it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "fp_template.h"
#include "proc_address.h"
#include "program_driver.h"
#include "swipe_source.h"
#include "vmatcher.h"

namespace {

using InitFn = int(__stdcall*)(int);
using MatchFn = int(__stdcall*)(const unsigned char*, int, const unsigned char*, int);
using QlMatchFn = int(__cdecl*)(const unsigned char*, int, const unsigned char*, int);

// A template in a buffer of the full region size, with its used length in 20-byte units, the
// measure the matcher takes.
struct Stored {
  std::vector<uint8_t> bytes;
  int units = 0;
};

// Two swipes of finger 1 and one each of fingers 2 and 3.
const std::vector<Stored>& Templates() {
  // Built once, on the first call, and shared by the tests, since capturing and extracting four
  // swipes need not be repeated. The reference stays valid until the program ends.
  static const std::vector<Stored> all = [] {
    std::vector<Stored> out;
    // Indexes 0 and 1 are the same finger, 2 and 3 are others. Impression and speed differ for
    // each, so 0 and 1 are two separate swipes and not copies.
    const int fingers[] = {1, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
      emu::SwipeSpec spec;
      spec.finger = fingers[i];
      spec.impression = i;
      spec.speed = 4 + i;
      const fptest::CapturedSwipe s = fptest::CaptureSwipe(spec);
      Stored t;
      // The extractor writes through a bare pointer, so the buffer needs its full size beforehand.
      t.bytes.assign(vqfp::kTemplateRegionBytes, 0);
      t.units = vqfp::ExtractSwipeTemplate(s.image.data(), s.height, s.width, t.bytes.data());
      out.push_back(t);
    }
    return out;
  }();
  return all;
}

class Vmatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = LoadLibraryA((vqtest::ExeDir() + "\\Vmatcher.dll").c_str());
    ASSERT_NE(dll_, nullptr) << GetLastError();
    init_ = vqtest::ProcAddress<InitFn>(dll_, "initMatcher");
    match_ = vqtest::ProcAddress<MatchFn>(dll_, "matchprints");
    ASSERT_TRUE(init_ && match_);
    // A swipe without a template would make the score checks meaningless, so this stops the test
    // before it starts.
    for (const Stored& t : Templates()) ASSERT_GT(t.units, 0);
  }
  void TearDown() override {
    if (dll_) FreeLibrary(dll_);
  }
  HMODULE dll_ = nullptr;
  InitFn init_ = nullptr;
  MatchFn match_ = nullptr;
};

// This program imports the matcher through the same import library as
// qlmatch: those calls must reach the DLL's named exports.
TEST_F(Vmatcher, ImportLibraryBindsTheNames) {
  // Equal handles show that the imported functions and the pointers fetched by name belong to one
  // loaded module.
  EXPECT_EQ(GetModuleHandleA("Vmatcher.dll"), dll_);
  EXPECT_EQ(init_(0), 0);
  EXPECT_EQ(initMatcher(0), 0);
  const auto& t = Templates();
  EXPECT_EQ(matchprints(t[0].bytes.data(), t[0].units, t[1].bytes.data(), t[1].units),
            match_(t[0].bytes.data(), t[0].units, t[1].bytes.data(), t[1].units));
}

TEST_F(Vmatcher, ScoresAsTheCore) {
  const auto& t = Templates();
  // Runs through all 16 ordered pairs, each template against itself and each pair both ways round,
  // so no symmetry of the score is taken for granted.
  for (size_t i = 0; i < t.size(); ++i) {
    for (size_t k = 0; k < t.size(); ++k) {
      const int dll = match_(t[i].bytes.data(), t[i].units, t[k].bytes.data(), t[k].units);
      EXPECT_EQ(dll, vqfp::MatchSwipeTemplates(t[i].bytes.data(), t[i].units, t[k].bytes.data(), t[k].units))
          << i << " against " << k;
      EXPECT_GE(dll, 0);
    }
  }
  // Two swipes of one finger agree; different fingers do not.
  EXPECT_GE(match_(t[0].bytes.data(), t[0].units, t[1].bytes.data(), t[1].units), 7);
  // Scores of 2 to 6 would fail on either side, which keeps a clear gap between the same finger
  // and different ones.
  EXPECT_LT(match_(t[0].bytes.data(), t[0].units, t[2].bytes.data(), t[2].units), 2);
  EXPECT_LT(match_(t[1].bytes.data(), t[1].units, t[3].bytes.data(), t[3].units), 2);
}

TEST_F(Vmatcher, ErrorsAreNegative) {
  const Stored& t = Templates()[0];
  std::vector<uint8_t> garbage(t.bytes.size());
  // Gives 11, 48, 85 and so on, wrapping at 256: a fixed pattern of the same size as a real
  // template, so the stated length stays inside the buffer.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
  struct Case {
    const unsigned char* a;
    int sizeA;
    const unsigned char* b;
    int sizeB;
  };
  // Each row spoils one argument and leaves the others valid. 257 units would be 5140 bytes, one
  // unit more than the 5120 a template may take.
  const Case cases[] = {
      {nullptr, t.units, t.bytes.data(), t.units},
      {t.bytes.data(), t.units, nullptr, t.units},
      {t.bytes.data(), 0, t.bytes.data(), t.units},
      {t.bytes.data(), t.units, t.bytes.data(), -3},
      {t.bytes.data(), 257, t.bytes.data(), t.units},
      {garbage.data(), t.units, t.bytes.data(), t.units},
      {t.bytes.data(), t.units - 1, t.bytes.data(), t.units},  // cut short
  };
  for (const Case& c : cases) {
    const int score = match_(c.a, c.sizeA, c.b, c.sizeB);
    EXPECT_LT(score, 0) << c.sizeA << " / " << c.sizeB;
    // The exact error value must come through the wrapper unchanged, not just its sign.
    EXPECT_EQ(score, vqfp::MatchSwipeTemplates(c.a, c.sizeA, c.b, c.sizeB));
  }
}

// The suite reaches the matcher through qlmatch.dll, which binds the
// Vmatcher.dll beside it.
TEST_F(Vmatcher, ThroughQlmatch) {
  HMODULE qlmatch = LoadLibraryA((vqtest::ExeDir() + "\\qlmatch.dll").c_str());
  // A tree without qlmatch.dll skips this test; a DLL that loads but lacks the ordinal fails it.
  if (qlmatch == nullptr) GTEST_SKIP() << "qlmatch.dll is not built in this tree";
  // This export is __cdecl while the matcher's own are __stdcall. On 32-bit x86 a mixed-up pointer
  // type would leave the stack unbalanced after the call.
  auto match = vqtest::ProcAddress<QlMatchFn>(qlmatch, MAKEINTRESOURCEA(2));
  ASSERT_NE(match, nullptr);
  const auto& t = Templates();
  EXPECT_EQ(match(t[0].bytes.data(), t[0].units, t[1].bytes.data(), t[1].units),
            vqfp::MatchSwipeTemplates(t[0].bytes.data(), t[0].units, t[1].bytes.data(), t[1].units));
  // An empty template must come back as exactly -1 through this path.
  EXPECT_EQ(match(t[0].bytes.data(), 0, t[1].bytes.data(), t[1].units), -1);
  FreeLibrary(qlmatch);
}

}  // namespace
