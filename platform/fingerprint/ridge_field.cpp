#include "ridge_field.h"

#include <algorithm>
#include <cmath>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vqfp {

namespace {

// A block window needs this much grey spread (in grey levels) to be taken
// for skin with ridges rather than blank sensor (faint prints keep only 7 to
// 9 over whole parts of the finger) ...
constexpr float kMinContrast = 7.0f;
// ... and at least this share of the spread of the print's strong part (the
// 90th percentile of the skin blocks): optical sensors keep a faint ghost of
// earlier fingers around a small print, with ridges of its own that the
// normalisation would otherwise raise to full strength.
constexpr float kMinContrastShare = 0.25f;
constexpr float kStrongPart = 0.9f;
// Ridges are dark: a window whose mean darkness (255 - grey) is below this
// is blank sensor with a few specks.
constexpr float kMinDarkness = 12.0f;
// Usable ridge area: a clear ridge wave, or a fainter one (half as clear)
// whose gradients still share a direction. Dry, porous or smudged skin
// scatters the gradients (coherence 0.15 to 0.2) long before it loses its
// ridges, and its minutiae come back in the next swipe: a narrow swipe
// that left such patches out had too little area left to be recognised.
constexpr float kMinCoherence = 0.15f;
constexpr float kMinClarity = 0.30f;

// Grainy skin (pores, dry specks): where a [1 2 1]^2 blur keeps less than
// this share of a block window's gradient energy (clean ridges of period 7
// to 12 keep 0.66 to 0.87), the grain steers the gradients and the ridge
// direction is taken half from the blurred darkness. Clean prints, and the
// emulator's fingers, keep the plain estimate.
constexpr double kGrainyShare = 0.45;

// The direction read again from the filtered ridges replaces the first
// estimate in blocks less coherent than this. Clean parallel ridges keep
// their own; refining those too cost more genuine pairs than it gained
// (the emulator's strangers rose with it).
constexpr float kRefineBelowCoherence = 0.8f;

// Ridge periods we believe, in pixels (about 500 dpi).
constexpr float kMinPeriod = 4.0f;
constexpr float kMaxPeriod = 18.0f;
constexpr float kDefaultPeriod = 9.0f;

// Oriented window for the ridge wave: across the ridges x along them.
constexpr int kWaveAcross = 32;
// The vector path of the ridge wave takes four samples at a time.
static_assert(kWaveAcross % 4 == 0, "samples across come in fours");
constexpr int kWaveAlong = 16;

struct BlockSums {
  double n = 0, g = 0, gg = 0, xx = 0, yy = 0, xy = 0;
  void Add(const BlockSums& o) {
    n += o.n;
    g += o.g;
    gg += o.gg;
    xx += o.xx;
    yy += o.yy;
    xy += o.xy;
  }
};

// Per block sums of the Sobel gradients' squares and products of an 8-bit
// image, in the blocks' xx, yy and xy (the structure tensor's parts).
void GradientSums(const uint8_t* img, int w, int h, int cols, int rows, std::vector<BlockSums>* out) {
  std::vector<int32_t> cxx(cols), cyy(cols), cxy(cols);
  std::vector<int32_t> pxx(w), pyy(w), pxy(w);
  for (int by = 0; by < rows; ++by) {
    std::fill(cxx.begin(), cxx.end(), 0);
    std::fill(cyy.begin(), cyy.end(), 0);
    std::fill(cxy.begin(), cxy.end(), 0);
    const int yEnd = std::min(h, (by + 1) * kBlock);
    for (int y = by * kBlock; y < yEnd; ++y) {
      const uint8_t* rm = img + static_cast<size_t>(std::max(y - 1, 0)) * w;
      const uint8_t* r0 = img + static_cast<size_t>(y) * w;
      const uint8_t* rp = img + static_cast<size_t>(std::min(y + 1, h - 1)) * w;
      auto gradient = [&](int x, int xm, int xp) {
        const int32_t gx = (rm[xp] + 2 * r0[xp] + rp[xp]) - (rm[xm] + 2 * r0[xm] + rp[xm]);
        const int32_t gy = (rp[xm] + 2 * rp[x] + rp[xp]) - (rm[xm] + 2 * rm[x] + rm[xp]);
        pxx[x] = gx * gx;
        pyy[x] = gy * gy;
        pxy[x] = gx * gy;
      };
      gradient(0, 0, std::min(1, w - 1));
      for (int x = 1; x < w - 1; ++x) gradient(x, x - 1, x + 1);
      gradient(w - 1, std::max(w - 2, 0), w - 1);
      for (int bx = 0; bx < cols; ++bx) {
        const int xEnd = std::min(w, (bx + 1) * kBlock);
        int32_t a = 0, b = 0, c = 0;
        for (int x = bx * kBlock; x < xEnd; ++x) {
          a += pxx[x];
          b += pyy[x];
          c += pxy[x];
        }
        cxx[bx] += a;
        cyy[bx] += b;
        cxy[bx] += c;
      }
    }
    for (int bx = 0; bx < cols; ++bx) {
      BlockSums& s = (*out)[static_cast<size_t>(by) * cols + bx];
      s.xx = cxx[bx];
      s.yy = cyy[bx];
      s.xy = cxy[bx];
    }
  }
}

// Ridge direction at block (bx, by) from the blocks' doubled-angle gradient
// vectors, weighed over the 5 x 5 blocks around it that `counts` lets in
// (the gradient direction turned by a right angle gives the ridge's); false
// when those hold no gradient at all.
template <typename Counts>
bool SmoothedDirection(const std::vector<double>& vx, const std::vector<double>& vy, int cols, int rows, int bx, int by,
                       Counts counts, float* theta) {
  static const float kWeights[5] = {0.3f, 0.7f, 1.0f, 0.7f, 0.3f};
  double sx = 0, sy = 0;
  for (int j = -2; j <= 2; ++j) {
    for (int i = -2; i <= 2; ++i) {
      const int x = bx + i, y = by + j;
      if (x < 0 || y < 0 || x >= cols || y >= rows || !counts(x, y, i == 0 && j == 0)) continue;
      const int k = y * cols + x;
      const double wgt = kWeights[i + 2] * kWeights[j + 2];
      sx += wgt * vx[k];
      sy += wgt * vy[k];
    }
  }
  float t = 0.5f * static_cast<float>(std::atan2(sy, sx)) + kPi / 2;
  if (t >= kPi) t -= kPi;
  if (t < 0) t += kPi;
  *theta = t;
  return sx != 0 || sy != 0;
}

// Images are at least kMinSide pixels each way.
float Bilinear(const std::vector<float>& dark, int w, int h, float x, float y) {
  x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
  const int x0 = std::min(static_cast<int>(x), w - 2);
  const int y0 = std::min(static_cast<int>(y), h - 2);
  const float u = x - x0, v = y - y0;
  const float* p = &dark[static_cast<size_t>(y0) * w + x0];
  const float top = p[0] + (p[1] - p[0]) * u;
  const float bottom = p[w] + (p[w + 1] - p[w]) * u;
  return top + (bottom - top) * v;
}

// Strength of the oriented ridge wave around a point and its period: the
// window is averaged along the ridges into a profile across them; a clean
// ridge pattern keeps its variance through that averaging, noise loses it.
void MeasureWave(const std::vector<float>& dark, int w, int h, float cx, float cy, float theta, float* clarity,
                 float* period) {
  const float dx = std::cos(theta), dy = std::sin(theta);  // along the ridges
  const float nx = -dy, ny = dx;                           // across them
  float profile[kWaveAcross];
  double sum = 0, sumSq = 0;
  // Away from the image's edge no sample needs clamping.
  const float reach = (kWaveAcross + kWaveAlong) / 2.0f + 1;
  const bool inside = cx - reach >= 0 && cy - reach >= 0 && cx + reach <= w - 2 && cy + reach <= h - 2;
  // Sums along the ridges per position across them. The window is walked a
  // line along at a time, all positions across at once, which the compiler
  // turns into vector code; each position still adds its samples in order.
  float s[kWaveAcross] = {}, ss[kWaveAcross] = {};
  float a[kWaveAcross];
  for (int k = 0; k < kWaveAcross; ++k) a[k] = k - (kWaveAcross - 1) / 2.0f;
  for (int l = 0; l < kWaveAlong; ++l) {
    const float b = l - (kWaveAlong - 1) / 2.0f;
    float v[kWaveAcross];
    if (inside) {
      float xs[kWaveAcross], ys[kWaveAcross], u[kWaveAcross], t[kWaveAcross];
      int at[kWaveAcross];
      for (int k = 0; k < kWaveAcross; ++k) {
        xs[k] = cx + a[k] * nx + b * dx;
        ys[k] = cy + a[k] * ny + b * dy;
        const int x0 = static_cast<int>(xs[k]), y0 = static_cast<int>(ys[k]);
        u[k] = xs[k] - x0;
        t[k] = ys[k] - y0;
        at[k] = y0 * w + x0;
      }
#if defined(__SSE2__)
      // Each sample's two neighbours on a row are read as one pair; four
      // samples' pairs are then sorted into lanes. The same operations per
      // sample as below.
      const float* base = dark.data();
      auto pairs = [](const float* a, const float* b) {
        return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                            reinterpret_cast<const __m64*>(b));
      };
      for (int k = 0; k < kWaveAcross; k += 4) {
        const float *q0 = base + at[k], *q1 = base + at[k + 1], *q2 = base + at[k + 2], *q3 = base + at[k + 3];
        const __m128 upper01 = pairs(q0, q1), upper23 = pairs(q2, q3);
        const __m128 lower01 = pairs(q0 + w, q1 + w), lower23 = pairs(q2 + w, q3 + w);
        const __m128 p00 = _mm_shuffle_ps(upper01, upper23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 p01 = _mm_shuffle_ps(upper01, upper23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 p10 = _mm_shuffle_ps(lower01, lower23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 p11 = _mm_shuffle_ps(lower01, lower23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 across = _mm_loadu_ps(&u[k]), down = _mm_loadu_ps(&t[k]);
        const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p01, p00), across));
        const __m128 bottom = _mm_add_ps(p10, _mm_mul_ps(_mm_sub_ps(p11, p10), across));
        _mm_storeu_ps(&v[k], _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), down)));
      }
#else
      float p00[kWaveAcross], p01[kWaveAcross], p10[kWaveAcross], p11[kWaveAcross];
      for (int k = 0; k < kWaveAcross; ++k) {
        const float* p = &dark[at[k]];
        p00[k] = p[0];
        p01[k] = p[1];
        p10[k] = p[w];
        p11[k] = p[w + 1];
      }
      for (int k = 0; k < kWaveAcross; ++k) {
        const float top = p00[k] + (p01[k] - p00[k]) * u[k];
        const float bottom = p10[k] + (p11[k] - p10[k]) * u[k];
        v[k] = top + (bottom - top) * t[k];
      }
#endif
    } else {
      for (int k = 0; k < kWaveAcross; ++k)
        v[k] = Bilinear(dark, w, h, cx + a[k] * nx + b * dx, cy + a[k] * ny + b * dy);
    }
    for (int k = 0; k < kWaveAcross; ++k) {
      s[k] += v[k];
      ss[k] += v[k] * v[k];
    }
  }
  for (int k = 0; k < kWaveAcross; ++k) {
    sum += s[k];
    sumSq += ss[k];
    profile[k] = s[k] / kWaveAlong;
  }
  const double count = static_cast<double>(kWaveAcross) * kWaveAlong;
  const double mean = sum / count;
  const double total = sumSq / count - mean * mean;
  double wave = 0;
  for (float& p : profile) {
    p -= static_cast<float>(mean);
    wave += static_cast<double>(p) * p;
  }
  wave /= kWaveAcross;
  *clarity = total > 1.0 ? static_cast<float>(std::min(1.0, wave / total)) : 0.0f;

  // Period: the first strong peak of the profile's autocorrelation.
  constexpr int kMaxLag = static_cast<int>(kMaxPeriod) + 1;
  float corr[kMaxLag + 2] = {};
  // Per lag: the products of the overlapping profile, the squares of its
  // first and of its last part, each summed from the left. All lags are
  // summed together, one position at a time, which vectorises.
  float squares[kWaveAcross];
  for (int k = 0; k < kWaveAcross; ++k) squares[k] = profile[k] * profile[k];
  double head[kWaveAcross + 1];  // head[n]: the first n squares
  head[0] = 0;
  for (int k = 0; k < kWaveAcross; ++k) head[k + 1] = head[k] + squares[k];
  double ab[kMaxLag + 2] = {}, bb[kMaxLag + 2] = {};
  for (int k = 0; k < kWaveAcross; ++k) {
    const int last = std::min(kMaxLag + 1, k);
    for (int lag = 2; lag <= last; ++lag) bb[lag] += squares[k];
    const int reach = std::min(kMaxLag + 1, kWaveAcross - 1 - k);
    for (int lag = 2; lag <= reach; ++lag) ab[lag] += profile[k] * profile[k + lag];
  }
  float best = 0;
  for (int lag = 2; lag <= kMaxLag + 1; ++lag) {
    const double aa = head[kWaveAcross - lag];
    corr[lag] = (aa > 0 && bb[lag] > 0) ? static_cast<float>(ab[lag] / std::sqrt(aa * bb[lag])) : 0.0f;
    if (lag >= kMinPeriod && lag <= kMaxPeriod) best = std::max(best, corr[lag]);
  }
  *period = 0;
  if (best < 0.3f) return;
  for (int lag = static_cast<int>(kMinPeriod); lag <= static_cast<int>(kMaxPeriod); ++lag) {
    if (corr[lag] >= 0.75f * best && corr[lag] >= corr[lag - 1] && corr[lag] >= corr[lag + 1]) {
      const float l = corr[lag - 1], c = corr[lag], r = corr[lag + 1];
      const float den = l - 2 * c + r;
      const float shift = den < 0 ? std::clamp(0.5f * (l - r) / den, -0.5f, 0.5f) : 0.0f;
      *period = lag + shift;
      return;
    }
  }
}

