// Reading 8-bit grey images from files (PNG and binary PGM) for the
// evaluation on real prints, and the resampling and cropping that bring them
// to what the sensor gives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fpbench {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom
};

// False with a reason in `error` when the file is not a PNG or PGM this
// reader handles (PNG: 8-bit grey, grey + alpha, RGB, RGBA or palette;
// non-interlaced). Colour is turned to grey.
bool ReadGreyImage(const std::string& path, GreyImage* out, std::string* error);

// Bilinear resampling by `scale` (new size = old size x scale).
GreyImage Resample(const GreyImage& in, double scale);

// Centre of the dark (ridge) mass: columns and rows weighted by darkness
// above the background.
void InkCentre(const GreyImage& in, double* cx, double* cy);

// A window of at most `maxWidth` x `maxHeight` centred on (cx, cy) and kept
// inside the image.
GreyImage Crop(const GreyImage& in, double cx, double cy, int maxWidth, int maxHeight);

}  // namespace fpbench
