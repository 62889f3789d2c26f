#include "matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace vqfp {

namespace {

// A swipe runs along the sensor, yet a finger put on crooked turns by tens
// of degrees; the local descriptions and the ridge flow keep the wider
// search from pairing strangers.
constexpr float kMaxRotation = 60.0f * kPi / 180.0f;

constexpr float kScorePerPair = 1.3f;
// Above an enrolment pair's agreement the scale follows the strangers' tail
// (see ScoreOfEvidence). One score step per 1.3 minutiae beyond the last
// point.
struct ScalePoint {
  float from, to;
};
constexpr ScalePoint kScale[] = {{0.0f, 0.0f}, {2.5f, 2.5f}, {3.25f, 4.5f}, {5.0f, 6.5f}, {6.25f, 8.5f}};
// Ridge flow: a mean difference up to kFlowGapFull degrees over the common
// area is what two swipes of one finger show; at kFlowGapZero the flows
// plainly differ. Fewer common cells than kMinCommonCells (16 x 16 pixels
// each) leave too little to compare.
constexpr float kFlowGapFull = 10.0f;
constexpr float kFlowGapZero = 30.0f;
constexpr int kMinCommonCells = 20;

struct Point {
  float x, y, dir;
  float q;
};

// Into (-pi, pi].
float Signed(float a) {
  while (a > kPi) a -= 2 * kPi;
  while (a <= -kPi) a += 2 * kPi;
  return a;
}

// Local description of a minutia: its neighbours within kReach, drawn into
// a cylinder turned with the minutia (kCells x kCells places across, kLayers
// layers of the neighbours' direction relative to it), one bit a cell: "a
// neighbour of about this direction lies about here". Places outside the
// print are unknown, so two descriptions are compared only where both
// swipes saw skin. Being relative to the minutia, a description does not
// change when the print turns or moves, and only a little when the skin is
// pulled, which a whole-print alignment does not forgive.
constexpr float kReach = 70.0f;
constexpr int kCells = 8;
constexpr int kLayers = 6;
constexpr float kCellStep = 2 * kReach / kCells;
constexpr float kSpread = 28.0f / 3.0f;         // of a neighbour's place, pixels
constexpr float kDirSpread = 2 * kPi / 9;       // of its direction, radians
constexpr float kCellOn = 0.4f;                 // summed closeness that sets a cell
constexpr float kMinKnownShare = 0.55f;         // of a description's places inside the print
constexpr float kMinCommonShare = 0.5f;         // of its places both descriptions know
constexpr float kMaxDirectionGap = 0.5f * kPi;  // minutiae turned further apart are not compared
constexpr int kMinNeighbours = 2;
constexpr float kWindow = 2.5f;  // spreads around a neighbour that are drawn

struct Cylinder {
  uint64_t known = 0;  // places inside the reach and the print
  uint64_t layer[kLayers] = {};
  bool valid = false;
};

int Bits(uint64_t v) {
  // (no popcount instruction is assumed on the target)
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

struct CylinderGrid {
  float u[kCells * kCells], v[kCells * kCells];
  uint64_t inside = 0;
  int insideCount = 0;
  CylinderGrid() {
    for (int j = 0; j < kCells; ++j) {
      for (int i = 0; i < kCells; ++i) {
        const int c = j * kCells + i;
        u[c] = (i - 0.5f * (kCells - 1)) * kCellStep;
        v[c] = (j - 0.5f * (kCells - 1)) * kCellStep;
        if (u[c] * u[c] + v[c] * v[c] <= kReach * kReach) {
          inside |= uint64_t{1} << c;
          ++insideCount;
        }
      }
    }
  }
};

const CylinderGrid& Grid() {
  static const CylinderGrid grid;
  return grid;
}

// Weight of each layer for a neighbour turned by k 256ths of a circle.
struct LayerTable {
  float weight[256][kLayers];
  LayerTable() {
    for (int t = 0; t < 256; ++t) {
      const float turn = Signed(t * kPi / 128);
      for (int k = 0; k < kLayers; ++k) {
        const float gap = Signed(turn - (-kPi + (k + 0.5f) * 2 * kPi / kLayers));
        weight[t][k] = std::exp(-gap * gap / (2 * kDirSpread * kDirSpread));
      }
    }
  }
};

const LayerTable& Layers() {
  static const LayerTable table;
  return table;
}

std::vector<Cylinder> Cylinders(const std::vector<Point>& p, const TemplateData& t) {
  const CylinderGrid& g = Grid();
  std::vector<Cylinder> out(p.size());
  constexpr float kNear = kReach + kWindow * kSpread;
  float value[kCells * kCells][kLayers];
  for (size_t m = 0; m < p.size(); ++m) {
    const float cs = std::cos(p[m].dir), sn = std::sin(p[m].dir);
    Cylinder& cyl = out[m];
    for (int c = 0; c < kCells * kCells; ++c) {
      if (!(g.inside >> c & 1)) continue;
      const float x = p[m].x + g.u[c] * cs - g.v[c] * sn;
      const float y = p[m].y + g.u[c] * sn + g.v[c] * cs;
      if (x < 0 || y < 0) continue;
      if (t.CellValid(static_cast<int>(x) / kCellSize, static_cast<int>(y) / kCellSize)) {
        cyl.known |= uint64_t{1} << c;
      }
    }
    if (Bits(cyl.known) < kMinKnownShare * g.insideCount) continue;
    std::fill(&value[0][0], &value[0][0] + kCells * kCells * kLayers, 0.0f);
    int neighbours = 0;
    for (size_t n = 0; n < p.size(); ++n) {
      if (n == m) continue;
      const float dx = p[n].x - p[m].x, dy = p[n].y - p[m].y;
      if (std::fabs(dx) > kNear || std::fabs(dy) > kNear) continue;
      const float d2 = dx * dx + dy * dy;
      if (d2 > kNear * kNear) continue;
      if (d2 <= kReach * kReach) ++neighbours;
      const float u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
      const float turn = Signed(p[n].dir - p[m].dir);
      // Directions are stored in 256 steps: the layers' weights come from a table.
      const float* dirWeight = Layers().weight[static_cast<int>(std::lround(turn * 128 / kPi)) & 255];
      // Only the places within three spreads of the neighbour; the spread is
      // the same across and along.
      const int i0 = std::max(0, static_cast<int>(std::floor((u - kWindow * kSpread) / kCellStep + 0.5f * kCells)));
      const int i1 =
          std::min(kCells - 1, static_cast<int>(std::floor((u + kWindow * kSpread) / kCellStep + 0.5f * kCells)));
      const int j0 = std::max(0, static_cast<int>(std::floor((v - kWindow * kSpread) / kCellStep + 0.5f * kCells)));
      const int j1 =
          std::min(kCells - 1, static_cast<int>(std::floor((v + kWindow * kSpread) / kCellStep + 0.5f * kCells)));
      float across[kCells], along[kCells];
      for (int i = i0; i <= i1; ++i) {
        const float du = (i - 0.5f * (kCells - 1)) * kCellStep - u;
        across[i] = std::exp(-du * du / (2 * kSpread * kSpread));
      }
      for (int j = j0; j <= j1; ++j) {
        const float dv = (j - 0.5f * (kCells - 1)) * kCellStep - v;
        along[j] = std::exp(-dv * dv / (2 * kSpread * kSpread));
      }
      for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
          const float place = across[i] * along[j];
          float* cell = value[j * kCells + i];
          for (int k = 0; k < kLayers; ++k) cell[k] += place * dirWeight[k];
        }
      }
    }
    if (neighbours < kMinNeighbours) continue;
    for (int c = 0; c < kCells * kCells; ++c) {
      if (!(cyl.known >> c & 1)) continue;
      for (int k = 0; k < kLayers; ++k) {
        if (value[c][k] > kCellOn) cyl.layer[k] |= uint64_t{1} << c;
      }
    }
    cyl.valid = true;
  }
  return out;
}

