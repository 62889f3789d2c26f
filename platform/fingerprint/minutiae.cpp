#include "minutiae.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>

namespace vqfp {

namespace {

// Oriented filter bank: even Gabor kernels for 16 directions and whole
// ridge periods 4..18.
constexpr int kAngles = 16;
constexpr int kMinKernelPeriod = 4;
constexpr int kMaxKernelPeriod = 18;
constexpr int kPeriods = kMaxKernelPeriod - kMinKernelPeriod + 1;
constexpr int kRadius = 6;
constexpr int kSide = 2 * kRadius + 1;
// Kernel rows are stored kLanes wide, the taps past kSide zero.
constexpr int kLanes = 16;
constexpr int kKernelSize = kSide * kLanes;

struct FilterBank {
  std::vector<float> taps;  // kAngles x kPeriods kernels of kSide rows x kLanes
  // The same kernels scaled to 16-bit integers, and per kernel how far the
  // integer sum over darkness 0..255 can lie from the float one: only a sum
  // within that margin of zero needs the float filter to decide its sign.
  std::vector<int16_t> fixed;
  std::vector<int32_t> margin;
  static size_t At(int angle, int period) {
    return static_cast<size_t>(angle) * kPeriods + (period - kMinKernelPeriod);
  }
  const float* Kernel(int angle, int period) const { return &taps[At(angle, period) * kKernelSize]; }
  const int16_t* Fixed(int angle, int period) const { return &fixed[At(angle, period) * kKernelSize]; }
};

// Which of the kAngles ridge directions the doubled-angle vector (sx, sy)
// is nearest to: the vector's angle in sixteenths of a turn, rounded, from
// a rational arctangent (error below 0.005 radians, far inside a sector).
int AngleIndex(float sx, float sy) {
  const float ax = std::fabs(sx), ay = std::fabs(sy);
  if (ax == 0 && ay == 0) return 0;
  const float t = std::min(ax, ay) / std::max(ax, ay);
  float a = t * (kPi / 4 + 0.273f * (1 - t));  // 0 .. pi/4
  if (ay > ax) a = kPi / 2 - a;
  if (sx < 0) a = kPi - a;
  if (sy < 0) a = 2 * kPi - a;  // [0, 2 pi): twice the ridge direction
  return static_cast<int>(a / (2 * kPi) * kAngles + 0.5f) % kAngles;
}

const FilterBank& Bank() {
  static const FilterBank bank = [] {
    FilterBank b;
    b.taps.assign(static_cast<size_t>(kAngles) * kPeriods * kKernelSize, 0.0f);
    for (int a = 0; a < kAngles; ++a) {
      const double theta = kPi * a / kAngles;  // ridge direction
      const double c = std::cos(theta), s = std::sin(theta);
      for (int p = kMinKernelPeriod; p <= kMaxKernelPeriod; ++p) {
        const double across = 0.4 * p + 0.5, along = 0.5 * p + 1.0;
        float* k = &b.taps[(static_cast<size_t>(a) * kPeriods + (p - kMinKernelPeriod)) * kKernelSize];
        double envSum = 0, waveSum = 0;
        std::array<double, kSide * kSide> env{}, wave{};
        for (int y = -kRadius; y <= kRadius; ++y) {
          for (int x = -kRadius; x <= kRadius; ++x) {
            const double u = -x * s + y * c;  // across the ridges
            const double v = x * c + y * s;   // along them
            const int i = (y + kRadius) * kSide + (x + kRadius);
            env[i] = std::exp(-0.5 * (u * u / (across * across) + v * v / (along * along)));
            wave[i] = std::cos(2 * static_cast<double>(kPi) * u / p);
            envSum += env[i];
            waveSum += env[i] * wave[i];
          }
        }
        // Zero mean, so that the grey level itself gives no answer.
        const double dc = waveSum / envSum;
        double norm = 0;
        std::array<double, kSide * kSide> taps{};
        for (int i = 0; i < kSide * kSide; ++i) {
          taps[i] = env[i] * (wave[i] - dc);
          norm += std::fabs(taps[i]);
        }
        for (int i = 0; i < kSide * kSide; ++i)
          k[(i / kSide) * kLanes + i % kSide] = static_cast<float>(taps[i] / norm);
      }
    }
    // Integer kernels: the largest power-of-two scale that keeps every tap
    // in 16 bits and every sum over darkness 0..255 far inside 32 bits. The
    // margin covers the rounding of the taps (darkness is at
    // most 255) and, generously, the float filter's own rounding (a few
    // dozen roundings of at most 2^-24 of the sum of |tap x darkness|).
    b.fixed.assign(b.taps.size(), 0);
    b.margin.assign(static_cast<size_t>(kAngles) * kPeriods, 0);
    for (size_t n = 0; n < b.margin.size(); ++n) {
      const float* k = &b.taps[n * kKernelSize];
      double largest = 0, absolute = 0;
      for (int i = 0; i < kKernelSize; ++i) {
        largest = std::max(largest, std::fabs(static_cast<double>(k[i])));
        absolute += std::fabs(static_cast<double>(k[i]));
      }
      double scale = 1;
      while (largest * scale * 2 <= 32767 && (absolute * scale * 2 + kKernelSize) * 255 < (1u << 30)) scale *= 2;
      double rounding = 0;
      for (int i = 0; i < kKernelSize; ++i) {
        const double exact = static_cast<double>(k[i]) * scale;
        const double q = std::nearbyint(exact);
        b.fixed[n * kKernelSize + i] = static_cast<int16_t>(q);
        rounding += std::fabs(q - exact);
      }
      b.margin[n] = static_cast<int32_t>(std::ceil(255 * (rounding + absolute * scale * 1e-4))) + 2;
    }
    return b;
  }();
  return bank;
}

// Index of the lowest set bit of a word that is not 0.
int Lowest(uint64_t word) { return __builtin_ctzll(word); }

// Ring of the 8 neighbours, clockwise from north.
constexpr int kRingX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kRingY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

uint8_t RingCode(const std::vector<uint8_t>& img, int w, int h, int x, int y) {
  uint8_t code = 0;
  for (int i = 0; i < 8; ++i) {
    const int nx = x + kRingX[i], ny = y + kRingY[i];
    if (nx >= 0 && ny >= 0 && nx < w && ny < h && img[static_cast<size_t>(ny) * w + nx]) code |= 1u << i;
  }
  return code;
}

int Bit(uint8_t code, int i) { return (code >> (i & 7)) & 1; }

// Where a walk along the run of set ring neighbours that starts at i leaves
// from: the run's straightest (edge-adjacent) pixel; -1 when no run starts at i.
int RunStart(uint8_t code, int i) {
  if (!Bit(code, i) || Bit(code, i - 1 + 8)) return -1;
  int end = i;
  while (Bit(code, end + 1) && ((end + 1) & 7) != i) ++end;
  for (int j = i; j <= end; ++j)
    if ((j & 7) % 2 == 0) return j & 7;
  return i;
}

int Crossings(uint8_t code) {
  int t = 0;
  for (int i = 0; i < 8; ++i) t += Bit(code, i) != Bit(code, i + 1);
  return t / 2;
}

// 8-connected components among the set neighbours of the ring.
int RingComponents(uint8_t code) {
  int components = 0;
  uint8_t seen = 0;
  for (int i = 0; i < 8; ++i) {
    if (!Bit(code, i) || (seen >> i & 1)) continue;
    ++components;
    int stack[8], top = 0;
    stack[top++] = i;
    seen |= 1u << i;
    while (top) {
      const int j = stack[--top];
      for (int k = 0; k < 8; ++k) {
        if (!Bit(code, k) || (seen >> k & 1)) continue;
        const int dx = kRingX[j] - kRingX[k], dy = kRingY[j] - kRingY[k];
        if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
          seen |= 1u << k;
          stack[top++] = k;
        }
      }
    }
  }
  return components;
}

// Rings whose centre is only the corner of a diagonal step: one
// 8-connected group of neighbours in which 4-neighbours r and r + 2 are set,
// the diagonal between them clear, the opposite 4-neighbours and their
// diagonal clear.
const std::array<uint8_t, 256>& CornerTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int code = 0; code < 256; ++code) {
      const auto c = static_cast<uint8_t>(code);
      if (RingComponents(c) != 1) continue;
      for (int r = 0; r < 8; r += 2) {
        if (Bit(c, r) && Bit(c, r + 2) && !Bit(c, r + 1) && !Bit(c, r + 4) && !Bit(c, r + 6) && !Bit(c, r + 5)) {
          t[code] = 1;
          break;
        }
      }
    }
    return t;
  }();
  return table;
}

