// Page geometry: every operation checked pixel by pixel against the mapping it promises, on
// pages whose buffers are exactly their size.
#include "processing/geometry.h"

#include <gtest/gtest.h>

#include <memory>

#include "pagetestutil.h"
#include "settings/printerconfig.h"

namespace {

class Geometry : public ::testing::Test {
 protected:
  void SetUp() override { cfg_SetDefaults(cfg.get()); }
  void TearDown() override { geom_ReleaseBuffers(); }
  std::unique_ptr<PrinterConfig> cfg = std::make_unique<PrinterConfig>();
};

const uint32_t kKinds[] = {PAGE_BW, PAGE_GREY, PAGE_RGB};

// The page's rows are padded beyond its width (1-bit rows to 32 pixels, others to 4 in new
// rows); the padding is white and never part of the picture.
void ExpectWhitePadding(const TestPage& t) {
  const uint32_t rowPixels = t.p.nKind == PAGE_BW ? t.p.dwStride * 8 : t.p.nKind == PAGE_RGB ? t.p.dwStride / 3 : t.p.dwStride;
  for (uint32_t y = 0; y < t.p.dwHeight; ++y)
    for (uint32_t x = t.p.dwWidth; x < rowPixels; ++x) ASSERT_EQ(t.Get(x, y), WhiteOf(t.p.nKind)) << "padding " << x << "," << y;
}

// Old pixel (x, y) or white outside the page.
uint32_t OldAt(const std::vector<uint32_t>& old, uint32_t w, uint32_t h, uint32_t kind, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= w || y >= h) return WhiteOf(kind);
  return old[size_t(y) * w + size_t(x)];
}

TEST_F(Geometry, TransposeMapsEveryPixelAndPadsWithWhite) {
  // heights on and off the 8-row blocks and the 32/4-pixel alignment
  struct Case { uint32_t kind, w, h; } cases[] = {
      {PAGE_BW, 64, 40}, {PAGE_BW, 24, 33}, {PAGE_BW, 8, 1}, {PAGE_BW, 72, 77},
      {PAGE_BW, 304, 50}, {PAGE_BW, 256, 32},  // whole 16-row, 128-pixel tiles and what is left
      {PAGE_BW, 2488, 1700},                   // large enough to be shared between two threads
      {PAGE_GREY, 17, 9}, {PAGE_GREY, 40, 100}, {PAGE_RGB, 5, 7}, {PAGE_RGB, 33, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.w << "x" << c.h);
    TestPage t(c.kind, c.w, c.h);
    t.Randomize(c.w * 31 + c.h);
    const auto old = t.Snapshot();
    ASSERT_TRUE(geom_Transpose(&t.p));
    const uint32_t align = c.kind == PAGE_BW ? 32 : 4;
    EXPECT_EQ(t.p.dwWidth, c.h);
    const uint32_t padded = (c.h + align - 1) / align * align;
    EXPECT_EQ(t.p.dwStride, c.kind == PAGE_BW ? padded / 8 : c.kind == PAGE_RGB ? padded * 3 : padded);
    EXPECT_EQ(t.p.dwHeight, c.w);
    ExpectWhitePadding(t);
    for (uint32_t y = 0; y < t.p.dwHeight; ++y)
      for (uint32_t x = 0; x < t.p.dwWidth; ++x)
        ASSERT_EQ(t.Get(x, y), OldAt(old, c.w, c.h, c.kind, y, x)) << x << "," << y;
  }
}

TEST_F(Geometry, RotationsTurnClockwise) {
  // odd sizes: the middle column and row turn too; 1-bit: tiles and the rest, and a page large
  // enough to be shared between two threads
  struct Case { uint32_t kind, w, h; } cases[] = {
      {PAGE_BW, 280, 37}, {PAGE_BW, 2488, 1701}, {PAGE_GREY, 13, 37}, {PAGE_RGB, 13, 37}};
  for (const Case& c : cases)
    for (int32_t angle : {90, 180, 270}) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << c.w << "x" << c.h << " angle " << angle);
      const uint32_t w = c.w, h = c.h;
      TestPage t(c.kind, w, h);
      t.Randomize(uint32_t(angle) + c.kind);
      const auto old = t.Snapshot();
      geom_Rotate(&t.p, angle);
      const uint32_t nw = t.p.dwWidth, nh = t.p.dwHeight;
      for (uint32_t y = 0; y < nh; ++y)
        for (uint32_t x = 0; x < nw; ++x) {
          int64_t sx, sy;
          if (angle == 180) sx = w - 1 - x, sy = h - 1 - y;
          else if (angle == 90) sx = y, sy = int64_t(nw) - 1 - x;
          else sx = int64_t(nh) - 1 - y, sy = x;
          ASSERT_EQ(t.Get(x, y), OldAt(old, w, h, c.kind, sx, sy)) << x << "," << y;
        }
      EXPECT_EQ(nw, angle == 180 ? w : h);
      ExpectWhitePadding(t);
    }
}