// Keeps mask components of at least `minBlocks` and fills holes that do not
// reach the edge.
void CleanMask(std::vector<uint8_t>& mask, int cols, int rows, int minBlocks) {
  std::vector<int> label(mask.size(), -1);
  auto flood = [&](int start, uint8_t value, std::vector<int>& members) {
    members.clear();
    std::deque<int> queue{start};
    label[start] = start;
    while (!queue.empty()) {
      const int i = queue.front();
      queue.pop_front();
      members.push_back(i);
      const int bx = i % cols, by = i / cols;
      const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& d : nb) {
        const int x = bx + d[0], y = by + d[1];
        if (x < 0 || y < 0 || x >= cols || y >= rows) continue;
        const int j = y * cols + x;
        if (label[j] < 0 && mask[j] == value) {
          label[j] = start;
          queue.push_back(j);
        }
      }
    }
  };
  std::vector<int> members;
  for (int i = 0; i < static_cast<int>(mask.size()); ++i) {
    if (mask[i] && label[i] < 0) {
      flood(i, 1, members);
      if (static_cast<int>(members.size()) < minBlocks) {
        for (int m : members) mask[m] = 0;
      }
    }
  }
  std::fill(label.begin(), label.end(), -1);
  for (int i = 0; i < static_cast<int>(mask.size()); ++i) {
    if (!mask[i] && label[i] < 0) {
      flood(i, 0, members);
      bool edge = false;
      for (int m : members) {
        const int bx = m % cols, by = m / cols;
        edge = edge || bx == 0 || by == 0 || bx == cols - 1 || by == rows - 1;
      }
      if (!edge && members.size() <= 40) {
        for (int m : members) mask[m] = 1;
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> NormaliseDarkness(const GreyView& image) {
  const int w = image.width, h = image.height;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 128);
  if (image.pixels == nullptr || w <= 0 || h <= 0) return out;
  // Box sums over about two and a half ridge periods: a window of column
  // sums slides down the image, each row's boxes come from its prefix sums.
  // (Integers: a column of 25 squares stays far below 2^31.)
  constexpr int kReach = 12;
  // Spreads below this (grey levels) are sensor noise, not ridges: they are
  // not blown up to the ridges' scale.
  constexpr float kSpreadFloor = 8.0f;
  constexpr float kTargetSpread = 48.0f;
  // (A row of column sums stays below 2^31 as well: 512 x 25 x 255^2.)
  std::vector<int32_t> col1(w, 0), col2(w, 0);
  std::vector<int32_t> pre1(w + 1, 0), pre2(w + 1, 0);
  auto addRow = [&](int y, int sign) {
    const uint8_t* row = image.pixels + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int v = 255 - row[x];
      col1[x] += sign * v;
      col2[x] += sign * v * v;
    }
  };
  for (int y = 0; y < std::min(h, kReach); ++y) addRow(y, 1);
  for (int y = 0; y < h; ++y) {
    if (y + kReach < h) addRow(y + kReach, 1);
    if (y - kReach - 1 >= 0) addRow(y - kReach - 1, -1);
    const int rows = std::min(h, y + kReach + 1) - std::max(0, y - kReach);
    for (int x = 0; x < w; ++x) {
      pre1[x + 1] = pre1[x] + col1[x];
      pre2[x + 1] = pre2[x] + col2[x];
    }
    const uint8_t* row = image.pixels + static_cast<size_t>(y) * w;
    uint8_t* dst = &out[static_cast<size_t>(y) * w];
    auto normalise = [&](int x, int x0, int x1) {
      const float n = static_cast<float>(rows * (x1 - x0));
      const float mean = static_cast<float>(pre1[x1] - pre1[x0]) / n;
      const float square = static_cast<float>(pre2[x1] - pre2[x0]) / n;
      const float spread = std::sqrt(std::max(0.0f, square - mean * mean));
      const float v = static_cast<float>(255 - row[x]);
      const float z = 128 + kTargetSpread * (v - mean) / std::max(spread, kSpreadFloor);
      dst[x] = static_cast<uint8_t>(std::clamp(z, 0.0f, 255.0f));
    };
    // Boxes cut by the image's side, then whole boxes (a loop the compiler
    // turns into vector code).
    const int inFrom = std::min(kReach, w), inTo = std::max(inFrom, w - kReach - 1);
    for (int x = 0; x < inFrom; ++x) normalise(x, std::max(0, x - kReach), std::min(w, x + kReach + 1));
    for (int x = inFrom; x < inTo; ++x) normalise(x, x - kReach, x + kReach + 1);
    for (int x = inTo; x < w; ++x) normalise(x, std::max(0, x - kReach), std::min(w, x + kReach + 1));
  }
  return out;
}

float OrientationGap(float a, float b) {
  float d = std::fabs(a - b);
  d = std::fmod(d, kPi);
  return d > kPi / 2 ? kPi - d : d;
}

float DirectionGap(float a, float b) {
  float d = std::fabs(a - b);
  // (directions are mostly in [0, 2 pi) already: the division is rare)
  if (d >= 2 * kPi) d = std::fmod(d, 2 * kPi);
  return d > kPi ? 2 * kPi - d : d;
}

float WrapDirection(float a) {
  a = std::fmod(a, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  if (a >= 2 * kPi) a = 0;
  return a;
}

int RidgeField::MaskedBlocks() const { return static_cast<int>(std::count(mask.begin(), mask.end(), 1)); }

RidgeField AnalyseRidges(const GreyView& image) {
  RidgeField f;
  if (image.pixels == nullptr || !UsableSize(image.width, image.height)) return f;
  const int w = image.width, h = image.height;
  f.width = w;
  f.height = h;
  f.cols = (w + kBlock - 1) / kBlock;
  f.rows = (h + kBlock - 1) / kBlock;
  const int nBlocks = f.cols * f.rows;

  // Darkness: ridges high. Whether a block is skin at all is judged on the
  // grey levels as captured; everything else on the normalised darkness.
  f.normalised = NormaliseDarkness(image);
  const std::vector<float> dark(f.normalised.begin(), f.normalised.end());
  // Per block sums of the grey levels as captured and of the Sobel
  // gradients' squares and products on the normalised darkness. Every term
  // is a whole number (gradients of 8-bit values stay below 2^11, their
  // products below 2^21, a block's sum below 2^27), so they are summed in
  // integers, exactly as doubles would hold them.
  std::vector<BlockSums> rawSums(static_cast<size_t>(f.cols) * f.rows);
  std::vector<BlockSums> sums(nBlocks);
  {
    std::vector<int32_t> g1(f.cols), g2(f.cols);
    for (int by = 0; by < f.rows; ++by) {
      std::fill(g1.begin(), g1.end(), 0);
      std::fill(g2.begin(), g2.end(), 0);
      const int yEnd = std::min(h, (by + 1) * kBlock);
      for (int y = by * kBlock; y < yEnd; ++y) {
        const uint8_t* raw = image.pixels + static_cast<size_t>(y) * w;
        for (int bx = 0; bx < f.cols; ++bx) {
          const int xEnd = std::min(w, (bx + 1) * kBlock);
          int32_t a = 0, b = 0;
          for (int x = bx * kBlock; x < xEnd; ++x) {
            const int32_t g = 255 - raw[x];
            a += g;
            b += g * g;
          }
          g1[bx] += a;
          g2[bx] += b;
        }
      }
      const int rowsIn = yEnd - by * kBlock;
      for (int bx = 0; bx < f.cols; ++bx) {
        BlockSums& r = rawSums[static_cast<size_t>(by) * f.cols + bx];
        r.n = rowsIn * (std::min(w, (bx + 1) * kBlock) - bx * kBlock);
        r.g = g1[bx];
        r.gg = g2[bx];
      }
    }
    GradientSums(f.normalised.data(), w, h, f.cols, f.rows, &sums);
  }

  // The same gradient sums on the darkness blurred by [1 2 1]^2 (the grain
  // measure and the direction under it).
  std::vector<BlockSums> blurredSums(nBlocks);
  {
    const uint8_t* norm = f.normalised.data();
    std::vector<uint8_t> blurred(f.normalised.size());
    std::vector<int32_t> across(w);
    for (int y = 0; y < h; ++y) {
      const uint8_t* rm = norm + static_cast<size_t>(std::max(y - 1, 0)) * w;
      const uint8_t* r0 = norm + static_cast<size_t>(y) * w;
      const uint8_t* rp = norm + static_cast<size_t>(std::min(y + 1, h - 1)) * w;
      for (int x = 0; x < w; ++x) across[x] = rm[x] + 2 * r0[x] + rp[x];
      uint8_t* out = blurred.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const int v = across[std::max(x - 1, 0)] + 2 * across[x] + across[std::min(x + 1, w - 1)];
        out[x] = static_cast<uint8_t>((v + 8) >> 4);
      }
    }
    GradientSums(blurred.data(), w, h, f.cols, f.rows, &blurredSums);
  }

  // 3 x 3 block windows (24 pixels) around each block.
  f.contrast.assign(nBlocks, 0);
  f.coherence.assign(nBlocks, 0);
  std::vector<float> darkness(nBlocks, 0);
  std::vector<double> vx(nBlocks, 0), vy(nBlocks, 0);
  std::vector<uint8_t> skin(nBlocks, 0);
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      BlockSums s, raw, smooth;
      for (int j = std::max(by - 1, 0); j <= std::min(by + 1, f.rows - 1); ++j) {
        for (int i = std::max(bx - 1, 0); i <= std::min(bx + 1, f.cols - 1); ++i) {
          s.Add(sums[j * f.cols + i]);
          raw.Add(rawSums[j * f.cols + i]);
          smooth.Add(blurredSums[j * f.cols + i]);
        }
      }
      const int k = f.Index(bx, by);
      const double mean = raw.g / raw.n;
      f.contrast[k] = static_cast<float>(std::sqrt(std::max(0.0, raw.gg / raw.n - mean * mean)));
      darkness[k] = static_cast<float>(mean);
      const double a = s.xx - s.yy, b = 2 * s.xy, e = s.xx + s.yy;
      vx[k] = a;
      vy[k] = b;
      f.coherence[k] = e > 0 ? static_cast<float>(std::sqrt(a * a + b * b) / e) : 0.0f;
      const double be = smooth.xx + smooth.yy;
      if (be > 0 && be < kGrainyShare * e) {
        // Blurred vector brought to the plain energy, so the smoothing below
        // weighs this block as before.
        const double scale = e / be;
        vx[k] = 0.5 * (a + (smooth.xx - smooth.yy) * scale);
        vy[k] = 0.5 * (b + 2 * smooth.xy * scale);
      }
      skin[k] = f.contrast[k] >= kMinContrast && darkness[k] >= kMinDarkness;
    }
  }

  // The print's own strength sets the second floor.
  std::vector<float> skinContrast;
  for (int k = 0; k < nBlocks; ++k) {
    if (skin[k]) skinContrast.push_back(f.contrast[k]);
  }
  if (!skinContrast.empty()) {
    const size_t at = std::min(skinContrast.size() - 1, static_cast<size_t>(kStrongPart * skinContrast.size()));
    std::nth_element(skinContrast.begin(), skinContrast.begin() + at, skinContrast.end());
    const float floor = kMinContrastShare * skinContrast[at];
    for (int k = 0; k < nBlocks; ++k) {
      if (f.contrast[k] < floor) skin[k] = 0;
    }
  }

  // Orientation smoothed over 5 x 5 blocks of skin (gradient direction turned
  // by a right angle gives the ridge direction).
  f.orientation.assign(nBlocks, 0);
  auto ofSkin = [&](int x, int y, bool centre) { return centre || skin[f.Index(x, y)] != 0; };
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      SmoothedDirection(vx, vy, f.cols, f.rows, bx, by, ofSkin, &f.orientation[f.Index(bx, by)]);
    }
  }

  // Ridge wave per skin block.
  f.clarity.assign(nBlocks, 0);
  f.period.assign(nBlocks, 0);
  std::vector<float> measured(nBlocks, 0);
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      const int k = f.Index(bx, by);
      if (!skin[k]) continue;
      const float cx = bx * kBlock + kBlock / 2.0f - 0.5f, cy = by * kBlock + kBlock / 2.0f - 0.5f;
      MeasureWave(dark, w, h, cx, cy, f.orientation[k], &f.clarity[k], &measured[k]);
    }
  }

  f.mask.assign(nBlocks, 0);
  for (int k = 0; k < nBlocks; ++k) {
    f.mask[k] = skin[k] && (f.coherence[k] >= kMinCoherence || f.clarity[k] >= kMinClarity) &&
                f.clarity[k] >= 0.5f * kMinClarity;
  }
  CleanMask(f.mask, f.cols, f.rows, 12);

  // Period over the mask: measured where the wave is clear, elsewhere taken
  // from the nearest measured blocks; then a light smoothing.
  std::vector<float> good;
  for (int k = 0; k < nBlocks; ++k) {
    if (f.mask[k] && measured[k] > 0 && f.clarity[k] >= kMinClarity) good.push_back(measured[k]);
  }
  float fallback = kDefaultPeriod;
  if (!good.empty()) {
    std::nth_element(good.begin(), good.begin() + good.size() / 2, good.end());
    fallback = good[good.size() / 2];
  }
  std::vector<float> known(nBlocks, 0);
  for (int k = 0; k < nBlocks; ++k) {
    if (f.mask[k] && measured[k] > 0 && f.clarity[k] >= kMinClarity &&
        std::fabs(measured[k] - fallback) < 0.45f * fallback) {
      known[k] = measured[k];
    }
  }
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      const int k = f.Index(bx, by);
      if (!f.mask[k]) continue;
      float value = 0;
      for (int radius = 1; radius <= 3 && value == 0; ++radius) {
        double s = 0;
        int n = 0;
        for (int j = by - radius; j <= by + radius; ++j) {
          for (int i = bx - radius; i <= bx + radius; ++i) {
            if (i < 0 || j < 0 || i >= f.cols || j >= f.rows) continue;
            const float v = known[f.Index(i, j)];
            if (v > 0) {
              s += v;
              ++n;
            }
          }
        }
        if (n >= 2 || (n == 1 && radius > 1)) value = static_cast<float>(s / n);
      }
      f.period[k] = value > 0 ? value : fallback;
    }
  }
  return f;
}