struct Trace {
  int steps = 0;
  int endX = 0, endY = 0;
  enum class Stop { kLength, kEnd, kJunction } stop = Stop::kLength;
};

// Follows a skeleton line from (x, y) through its neighbour `first` for at
// most `limit` steps, never back into `excluded` pixels.
Trace Follow(const std::vector<uint8_t>& sk, int w, int h, int x, int y, int first, uint8_t excludedRing, int limit) {
  std::vector<std::pair<int, int>> visited;
  visited.reserve(limit + 12);
  visited.emplace_back(x, y);
  for (int i = 0; i < 8; ++i) {
    if (Bit(excludedRing, i)) visited.emplace_back(x + kRingX[i], y + kRingY[i]);
  }
  int cx = x + kRingX[first], cy = y + kRingY[first];
  visited.emplace_back(cx, cy);
  Trace t;
  t.steps = 1;
  auto isVisited = [&](int px, int py) {
    for (const auto& v : visited)
      if (v.first == px && v.second == py) return true;
    return false;
  };
  while (t.steps < limit) {
    int cand[8], nc = 0;
    for (int i = 0; i < 8; ++i) {
      const int nx = cx + kRingX[i], ny = cy + kRingY[i];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || !sk[static_cast<size_t>(ny) * w + nx]) continue;
      if (isVisited(nx, ny)) continue;
      cand[nc++] = i;
    }
    if (nc == 0) {
      t.stop = Trace::Stop::kEnd;
      break;
    }
    int pick = cand[0];
    if (nc == 2) {
      // Two touching pixels of one line: take the straight (4-connected) step.
      const int dx = kRingX[cand[0]] - kRingX[cand[1]], dy = kRingY[cand[0]] - kRingY[cand[1]];
      if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
        pick = (cand[0] % 2 == 0) ? cand[0] : cand[1];
        const int other = pick == cand[0] ? cand[1] : cand[0];
        visited.emplace_back(cx + kRingX[other], cy + kRingY[other]);
      } else {
        t.stop = Trace::Stop::kJunction;
        break;
      }
    } else if (nc > 2) {
      t.stop = Trace::Stop::kJunction;
      break;
    }
    cx += kRingX[pick];
    cy += kRingY[pick];
    visited.emplace_back(cx, cy);
    ++t.steps;
  }
  t.endX = cx;
  t.endY = cy;
  return t;
}

struct Candidate {
  Minutia m;
  int px = 0, py = 0;  // skeleton pixel
  std::vector<Trace> branches;
  bool dropped = false;
  bool merged = false;
  float flowGap = 0;  // between the traced direction and the ridge flow's axis
};

