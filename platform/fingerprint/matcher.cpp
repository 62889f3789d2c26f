#include "matcher.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <queue>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vqfp {

namespace {

// Local structure of a minutia: its nearest neighbours seen from it.
constexpr int kNeighbours = 8;
constexpr float kNeighbourReach = 110.0f;

// A swipe runs along the sensor, yet a finger put on crooked turns by tens
// of degrees; the local structures and the ridge flow keep the wider search
// from pairing strangers.
constexpr float kMaxRotation = 60.0f * kPi / 180.0f;

constexpr size_t kSeeds = 14;

// Following the skin's pull: the shift of a minutia is the mean of its
// kWarpNeighbours nearest pairs within kWarpReach, once the alignment has
// kWarpMinPairs pairs.
constexpr int kWarpMinPairs = 5;
constexpr int kWarpNeighbours = 3;
constexpr float kWarpReach = 100.0f;
constexpr float kWarpAgreement = 3.0f;  // pixels the neighbours' shifts may differ from their mean

// Score: fewer common minutiae than this count as this many (a handful of
// pairs in a tiny overlap proves little: strangers of one ridge flow pair 8
// of 10 now and then, more often since the two kinds of minutiae can pair).
constexpr float kMinCommon = 12.0f;
// Unless the common area is wide: few minutiae over kWideCommonCells or
// more cells (16 x 16 pixels each, about a third of a narrow swipe) is skin
// that shows few, dry or faint, not a sliver where a handful paired by
// chance; there the floor is kMinCommonWide.
constexpr int kWideCommonCells = 100;
constexpr float kMinCommonWide = 8.0f;
constexpr float kScorePerPair = 1.3f;
// Two enrolment swipes agree (score 2) from evidence 1.5 / 1.3 on; above
// that the scale follows the strangers' tail: evidence 1.4, 1.6523 and 3.8275
// (x 1.3 on the scale) is the rounding edge of levels 5, 7 and 9. Of the
// strangers' comparisons on real prints of eight sensors (28,480 whole and as
// many cut to the sensor's width) one reaches level 7 (1.90, one of 2,880 of
// one sensor) and one more level 5 (1.59, one of 7,680); every other lies
// under 1.24. Of the emulator's (nine draws of 60 fingers, 145,249 attempts,
// and the accuracy test's 675, whose highest lies at 0.91) at most 0.05 % of
// a draw reaches level 5 and 0.019 % level 7. Level 9 lies a tenth above the
// highest of them all (3.48: a short, spoilt swipe that paired 5 of its
// 12 minutiae near-exactly with another finger's); every real stranger lies
// under half of it. Level 5 lies no lower than the scale's steepness allows
// above an enrolment pair's agreement.
// One score step per 1.3 minutiae beyond the last point.
struct ScalePoint {
  float from, to;
};
constexpr ScalePoint kScale[] = {{0.0f, 0.0f}, {1.5f, 1.5f}, {1.82f, 4.5f}, {2.148f, 6.5f}, {4.9758f, 8.5f}};
// Ridge flow: a mean difference up to kFlowGapFull degrees over the common
// area is what two swipes of one finger show; at kFlowGapZero the flows
// plainly differ. Fewer common cells than kMinCommonCells (16 x 16 pixels
// each) leave too little to compare. One cell counts at most
// kFlowCellGapCap degrees: a crease, a smudge or a cell by the print's edge
// reads anything up to 90 and would outweigh several agreeing ones, while
// flows that differ do so over most cells. So capped, one finger's swipes
// mostly lie within 6 degrees, and strangers of one ridge flow that pair
// many minutiae by chance mostly beyond (median 8.5 on the emulator's).
constexpr float kFlowGapFull = 6.0f;
constexpr float kFlowGapZero = 20.0f;
constexpr int kMinCommonCells = 20;
constexpr float kFlowCellGapCap = 25.0f;
// Ridge period: the median difference over the common cells, as a share of
// the period (the median, since a crease, a scar or a cell whose period was
// misread differs by anything and would tip a mean, while two fingers'
// periods differ over most cells), is up to kPeriodGapFull for swipes of one
// finger (median 0.04 to 0.06 by sensor) and about three times that for
// two fingers; at kPeriodGapZero the periods plainly differ. Minutiae and flow
// alone carry two swipes only to just short of an enrolment pair's agreement
// (2); from there the periods must agree as well, since fingers of one ridge
// flow pair a good share of their minutiae by chance, the more so now that an
// ending may pair with a fork.
constexpr float kPeriodGapFull = 0.08f;
constexpr float kPeriodGapZero = 0.30f;
constexpr float kWithoutPeriods = 1.45f;  // on the scale, rounds to 1
// Periods that agree closer still prove more than the pairs alone
// (kPeriodAgreement): half of a finger's own swipe pairs on real prints
// agree within kPeriodGapSame, hardly any strangers' (2 of 42,000 comparisons
// on real prints, 1 in 16,000 of the emulator's).
constexpr float kPeriodGapSame = 0.05f;

// A pair's closeness counts its direction gap against this however narrow
// the gate it passed: a gate cut to keep out strangers' chance pairs does not
// make the pairs it keeps count less.
constexpr float kAngleCloseness = 20.0f * kPi / 180.0f;

// Gap of two directions already in [0, 2 pi), as all are here: the
// general DirectionGap is out of line and this is the inner loop.
inline float Gap(float a, float b) {
  const float d = std::fabs(a - b);
  return d > kPi ? 2 * kPi - d : d;
}

inline float Length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

// How closely a pair agrees, 0 = exactly, 1 = at the edge of the distance
// tolerance and at kAngleCloseness (or the wider angle tolerance).
inline float Closeness(float d, float tol, float g, float angleTol) {
  return 0.5f * (d / tol + g / std::max(angleTol, kAngleCloseness));
}

// Into [0, 2 pi) for an angle within a few turns of it, without a division.
inline float Wrap(float a) {
  while (a < 0) a += 2 * kPi;
  while (a >= 2 * kPi) a -= 2 * kPi;
  return a;
}

struct Point {
  float x, y, dir;
  float reliability;  // how far the share of pairs counts it (Reliability)
  bool fork;
};

// Where skin touches or parts, one swipe shows a ridge ending and another a
// fork at the same place. Endings are turned to point back along their
// ridge, as forks do (Points), so both kinds of one site can pair; such a
// pair counts this much of a pair of one kind, since strangers pair more
// minutiae once the kind no longer keeps them apart.
constexpr float kOtherKindWeight = 0.5f;

struct Neighbour {
  float d, alpha, beta;
  float tol, lo, hi;  // the distance's tolerance, and the distances within it
};

// Plain data: a vector of them starts zeroed at once.
struct Local {
  Neighbour nb[kNeighbours];
  int count;
  // Coarse copies for finding at once which neighbour pairs may fit
  // (Candidates): distances in half pixels, bearings in 1/256 of a turn, and
  // the distance tolerance in half pixels, widened to cover the rounding.
  uint8_t qd[kNeighbours], qAlpha[kNeighbours], qBeta[kNeighbours], qTol[kNeighbours];
  float loFrom[kNeighbours];  // the highest `lo` of this neighbour and the nearer ones
  int index[kNeighbours];     // of each neighbour among the points
};

// std::atan2 of every whole-pixel offset within the neighbour reach, worked
// out once: minutiae lie on whole pixels, so most bearings are looked up
// rather than computed, to the same bit.
class Bearings {
 public:
  static constexpr int kSpan = static_cast<int>(kNeighbourReach);
  Bearings() : of_((2 * kSpan + 1) * (2 * kSpan + 1)) {
    for (int dy = -kSpan; dy <= kSpan; ++dy)
      for (int dx = -kSpan; dx <= kSpan; ++dx)
        of_[(dy + kSpan) * (2 * kSpan + 1) + dx + kSpan] = std::atan2(static_cast<float>(dy), static_cast<float>(dx));
  }
  float Of(float dy, float dx) const {
    if (std::fabs(dx) <= kSpan && std::fabs(dy) <= kSpan) {
      const int ix = static_cast<int>(dx), iy = static_cast<int>(dy);
      if (static_cast<float>(ix) == dx && static_cast<float>(iy) == dy)
        return of_[(iy + kSpan) * (2 * kSpan + 1) + ix + kSpan];
    }
    return std::atan2(dy, dx);
  }

