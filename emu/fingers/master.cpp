// Master prints: ridges grown by iterated oriented band-pass (Gabor)
// filtering from scattered seeds, following the pattern's orientation and
// ridge-period fields. Where ridges grown from different seeds meet out of
// step, ridge endings and bifurcations appear, as in real skin.
//
// The ridges are grown at half resolution (about 250 dpi, ridge period 4 to 6
// pixels) and brought up to full resolution with a cubic filter: a sixteenth
// of the work of growing them at full size, with the same shapes.
#include <algorithm>
#include <cmath>
#include <complex>
#include <list>
#include <map>
#include <mutex>

#include "finger.h"
#include "random.h"
#include "shading.h"

namespace emu {
namespace {

using fingers_detail::Random;
using fingers_detail::StreamSeed;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kMasterStream = 2;
constexpr uint32_t kPairStream = 6;

constexpr int kHalfWidth = kPrintWidth / 2;
constexpr int kHalfHeight = kPrintHeight / 2;

// Filter bank over quantised orientation and period (half-resolution
// pixels). The kernels are point-symmetric, so only half the taps are kept.
class GaborBank {
 public:
  static constexpr int kRadius = 6;
  static constexpr int kOrientations = 36;
  static constexpr double kPeriodMin = 3.7;
  static constexpr double kPeriodStep = 0.2;
  static constexpr int kPeriods = 16;
  static constexpr int kSide = 2 * kRadius + 1;
  static constexpr int kHalfTaps = (kSide * kSide - 1) / 2;

  GaborBank() {
    taps_.resize(static_cast<size_t>(kOrientations) * kPeriods * (kHalfTaps + 1));
    for (int o = 0; o < kOrientations; ++o) {
      for (int f = 0; f < kPeriods; ++f) Build(o, f);
    }
  }

  static int OrientationBin(double theta) {
    int b = static_cast<int>(std::lround(theta / kPi * kOrientations));
    return b % kOrientations;
  }
  static int PeriodBin(double halfPeriod) {
    const int b = static_cast<int>(std::lround((halfPeriod - kPeriodMin) / kPeriodStep));
    return std::clamp(b, 0, kPeriods - 1);
  }
  // Centre tap first, then one tap per symmetric pair, in the order of
  // HalfOffsets().
  const float* Kernel(int orientation, int period) const {
    return &taps_[(static_cast<size_t>(orientation) * kPeriods + period) * (kHalfTaps + 1)];
  }
  // (dx, dy) of each kept pair: dy > 0, or dy == 0 and dx > 0.
  static void HalfOffset(int k, int& dx, int& dy) {
    const int index = kHalfTaps + 1 + k;  // past the centre in row-major order
    dy = index / kSide - kRadius;
    dx = index % kSide - kRadius;
  }

 private:
  void Build(int o, int f) {
    const double theta = kPi * o / kOrientations;
    const double period = kPeriodMin + kPeriodStep * f;
    // A longer envelope along the ridge than across it: ridges stay
    // continuous while the period can still follow the field.
    const double along = 0.62 * period, across = 0.48 * period;
    const double c = std::cos(theta), s = std::sin(theta);
    double full[kSide][kSide], env[kSide][kSide];
    double sumG = 0, sumE = 0;
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        const double u = dx * c + dy * s;   // along the ridge
        const double v = -dx * s + dy * c;  // across the ridges
        const double e = std::exp(-0.5 * (u * u / (along * along) + v * v / (across * across)));
        env[dy + kRadius][dx + kRadius] = e;
        full[dy + kRadius][dx + kRadius] = e * std::cos(2 * kPi * v / period);
        sumG += full[dy + kRadius][dx + kRadius];
        sumE += e;
      }
    }
    // No response to flat areas; unit response to ridges of the right period.
    double gain = 0;
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        double& g = full[dy + kRadius][dx + kRadius];
        g -= sumG / sumE * env[dy + kRadius][dx + kRadius];
        const double v = -dx * s + dy * c;
        gain += g * std::cos(2 * kPi * v / period);
      }
    }
    float* out = &taps_[(static_cast<size_t>(o) * kPeriods + f) * (kHalfTaps + 1)];
    out[0] = static_cast<float>(full[kRadius][kRadius] / gain);
    for (int k = 0; k < kHalfTaps; ++k) {
      int dx, dy;
      HalfOffset(k, dx, dy);
      out[1 + k] = static_cast<float>(full[dy + kRadius][dx + kRadius] / gain);
    }
  }

  std::vector<float> taps_;
};