void RefineOrientation(RidgeField* field, const std::vector<uint8_t>& ridges) {
  RidgeField& f = *field;
  const int w = f.width, h = f.height;
  if (f.cols == 0 || ridges.size() != static_cast<size_t>(w) * h) return;
  // The ridge map blurred by [1 2 1]^2 (ridge pixels 16: whole numbers).
  std::vector<int32_t> img(ridges.size()), tmp(ridges.size());
  for (int y = 0; y < h; ++y) {
    const uint8_t* rm = &ridges[static_cast<size_t>(std::max(y - 1, 0)) * w];
    const uint8_t* r0 = &ridges[static_cast<size_t>(y) * w];
    const uint8_t* rp = &ridges[static_cast<size_t>(std::min(y + 1, h - 1)) * w];
    int32_t* out = &tmp[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) out[x] = (rm[x] != 0) + 2 * (r0[x] != 0) + (rp[x] != 0);
  }
  for (int y = 0; y < h; ++y) {
    const int32_t* r = &tmp[static_cast<size_t>(y) * w];
    int32_t* out = &img[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) out[x] = r[std::max(x - 1, 0)] + 2 * r[x] + r[std::min(x + 1, w - 1)];
  }
  // Only gradients whose pixels (blur and Sobel: two pixels out) all lie in
  // the mask count: the map is blank outside it, and the mask's rim would
  // read as a ridge edge.
  constexpr int reach = 2;
  std::vector<double> bxx(f.cols * f.rows, 0), byy(bxx.size(), 0), bxy(bxx.size(), 0);
  for (int y = reach; y < h - reach; ++y) {
    const int by = y / kBlock;
    const int byLo = (y - reach) / kBlock, byHi = (y + reach) / kBlock;
    const int32_t* rm = &img[static_cast<size_t>(y - 1) * w];
    const int32_t* r0 = &img[static_cast<size_t>(y) * w];
    const int32_t* rp = &img[static_cast<size_t>(y + 1) * w];
    for (int x = reach; x < w - reach; ++x) {
      const int bx = x / kBlock;
      const int bxLo = (x - reach) / kBlock, bxHi = (x + reach) / kBlock;
      if (!f.Masked(bxLo, byLo) || !f.Masked(bxHi, byLo) || !f.Masked(bxLo, byHi) || !f.Masked(bxHi, byHi)) continue;
      const double gx = (rm[x + 1] + 2 * r0[x + 1] + rp[x + 1]) - (rm[x - 1] + 2 * r0[x - 1] + rp[x - 1]);
      const double gy = (rp[x - 1] + 2 * rp[x] + rp[x + 1]) - (rm[x - 1] + 2 * rm[x] + rm[x + 1]);
      const int k = f.Index(bx, by);
      bxx[k] += gx * gx;
      byy[k] += gy * gy;
      bxy[k] += gx * gy;
    }
  }
  std::vector<double> vx(bxx.size(), 0), vy(bxx.size(), 0);
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      double xx = 0, yy = 0, xy = 0;
      for (int j = std::max(by - 1, 0); j <= std::min(by + 1, f.rows - 1); ++j) {
        for (int i = std::max(bx - 1, 0); i <= std::min(bx + 1, f.cols - 1); ++i) {
          const int k = f.Index(i, j);
          xx += bxx[k];
          yy += byy[k];
          xy += bxy[k];
        }
      }
      vx[f.Index(bx, by)] = xx - yy;
      vy[f.Index(bx, by)] = 2 * xy;
    }
  }
  // Smoothed over 5 x 5 blocks of the mask as the first estimate.
  auto ofMask = [&](int x, int y, bool) { return f.mask[f.Index(x, y)] != 0; };
  std::vector<float> next = f.orientation;
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      const int c = f.Index(bx, by);
      if (!f.mask[c] || f.coherence[c] >= kRefineBelowCoherence) continue;
      float theta;
      if (SmoothedDirection(vx, vy, f.cols, f.rows, bx, by, ofMask, &theta)) next[c] = theta;
    }
  }
  f.orientation.swap(next);
}