 private:
  std::vector<float> of_;
};

std::vector<Local> LocalStructures(const std::vector<Point>& p) {
  static const Bearings bearings;
  std::vector<Local> out(p.size());
  // Points are looked for outward from each one in order of x, only as far
  // across as the reach or, once enough are found, the farthest kept (a
  // pixel more: a point just past it across may still round to within it).
  // The nearest are kept in order of distance and then index, so the order
  // they are found in does not matter.
  const int n = static_cast<int>(p.size());
  std::vector<std::pair<float, int>> byX(p.size());
  for (int j = 0; j < n; ++j) byX[j] = {p[j].x, j};
  std::sort(byX.begin(), byX.end());
  std::vector<int> place(p.size());
  for (int r = 0; r < n; ++r) place[byX[r].second] = r;
  constexpr float kReach2 = kNeighbourReach * kNeighbourReach;
  for (int i = 0; i < n; ++i) {
    // The nearest so far, by distance and then index, kept in order.
    std::pair<float, int> nearest[kNeighbours];
    int found = 0;
    float across = kNeighbourReach + 1.0f;
    float limit2 = kReach2;
    auto consider = [&](int j) {
      const float dx = p[j].x - p[i].x, dy = p[j].y - p[i].y;
      const float d2 = dx * dx + dy * dy;
      if (d2 > limit2) return;
      const std::pair<float, int> c(std::sqrt(d2), j);
      if (c.first > kNeighbourReach) return;
      if (found == kNeighbours && !(c < nearest[kNeighbours - 1])) return;
      int e = found < kNeighbours ? found++ : kNeighbours - 1;
      for (; e > 0 && c < nearest[e - 1]; --e) nearest[e] = nearest[e - 1];
      nearest[e] = c;
      if (found == kNeighbours) {
        across = std::min(across, nearest[kNeighbours - 1].first + 1.0f);
        limit2 = std::min(kReach2, across * across);
      }
    };
    const float x = p[i].x;
    for (int r = place[i] + 1; r < n && byX[r].first - x <= across; ++r) consider(byX[r].second);
    for (int r = place[i] - 1; r >= 0 && x - byX[r].first <= across; --r) consider(byX[r].second);
    Local& l = out[i];
    for (int e = 0; e < found; ++e) {
      const Point& q = p[nearest[e].second];
      Neighbour& n = l.nb[l.count++];
      n.d = nearest[e].first;
      n.alpha = Wrap(bearings.Of(q.y - p[i].y, q.x - p[i].x) - p[i].dir);
      n.beta = Wrap(q.dir - p[i].dir);
      l.index[e] = nearest[e].second;
      n.tol = 5.0f + 0.1f * n.d;
      n.lo = n.d - n.tol;
      n.hi = n.d + n.tol;
      l.qd[e] = static_cast<uint8_t>(static_cast<int>(n.d * 2.0f));  // within the reach: at most 220
      l.qTol[e] = static_cast<uint8_t>(static_cast<int>(n.tol * 2.0f) + 2);
      l.qAlpha[e] = static_cast<uint8_t>(static_cast<int>(n.alpha * (128.0f / kPi)) & 255);
      l.qBeta[e] = static_cast<uint8_t>(static_cast<int>(n.beta * (128.0f / kPi)) & 255);
      l.loFrom[e] = e == 0 ? n.lo : std::max(l.loFrom[e - 1], n.lo);
    }
  }
  return out;
}

// What two structures' likeness is scaled by, by their neighbours together.
struct LikenessScales {
  float of[2 * kNeighbours + 1];
  LikenessScales() {
    for (int n = 0; n <= 2 * kNeighbours; ++n) of[n] = n > 0 ? 1.0f / (0.5f * n) : 0.0f;
  }
};
const LikenessScales kLikenessScale;

// The sum of neighbour fits two structures with `together` neighbours must
// reach to exceed `floor`; a pair adds at most 1, so below it the rest
// cannot lift the likeness past `floor`.
inline float NeededSum(float floor, int together) { return floor / kLikenessScale.of[together] - 1e-4f; }

constexpr float kAlphaTol = 20.0f * kPi / 180.0f;
constexpr float kBetaTol = 25.0f * kPi / 180.0f;

// The fit of A's neighbour na with B's nb (0 = at the edge of a tolerance),
// or below 0 when they do not fit.
inline float NeighbourFit(const Neighbour& na, const Neighbour& nb) {
  const float dd = std::fabs(na.d - nb.d);
  if (dd > na.tol) return -1;
  const float da = Gap(na.alpha, nb.alpha);
  if (da > kAlphaTol) return -1;
  const float db = Gap(na.beta, nb.beta);
  if (db > kBetaTol) return -1;
  return 1.0f - (dd / na.tol + da / kAlphaTol + db / kBetaTol) / 3.0f;
}

// How alike one of A's local structures is to B's, 0..1: each of A's
// neighbours in turn takes the best fitting of B's not yet taken. 0 as soon
// as the sum of fits can no longer reach `need` (the seed search only wants
// the best few).
class AlikeTo {
 public:
  explicit AlikeTo(const Local& a) : a_(a) {
#if defined(__SSE2__)
    rows_ = a.count >= kNeighbours ? ~uint64_t{0} : (uint64_t{1} << (8 * a.count)) - 1;
    Spread(a.qd, d_);
    Spread(a.qTol, tol_);
    Spread(a.qAlpha, alpha_);
    Spread(a.qBeta, beta_);
#endif
  }

#if defined(__SSE2__)
  float Likeness(const Local& b, float need) const {
    const Local& a = a_;
    if (a.count < 2 || b.count < 2) return 0;
    const float scale = kLikenessScale.of[a.count + b.count];
    uint64_t candidates = Candidates(b);
    unsigned used = 0;
    float sum = 0;
    // The sum grows only at rows with candidates, and what the rest could
    // add shrinks from row to row: giving up at a candidate row and at the
    // last row is giving up at every row in between.
    while (candidates) {
      const int i = __builtin_ctzll(candidates) >> 3;
      if (sum + static_cast<float>(a.count - i) < need) return 0;
      unsigned row = static_cast<unsigned>(candidates >> (8 * i)) & 0xFFu & ~used;
      candidates &= ~(uint64_t{0xFF} << (8 * i));
      const Neighbour& na = a.nb[i];
      // B's neighbours come nearest first: those too near for this one or a
      // nearer one of A's are out of reach of the rest as well.
      const float lo = a.loFrom[i];
      int best = -1;
      float bestFit = 0;
      for (; row; row &= row - 1) {
        const int k = __builtin_ctz(row);
        const Neighbour& nb = b.nb[k];
        if (nb.d < lo || nb.d > na.hi) continue;
        const float fit = NeighbourFit(na, nb);
        if (fit > bestFit) {
          bestFit = fit;
          best = k;
        }
      }
      if (best >= 0) {
        used |= 1u << best;
        sum += bestFit;
      }
    }
    if (sum + 1.0f < need) return 0;
    return sum * scale;
  }
#else
  float Likeness(const Local& b, float need) const {
    const Local& a = a_;
    if (a.count < 2 || b.count < 2) return 0;
    const float scale = kLikenessScale.of[a.count + b.count];
    bool used[kNeighbours] = {};
    float sum = 0;
    int first = 0;  // B's neighbours before this one are too near for the rest of A's
    for (int i = 0; i < a.count; ++i) {
      if (sum + static_cast<float>(a.count - i) < need) return 0;
      const Neighbour& na = a.nb[i];
      while (first < b.count && b.nb[first].d < na.lo) ++first;
      int best = -1;
      float bestFit = 0;
      for (int k = first; k < b.count; ++k) {
        const Neighbour& nb = b.nb[k];
        if (nb.d > na.hi) break;  // neighbours come nearest first
        if (used[k]) continue;
        const float fit = NeighbourFit(na, nb);
        if (fit > bestFit) {
          bestFit = fit;
          best = k;
        }
      }
      if (best >= 0) {
        used[best] = true;
        sum += bestFit;
      }
    }
    return sum * scale;
  }
#endif

