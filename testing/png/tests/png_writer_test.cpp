/*
 * Checks the PNG writer's checksums against known values, its refusal of bad sizes, and its files
 * by decoding them with another program. The last test needs the convert command and a writable
 * /tmp.
 */
#include "png_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

namespace vqtest {
namespace {

TEST(PngChecksums, KnownValues) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  const char* wiki = "Wikipedia";
  EXPECT_EQ(Adler32(reinterpret_cast<const uint8_t*>(wiki), 9), 0x11E60398u);
}

TEST(PngWriter, RejectsMismatchedBuffer) {
  EXPECT_TRUE(EncodePng(4, 4, PngColour::kGrey, std::vector<uint8_t>(15)).empty());
  // An empty buffer does match a width of 0, so here the dimension check alone must refuse.
  EXPECT_TRUE(EncodePng(0, 4, PngColour::kGrey, {}).empty());
}

// An independent reader (ImageMagick) decodes what we wrote, pixel for pixel.
// The image is large enough to need several stored deflate blocks.
TEST(PngWriter, ImageMagickReadsBackTheSamePixels) {
  struct Case {
    PngColour colour;
    const char* map;
    int channels;
  };
  for (const Case c : {Case{PngColour::kGrey, "gray", 1}, Case{PngColour::kRgb, "rgb", 3}}) {
    // With filter bytes, grey makes 301 * 257 = 77357 bytes, two blocks; RGB makes 901 * 257 =
    // 231557, four.
    const int w = 300, h = 257;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * c.channels);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7919u) >> 3);
    char path[] = "/tmp/vq_png_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(WritePng(path, w, h, c.colour, px));
    const std::string cmd = std::string("convert ") + path + " -depth 8 " + c.map + ":-";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The spare byte exposes surplus output: the count read would then exceed the pixel count.
    std::vector<uint8_t> back(px.size() + 1);
    const size_t n = fread(back.data(), 1, back.size(), p);
    EXPECT_EQ(pclose(p), 0);
    std::remove(path);
    ASSERT_EQ(n, px.size()) << c.map;
    back.resize(n);
    EXPECT_TRUE(back == px) << c.map;
  }
}

}  // namespace
}  // namespace vqtest