float OrientationAt(const RidgeField& f, float x, float y) {
  if (f.cols == 0) return 0;
  const float gx = x / kBlock - 0.5f, gy = y / kBlock - 0.5f;
  const int x0 = static_cast<int>(std::floor(gx)), y0 = static_cast<int>(std::floor(gy));
  const float u = gx - x0, v = gy - y0;
  double sx = 0, sy = 0;
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 2; ++i) {
      const int bx = std::clamp(x0 + i, 0, f.cols - 1), by = std::clamp(y0 + j, 0, f.rows - 1);
      const float wgt = (i ? u : 1 - u) * (j ? v : 1 - v);
      const float t = 2 * f.orientation[f.Index(bx, by)];
      sx += wgt * std::cos(t);
      sy += wgt * std::sin(t);
    }
  }
  float theta = 0.5f * static_cast<float>(std::atan2(sy, sx));
  if (theta < 0) theta += kPi;
  if (theta >= kPi) theta -= kPi;
  return theta;
}

float PeriodAt(const RidgeField& f, float x, float y) {
  if (f.cols == 0) return kDefaultPeriod;
  const int bx = std::clamp(static_cast<int>(x) / kBlock, 0, f.cols - 1);
  const int by = std::clamp(static_cast<int>(y) / kBlock, 0, f.rows - 1);
  const float p = f.period[f.Index(bx, by)];
  return p > 0 ? p : kDefaultPeriod;
}

std::vector<int> MaskDepth(const RidgeField& f) {
  std::vector<int> depth(f.mask.size(), 0);
  std::deque<int> queue;
  const int far = f.cols + f.rows;
  for (int by = 0; by < f.rows; ++by) {
    for (int bx = 0; bx < f.cols; ++bx) {
      const int k = f.Index(bx, by);
      if (!f.mask[k]) continue;
      const bool edge = bx == 0 || by == 0 || bx == f.cols - 1 || by == f.rows - 1;
      bool border = edge;
      for (int j = -1; j <= 1 && !border; ++j)
        for (int i = -1; i <= 1 && !border; ++i) border = !f.Masked(bx + i, by + j);
      depth[k] = border ? 1 : far;
      if (border) queue.push_back(k);
    }
  }
  while (!queue.empty()) {
    const int k = queue.front();
    queue.pop_front();
    const int bx = k % f.cols, by = k / f.cols;
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        if (!f.Masked(bx + i, by + j)) continue;
        const int n = f.Index(bx + i, by + j);
        if (depth[n] > depth[k] + 1) {
          depth[n] = depth[k] + 1;
          queue.push_back(n);
        }
      }
    }
  }
  return depth;
}

}  // namespace vqfp
