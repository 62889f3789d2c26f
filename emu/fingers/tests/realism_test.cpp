// Do the synthetic prints look like fingerprints to someone who only sees
// the pixels? Ridge spacing, ridge flow, singular points, minutiae, and
// whether prints of different fingers can be told apart.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "impression.h"
#include "print_analysis.h"

namespace emu {
namespace {

using fingertest::Mask;

// The first fingers, plus a few of the rare arch classes.
std::vector<int> SampleFingers() {
  std::vector<int> fingers;
  for (int f = 0; f < 24; ++f) fingers.push_back(f);
  int arches = 0, tented = 0;
  for (int f = 24; arches < 3 || tented < 3; ++f) {
    const FingerClass kind = DescribeFinger(f).kind;
    if (kind == FingerClass::kArch && arches < 3) {
      fingers.push_back(f);
      ++arches;
    }
    if (kind == FingerClass::kTentedArch && tented < 3) {
      fingers.push_back(f);
      ++tented;
    }
  }
  return fingers;
}

Mask InnerArea(const GreyImage& image, int margin) {
  return fingertest::Erode(fingertest::FingerArea(image), image.width, image.height, margin);
}

// Natural ridge spacing is 0.35 to 0.65 mm: 7 to 13 pixels at 500 dpi.
TEST(PrintRealism, RidgePeriodIsNaturalAndFollowsThePattern) {
  for (int f : SampleFingers()) {
    const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
    const double period = fingertest::MedianRidgePeriod(m->image, InnerArea(m->image, 16));
    EXPECT_GE(period, 7.0) << f;
    EXPECT_LE(period, 13.0) << f;
    EXPECT_NEAR(period, m->pattern.ridgePeriod, 0.15 * m->pattern.ridgePeriod) << f;
  }
  // Impressions keep it (pressure changes ridge width, not spacing).
  for (double pressure : {0.6, 1.0, 1.5}) {
    SwipeSpec s;
    s.finger = 3;
    s.pressure = pressure;
    const GreyImage image = ImpressionImage(s);
    const double period = fingertest::MedianRidgePeriod(image, InnerArea(image, 16));
    EXPECT_NEAR(period, DescribeFinger(3).ridgePeriod, 0.15 * DescribeFinger(3).ridgePeriod) << pressure;
  }
}

// People differ in how closely their ridges run, by about a tenth either
// way of the mean; fingers that all share one spacing agree in it as only
// one person's do.
TEST(PrintRealism, RidgePeriodDiffersBetweenFingersAsBetweenPeople) {
  std::vector<double> periods;
  for (int f : SampleFingers()) {
    const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
    periods.push_back(fingertest::MedianRidgePeriod(m->image, InnerArea(m->image, 16)));
  }
  double mean = 0, square = 0;
  for (double p : periods) mean += p / periods.size();
  for (double p : periods) square += (p - mean) * (p - mean) / periods.size();
  const double spread = std::sqrt(square) / mean;
  std::printf("ridge period between fingers: mean %.2f px, coefficient of variation %.3f\n", mean, spread);
  EXPECT_GT(spread, 0.10);
  EXPECT_LT(spread, 0.16);
}

// Most minutiae of real skin come in twos facing opposite ways (short
// ridges, breaks, lakes) or stand alone; only some are added where the flow
// fans out, all pointing one way. Of neighbouring minutiae whose directions
// lie along one line, real prints point the same way in about 0.53 to 0.64
// of cases (an ending counted as the fork it would be, turned round).
TEST(PrintRealism, NeighbouringMinutiaeDoNotAllPointOneWay) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr double kLine = 35 * kPi / 180;
  int same = 0, opposite = 0;
  for (int f : SampleFingers()) {
    const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
    const auto minutiae = fingertest::FindMinutiae(m->image, InnerArea(m->image, 16));
    for (size_t i = 0; i < minutiae.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const fingertest::Minutia& a = minutiae[i];
        const fingertest::Minutia& b = minutiae[j];
        if (std::hypot(a.x - b.x, a.y - b.y) > 40) continue;
        const double da = a.direction + (a.ending ? kPi : 0), db = b.direction + (b.ending ? kPi : 0);
        const double turn = std::fabs(std::remainder(da - db, 2 * kPi));
        same += turn < kLine;
        opposite += turn > kPi - kLine;
      }
    }
  }
  ASSERT_GT(same + opposite, 500);
  const double share = static_cast<double>(same) / (same + opposite);
  std::printf("neighbouring minutiae along one line pointing the same way: %.3f of %d\n", share, same + opposite);
  EXPECT_LT(share, 0.65);
  EXPECT_GT(share, 0.5);
}