float Angle(float dx, float dy) { return WrapDirection(std::atan2(dy, dx)); }

std::vector<Candidate> FindCandidates(const std::vector<uint8_t>& sk, const RidgeField& field,
                                      const std::vector<int>& depth) {
  const int w = field.width, h = field.height;
  std::vector<Candidate> out;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      if (!sk[static_cast<size_t>(y) * w + x]) continue;
      const int bx = x / kBlock, by = y / kBlock;
      if (depth[field.Index(bx, by)] < 1) continue;
      const uint8_t code = RingCode(sk, w, h, x, y);
      const int cn = Crossings(code);
      if (cn != 1 && cn != 3) continue;
      Candidate c;
      c.px = x;
      c.py = y;
      c.m.x = static_cast<float>(x);
      c.m.y = static_cast<float>(y);
      c.m.kind = cn == 1 ? MinutiaKind::kEnding : MinutiaKind::kBifurcation;
      const int limit = std::max(8, static_cast<int>(std::lround(1.2f * PeriodAt(field, x, y))));
      // One walk per run of set neighbours, starting from the run's
      // straightest pixel and never re-entering the other pixels of the ring.
      for (int i = 0; i < 8; ++i) {
        const int first = RunStart(code, i);
        if (first < 0) continue;
        c.branches.push_back(Follow(sk, w, h, x, y, first, code & static_cast<uint8_t>(~(1u << first)), limit));
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

// Weight of the ridge flow's axis against the traced direction.
constexpr float kFlowWeight = 8;

void SetDirection(Candidate& c, const RidgeField& field) {
  float theta = 0;
  // An ending points the way its ridge runs out, a bifurcation from its
  // stem into the fork. Where ridges spread apart the new ones start with
  // endings pointing towards the narrow side and with bifurcations pointing
  // towards the wide side, so the direction also tells the two apart.
  if (c.m.kind == MinutiaKind::kEnding) {
    const Trace& t = c.branches[0];
    theta = Angle(static_cast<float>(c.px - t.endX), static_cast<float>(c.py - t.endY));
  } else {
    // The two forks lie close in angle; the stem is the other branch.
    float a[3];
    for (int i = 0; i < 3; ++i) {
      a[i] = Angle(static_cast<float>(c.branches[i].endX - c.px), static_cast<float>(c.branches[i].endY - c.py));
    }
    int stem = 0;
    float bestGap = 10;
    for (int i = 0; i < 3; ++i) {
      const float gap = DirectionGap(a[(i + 1) % 3], a[(i + 2) % 3]);
      if (gap < bestGap) {
        bestGap = gap;
        stem = i;
      }
    }
    theta = WrapDirection(a[stem] + kPi);
  }
  // The traced direction is coarse (a short chord of a thinned line); the
  // ridge flow near it is smoothed over blocks and turns with the skin. The
  // trace only says which way along the flow the minutia points, and where
  // the two disagree widely the flow is not the minutia's own (a fold, a
  // scar, the core) and the trace is kept.
  const float flow = OrientationAt(field, c.m.x, c.m.y);
  const float alt = flow + kPi;
  const float near = DirectionGap(theta, flow) < DirectionGap(theta, alt) ? flow : alt;
  c.flowGap = DirectionGap(theta, near);
  if (c.flowGap < kPi / 5) {
    const float mx = std::cos(theta) + kFlowWeight * std::cos(near),
                my = std::sin(theta) + kFlowWeight * std::sin(near);
    theta = Angle(mx, my);
  }
  c.m.direction = theta;
}

// How often a minutia comes back in another swipe, by how far its traced
// line runs off the ridge flow: a line that leaves the flow is mostly a
// crease, a blot or a broken ridge's ragged end. On real prints such
// minutiae came back from about half as often (10-20 degrees off) down to a
// tenth as often (past 36 degrees) as those along the flow.
float FlowReliability(float flowGap) {
  const float degrees = flowGap * 180 / kPi;
  if (degrees < 10) return 1.0f;
  if (degrees < 20) return 0.75f;
  if (degrees < 36) return 0.5f;
  return 0.15f;
}

// Thinning wears a ridge's end down, so its skeleton stops short of where
// the ridge ends; and where the skin touches in another swipe, the ridge
// meets its neighbour in a fork further on still. An ending is placed this
// far ahead of its skeleton's tip (in ridge periods), so that it and the fork
// it becomes lie together; between swipes of one finger an ending and a fork
// at one site lay about 0.28 of a period apart along the ridge.
constexpr float kEndingReach = 0.28f;

void PlaceEndings(std::vector<Minutia>& minutiae, const RidgeField& field) {
  const float right = static_cast<float>(field.width - 1), bottom = static_cast<float>(field.height - 1);
  for (Minutia& m : minutiae) {
    if (m.kind != MinutiaKind::kEnding) continue;
    const float reach = kEndingReach * PeriodAt(field, m.x, m.y);
    m.x = std::clamp(m.x + reach * std::cos(m.direction), 0.0f, right);
    m.y = std::clamp(m.y + reach * std::sin(m.direction), 0.0f, bottom);
  }
}

float Distance(const Minutia& a, const Minutia& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// How often a fork comes back in another swipe, by its shortest branch: one
// that ends or meets another junction within a ridge period or two is often
// a touch of two ridges or a nick in one, which the next swipe shows
// otherwise (on real prints such forks paired a third to two thirds as often
// as the rest, strangers' chance pairs no less often).
float ForkReliability(const std::vector<uint8_t>& sk, const RidgeField& field, const Candidate& c) {
  const float period = PeriodAt(field, c.m.x, c.m.y);
  const int limit = static_cast<int>(3 * period);
  const uint8_t code = RingCode(sk, field.width, field.height, c.px, c.py);
  int shortest = limit;  // none stops within three periods
  for (int i = 0; i < 8; ++i) {
    const int first = RunStart(code, i);  // as FindCandidates walks
    if (first < 0) continue;
    const Trace t =
        Follow(sk, field.width, field.height, c.px, c.py, first, code & static_cast<uint8_t>(~(1u << first)), limit);
    if (t.stop != Trace::Stop::kLength) shortest = std::min(shortest, t.steps);
  }
  if (shortest == limit) return 1.0f;
  const float periods = shortest / period;
  if (periods < 1.2f) return 0.5f;
  if (periods < 2.0f) return 0.7f;
  if (periods < 3.0f) return 0.9f;
  return 1.0f;
}

// Distance(a, b) < r, without the square root for points far apart on
// either axis (the distance is never below either axis' gap).
bool Closer(const Minutia& a, const Minutia& b, float r) {
  return std::fabs(a.x - b.x) < r && std::fabs(a.y - b.y) < r && Distance(a, b) < r;
}

// Whether the line between two minutiae runs within kBreakAlongFlow of the
// ridge flow where it passes. Endings of neighbouring ridges a period apart
// across the flow make a line more than 38 degrees off it within the break's
// reach (1.6 periods), whether the ridges overlap or leave a gap: at 55
// degrees many of those went as breaks, and keeping them separated real
// fingers from strangers better, in whole prints and in strips.
constexpr float kBreakAlongFlow = 35.0f * kPi / 180.0f;

bool AlongTheFlow(const RidgeField& field, const Minutia& a, const Minutia& b) {
  const float line = WrapDirection(std::atan2(b.y - a.y, b.x - a.x));
  return OrientationGap(line, OrientationAt(field, 0.5f * (a.x + b.x), 0.5f * (a.y + b.y))) < kBreakAlongFlow;
}

// Second look at the blocks next to the print that the ridge analysis
// refused: faint or dry skin whose ridge wave drowns in pores and specks
// over a block window may still come out of the oriented filters as ridges
// that run on along the flow, as they do over the print; noise through the
// same filters gives ridges that break up within a period.
// Refused blocks of skin (any ridge wave measured) looked at, grown from the
// mask a ring at a time: a block joins a ring with this many of its eight
// neighbours in the mask or an earlier ring.
constexpr float kSecondLookClarity = 0.03f;
constexpr int kSecondLookNeighbours = 3;
constexpr int kSecondLookRings = 3;
// Share of ridge-map pixels that match the pixels a period further along
// the flow, either way, over a window of two blocks around a block: mostly
// 0.7 to 0.95 over the mask of real prints, 0.5 to 0.65 over the skin next
// to it that the mask refused; a block joins the mask from this share on.
constexpr float kRunsAlongTheFlow = 0.7f;
// More than this many pixel pairs (of 512) inside the looked-at area.
constexpr int kMinAlongPairs = 50;

std::vector<uint8_t> SecondLookBlocks(const RidgeField& field) {
  std::vector<uint8_t> look(field.mask.size(), 0);
  for (int ring = 0; ring < kSecondLookRings; ++ring) {
    std::vector<uint8_t> next = look;
    for (int by = 0; by < field.rows; ++by) {
      for (int bx = 0; bx < field.cols; ++bx) {
        const int k = field.Index(bx, by);
        if (field.mask[k] || look[k] || field.clarity[k] < kSecondLookClarity) continue;
        int around = 0;
        for (int j = -1; j <= 1; ++j) {
          for (int i = -1; i <= 1; ++i) {
            const int x = bx + i, y = by + j;
            if ((i || j) && x >= 0 && y >= 0 && x < field.cols && y < field.rows) {
              around += field.mask[field.Index(x, y)] || look[field.Index(x, y)];
            }
          }
        }
        if (around >= kSecondLookNeighbours) next[k] = 1;
      }
    }
    look.swap(next);
  }
  return look;
}

// Share of a block's ridge-map pixels (over `area`) that match the pixels a
// period along the flow; -1 with too few pairs inside `area`.
float RunsAlongTheFlow(const std::vector<uint8_t>& ridges, const RidgeField& field, const std::vector<uint8_t>& area,
                       int bx, int by, float period) {
  const int w = field.width, h = field.height;
  const float theta = field.orientation[field.Index(bx, by)];
  const int dx = static_cast<int>(std::lround(period * std::cos(theta)));
  const int dy = static_cast<int>(std::lround(period * std::sin(theta)));
  auto inside = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < w && y < h && area[field.Index(x / kBlock, y / kBlock)] != 0;
  };
  int agree = 0, pairs = 0;
  for (int y = by * kBlock - kBlock / 2; y < (by + 1) * kBlock + kBlock / 2; ++y) {
    for (int x = bx * kBlock - kBlock / 2; x < (bx + 1) * kBlock + kBlock / 2; ++x) {
      if (!inside(x, y)) continue;
      const uint8_t v = ridges[static_cast<size_t>(y) * w + x];
      for (int side : {1, -1}) {
        const int x2 = x + side * dx, y2 = y + side * dy;
        if (!inside(x2, y2)) continue;
        agree += v == ridges[static_cast<size_t>(y2) * w + x2];
        ++pairs;
      }
    }
  }
  return pairs > kMinAlongPairs ? static_cast<float>(agree) / pairs : -1.0f;
}

}  // namespace

void PrepareFilterBank() { Bank(); }

namespace {

// The oriented filtering; with the orientation and ridge map of an earlier
// pass, pixels whose filter (direction and period) is unchanged keep their
// earlier answer.
std::vector<uint8_t> FilterRidges(const GreyView& image, const RidgeField& field, const std::vector<float>* before,
                                  const std::vector<uint8_t>* beforeRidges) {
  const int w = field.width, h = field.height;
  std::vector<uint8_t> ridges(static_cast<size_t>(w) * h, 0);
  if (field.cols == 0) return ridges;
  const FilterBank& bank = Bank();
  // Darkness with a border of the image's own edge values; rows are padded
  // so that a kernel row can always be read as kLanes values.
  const bool normalised = field.normalised.size() == static_cast<size_t>(w) * h;
  // (Whole grey levels 0..255, kept as 16-bit integers; every value is
  // written below, so the buffer is not cleared first.)
  const int pw = w + 2 * kRadius + (kLanes - kSide);
  std::unique_ptr<int16_t[]> darkBuffer(new int16_t[static_cast<size_t>(pw) * (h + 2 * kRadius)]);
  int16_t* const dark = darkBuffer.get();
  for (int y = -kRadius; y < h + kRadius; ++y) {
    const size_t from = static_cast<size_t>(std::clamp(y, 0, h - 1)) * w;
    int16_t* row = dark + static_cast<size_t>(y + kRadius) * pw;
    if (normalised) {
      for (int x = 0; x < w; ++x) row[kRadius + x] = field.normalised[from + x];
    } else {
      for (int x = 0; x < w; ++x) row[kRadius + x] = static_cast<int16_t>(255 - image.pixels[from + x]);
    }
    for (int x = 0; x < kRadius; ++x) {
      row[x] = row[kRadius];
      row[kRadius + w + x] = row[kRadius + w - 1];
    }
    for (int x = w + 2 * kRadius; x < pw; ++x) row[x] = 0;
  }
  // Doubled-angle vectors of the blocks, interpolated per pixel.
  std::vector<float> vx(field.orientation.size()), vy(field.orientation.size());
  for (size_t k = 0; k < field.orientation.size(); ++k) {
    vx[k] = std::cos(2 * field.orientation[k]);
    vy[k] = std::sin(2 * field.orientation[k]);
  }
  std::vector<float> ux, uy;
  if (before != nullptr) {
    ux.resize(before->size());
    uy.resize(before->size());
    for (size_t k = 0; k < before->size(); ++k) {
      ux[k] = std::cos(2 * (*before)[k]);
      uy[k] = std::sin(2 * (*before)[k]);
    }
  }
  // Kernel period per block: the ridge period to the nearest whole pixel.
  std::vector<int> periods(field.period.size());
  for (int by = 0; by < field.rows; ++by) {
    for (int bx = 0; bx < field.cols; ++bx) {
      const float p = PeriodAt(field, bx * kBlock + 0.5f, by * kBlock + 0.5f);
      periods[field.Index(bx, by)] = std::clamp(static_cast<int>(p + 0.5f), kMinKernelPeriod, kMaxKernelPeriod);
    }
  }
  // Where each column sits between the block centres (the same for every row).
  std::vector<int> col0(w), col1(w);
  std::vector<float> colU(w);
  for (int x = 0; x < w; ++x) {
    const float gx = (x + 0.5f) / kBlock - 0.5f;
    const int x0 = static_cast<int>(std::floor(gx));
    colU[x] = gx - x0;
    col0[x] = std::clamp(x0, 0, field.cols - 1);
    col1[x] = std::clamp(x0 + 1, 0, field.cols - 1);
  }
  for (int y = 0; y < h; ++y) {
    const float gy = (y + 0.5f) / kBlock - 0.5f;
    const int y0 = static_cast<int>(std::floor(gy));
    const float v = gy - y0;
    const int r0 = std::clamp(y0, 0, field.rows - 1), r1 = std::clamp(y0 + 1, 0, field.rows - 1);
    const uint8_t* maskRow = &field.mask[static_cast<size_t>(y / kBlock) * field.cols];
    const int* periodRow = &periods[static_cast<size_t>(y / kBlock) * field.cols];
    const float* vx0 = &vx[static_cast<size_t>(r0) * field.cols];
    const float* vx1 = &vx[static_cast<size_t>(r1) * field.cols];
    const float* vy0 = &vy[static_cast<size_t>(r0) * field.cols];
    const float* vy1 = &vy[static_cast<size_t>(r1) * field.cols];
    uint8_t* out = &ridges[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      if (!maskRow[x / kBlock]) continue;
      const float u = colU[x];
      const int c0 = col0[x], c1 = col1[x];
      const float w00 = (1 - u) * (1 - v), w01 = u * (1 - v), w10 = (1 - u) * v, w11 = u * v;
      const float sx = w00 * vx0[c0] + w01 * vx0[c1] + w10 * vx1[c0] + w11 * vx1[c1];
      const float sy = w00 * vy0[c0] + w01 * vy0[c1] + w10 * vy1[c0] + w11 * vy1[c1];
      const int angle = AngleIndex(sx, sy);
      if (before != nullptr) {
        const size_t i0 = static_cast<size_t>(r0) * field.cols, i1 = static_cast<size_t>(r1) * field.cols;
        const float tx = w00 * ux[i0 + c0] + w01 * ux[i0 + c1] + w10 * ux[i1 + c0] + w11 * ux[i1 + c1];
        const float ty = w00 * uy[i0 + c0] + w01 * uy[i0 + c1] + w10 * uy[i1 + c0] + w11 * uy[i1 + c1];
        if (AngleIndex(tx, ty) == angle) {
          out[x] = (*beforeRidges)[static_cast<size_t>(y) * w + x];
          continue;
        }
      }
      const int period = periodRow[x / kBlock];
      // The integer filter first (a dot product of 16-bit values the
      // compiler turns into vector code); it decides unless its sum lies
      // within the kernel's margin of zero.
      const int16_t* q = bank.Fixed(angle, period);
      int32_t fixedSum = 0;
      for (int j = 0; j < kSide; ++j) {
        const int16_t* row = &dark[static_cast<size_t>(y + j) * pw + x];
        const int16_t* qr = q + j * kLanes;
        for (int i = 0; i < kLanes; ++i) fixedSum += row[i] * qr[i];
      }
      const int32_t margin = bank.margin[FilterBank::At(angle, period)];
      if (fixedSum > margin || fixedSum < -margin) {
        out[x] = fixedSum > 0;
        continue;
      }
      const float* k = bank.Kernel(angle, period);
      // Lane-wise sums over the kernel rows, added up once at the end.
      float lanes[kLanes] = {};
      for (int j = 0; j < kSide; ++j) {
        const int16_t* row = &dark[static_cast<size_t>(y + j) * pw + x];
        const float* kr = k + j * kLanes;
        for (int i = 0; i < kLanes; ++i) lanes[i] += static_cast<float>(row[i]) * kr[i];
      }
      float sum = 0;
      for (float l : lanes) sum += l;
      out[x] = sum > 0;
    }
  }
  return ridges;
}

}  // namespace

std::vector<uint8_t> EnhancedRidges(const GreyView& image, const RidgeField& field) {
  return FilterRidges(image, field, nullptr, nullptr);
}

std::vector<uint8_t> EnhancedRidgesWithSecondLook(const GreyView& image, RidgeField* field) {
  RidgeField& f = *field;
  const std::vector<uint8_t> look = SecondLookBlocks(f);
  // The looked-at blocks are filtered with the mean period of the mask
  // blocks around them (they have none of their own). The field is widened
  // in place and narrowed again below: a copy would copy its per-pixel
  // darkness too, which costs more than the blocks' filtering.
  const std::vector<uint8_t> firstMask = f.mask;
  const std::vector<float> firstPeriod = f.period;
  std::vector<float> lookPeriod(f.period.size(), 0.0f);
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      const int k = f.Index(bx, by);
      if (!look[k]) continue;
      double sum = 0;
      int n = 0;
      for (int j = -2; j <= 2; ++j) {
        for (int i = -2; i <= 2; ++i) {
          if (f.Masked(bx + i, by + j)) {
            sum += f.period[f.Index(bx + i, by + j)];
            ++n;
          }
        }
      }
      lookPeriod[k] = n > 0 ? static_cast<float>(sum / n) : PeriodAt(f, bx * kBlock, by * kBlock);
    }
  }
  for (size_t k = 0; k < look.size(); ++k) {
    if (!look[k]) continue;
    f.mask[k] = 1;
    f.period[k] = lookPeriod[k];
  }
  // Every pixel's filter depends only on its block's direction and period,
  // so the wider map is the mask's own map plus the looked-at blocks.
  std::vector<uint8_t> ridges = EnhancedRidges(image, f);
  // Every block is judged on the whole wider map before any is cleared.
  std::vector<uint8_t> refused(look.size(), 0);
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      const int k = f.Index(bx, by);
      refused[k] = look[k] && RunsAlongTheFlow(ridges, f, f.mask, bx, by, f.period[k]) < kRunsAlongTheFlow;
    }
  }
  const int w = f.width, h = f.height;
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      const int k = f.Index(bx, by);
      if (!refused[k]) continue;
      f.mask[k] = firstMask[k];
      f.period[k] = firstPeriod[k];
      for (int y = by * kBlock; y < std::min(h, (by + 1) * kBlock); ++y) {
        std::fill(ridges.begin() + static_cast<std::ptrdiff_t>(y) * w + bx * kBlock,
                  ridges.begin() + static_cast<std::ptrdiff_t>(y) * w + std::min(w, (bx + 1) * kBlock), 0);
      }
    }
  }
  return ridges;
}