// Most minutiae of real skin are not forced by the flow: short ridges,
// ridges that stop and start again a little further on, lakes and bridges,
// each two minutiae facing opposite ways, anywhere on the pad. Ridges grown
// only to follow the flow add a ridge wherever the flow fans out, so all the
// minutiae of one neighbourhood point the same way, and those of strangers of
// one class line up by direction far more often than real ones do. Pairs per
// square millimetre of pad; length between the two minutiae in ridge periods
// (long enough that an extractor keeps both).
constexpr double kPairsPerMm2 = 0.05;
constexpr double kPairLengthMin = 1.8;
constexpr double kPairLengthMax = 4.0;

struct MinutiaPair {
  PrintPoint a, b;  // the two ends, master pixels
  double phase;     // of the ridges at the middle: ridge, valley or between
};

std::vector<MinutiaPair> MinutiaPairs(const FingerPattern& p, Random& rng) {
  constexpr double kPixelsPerMm = 500 / 25.4;
  const double area = kPi * p.halfWidth * 0.5 * (p.topHeight + p.bottomHeight) / (kPixelsPerMm * kPixelsPerMm);
  const int wanted = static_cast<int>(std::lround(kPairsPerMm2 * area));
  std::vector<MinutiaPair> pairs;
  for (int tries = 0; tries < 40 * wanted && static_cast<int>(pairs.size()) < wanted; ++tries) {
    const PrintPoint m{rng.Uniform(0, kPrintWidth), rng.Uniform(0, kPrintHeight)};
    const double length = rng.Uniform(kPairLengthMin, kPairLengthMax) * p.ridgePeriod;
    const double phase = rng.Uniform(0, 2 * kPi);
    const bool flip = rng.Uniform() < 0.5;
    if (OutlineWeight(p, m.x, m.y) < 1.0) continue;
    const double theta = RidgeOrientation(p, m.x, m.y);
    const double ux = 0.5 * length * std::cos(theta), uy = 0.5 * length * std::sin(theta);
    MinutiaPair pair{{m.x - ux, m.y - uy}, {m.x + ux, m.y + uy}, phase};
    if (flip) std::swap(pair.a, pair.b);
    // Clear of the pattern's own cores and deltas and of other pairs.
    const double clear = 0.5 * length + 2.5 * p.ridgePeriod;
    bool ok = OutlineWeight(p, pair.a.x, pair.a.y) >= 1.0 && OutlineWeight(p, pair.b.x, pair.b.y) >= 1.0;
    for (const PrintPoint& q : p.cores) ok = ok && std::hypot(q.x - m.x, q.y - m.y) >= clear;
    for (const PrintPoint& q : p.deltas) ok = ok && std::hypot(q.x - m.x, q.y - m.y) >= clear;
    for (const MinutiaPair& o : pairs) {
      const double ox = 0.5 * (o.a.x + o.b.x), oy = 0.5 * (o.a.y + o.b.y);
      ok = ok && std::hypot(ox - m.x, oy - m.y) >= clear + 0.5 * std::hypot(o.a.x - o.b.x, o.a.y - o.b.y);
    }
    if (ok) pairs.push_back(pair);
  }
  return pairs;
}

const GaborBank& Bank() {
  static const GaborBank bank;
  return bank;
}

// Half-resolution ridge field in [-1, 1], padded by the filter radius.
class RidgeGrower {
 public:
  static constexpr int kPad = GaborBank::kRadius;
  static constexpr int kStride = kHalfWidth + 2 * kPad;

