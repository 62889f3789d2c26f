/*
 * Encodes 8-bit pixels as a PNG in memory and optionally saves it. EncodePng puts a filter byte
 * before each row, wraps the rows in a zlib stream without compressing them, and passes the pieces
 * to PutChunk, which adds length and checksum. Bad dimensions give an empty vector, which WritePng
 * turns into false before it opens a file.
 */
#include "png_writer.h"

#include "byte_order.h"

#include <array>
#include <fstream>

namespace vqtest {
namespace {

const std::array<uint32_t, 256>& CrcTable() {
  // Built on first use and shared by later calls.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  byteorder::PutBe32(b, v);
  out.insert(out.end(), b, b + 4);
}

void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  // An index, not a pointer, because the inserts may move the buffer. The checksum covers type and
  // data but not the length.
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBe32(out, Crc32(out.data() + typeAt, out.size() - typeAt));
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // Inverting on entry and exit lets a result be passed back as `crc` to continue: the CRC of "ab"
  // is that of "b" started from the CRC of "a".
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = CrcTable()[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; ++i) {
    // Reducing at every step keeps both sums below 65521, so they fit the 16-bit halves of the
    // result.
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::vector<uint8_t> EncodePng(int width, int height, PngColour colour, const std::vector<uint8_t>& pixels) {
  const size_t channels = colour == PngColour::kRgb ? 3 : 1;
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  if (width <= 0 || height <= 0 || pixels.size() != rowBytes * static_cast<size_t>(height)) return {};

  // Scanlines with filter type 0.
  std::vector<uint8_t> raw;
  raw.reserve((rowBytes + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + y * rowBytes, pixels.begin() + (y + 1) * rowBytes);
  }

  // zlib stream of stored blocks (at most 65535 bytes each).
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    // Only the last block carries the final flag. The length follows low byte first, then its
    // complement: 301 bytes give 2D 01 D2 FE.
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  PutBe32(z, Adler32(raw.data(), raw.size()));

  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, static_cast<uint32_t>(width));
  PutBe32(ihdr, static_cast<uint32_t>(height));
  // Eight bits per sample, then the colour type, which is the enum's own value.
  ihdr.push_back(8);
  ihdr.push_back(static_cast<uint8_t>(colour));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(0);
  PutChunk(out, "IHDR", ihdr);
  PutChunk(out, "IDAT", z);
  PutChunk(out, "IEND", {});
  return out;
}

bool WritePng(const std::string& path, int width, int height, PngColour colour, const std::vector<uint8_t>& pixels) {
  const std::vector<uint8_t> png = EncodePng(width, height, colour, pixels);
  if (png.empty()) return false;
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(f);
}

}  // namespace vqtest
