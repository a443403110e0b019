// Page processing in whole jobs: pages printed through trevnprint and the server, the
// output files read back with libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>

#include "jobfiles.h"

namespace {

// A white 1-bit page with a black block in its top-left corner.
Image CornerBlock(uint32_t w, uint32_t h, uint32_t bw, uint32_t bh) {
  Image im{w, h, false, std::vector<uint8_t>(size_t(w) * h, 0)};
  for (uint32_t y = 0; y < bh; ++y)
    for (uint32_t x = 0; x < bw; ++x) im.px[size_t(y) * w + x] = 1;
  return im;
}

bool Black(const Image& im, uint32_t x, uint32_t y) { return im.px[(size_t(y) * im.w + x) * 3] == 0; }

// Black pixels of a page read back inside a rectangle.
size_t BlackIn(const Image& im, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  size_t n = 0;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) n += Black(im, x, y);
  return n;
}

TEST(PipelineJob, QuarterTurnWithATextWatermark) {
  JobEnv j;
  j.Settings("");
  j.Ini("advimage.ini", "[rotate]\r\nenable=1\r\nangle=90\r\n");
  j.Ini("watermark.ini",
        "[watermark]\r\nenable=1\r\n[watermark_1]\r\nenable=1\r\ntype=0\r\nwatermark=CONFIDENTIAL\r\n"
        "pagerange=all\r\nsize=20\r\nposition=6\r\ncolor=0, 0, 0\r\n");
  const auto files = j.Pages({CornerBlock(400, 300, 20, 10)});
  ASSERT_EQ(j.Print(files), 0);
  const std::string file = j.out + "/report.tif";
  ASSERT_TRUE(TiffInfoOk(file));
  const auto pages = ReadTiff(file);
  ASSERT_EQ(pages.size(), 1u);
  const Image& p = pages[0];
  // 300 rows become 300 columns (the rows' padding is not part of the page), 400 columns rows
  ASSERT_EQ(p.w, 300u);
  ASSERT_EQ(p.h, 400u);
  // the top-left block turns to the top-right corner: old (x, y) lands at (299 - y, x)
  EXPECT_EQ(BlackIn(p, 290, 0, 300, 20), 200u);
  EXPECT_EQ(BlackIn(p, 0, 0, 20, 400), 0u) << "the margin stays white";
  // the mark was drawn on the page before it turned: it stands across the middle, sideways
  const size_t mark = BlackIn(p, 80, 100, 200, 300);
  EXPECT_GT(mark, 100u);
  EXPECT_EQ(BlackIn(p, 0, 0, 300, 400), 200u + mark) << "nothing black outside the block and the mark";
  // position 6 centres the mark on the page as printed: (200, 150) turns to (149, 200)
  uint32_t x0 = 300, y0 = 400, x1 = 0, y1 = 0;
  for (uint32_t y = 100; y < 300; ++y)
    for (uint32_t x = 80; x < 200; ++x)
      if (Black(p, x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  EXPECT_GT(y1 - y0, 3 * (x1 - x0)) << "a line of text, standing on its side";
  EXPECT_NEAR((x0 + x1) / 2.0, 149, 6);
  EXPECT_NEAR((y0 + y1) / 2.0, 200, 6);
}

TEST(PipelineJob, LandscapeJobsTurnOnlyByQuarterTurns) {
  JobEnv j;
  j.Settings("");
  const auto files = j.Pages({CornerBlock(400, 300, 20, 10)});
  struct Case {
    const char* angle;
    uint32_t w, h;
    uint32_t bx0, by0, bx1, by1;  // where the block lands
  } cases[] = {
      {"180", 400, 300, 0, 0, 20, 10},        // not accepted for landscape jobs: no turn
      {"270", 300, 400, 0, 380, 10, 400},     // counter-clockwise: old (x, y) lands at (y, 399 - x)
      {"90", 300, 400, 290, 0, 300, 20},      // clockwise: at (299 - y, x)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    j.Ini("orientation.ini", std::string("[landscape]\r\nautorotate=1\r\nangle=") + c.angle + "\r\n");
    std::filesystem::remove_all(j.out);
    ASSERT_EQ(j.Print(files, "--landscape"), 0);
    const auto pages = ReadTiff(j.out + "/report.tif");
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].w, c.w);
    ASSERT_EQ(pages[0].h, c.h);
    EXPECT_EQ(BlackIn(pages[0], c.bx0, c.by0, c.bx1, c.by1), 200u);
    EXPECT_EQ(BlackIn(pages[0], 0, 0, c.w, c.h), 200u);
  }
  // a portrait job is never turned by the landscape rule
  std::filesystem::remove_all(j.out);
  ASSERT_EQ(j.Print(files), 0);
  EXPECT_EQ(ReadTiff(j.out + "/report.tif")[0].w, 400u);
}

TEST(PipelineJob, PaletteReductionTurnedAndInverted) {
  JobEnv j;
  j.Settings("imagecolor=1\r\n");
  j.Ini("advimage.ini", "[rotate]\r\nenable=1\r\nangle=90\r\n[invert]\r\nenable=1\r\n");
  Image im{64, 41, true, std::vector<uint8_t>(64 * 41 * 3, 255)};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) im.px[(y * 64 + x) * 3 + 1] = im.px[(y * 64 + x) * 3 + 2] = 0;  // red
  ASSERT_EQ(j.Print(j.Pages({im})), 0);
  const std::string file = j.out + "/report.tif";
  ASSERT_TRUE(TiffInfoOk(file));
  EXPECT_EQ(Tag16(file, 0, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_PALETTE);
  const auto pages = ReadTiff(file);
  ASSERT_EQ(pages.size(), 1u);
  const Image& p = pages[0];
  ASSERT_EQ(p.w, 41u);  // 41 rows (in rows padded to 44 that the file does not show)
  ASSERT_EQ(p.h, 64u);
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* s = &p.px[(size_t(y) * p.w + x) * 3];
    return uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
  };
  EXPECT_EQ(at(38, 2), 0x00FFFFu) << "red inverted, in the top-right corner";
  EXPECT_EQ(at(40, 7), 0x00FFFFu) << "the last column is the page's first row";
  EXPECT_EQ(at(36, 2), 0x000000u) << "white inverted";
  EXPECT_EQ(at(20, 30), 0x000000u);
}

}  // namespace

// The corner clean-up through the server: a stray black corner of a few pixels is whitened, a
// black box of 300 x 100 pixels in the bottom-right corner (a footer bar) comes out whole.
TEST(PipelineJob, CornerCleanupWhitensAStrayCornerOnly) {
  JobEnv j;
  j.Settings("");
  struct Case {
    uint32_t bw, bh;
    size_t black;  // black pixels of the box read back
  } cases[] = {{3, 2, 0}, {300, 100, 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bw << " x " << c.bh);
    Image im{640, 400, false, std::vector<uint8_t>(size_t(640) * 400, 0)};
    for (uint32_t y = 400 - c.bh; y < 400; ++y)
      for (uint32_t x = 640 - c.bw; x < 640; ++x) im.px[size_t(y) * 640 + x] = 1;
    std::filesystem::remove_all(j.out);
    ASSERT_EQ(j.Print(j.Pages({im})), 0);
    const auto pages = ReadTiff(j.out + "/report.tif");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(BlackIn(pages[0], 0, 0, 640, 400), c.black);
  }
}