TEST_F(Geometry, QuarterTurnOfAFaxPage) {
  TestPage t(PAGE_BW, 1728, 2200);
  t.Fill(0, 0, 1, 1, 0);  // top-left black: it must end top-right
  geom_Rotate(&t.p, 90);
  EXPECT_EQ(t.p.dwWidth, 2200u);  // the page's own width; its rows are padded to 2208
  EXPECT_EQ(t.p.dwHeight, 1728u);
  EXPECT_EQ(t.p.dwStride, 276u);
  EXPECT_EQ(t.Get(2199, 0), 0u);
  EXPECT_EQ(t.Get(2198, 0), 1u);
  ExpectWhitePadding(t);
  geom_Rotate(&t.p, 270);  // and back
  EXPECT_EQ(t.p.dwWidth, 1728u);
  EXPECT_EQ(t.p.dwHeight, 2200u);
  EXPECT_EQ(t.Get(0, 0), 0u);
  EXPECT_EQ(t.Get(1, 0), 1u);
}

TEST_F(Geometry, RotationOfAPageNarrowerThanItsRows) {
  // a 1-bit width that is not a multiple of 8: only the width's pixels turn
  TestPage t(PAGE_BW, 13, 5, 4);
  t.Randomize(5);
  const auto old = t.Snapshot();
  geom_Rotate(&t.p, 180);
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(t.Get(x, y), old[(4 - y) * 13 + (12 - x)]);
  geom_Rotate(&t.p, 180);
  geom_Transpose(&t.p);
  EXPECT_EQ(t.p.dwHeight, 13u);
  EXPECT_EQ(t.Get(4, 12), old[4 * 13 + 12]);
}

TEST_F(Geometry, Flips) {
  TestPage t(PAGE_RGB, 5, 3);
  t.Randomize(9);
  const auto old = t.Snapshot();
  geom_Flip(&t.p, 0);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) ASSERT_EQ(t.Get(x, y), old[y * 5 + 4 - x]);
  geom_Flip(&t.p, 0);
  geom_Flip(&t.p, 1);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) ASSERT_EQ(t.Get(x, y), old[(2 - y) * 5 + x]);
}

TEST_F(Geometry, CropKeepsTheRectangle) {
  cfg->bEnableCrop = 1;
  struct Case {
    uint32_t kind, x, y, w, h;
    uint32_t newW, newH, srcX;  // source column of new column 0 (x rounded up)
  } cases[] = {
      {PAGE_GREY, 10, 10, 50, 40, 52, 40, 12},
      {PAGE_RGB, 3, 0, 20, 99, 20, 99, 4},
      {PAGE_BW, 9, 5, 60, 20, 64, 20, 16},
      {PAGE_GREY, 0, 0, 10, 10, 200, 100, 0},  // both sizes 10 or less: nothing
      {PAGE_GREY, 0, 0, 5, 50, 8, 50, 0},
      {PAGE_GREY, 150, 60, 100, 100, 200, 100, 0},   // reaching both edges: nothing
      {PAGE_GREY, 150, 10, 100, 50, 200, 50, 152},   // the right edge: old width, white beyond
      {PAGE_BW, 8, 0, 40, 20, 40, 20, 8},            // a width that is not a row's alignment
      {PAGE_RGB, 0, 0, 33, 50, 36, 50, 0},           // rounded up to 4 pixels
      {PAGE_GREY, 10, 10, 0, 50, 200, 100, 0},       // no width: nothing
      {PAGE_BW, 9, 5, 60, 0, 200, 100, 0},           // no height: nothing
      {PAGE_RGB, 0, 0, 0, 0, 200, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.x << "," << c.y << " " << c.w << "x" << c.h);
    TestPage t(c.kind, 200, 100);
    t.Randomize(c.x + c.w);
    const auto old = t.Snapshot();
    cfg->nCropOriginX = c.x, cfg->nCropOriginY = c.y, cfg->nCropDimX = c.w, cfg->nCropDimY = c.h;
    geom_Crop(cfg.get(), &t.p);
    ASSERT_EQ(t.p.dwWidth, c.newW);
    ASSERT_EQ(t.p.dwHeight, c.newH);
    const uint32_t y0 = c.newW == 200 && c.newH == 100 ? 0 : c.y;  // unchanged
    for (uint32_t y = 0; y < t.p.dwHeight; ++y)
      for (uint32_t x = 0; x < t.p.dwWidth; ++x)
        ASSERT_EQ(t.Get(x, y), OldAt(old, 200, 100, c.kind, c.srcX + x, y0 + y)) << x << "," << y;
    if (c.newW != 200) ExpectWhitePadding(t);
  }
}