  explicit RidgeGrower(const FingerPattern& p) {
    field_.assign(static_cast<size_t>(kStride) * (kHalfHeight + 2 * kPad), 0.0f);
    next_ = field_;
    inside_.assign(field_.size(), 0);
    // Ridges grow a little beyond the outline so that distorted impressions
    // still find ridges at their edges.
    FingerPattern wide = p;
    wide.halfWidth += 14;
    wide.topHeight += 14;
    wide.bottomHeight += 14;
    for (int j = 0; j < kHalfHeight; ++j) {
      for (int i = 0; i < kHalfWidth; ++i) {
        const double x = 2 * i + 1.0, y = 2 * j + 1.0;  // half-res pixel centre
        if (OutlineWeight(wide, x, y) <= 0) continue;
        Cell cell;
        cell.index = Index(i, j);
        cell.orientation = static_cast<uint16_t>(GaborBank::OrientationBin(RidgeOrientation(p, x, y)));
        cell.period = static_cast<uint16_t>(GaborBank::PeriodBin(0.5 * RidgePeriod(p, x, y)));
        cells_.push_back(cell);
        inside_[cell.index] = 1;
      }
    }
    for (int k = 0; k < GaborBank::kHalfTaps; ++k) {
      int dx, dy;
      GaborBank::HalfOffset(k, dx, dy);
      offsets_[k] = dy * kStride + dx;
    }
  }

  // Scattered single-pixel seeds of random sign, about one per cell of the
  // given size.
  void Seed(Random& rng, int spacing) {
    for (int j0 = 0; j0 < kHalfHeight; j0 += spacing) {
      for (int i0 = 0; i0 < kHalfWidth; i0 += spacing) {
        const int i = std::min(kHalfWidth - 1, i0 + rng.Below(spacing));
        const int j = std::min(kHalfHeight - 1, j0 + rng.Below(spacing));
        const float sign = rng.Uniform() < 0.5 ? -1.0f : 1.0f;
        if (inside_[Index(i, j)]) field_[Index(i, j)] = sign;
      }
    }
  }

  // Holds each pair while the ridges grow around it: a patch of ridges whose
  // phase turns once around one end and back around the other, so that one
  // ridge (or valley) more runs between the two ends than around them.
  void Imprint(const FingerPattern& p, const std::vector<MinutiaPair>& pairs) {
    for (const MinutiaPair& pair : pairs) {
      const double mx = 0.5 * (pair.a.x + pair.b.x), my = 0.5 * (pair.a.y + pair.b.y);
      const double theta = RidgeOrientation(p, mx, my);
      const double period = 0.5 * RidgePeriod(p, mx, my);
      const double tx = std::cos(theta), ty = std::sin(theta);
      const double ci = 0.5 * mx - 0.5, cj = 0.5 * my - 0.5;
      const std::complex<double> a(0.5 * pair.a.x - 0.5, 0.5 * pair.a.y - 0.5),
          b(0.5 * pair.b.x - 0.5, 0.5 * pair.b.y - 0.5);
      const double along = 0.5 * std::abs(b - a) + 1.3 * period, across = 1.3 * period;
      const int reach = static_cast<int>(along) + 1;
      for (int j = static_cast<int>(cj) - reach; j <= static_cast<int>(cj) + reach; ++j) {
        for (int i = static_cast<int>(ci) - reach; i <= static_cast<int>(ci) + reach; ++i) {
          if (i < 0 || j < 0 || i >= kHalfWidth || j >= kHalfHeight || !inside_[Index(i, j)]) continue;
          const double dx = i - ci, dy = j - cj;
          const double u = dx * tx + dy * ty, v = -dx * ty + dy * tx;
          if ((u * u) / (along * along) + (v * v) / (across * across) > 1) continue;
          const std::complex<double> z(i, j);
          const double turn = std::arg((z - a) / (z - b));
          const float value = static_cast<float>(std::cos(2 * kPi * v / period + pair.phase + turn));
          held_.push_back({Index(i, j), value});
          field_[Index(i, j)] = value;
        }
      }
    }
  }

