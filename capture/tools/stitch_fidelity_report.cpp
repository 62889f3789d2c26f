// Prints how faithfully swipes of synthetic fingers are stitched, per speed
// and drift: image size, covered rows and the normalised correlation with
// the impression at the best alignment, over several fingers.
//
//   stitch_fidelity_report [--speeds 1,2,4] [--drifts 0,1] [--fingers 1,2,3]
//                          [--png <folder>]
//
// With --png each stitched image is written beside its impression.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "impression.h"
#include "png_writer.h"
#include "stitch_fidelity.h"

namespace {

// Puts the impression on the left and the stitched image on the right of one sheet, both aligned
// at the top. The gap and the area below the shorter image keep the fill grey of 200, which marks
// them off from white background.
void WritePair(const std::string& dir, const emu::SwipeSpec& spec, const captest::FidelityResult& r) {
  const emu::GreyImage ref = emu::ImpressionImage(spec);
  const int gap = 8;
  const int w = ref.width + gap + std::max(r.width, 1);
  const int h = std::max(ref.height, r.height);
  std::vector<uint8_t> sheet(static_cast<size_t>(w) * h, 200);
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) sheet[y * w + x] = ref.At(x, y);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) sheet[y * w + ref.width + gap + x] = r.image[y * r.width + x];
  char name[160];
  std::snprintf(name, sizeof name, "%s/stitch_f%d_i%d_s%.1f_d%.1f.png", dir.c_str(), spec.finger, spec.impression,
                spec.speed, spec.drift);
  vqtest::WritePng(name, w, h, vqtest::PngColour::kGrey, sheet);
}

}  // namespace

// Reads comma-separated numbers: strtod leaves `end` behind each number, and one comma is stepped
// over before the next. A trailing comma adds nothing, and empty text gives an empty list, which
// main rejects.
std::vector<double> ParseList(const char* text) {
  std::vector<double> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    out.push_back(std::strtod(p, &end));
    if (end == p) break;
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

int main(int argc, char** argv) {
  std::string dir;
  std::vector<double> speeds = {1, 2, 3, 4, 6, 8, 10, 12, 14, 15, 16, 20, 30};
  std::vector<double> drifts = {0, 1, -2};
  std::vector<double> fingerList = {1, 2, 3, 4, 5, 6};
  // Options come as name and value pairs, hence the step of two.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--png")
      dir = argv[i + 1];
    else if (opt == "--speeds")
      speeds = ParseList(argv[i + 1]);
    else if (opt == "--drifts")
      drifts = ParseList(argv[i + 1]);
    else if (opt == "--fingers")
      fingerList = ParseList(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  // The finger list goes through the same parser as the speeds, so its values are cut to whole
  // numbers here.
  std::vector<int> fingers(fingerList.begin(), fingerList.end());
  if (speeds.empty() || drifts.empty() || fingers.empty()) return 2;
  std::printf("%6s %6s %7s %6s %6s %7s %7s %8s %8s %8s\n", "speed", "drift", "result", "width", "height", "covered",
              "frames", "min r", "median r", "max r");
  for (double speed : speeds) {
    for (double drift : drifts) {
      std::vector<double> rs;
      int status = 0, width = 0, height = 0, covered = 0, frames = 0;
      for (int finger : fingers) {
        emu::SwipeSpec spec;
        spec.finger = finger;
        // Varies the impression along with the finger: fingers 1 to 6 use impressions 1, 2, 0, 1,
        // 2, 0.
        spec.impression = finger % 3;
        spec.speed = speed;
        spec.drift = drift;
        const captest::FidelityResult r = captest::MeasureSwipe(spec);
        status = r.status;
        width += r.width;
        height += r.height;
        covered += r.coveredRows;
        frames += r.touchingFrames;
        // A failed swipe counts as correlation 0 instead of being left out. It pulls the minimum
        // down, and rs keeps one entry per finger, which the median indexing below relies on.
        rs.push_back(r.status == 1 ? r.correlation : 0.0);
        if (!dir.empty() && r.status == 1) WritePair(dir, spec, r);
      }
      std::sort(rs.begin(), rs.end());
      const int n = static_cast<int>(fingers.size());
      // The two median indices meet for an odd count and straddle the middle for an even one: five
      // fingers use rs[2] twice, six use rs[2] and rs[3]. Sizes, rows and frames are averages in
      // whole numbers.
      std::printf("%6.1f %6.1f %7d %6d %6d %7d %7d %8.3f %8.3f %8.3f\n", speed, drift, status, width / n, height / n,
                  covered / n, frames / n, rs.front(), (rs[(n - 1) / 2] + rs[n / 2]) / 2, rs.back());
      // Shows each row as soon as its fingers are done, even when the output goes to a file or
      // pipe.
      std::fflush(stdout);
    }
  }
  return 0;
}