// What lies beyond a page's width (a sender's row padding, here random) never comes into
// view: a crop that reaches the right edge shows white there.
TEST_F(Geometry, CropNeverShowsTheRowPadding) {
  cfg->bEnableCrop = 1;
  for (uint32_t kind : kKinds) {
    SCOPED_TRACE(kind);
    TestPage t(kind, 203, 50, kind == PAGE_BW ? 28 : kind == PAGE_RGB ? 3 * 208 : 208);
    t.Randomize(kind);
    const auto old = t.Snapshot();
    cfg->nCropOriginX = 16, cfg->nCropOriginY = 0, cfg->nCropDimX = 500, cfg->nCropDimY = 20;
    geom_Crop(cfg.get(), &t.p);
    ASSERT_EQ(t.p.dwWidth, 203u);
    ASSERT_EQ(t.p.dwHeight, 20u);
    for (uint32_t y = 0; y < 20; ++y)
      for (uint32_t x = 0; x < 203; ++x) ASSERT_EQ(t.Get(x, y), OldAt(old, 203, 50, kind, 16 + x, y)) << x << "," << y;
  }
}

TEST_F(Geometry, TrimCutsWhiteMarginsAndKeepsABorder) {
  cfg->bEnableTrimming = 1;
  cfg->nTrimLeft = cfg->nTrimRight = cfg->nTrimTop = cfg->nTrimBottom = 1;
  struct Case {
    uint32_t kind, w, h, x0, y0, x1, y1;  // the page and the non-white box in it
    uint32_t newW, newH, left, top;
  } cases[] = {
      // left 40-8, right 199-(59+8), top 30-8, bottom 199-(49+8)
      {PAGE_GREY, 200, 200, 40, 30, 60, 50, 36, 36, 32, 22},
      // right margin 9 pixels and bottom 9 rows for colour
      {PAGE_RGB, 200, 200, 40, 30, 60, 50, 37, 37, 32, 22},
      // kind 0 works in bytes: box bytes 10..12, rows 100..119; left 2 bytes, right 8 bytes
      {PAGE_BW, 1024, 400, 80, 100, 100, 120, 152, 37, 16, 92},
      // 1-bit rows of 205 pixels (26 bytes): box bytes 0..12, 8 bytes kept after it
      {PAGE_BW, 205, 50, 0, 10, 100, 20, 168, 29, 0, 0},
      // cuts of 4 or less are ignored: 3 left, 2 right, 4 top, 2 bottom
      {PAGE_GREY, 100, 100, 11, 12, 90, 90, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.w);
    TestPage t(c.kind, c.w, c.h);
    t.Fill(c.x0, c.y0, c.x1, c.y1, 0);
    const auto old = t.Snapshot();
    geom_Trim(cfg.get(), &t.p);
    ASSERT_EQ(t.p.dwWidth, c.newW);
    ASSERT_EQ(t.p.dwHeight, c.newH);
    for (uint32_t y = 0; y < t.p.dwHeight; ++y)
      for (uint32_t x = 0; x < t.p.dwWidth; ++x)
        ASSERT_EQ(t.Get(x, y), OldAt(old, c.w, c.h, c.kind, c.left + x, c.top + y)) << x << "," << y;
    ExpectWhitePadding(t);
  }
}

TEST_F(Geometry, TrimLeavesABlankPage) {
  cfg->bEnableTrimming = 1;
  cfg->nTrimLeft = cfg->nTrimRight = cfg->nTrimTop = cfg->nTrimBottom = 1;
  for (uint32_t kind : kKinds) {
    TestPage t(kind, 256, 300);
    geom_Trim(cfg.get(), &t.p);
    EXPECT_EQ(t.p.dwWidth, 256u);
    EXPECT_EQ(t.p.dwHeight, 300u);
  }
}

