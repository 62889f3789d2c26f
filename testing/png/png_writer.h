// Minimal PNG writer for test artefacts (screenshots, contact sheets):
// 8-bit grey or RGB, uncompressed deflate blocks. No dependency to install.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqtest {

enum class PngColour { kGrey = 0, kRgb = 2 };

// `pixels` holds height rows of width samples (grey) or width RGB triplets,
// rows back to back without padding.
std::vector<uint8_t> EncodePng(int width, int height, PngColour colour, const std::vector<uint8_t>& pixels);

bool WritePng(const std::string& path, int width, int height, PngColour colour, const std::vector<uint8_t>& pixels);

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
uint32_t Adler32(const uint8_t* data, size_t size);

}  // namespace vqtest