 private:
#if defined(__SSE2__)
  // The coarse tolerances, with a unit to spare for the rounding.
  static constexpr int kCoarseAlphaTol = 16;  // kAlphaTol is 14.2 units of 1/256 turn
  static constexpr int kCoarseBetaTol = 20;   // kBetaTol 17.8
  static_assert(kCoarseAlphaTol >= kAlphaTol * (128.0f / kPi) + 1.0f, "a coarse bearing may be a unit off");
  static_assert(kCoarseBetaTol >= kBetaTol * (128.0f / kPi) + 1.0f, "a coarse turn may be a unit off");
  static_assert(2.0f * kNeighbourReach + 1.0f <= 255.0f, "coarse distances fit a byte");

  // Which pairs of neighbours (bit 8 i + k for A's i-th and B's k-th) may
  // fit, all 64 at once on the coarse copies: every pair that fits is among
  // them.
  uint64_t Candidates(const Local& b) const {
    // Each of B's neighbours faces each of A's: two of A's per 16 bytes.
    const __m128i bd = Tile(b.qd), ba = Tile(b.qAlpha), bb = Tile(b.qBeta);
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaTol = _mm_set1_epi8(kCoarseAlphaTol), betaTol = _mm_set1_epi8(kCoarseBetaTol);
    uint64_t bits = 0;
    for (int c = 0; c < 4; ++c) {
      const __m128i dd = _mm_or_si128(_mm_subs_epu8(d_[c], bd), _mm_subs_epu8(bd, d_[c]));
      __m128i da = _mm_sub_epi8(alpha_[c], ba);
      da = _mm_min_epu8(da, _mm_sub_epi8(zero, da));  // the shorter way round
      __m128i db = _mm_sub_epi8(beta_[c], bb);
      db = _mm_min_epu8(db, _mm_sub_epi8(zero, db));
      const __m128i over = _mm_or_si128(_mm_subs_epu8(dd, tol_[c]),
                                        _mm_or_si128(_mm_subs_epu8(da, alphaTol), _mm_subs_epu8(db, betaTol)));
      const unsigned fit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)));
      bits |= static_cast<uint64_t>(fit) << (16 * c);
    }
    return bits & rows_ & (((1u << b.count) - 1) * uint64_t{0x0101010101010101});
  }
  // A's side: row i (8 bytes) holds A's i-th value eight times.
  static void Spread(const uint8_t* q, __m128i* out) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    const __m128i x = _mm_unpacklo_epi8(v, v);
    const __m128i lo = _mm_unpacklo_epi16(x, x), hi = _mm_unpackhi_epi16(x, x);
    out[0] = _mm_unpacklo_epi32(lo, lo);
    out[1] = _mm_unpackhi_epi32(lo, lo);
    out[2] = _mm_unpacklo_epi32(hi, hi);
    out[3] = _mm_unpackhi_epi32(hi, hi);
  }
  // B's side: B's eight values in every row.
  static __m128i Tile(const uint8_t* q) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    return _mm_unpacklo_epi64(v, v);
  }
  __m128i d_[4], tol_[4], alpha_[4], beta_[4];
  uint64_t rows_;
#endif
  const Local& a_;
};

inline float LocalSimilarity(const Local& a, const Local& b, float floor) {
  return AlikeTo(a).Likeness(b, NeededSum(floor, a.count + b.count));
}

// x' = a x + b y + tx, y' = c x + d y + ty
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool rigid = false;  // a turn by `angle` and a shift: directions simply turn
  float angle = 0;

  void Apply(float x, float y, float* ox, float* oy) const {
    *ox = static_cast<float>(a * x + b * y + tx);
    *oy = static_cast<float>(c * x + d * y + ty);
  }
  float Direction(float dir) const {
    if (rigid) {
      float turned = dir + angle;
      while (turned < 0) turned += 2 * kPi;
      while (turned >= 2 * kPi) turned -= 2 * kPi;
      return turned;
    }
    return Direction(dir, std::cos(dir), std::sin(dir));
  }
  // The same, with the direction's cosine and sine already known.
  float Direction(float dir, double cx, double cy) const {
    if (rigid) return Direction(dir);
    // Within half a turn of 0: into [0, 2 pi) as WrapDirection does, without its fmod.
    float turned = static_cast<float>(std::atan2(c * cx + d * cy, a * cx + b * cy));
    if (turned < 0) turned += 2 * kPi;
    return turned >= 2 * kPi ? 0.0f : turned;
  }
  float Rotation() const { return static_cast<float>(std::atan2(c - b, a + d)); }
  bool Inverse(Affine* inv) const {
    const double det = a * d - b * c;
    if (std::fabs(det) < 1e-9) return false;
    inv->a = d / det;
    inv->b = -b / det;
    inv->c = -c / det;
    inv->d = a / det;
    inv->tx = -(inv->a * tx + inv->b * ty);
    inv->ty = -(inv->c * tx + inv->d * ty);
    return true;
  }
};

// `to` in double: a fit's centre of the B points is not rounded to float
// (the results were measured and scaled that way).
Affine Rigid(float rotation, float fromX, float fromY, double toX, double toY) {
  Affine t;
  t.rigid = true;
  t.angle = rotation;
  t.a = std::cos(rotation);
  t.b = -std::sin(rotation);
  t.c = std::sin(rotation);
  t.d = std::cos(rotation);
  t.tx = toX - (t.a * fromX + t.b * fromY);
  t.ty = toY - (t.c * fromX + t.d * fromY);
  return t;
}

using Pairs = std::vector<std::pair<int, int>>;

// Room reused by every pairing of one match.
struct Scratch {
  std::vector<std::pair<float, std::pair<int, int>>> candidates, closeCandidates;
  std::vector<uint8_t> usedA, usedB;
  std::vector<Point> moved;
  std::vector<double> cosA, sinA;  // of A's directions, for stretched alignments
  std::vector<float> tolB;         // each B point's tolerance, where it grows
  // B's points by cells of kCell pixels, row after row, so that a search
  // around a point looks only at the cells it reaches.
  static constexpr float kCell = 32.0f;
  struct Placed {
    float x, y, dir;
    int k;  // in B
  };
  float cellX0 = 0, cellY0 = 0;
  int cellCols = 1, cellRows = 1;
  float lastCol = 0, lastRow = 0;
  std::vector<int> cellStart;  // of each cell in byCell, and the end
  std::vector<Placed> byCell;

  void IndexCells(const std::vector<Point>& b) {
    float x1 = 0, y1 = 0;
    for (size_t k = 0; k < b.size(); ++k) {
      cellX0 = k ? std::min(cellX0, b[k].x) : b[k].x;
      cellY0 = k ? std::min(cellY0, b[k].y) : b[k].y;
      x1 = k ? std::max(x1, b[k].x) : b[k].x;
      y1 = k ? std::max(y1, b[k].y) : b[k].y;
    }
    cellCols = static_cast<int>((x1 - cellX0) / kCell) + 1;
    cellRows = static_cast<int>((y1 - cellY0) / kCell) + 1;
    lastCol = static_cast<float>(cellCols - 1);
    lastRow = static_cast<float>(cellRows - 1);
    cellStart.assign(static_cast<size_t>(cellCols) * cellRows + 1, 0);
    for (const Point& p : b) ++cellStart[Cell(p.x, p.y) + 1];
    for (size_t c = 1; c < cellStart.size(); ++c) cellStart[c] += cellStart[c - 1];
    byCell.resize(b.size());
    std::vector<int> next(cellStart.begin(), cellStart.end() - 1);
    for (size_t k = 0; k < b.size(); ++k)
      byCell[next[Cell(b[k].x, b[k].y)]++] = {b[k].x, b[k].y, b[k].dir, static_cast<int>(k)};
  }
  // Column and row of the cell of x and y, those outside at the nearest
  // (both only ever grow with x and y, which is all the search needs).
  int CellCol(float x) const {
    return static_cast<int>(std::min(std::max((x - cellX0) * (1.0f / kCell), 0.0f), lastCol));
  }
  int CellRow(float y) const {
    return static_cast<int>(std::min(std::max((y - cellY0) * (1.0f / kCell), 0.0f), lastRow));
  }
  int Cell(float x, float y) const { return CellRow(y) * cellCols + CellCol(x); }
};

