// Impressions of a finger: placement, distortion, pressure, noise, contact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "impression.h"
#include "print_analysis.h"

namespace emu {
namespace {

constexpr double kPi = 3.14159265358979323846;

SwipeSpec Spec(int finger, int impression, double pressure = 1.0, double noise = 0.0) {
  SwipeSpec s;
  s.finger = finger;
  s.impression = impression;
  s.pressure = pressure;
  s.noise = noise;
  return s;
}

double SampleImage(const GreyImage& image, PrintPoint p) {
  const double x = std::clamp(p.x - 0.5, 0.0, image.width - 1.001);
  const double y = std::clamp(p.y - 0.5, 0.0, image.height - 1.001);
  const int i = static_cast<int>(x), j = static_cast<int>(y);
  const double u = x - i, v = y - j;
  return (image.At(i, j) * (1 - u) + image.At(i + 1, j) * u) * (1 - v) +
         (image.At(i, j + 1) * (1 - u) + image.At(i + 1, j + 1) * u) * v;
}

// Grey values of `a` over the inner part of its contact, and of `b` at the
// points that `map` sends them to (only where b shows skin too).
template <typename Map>
double AlignedCorrelation(const GreyImage& a, const GreyImage& b, Map map) {
  const fingertest::Mask area = fingertest::Erode(fingertest::FingerArea(a), a.width, a.height, 10);
  std::vector<double> va, vb;
  for (int y = 0; y < a.height; y += 2) {
    for (int x = 0; x < a.width; x += 2) {
      if (!area[static_cast<size_t>(y) * a.width + x]) continue;
      const PrintPoint q = map(PrintPoint{x + 0.5, y + 0.5});
      if (q.x < 1 || q.y < 1 || q.x > b.width - 1 || q.y > b.height - 1) continue;
      const double g = SampleImage(b, q);
      if (g >= 250) continue;
      va.push_back(a.At(x, y));
      vb.push_back(g);
    }
  }
  if (va.size() < 2000) return 0;  // too little common skin to judge
  return fingertest::Correlation(va, vb);
}

TEST(Impression, SameNumbersSameBytesOtherNumbersOtherImages) {
  const SwipeSpec s = Spec(3, 1, 1.0, 0.5);
  EXPECT_EQ(ImpressionImage(s).pixels, ImpressionImage(s).pixels);
  EXPECT_NE(ImpressionImage(s).pixels, ImpressionImage(Spec(3, 2, 1.0, 0.5)).pixels);
  EXPECT_NE(ImpressionImage(s).pixels, ImpressionImage(Spec(4, 1, 1.0, 0.5)).pixels);
  EXPECT_NE(ImpressionImage(s).pixels, ImpressionImage(Spec(3, 1, 1.3, 0.5)).pixels);
  EXPECT_NE(ImpressionImage(s).pixels, ImpressionImage(Spec(3, 1, 1.0, 0.0)).pixels);
}

TEST(Impression, PosesVaryWithinNaturalLimits) {
  int partial = 0, turned = 0;
  double minShift = 0, maxShift = 0;
  const int n = 400;
  for (int i = 0; i < n; ++i) {
    const ImpressionPose p = DrawImpressionPose(Spec(11, i));
    EXPECT_LE(std::fabs(p.rotation), 15 * kPi / 180 + 1e-9);
    EXPECT_LE(std::fabs(p.shiftX), 18);
    EXPECT_LE(std::fabs(p.shiftY), 24);
    EXPECT_LE(std::fabs(p.stretch), 0.06);
    EXPECT_GT(p.pressure, 0.75);
    EXPECT_LT(p.pressure, 1.25);
    partial += p.cutSide != 0;
    turned += std::fabs(p.rotation) > 3 * kPi / 180;
    minShift = std::min(minShift, p.shiftX);
    maxShift = std::max(maxShift, p.shiftX);
  }
  // Now and then a partial contact; rotations and shifts spread over their range.
  EXPECT_GT(partial, n * 0.04);
  EXPECT_LT(partial, n * 0.24);
  EXPECT_GT(turned, n * 0.4);
  EXPECT_LT(minShift, -10);
  EXPECT_GT(maxShift, 10);
}

// Most impressions are of clean skin; about one in five is wet in patches
// and as many are dry in patches, never both, the patches covering from a
// little to nearly all of the contact; the skin's local give varies between
// impressions too. Drawn per impression, so every finger has all kinds.
TEST(Impression, SkinConditionVariesBetweenImpressions) {
  struct Row {
    const char* what;
    double ImpressionPose::*field;
    double shareLeast, shareMost;  // of impressions with the field above 0
  };
  const Row table[] = {
      {"wet", &ImpressionPose::smear, 0.16, 0.24},
      {"dry", &ImpressionPose::breaks, 0.16, 0.24},
  };
  const int n = 500;
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    for (int f : {3, 17, 40}) {
      int spoilt = 0;
      double least = 1, most = 0;
      for (int i = 0; i < n; ++i) {
        const ImpressionPose p = DrawImpressionPose(Spec(f, i));
        const double cover = p.*row.field;
        EXPECT_TRUE(p.smear == 0 || p.breaks == 0) << i;
        EXPECT_GE(cover, 0) << i;
        EXPECT_LE(cover, 1) << i;
        if (cover <= 0) continue;
        ++spoilt;
        least = std::min(least, cover);
        most = std::max(most, cover);
      }
      EXPECT_GE(spoilt, row.shareLeast * n) << "finger " << f;
      EXPECT_LE(spoilt, row.shareMost * n) << "finger " << f;
      EXPECT_LT(least, 0.3) << "finger " << f;
      EXPECT_GT(most, 0.9) << "finger " << f;
    }
  }
  double least = 10, most = 0;
  for (int i = 0; i < n; ++i) {
    const double give = DrawImpressionPose(Spec(8, i)).give;
    least = std::min(least, give);
    most = std::max(most, give);
  }
  EXPECT_GE(least, 3.0);
  EXPECT_LT(least, 3.1);
  EXPECT_GT(most, 3.9);
  EXPECT_LE(most, 4.0);
}

TEST(Impression, MapToMasterAndBackAgree) {
  const Impression imp(Spec(6, 4));
  for (double y = -20; y <= kPrintHeight + 20; y += 23.5) {
    for (double x = -20; x <= kPrintWidth + 20; x += 17.25) {
      const PrintPoint q = imp.ToMaster({x, y});
      const PrintPoint back = imp.FromMaster(q);
      EXPECT_NEAR(back.x, x, 1e-3);
      EXPECT_NEAR(back.y, y, 1e-3);
    }
  }
  // The placement moves and turns the print: the map is not the identity.
  const PrintPoint centre = imp.ToMaster({kPrintWidth / 2.0, kPrintHeight / 2.0});
  EXPECT_GT(std::hypot(centre.x - kPrintWidth / 2.0, centre.y - kPrintHeight / 2.0), 0.5);
}

// Where the finger presses hardest the skin does not stretch as a whole, but
// it still gives a little, differently each time: a minutia there never
// lies exactly where the rigid placement puts it.
TEST(Impression, SkinGivesALittleWhereItIsPressedHardest) {
  double largest = 0, apart = 0;
  std::vector<double> first;
  for (int i = 0; i < 20; ++i) {
    const Impression imp(Spec(9, i));
    const ImpressionPose& pose = imp.pose();
    const double c = std::cos(pose.rotation), s = std::sin(pose.rotation);
    const double pressedX = kPrintWidth / 2.0 + pose.shiftX, pressedY = kPrintHeight / 2.0 + pose.shiftY + 10;
    std::vector<double> gives;
    for (double dy = -16; dy <= 16; dy += 8) {
      for (double dx = -16; dx <= 16; dx += 8) {
        const double x = pressedX + dx, y = pressedY + dy;
        // Across the swipe the rigid placement is all there is here: the
        // stretch and the wobble of the swipe act along it.
        const double u = x - kPrintWidth / 2.0 - pose.shiftX;
        const double v = (y - kPrintHeight / 2.0 - pose.shiftY) / (1 + pose.stretch);
        const double give = imp.ToMaster({x, y}).x - (kPrintWidth / 2.0 + c * u + s * v);
        EXPECT_LT(std::fabs(give), pose.give + 0.2) << "impression " << i;
        largest = std::max(largest, std::fabs(give));
        gives.push_back(give);
      }
    }
    if (i == 0) first = gives;
    for (size_t k = 0; k < gives.size(); ++k) apart = std::max(apart, std::fabs(gives[k] - first[k]));
  }
  EXPECT_GT(largest, 1.5);
  EXPECT_GT(apart, 1.5);
}

// An impression is its master print seen through its map; another finger's
// master seen through the same map looks nothing like it.
TEST(Impression, CorrelatesWithItsMasterThroughItsMap) {
  for (int f : {1, 6, 14}) {
    // Of clean skin: wet or dry patches change the grey where they lie.
    const Impression imp(WithCleanSkin(Spec(f, 2)));
    const auto map = [&](PrintPoint p) { return imp.ToMaster(p); };
    EXPECT_GT(AlignedCorrelation(imp.image(), GetMasterFinger(f)->image, map), 0.75) << f;
    EXPECT_LT(std::fabs(AlignedCorrelation(imp.image(), GetMasterFinger(f + 1)->image, map)), 0.2) << f;
  }
}

// Two impressions of one finger line up through the known maps (first to the
// master, then into the second), far better than pixel for pixel.
TEST(Impression, TwoImpressionsOfOneFingerLineUpThroughTheirMaps) {
  for (int f : {2, 8}) {
    const Impression a(Spec(f, 0)), b(Spec(f, 5));
    const double known =
        AlignedCorrelation(a.image(), b.image(), [&](PrintPoint p) { return b.FromMaster(a.ToMaster(p)); });
    const double plain = AlignedCorrelation(a.image(), b.image(), [](PrintPoint p) { return p; });
    EXPECT_GT(known, 0.6) << f;
    EXPECT_LT(plain, known - 0.3) << f;
    const Impression other(Spec(f + 20, 5));
    EXPECT_LT(std::fabs(AlignedCorrelation(a.image(), other.image(),
                                           [&](PrintPoint p) { return other.FromMaster(a.ToMaster(p)); })),
              0.2);
  }
}

// Harder pressure: larger contact, wider and darker ridges.
TEST(Impression, PressureWidensContactAndRidges) {
  struct Measure {
    double pressure;
    int contact = 0;
    double ridgeShare = 0;
    double darkest = 255;
  };
  std::vector<Measure> table{{0.4}, {0.7}, {1.0}, {1.4}};
  for (Measure& m : table) {
    const GreyImage image = ImpressionImage(Spec(9, 3, m.pressure));
    int ridge = 0;
    for (uint8_t g : image.pixels) {
      m.contact += g < 250;
      ridge += g < 160;
      m.darkest = std::min<double>(m.darkest, g);
    }
    m.ridgeShare = static_cast<double>(ridge) / m.contact;
  }
  for (size_t k = 1; k < table.size(); ++k) {
    SCOPED_TRACE(table[k].pressure);
    EXPECT_GE(table[k].contact, table[k - 1].contact);
    EXPECT_GT(table[k].ridgeShare, table[k - 1].ridgeShare + 0.03);
    EXPECT_LE(table[k].darkest, table[k - 1].darkest);
  }
  EXPECT_GT(table[2].contact, table[0].contact * 1.15);
  EXPECT_LT(table[3].darkest, 15);  // a hard press gives black ridges
}

TEST(Impression, NoFingerOrNoPressureLeavesItWhite) {
  SwipeSpec none = Spec(5, 0);
  none.noFinger = true;
  for (const SwipeSpec& s : {none, Spec(5, 0, 0.0)}) {
    const GreyImage image = ImpressionImage(s);
    ASSERT_EQ(image.pixels.size(), static_cast<size_t>(kPrintWidth) * kPrintHeight);
    EXPECT_EQ(std::count(image.pixels.begin(), image.pixels.end(), 255), static_cast<long>(image.pixels.size()));
  }
}

// Noise roughens the grey of the skin, and only there.
TEST(Impression, NoiseRoughensTheSkinOnly) {
  auto roughness = [](const GreyImage& image) {
    double sum = 0;
    int count = 0;
    for (int y = 1; y + 1 < image.height; ++y) {
      for (int x = 1; x + 1 < image.width; ++x) {
        if (image.At(x, y) >= 250) continue;
        const double lap =
            4.0 * image.At(x, y) - image.At(x - 1, y) - image.At(x + 1, y) - image.At(x, y - 1) - image.At(x, y + 1);
        sum += lap * lap;
        ++count;
      }
    }
    return sum / count;
  };
  const GreyImage clean = ImpressionImage(Spec(4, 1, 1.0, 0.0));
  const GreyImage noisy = ImpressionImage(Spec(4, 1, 1.0, 2.0));
  EXPECT_GT(roughness(noisy), 1.5 * roughness(clean));
  // Away from the contact both stay white.
  const fingertest::Mask near = fingertest::Erode(
      [&] {
        fingertest::Mask white(clean.pixels.size());
        for (size_t k = 0; k < white.size(); ++k) white[k] = clean.pixels[k] == 255;
        return white;
      }(),
      clean.width, clean.height, 3);
  int stray = 0;
  for (size_t k = 0; k < clean.pixels.size(); ++k) stray += near[k] && noisy.pixels[k] != 255;
  EXPECT_EQ(stray, 0);
}

// A partial contact: beyond the lifted edge the sensor sees no skin at all.
TEST(Impression, PartialContactLeavesColumnsWithoutSkin) {
  int found = 0;
  for (int i = 0; i < 200 && found < 2; ++i) {
    const SwipeSpec s = Spec(2, i);
    const ImpressionPose pose = DrawImpressionPose(s);
    if (pose.cutSide == 0) continue;
    ++found;
    const GreyImage image = ImpressionImage(s);
    auto columnHasSkin = [&](int x) {
      for (int y = 0; y < image.height; ++y) {
        if (image.At(x, y) < 250) return true;
      }
      return false;
    };
    const int lifted = static_cast<int>(pose.cutColumn) + pose.cutSide * 18;
    const int pressed = static_cast<int>(pose.cutColumn) - pose.cutSide * 24;
    EXPECT_FALSE(columnHasSkin(lifted)) << i;
    EXPECT_TRUE(columnHasSkin(pressed)) << i;
  }
  EXPECT_EQ(found, 2);
}

}  // namespace
}  // namespace emu
