// qlftSWP.dll loaded as the programs load it: by ordinal, with the answers
// of the portable core it wraps.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fingerprint.h"
#include "fp_template.h"
#include "proc_address.h"
#include "program_driver.h"
#include "qlftswp.h"
#include "swipe_source.h"

namespace {

using InitFn = int(__stdcall*)();
using QualityFn = int(__stdcall*)(const unsigned char*, int, int);
using ExtractFn = int(__stdcall*)(const unsigned char*, unsigned char*, int*, int, int);

// One 8-bit grey image. The driver and the core take rows before columns, so height is passed
// ahead of width in the calls below.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Blank sensor, pure noise, and swipes of synthetic fingers through the
// emulated sensor and the capture.
std::vector<Image> Images() {
  std::vector<Image> out;
  out.push_back({256, 400, std::vector<uint8_t>(256 * 400, 0xFF)});
  Image noise{256, 400, std::vector<uint8_t>(256 * 400)};
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(11);
  for (uint8_t& p : noise.pixels) p = static_cast<uint8_t>(rng());
  out.push_back(noise);
  for (int finger = 1; finger <= 3; ++finger) {
    emu::SwipeSpec spec;
    spec.finger = finger;
    spec.impression = finger;
    spec.speed = 3 + finger;
    const fptest::CapturedSwipe s = fptest::CaptureSwipe(spec, finger == 3 ? 40 : -1);
    out.push_back({s.width, s.height, s.image});
  }
  // The swipes stay last in the list: ImportLibraryBindsTheOrdinals takes back() and expects a
  // template from it.
  return out;
}

class QlftSwp : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = LoadLibraryA((vqtest::ExeDir() + "\\qlftSWP.dll").c_str());
    ASSERT_NE(dll_, nullptr) << GetLastError();
    // The ordinal travels in the pointer argument that otherwise holds a name, so these numbers
    // must match the DLL's export table.
    init_ = vqtest::ProcAddress<InitFn>(dll_, MAKEINTRESOURCEA(1));
    quality_ = vqtest::ProcAddress<QualityFn>(dll_, MAKEINTRESOURCEA(2));
    extract_ = vqtest::ProcAddress<ExtractFn>(dll_, MAKEINTRESOURCEA(3));
    ASSERT_TRUE(init_ && quality_ && extract_);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no module to free.
    if (dll_) FreeLibrary(dll_);
  }
  HMODULE dll_ = nullptr;
  InitFn init_ = nullptr;
  QualityFn quality_ = nullptr;
  ExtractFn extract_ = nullptr;
};

TEST_F(QlftSwp, ExportsByOrdinalOnly) {
  for (const char* name : {"SwipeInit", "SwipeImageQuality", "SwipeExtractTemplate"}) {
    EXPECT_EQ(GetProcAddress(dll_, name), nullptr) << name << " must not be exported by name";
  }
}

// This program imports the driver through the same import library as the
// suite's programs: those calls must reach the DLL's ordinals 1 to 3.
TEST_F(QlftSwp, ImportLibraryBindsTheOrdinals) {
  // The import library has already loaded the DLL into this process, so LoadLibraryA in SetUp must
  // have answered the same module. Two different handles would mean that the comparisons below ran
  // against two copies.
  EXPECT_EQ(GetModuleHandleA("qlftSWP.dll"), dll_);
  EXPECT_EQ(SwipeInit(), init_());
  const Image swipe = Images().back();
  const int quality = SwipeImageQuality(swipe.pixels.data(), swipe.height, swipe.width);
  EXPECT_GT(quality, 0);
  EXPECT_EQ(quality, quality_(swipe.pixels.data(), swipe.height, swipe.width));
  // Both buffers start zeroed and are compared over the whole region, so bytes behind the template
  // count as well.
  std::vector<uint8_t> a(vqfp::kTemplateRegionBytes), b(vqfp::kTemplateRegionBytes);
  int unitsA = 0, unitsB = 0;
  EXPECT_EQ(SwipeExtractTemplate(swipe.pixels.data(), a.data(), &unitsA, swipe.height, swipe.width), 1);
  EXPECT_EQ(extract_(swipe.pixels.data(), b.data(), &unitsB, swipe.height, swipe.width), 1);
  EXPECT_EQ(unitsA, unitsB);
  EXPECT_EQ(a, b);
}

TEST_F(QlftSwp, AnswersAsTheCore) {
  init_();
  int withTemplate = 0;
  for (const Image& im : Images()) {
    SCOPED_TRACE(testing::Message() << im.width << " x " << im.height);
    EXPECT_EQ(quality_(im.pixels.data(), im.height, im.width),
              vqfp::SwipeQualityScore(im.pixels.data(), im.height, im.width));
    // The 0xEE filling shows up stray writes: the buffers are equal only if the DLL and the core
    // changed the same bytes.
    std::vector<uint8_t> fromDll(vqfp::kTemplateRegionBytes, 0xEE), fromCore(vqfp::kTemplateRegionBytes, 0xEE);
    // A length is never negative, so a -7 that survives the call shows that the driver did not
    // write the length.
    int units = -7;
    const int made = extract_(im.pixels.data(), fromDll.data(), &units, im.height, im.width);
    const int coreUnits = vqfp::ExtractSwipeTemplate(im.pixels.data(), im.height, im.width, fromCore.data());
    EXPECT_EQ(units, coreUnits);
    EXPECT_EQ(made, coreUnits > 0 ? 1 : 0);
    EXPECT_EQ(fromDll, fromCore);
    // made is 1 or 0, so the sum counts the images that gave a template: three of the five.
    withTemplate += made;
  }
  // The blank and the noise image give none; the swipes do.
  EXPECT_EQ(withTemplate, 3);
}

TEST_F(QlftSwp, RefusesMissingArguments) {
  std::vector<uint8_t> image(256 * 400, 0x80), templ(vqfp::kTemplateRegionBytes, 0xEE);
  // The arguments are image, rows, columns; a null image, zero rows and a negative column count
  // must each score 0.
  EXPECT_EQ(quality_(nullptr, 400, 256), 0);
  EXPECT_EQ(quality_(image.data(), 0, 256), 0);
  EXPECT_EQ(quality_(image.data(), 400, -4), 0);
  int units = -7;
  EXPECT_EQ(extract_(nullptr, templ.data(), &units, 400, 256), 0);
  EXPECT_EQ(units, 0);
  units = -7;
  EXPECT_EQ(extract_(image.data(), nullptr, &units, 400, 256), 0);
  EXPECT_EQ(units, 0);
  // Without a place for the length the wrapper returns before it calls the core, so templ is not
  // touched.
  EXPECT_EQ(extract_(image.data(), templ.data(), nullptr, 400, 256), 0);
  // Covers the two refused calls above that were handed templ: neither may have written to it.
  EXPECT_EQ(templ, std::vector<uint8_t>(vqfp::kTemplateRegionBytes, 0xEE));
}

}  // namespace