struct Pairing {
  Pairs pairs;
  float soft = 0;            // sum over pairs of how closely they agree, 0..1 each
  std::vector<float> close;  // how closely each pair agrees, 0..1
};

// Pairs the candidates (how closely each agrees, 0 = exactly; A, B) closest
// first, each minutia of A and of B at most once, onto `out`; the used marks
// in `room` say which are taken already.
void TakeClosestFirst(const std::vector<Point>& a, const std::vector<Point>& b, Scratch& room, Pairing* out) {
  auto& candidates = room.candidates;
  std::sort(candidates.begin(), candidates.end());
  std::vector<uint8_t>& usedA = room.usedA;
  std::vector<uint8_t>& usedB = room.usedB;
  for (const auto& c : candidates) {
    const int i = c.second.first, k = c.second.second;
    if (usedA[i] || usedB[k]) continue;
    usedA[i] = usedB[k] = 1;
    out->pairs.push_back(c.second);
    const float w = a[i].fork == b[k].fork ? 1.0f : kOtherKindWeight;
    out->soft += w * (1.0f - c.first);
    out->close.push_back(1.0f - c.first);
  }
}

// Greedy one-to-one pairing of the transformed A with B: closest first.
// Tolerance grows with the distance from `anchor` (where the alignment is
// exact) when `growth` is set.
// `directionOf(i)` gives the moved A point i's direction, asked only for
// points with a B point near enough.
// `close.out`, when set, also gets the pairing of the same moved points with
// a fixed tolerance no wider than these (close.tol, close.angleTol): its
// candidates are among these.
struct AlsoClose {
  Pairing* out = nullptr;
  float tol = 0, angleTol = 0;
};

template <class DirectionOf>
void PairMovedBy(const std::vector<Point>& moved, const std::vector<Point>& b, float anchorX, float anchorY,
                 float baseTol, float growth, float angleTol, DirectionOf directionOf, Pairing* out, Scratch& room,
                 AlsoClose close = {}) {
  const std::vector<Point>& a = moved;
  auto& scratch = room.candidates;
  const float maxTol = baseTol + growth * 600.0f;
  scratch.clear();
  room.closeCandidates.clear();
  std::vector<float>& tolB = room.tolB;
  if (growth > 0) {
    tolB.resize(b.size());
    for (size_t k = 0; k < b.size(); ++k) tolB[k] = baseTol + growth * Length(b[k].x - anchorX, b[k].y - anchorY);
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const Point& m = moved[i];
    // A partner lies within its own tolerance, which grows at most by its
    // distance from m: near the anchor the reach is small.
    const float reach =
        growth > 0
            ? std::min(maxTol, (baseTol + growth * Length(m.x - anchorX, m.y - anchorY)) / (1.0f - growth)) * 1.001f
            : maxTol;
    // Only B points within reach across and down are looked at.
    const float left = m.x - reach, right = m.x + reach;
    const int col0 = room.CellCol(left), col1 = room.CellCol(right);
    const int row0 = room.CellRow(m.y - reach), row1 = room.CellRow(m.y + reach);
    for (int row = row0; row <= row1; ++row) {
      const int cells = row * room.cellCols;
      const Scratch::Placed* end = room.byCell.data() + room.cellStart[cells + col1 + 1];
      for (const Scratch::Placed* it = room.byCell.data() + room.cellStart[cells + col0]; it != end; ++it) {
        if (it->x < left || it->x > right) continue;
        const int k = it->k;
        const float tol = growth > 0 ? tolB[k] : baseTol;
        const float dx = m.x - it->x;
        if (dx > tol || dx < -tol) continue;
        const float dy = m.y - it->y;
        if (dy > tol || dy < -tol) continue;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d > tol) continue;
        const float g = Gap(directionOf(i), it->dir);
        if (g > angleTol) continue;
        scratch.push_back({Closeness(d, tol, g, angleTol), {static_cast<int>(i), k}});
        if (close.out && !(dx > close.tol || dx < -close.tol) && !(dy > close.tol || dy < -close.tol) &&
            !(d > close.tol) && !(g > close.angleTol))
          room.closeCandidates.push_back({Closeness(d, close.tol, g, close.angleTol), {static_cast<int>(i), k}});
      }
    }
  }
  for (Pairing* pairing : {out, close.out}) {
    if (!pairing) continue;
    if (pairing == close.out) std::swap(room.candidates, room.closeCandidates);
    pairing->pairs.clear();
    pairing->soft = 0;
    pairing->close.clear();
    room.usedA.assign(a.size(), 0);
    room.usedB.assign(b.size(), 0);
    TakeClosestFirst(a, b, room, pairing);
  }
}

void PairMoved(const std::vector<Point>& moved, const std::vector<Point>& b, float anchorX, float anchorY,
               float baseTol, float growth, float angleTol, Pairing* out, Scratch& room, AlsoClose close = {}) {
  PairMovedBy(
      moved, b, anchorX, anchorY, baseTol, growth, angleTol, [&](size_t i) { return moved[i].dir; }, out, room, close);
}

void PairUp(const std::vector<Point>& a, const std::vector<Point>& b, const Affine& t, float anchorX, float anchorY,
            float baseTol, float growth, float angleTol, Pairing* out, Scratch& room, AlsoClose close = {}) {
  std::vector<Point>& moved = room.moved;
  moved.resize(a.size());
  if (t.rigid) {
    for (size_t i = 0; i < a.size(); ++i) {
      t.Apply(a[i].x, a[i].y, &moved[i].x, &moved[i].y);
      moved[i].dir = t.Direction(a[i].dir);
      moved[i].fork = a[i].fork;
    }
    PairMoved(moved, b, anchorX, anchorY, baseTol, growth, angleTol, out, room, close);
    return;
  }
  // A stretched direction costs an arc tangent: turned only when asked for;
  // the others stay unknown (NaN).
  for (size_t i = 0; i < a.size(); ++i) {
    t.Apply(a[i].x, a[i].y, &moved[i].x, &moved[i].y);
    moved[i].dir = std::numeric_limits<float>::quiet_NaN();
    moved[i].fork = a[i].fork;
  }
  auto directionOf = [&](size_t i) {
    float& dir = moved[i].dir;
    if (std::isnan(dir)) dir = t.Direction(a[i].dir, room.cosA[i], room.sinA[i]);
    return dir;
  };
  PairMovedBy(moved, b, anchorX, anchorY, baseTol, growth, angleTol, directionOf, out, room, close);
}

