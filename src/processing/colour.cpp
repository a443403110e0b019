#include "processing/colour.h"

#include <algorithm>
#include <cstring>

#include "common/pageimage.h"

namespace {

uint8_t g_whiteIndex = 0;

// The colours always in a reduced palette, white first.
const uint32_t kFixed[12] = {0xFFFFFF, 0x000000, 0x0000FF, 0xFF0000, 0x00FF00, 0xFF00FF,
                             0x00FFFF, 0xFFFF00, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4};
constexpr size_t kMaxFixed = 56;

inline uint32_t ColourAt(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t BinOf(const uint8_t* p) { return uint32_t(p[2] >> 4) << 8 | uint32_t(p[1] >> 4) << 4 | (p[0] >> 4); }

// A small open-addressing set of the exact colours: colour -> index in the list.
struct ExactColours {
  uint32_t keys[128];
  int16_t idx[128];
  ExactColours() { std::fill(idx, idx + 128, int16_t(-1)); }
  static size_t Slot(uint32_t c) { return (c * 2654435761u) >> 25; }
  int Find(uint32_t c) const {
    for (size_t s = Slot(c);; s = (s + 1) & 127) {
      if (idx[s] < 0) return -1;
      if (keys[s] == c) return idx[s];
    }
  }
  void Add(uint32_t c, int i) {
    size_t s = Slot(c);
    while (idx[s] >= 0) s = (s + 1) & 127;
    keys[s] = c;
    idx[s] = int16_t(i);
  }
};

}  // namespace

void colour_SetBwPalette(PageImage* page) {
  page->red[0] = page->green[0] = page->blue[0] = 0;
  page->red[1] = page->green[1] = page->blue[1] = 255;
}

void colour_SetGreyPalette(PageImage* page) {
  for (int i = 0; i < 256; ++i) page->red[i] = page->green[i] = page->blue[i] = uint8_t(i);
}

uint8_t colour_WhiteIndex() { return g_whiteIndex; }

void colour_InvertPalette(PageImage* page) {
  for (int i = 0; i < 256; ++i) {
    page->red[i] = uint8_t(255 - page->red[i]);
    page->green[i] = uint8_t(255 - page->green[i]);
    page->blue[i] = uint8_t(255 - page->blue[i]);
  }
}

void colour_Reduce256(PageImage* page) {
  if (page->nKind != PAGE_RGB || !page->pPixels) return;
  const uint32_t w = page->dwWidth, h = page->dwHeight;
  const size_t stride = page->dwStride;

  // exact colours sampled on a grid: off-grid colours (a non-zero low half in a channel)
  uint32_t fixed[kMaxFixed];
  size_t k = 0;
  ExactColours exact;
  for (uint32_t c : kFixed) {
    if (exact.Find(c) < 0) exact.Add(c, int(k));
    fixed[k++] = c;
  }
  const uint32_t stepY = h / 30 ? h / 30 : 1, stepX = w / 30 ? w / 30 : 1;  // small pages: every pixel
  for (uint32_t y = 0; y < h; y += stepY)
    for (uint32_t x = 0; x < w; x += stepX) {
      const uint32_t c = ColourAt(page->pPixels + y * stride + 3 * size_t(x));
      if ((c & 0x0F0F0F) && k < kMaxFixed && exact.Find(c) < 0) {
        exact.Add(c, int(k));
        fixed[k++] = c;
      }
    }
  const uint32_t base = uint32_t(256 - k);

  // histogram of 4096 bins, 4 bits a channel
  static uint32_t counts[4096];
  std::memset(counts, 0, sizeof counts);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = page->pPixels + y * stride;
    for (uint32_t x = 0; x < w; ++x) ++counts[BinOf(row + 3 * size_t(x))];
  }
  if (counts[4095] == 0) counts[4095] = 1;

  // the non-empty bins ordered by the exchange procedure (largest count first; it decides
  // the order of equal counts)
  static uint32_t listCount[4096], listBin[4096];
  size_t m = 0;
  for (uint32_t b = 0; b < 4096; ++b)
    if (counts[b]) {
      listCount[m] = counts[b];
      listBin[m++] = b;
    }
  for (size_t n = 0; n + 1 < m; ++n)
    for (size_t l = n + 1; l < m; ++l)
      if (listCount[l] > listCount[n]) {
        std::swap(listCount[l], listCount[n]);
        std::swap(listBin[l], listBin[n]);
      }

  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t b = n < m ? listBin[n] : 0;
    page->red[n] = n < m ? uint8_t((b & 15) * 16) : 0;
    page->green[n] = n < m ? uint8_t(((b >> 4) & 15) * 16) : 0;
    page->blue[n] = n < m ? uint8_t((b >> 8) * 16) : 0;
  }
  for (size_t i = 0; i < k; ++i) {
    page->red[base + i] = uint8_t((fixed[i] >> 16) & 255);
    page->green[base + i] = uint8_t((fixed[i] >> 8) & 255);
    page->blue[base + i] = uint8_t(fixed[i] & 255);
  }

  // every bin's palette index: its place in the list, or for places from base on the nearest
  // of the entries below base (the first of equals)
  static uint8_t binIndex[4096];
  for (size_t n = 0; n < m; ++n) {
    if (n < base) {
      binIndex[listBin[n]] = uint8_t(n);
      continue;
    }
    const int r = int(listBin[n] & 15) * 16, g = int((listBin[n] >> 4) & 15) * 16, bl = int(listBin[n] >> 8) * 16;
    uint32_t best = 0, bestDist = UINT32_MAX;
    for (uint32_t j = 0; j < base; ++j) {
      const int dr = r - page->red[j], dg = g - page->green[j], db = bl - page->blue[j];
      const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
      if (d < bestDist) {
        bestDist = d;
        best = j;
      }
    }
    binIndex[listBin[n]] = uint8_t(best);
  }

  // the pixels, in place: one byte for three, rows padded to 4 pixels with white
  const uint32_t outW = (w + 3) & ~3u;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = page->pPixels + y * stride;
    uint8_t* dst = page->pPixels + size_t(y) * outW;
    uint32_t lastColour = ~0u;  // runs of one colour are common: look each run up once
    uint8_t lastIndex = 0;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = src + 3 * size_t(x);
      const uint32_t c = ColourAt(p);
      if (c != lastColour) {
        const int e = exact.Find(c);
        lastIndex = e >= 0 ? uint8_t(base + uint32_t(e)) : binIndex[BinOf(p)];
        lastColour = c;
      }
      dst[x] = lastIndex;
    }
    for (uint32_t x = w; x < outW; ++x) dst[x] = uint8_t(base);
  }
  g_whiteIndex = uint8_t(base);
  page->dwWidth = page->dwStride = outW;
  page->nKind = PAGE_PALETTE;
  page->nBitsPerSample = 8;
}
