/*
 * Measures finger images so that tests can judge them: where skin lies, which way ridges run,
 * where that flow has cores and deltas, how far apart ridges are and where they end or fork. The
 * usual path starts with a mask of the skin. The orientation field is built from image and mask,
 * and the singular points are then read from that field and the same mask. Ridge period, minutiae
 * and correlation are separate measurements that need no field. Nothing is kept between calls, and
 * box sums over a summed-area table serve the mask, its erosion and the local mean grey.
 */
#include "print_analysis.h"

#include <algorithm>
#include <cmath>

namespace fingertest {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Sum of a w x h plane over boxes, by a summed-area table.
class BoxSums {
 public:
  // The table has one more row and column than the plane, and they stay zero, so boxes that start
  // at the first row or column need no special case.
  BoxSums(const std::vector<double>& plane, int w, int h) : w_(w), h_(h), table_((w + 1) * static_cast<size_t>(h + 1)) {
    for (int y = 0; y < h; ++y) {
      double row = 0;
      for (int x = 0; x < w; ++x) {
        row += plane[static_cast<size_t>(y) * w + x];
        // Each entry holds the sum of everything above and to the left: this row so far plus the
        // entry one row up.
        table_[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = table_[static_cast<size_t>(y) * (w + 1) + x + 1] + row;
      }
    }
  }
  // Sum over [x0, x1) x [y0, y1), clipped to the plane.
  double Sum(int x0, int y0, int x1, int y1) const {
    // A box wholly outside collapses to zero width or height and sums to 0. Callers that divide by
    // an area must decide themselves whether the clipped part counts.
    x0 = std::clamp(x0, 0, w_);
    x1 = std::clamp(x1, 0, w_);
    y0 = std::clamp(y0, 0, h_);
    y1 = std::clamp(y1, 0, h_);
    auto t = [&](int x, int y) { return table_[static_cast<size_t>(y) * (w_ + 1) + x]; };
    // The strips left of and above the box are taken off, and their shared corner, taken off
    // twice, is added back. On a plane of ones, Sum(2, 3, 5, 7) gives 35 - 14 - 15 + 6 = 12, which
    // is 3 x 4.
    return t(x1, y1) - t(x0, y1) - t(x1, y0) + t(x0, y0);
  }

 private:
  int w_, h_;
  std::vector<double> table_;
};

// Here whole coordinates fall on the pixels themselves. The clamp stops just short of the last
// pixel so that i + 1 and j + 1 stay inside: for width 256, x is at most 254.999 and i + 1 at most
// 255. The image must be at least two pixels each way.
double Bilinear(const emu::GreyImage& image, double x, double y) {
  x = std::clamp(x, 0.0, image.width - 1.001);
  y = std::clamp(y, 0.0, image.height - 1.001);
  const int i = static_cast<int>(x), j = static_cast<int>(y);
  const double u = x - i, v = y - j;
  const double top = image.At(i, j) * (1 - u) + image.At(i + 1, j) * u;
  const double bottom = image.At(i, j + 1) * (1 - u) + image.At(i + 1, j + 1) * u;
  return top * (1 - v) + bottom * v;
}

// Ridge direction and coherence of the gradient tensor summed over a
// square window.
void WindowOrientation(const emu::GreyImage& image, int cx, int cy, int half, double& angle, double& coherence) {
  // The Sobel gradients below read one pixel to each side, so the window is cut to stay one pixel
  // away from the image border.
  double gxx = 0, gyy = 0, gxy = 0;
  for (int y = std::max(1, cy - half); y < std::min(image.height - 1, cy + half); ++y) {
    for (int x = std::max(1, cx - half); x < std::min(image.width - 1, cx + half); ++x) {
      const double gx = (image.At(x + 1, y - 1) + 2.0 * image.At(x + 1, y) + image.At(x + 1, y + 1)) -
                        (image.At(x - 1, y - 1) + 2.0 * image.At(x - 1, y) + image.At(x - 1, y + 1));
      const double gy = (image.At(x - 1, y + 1) + 2.0 * image.At(x, y + 1) + image.At(x + 1, y + 1)) -
                        (image.At(x - 1, y - 1) + 2.0 * image.At(x, y - 1) + image.At(x + 1, y - 1));
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  // A gradient and its opposite mean the same ridge, so products are summed, which doubles the
  // angle, and the result is halved again. Coherence is 1 when all gradients are parallel and 0
  // when no direction prevails or the window is flat.
  const double a = gxx - gyy, b = 2 * gxy, c = gxx + gyy;
  coherence = c > 0 ? std::sqrt(a * a + b * b) / c : 0;
  // Half the doubled angle points across the ridges; the quarter turn makes it run along them, and
  // the extra kPi keeps fmod's input positive so the result lies in [0, kPi). Upright ridges have
  // only gx, so atan2 gives 0 and the angle is kPi / 2.
  angle = std::fmod(0.5 * std::atan2(b, a) + kPi / 2 + kPi, kPi);
}

}  // namespace

Mask FingerArea(const emu::GreyImage& image, int level) {
  const int w = image.width, h = image.height;
  std::vector<double> skin(static_cast<size_t>(w) * h);
  for (size_t k = 0; k < skin.size(); ++k) skin[k] = image.pixels[k] < level ? 1.0 : 0.0;
  // A pixel belongs to the finger when enough skin lies around it: fills
  // the valleys between ridges, drops lone specks.
  const BoxSums sums(skin, w, h);
  const int r = 6;
  Mask mask(skin.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double area = (2.0 * r + 1) * (2.0 * r + 1);
      // The box holds 13 x 13 = 169 pixels, so at least 77 must be skin. The full area is used at
      // the border too, which makes the test stricter there: a corner pixel sees only 7 x 7 = 49
      // and never qualifies.
      mask[static_cast<size_t>(y) * w + x] = sums.Sum(x - r, y - r, x + r + 1, y + r + 1) > 0.45 * area;
    }
  }
  return mask;
}

// Keeps a pixel only if the whole square of `margin` pixels around it is set. The strip along the
// image border stays 0, because its squares would reach outside. Mask entries must be 0 or 1 for
// the count to work.
Mask Erode(const Mask& mask, int width, int height, int margin) {
  std::vector<double> plane(mask.begin(), mask.end());
  const BoxSums sums(plane, width, height);
  const double full = (2.0 * margin + 1) * (2.0 * margin + 1);
  Mask out(mask.size());
  for (int y = margin; y < height - margin; ++y) {
    for (int x = margin; x < width - margin; ++x) {
      // Half a pixel of slack absorbs rounding without letting a gap through: with margin 3 a full
      // square sums to 49, and one missing pixel gives 48, below 48.5.
      out[static_cast<size_t>(y) * width + x] =
          sums.Sum(x - margin, y - margin, x + margin + 1, y + margin + 1) >= full - 0.5;
    }
  }
  return out;
}

double AreaSquareMillimetres(const Mask& mask) {
  const double pixels = static_cast<double>(std::count(mask.begin(), mask.end(), 1));
  // Assumes 500 pixels per inch, about 19.7 per millimetre, so 38750 set pixels make about 100
  // square millimetres.
  const double perMillimetre = 500.0 / 25.4;
  return pixels / (perMillimetre * perMillimetre);
}

OrientationField EstimateOrientation(const emu::GreyImage& image, const Mask& mask, int cell, double smoothingCells) {
  OrientationField f;
  f.cell = cell;
  // Whole cells only: pixels left over at the right and bottom edges belong to no cell.
  f.columns = image.width / cell;
  f.rows = image.height / cell;
  const size_t n = static_cast<size_t>(f.columns) * f.rows;
  std::vector<double> a(n), b(n), c(n);
  f.valid.assign(n, 0);
  for (int j = 0; j < f.rows; ++j) {
    for (int i = 0; i < f.columns; ++i) {
      double gxx = 0, gyy = 0, gxy = 0;
      bool inside = true;
      for (int y = j * cell; y < (j + 1) * cell; ++y) {
        for (int x = i * cell; x < (i + 1) * cell; ++x) {
          // A single pixel outside the mask makes the cell invalid. This comes before the border
          // check, so border pixels count for validity even though they give no gradient.
          inside = inside && mask[static_cast<size_t>(y) * image.width + x];
          if (x < 1 || y < 1 || x >= image.width - 1 || y >= image.height - 1) continue;
          const double gx = (image.At(x + 1, y - 1) + 2.0 * image.At(x + 1, y) + image.At(x + 1, y + 1)) -
                            (image.At(x - 1, y - 1) + 2.0 * image.At(x - 1, y) + image.At(x - 1, y + 1));
          const double gy = (image.At(x - 1, y + 1) + 2.0 * image.At(x, y + 1) + image.At(x + 1, y + 1)) -
                            (image.At(x - 1, y - 1) + 2.0 * image.At(x, y - 1) + image.At(x + 1, y - 1));
          gxx += gx * gx;
          gyy += gy * gy;
          gxy += gx * gy;
        }
      }
      const size_t k = static_cast<size_t>(j) * f.columns + i;
      a[k] = gxx - gyy;
      b[k] = 2 * gxy;
      c[k] = gxx + gyy;
      f.valid[k] = inside;
    }
  }
  // Gaussian smoothing of the doubled-angle tensor over valid cells.
  const int reach = static_cast<int>(std::ceil(2.5 * smoothingCells));
  f.angle.assign(n, 0);
  f.coherence.assign(n, 0);
  for (int j = 0; j < f.rows; ++j) {
    for (int i = 0; i < f.columns; ++i) {
      double sa = 0, sb = 0, sc = 0;
      for (int dj = -reach; dj <= reach; ++dj) {
        for (int di = -reach; di <= reach; ++di) {
          const int ii = i + di, jj = j + dj;
          if (ii < 0 || jj < 0 || ii >= f.columns || jj >= f.rows) continue;
          const size_t k = static_cast<size_t>(jj) * f.columns + ii;
          if (!f.valid[k]) continue;
          const double w = std::exp(-(di * di + dj * dj) / (2 * smoothingCells * smoothingCells));
          // Tensor parts are added rather than angles, because directions wrap: 1 and 179 degrees
          // are nearly the same ridge, yet their plain mean is 90.
          sa += w * a[k];
          sb += w * b[k];
          sc += w * c[k];
        }
      }
      const size_t k = static_cast<size_t>(j) * f.columns + i;
      f.coherence[k] = sc > 0 ? std::sqrt(sa * sa + sb * sb) / sc : 0;
      // Cells that are not valid also get an angle, drawn from valid cells within reach, so
      // `valid` must be checked before an angle is used.
      f.angle[k] = std::fmod(0.5 * std::atan2(sb, sa) + kPi / 2 + kPi, kPi);
    }
  }
  return f;
}

std::vector<Singularity> FindSingularities(const OrientationField& f, const Mask& mask, int width, int height,
                                           int margin) {
  const Mask inner = Erode(mask, width, height, margin);
  // Poincare index around the ring of the 8 neighbouring cells.
  static const int ring[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  struct Hit {
    int i, j;
    bool core;
    int weight;  // 2: a ring that holds two cores at once (index +1)
    int group;
  };
  std::vector<Hit> hits;
  for (int j = 1; j + 1 < f.rows; ++j) {
    for (int i = 1; i + 1 < f.columns; ++i) {
      const int cx = i * f.cell + f.cell / 2, cy = j * f.cell + f.cell / 2;
      if (!inner[static_cast<size_t>(cy) * width + cx]) continue;
      bool ok = true;
      double sum = 0;
      for (int k = 0; k < 8 && ok; ++k) {
        const int i0 = i + ring[k][0], j0 = j + ring[k][1];
        const int i1 = i + ring[(k + 1) % 8][0], j1 = j + ring[(k + 1) % 8][1];
        ok = f.valid[static_cast<size_t>(j0) * f.columns + i0] != 0;
        // Orientations repeat every half turn, so the step is folded to the shorter way round:
        // from 170 to 10 degrees is +20, not -160.
        double d = f.At(f.angle, i1, j1) - f.At(f.angle, i0, j0);
        while (d > kPi / 2) d -= kPi;
        while (d <= -kPi / 2) d += kPi;
        sum += d;
      }
      if (!ok) continue;
      // After folding, the steps around a closed ring add up to a multiple of kPi, apart from
      // rounding, so the tolerance only picks the nearest one: +kPi is a core, -kPi a delta, 0
      // plain flow.
      if (std::fabs(sum - kPi) < kPi / 2) hits.push_back({i, j, true, 1, -1});
      if (std::fabs(sum + kPi) < kPi / 2) hits.push_back({i, j, false, 1, -1});
      if (std::fabs(sum - 2 * kPi) < kPi / 2) hits.push_back({i, j, true, 2, -1});
    }
  }
  // Touching cells of one kind form one point.
  int groups = 0;
  // Flood fill over the hits: each one without a group starts a new one and pulls in neighbours,
  // diagonal ones included, until the stack is empty. Cores and deltas never mix.
  for (size_t a = 0; a < hits.size(); ++a) {
    if (hits[a].group >= 0) continue;
    hits[a].group = groups;
    std::vector<size_t> stack{a};
    while (!stack.empty()) {
      const size_t s = stack.back();
      stack.pop_back();
      for (size_t b = 0; b < hits.size(); ++b) {
        if (hits[b].group >= 0 || hits[b].core != hits[s].core) continue;
        if (std::abs(hits[b].i - hits[s].i) <= 1 && std::abs(hits[b].j - hits[s].j) <= 1) {
          hits[b].group = groups;
          stack.push_back(b);
        }
      }
    }
    ++groups;
  }
  std::vector<Singularity> out;
  for (int g = 0; g < groups; ++g) {
    double sx = 0, sy = 0;
    int count = 0, weight = 1;
    bool core = false;
    for (const Hit& h : hits) {
      if (h.group != g) continue;
      // Cell centres in pixels, averaged over the group below: with cells of 8, hits in columns 10
      // and 11 lie at 84 and 92 and give 88.
      sx += h.i * f.cell + f.cell / 2.0;
      sy += h.j * f.cell + f.cell / 2.0;
      core = h.core;
      weight = std::max(weight, h.weight);
      ++count;
    }
    // If one ring of the group enclosed two cores, the point is reported twice at the same place,
    // so that the number of cores still comes out right.
    for (int k = 0; k < weight; ++k) out.push_back({sx / count, sy / count, core});
  }
  return out;
}

// Samples the image on a grid of 20 pixels, measures one period wherever the ridges are clear
// enough and takes the median, so a few bad spots do little harm. Returns 0 when no spot
// qualifies.
double MedianRidgePeriod(const emu::GreyImage& image, const Mask& mask) {
  constexpr int kHalf = 24;
  std::vector<double> periods;
  for (int cy = kHalf; cy < image.height - kHalf; cy += 20) {
    for (int cx = kHalf; cx < image.width - kHalf; cx += 20) {
      bool inside = true;
      for (int y = cy - kHalf; y <= cy + kHalf && inside; y += 4) {
        for (int x = cx - kHalf; x <= cx + kHalf && inside; x += 4)
          inside = mask[static_cast<size_t>(y) * image.width + x];
      }
      if (!inside) continue;
      double angle, coherence;
      WindowOrientation(image, cx, cy, 16, angle, coherence);
      // Near cores, deltas or smudges the ridges have no single direction, and a profile across
      // them would show no true period.
      if (coherence < 0.6) continue;
      // Grey profile across the ridges, averaged along them.
      const double rx = std::cos(angle), ry = std::sin(angle);
      const double nx = -ry, ny = rx;
      std::vector<double> profile;
      for (int t = -kHalf; t <= kHalf; ++t) {
        double sum = 0;
        // Averaging 13 samples along the ridge evens out pores and noise while keeping the swing
        // from ridge to valley. Samples that fall off the image take the nearest edge values.
        for (int s = -6; s <= 6; ++s) sum += Bilinear(image, cx + t * nx + s * rx, cy + t * ny + s * ry);
        profile.push_back(sum / 13);
      }
      double mean = 0;
      for (double v : profile) mean += v;
      mean /= profile.size();
      for (double& v : profile) v -= mean;
      // Autocorrelation of the profile, where 1 is a perfect repeat. Longer lags have fewer pairs,
      // so the sum is scaled up: at lag 9 only 40 of 49 pairs exist and the factor is 49 / 40. A
      // flat profile gives 0.
      auto corr = [&](int lag) {
        double s = 0, e0 = 0;
        for (size_t k = 0; k + lag < profile.size(); ++k) s += profile[k] * profile[k + lag];
        for (double v : profile) e0 += v * v;
        return e0 > 0 ? s / e0 * profile.size() / (profile.size() - lag) : 0.0;
      };
      for (int lag = 4; lag <= 20; ++lag) {
        const double c0 = corr(lag - 1), c1 = corr(lag), c2 = corr(lag + 1);
        // The first peak is taken and the search stops, since later peaks are multiples of the
        // period. The floor of 0.2 skips ripples from noise.
        if (c1 > 0.2 && c1 >= c0 && c1 >= c2) {
          const double denom = c0 - 2 * c1 + c2;
          // The top of a parabola through the three values gives a fraction of a pixel: 0.5, 0.8,
          // 0.6 around lag 9 give an offset of 0.1, so the period is 9.1.
          const double offset = denom != 0 ? 0.5 * (c0 - c2) / denom : 0;
          periods.push_back(lag + std::clamp(offset, -0.5, 0.5));
          break;
        }
      }
    }
  }
  if (periods.empty()) return 0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return periods[periods.size() / 2];
}

// Marks ridges, thins them to lines one pixel wide, and reads endings and forks from the ring
// around each line pixel. The whole image is thinned and `area` only filters afterwards, so a
// ridge crossing the edge of the area does not seem to end there.
std::vector<Minutia> FindMinutiae(const emu::GreyImage& image, const Mask& area) {
  const int w = image.width, h = image.height;
  std::vector<double> grey(image.pixels.begin(), image.pixels.end());
  const BoxSums sums(grey, w, h);
  // Ridge pixels: darker than the local mean.
  std::vector<uint8_t> ridge(static_cast<size_t>(w) * h, 0);
  const int r = 8;
  // The outermost pixels stay 0, which lets the thinning and the ring tests read all eight
  // neighbours without bounds checks.
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int x0 = std::max(0, x - r), y0 = std::max(0, y - r), x1 = std::min(w, x + r + 1),
                y1 = std::min(h, y + r + 1);
      // Divides by the clipped size of the box, so the mean near the border is not pulled down by
      // pixels that do not exist.
      const double mean = sums.Sum(x0, y0, x1, y1) / ((x1 - x0) * (y1 - y0));
      ridge[static_cast<size_t>(y) * w + x] = image.At(x, y) < mean && image.At(x, y) < 250;
    }
  }
  // Zhang-Suen thinning.
  auto at = [&](int x, int y) -> int { return ridge[static_cast<size_t>(y) * w + x]; };
  bool changed = true;
  std::vector<size_t> drop;
  while (changed) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      // Pixels are collected first and cleared after the scan, so each decision in a pass sees the
      // same picture and the result does not depend on scan order.
      drop.clear();
      for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
          if (!at(x, y)) continue;
          const int p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y), at(x + 1, y + 1),
                            at(x, y + 1), at(x - 1, y + 1), at(x - 1, y), at(x - 1, y - 1)};
          int neighbours = 0, transitions = 0;
          for (int k = 0; k < 8; ++k) {
            neighbours += p[k];
            transitions += p[k] == 0 && p[(k + 1) % 8] == 1;
          }
          // Fewer than two neighbours is a line end, which must not be eaten away; more than six
          // is the inside of a ridge. Exactly one step from clear to set around the ring means
          // removal cannot split the line.
          if (neighbours < 2 || neighbours > 6 || transitions != 1) continue;
          // The two passes peel opposite sides, this one mainly right and bottom, the next left
          // and top; peeling all sides at once could erase a ridge two pixels wide.
          if (pass == 0 && (p[0] * p[2] * p[4] != 0 || p[2] * p[4] * p[6] != 0)) continue;
          if (pass == 1 && (p[0] * p[2] * p[6] != 0 || p[0] * p[4] * p[6] != 0)) continue;
          drop.push_back(static_cast<size_t>(y) * w + x);
        }
      }
      for (size_t k : drop) ridge[k] = 0;
      changed = changed || !drop.empty();
    }
  }
  // Crossing numbers.
  std::vector<Minutia> found;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      if (!at(x, y) || !area[static_cast<size_t>(y) * w + x]) continue;
      const int p[8] = {at(x, y - 1), at(x + 1, y - 1), at(x + 1, y), at(x + 1, y + 1),
                        at(x, y + 1), at(x - 1, y + 1), at(x - 1, y), at(x - 1, y - 1)};
      int cn = 0;
      for (int k = 0; k < 8; ++k) cn += std::abs(p[k] - p[(k + 1) % 8]);
      // Half the changes around the ring is the number of branches: one set neighbour makes two
      // changes, so 1, an ending. A passing line gives 2 and a fork 3.
      cn /= 2;
      if (cn != 1 && cn != 3) continue;
      // Follow each branch leaving the point for a few pixels.
      static const int step[8][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
      std::vector<double> branches;
      for (int k = 0; k < 8; ++k) {
        // One start per run of set neighbours.
        if (!p[k] || p[(k + 7) % 8]) continue;
        int bx = x + step[k][0], by = y + step[k][1];
        int px = x, py = y;
        // Up to nine steps beyond the first pixel, fewer if the branch ends. The angle is then
        // taken from the point to where the walk stopped, which is far steadier than the 45-degree
        // steps of direct neighbours.
        for (int n = 0; n < 9; ++n) {
          int nx = -1, ny = -1;
          for (int m = 0; m < 8; ++m) {
            const int cx = bx + step[m][0], cy = by + step[m][1];
            if (cx < 1 || cy < 1 || cx >= w - 1 || cy >= h - 1 || !at(cx, cy)) continue;
            if ((cx == px && cy == py) || (cx == x && cy == y)) continue;
            if (std::abs(cx - px) <= 1 && std::abs(cy - py) <= 1) continue;  // stays by the last step
            nx = cx;
            ny = cy;
            break;
          }
          if (nx < 0) break;
          px = bx;
          py = by;
          bx = nx;
          by = ny;
        }
        branches.push_back(std::atan2(by - y, bx - x));
      }
      Minutia m{x, y, cn == 1, 0};
      if (cn == 1 && branches.size() == 1) {
        // An ending points away from its ridge, opposite to the branch just followed; y grows
        // downwards, as in the image.
        m.direction = std::atan2(-std::sin(branches[0]), -std::cos(branches[0]));
      } else if (cn == 3 && branches.size() == 3) {
        // A fork points between its two closest branches: with branches at 0.3, -0.3 and kPi, the
        // first two are 0.6 apart and the direction is 0. The start value 10 exceeds any possible
        // gap.
        double narrowest = 10;
        for (int a = 0; a < 3; ++a) {
          for (int b = a + 1; b < 3; ++b) {
            double gap = std::fabs(branches[a] - branches[b]);
            // Takes the short way round: 3.0 and -3.0 differ by 6.0 but lie only about 0.28 apart.
            // Adding unit vectors below avoids the same wrap, where a plain mean would give 0
            // instead of half a turn.
            if (gap > kPi) gap = 2 * kPi - gap;
            if (gap < narrowest) {
              narrowest = gap;
              m.direction = std::atan2(std::sin(branches[a]) + std::sin(branches[b]),
                                       std::cos(branches[a]) + std::cos(branches[b]));
            }
          }
        }
      } else {
        continue;  // a tangle of the skeleton, not a clean minutia
      }
      found.push_back(m);
    }
  }
  // Pairs closer than a ridge gap are thinning artefacts or noise.
  std::vector<uint8_t> spurious(found.size(), 0);
  for (size_t a = 0; a < found.size(); ++a) {
    for (size_t b = a + 1; b < found.size(); ++b) {
      const int dx = found[a].x - found[b].x, dy = found[a].y - found[b].y;
      // Both points go if they are less than 6 pixels apart; an offset of (5, 3) gives 34 and
      // drops them. Marking comes before copying, so in a chain the middle point still rules out
      // both its neighbours.
      if (dx * dx + dy * dy < 36) spurious[a] = spurious[b] = 1;
    }
  }
  std::vector<Minutia> out;
  for (size_t a = 0; a < found.size(); ++a) {
    if (!spurious[a]) out.push_back(found[a]);
  }
  return out;
}

// Pearson correlation, from -1 to 1, unaffected by brightness or contrast. Extra values in the
// longer list are ignored; fewer than two pairs, or a list without variation, give 0.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  double ma = 0, mb = 0;
  for (size_t k = 0; k < n; ++k) {
    ma += a[k];
    mb += b[k];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t k = 0; k < n; ++k) {
    sab += (a[k] - ma) * (b[k] - mb);
    saa += (a[k] - ma) * (a[k] - ma);
    sbb += (b[k] - mb) * (b[k] - mb);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

}  // namespace fingertest
