// 256-colour reduction and the palettes of processed pages.
#include "processing/colour.h"

#include <gtest/gtest.h>

#include "pagetestutil.h"

namespace {

uint32_t PaletteAt(const PageImage& p, uint32_t i) {
  return uint32_t(p.red[i]) << 16 | uint32_t(p.green[i]) << 8 | p.blue[i];
}

TEST(Colour, WhiteAndBlackAreExactFixedColours) {
  TestPage t(PAGE_RGB, 5, 4);
  t.Fill(0, 0, 2, 4, 0x000000);
  colour_Reduce256(&t.p);
  ASSERT_EQ(t.p.nKind, uint32_t(PAGE_PALETTE));
  EXPECT_EQ(t.p.dwWidth, 8u);
  EXPECT_EQ(t.p.dwStride, 8u);
  EXPECT_EQ(colour_WhiteIndex(), 244);
  EXPECT_EQ(PaletteAt(t.p, 244), 0xFFFFFFu);
  EXPECT_EQ(PaletteAt(t.p, 245), 0x000000u);
  EXPECT_EQ(PaletteAt(t.p, 255), 0xA0A0A4u);
  for (uint32_t y = 0; y < 4; ++y) {
    EXPECT_EQ(t.Get(0, y), 245u);
    EXPECT_EQ(t.Get(4, y), 244u);
    for (uint32_t x = 5; x < 8; ++x) EXPECT_EQ(t.Get(x, y), 244u) << "row padding is white";
  }
}

TEST(Colour, OnlyTheFirst44SampledColoursAreKept) {
  // 30 x 30 samples every pixel; 60 distinct colours with non-zero low halves, in row order
  TestPage t(PAGE_RGB, 30, 30);
  for (uint32_t i = 0; i < 60; ++i) t.Set(i % 30, i / 30, (i + 1) << 16 | 0x0101u);
  colour_Reduce256(&t.p);
  EXPECT_EQ(colour_WhiteIndex(), 200);  // 56 fixed colours
  for (uint32_t i = 0; i < 44; ++i) EXPECT_EQ(PaletteAt(t.p, 212 + i), (i + 1) << 16 | 0x0101u) << i;
  EXPECT_EQ(t.Get(0, 0), 212u);
  EXPECT_EQ(t.Get(13, 1), 255u);  // colour 44: the last one kept
  EXPECT_LT(t.Get(14, 1), 200u);  // colour 45: through its bin
}

TEST(Colour, BinsOrderedByCountAndMappedToTheirEntries) {
  // colours with zero low halves are not sampled as exact colours: they go through bins
  TestPage t(PAGE_RGB, 4, 2);
  t.Fill(0, 0, 4, 1, 0x405060);
  t.Fill(0, 1, 3, 2, 0x102030);
  t.Set(3, 1, 0x102030);
  t.Set(3, 0, 0x203040);
  // counts: 405060 x3 (one pixel replaced), 102030 x4, 203040 x1, and bin 4095 given 1
  colour_Reduce256(&t.p);
  EXPECT_EQ(PaletteAt(t.p, 0), 0x102030u);
  EXPECT_EQ(PaletteAt(t.p, 1), 0x405060u);
  // equal counts: the exchange procedure puts the lower bin (203040 is bin 0x432) ahead
  // of bin 4095 here, as the list starts in bin order
  EXPECT_EQ(PaletteAt(t.p, 2), 0x203040u);
  EXPECT_EQ(PaletteAt(t.p, 3), 0xF0F0F0u);
  EXPECT_EQ(PaletteAt(t.p, 4), 0u);
  EXPECT_EQ(t.Get(0, 0), 1u);
  EXPECT_EQ(t.Get(3, 0), 2u);
  EXPECT_EQ(t.Get(0, 1), 0u);
}

TEST(Colour, BinsBeyondTheBaseTakeTheNearestEntry) {
  // 300 distinct bins, all with zero low halves; the most frequent first
  TestPage t(PAGE_RGB, 300, 1);
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t bin = i + 1;  // never bin 0 (black) or 4095 (white)
    t.Set(i, 0, (bin & 15) << 20 | ((bin >> 4) & 15) << 12 | (bin >> 8) << 4);
  }
  const auto before = t.Snapshot();
  colour_Reduce256(&t.p);
  const uint32_t base = colour_WhiteIndex();
  ASSERT_EQ(base, 244u);
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t idx = t.Get(i, 0);
    ASSERT_LT(idx, base) << i;
    // no entry below the base is nearer than the one chosen
    auto dist = [&](uint32_t j) {
      const int dr = int(t.p.red[j]) - int(before[i] >> 16), dg = int(t.p.green[j]) - int((before[i] >> 8) & 255),
                db = int(t.p.blue[j]) - int(before[i] & 255);
      return dr * dr + dg * dg + db * db;
    };
    for (uint32_t j = 0; j < base; ++j) ASSERT_GE(dist(j), dist(idx)) << i << " " << j;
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
  colour_Reduce256(&c.p);
  const auto indices = c.buf;
  colour_InvertPalette(&c.p);
  EXPECT_EQ(PaletteAt(c.p, 244), 0u);
  EXPECT_EQ(PaletteAt(c.p, 245), 0xFFFFFFu);
  EXPECT_EQ(PaletteAt(c.p, 255), 0x5F5F5Bu);
  EXPECT_EQ(c.buf, indices) << "the indices stay";
}

}  // namespace