// Skin pulled one way here and another there leaves each pair of the best
// alignment a little off, and alike nearby. Each minutia of A is looked for
// again where its nearest paired neighbours say the skin carried it, with the
// same close tolerance; kept when it pairs more.
void FollowTheSkin(const std::vector<Point>& a, const std::vector<Point>& b, const Affine& t, float tol, float angleTol,
                   Pairing* best, Scratch& scratch) {
  if (best->pairs.size() < static_cast<size_t>(kWarpMinPairs)) return;
  std::vector<Point> aligned(a.size()), moved(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    t.Apply(a[i].x, a[i].y, &aligned[i].x, &aligned[i].y);
    aligned[i].dir = t.Direction(a[i].dir, scratch.cosA[i], scratch.sinA[i]);
    aligned[i].fork = a[i].fork;
  }
  Pairing current = *best, next;
  std::vector<std::pair<float, int>> near;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < a.size(); ++i) {
      near.clear();
      for (size_t p = 0; p < current.pairs.size(); ++p) {
        const Point& m = aligned[current.pairs[p].first];
        const float dx = m.x - aligned[i].x, dy = m.y - aligned[i].y;
        const float d2 = dx * dx + dy * dy;
        if (d2 <= kWarpReach * kWarpReach) near.emplace_back(d2, static_cast<int>(p));
      }
      const size_t k = std::min<size_t>(near.size(), kWarpNeighbours);
      std::partial_sort(near.begin(), near.begin() + k, near.end());
      float rx[kWarpNeighbours], ry[kWarpNeighbours];
      float sx = 0, sy = 0;
      for (size_t n = 0; n < k; ++n) {
        const auto& pr = current.pairs[near[n].second];
        rx[n] = b[pr.second].x - aligned[pr.first].x;
        ry[n] = b[pr.second].y - aligned[pr.first].y;
        sx += rx[n];
        sy += ry[n];
      }
      moved[i] = aligned[i];
      // A shift is believed only where enough pairs agree on it: chance
      // pairs lie anywhere within the tolerance, pulled skin moves its
      // neighbours alike.
      if (k < static_cast<size_t>(kWarpNeighbours)) continue;
      sx /= k;
      sy /= k;
      bool alike = true;
      for (size_t n = 0; n < k; ++n) alike = alike && Length(rx[n] - sx, ry[n] - sy) <= kWarpAgreement;
      if (!alike) continue;
      moved[i].x += sx;
      moved[i].y += sy;
    }
    PairMoved(moved, b, 0, 0, tol, 0.0f, angleTol, &next, scratch);
    if (next.pairs.size() <= current.pairs.size()) break;
    current = next;
  }
  if (current.pairs.size() > best->pairs.size()) *best = current;
}

// Far from where the pairs lie, skin stretched by pressure carries minutiae
// past the close tolerance, and not alike with their neighbours (following
// the skin misses them). There a minutia left unpaired pairs up to
// kStretchTol off when its neighbourhood agrees: further pairing everywhere,
// or without that check, lets strangers of one ridge flow pair as much.
constexpr float kStretchTol = 14.0f;
constexpr float kStretchLikeness = 0.3f;  // of LocalSimilarity
constexpr float kStretchFrom = 80.0f;     // pixels from the centre of the pairs

void PairStretched(const std::vector<Point>& a, const std::vector<Point>& b, const std::vector<Local>& la,
                   const std::vector<Local>& lb, const Affine& t, float angleTol, Pairing* best, Scratch& room) {
  if (best->pairs.empty()) return;
  std::vector<uint8_t>& usedA = room.usedA;
  std::vector<uint8_t>& usedB = room.usedB;
  usedA.assign(a.size(), 0);
  usedB.assign(b.size(), 0);
  float cx = 0, cy = 0;
  for (const auto& p : best->pairs) {
    usedA[p.first] = usedB[p.second] = 1;
    cx += b[p.second].x;
    cy += b[p.second].y;
  }
  cx /= static_cast<float>(best->pairs.size());
  cy /= static_cast<float>(best->pairs.size());
  auto& found = room.candidates;
  found.clear();
  for (size_t i = 0; i < a.size(); ++i) {
    if (usedA[i]) continue;
    float x, y;
    t.Apply(a[i].x, a[i].y, &x, &y);
    if (Length(x - cx, y - cy) < kStretchFrom) continue;
    const float dir = t.Direction(a[i].dir, room.cosA[i], room.sinA[i]);
    auto k0 = std::lower_bound(b.begin(), b.end(), x - kStretchTol, [](const Point& p, float v) { return p.x < v; });
    for (auto it = k0; it != b.end() && it->x <= x + kStretchTol; ++it) {
      const size_t k = static_cast<size_t>(it - b.begin());
      if (usedB[k]) continue;
      const float d = Length(x - it->x, y - it->y);
      if (d > kStretchTol) continue;
      const float g = Gap(dir, it->dir);
      if (g > angleTol) continue;
      if (LocalSimilarity(la[i], lb[k], kStretchLikeness) < kStretchLikeness) continue;
      found.push_back({Closeness(d, kStretchTol, g, angleTol), {static_cast<int>(i), static_cast<int>(k)}});
    }
  }
  TakeClosestFirst(a, b, room, best);
}

// Skin pressed unevenly turns and carries a stretch of minutiae past the
// close tolerance, where too few pairs nearby agree on one shift for
// following the skin. A pair whose surroundings agree well (an anchor) shows
// how the skin lies there: its own turn and place. Each of the anchor's
// neighbours in A takes the best fitting of its neighbours in B, as the
// likeness does, and two left unpaired pair when the anchor's turn and place
// carry the one within the close tolerance of the other, they lie at most
// kAnchoredTol apart under the alignment, and their own surroundings agree
// too. Strangers' chance pairs seldom reach the anchor's likeness, and a
// chance partner seldom lies where the anchor says and agrees around itself.
constexpr float kAnchorLikeness = 0.4f;    // of LocalSimilarity
constexpr float kAnchoredLikeness = 0.3f;  // of LocalSimilarity
constexpr float kAnchoredTol = 15.0f;      // pixels
constexpr size_t kAnchorMinPairs = 5;

void PairByAnchors(const std::vector<Point>& a, const std::vector<Point>& b, const std::vector<Local>& la,
                   const std::vector<Local>& lb, const Affine& t, float tol, float angleTol, Pairing* best,
                   Scratch& room) {
  if (best->pairs.size() < kAnchorMinPairs) return;
  std::vector<uint8_t>& usedA = room.usedA;
  std::vector<uint8_t>& usedB = room.usedB;
  usedA.assign(a.size(), 0);
  usedB.assign(b.size(), 0);
  for (const auto& p : best->pairs) usedA[p.first] = usedB[p.second] = 1;
  auto& found = room.candidates;
  found.clear();
  for (const auto& anchor : best->pairs) {
    const Local& lA = la[anchor.first];
    const Local& lB = lb[anchor.second];
    if (LocalSimilarity(lA, lB, kAnchorLikeness) < kAnchorLikeness) continue;
    const Point& pa = a[anchor.first];
    const Point& pb = b[anchor.second];
    const float turn = pb.dir - pa.dir;
    const float cosTurn = std::cos(turn), sinTurn = std::sin(turn);
    bool taken[kNeighbours] = {};
    for (int e = 0; e < lA.count; ++e) {
      int fits = -1;
      float bestFit = 0;
      for (int f = 0; f < lB.count; ++f) {
        if (taken[f]) continue;
        const float fit = NeighbourFit(lA.nb[e], lB.nb[f]);
        if (fit > bestFit) {
          bestFit = fit;
          fits = f;
        }
      }
      if (fits < 0) continue;
      taken[fits] = true;
      const int i = lA.index[e], k = lB.index[fits];
      if (usedA[i] || usedB[k]) continue;
      const float dx = a[i].x - pa.x, dy = a[i].y - pa.y;
      if (Length(pb.x + cosTurn * dx - sinTurn * dy - b[k].x, pb.y + sinTurn * dx + cosTurn * dy - b[k].y) > tol)
        continue;
      float x, y;
      t.Apply(a[i].x, a[i].y, &x, &y);
      const float d = Length(x - b[k].x, y - b[k].y);
      if (d > kAnchoredTol) continue;
      const float g = Gap(t.Direction(a[i].dir, room.cosA[i], room.sinA[i]), b[k].dir);
      if (g > angleTol) continue;
      if (LocalSimilarity(la[i], lb[k], kAnchoredLikeness) < kAnchoredLikeness) continue;
      found.push_back({Closeness(d, kAnchoredTol, g, angleTol), {i, k}});
    }
  }
  TakeClosestFirst(a, b, room, best);
}