TEST_F(Geometry, ScaleByFactors) {
  cfg->bEnableDownScaling = 1;
  cfg->dwScaleType = 1;
  struct Case { uint32_t kind, w, h; float fx, fy; uint32_t newW, newH; } cases[] = {
      {PAGE_GREY, 1700, 2200, 2.0f, 2.0f, 850, 1100},  // rows of 852 bytes
      {PAGE_GREY, 2, 1, 3.0f, 3.0f, 1, 1},              // never scaled away
      {PAGE_BW, 1728, 2200, 2.0f, 3.0f, 864, 733},
      {PAGE_RGB, 100, 50, 1.01f, 2.0f, 100, 25},        // 1.01 counts as no reduction
      {PAGE_GREY, 100, 100, 1.0f, 1.0f, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.fx << "," << c.fy);
    TestPage t(c.kind, c.w, c.h);
    t.Randomize(c.w);
    const auto old = t.Snapshot();
    cfg->fScaleX = c.fx, cfg->fScaleY = c.fy;
    geom_Scale(cfg.get(), &t.p);
    ASSERT_EQ(t.p.dwWidth, c.newW);
    ASSERT_EQ(t.p.dwHeight, c.newH);
    const double rx = c.newW == c.w ? 1.0 : c.fx, ry = c.newH == c.h ? 1.0 : c.fy;
    for (uint32_t y = 0; y < t.p.dwHeight; y += 7)
      for (uint32_t x = 0; x < t.p.dwWidth; x += 3)
        ASSERT_EQ(t.Get(x, y), OldAt(old, c.w, c.h, c.kind, int64_t(x * rx), int64_t(y * ry))) << x << "," << y;
    ExpectWhitePadding(t);
  }
}

// A page resampled to another resolution keeps its size in inches: smaller in place, larger
// in a buffer of its own, rows aligned to 32 pixels (kind 0).
TEST_F(Geometry, ScaleToResolution) {
  struct Case { int32_t xdpi, ydpi; uint32_t w, h, newW, newH, rowPixels; } cases[] = {
      {300, 300, 2496, 3508, 1697, 2291, 1728},  // A4 at 300 DPI down to 204 x 196
      {600, 600, 4960, 70, 1686, 22, 1696},
      {300, 100, 64, 10, 43, 19, 64},            // taller: 100 to 196 rows an inch
      {204, 196, 64, 10, 64, 10, 64},            // already there: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xdpi << "x" << c.ydpi << " " << c.w << "x" << c.h);
    TestPage t(PAGE_BW, c.w, c.h);
    t.p.nXDpi = c.xdpi;
    t.p.nYDpi = c.ydpi;
    t.Randomize(c.w + c.h);
    const auto old = t.Snapshot();
    geom_ScaleToResolution(&t.p, 204, 196);
    ASSERT_EQ(t.p.dwWidth, c.newW);
    ASSERT_EQ(t.p.dwStride * 8, c.rowPixels);
    ASSERT_EQ(t.p.dwHeight, c.newH);
    ExpectWhitePadding(t);
    EXPECT_EQ(t.p.nXDpi, 204);
    EXPECT_EQ(t.p.nYDpi, 196);
    for (uint32_t y = 0; y < t.p.dwHeight; y += 3)
      for (uint32_t x = 0; x < c.newW; x += 5) {
        const int64_t sx = c.xdpi == 204 ? x : int64_t(x * (double(c.xdpi) / 204));
        const int64_t sy = c.ydpi == 196 ? y : int64_t(y * (double(c.ydpi) / 196));
        ASSERT_EQ(t.Get(x, y), OldAt(old, c.w, c.h, PAGE_BW, sx, sy)) << x << "," << y;
      }
  }
}

TEST_F(Geometry, ScaleToTargetPixels) {
  cfg->bEnableDownScaling = 1;
  cfg->dwScaleType = 0;
  struct Case { uint32_t kind, w, h; float W, H; uint32_t newW, newH; } cases[] = {
      {PAGE_BW, 1728, 2200, 50, 1000, 1728, 1000},   // width target below 72: kept
      {PAGE_GREY, 1700, 2200, 50, 1000, 72, 1000},   // grey: raised to 72
      {PAGE_GREY, 100, 100, 1000, 1000, 300, 300},   // enlarging stops at three times
      {PAGE_RGB, 100, 300, 202, 73, 202, 100},       // wider, and lower by a third at most
      {PAGE_BW, 256, 100, 1000, 50, 768, 100},       // resizing form keeps a low height target
      {PAGE_GREY, 640, 480, 320, 240, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.W << "x" << c.H);
    TestPage t(c.kind, c.w, c.h);
    t.Randomize(c.h);
    const auto old = t.Snapshot();
    cfg->fScaleX = c.W, cfg->fScaleY = c.H;
    geom_Scale(cfg.get(), &t.p);
    ASSERT_EQ(t.p.dwWidth, c.newW);
    ASSERT_EQ(t.p.dwHeight, c.newH);
    for (uint32_t y = 0; y < t.p.dwHeight; y += 5)
      for (uint32_t x = 0; x < t.p.dwWidth; x += 3) {
        const int64_t sx = c.newW == c.w ? x : int64_t(x * (double(c.w) / c.newW));
        const int64_t sy = c.newH == c.h ? y : int64_t(y * (double(c.h) / c.newH));
        ASSERT_EQ(t.Get(x, y), OldAt(old, c.w, c.h, c.kind, sx, sy)) << x << "," << y;
      }
    ExpectWhitePadding(t);
  }
}

