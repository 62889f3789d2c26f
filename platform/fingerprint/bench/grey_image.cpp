/*
 * Decodes PNG and PGM files into one grey byte per pixel, then offers the steps that prepare such
 * an image: scaling, finding the centre of the dark print and cutting a window round it. The
 * file's first two bytes pick the decoder. Each decoder checks sizes before it copies pixels and
 * reports a failure as false with a short reason. The later steps return new images or figures and
 * leave their input unchanged.
 */
#include "grey_image.h"

#include "byte_order.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fpbench {

namespace {

using byteorder::GetBe32;

// PNG's Paeth predictor: picks the neighbour closest to a + b - c, with ties going to a, then b.
// For a = 10, b = 20, c = 12 the estimate is 18 and b wins.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Collects the chunks first, then inflates all the image data at once and undoes the row filters
// from top to bottom, since a row may depend on the one above.
bool ReadPng(const std::vector<uint8_t>& file, GreyImage* out, std::string* error) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
    *error = "not a PNG";
    return false;
  }
  uint32_t width = 0, height = 0;
  int depth = 0, colour = -1, interlace = 0;
  std::vector<uint8_t> idat, palette;
  size_t at = 8;
  // 12 bytes are a chunk's length, type and CRC, the least it can take up.
  while (at + 12 <= file.size()) {
    const uint32_t length = GetBe32(&file[at]);
    // The loop condition keeps this subtraction from wrapping, whereas adding a huge length to the
    // offset could overflow.
    if (length > file.size() - at - 12) {
      *error = "truncated chunk";
      return false;
    }
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    const uint8_t* data = &file[at + 8];
    if (type == "IHDR" && length >= 13) {
      width = GetBe32(data);
      height = GetBe32(data + 4);
      depth = data[8];
      colour = data[9];
      interlace = data[12];
    } else if (type == "PLTE") {
      palette.assign(data, data + length);
    } else if (type == "IDAT") {
      // The compressed stream may be split anywhere between IDAT chunks, so the pieces are joined
      // before inflating.
      idat.insert(idat.end(), data, data + length);
    } else if (type == "IEND") {
      break;
    }
    at += 12 + length;
  }
  int channels = 0;
  switch (colour) {
    case 0:
      channels = 1;
      break;
    case 2:
      channels = 3;
      break;
    case 3:
      channels = 1;
      break;
    case 4:
      channels = 2;
      break;
    case 6:
      channels = 4;
      break;
    default:
      *error = "unknown colour type";
      return false;
  }
  // Checked before any allocation: at 8192 x 8192 with four channels the raw data stays near 268
  // million bytes.
  if (depth != 8 || interlace != 0 || width == 0 || height == 0 || width > 8192 || height > 8192) {
    *error = "only 8-bit, non-interlaced PNG up to 8192 pixels";
    return false;
  }
  const size_t stride = static_cast<size_t>(width) * channels;
  // Each row has one filter byte in front: 100 RGB pixels take 301 bytes.
  std::vector<uint8_t> raw((stride + 1) * height);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || rawSize != raw.size()) {
    *error = "bad image data";
    return false;
  }
  // The row above the first counts as zeros.
  std::vector<uint8_t> prev(stride, 0), row(stride);
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels.assign(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    for (size_t i = 0; i < stride; ++i) {
      // a is the same channel one pixel to the left, already unfiltered, b the byte above, and c
      // the one above a; left of the first pixel they are 0.
      const int a = i >= static_cast<size_t>(channels) ? row[i - channels] : 0;
      const int b = prev[i];
      const int c = i >= static_cast<size_t>(channels) ? prev[i - channels] : 0;
      int v = in[i];
      switch (filter) {
        case 0:
          break;
        case 1:
          v += a;
          break;
        case 2:
          v += b;
          break;
        case 3:
          v += (a + b) / 2;
          break;
        case 4:
          v += Paeth(a, b, c);
          break;
        default:
          *error = "bad row filter";
          return false;
      }
      // Filter sums wrap modulo 256: 250 + 10 is stored as 4.
      row[i] = static_cast<uint8_t>(v);
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &row[static_cast<size_t>(x) * channels];
      // For plain grey and grey with alpha the first byte is the result; alpha is ignored.
      int grey = p[0];
      if (colour == 3) {
        if (static_cast<size_t>(p[0]) * 3 + 2 >= palette.size()) {
          *error = "palette index out of range";
          return false;
        }
        const uint8_t* rgb = &palette[p[0] * 3];
        // The weights add up to 1000, so white stays 255.
        grey = (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
      } else if (channels >= 3) {
        grey = (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
      }
      out->pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(grey);
    }
    prev = row;
  }
  return true;
}

// Binary PGM (P5), 8 bits.
bool ReadPgm(const std::vector<uint8_t>& file, GreyImage* out, std::string* error) {
  // Skips the "P5" that the caller has already matched.
  size_t at = 2;
  auto number = [&](long* v) {
    while (at < file.size()) {
      if (file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
      } else if (std::isspace(file[at])) {
        ++at;
      } else {
        break;
      }
    }
    long n = 0;
    bool any = false;
    while (at < file.size() && std::isdigit(file[at])) {
      n = n * 10 + (file[at++] - '0');
      any = true;
      // Stops long digit runs before they can overflow.
      if (n > 100000) return false;
    }
    *v = n;
    return any;
  };
  long w = 0, h = 0, maxval = 0;
  if (!number(&w) || !number(&h) || !number(&maxval) || maxval != 255 || w <= 0 || h <= 0) {
    *error = "only 8-bit binary PGM";
    return false;
  }
  ++at;  // the single white space after the header
  if (file.size() < at + static_cast<size_t>(w) * h) {
    *error = "truncated PGM";
    return false;
  }
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  out->pixels.assign(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + w * h));
  return true;
}

}  // namespace

