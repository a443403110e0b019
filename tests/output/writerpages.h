// Pages for the writer tests: text-like 1-bit pages and gradient byte pages, with the
// pixels they point to.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/pageimage.h"

// Not "Page": the test program links poppler, whose own class Page a test type of that name
// would stand in for.
struct WriterPage {
  std::vector<uint8_t> pixels;
  PageImage img{};
  PageImage* get() { return &img; }
  const uint8_t* Row(uint32_t r) const { return pixels.data() + size_t(r) * img.dwStride; }
};

// 1-bit page (1 = white) with text-like content: runs of 1 to 24 pixels of either colour.
inline WriterPage BwPage(uint32_t stride, uint32_t rows, uint32_t seed, int32_t xdpi = 200, int32_t ydpi = 200) {
  WriterPage p;
  p.img.dwWidth = stride * 8;
  p.img.dwHeight = rows;
  p.img.dwStride = stride;
  p.img.nKind = PAGE_BW;
  p.img.nBitsPerSample = 1;
  p.img.nXDpi = xdpi;
  p.img.nYDpi = ydpi;
  p.pixels.assign(size_t(stride) * rows, 0);
  std::mt19937 rng(seed);
  for (uint32_t r = 0; r < rows; ++r) {
    bool white = rng() & 1;
    for (uint32_t x = 0; x < stride * 8;) {
      uint32_t run = 1 + rng() % 24;
      for (uint32_t i = 0; i < run && x < stride * 8; ++i, ++x)
        if (white) p.pixels[size_t(r) * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
      white = !white;
    }
  }
  p.img.pPixels = p.pixels.data();
  return p;
}

// An 8-bit palette or grey page, or a 24-bit page, of width pixels and rows whose rows carry
// pad bytes at their ends; a smooth gradient with a little noise and a palette of distinct
// colours.
inline WriterPage BytePage(uint32_t kind, uint32_t width, uint32_t rows, uint32_t pad, uint32_t seed, int32_t xdpi = 150,
              int32_t ydpi = 300) {
  WriterPage p;
  const uint32_t bpp = kind == PAGE_RGB ? 3 : 1;
  p.img.dwWidth = width;
  p.img.dwHeight = rows;
  p.img.dwStride = width * bpp + pad;
  p.img.nKind = kind;
  p.img.nBitsPerSample = 8 * bpp;
  p.img.nXDpi = xdpi;
  p.img.nYDpi = ydpi;
  p.pixels.assign(size_t(p.img.dwStride) * rows, 0xEE);
  std::mt19937 rng(seed);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < bpp; ++c)
        p.pixels[size_t(r) * p.img.dwStride + x * bpp + c] =
            uint8_t(30 + (x + r) * 150 / (width + rows) + c * 20 + rng() % 4);
  for (int i = 0; i < 256; ++i) {
    p.img.red[i] = uint8_t(i);
    p.img.green[i] = uint8_t(255 - i);
    p.img.blue[i] = uint8_t(i * 7);
  }
  p.img.pPixels = p.pixels.data();
  return p;
}

// The colours of the page as printed, width pixels of each row: 1-bit 1 = white, palette
// indices through the palette.
inline std::vector<uint8_t> PrintedRgb(const WriterPage& p, uint32_t width) {
  std::vector<uint8_t> rgb;
  for (uint32_t y = 0; y < p.img.dwHeight; ++y) {
    const uint8_t* row = p.Row(y);
    for (uint32_t x = 0; x < width; ++x) {
      switch (p.img.nKind) {
        case PAGE_BW: {
          const uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          rgb.insert(rgb.end(), {v, v, v});
          break;
        }
        case PAGE_PALETTE: rgb.insert(rgb.end(), {p.img.red[row[x]], p.img.green[row[x]], p.img.blue[row[x]]}); break;
        case PAGE_GREY: rgb.insert(rgb.end(), {row[x], row[x], row[x]}); break;
        default: rgb.insert(rgb.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2]});
      }
    }
  }
  return rgb;
}