void ThinRidges(std::vector<uint8_t>& img, int w, int h) {
  // Zhang-Suen thinning on rows packed 64 pixels to a word, a clear
  // one-pixel border around the image and a clear guard word at each end
  // of a row. Each sub-iteration decides every pixel from the picture
  // before it, as the deletion tables say: a set pixel goes when 2 to 6 of
  // its 8 neighbours are set, the ring has one 0 -> 1 step, and the
  // sub-iteration's three-neighbour conditions hold.
  const int pw = w + 2, ph = h + 2;
  const int stride = (pw + 63) / 64 + 2;
  std::vector<uint64_t> bits(static_cast<size_t>(stride) * ph, 0), removal(bits.size(), 0);
  for (int y = 0; y < h; ++y) {
    uint64_t* row = &bits[static_cast<size_t>(y + 1) * stride + 1];
    const uint8_t* from = &img[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) row[(x + 1) >> 6] |= static_cast<uint64_t>(from[x] != 0) << ((x + 1) & 63);
  }
  // A row whose rows around it lost nothing since the same sub-iteration
  // last looked at it would lose nothing again: it is skipped. `lost[y]`:
  // the last sub-iteration that took pixels from row y (sub-iteration 2 r +
  // pass of round r; before the first, every row counts as just changed).
  std::vector<int> lost(ph, -1);
  for (int y = 1; y <= h; ++y) lost[y] = 1;
  bool changed = true;
  for (int round = 1; changed; ++round) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      const int now = 2 * round + pass, since = now - 2;
      uint64_t any = 0;
      for (int y = 1; y <= h; ++y) {
        if (std::max({lost[y - 1], lost[y], lost[y + 1]}) < since) {
          std::fill_n(&removal[static_cast<size_t>(y) * stride], stride, 0);
          continue;
        }
        const uint64_t* up = &bits[static_cast<size_t>(y - 1) * stride];
        const uint64_t* mid = &bits[static_cast<size_t>(y) * stride];
        const uint64_t* down = &bits[static_cast<size_t>(y + 1) * stride];
        uint64_t* out = &removal[static_cast<size_t>(y) * stride];
        for (int i = 1; i < stride - 1; ++i) {
          const uint64_t c = mid[i];
          if (!c) {
            out[i] = 0;
            continue;
          }
          // The ring, clockwise from north (bit x of each word: the
          // neighbour of pixel x).
          const uint64_t n = up[i], s = down[i];
          const uint64_t ne = (up[i] >> 1) | (up[i + 1] << 63), nw = (up[i] << 1) | (up[i - 1] >> 63);
          const uint64_t e = (c >> 1) | (mid[i + 1] << 63), wv = (c << 1) | (mid[i - 1] >> 63);
          const uint64_t se = (s >> 1) | (down[i + 1] << 63), sw = (s << 1) | (down[i - 1] >> 63);
          const uint64_t ring[9] = {n, ne, e, se, s, sw, wv, nw, n};
          // At least two neighbours set, at least two clear, exactly one
          // 0 -> 1 step: counters that stop at two.
          uint64_t set1 = 0, set2 = 0, clear1 = 0, clear2 = 0, step1 = 0, step2 = 0;
          for (int k = 0; k < 8; ++k) {
            const uint64_t b = ring[k], step = ~b & ring[k + 1];
            set2 |= set1 & b;
            set1 |= b;
            clear2 |= clear1 & ~b;
            clear1 |= ~b;
            step2 |= step1 & step;
            step1 |= step;
          }
          uint64_t gone = c & set2 & clear2 & step1 & ~step2;
          gone &= pass == 0 ? ~(n & e & s) & ~(e & s & wv) : ~(n & e & wv) & ~(n & s & wv);
          out[i] = gone;
          any |= gone;
        }
      }
      if (!any) continue;
      changed = true;
      for (int y = 1; y <= h; ++y) {
        uint64_t* row = &bits[static_cast<size_t>(y) * stride];
        const uint64_t* out = &removal[static_cast<size_t>(y) * stride];
        uint64_t rowLost = 0;
        for (int i = 1; i < stride - 1; ++i) {
          row[i] &= ~out[i];
          rowLost |= out[i];
        }
        if (rowLost) lost[y] = now;
      }
    }
  }
  auto at = [&](int x, int y) { return (bits[static_cast<size_t>(y) * stride + 1 + (x >> 6)] >> (x & 63)) & 1; };
  // Corners of diagonal steps: a pixel whose two set 4-neighbours meet at a
  // right angle, with nothing on the other side, only doubles the line.
  // (Row by row, each removal seen by the pixels after it.)
  const std::array<uint8_t, 256>& corners = CornerTable();
  for (int y = 1; y <= h; ++y) {
    uint64_t* row = &bits[static_cast<size_t>(y) * stride + 1];
    for (int i = 0; i < stride - 2; ++i) {
      for (uint64_t left = row[i]; left; left &= left - 1) {
        const int bit = Lowest(left), x = 64 * i + bit;
        const uint8_t code =
            static_cast<uint8_t>(at(x, y - 1) | at(x + 1, y - 1) << 1 | at(x + 1, y) << 2 | at(x + 1, y + 1) << 3 |
                                 at(x, y + 1) << 4 | at(x - 1, y + 1) << 5 | at(x - 1, y) << 6 | at(x - 1, y - 1) << 7);
        if (corners[code]) row[i] &= ~(uint64_t{1} << bit);
      }
    }
  }
  std::fill(img.begin(), img.end(), 0);
  for (int y = 1; y <= h; ++y) {
    const uint64_t* row = &bits[static_cast<size_t>(y) * stride + 1];
    uint8_t* to = &img[static_cast<size_t>(y - 1) * w];
    for (int i = 0; i < stride - 2; ++i) {
      for (uint64_t left = row[i]; left; left &= left - 1) to[64 * i + Lowest(left) - 1] = 1;
    }
  }
}