  void Grow(int iterations, float gain) {
    const GaborBank& bank = Bank();
    for (int it = 0; it < iterations; ++it) {
      for (const Cell& cell : cells_) {
        const float* w = bank.Kernel(cell.orientation, cell.period);
        const float* centre = &field_[cell.index];
        float a0 = w[0] * centre[0], a1 = 0, a2 = 0, a3 = 0;
        int k = 0;
        for (; k + 4 <= GaborBank::kHalfTaps; k += 4) {
          a0 += w[1 + k] * (centre[offsets_[k]] + centre[-offsets_[k]]);
          a1 += w[2 + k] * (centre[offsets_[k + 1]] + centre[-offsets_[k + 1]]);
          a2 += w[3 + k] * (centre[offsets_[k + 2]] + centre[-offsets_[k + 2]]);
          a3 += w[4 + k] * (centre[offsets_[k + 3]] + centre[-offsets_[k + 3]]);
        }
        for (; k < GaborBank::kHalfTaps; ++k) {
          a0 += w[1 + k] * (centre[offsets_[k]] + centre[-offsets_[k]]);
        }
        next_[cell.index] = std::clamp(gain * ((a0 + a1) + (a2 + a3)), -1.0f, 1.0f);
      }
      field_.swap(next_);
      for (const auto& h : held_) field_[h.first] = h.second;
    }
  }

  // Full-resolution ridge heights, 0..255, by Catmull-Rom interpolation.
  std::vector<uint8_t> Upsample() const {
    // Rows first (half-res rows, full-res columns), then columns.
    std::vector<float> rows(static_cast<size_t>(kPrintWidth) * (kHalfHeight + 2 * kPad));
    for (int j = 0; j < kHalfHeight + 2 * kPad; ++j) {
      const float* src = &field_[static_cast<size_t>(j) * kStride + kPad];
      for (int x = 0; x < kPrintWidth; ++x) {
        rows[static_cast<size_t>(j) * kPrintWidth + x] = Cubic(src, 1, (x + 0.5) * 0.5 - 0.5);
      }
    }
    std::vector<uint8_t> out(static_cast<size_t>(kPrintWidth) * kPrintHeight);
    for (int y = 0; y < kPrintHeight; ++y) {
      const double fy = (y + 0.5) * 0.5 - 0.5;
      for (int x = 0; x < kPrintWidth; ++x) {
        const float v = Cubic(&rows[static_cast<size_t>(kPad) * kPrintWidth + x], kPrintWidth, fy);
        const double h = 128.0 + 127.0 * std::clamp(static_cast<double>(v), -1.0, 1.0);
        out[static_cast<size_t>(y) * kPrintWidth + x] = static_cast<uint8_t>(std::lround(h));
      }
    }
    return out;
  }

 private:
  struct Cell {
    int index;
    uint16_t orientation;
    uint16_t period;
  };

  static int Index(int i, int j) { return (j + kPad) * kStride + (i + kPad); }

  // Catmull-Rom at fractional position t of a padded line (stride apart);
  // the padding (zeros) covers t in [-1, n].
  static float Cubic(const float* line, int stride, double t) {
    const int i = static_cast<int>(std::floor(t));
    const float f = static_cast<float>(t - i);
    const float p0 = line[(i - 1) * stride], p1 = line[i * stride];
    const float p2 = line[(i + 1) * stride], p3 = line[(i + 2) * stride];
    return p1 + 0.5f * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0)));
  }

  std::vector<float> field_, next_;
  std::vector<std::pair<int, float>> held_;
  std::vector<char> inside_;
  std::vector<Cell> cells_;
  int offsets_[GaborBank::kHalfTaps];
};