bool ReadGreyImage(const std::string& path, GreyImage* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open";
    return false;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Anything else goes to the PNG reader, whose signature check turns away other formats.
  if (file.size() >= 2 && file[0] == 'P' && file[1] == '5') return ReadPgm(file, out, error);
  return ReadPng(file, out, error);
}

GreyImage Resample(const GreyImage& in, double scale) {
  if (std::fabs(scale - 1.0) < 1e-6) return in;
  GreyImage out;
  out.width = std::max(1, static_cast<int>(std::lround(in.width * scale)));
  out.height = std::max(1, static_cast<int>(std::lround(in.height * scale)));
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    // Maps pixel centres, not corners: at scale 2, output row 1 falls at 0.25, three parts row 0
    // and one part row 1. The clamp repeats the edge rows.
    const double sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, in.height - 1.0);
    const int y0 = std::min(static_cast<int>(sy), in.height - 1), y1 = std::min(y0 + 1, in.height - 1);
    const double v = sy - y0;
    for (int x = 0; x < out.width; ++x) {
      const double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, in.width - 1.0);
      const int x0 = std::min(static_cast<int>(sx), in.width - 1), x1 = std::min(x0 + 1, in.width - 1);
      const double u = sx - x0;
      const auto p = [&](int xx, int yy) {
        return static_cast<double>(in.pixels[static_cast<size_t>(yy) * in.width + xx]);
      };
      const double g = (1 - v) * ((1 - u) * p(x0, y0) + u * p(x1, y0)) + v * ((1 - u) * p(x0, y1) + u * p(x1, y1));
      out.pixels[static_cast<size_t>(y) * out.width + x] = static_cast<uint8_t>(std::lround(g));
    }
  }
  return out;
}

void InkCentre(const GreyImage& in, double* cx, double* cy) {
  // Background: the bright end of the grey levels.
  std::vector<uint8_t> sorted(in.pixels);
  // Takes the level that about nine tenths of the pixels do not exceed, so a few brighter specks
  // do not set the background.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() * 9 / 10), sorted.end());
  const int background = sorted[sorted.size() * 9 / 10];
  double sx = 0, sy = 0, sw = 0;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const int d = background - in.pixels[static_cast<size_t>(y) * in.width + x];
      // Pixels at most 10 levels darker than the background carry no weight, or a large, slightly
      // uneven background would pull the centre.
      if (d <= 10) continue;
      sx += static_cast<double>(d) * x;
      sy += static_cast<double>(d) * y;
      sw += d;
    }
  }
  *cx = sw > 0 ? sx / sw : in.width / 2.0;
  *cy = sw > 0 ? sy / sw : in.height / 2.0;
}

GreyImage Crop(const GreyImage& in, double cx, double cy, int maxWidth, int maxHeight) {
  GreyImage out;
  out.width = std::min(in.width, maxWidth);
  out.height = std::min(in.height, maxHeight);
  // The window is never larger than the image, so the upper bound is not negative. With a width of
  // 600 cut to 512, a centre at 100 gives -156, moved to 0; the furthest left edge is 88.
  const int left = std::clamp(static_cast<int>(std::lround(cx - out.width / 2.0)), 0, in.width - out.width);
  const int top = std::clamp(static_cast<int>(std::lround(cy - out.height / 2.0)), 0, in.height - out.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(&out.pixels[static_cast<size_t>(y) * out.width],
                &in.pixels[static_cast<size_t>(top + y) * in.width + left], out.width);
  }
  return out;
}

}  // namespace fpbench