TEST_F(Geometry, CornerCleanupWhitensTheBlackCornerRun) {
  TestPage t(PAGE_BW, 64, 100);
  t.Fill(61, 99, 64, 100, 0);  // three black pixels at the bottom right, white before them
  t.Fill(63, 80, 64, 99, 0);   // a black run above the corner, longer than a tenth
  t.Fill(62, 95, 63, 99, 0);   // a short run above the next pixel
  t.Fill(0, 99, 8, 100, 0);    // black at the far left of the bottom row stays
  geom_CornerCleanup(&t.p);
  for (uint32_t x = 61; x < 64; ++x) EXPECT_EQ(t.Get(x, 99), 1u) << x;
  for (uint32_t y = 90; y < 99; ++y) EXPECT_EQ(t.Get(63, y), 1u) << y;  // rows 98 down to 90
  EXPECT_EQ(t.Get(63, 89), 0u);
  for (uint32_t y = 95; y < 99; ++y) EXPECT_EQ(t.Get(62, y), 1u) << y;
  EXPECT_EQ(t.Get(0, 99), 0u);

  TestPage white(PAGE_BW, 64, 10);
  white.Fill(0, 0, 64, 9, 0);  // all black but the corner pixel
  white.Set(63, 9, 1);
  white.Set(62, 9, 0);
  geom_CornerCleanup(&white.p);
  EXPECT_EQ(white.Get(62, 9), 0u) << "a white corner pixel stops everything";
}

// A stray corner is at most 32 pixels along the bottom row; a longer black run there is the
// page's content (a footer bar, a picture to the edge) and the page stays as it is.
TEST_F(Geometry, CornerCleanupLeavesContentInTheCorner) {
  struct Case {
    uint32_t boxW, boxH;  // a black box in the bottom-right corner of a 1728 x 1000 page
    bool cleaned;
  } cases[] = {{1, 1, true}, {3, 40, true}, {32, 100, true}, {33, 1, false}, {300, 100, false}, {1727, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.boxW << " x " << c.boxH);
    TestPage t(PAGE_BW, 1728, 1000);
    t.Fill(1728 - c.boxW, 1000 - c.boxH, 1728, 1000, 0);
    const auto old = t.Snapshot();
    geom_CornerCleanup(&t.p);
    size_t black = 0;
    for (uint32_t y = 1000 - c.boxH; y < 1000; ++y)
      for (uint32_t x = 1728 - c.boxW; x < 1728; ++x) black += t.Get(x, y) == 0;
    EXPECT_EQ(black, c.cleaned ? 0 : size_t(c.boxW) * c.boxH);
    if (!c.cleaned) {
      EXPECT_TRUE(t.Snapshot() == old);
    }
  }
}

TEST_F(Geometry, InvertComplementsEveryPixel) {
  TestPage t(PAGE_GREY, 6, 2, 8);
  t.buf[0] = 0, t.buf[5] = 0x0F, t.buf[7] = 0x0F;
  geom_Invert(&t.p);
  EXPECT_EQ(t.buf[0], 255);
  EXPECT_EQ(t.buf[5], 0xF0);
  EXPECT_EQ(t.buf[7], 0xFF) << "row padding stays white";
  EXPECT_EQ(t.buf[8], 0);
  TestPage b(PAGE_BW, 13, 1, 4);
  b.Fill(0, 0, 13, 1, 1);
  geom_Invert(&b.p);
  EXPECT_EQ(b.buf[0], 0);
  EXPECT_EQ(b.buf[1], 0x07) << "the 13 pixels black, the padding white";
  EXPECT_EQ(b.buf[3], 0xFF);
}

}  // namespace
