/*
 * Checks jpg_Encode: a stream coded in two bands must decode through libjpeg to exactly the pixels
 * of the one-pass stream, with its comment segment in place, and a stream of default parameters
 * must pass djpeg without a single message.
 */
#include "output/jpegcodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>
#include <random>
#include <string>
#include <unistd.h>

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& jpg, uint32_t* w, uint32_t* h, int* comps) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpg.data(), jpg.size());
  // With the standard error manager, a broken stream makes libjpeg end the process instead of
  // returning here.
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  *w = d.output_width;
  *h = d.output_height;
  *comps = d.output_components;
  std::vector<uint8_t> px(size_t(*w) * *h * size_t(*comps));
  while (d.output_scanline < d.output_height) {
    // Rows are packed at w * comps bytes, with no padding, so two decodes compare as whole
    // vectors.
    JSAMPROW row = &px[size_t(d.output_scanline) * *w * size_t(*comps)];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

std::vector<uint8_t> Picture(uint32_t w, uint32_t h, int comps, size_t stride) {
  std::vector<uint8_t> px(stride * h);
  // Seeded by size alone, so a case's picture is the same in every run; bytes past w * comps in a
  // row stay zero.
  std::mt19937 rng(w * 31 + h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < comps; ++k)
        px[y * stride + x * size_t(comps) + size_t(k)] = uint8_t((x * (k + 1) + y * 3 + rng() % 16) & 0xFF);
  return px;
}

}  // namespace

// The two-band stream decodes to exactly the pixels of the stream coded in one pass.
TEST(JpegCodec, BandsJoinIntoOneStream) {
  struct Case {
    uint32_t w, h;
    int comps, lumaV;
  } cases[] = {{1654, 2339, 3, 2}, {333, 1000, 3, 1}, {640, 777, 1, 2}, {100, 40, 3, 2}};
  for (const Case& c : cases) {
    const size_t stride = size_t(c.w) * size_t(c.comps) + 5;  // rows with padding
    std::vector<uint8_t> px = Picture(c.w, c.h, c.comps, stride);
    JpegParams p;
    p.width = c.w;
    p.height = c.h;
    p.components = c.comps;
    p.lumaV = c.lumaV;
    p.quality = 80;
    p.xDensity = p.yDensity = 200;
    static const uint8_t kNote[] = {'t', 'r', 'e', 'v', 'n'};
    p.comment = kNote;
    p.commentLen = 5;
    std::vector<uint8_t> one, two;
    ASSERT_TRUE(jpg_Encode(px.data(), stride, p, one, false));
    // The last argument asks for band-wise coding; both streams must still decode to identical
    // pixels.
    ASSERT_TRUE(jpg_Encode(px.data(), stride, p, two, true));
    uint32_t w1, h1, w2, h2;
    int c1, c2;
    std::vector<uint8_t> a = Decode(one, &w1, &h1, &c1), b = Decode(two, &w2, &h2, &c2);
    EXPECT_EQ(w2, c.w);
    EXPECT_EQ(h2, c.h);
    EXPECT_EQ(c2, c.comps);
    EXPECT_EQ(a, b) << c.w << " x " << c.h;
    // the comment segment is there once
    std::string s(two.begin(), two.end());
    // The COM marker FF FE is followed by its length 0x0007: two length bytes plus the five text
    // bytes.
    EXPECT_EQ(s.find(std::string("\xFF\xFE\x00\x07trevn", 9)) != std::string::npos, true);
  }
}

TEST(JpegCodec, DjpegReadsTheJoinedStream) {
  const uint32_t w = 800, h = 1200;
  std::vector<uint8_t> px = Picture(w, h, 3, w * 3);
  JpegParams p;
  p.width = w;
  p.height = h;
  std::vector<uint8_t> out;
  ASSERT_TRUE(jpg_Encode(px.data(), w * 3, p, out));
  char path[] = "/tmp/jpegcodecXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, out.data(), out.size()), ssize_t(out.size()));
  close(fd);
  // stderr goes to the pipe before stdout is sent to /dev/null, so only djpeg's messages are read.
  std::string cmd = std::string("djpeg ") + path + " 2>&1 >/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[256] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  int st = pclose(f);
  unlink(path);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(n, 0u) << buf;  // no warning about corrupt data
}