// Away from cores and deltas, ridges run parallel: the gradient tensor is
// strongly one-directional. A labyrinth or a noisy print fails this.
TEST(PrintRealism, RidgeFlowIsCoherentAwayFromSingularPoints) {
  for (int f : SampleFingers()) {
    const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
    const GreyImage& image = m->image;
    const Mask area = fingertest::FingerArea(image);
    const Mask inner = fingertest::Erode(area, image.width, image.height, 16);
    const fingertest::OrientationField field = fingertest::EstimateOrientation(image, area, 8, 1.5);
    double sum = 0;
    int cells = 0, weak = 0;
    for (int j = 0; j < field.rows; ++j) {
      for (int i = 0; i < field.columns; ++i) {
        const double x = i * 8 + 4, y = j * 8 + 4;
        if (!inner[static_cast<size_t>(y) * image.width + static_cast<size_t>(x)]) continue;
        bool near = false;
        for (const PrintPoint& p : m->pattern.cores) near = near || std::hypot(p.x - x, p.y - y) < 40;
        for (const PrintPoint& p : m->pattern.deltas) near = near || std::hypot(p.x - x, p.y - y) < 40;
        if (near) continue;
        const double c = field.At(field.coherence, i, j);
        sum += c;
        weak += c < 0.5;
        ++cells;
      }
    }
    ASSERT_GT(cells, 500) << f;
    EXPECT_GT(sum / cells, 0.75) << f;
    EXPECT_LT(weak, cells / 20) << f;
  }
}

// Cores and deltas found in the pixels (Poincare index of the estimated
// ridge flow) are those of the finger's class, where the pattern put them:
// none in an arch, one core and one delta in loops and tented arches, two
// of each in a whorl.
TEST(PrintRealism, SingularPointsFoundInThePixelsMatchTheClass) {
  int agree = 0, total = 0;
  for (int f : SampleFingers()) {
    const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
    const GreyImage& image = m->image;
    const Mask area = fingertest::FingerArea(image);
    const auto found = fingertest::FindSingularities(fingertest::EstimateOrientation(image, area, 8, 1.5), area,
                                                     image.width, image.height, 16);
    size_t cores = 0, deltas = 0;
    bool placed = true;
    for (const fingertest::Singularity& s : found) {
      (s.core ? cores : deltas) += 1;
      const auto& expected = s.core ? m->pattern.cores : m->pattern.deltas;
      bool near = false;
      for (const PrintPoint& p : expected) near = near || std::hypot(p.x - s.x, p.y - s.y) < 28;
      placed = placed && near;
    }
    const bool ok = placed && cores == m->pattern.cores.size() && deltas == m->pattern.deltas.size();
    if (!ok) {
      ADD_FAILURE() << "finger " << f << " class " << static_cast<int>(m->pattern.kind) << ": found " << cores
                    << " cores and " << deltas << " deltas, expected " << m->pattern.cores.size() << " and "
                    << m->pattern.deltas.size();
    }
    agree += ok;
    ++total;
  }
  EXPECT_EQ(agree, total);
}