// What the skin itself adds: ridges a little wider or narrower from place
// to place, and on some fingers a crease or two (thin lines without ridges,
// the same in every impression).
void AddSkinMarks(MasterFinger& m, Random& rng) {
  const fingers_detail::SmoothNoise width(m.pattern.textureSeed ^ 0x77ull, 22.0);
  struct Crease {
    double x0, y0, dx, dy, length, halfWidth;
  };
  std::vector<Crease> creases;
  const int count = rng.Uniform() < 0.6 ? 0 : 1 + rng.Below(2);
  for (int k = 0; k < count; ++k) {
    const double angle = rng.Normal(0, 0.45);
    const double length = rng.Uniform(50, 160);
    const double cx = m.pattern.centre.x + rng.Normal(0, 60), cy = m.pattern.centre.y + rng.Normal(40, 60);
    creases.push_back({cx - 0.5 * length * std::cos(angle), cy - 0.5 * length * std::sin(angle), std::cos(angle),
                       std::sin(angle), length, rng.Uniform(0.8, 2.0)});
  }
  for (int y = 0; y < kPrintHeight; ++y) {
    for (int x = 0; x < kPrintWidth; ++x) {
      uint8_t& stored = m.ridges[static_cast<size_t>(y) * kPrintWidth + x];
      double h = fingers_detail::RidgeHeight(stored) - 0.2 * width(x + 0.5, y + 0.5);
      for (const Crease& c : creases) {
        const double px = x + 0.5 - c.x0, py = y + 0.5 - c.y0;
        const double along = px * c.dx + py * c.dy;
        if (along < 0 || along > c.length) continue;
        const double across = std::fabs(-px * c.dy + py * c.dx);
        // Fades in and out along its length.
        const double taper = std::min(1.0, std::min(along, c.length - along) / 20.0);
        const double depth = taper * std::clamp(1.5 - across / c.halfWidth, 0.0, 1.0);
        h = h * (1 - depth) - depth;
      }
      stored = static_cast<uint8_t>(std::lround(128.0 + 127.0 * std::clamp(h, -1.0, 1.0)));
    }
  }
}

}  // namespace

MasterFinger DrawMasterFinger(int finger) {
  MasterFinger m;
  m.finger = finger;
  m.pattern = DescribeFinger(finger);
  Random rng(StreamSeed(finger, 0, kMasterStream));
  RidgeGrower grower(m.pattern);
  grower.Seed(rng, 10);
  Random pairRng(StreamSeed(finger, 0, kPairStream));
  grower.Imprint(m.pattern, MinutiaPairs(m.pattern, pairRng));
  grower.Grow(12, 3.0f);
  m.ridges = grower.Upsample();
  AddSkinMarks(m, rng);

  m.image.width = kPrintWidth;
  m.image.height = kPrintHeight;
  m.image.pixels.assign(m.ridges.size(), 255);
  for (int y = 0; y < kPrintHeight; ++y) {
    for (int x = 0; x < kPrintWidth; ++x) {
      const double w = OutlineWeight(m.pattern, x + 0.5, y + 0.5);
      if (w <= 0) continue;
      const double ink = fingers_detail::RidgeInk(fingers_detail::RidgeHeight(m.RidgeAt(x, y)), 0.5 * (1 - w), 1.0);
      m.image.pixels[static_cast<size_t>(y) * kPrintWidth + x] = fingers_detail::GreyOf(ink * w);
    }
  }
  return m;
}

std::shared_ptr<const MasterFinger> GetMasterFinger(int finger) {
  // Least recently used masters go first; 128 cover an accuracy run over a
  // hundred fingers (each master is about 330 KB).
  constexpr size_t kKeep = 128;
  static std::mutex mutex;
  static std::list<std::shared_ptr<const MasterFinger>> recent;
  static std::map<int, std::list<std::shared_ptr<const MasterFinger>>::iterator> byNumber;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = byNumber.find(finger);
    if (it != byNumber.end()) {
      recent.splice(recent.begin(), recent, it->second);
      return *it->second;
    }
  }
  // Drawn outside the lock: other fingers need not wait for this one.
  auto drawn = std::make_shared<const MasterFinger>(DrawMasterFinger(finger));
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = byNumber.find(finger);
  if (it != byNumber.end()) return *it->second;  // another thread was quicker
  recent.push_front(drawn);
  byNumber[finger] = recent.begin();
  if (recent.size() > kKeep) {
    byNumber.erase(recent.back()->finger);
    recent.pop_back();
  }
  return drawn;
}

}  // namespace emu