// Rotation and shift that best carry the paired A points onto B.
bool FitRigid(const std::vector<Point>& a, const std::vector<Point>& b, const Pairs& pairs, Affine* t) {
  if (pairs.size() < 2) return false;
  double ax = 0, ay = 0, bx = 0, by = 0;
  for (const auto& p : pairs) {
    ax += a[p.first].x;
    ay += a[p.first].y;
    bx += b[p.second].x;
    by += b[p.second].y;
  }
  const double n = static_cast<double>(pairs.size());
  ax /= n;
  ay /= n;
  bx /= n;
  by /= n;
  double sxx = 0, sxy = 0;
  for (const auto& p : pairs) {
    const double px = a[p.first].x - ax, py = a[p.first].y - ay;
    const double qx = b[p.second].x - bx, qy = b[p.second].y - by;
    sxx += px * qx + py * qy;
    sxy += px * qy - py * qx;
  }
  const double rot = std::atan2(sxy, sxx);
  if (std::fabs(rot) > kMaxRotation) return false;
  *t = Rigid(static_cast<float>(rot), static_cast<float>(ax), static_cast<float>(ay), bx, by);
  return true;
}

// Least-squares affine map of the pairs, kept only when it stays close to a
// turn with a mild stretch (what swipes of one finger differ by).
bool FitAffine(const std::vector<Point>& a, const std::vector<Point>& b, const Pairs& pairs, Affine* t) {
  if (pairs.size() < 5) return false;
  double s[3][3] = {}, rx[3] = {}, ry[3] = {};
  for (const auto& p : pairs) {
    const double v[3] = {a[p.first].x, a[p.first].y, 1.0};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) s[i][j] += v[i] * v[j];
      rx[i] += v[i] * b[p.second].x;
      ry[i] += v[i] * b[p.second].y;
    }
  }
  const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                     s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                     s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  if (std::fabs(det) < 1e-6) return false;
  auto solve = [&](const double r[3], double out[3]) {
    for (int col = 0; col < 3; ++col) {
      double m[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = j == col ? r[i] : s[i][j];
      out[col] =
          (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
          det;
    }
  };
  double px[3], py[3];
  solve(rx, px);
  solve(ry, py);
  Affine f;
  f.a = px[0];
  f.b = px[1];
  f.tx = px[2];
  f.c = py[0];
  f.d = py[1];
  f.ty = py[2];
  const double sx = std::hypot(f.a, f.c), sy = std::hypot(f.b, f.d);
  const double shear = std::fabs(f.a * f.b + f.c * f.d) / (sx * sy);
  if (sx < 0.9 || sx > 1.12 || sy < 0.85 || sy > 1.2 || shear > 0.2 || f.a * f.d - f.b * f.c <= 0) return false;
  if (std::fabs(f.Rotation()) > kMaxRotation) return false;
  *t = f;
  return true;
}

bool InsideInner(const TemplateData& t, float x, float y) {
  if (x < 0 || y < 0) return false;
  const int cx = static_cast<int>(x) / kCellSize, cy = static_cast<int>(y) / kCellSize;
  return t.CellValid(cx, cy) && t.CellValid(cx - 1, cy) && t.CellValid(cx + 1, cy) && t.CellValid(cx, cy - 1) &&
         t.CellValid(cx, cy + 1);
}

// Cells of `t` by how far inside its print they lie: 1 = one of its 8
// neighbours is missing, 2 = all 8 are there but one of the ring beyond is
// not, 3 = deeper; 0 = no cell.
std::vector<uint8_t> RimDepths(const TemplateData& t) {
  const int cols = t.cellCols, rows = t.cellRows;
  std::vector<uint8_t> depth(static_cast<size_t>(cols) * rows, 0);
  for (int cy = 0; cy < rows; ++cy) {
    for (int cx = 0; cx < cols; ++cx) depth[cy * cols + cx] = t.CellValid(cx, cy);
  }
  // Two rounds: a cell whose 8 neighbours all reach this round's depth goes
  // one deeper.
  for (uint8_t round = 1; round <= 2; ++round) {
    std::vector<uint8_t> next = depth;
    for (int cy = 0; cy < rows; ++cy) {
      for (int cx = 0; cx < cols; ++cx) {
        if (depth[cy * cols + cx] != round) continue;
        bool inside = true;
        for (int j = -1; j <= 1 && inside; ++j) {
          for (int i = -1; i <= 1 && inside; ++i) {
            const int x = cx + i, y = cy + j;
            inside = x >= 0 && y >= 0 && x < cols && y < rows && depth[y * cols + x] >= round;
          }
        }
        if (inside) next[cy * cols + cx] = round + 1;
      }
    }
    depth.swap(next);
  }
  return depth;
}

// How far a minutia counts in the share of pairs where it lands on the
// other print: the other's extraction keeps no minutiae on its outermost
// blocks and few near them, so a partner there is often missing, for a
// finger's swipes as for strangers'. A minutia there, paired or not, counts
// less.
float OtherRimWeight(const TemplateData& t, const std::vector<uint8_t>& depth, float x, float y) {
  if (x < 0 || y < 0) return 0.5f;
  const int cx = static_cast<int>(x) / kCellSize, cy = static_cast<int>(y) / kCellSize;
  const int d = cx < t.cellCols && cy < t.cellRows ? depth[cy * t.cellCols + cx] : 0;
  return d <= 1 ? 0.5f : d == 2 ? 0.8f : 1.0f;
}

struct FlowComparison {
  int cells = 0;        // orientation cells seen in both
  float gap = kPi / 2;  // mean ridge-direction difference there, each cell's capped, radians
  float periodGap = 1;  // median ridge-period difference there, as a share of B's period
};

// The ridge flow and period of A carried by `t` against B's, over the cells
// both see (`inv` carries B back onto A).
FlowComparison CompareFlow(const TemplateData& ta, const TemplateData& tb, const Affine& t, const Affine& inv) {
  constexpr float kCap = kFlowCellGapCap * kPi / 180.0f;
  FlowComparison out;
  double gap = 0;
  std::vector<float> periodGaps;
  periodGaps.reserve(static_cast<size_t>(tb.cellCols) * tb.cellRows);
  const double stretch = std::sqrt(std::fabs(t.a * t.d - t.b * t.c));
  // A's cell directions turned, by their stored degree (NaN until asked for).
  float turned[256];
  std::fill(std::begin(turned), std::end(turned), std::numeric_limits<float>::quiet_NaN());
  for (int cy = 0; cy < tb.cellRows; ++cy) {
    for (int cx = 0; cx < tb.cellCols; ++cx) {
      if (!tb.CellValid(cx, cy)) continue;
      float x, y;
      inv.Apply((cx + 0.5f) * kCellSize, (cy + 0.5f) * kCellSize, &x, &y);
      if (x < 0 || y < 0) continue;
      const int ax = static_cast<int>(x) / kCellSize, ay = static_cast<int>(y) / kCellSize;
      if (!ta.CellValid(ax, ay)) continue;
      float& moved = turned[ta.cellOrientation[ay * ta.cellCols + ax]];
      if (std::isnan(moved)) moved = t.Direction(ta.CellAngle(ax, ay));
      gap += std::min(OrientationGap(moved, tb.CellAngle(cx, cy)), kCap);
      ++out.cells;
      const int pa = ta.cellPeriod[ay * ta.cellCols + ax], pb = tb.cellPeriod[cy * tb.cellCols + cx];
      if (pa > 0 && pb > 0) periodGaps.push_back(static_cast<float>(std::fabs(pa * stretch - pb) / pb));
    }
  }
  if (out.cells) out.gap = static_cast<float>(gap / out.cells);
  if (!periodGaps.empty()) {
    const auto middle = periodGaps.begin() + periodGaps.size() / 2;
    std::nth_element(periodGaps.begin(), middle, periodGaps.end());
    out.periodGap = *middle;
  }
  return out;
}

// How likely a minutia is to show again in another swipe of its finger,
// as a weight in the share of pairs: on real prints minutiae of faint skin
// (their stored quality) pair about half as often as clear ones in a
// finger's swipes, while strangers pair them no more often than the rest.
// So leaving them unpaired costs a finger's swipes less, and a stranger
// gains nothing in the share from it.
constexpr float kLeastReliability = 0.3f;

float Reliability(const Minutia& m) { return std::max(m.quality, kLeastReliability); }

std::vector<Point> Points(const TemplateData& t) {
  std::vector<Point> p;
  const size_t n = t.minutiae.size();
  p.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Minutia& m = t.minutiae[i];
    const bool fork = m.kind != MinutiaKind::kEnding;
    p.push_back({m.x, m.y, WrapDirection(fork ? m.direction : m.direction + kPi), Reliability(m), fork});
  }
  return p;
}

