// A contact sheet of synthetic fingers for a person to look at: ten fingers,
// three impressions each (normal; light and a little noisy; hard and noisy),
// two fingers to a row. Written to $VQ_ARTIFACTS (or the current folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <set>
#include <string>

#include "impression.h"
#include "png_writer.h"

namespace emu {
namespace {

std::string ArtifactPath(const std::string& name) {
  std::string dir = ".";
  if (const char* env = std::getenv("VQ_ARTIFACTS"); env && *env) dir = env;
#ifdef _WIN32
  // The test scripts hand a Unix path; under Wine it lies on drive Z:.
  if (dir[0] == '/') dir = "Z:" + dir;
#endif
  return dir + "/" + name;
}

TEST(ContactSheet, TenFingersThreeImpressionsEach) {
  constexpr int kGap = 8;
  constexpr int kTilesPerRow = 6;
  constexpr int kRows = 5;
  const int width = kTilesPerRow * (kPrintWidth + kGap) + kGap;
  const int height = kRows * (kPrintHeight + kGap) + kGap;
  std::vector<uint8_t> sheet(static_cast<size_t>(width) * height, 96);
  struct Look {
    double pressure, noise;
  };
  const Look looks[3] = {{1.0, 0.0}, {0.7, 0.5}, {1.3, 1.0}};
  std::set<std::vector<uint8_t>> distinct;
  for (int finger = 0; finger < 10; ++finger) {
    for (int i = 0; i < 3; ++i) {
      SwipeSpec s;
      s.finger = finger;
      s.impression = i;
      s.pressure = looks[i].pressure;
      s.noise = looks[i].noise;
      const GreyImage image = ImpressionImage(s);
      distinct.insert(image.pixels);
      const int tile = finger * 3 + i;
      const int left = kGap + (tile % kTilesPerRow) * (kPrintWidth + kGap);
      const int top = kGap + (tile / kTilesPerRow) * (kPrintHeight + kGap);
      for (int y = 0; y < kPrintHeight; ++y) {
        std::copy_n(&image.pixels[static_cast<size_t>(y) * kPrintWidth], kPrintWidth,
                    &sheet[static_cast<size_t>(top + y) * width + left]);
      }
    }
  }
  EXPECT_EQ(distinct.size(), 30u);
#ifdef _WIN32
  const std::string path = ArtifactPath("fingers-contact-sheet-wine.png");
#else
  const std::string path = ArtifactPath("fingers-contact-sheet.png");
#endif
  ASSERT_TRUE(vqtest::WritePng(path, width, height, vqtest::PngColour::kGrey, sheet)) << path;
  std::ifstream written(path, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(written.good()) << path;
  EXPECT_EQ(static_cast<size_t>(written.tellg()),
            vqtest::EncodePng(width, height, vqtest::PngColour::kGrey, sheet).size());
  std::cout << "contact sheet: " << path << "\n";
}

}  // namespace
}  // namespace emu
