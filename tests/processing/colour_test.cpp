// 256-colour reduction and the palettes of processed pages.
#include "processing/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "colourpages.h"
#include "pagetestutil.h"
#include "testenv.h"

namespace {

uint32_t PaletteAt(const PageImage& p, uint32_t i) {
  return uint32_t(p.red[i]) << 16 | uint32_t(p.green[i]) << 8 | p.blue[i];
}

// The colour each pixel of a reduced page shows.
uint32_t Shown(const TestPage& t, uint32_t x, uint32_t y) { return PaletteAt(t.p, t.Get(x, y)); }

// A page of at most 256 colours keeps every one of them, at every width (rows of 1 to 9
// pixels, and of 31 to 33, in buffers of exactly the page's size: the rows are written in
// place and never beyond the page); the row padding is the palette's white.
TEST(Colour, PagesOfAtMost256ColoursAreKeptExactly) {
  const uint32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 300};
  for (uint32_t colours : {1u, 2u, 7u, 255u, 256u})
    for (uint32_t w : widths) {
      SCOPED_TRACE(testing::Message() << colours << " colours, " << w << " wide");
      const uint32_t h = std::max(200u, 256 / w + 1);  // room for every colour
      TestPage t(PAGE_RGB, w, h);
      std::vector<uint32_t> want(size_t(w) * h);
      for (uint32_t i = 0; i < w * h; ++i) {
        const uint32_t k = i < colours ? i : (i * 7919u) % colours;
        want[i] = colours == 1 ? 0x336699u : (k * 0x9E3779B1u) >> 8;
        t.Set(i % w, i / w, want[i]);
      }
      colour_Reduce256(&t.p);
      ASSERT_EQ(t.p.nKind, uint32_t(PAGE_PALETTE));
      EXPECT_EQ(t.p.dwWidth, w);
      EXPECT_EQ(t.p.dwStride, std::min((w + 3) / 4 * 4, 3 * w));
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(Shown(t, x, y), want[size_t(y) * w + x]) << x << "," << y;
      const uint8_t white = colour_WhiteIndex();
      if (colours < 256) {
        EXPECT_EQ(PaletteAt(t.p, white), 0xFFFFFFu);
      }
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = w; x < t.p.dwStride; ++x) ASSERT_EQ(t.Get(x, y), white) << "row padding";
    }
}

// A page of more colours than a palette holds: white and black stay exact, the row padding is
// white, and every pixel shows a colour near its own.
TEST(Colour, PagesOfManyColoursComeClose) {
  TestPage t(PAGE_RGB, 203, 150);
  std::vector<uint32_t> want;
  for (uint32_t y = 0; y < 150; ++y)
    for (uint32_t x = 0; x < 203; ++x) {
      const uint32_t c = x < 20 ? 0xFFFFFFu : x < 40 ? 0u : (x * 255 / 203) << 16 | (y * 255 / 150) << 8 | ((x + y) & 255);
      t.Set(x, y, c);
      want.push_back(c);
    }
  colour_Reduce256(&t.p);
  EXPECT_EQ(t.p.dwWidth, 203u);
  EXPECT_EQ(t.p.dwStride, 204u);
  EXPECT_EQ(PaletteAt(t.p, colour_WhiteIndex()), 0xFFFFFFu);
  int worst = 0;
  for (uint32_t y = 0; y < 150; ++y) {
    EXPECT_EQ(t.Get(203, y), colour_WhiteIndex());
    for (uint32_t x = 0; x < 203; ++x) {
      const uint32_t got = Shown(t, x, y), c = want[size_t(y) * 203 + x];
      if (x < 40) {
        ASSERT_EQ(got, c) << x << "," << y;
      }
      for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((got >> s) & 255) - int((c >> s) & 255)));
    }
  }
  EXPECT_LE(worst, 16);
}

// Five kinds of page, reduced here and by ImageMagick without dithering: the reduction is at
// least as faithful (in PSNR) as ImageMagick's on every kind, and never below a floor.
TEST(Colour, AsFaithfulAsImageMagick) {
  TestEnv env;
  constexpr uint32_t w = 400, h = 300;
  const double floors[CP_KINDS] = {34, 55, 45.5, INFINITY, 44};
  for (int kind = 0; kind < CP_KINDS; ++kind) {
    SCOPED_TRACE(cp_Name(kind));
    const std::vector<uint8_t> src = cp_Make(kind, w, h);
    TestPage t(PAGE_RGB, w, h);
    std::copy(src.begin(), src.end(), t.buf.begin());
    colour_Reduce256(&t.p);
    std::vector<uint8_t> ours(src.size());
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t c = Shown(t, x, y);
        uint8_t* p = &ours[(size_t(y) * w + x) * 3];
        p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
      }
    const std::string in = env.Root() + "/page.ppm", out = env.Root() + "/im.ppm";
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> file(head.begin(), head.end());
    file.insert(file.end(), src.begin(), src.end());
    WriteBytes(in, file.data(), file.size());
    const CommandResult r = RunCommand("convert '" + in + "' -dither None -colors 256 png:- | convert png:- '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> im = ReadBytes(out);
    ASSERT_GE(im.size(), src.size());
    const std::vector<uint8_t> imPixels(im.end() - ptrdiff_t(src.size()), im.end());
    const double psnr = cp_Psnr(src, ours), imPsnr = cp_Psnr(src, imPixels);
    std::printf("%-10s ours %.2f dB, ImageMagick %.2f dB\n", cp_Name(kind), psnr, imPsnr);
    EXPECT_GE(psnr, imPsnr);
    EXPECT_GE(psnr, floors[kind]);
  }
}

TEST(Colour, PalettesAndInversion) {
  TestPage t(PAGE_GREY, 4, 1);
  colour_SetGreyPalette(&t.p);
  EXPECT_EQ(PaletteAt(t.p, 77), 0x4D4D4Du);
  colour_SetBwPalette(&t.p);
  EXPECT_EQ(PaletteAt(t.p, 0), 0u);
  EXPECT_EQ(PaletteAt(t.p, 1), 0xFFFFFFu);

  TestPage c(PAGE_RGB, 4, 1);
  c.Set(0, 0, 0);
  c.Set(1, 0, 0x123456);
  colour_Reduce256(&c.p);
  const auto indices = c.buf;
  uint32_t before[256];
  for (uint32_t i = 0; i < 256; ++i) before[i] = PaletteAt(c.p, i);
  colour_InvertPalette(&c.p);
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(PaletteAt(c.p, i), 0xFFFFFFu - before[i]) << i;
  EXPECT_EQ(PaletteAt(c.p, c.Get(0, 0)), 0xFFFFFFu);
  EXPECT_EQ(PaletteAt(c.p, c.Get(1, 0)), 0xEDCBA9u);
  EXPECT_EQ(c.buf, indices) << "the indices stay";
}

}  // namespace