// The share of the common area's minutiae that paired, each counted by its
// reliability and by where it lands on the other print (OtherRimWeight),
// seen from both sides (the harmonic mean of the two): a small
// swipe that pairs most of its own few minutiae over a print that has twice
// as many there proves less than the one side suggests. A common area of
// fewer than `floor` minutiae counts as that many, whatever their
// weights: a handful of pairs proves little.
float SharePaired(const std::vector<Point>& a, const std::vector<Point>& b, const std::vector<uint8_t>& insideA,
                  const std::vector<uint8_t>& insideB, const std::vector<float>& rimA, const std::vector<float>& rimB,
                  const Pairs& pairs, float floor) {
  auto side = [&](const std::vector<Point>& p, const std::vector<uint8_t>& inside, bool first) {
    const std::vector<float>& rim = first ? rimA : rimB;
    float common = 0, paired = 0, weighted = 0;
    int count = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!inside[i]) continue;
      common += p[i].reliability * rim[i];
      ++count;
    }
    for (const auto& pr : pairs) {
      const int k = first ? pr.first : pr.second;
      const float kind = a[pr.first].fork == b[pr.second].fork ? 1.0f : kOtherKindWeight;
      const float w = p[k].reliability * rim[k];
      paired += w;  // pairs off the common area count too
      weighted += kind * w;
    }
    const float whole = std::max(common, paired);
    if (whole <= 0) return 0.0f;
    const float counted = static_cast<float>(std::max(count, static_cast<int>(pairs.size())));
    return weighted / whole * std::min(1.0f, counted / floor);
  };
  const float sa = side(a, insideA, true), sb = side(b, insideB, false);
  return sa + sb > 0 ? 2 * sa * sb / (sa + sb) : 0.0f;
}

// How far a pair's surroundings agree, as a weight of the pair: a finger's
// own pairs mostly keep their nearest neighbours where they were (seen from
// the pair: distance, bearing, turn), while a chance pair of two strangers
// of one ridge flow finds a neighbour or two in place at most. Neighbours go
// missing in real swipes, so a pair whose surroundings do not agree still
// counts kLeastNeighbourhood; from a likeness of kFullNeighbourhood on it
// counts in full (1).
constexpr float kLeastNeighbourhood = 0.4f;
constexpr float kFullNeighbourhood = 0.4f;  // of LocalSimilarity

float NeighbourhoodWeight(const Local& a, const Local& b) {
  const float likeness = LocalSimilarity(a, b, 0.0f);
  return kLeastNeighbourhood + (1.0f - kLeastNeighbourhood) * std::min(1.0f, likeness / kFullNeighbourhood);
}

// The pairs as evidence: each counts by how closely it agrees, squared
// (chance pairs spread over the whole tolerance, a finger's own crowd near
// its middle), by its kind and by how far its surroundings agree; and the
// mean weight of the pairs' surroundings, by which the share of pairs is
// taken too (a chance pairing of many minutiae is a pairing of strangers'
// surroundings as well).
struct PairEvidence {
  float count = 0;         // in typical pairs of one finger
  float surroundings = 0;  // mean NeighbourhoodWeight, by kind, 0..1
};

PairEvidence WeighPairs(const std::vector<Point>& a, const std::vector<Point>& b, const std::vector<Local>& la,
                        const std::vector<Local>& lb, const Pairing& pairing) {
  PairEvidence out;
  float kinds = 0, weights = 0;
  for (size_t p = 0; p < pairing.pairs.size(); ++p) {
    const auto& pr = pairing.pairs[p];
    const float kind = a[pr.first].fork == b[pr.second].fork ? 1.0f : kOtherKindWeight;
    const float w = NeighbourhoodWeight(la[pr.first], lb[pr.second]);
    const float close = std::max(pairing.close[p], 0.0f) / kTypicalCloseness;
    out.count += kind * w / kTypicalNeighbourhood * close * close;
    kinds += kind;
    weights += kind * w;
  }
  out.surroundings = kinds > 0 ? weights / kinds : 0.0f;
  return out;
}

// How far the best alignment stands out from the others: a finger's own
// swipes pair under one alignment clearly more than under any unrelated one,
// while strangers of one ridge flow pair about as much by chance under
// several. Another seed's alignment counts as unrelated when it keeps at
// most kRivalKeeps of the final pairs within kRivalReach pixels; the best
// of those, over the best alignment's closeness, costs kRivalCost of the
// evidence per unit above kRivalFree (genuine pairs near the levels mostly
// lie under it, the emulator's and real strangers mostly above).
constexpr float kRivalKeeps = 0.3f;
constexpr float kRivalReach = 10.0f;
constexpr float kRivalFree = 0.5f;
constexpr float kRivalCost = 0.3f;

struct Alignment {
  float soft;
  Affine t;
};

float RivalWeight(const std::vector<Point>& a, const std::vector<Point>& b, const Pairing& best,
                  const std::vector<Alignment>& others) {
  if (best.soft <= 0) return 1.0f;
  float rival = 0;
  for (const Alignment& other : others) {
    if (other.soft <= rival) continue;
    int kept = 0;
    for (const auto& pr : best.pairs) {
      float x, y;
      other.t.Apply(a[pr.first].x, a[pr.first].y, &x, &y);
      kept += Length(x - b[pr.second].x, y - b[pr.second].y) < kRivalReach;
    }
    if (kept <= kRivalKeeps * static_cast<float>(best.pairs.size())) rival = other.soft;
  }
  return 1.0f - kRivalCost * std::max(0.0f, rival / best.soft - kRivalFree);
}

// How much a common area can prove at most: below kWideCommonCells cells
// (a sliver) the evidence counts by the share of that area the two prints
// have in common. On such a sliver strangers of one ridge flow now and then
// pair a handful of minutiae near-exactly, while a finger's own swipes seldom
// overlap so little, and when they do, they pair most of what is there.
float AreaWeight(int commonCells) {
  return std::min(1.0f, static_cast<float>(commonCells) / static_cast<float>(kWideCommonCells));
}

}  // namespace

float ScoreOfEvidence(float pairs) {
  const float s = kScorePerPair * std::max(pairs, 0.0f);
  for (size_t i = 1; i < std::size(kScale); ++i) {
    if (s <= kScale[i].from) {
      const ScalePoint& a = kScale[i - 1];
      const ScalePoint& b = kScale[i];
      return a.to + (b.to - a.to) * (s - a.from) / (b.from - a.from);
    }
  }
  return kScale[std::size(kScale) - 1].to + (s - kScale[std::size(kScale) - 1].from);
}