// 1 for the same surroundings, 0 for nothing in common; compared over the
// places both know.
float CylinderSimilarity(const Cylinder& a, const Cylinder& b) {
  const uint64_t both = a.known & b.known;
  if (Bits(both) < kMinCommonShare * Grid().insideCount) return 0;
  int na = 0, nb = 0, nx = 0;
  for (int k = 0; k < kLayers; ++k) {
    const uint64_t ma = a.layer[k] & both, mb = b.layer[k] & both;
    na += Bits(ma);
    nb += Bits(mb);
    nx += Bits(ma ^ mb);
  }
  if (na + nb == 0) return 0;
  return 1.0f -
         std::sqrt(static_cast<float>(nx)) / (std::sqrt(static_cast<float>(na)) + std::sqrt(static_cast<float>(nb)));
}

// Pairing by likeness: pairs less alike are not considered; at most
// kCandidates pairs go on to the geometric check.
constexpr float kMinSimilarity = 0.2f;
constexpr size_t kCandidates = 48;
constexpr size_t kSorted = 600;
constexpr int kRelaxRounds = 5;
constexpr float kKeep = 0.5f;  // of a pair's own say in each round
constexpr size_t kStarts = 6;  // best supported pairs a consistent set is grown from
constexpr float kAgreeShare = 0.75f;
// Likeness of the best supported descriptions (after the neighbours' say)
// from which two swipes count as of one finger in full.
constexpr float kLocalFull = 0.1f;  // of the set's pairs a newcomer must agree with