// Ridge endings and bifurcations at the density of real skin (about 0.1 to
// 0.5 per square millimetre in the pad), both kinds well represented.
TEST(PrintRealism, MinutiaeAtNaturalDensity) {
  for (int f : SampleFingers()) {
    const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
    const Mask inner = InnerArea(m->image, 16);
    const auto minutiae = fingertest::FindMinutiae(m->image, inner);
    const double density = minutiae.size() / fingertest::AreaSquareMillimetres(inner);
    int endings = 0;
    for (const fingertest::Minutia& q : minutiae) endings += q.ending;
    EXPECT_GE(density, 0.12) << f;
    EXPECT_LE(density, 0.5) << f;
    EXPECT_GT(endings, 0.25 * minutiae.size()) << f;
    EXPECT_LT(endings, 0.75 * minutiae.size()) << f;
  }
}

// Share of a's minutiae that find one of b's within 8 pixels and 35
// degrees of direction, once a's points are carried into b's frame (each of
// b's used once); only a's minutiae that land inside b's pad count. The
// direction is carried along with a short step through the same map.
double PairedShare(const std::vector<fingertest::Minutia>& a, const std::vector<fingertest::Minutia>& b,
                   const Mask& bArea, int width, int height, const std::function<PrintPoint(PrintPoint)>& toB) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<uint8_t> used(b.size(), 0);
  int eligible = 0, paired = 0;
  for (const fingertest::Minutia& m : a) {
    const PrintPoint p = toB({m.x + 0.5, m.y + 0.5});
    const PrintPoint ahead = toB({m.x + 0.5 + 4 * std::cos(m.direction), m.y + 0.5 + 4 * std::sin(m.direction)});
    const double direction = std::atan2(ahead.y - p.y, ahead.x - p.x);
    const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
    if (x < 0 || y < 0 || x >= width || y >= height || !bArea[static_cast<size_t>(y) * width + x]) continue;
    ++eligible;
    int best = -1;
    double bestDistance = 8.0;
    for (size_t k = 0; k < b.size(); ++k) {
      const double d = std::hypot(b[k].x + 0.5 - p.x, b[k].y + 0.5 - p.y);
      double turn = std::fabs(b[k].direction - direction);
      if (turn > kPi) turn = 2 * kPi - turn;
      if (!used[k] && d <= bestDistance && turn <= 35 * kPi / 180) {
        bestDistance = d;
        best = static_cast<int>(k);
      }
    }
    if (best >= 0) {
      used[best] = 1;
      ++paired;
    }
  }
  return eligible >= 15 ? static_cast<double>(paired) / eligible : 0.0;
}

// The first impression of a finger from `from` on whose skin is neither
// wet nor dry.
SwipeSpec CleanSkinImpression(int finger, int from) {
  SwipeSpec s;
  s.finger = finger;
  s.impression = from;
  return WithCleanSkin(s);
}

// Minutiae are what matchers compare. The same finger's impressions share
// most of their minutiae once the known placement is undone; different
// fingers share few, even at the best of many trial alignments.
TEST(PrintRealism, MinutiaeTellFingersApart) {
  struct Extracted {
    GreyImage image;
    Mask area;
    std::vector<fingertest::Minutia> minutiae;
  };
  auto extract = [](const GreyImage& image) {
    Extracted e{image, InnerArea(image, 20), {}};
    e.minutiae = fingertest::FindMinutiae(image, e.area);
    return e;
  };
  for (int f = 0; f < 6; ++f) {
    // Two impressions of clean skin (wet or dry skin spoils some minutiae).
    SwipeSpec sa = CleanSkinImpression(f, 1);
    SwipeSpec sb = CleanSkinImpression(f, sa.impression + 1);
    const Impression ia(sa), ib(sb);
    const Extracted a = extract(ia.image()), b = extract(ib.image());
    const double same = PairedShare(a.minutiae, b.minutiae, b.area, kPrintWidth, kPrintHeight,
                                    [&](PrintPoint p) { return ib.FromMaster(ia.ToMaster(p)); });
    EXPECT_GT(same, 0.6) << "finger " << f;
  }
  std::vector<Extracted> masters;
  std::vector<FingerPattern> patterns;
  for (int f = 0; f < 10; ++f) {
    masters.push_back(extract(GetMasterFinger(f)->image));
    patterns.push_back(DescribeFinger(f));
  }
  double worst = 0;
  for (int x = 0; x < 10; ++x) {
    for (int y = 0; y < 10; ++y) {
      if (x == y) continue;
      // Start from the cores lined up (or the pad centres for arches) and
      // try shifts around that.
      const PrintPoint from = patterns[x].cores.empty() ? patterns[x].centre : patterns[x].cores[0];
      const PrintPoint to = patterns[y].cores.empty() ? patterns[y].centre : patterns[y].cores[0];
      for (int dy = -24; dy <= 24; dy += 4) {
        for (int dx = -24; dx <= 24; dx += 4) {
          const double share = PairedShare(masters[x].minutiae, masters[y].minutiae, masters[y].area, kPrintWidth,
                                           kPrintHeight, [&](PrintPoint p) {
                                             return PrintPoint{p.x + to.x - from.x + dx, p.y + to.y - from.y + dy};
                                           });
          worst = std::max(worst, share);
        }
      }
    }
  }
  EXPECT_LT(worst, 0.35);
}