int MatchTemplates(const TemplateData& ta, const TemplateData& tb, MatchDetail* detail) {
  MatchDetail out;
  const std::vector<Point> a = Points(ta);
  std::vector<Point> b = Points(tb);
  std::sort(b.begin(), b.end(), [](const Point& p, const Point& q) { return p.x < q.x || (p.x == q.x && p.y < q.y); });
  if (a.size() < 3 || b.size() < 3) {
    if (detail) *detail = out;
    return 0;
  }
  const std::vector<Local> la = LocalStructures(a), lb = LocalStructures(b);

  // Seeds: the pairs of minutiae whose surroundings agree best.
  // The kSeeds-th best likeness so far is the floor the others must pass.
  constexpr float kSeedFloor = 0.2f;
  std::vector<std::pair<float, std::pair<int, int>>> seeds;
  std::priority_queue<float, std::vector<float>, std::greater<float>> topSeeds;
  // The sums of fits the floor asks for, by the two structures' neighbours.
  float floor = kSeedFloor;
  float need[2 * kNeighbours + 1];
  for (int n = 0; n <= 2 * kNeighbours; ++n) need[n] = NeededSum(floor, n);
  for (size_t i = 0; i < a.size(); ++i) {
    const Local& li = la[i];
    if (li.count < 2) continue;  // alike with none
    const AlikeTo alike(li);
    for (size_t k = 0; k < b.size(); ++k) {
      if (Gap(a[i].dir, b[k].dir) > kMaxRotation) continue;
      const float s = alike.Likeness(lb[k], need[li.count + lb[k].count]);
      if (s <= kSeedFloor) continue;
      seeds.push_back({-s, {static_cast<int>(i), static_cast<int>(k)}});
      topSeeds.push(s);
      if (topSeeds.size() > kSeeds) topSeeds.pop();
      const float next = topSeeds.size() < kSeeds ? kSeedFloor : topSeeds.top();
      if (next != floor) {
        floor = next;
        for (int n = 0; n <= 2 * kNeighbours; ++n) need[n] = NeededSum(floor, n);
      }
    }
  }
  const size_t keep = std::min<size_t>(seeds.size(), kSeeds);
  std::partial_sort(seeds.begin(), seeds.begin() + keep, seeds.end());
  seeds.resize(keep);

  Scratch scratch;
  scratch.IndexCells(b);
  scratch.cosA.resize(a.size());
  scratch.sinA.resize(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    scratch.cosA[i] = std::cos(a[i].dir);
    scratch.sinA[i] = std::sin(a[i].dir);
  }
  Pairing best;
  Affine bestT;
  bool found = false;
  // Loose tolerances around a seed (its alignment is only as good as one
  // minutia's direction), close ones once the pairs have been fitted.
  constexpr float kSeedTol = 8.0f;
  constexpr float kSeedGrowth = 0.06f;
  constexpr float kSeedAngleTol = 30.0f * kPi / 180.0f;
  constexpr float kFitTol = 8.0f;
  // One minutia's direction in two swipes differs by the extraction's error
  // and the skin's turn, a few degrees; the emulator's strangers of one
  // ridge flow pair many more minutiae at up to 20 degrees than at 16, real
  // fingers' swipes few more.
  constexpr float kFitAngleTol = 16.0f * kPi / 180.0f;
  Pairing loose, p, q;                // kept across the seeds for their room
  std::vector<Alignment> alignments;  // each seed's, for RivalWeight
  alignments.reserve(seeds.size());
  constexpr int kFitRounds = 3;
  for (const auto& seed : seeds) {
    const Point& pa = a[seed.second.first];
    const Point& pb = b[seed.second.second];
    float rot = pb.dir - pa.dir;
    while (rot > kPi) rot -= 2 * kPi;
    while (rot < -kPi) rot += 2 * kPi;
    const Affine seedT = Rigid(rot, pa.x, pa.y, pb.x, pb.y);
    // The loose pairing, and the close one of A as the seed moved it.
    PairUp(a, b, seedT, pb.x, pb.y, kSeedTol, kSeedGrowth, kSeedAngleTol, &loose, scratch, {&p, kFitTol, kFitAngleTol});
    // Refine on what paired loosely: a rigid fit, then mildly stretched
    // ones, each on the pairs of the best fit so far and judged with the
    // close tolerance. A stretched fit moves the far pairs most, so its own
    // pairs can carry a second one further.
    Affine t = seedT;
    const Pairs* basis = &loose.pairs;
    for (int round = 0; round < kFitRounds; ++round) {
      // Another stretched fit will not lift an alignment far behind the
      // best, nor one of a handful of pairs (too few to show a stretch).
      if (round == 2 && (p.pairs.size() < 8 || (found && p.soft < 0.5f * best.soft))) break;
      Affine next;
      const bool fitted = round == 0 ? FitRigid(a, b, *basis, &next) : FitAffine(a, b, *basis, &next);
      if (!fitted) continue;
      PairUp(a, b, next, 0, 0, kFitTol, 0.0f, kFitAngleTol, &q, scratch);
      if (q.soft > p.soft) {
        std::swap(p, q);
        t = next;
      } else if (round > 0) {
        break;  // the next fit would be on the same pairs
      }
      basis = &p.pairs;
    }
    alignments.push_back({p.soft, t});
    if (!found || p.soft > best.soft) {
      best = p;
      bestT = t;
      found = true;
    }
  }
  if (!found) {
    if (detail) *detail = out;
    return 0;
  }

  const size_t aligned = best.pairs.size();
  FollowTheSkin(a, b, bestT, kFitTol, kFitAngleTol, &best, scratch);
  PairStretched(a, b, la, lb, bestT, kFitAngleTol, &best, scratch);
  PairByAnchors(a, b, la, lb, bestT, kFitTol, kFitAngleTol, &best, scratch);
  out.pulled = static_cast<int>(best.pairs.size() - aligned);
  out.pairs = static_cast<int>(best.pairs.size());
  out.closeness = best.soft;
  out.rotation = bestT.Rotation();
  Affine inv;
  std::vector<uint8_t> insideA(a.size(), 0), insideB(b.size(), 0);
  std::vector<float> rimA(a.size(), 1.0f), rimB(b.size(), 1.0f);
  if (bestT.Inverse(&inv)) {
    const std::vector<uint8_t> depthA = RimDepths(ta), depthB = RimDepths(tb);
    float x, y;
    for (size_t i = 0; i < a.size(); ++i) {
      bestT.Apply(a[i].x, a[i].y, &x, &y);
      rimA[i] = OtherRimWeight(tb, depthB, x, y);
      insideA[i] = InsideInner(tb, x, y);
      out.overlapA += insideA[i];
    }
    for (size_t k = 0; k < b.size(); ++k) {
      inv.Apply(b[k].x, b[k].y, &x, &y);
      rimB[k] = OtherRimWeight(ta, depthA, x, y);
      insideB[k] = InsideInner(ta, x, y);
      out.overlapB += insideB[k];
    }
    const FlowComparison flows = CompareFlow(ta, tb, bestT, inv);
    out.overlapCells = flows.cells;
    out.flowGap = flows.gap;
    out.periodGap = flows.periodGap;
  }
  // Paired minutiae, each weighed by its closeness and its surroundings
  // (WeighPairs), discounted by the share of the common area's minutiae
  // left unpaired, weighed alike (to the power 1.5: a chance alignment pairs
  // few of many), and by any disagreement of the ridge flow and, above an
  // enrolment pair's agreement, of the ridge period there; a sliver of
  // common area proves less (AreaWeight), and so does an alignment that
  // another, unrelated one nearly equals (RivalWeight); periods that agree
  // closely prove more (kPeriodAgreement).
  const PairEvidence weighed = WeighPairs(a, b, la, lb, best);
  const float leastCommon = out.overlapCells >= kWideCommonCells ? kMinCommonWide : kMinCommon;
  // The share against what two swipes of one finger that pair everything
  // typically show (their pairs' surroundings do not all agree either).
  out.share = SharePaired(a, b, insideA, insideB, rimA, rimB, best.pairs, leastCommon);
  const float share = out.share * weighed.surroundings / kTypicalNeighbourhood;
  const float flowDegrees = out.flowGap * 180.0f / kPi;
  const float flow = out.overlapCells >= kMinCommonCells
                         ? std::clamp((kFlowGapZero - flowDegrees) / (kFlowGapZero - kFlowGapFull), 0.0f, 1.0f)
                         : 0.0f;
  const float evidence = weighed.count * share * std::sqrt(share) * flow * AreaWeight(out.overlapCells) *
                         RivalWeight(a, b, best, alignments);
  const float period = std::clamp((kPeriodGapZero - out.periodGap) / (kPeriodGapZero - kPeriodGapFull), 0.0f, 1.0f);
  const float withoutPeriods = kWithoutPeriods / kScorePerPair;
  const float agreement =
      1.0f + (kPeriodAgreement - 1.0f) *
                 std::clamp((kPeriodGapFull - out.periodGap) / (kPeriodGapFull - kPeriodGapSame), 0.0f, 1.0f);
  out.evidence = std::max(evidence * period, std::min(evidence, withoutPeriods)) * agreement;
  out.raw = ScoreOfEvidence(out.evidence);
  out.score = static_cast<int>(std::lround(out.raw));
  if (detail) *detail = out;
  return out.score;
}

}  // namespace vqfp