// x' = a x + b y + tx, y' = c x + d y + ty
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  void Apply(float x, float y, float* ox, float* oy) const {
    *ox = static_cast<float>(a * x + b * y + tx);
    *oy = static_cast<float>(c * x + d * y + ty);
  }
  float Direction(float dir) const {
    const double cx = std::cos(dir), cy = std::sin(dir);
    return WrapDirection(static_cast<float>(std::atan2(c * cx + d * cy, a * cx + b * cy)));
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

Affine Rigid(float rotation, float fromX, float fromY, float toX, float toY) {
  Affine t;
  t.a = std::cos(rotation);
  t.b = -std::sin(rotation);
  t.c = std::sin(rotation);
  t.d = std::cos(rotation);
  t.tx = toX - (t.a * fromX + t.b * fromY);
  t.ty = toY - (t.c * fromX + t.d * fromY);
  return t;
}

using Pairs = std::vector<std::pair<int, int>>;

struct Pairing {
  Pairs pairs;
  float soft = 0;  // sum over pairs of how closely they agree, 0..1 each
};

// Greedy one-to-one pairing of the transformed A with B: closest first.
// Tolerance grows with the distance from `anchor` (where the alignment is
// exact) when `growth` is set.
void PairUp(const std::vector<Point>& a, const std::vector<Point>& b, const Affine& t, float anchorX, float anchorY,
            float baseTol, float growth, float angleTol, Pairing* out,
            std::vector<std::pair<float, std::pair<int, int>>>& scratch, std::vector<Point>& moved) {
  moved.resize(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    t.Apply(a[i].x, a[i].y, &moved[i].x, &moved[i].y);
    moved[i].dir = t.Direction(a[i].dir);
  }
  const float maxTol = baseTol + growth * 600.0f;
  scratch.clear();
  // B is in order of x: only the B points within reach across are looked at.
  for (size_t i = 0; i < a.size(); ++i) {
    const Point& m = moved[i];
    auto k0 = std::lower_bound(b.begin(), b.end(), m.x - maxTol, [](const Point& p, float x) { return p.x < x; });
    for (auto it = k0; it != b.end() && it->x <= m.x + maxTol; ++it) {
      const size_t k = static_cast<size_t>(it - b.begin());
      const float tol = growth > 0 ? baseTol + growth * std::hypot(b[k].x - anchorX, b[k].y - anchorY) : baseTol;
      const float dx = m.x - b[k].x;
      if (dx > tol || dx < -tol) continue;
      const float dy = m.y - b[k].y;
      if (dy > tol || dy < -tol) continue;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (d > tol) continue;
      const float g = DirectionGap(m.dir, b[k].dir);
      if (g > angleTol) continue;
      scratch.push_back({0.5f * (d / tol + g / angleTol), {static_cast<int>(i), static_cast<int>(k)}});
    }
  }
  std::sort(scratch.begin(), scratch.end());
  out->pairs.clear();
  out->soft = 0;
  std::vector<uint8_t> usedA(a.size(), 0), usedB(b.size(), 0);
  for (const auto& c : scratch) {
    const int i = c.second.first, k = c.second.second;
    if (usedA[i] || usedB[k]) continue;
    usedA[i] = usedB[k] = 1;
    out->pairs.push_back(c.second);
    out->soft += 1.0f - c.first;
  }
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
  *t = Rigid(static_cast<float>(rot), static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(bx),
             static_cast<float>(by));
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

std::vector<Point> Points(const TemplateData& t) {
  std::vector<Point> p;
  const size_t n = t.minutiae.size();
  p.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Minutia& m = t.minutiae[i];
    p.push_back({m.x, m.y, m.direction, m.quality});
  }
  return p;
}

// 1 at v = mean, falling towards 0 past it as `steep` (negative: falls
// with v) says.
float Sigmoid(float v, float mean, float steep) { return 1.0f / (1.0f + std::exp(-steep * (v - mean))); }

struct Candidate {
  int a, b;
  float similarity;  // of the two descriptions
  float support;     // after the neighbours' say
};

// How well two pairs of minutiae keep their distance, relative directions
// and bearings to each other: 1 when as on one finger. Distance is forgiven
// in proportion (skin stretches).
struct PairGeometry {
  const std::vector<Point>& a;
  const std::vector<Point>& b;

  void Figures(const Candidate& s, const Candidate& t, float* distance, float* turn, float* bearing) const {
    const Point &a1 = a[s.a], &a2 = a[t.a], &b1 = b[s.b], &b2 = b[t.b];
    const float da = std::hypot(a2.x - a1.x, a2.y - a1.y), db = std::hypot(b2.x - b1.x, b2.y - b1.y);
    *distance = std::fabs(da - db) / (1.0f + 0.04f * 0.5f * (da + db));
    *turn = std::fabs(Signed(Signed(a2.dir - a1.dir) - Signed(b2.dir - b1.dir)));
    const float ra = Signed(std::atan2(a2.y - a1.y, a2.x - a1.x) - a1.dir);
    const float rb = Signed(std::atan2(b2.y - b1.y, b2.x - b1.x) - b1.dir);
    *bearing = std::fabs(Signed(ra - rb));
  }
  float Compatibility(const Candidate& s, const Candidate& t) const {
    float d, turn, bearing;
    Figures(s, t, &d, &turn, &bearing);
    return Sigmoid(d, 5.0f, -1.6f) * Sigmoid(turn, kPi / 12, -30.0f) * Sigmoid(bearing, kPi / 12, -30.0f);
  }
  bool Agree(const Candidate& s, const Candidate& t) const {
    float d, turn, bearing;
    Figures(s, t, &d, &turn, &bearing);
    constexpr float kTurn = 25.0f * kPi / 180.0f;
    return d <= 8.0f && turn <= kTurn && bearing <= kTurn;
  }
};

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
  const std::vector<Cylinder> ca = Cylinders(a, ta), cb = Cylinders(b, tb);

  // Pairs of minutiae whose surroundings look alike, each minutia in one
  // pair at most, the most alike first.
  std::vector<Candidate> all;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!ca[i].valid) continue;
    for (size_t k = 0; k < b.size(); ++k) {
      if (!cb[k].valid || DirectionGap(a[i].dir, b[k].dir) > kMaxDirectionGap) continue;
      const float s = CylinderSimilarity(ca[i], cb[k]);
      if (s > kMinSimilarity) all.push_back({static_cast<int>(i), static_cast<int>(k), s, s});
    }
  }
  const auto moreAlike = [](const Candidate& x, const Candidate& y) { return x.similarity > y.similarity; };
  // (the assignment below rarely looks past the first few hundred)
  if (all.size() > kSorted) {
    std::nth_element(all.begin(), all.begin() + kSorted, all.end(), moreAlike);
    all.resize(kSorted);
  }
  std::sort(all.begin(), all.end(), moreAlike);
  std::vector<Candidate> cand;
  {
    std::vector<uint8_t> usedA(a.size(), 0), usedB(b.size(), 0);
    for (const Candidate& c : all) {
      if (usedA[c.a] || usedB[c.b]) continue;
      usedA[c.a] = usedB[c.b] = 1;
      cand.push_back(c);
      if (cand.size() == kCandidates) break;
    }
  }
  const size_t n = cand.size();
  if (n < 2) {
    if (detail) *detail = out;
    return 0;
  }

  // Each pair's likeness, revised a few times by how well the other pairs
  // agree with it in geometry: a chance likeness finds no support.
  const PairGeometry geometry{a, b};
  std::vector<float> rho(n * n, 0.0f);
  for (size_t s = 0; s < n; ++s) {
    for (size_t t = s + 1; t < n; ++t) rho[s * n + t] = rho[t * n + s] = geometry.Compatibility(cand[s], cand[t]);
  }
  std::vector<float> next(n);
  for (int round = 0; round < kRelaxRounds; ++round) {
    for (size_t s = 0; s < n; ++s) {
      float sum = 0;
      for (size_t t = 0; t < n; ++t) sum += rho[s * n + t] * cand[t].support;
      next[s] = kKeep * cand[s].support + (1 - kKeep) * sum / static_cast<float>(n - 1);
    }
    for (size_t s = 0; s < n; ++s) cand[s].support = next[s];
  }
  {
    // The pairs that kept their likeness best tell how alike the prints are.
    std::vector<std::pair<float, float>> kept(n);
    for (size_t s = 0; s < n; ++s) kept[s] = {cand[s].support / cand[s].similarity, cand[s].support};
    std::sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    const float fewer = static_cast<float>(std::min(a.size(), b.size()));
    const size_t np = std::min<size_t>(n, static_cast<size_t>(4 + std::lround(Sigmoid(fewer, 20.0f, 0.4f) * 8)));
    float sum = 0;
    for (size_t s = 0; s < np; ++s) sum += kept[s].second;
    out.local = sum / static_cast<float>(np);
  }

  // The largest set of pairs that all agree with one another (within a
  // skin's stretch), grown from each of the best supported pairs.
  std::sort(cand.begin(), cand.end(), [](const Candidate& x, const Candidate& y) { return x.support > y.support; });
  std::vector<int> bestSet;
  float bestWeight = 0;
  std::vector<int> set;
  for (size_t start = 0; start < std::min<size_t>(n, kStarts); ++start) {
    set.assign(1, static_cast<int>(start));
    float weight = cand[start].similarity;
    for (size_t c = 0; c < n; ++c) {
      if (c == start) continue;
      int agreeing = 0;
      for (int m : set) agreeing += geometry.Agree(cand[c], cand[m]);
      if (agreeing >= kAgreeShare * static_cast<float>(set.size())) {
        set.push_back(static_cast<int>(c));
        weight += cand[c].similarity;
      }
    }
    if (weight > bestWeight) {
      bestWeight = weight;
      bestSet = set;
    }
  }
  out.consistent = static_cast<int>(bestSet.size());
  out.similarity = bestWeight;

  // The set carried over as a whole: a turn and shift, then a mild stretch,
  // under which the rest of the minutiae pair up too.
  Pairs core;
  for (int c : bestSet) core.push_back({cand[c].a, cand[c].b});
  Affine t;
  if (!FitRigid(a, b, core, &t)) {
    if (detail) *detail = out;
    return 0;
  }
  Affine stretched;
  if (FitAffine(a, b, core, &stretched)) t = stretched;
  std::vector<std::pair<float, std::pair<int, int>>> scratch;
  std::vector<Point> moved;
  Pairing near;
  constexpr float kFitTol = 10.0f;
  constexpr float kFitAngleTol = 25.0f * kPi / 180.0f;
  PairUp(a, b, t, 0, 0, kFitTol, 0.0f, kFitAngleTol, &near, scratch, moved);
  Pairs paired = core;
  {
    std::vector<uint8_t> usedA(a.size(), 0), usedB(b.size(), 0);
    for (const auto& p : core) usedA[p.first] = usedB[p.second] = 1;
    for (const auto& p : near.pairs) {
      if (usedA[p.first] || usedB[p.second]) continue;
      usedA[p.first] = usedB[p.second] = 1;
      paired.push_back(p);
    }
  }
  out.pairs = static_cast<int>(paired.size());
  out.closeness = near.soft;
  out.rotation = t.Rotation();
  if (std::fabs(out.rotation) > kMaxRotation) {
    if (detail) *detail = out;
    return 0;
  }
  Affine inv;
  if (t.Inverse(&inv)) {
    float x, y;
    for (const Point& p : a) {
      t.Apply(p.x, p.y, &x, &y);
      out.overlapA += InsideInner(tb, x, y);
    }
    for (const Point& p : b) {
      inv.Apply(p.x, p.y, &x, &y);
      out.overlapB += InsideInner(ta, x, y);
    }
    // Ridge flow over the common area.
    double gap = 0;
    for (int cy = 0; cy < tb.cellRows; ++cy) {
      for (int cx = 0; cx < tb.cellCols; ++cx) {
        if (!tb.CellValid(cx, cy)) continue;
        inv.Apply((cx + 0.5f) * kCellSize, (cy + 0.5f) * kCellSize, &x, &y);
        if (x < 0 || y < 0) continue;
        const int ax = static_cast<int>(x) / kCellSize, ay = static_cast<int>(y) / kCellSize;
        if (!ta.CellValid(ax, ay)) continue;
        gap += OrientationGap(t.Direction(ta.CellAngle(ax, ay)), tb.CellAngle(cx, cy));
        ++out.overlapCells;
      }
    }
    out.flowGap = out.overlapCells ? static_cast<float>(gap / out.overlapCells) : kPi / 2;
  }
  const float flowDegrees = out.flowGap * 180.0f / kPi;
  const float flow = out.overlapCells >= kMinCommonCells
                         ? std::clamp((kFlowGapZero - flowDegrees) / (kFlowGapZero - kFlowGapFull), 0.0f, 1.0f)
                         : 0.0f;
  out.flow = flow;
  // Paired minutiae, discounted by how far the best supported local
  // descriptions fall short of what one finger's swipes show.
  const float likeness = std::min(1.0f, out.local / kLocalFull);
  out.raw = ScoreOfEvidence(out.pairs * likeness * likeness * flow);
  out.score = static_cast<int>(std::lround(out.raw));
  if (detail) *detail = out;
  return out.score;
}

}  // namespace vqfp