// A real swipe sensor reads some swipes of a finger badly: wet skin runs
// neighbouring ridges together, dry skin breaks them into pieces, and in
// both the print shows minutiae that are not the finger's own. The
// impressions of clean skin keep to their master print; those with much of
// the contact wet or dry lose a good part of their minutiae to the skin.
TEST(PrintRealism, WetOrDrySkinSpoilsSomeImpressions) {
  enum class Skin { kClean, kWet, kDry };
  struct Row {
    Skin skin;
    double darkLeast, darkMost;  // share of the inner contact darker than mid-grey
    double sharedLeast, sharedMost;
  };
  const Row table[] = {
      {Skin::kClean, 0.42, 0.53, 0.7, 1.0},
      {Skin::kWet, 0.58, 1.0, 0.0, 0.5},
      {Skin::kDry, 0.0, 0.42, 0.0, 0.5},
  };
  for (const Row& row : table) {
    for (int f = 0; f < 4; ++f) {
      // The first impression of this kind whose patches cover much of it.
      SwipeSpec s;
      s.finger = f;
      bool found = false;
      for (int i = 0; i < 100 && !found; ++i) {
        s.impression = i;
        const ImpressionPose pose = DrawImpressionPose(s);
        const bool clean = CleanSkin(pose);
        found = row.skin == Skin::kClean ? clean : (row.skin == Skin::kWet ? pose.smear : pose.breaks) >= 0.6;
      }
      ASSERT_TRUE(found) << "finger " << f << " skin " << static_cast<int>(row.skin);
      SCOPED_TRACE(::testing::Message() << "finger " << f << " impression " << s.impression << " skin "
                                        << static_cast<int>(row.skin));
      const Impression imp(s);
      const GreyImage& image = imp.image();
      const Mask area = InnerArea(image, 20);
      int inside = 0, dark = 0;
      for (size_t k = 0; k < area.size(); ++k) {
        inside += area[k] != 0;
        dark += area[k] && image.pixels[k] < 128;
      }
      ASSERT_GT(inside, 20000);
      const double darkShare = static_cast<double>(dark) / inside;
      const std::shared_ptr<const MasterFinger> m = GetMasterFinger(f);
      const Mask masterArea = InnerArea(m->image, 20);
      const double shared =
          PairedShare(fingertest::FindMinutiae(image, area), fingertest::FindMinutiae(m->image, masterArea), masterArea,
                      kPrintWidth, kPrintHeight, [&](PrintPoint p) { return imp.ToMaster(p); });
      std::printf("finger %d impression %d skin %d: dark %.3f, minutiae shared with the master %.3f\n", f, s.impression,
                  static_cast<int>(row.skin), darkShare, shared);
      EXPECT_GE(darkShare, row.darkLeast);
      EXPECT_LE(darkShare, row.darkMost);
      EXPECT_GE(shared, row.sharedLeast);
      EXPECT_LE(shared, row.sharedMost);
    }
  }
}

}  // namespace
}  // namespace emu