std::vector<Minutia> CleanMinutiae(const std::vector<uint8_t>& skeleton, const RidgeField& field) {
  std::vector<Minutia> out;
  if (field.cols == 0) return out;
  const std::vector<int> depth = MaskDepth(field);
  std::vector<Candidate> cs = FindCandidates(skeleton, field, depth);
  for (Candidate& c : cs) SetDirection(c, field);

  // One junction can show as two or three neighbouring pixels: keep one.
  for (size_t i = 0; i < cs.size(); ++i) {
    for (size_t j = i + 1; j < cs.size() && !cs[i].merged; ++j) {
      if (!cs[j].merged && cs[i].m.kind == cs[j].m.kind && Closer(cs[i].m, cs[j].m, 2.5f)) cs[j].merged = true;
    }
  }
  cs.erase(std::remove_if(cs.begin(), cs.end(), [](const Candidate& c) { return c.merged; }), cs.end());
  const size_t n = cs.size();

  auto dropNear = [&](int x, int y, float radius) {
    for (Candidate& o : cs) {
      const int dx = o.px - x, dy = o.py - y;
      if (std::abs(dx) > radius || std::abs(dy) > radius) continue;
      if (std::hypot(static_cast<float>(dx), static_cast<float>(dy)) <= radius) o.dropped = true;
    }
  };
  // Short pieces: a spur (an ending whose line reaches a junction at once),
  // a short island or a break's stub (an ending whose line stops soon), a
  // bridge or a small lake (a junction whose branch reaches another one).
  for (size_t i = 0; i < n; ++i) {
    Candidate& c = cs[i];
    const float period = PeriodAt(field, c.m.x, c.m.y);
    for (const Trace& t : c.branches) {
      // (a junction drawn over two or three pixels meets itself at once)
      const bool self = std::hypot(static_cast<float>(t.endX - c.px), static_cast<float>(t.endY - c.py)) < 3.0f;
      const bool shortToJunction = t.stop == Trace::Stop::kJunction && t.steps < 0.8f * period && !self;
      const bool shortToEnd = t.stop == Trace::Stop::kEnd && t.steps < 1.2f * period;
      if (shortToJunction || shortToEnd) {
        c.dropped = true;
        dropNear(t.endX, t.endY, 2.5f);
      }
    }
  }
  // Breaks: two endings facing each other across a small gap along the flow.
  // Facing endings of neighbouring ridges (the gap between them runs across
  // the flow) are no break: one ridge stops where the next one takes over,
  // and that is the skin's own pattern, kept in the next swipe too.
  for (size_t i = 0; i < n; ++i) {
    if (cs[i].m.kind != MinutiaKind::kEnding) continue;
    const float period = PeriodAt(field, cs[i].m.x, cs[i].m.y);
    const float reach = 1.6f * period;
    for (size_t j = i + 1; j < n; ++j) {
      if (cs[j].m.kind != MinutiaKind::kEnding) continue;
      if (std::fabs(cs[i].m.x - cs[j].m.x) > reach || std::fabs(cs[i].m.y - cs[j].m.y) > reach) continue;
      const float d = Distance(cs[i].m, cs[j].m);
      if (d > reach) continue;
      const bool facing = DirectionGap(cs[i].m.direction, WrapDirection(cs[j].m.direction + kPi)) < kPi / 4;
      if (facing && d >= 0.6f * period && !AlongTheFlow(field, cs[i].m, cs[j].m)) continue;
      if (facing || d < 0.6f * period) {
        cs[i].dropped = true;
        cs[j].dropped = true;
      }
    }
  }
  // Two minutiae closer than most of a ridge period: skin seldom puts them
  // there, a blot or a crease does, and such pairs seldom come back in the
  // next swipe of the finger.
  for (size_t i = 0; i < n; ++i) {
    const float period = PeriodAt(field, cs[i].m.x, cs[i].m.y);
    for (size_t j = i + 1; j < n; ++j) {
      if (Closer(cs[i].m, cs[j].m, 0.7f * period)) {
        cs[i].dropped = true;
        cs[j].dropped = true;
      }
    }
  }
  // Crowds: too many minutiae in a small disc means noise, not skin.
  for (size_t i = 0; i < n; ++i) {
    const float period = PeriodAt(field, cs[i].m.x, cs[i].m.y);
    int crowd = 0;
    for (size_t j = 0; j < n; ++j) crowd += j != i && Closer(cs[i].m, cs[j].m, 1.8f * period);
    if (crowd >= 4) cs[i].dropped = true;
  }

  for (Candidate& c : cs) {
    if (c.dropped) continue;
    const int bx = c.px / kBlock, by = c.py / kBlock;
    const int d = depth[field.Index(bx, by)];
    if (d < 2) continue;  // the rim of the print: lines end there without being endings
    float clarity = 0;
    int count = 0;
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        if (!field.Masked(bx + i, by + j)) continue;
        clarity += field.clarity[field.Index(bx + i, by + j)];
        ++count;
      }
    }
    clarity = count ? clarity / count : 0;
    // Next to the rim (depth 2) a line often ends where the print's edge
    // cut it off, however clear the skin: such minutiae came back in
    // another swipe about half as often as deeper ones.
    c.m.quality = std::clamp(1.3f * clarity, 0.0f, 1.0f) * (d >= 3 ? 1.0f : 0.4f);
    if (c.m.kind == MinutiaKind::kBifurcation) c.m.quality *= ForkReliability(skeleton, field, c);
    c.m.quality *= FlowReliability(c.flowGap);
    out.push_back(c.m);
  }
  std::stable_sort(out.begin(), out.end(), [](const Minutia& a, const Minutia& b) { return a.quality > b.quality; });
  if (out.size() > static_cast<size_t>(kMaxMinutiae)) out.resize(kMaxMinutiae);
  return out;
}

std::vector<Minutia> FindMinutiae(const GreyView& image, RidgeField* field) {
  if (field->cols == 0) return {};
  // Filtered once along the first estimate (with a second look at the skin
  // next to the mask), the flow read again from the filtered ridges and the
  // ridges filtered along that.
  const std::vector<uint8_t> first = EnhancedRidgesWithSecondLook(image, field);
  const std::vector<float> firstOrientation = field->orientation;
  RefineOrientation(field, first);
  std::vector<uint8_t> ridges = FilterRidges(image, *field, &firstOrientation, &first);
  ThinRidges(ridges, field->width, field->height);
  std::vector<Minutia> minutiae = CleanMinutiae(ridges, *field);
  PlaceEndings(minutiae, *field);
  return minutiae;
}

Features ExtractFeatures(const GreyView& image) {
  Features f;
  f.field = AnalyseRidges(image);
  f.minutiae = FindMinutiae(image, &f.field);
  return f;
}

}  // namespace vqfp
