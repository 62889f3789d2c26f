// Impressions: the master print moved, turned, stretched and elastically
// distorted, then pressed with this impression's pressure, dryness, noise
// and contact.
#include "impression.h"

#include <algorithm>
#include <cmath>

#include "random.h"
#include "shading.h"

namespace emu {
namespace {

using fingers_detail::Random;
using fingers_detail::SmoothNoise;
using fingers_detail::StreamSeed;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kPoseStream = 3;
constexpr uint32_t kFieldStream = 4;
constexpr double kGiveScale = 24.0;  // pixels
// Real sweep sensors read some swipes of a finger badly: wet or dry skin
// leaves patches whose minutiae are not the finger's own, and the skin gives
// by up to about 4 pixels between swipes.
constexpr double kGiveLeast = 3.0;  // pixels
constexpr double kGiveMost = 4.0;
constexpr double kWetShare = 0.2;  // of impressions
constexpr double kDryShare = 0.2;
constexpr double kConditionLeast = 0.2;  // patch cover of an affected impression
constexpr double kConditionMost = 1.0;

constexpr double kCentreX = kPrintWidth / 2.0;
constexpr double kCentreY = kPrintHeight / 2.0;
constexpr double kSensorLeft = (kPrintWidth - kFrameColumns) / 2.0;

double SmoothStep(double edge0, double edge1, double v) {
  double t = (v - edge0) / (edge1 - edge0);
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Bilinear sample of an 8-bit plane at a continuous point; `outside` beyond
// the edges.
double Sample(const std::vector<uint8_t>& plane, double x, double y, double outside) {
  const double u = x - 0.5, v = y - 0.5;
  if (!(u > -1.0 && v > -1.0 && u < kPrintWidth && v < kPrintHeight)) return outside;
  const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
  const double fu = u - i, fv = v - j;
  if (i >= 0 && j >= 0 && i + 1 < kPrintWidth && j + 1 < kPrintHeight) {
    const uint8_t* p = &plane[static_cast<size_t>(j) * kPrintWidth + i];
    const double top = p[0] + (p[1] - p[0]) * fu;
    const double bottom = p[kPrintWidth] + (p[kPrintWidth + 1] - p[kPrintWidth]) * fu;
    return top + (bottom - top) * fv;
  }
  auto at = [&](int a, int b) -> double {
    if (a < 0 || b < 0 || a >= kPrintWidth || b >= kPrintHeight) return outside;
    return plane[static_cast<size_t>(b) * kPrintWidth + a];
  };
  const double top = at(i, j) + (at(i + 1, j) - at(i, j)) * fu;
  const double bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * fu;
  return top + (bottom - top) * fv;
}

}  // namespace

ImpressionPose DrawImpressionPose(const SwipeSpec& raw) {
  const SwipeSpec spec = NormalisedSwipeSpec(raw);
  Random rng(StreamSeed(spec.finger, spec.impression, kPoseStream));
  ImpressionPose pose;
  pose.shiftX = std::clamp(rng.Normal(0, 8), -18.0, 18.0);
  pose.shiftY = std::clamp(rng.Normal(0, 10), -24.0, 24.0);
  // Real swipes of one finger differ by more than a few degrees and pixels:
  // the finger is put on crooked and the skin is pulled as it slides.
  pose.rotation = std::clamp(rng.Normal(0, 6.0), -15.0, 15.0) * kPi / 180;
  pose.stretch = std::clamp(rng.Normal(0, 0.025), -0.06, 0.06);
  pose.distortion = rng.Uniform(2.0, 7.0);
  pose.pressure = spec.pressure * std::clamp(rng.Normal(1, 0.07), 0.8, 1.2);
  pose.dryness = std::clamp(rng.Uniform(0, 0.35) + 0.4 * std::max(0.0, 1 - pose.pressure), 0.0, 1.0);
  // Now and then the finger is rolled or held to one side: part of the
  // sensor's width sees no skin.
  if (rng.Uniform() < 0.15) {
    pose.cutSide = rng.Uniform() < 0.5 ? -1 : 1;
    const double lost = rng.Uniform(0.1, 0.4) * kFrameColumns;
    pose.cutColumn = pose.cutSide < 0 ? kSensorLeft + lost : kSensorLeft + kFrameColumns - lost;
  } else {
    rng.Next();
    rng.Next();
  }
  pose.seed = rng.Next();
  const double condition = rng.Uniform();
  const double cover = rng.Uniform(kConditionLeast, kConditionMost);
  if (condition < kWetShare) {
    pose.smear = cover;
  } else if (condition < kWetShare + kDryShare) {
    pose.breaks = cover;
  }
  pose.give = rng.Uniform(kGiveLeast, kGiveMost);
  return pose;
}

SwipeSpec WithCleanSkin(SwipeSpec spec) {
  while (!CleanSkin(DrawImpressionPose(spec))) ++spec.impression;
  return spec;
}

Impression::Impression(const SwipeSpec& raw) : pose_(DrawImpressionPose(raw)) {
  const SwipeSpec spec = NormalisedSwipeSpec(raw);
  image_.width = kPrintWidth;
  image_.height = kPrintHeight;
  image_.pixels.assign(static_cast<size_t>(kPrintWidth) * kPrintHeight, 255);
  BuildMap();
  if (spec.noFinger || pose_.pressure <= 0) return;
  Draw(*GetMasterFinger(spec.finger), spec);
}

void Impression::BuildMap() {
  // Rigid placement, a vertical stretch, a slow wobble of the swipe speed,
  // and an elastic field that is zero where the finger presses hardest and
  // grows towards the edges of the contact.
  Random rng(StreamSeed(0, 0, kFieldStream) ^ pose_.seed);
  const SmoothNoise elasticX(rng.Next(), 140.0), elasticY(rng.Next(), 140.0);
  const double wobble = rng.Uniform(0, 2.5), wobblePeriod = rng.Uniform(220, 420);
  const double wobblePhase = rng.Uniform(0, 2 * kPi);
  const SmoothNoise dry(rng.Next(), 36.0);
  const SmoothNoise edgeX(rng.Next(), 45.0), edgeY(rng.Next(), 45.0);
  // The skin also gives locally, a few pixels over a few ridges, differently
  // each time: minutiae of one finger never lie exactly where they lay
  // before, even after the best overall alignment.
  const SmoothNoise giveX(rng.Next(), kGiveScale), giveY(rng.Next(), kGiveScale);
  const double pressedX = kCentreX + pose_.shiftX, pressedY = kCentreY + pose_.shiftY + 10;
  const double c = std::cos(pose_.rotation), s = std::sin(pose_.rotation);
  nodes_.resize(static_cast<size_t>(kMapColumns) * kMapRows);
  for (int j = 0; j < kMapRows; ++j) {
    for (int i = 0; i < kMapColumns; ++i) {
      const double px = i * kMapStep - kMapStep, py = j * kMapStep - kMapStep;
      const double dx = px - kCentreX - pose_.shiftX;
      const double dy = (py - kCentreY - pose_.shiftY) / (1 + pose_.stretch);
      const double reach = std::hypot(px - pressedX, py - pressedY);
      const double w = pose_.distortion * SmoothStep(25, 170, reach);
      const double ex = w * elasticX(px, py) + pose_.give * giveX(px, py);
      const double ey = w * elasticY(px, py) + pose_.give * giveY(px, py) +
                        wobble * std::sin(2 * kPi * py / wobblePeriod + wobblePhase);
      Node& n = nodes_[static_cast<size_t>(j) * kMapColumns + i];
      n.masterX = static_cast<float>(kCentreX + c * dx + s * dy + ex);
      n.masterY = static_cast<float>(kCentreY - s * dx + c * dy + ey);
      n.dry = static_cast<float>(std::max(0.0, dry(px, py)));
      n.edgeX = static_cast<float>(6 * edgeX(px, py));
      n.edgeY = static_cast<float>(6 * edgeY(px, py));
    }
  }
}

Impression::Node Impression::At(double x, double y) const {
  double fx = (x + kMapStep) / kMapStep, fy = (y + kMapStep) / kMapStep;
  fx = std::clamp(fx, 0.0, kMapColumns - 1.000001);
  fy = std::clamp(fy, 0.0, kMapRows - 1.000001);
  const int i = static_cast<int>(fx), j = static_cast<int>(fy);
  const float u = static_cast<float>(fx - i), v = static_cast<float>(fy - j);
  const Node* a = &nodes_[static_cast<size_t>(j) * kMapColumns + i];
  const Node* b = a + kMapColumns;
  const float w00 = (1 - u) * (1 - v), w10 = u * (1 - v), w01 = (1 - u) * v, w11 = u * v;
  Node n;
  n.masterX = w00 * a[0].masterX + w10 * a[1].masterX + w01 * b[0].masterX + w11 * b[1].masterX;
  n.masterY = w00 * a[0].masterY + w10 * a[1].masterY + w01 * b[0].masterY + w11 * b[1].masterY;
  n.edgeX = w00 * a[0].edgeX + w10 * a[1].edgeX + w01 * b[0].edgeX + w11 * b[1].edgeX;
  n.edgeY = w00 * a[0].edgeY + w10 * a[1].edgeY + w01 * b[0].edgeY + w11 * b[1].edgeY;
  n.dry = w00 * a[0].dry + w10 * a[1].dry + w01 * b[0].dry + w11 * b[1].dry;
  return n;
}

PrintPoint Impression::ToMaster(PrintPoint p) const {
  const Node n = At(p.x, p.y);
  double qx = n.masterX, qy = n.masterY;
  // Beyond the sampled grid the map continues rigidly.
  const double gx = std::clamp(p.x, -static_cast<double>(kMapStep), (kMapColumns - 2.000001) * kMapStep);
  const double gy = std::clamp(p.y, -static_cast<double>(kMapStep), (kMapRows - 2.000001) * kMapStep);
  if (gx != p.x || gy != p.y) {
    const double ex = p.x - gx, ey = (p.y - gy) / (1 + pose_.stretch);
    const double c = std::cos(pose_.rotation), s = std::sin(pose_.rotation);
    qx += c * ex + s * ey;
    qy += -s * ex + c * ey;
  }
  return {qx, qy};
}

PrintPoint Impression::FromMaster(PrintPoint q) const {
  // Newton-like steps with the rigid part's inverse Jacobian; the elastic
  // part is small and smooth, so a few steps converge.
  const double c = std::cos(pose_.rotation), s = std::sin(pose_.rotation);
  auto rigidInverse = [&](double dx, double dy) {
    // inverse of: rotate by -rotation after scaling y by 1 / (1 + stretch)
    const double rx = c * dx - s * dy, ry = s * dx + c * dy;
    return PrintPoint{rx, ry * (1 + pose_.stretch)};
  };
  const PrintPoint start = rigidInverse(q.x - kCentreX, q.y - kCentreY);
  PrintPoint p{start.x + kCentreX + pose_.shiftX, start.y + kCentreY + pose_.shiftY};
  for (int k = 0; k < 12; ++k) {
    const PrintPoint m = ToMaster(p);
    const PrintPoint step = rigidInverse(q.x - m.x, q.y - m.y);
    p.x += step.x;
    p.y += step.y;
    if (std::fabs(step.x) + std::fabs(step.y) < 1e-6) break;
  }
  return p;
}

void Impression::Draw(const MasterFinger& master, const SwipeSpec& spec) {
  using fingers_detail::GreyOf;
  using fingers_detail::RidgeInk;
  const double pressure = pose_.pressure;
  // Harder pressure: wider, darker ridges and a larger contact; light
  // pressure: thin ridges, less contrast, a smaller contact.
  const double baseThreshold = std::clamp(-0.45 * (pressure - 1), -0.45, 0.6);
  const double contrast = std::clamp(0.5 + 0.5 * pressure, 0.3, 1.09);
  FingerPattern contact = master.pattern;
  const double size = std::clamp(0.62 + 0.38 * pressure, 0.55, 1.0);
  contact.halfWidth *= size;
  contact.topHeight *= size;
  contact.bottomHeight *= size;
  contact.centre.y += 8 * (1 - size);

  Random rng(StreamSeed(1, 0, kFieldStream) ^ pose_.seed);
  const SmoothNoise speckle(rng.Next(), 5.0);
  const uint64_t grainSeed = rng.Next();
  const double noise = spec.noise;
  // Patches of wet or dry skin, lying where this impression touched: wet,
  // the valleys fill and the ridges run together with blotches between;
  // dry, the ridges thin out and break every few pixels.
  const SmoothNoise wetPatches(rng.Next(), 40.0), blotches(rng.Next(), 4.0);
  const SmoothNoise dryPatches(rng.Next(), 36.0), cracks(rng.Next(), 5.0);
  auto patch = [](const SmoothNoise& field, double cover, double x, double y) {
    return SmoothStep(1 - 1.6 * cover, 1.25 - 1.6 * cover, field(x, y));
  };

  for (int y = 0; y < kPrintHeight; ++y) {
    const double py = y + 0.5;
    const double across = (py - kCentreY - pose_.shiftY) / 180.0;
    uint8_t* row = &image_.pixels[static_cast<size_t>(y) * kPrintWidth];
    for (int x = 0; x < kPrintWidth; ++x) {
      const double px = x + 0.5;
      const Node n = At(px, py);
      double touch = 1.0;
      if (pose_.cutSide != 0) {
        // The lifted side lets go gradually, along a line that bows out
        // like the rim of the pressed area.
        const double edge = pose_.cutColumn - pose_.cutSide * 40 * across * across + 2 * n.edgeY;
        touch = SmoothStep(-4, 20, pose_.cutSide * (edge - px));
        if (touch <= 0) continue;
      }
      touch *= OutlineWeight(contact, n.masterX + n.edgeX, n.masterY + n.edgeY);
      if (touch <= 0) continue;
      const double height = (Sample(master.ridges, n.masterX, n.masterY, 128) - 128.0) / 127.0;
      const double parch = pose_.dryness * n.dry;
      // Ridges thin out and fade towards the edge of the contact.
      double threshold = baseThreshold + 1.4 * parch + 0.55 * (1 - touch);
      if (pose_.smear > 0) {
        const double wet = patch(wetPatches, pose_.smear, px, py);
        if (wet > 0) threshold += 1.3 * wet * (blotches(n.masterX, n.masterY) - 1);
      }
      if (pose_.breaks > 0) {
        const double dry = patch(dryPatches, pose_.breaks, px, py);
        if (dry > 0) threshold += dry * (0.7 + 1.4 * cracks(n.masterX, n.masterY));
      }
      const double tone = contrast * (1 - 0.2 * parch);
      double ink;
      if (noise > 0) {
        threshold += 0.35 * noise * speckle(n.masterX, n.masterY);
        ink = RidgeInk(height, threshold, tone);
        const uint64_t bits = fingers_detail::Mix64(grainSeed ^ (static_cast<uint64_t>(y) << 20 | x));
        ink += 0.07 * noise * fingers_detail::Grain(bits);
      } else {
        ink = RidgeInk(height, threshold, tone);
      }
      if (touch < 1) ink *= std::pow(touch, 0.6);
      row[x] = GreyOf(ink);
    }
  }
}

GreyImage ImpressionImage(const SwipeSpec& spec) { return Impression(spec).image(); }

}  // namespace emu
