#include "processing/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/pageimage.h"
#include "common/parallel.h"
#include "processing/colour.h"
#include "settings/printerconfig.h"

namespace {

// The buffer a page has moved into (transposition larger than the page buffer, or the
// resizing scale); freed after the page is saved.
uint8_t* g_ownBuffer = nullptr;

constexpr size_t kReserveRows = 48;
// The longest black run along the bottom row that the corner clean-up takes for a stray
// corner (geom_CornerCleanup).
constexpr uint32_t kCornerRunMax = 32;
constexpr size_t kReserveBytes = 256;

uint32_t RoundUp(uint64_t v, uint32_t m) { return uint32_t((v + m - 1) / m * m); }
uint32_t WidthAlign(const PageImage* p) { return p->nKind == PAGE_BW ? 32 : 4; }
size_t PixelBytes(const PageImage* p) { return p->nKind == PAGE_RGB ? 3 : 1; }
uint8_t WhiteByte(const PageImage* p) { return p->nKind == PAGE_PALETTE ? colour_WhiteIndex() : 0xFF; }

// A page's width is its own pixels; its rows may be longer (the stride), and what lies past
// the width is padding that is never part of the picture: kept white, so that no operation
// can move it into view, and never written to a file as pixels.

// Bytes that hold w pixels.
size_t RowBytes(const PageImage* p, uint32_t w) {
  return p->nKind == PAGE_BW ? (size_t(w) + 7) / 8 : size_t(w) * PixelBytes(p);
}
// Stride of a new row of w pixels: the pixels padded to 32 (kind 0) or 4 pixels.
uint32_t AlignedStride(const PageImage* p, uint32_t w) { return uint32_t(RowBytes(p, RoundUp(w, WidthAlign(p)))); }
// Stride of a narrower page made in place: aligned, but never longer than the rows it is
// made from (a sender's rows may be shorter than aligned ones).
uint32_t InPlaceStride(const PageImage* p, uint32_t w) {
  return w == p->dwWidth ? p->dwStride : std::min(AlignedStride(p, w), p->dwStride);
}
// Width in pixels that the page's rows can hold.
uint32_t RowPixels(const PageImage* p) {
  return p->nKind == PAGE_BW ? p->dwStride * 8 : p->nKind == PAGE_RGB ? p->dwStride / 3 : p->dwStride;
}

// Makes pixels from `from` to the end of a row of rowBytes bytes white.
void WhiteTail(const PageImage* p, uint8_t* row, uint32_t from, size_t rowBytes) {
  if (p->nKind == PAGE_BW) {
    size_t b = from / 8;
    if (b >= rowBytes) return;
    if (from % 8) row[b++] |= uint8_t(0xFF >> (from % 8));
    std::memset(row + b, 0xFF, rowBytes - b);
    return;
  }
  const size_t b = size_t(from) * PixelBytes(p);
  if (b < rowBytes) std::memset(row + b, WhiteByte(p), rowBytes - b);
}

uint8_t* AllocPage(size_t stride, size_t rows, size_t* cb) {
  *cb = stride * (rows + kReserveRows) + kReserveBytes;
  return static_cast<uint8_t*>(std::malloc(*cb));
}

GeomBufferLeft g_bufferLeft = nullptr;

// The page now lives in buf; the buffer it lived in before, if it was ours, is freed.
void Adopt(PageImage* page, uint8_t* buf, size_t cb) {
  std::free(g_ownBuffer);
  g_ownBuffer = buf;
  page->pPixels = buf;
  page->cbCapacity = cb;
}

// Moves rows of the cut page to the front of the buffer: new row r takes newStride bytes of
// old row top + r from byte xByte on. Of each new row the first `inside` pixels come from the
// old page; the rest, the old page's padding and what lies beyond it, and the new row's own
// padding past newWidth become white.
void MoveRows(PageImage* page, uint32_t top, uint32_t xByte, uint32_t newStride, uint32_t newHeight,
              uint32_t inside, uint32_t newWidth) {
  const size_t oldStride = page->dwStride;
  const uint8_t white = WhiteByte(page);
  for (uint32_t r = 0; r < newHeight; ++r) {
    uint8_t* dst = page->pPixels + size_t(r) * newStride;
    const uint64_t srcRow = uint64_t(top) + r;
    size_t have = 0;
    if (srcRow < page->dwHeight && xByte < oldStride) {
      have = std::min<size_t>(newStride, oldStride - xByte);
      std::memmove(dst, page->pPixels + srcRow * oldStride + xByte, have);
      WhiteTail(page, dst, std::min(inside, newWidth), have);
    }
    std::memset(dst + have, white, newStride - have);
  }
  page->dwStride = newStride;
  page->dwHeight = newHeight;
  page->dwWidth = newWidth;
}

// ---- scaling by nearest source pixel -------------------------------------------------

// Fills dst (newW × newH pixels, newStride bytes a row) with the source pixel each
// destination pixel maps to, white where the source lies outside the page. Works in place
// when every source position is at or after its destination (all reductions): each row is
// built aside and then copied.
void Resample(const PageImage* page, uint8_t* dst, uint32_t newW, uint32_t newH, uint32_t newStride,
              const std::vector<uint32_t>& xmap, const std::vector<uint32_t>& ymap) {
  const uint32_t srcW = page->dwWidth;  // the padding is not sampled: white beyond the width
  const size_t px = PixelBytes(page);
  const uint8_t white = WhiteByte(page);
  std::vector<uint8_t> row(newStride);
  for (uint32_t y = 0; y < newH; ++y) {
    const uint32_t sy = ymap[y];
    if (sy >= page->dwHeight) {
      std::memset(dst + size_t(y) * newStride, white, newStride);
      continue;
    }
    const uint8_t* src = page->pPixels + size_t(sy) * page->dwStride;
    if (page->nKind == PAGE_BW) {
      std::fill(row.begin(), row.end(), uint8_t(0xFF));
      for (uint32_t x = 0; x < newW; ++x) {
        const uint32_t sx = xmap[x];
        if (sx < srcW && !(src[sx >> 3] & (0x80 >> (sx & 7)))) row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      }
    } else {
      std::fill(row.begin(), row.end(), white);
      for (uint32_t x = 0; x < newW; ++x) {
        const uint32_t sx = xmap[x];
        if (sx < srcW) std::memcpy(&row[x * px], src + size_t(sx) * px, px);
      }
    }
    std::memcpy(dst + size_t(y) * newStride, row.data(), newStride);
  }
}

std::vector<uint32_t> MapByRatio(uint32_t n, double ratio) {
  std::vector<uint32_t> m(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double s = std::trunc(i * ratio);
    m[i] = s >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(s);
  }
  return m;
}

std::vector<uint32_t> MapIdentity(uint32_t n) {
  std::vector<uint32_t> m(n);
  for (uint32_t i = 0; i < n; ++i) m[i] = i;
  return m;
}

void ResampleInPlace(PageImage* page, uint32_t newW, uint32_t newH, const std::vector<uint32_t>& xmap,
                     const std::vector<uint32_t>& ymap) {
  const uint32_t newStride = InPlaceStride(page, newW);
  Resample(page, page->pPixels, newW, newH, newStride, xmap, ymap);
  page->dwWidth = newW;
  page->dwHeight = newH;
  page->dwStride = newStride;
}

// Type 1: reduction factors.
void ScaleByFactors(const PrinterConfig* cfg, PageImage* page) {
  const float fx = cfg->fScaleX > 1.01f ? cfg->fScaleX : 1.0f;
  const float fy = cfg->fScaleY > 1.01f ? cfg->fScaleY : 1.0f;
  if (fx == 1.0f && fy == 1.0f) return;
  const uint32_t oldW = page->dwWidth;
  uint32_t newW = oldW;
  // a side is never scaled away: at least one pixel stays
  if (fx >= 1.01f) {
    const float inv = 1.0f / fx;
    const uint32_t w = std::max(uint32_t(std::trunc(double(oldW) * double(inv) + 0.5)), 1u);
    if (w < oldW) newW = w;
  }
  uint32_t newH = page->dwHeight;
  if (fy >= 1.01f) {
    const float inv = 1.0f / fy;
    newH = std::min(page->dwHeight,
                    std::max(uint32_t(std::trunc(double(page->dwHeight) * double(inv) + 0.5)), 1u));
  }
  if (newW == oldW && newH == page->dwHeight) return;
  // a width kept whole keeps its columns: the horizontal factor only applies when it
  // changed the width
  const auto xmap = newW == oldW ? MapIdentity(newW) : MapByRatio(newW, fx);
  const auto ymap = newH == page->dwHeight ? MapIdentity(newH) : MapByRatio(newH, fy);
  ResampleInPlace(page, newW, newH, xmap, ymap);
}

// Clamps a target taken from a decimal setting to the pixel range.
uint32_t Target(float v) {
  if (!(v > 0)) return 0;
  return v >= 4e9f ? 4000000000u : uint32_t(v);
}

// Type 0, resizing form: the page is smaller than a target. May enlarge (at most three
// times) and reduce; the result lives in a buffer of its own.
void ScaleResize(PageImage* page, uint32_t W, uint32_t H) {
  // the previous resize result goes, unless it is the page being resized
  if (g_ownBuffer != page->pPixels) geom_ReleaseBuffers();
  const uint32_t width = page->dwWidth, len = width;
  if (W <= 72) W = len;
  if (W > width && double(W) / width > 3) W = uint32_t(width * 3.0);
  if (W < width && double(width) / W > 3) W = std::max(uint32_t(width / 3.0), 1u);
  const uint32_t height = page->dwHeight;
  if (H < 72) H = height;
  if (H > height && double(H) / height > 3) H = uint32_t(height * 3.0);
  if (H < height && double(height) / H > 3) H = std::max(uint32_t(height / 3.0), 1u);
  if (W == width && H == height) return;
  const uint32_t newStride = W == width ? page->dwStride : AlignedStride(page, W);
  size_t cb;
  uint8_t* buf = AllocPage(newStride, H, &cb);
  if (!buf) return;
  Resample(page, buf, W, H, newStride, MapByRatio(W, double(len) / W), MapByRatio(H, double(height) / H));
  const uint8_t* const from = page->pPixels;
  Adopt(page, buf, cb);
  page->dwWidth = W;
  page->dwHeight = H;
  page->dwStride = newStride;
  if (g_bufferLeft) g_bufferLeft(from, page->nKind);
}

// Type 0: target size in pixels.
void ScaleToTarget(const PrinterConfig* cfg, PageImage* page) {
  uint32_t W = Target(cfg->fScaleX), H = Target(cfg->fScaleY);
  const uint32_t height = page->dwHeight;
  if (page->nKind == PAGE_BW) {
    const uint32_t cw = page->dwWidth;
    if (cw < W || height < H) return ScaleResize(page, W, H);
    W = (W < 72 || W >= cw) ? cw : W;
    if (H < 72 || H >= height) H = height;
    if (W > cw || (W == cw && H == height)) return;
    const auto xmap = W == cw ? MapIdentity(W) : MapByRatio(W, double(cw) / W);
    const auto ymap = H == height ? MapIdentity(H) : MapByRatio(H, double(height) / H);
    return ResampleInPlace(page, W, H, xmap, ymap);
  }
  const uint32_t width = page->dwWidth;
  if (width < W || height < H) return ScaleResize(page, W, H);
  W = std::max(W, 72u);
  H = std::max(H, 72u);
  if (width < W || height < H || (width == W && height == H)) return;
  ResampleInPlace(page, W, H, MapByRatio(W, double(width) / W), MapByRatio(H, double(height) / H));
}

// ---- transposition and mirroring -------------------------------------------------------

// Transposes an 8 × 8 bit block: byte i of the input is row i, most significant bit first;
// byte j of the result is column j.
inline uint64_t Transpose8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// How a transposition places its result: as it is, mirrored left-right (together a
// clockwise quarter turn) or mirrored top-bottom (counter-clockwise).
enum TransposeMirror { TM_NONE, TM_LEFTRIGHT, TM_TOPBOTTOM };

// Gathers the 8 × 8 bit block at byte column bx of the rows from src on (rows of them,
// white beyond), transposes it and stores its 8 result bytes, one per result row from
// dst on, step bytes apart. Loading the rows bottom-up mirrors each result byte.
template <TransposeMirror M>
inline void Block(const uint8_t* src, size_t oldStride, uint32_t rows, uint8_t* dst, ptrdiff_t step, uint32_t n) {
  uint64_t x = 0;
  if (rows == 8) {
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t r = M == TM_LEFTRIGHT ? 7 - i : i;
      x = x << 8 | src[r * oldStride];
    }
  } else {
    for (uint32_t i = 0; i < 8; ++i) {
      const uint32_t r = M == TM_LEFTRIGHT ? 7 - i : i;
      x = x << 8 | (r < rows ? src[r * oldStride] : 0xFF);
    }
  }
  x = Transpose8(x);
  if (n == 8) {
    for (uint32_t j = 0; j < 8; ++j) dst[ptrdiff_t(j) * step] = uint8_t(x >> (56 - 8 * j));
  } else {
    for (uint32_t j = 0; j < n; ++j) dst[ptrdiff_t(j) * step] = uint8_t(x >> (56 - 8 * j));
  }
}

#ifdef __SSE2__
// Transposes 16 rows by 16 byte columns (128 pixels) at once: the rows are transposed as
// bytes, then each column gives 8 result rows of 16 bits through the sign-bit mask. The
// rows go into the vector bottom-up, so that the mask comes out most significant bit first;
// top-down when mirrored left-right, which reverses the bits as the mirror needs.
template <TransposeMirror M>
void Tile16(const uint8_t* src, size_t oldStride, uint8_t* dst, size_t newStride, uint32_t newH,
            uint32_t bx0, size_t outByte) {
  __m128i v[16], t[16];
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t r = M == TM_LEFTRIGHT ? i : 15 - i;
    v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + r * oldStride));
  }
  for (uint32_t i = 0; i < 8; ++i) {
    t[i] = _mm_unpacklo_epi8(v[2 * i], v[2 * i + 1]);
    t[i + 8] = _mm_unpackhi_epi8(v[2 * i], v[2 * i + 1]);
  }
  for (uint32_t h = 0; h < 2; ++h)
    for (uint32_t j = 0; j < 4; ++j) {
      v[h * 8 + j] = _mm_unpacklo_epi16(t[h * 8 + 2 * j], t[h * 8 + 2 * j + 1]);
      v[h * 8 + j + 4] = _mm_unpackhi_epi16(t[h * 8 + 2 * j], t[h * 8 + 2 * j + 1]);
    }
  for (uint32_t q = 0; q < 4; ++q)
    for (uint32_t j = 0; j < 2; ++j) {
      t[q * 4 + j] = _mm_unpacklo_epi32(v[q * 4 + 2 * j], v[q * 4 + 2 * j + 1]);
      t[q * 4 + j + 2] = _mm_unpackhi_epi32(v[q * 4 + 2 * j], v[q * 4 + 2 * j + 1]);
    }
  for (uint32_t p = 0; p < 8; ++p) {
    v[2 * p] = _mm_unpacklo_epi64(t[2 * p], t[2 * p + 1]);
    v[2 * p + 1] = _mm_unpackhi_epi64(t[2 * p], t[2 * p + 1]);
  }
  // v[c]: byte column bx0 + c of the 16 rows
  for (uint32_t c = 0; c < 16; ++c) {
    __m128i col = v[c];
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t r = (bx0 + c) * 8 + k;
      const size_t row = M == TM_TOPBOTTOM ? newH - 1 - r : r;
      const uint16_t bits = __builtin_bswap16(uint16_t(_mm_movemask_epi8(col)));
      std::memcpy(dst + row * newStride + outByte, &bits, 2);
      col = _mm_add_epi8(col, col);
    }
  }
}

// The same for 32 rows, where the processor has AVX2: the two 128-bit lanes hold rows 16 apart,
// so each column gives 8 result rows of 32 bits, half the stores of two 16-row tiles.
template <TransposeMirror M>
CPU_AVX2 void Tile32(const uint8_t* src, size_t oldStride, uint8_t* dst, size_t newStride,
                                            uint32_t newH, uint32_t bx0, size_t outByte) {
  __m256i v[16], t[16];
  for (uint32_t i = 0; i < 16; ++i) {
    // byte b of the vector holds row 31 - b (row b when mirrored left-right)
    const uint32_t lo = M == TM_LEFTRIGHT ? i : 31 - i, hi = M == TM_LEFTRIGHT ? 16 + i : 15 - i;
    v[i] = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + hi * oldStride)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + lo * oldStride)));
  }
  for (uint32_t i = 0; i < 8; ++i) {
    t[i] = _mm256_unpacklo_epi8(v[2 * i], v[2 * i + 1]);
    t[i + 8] = _mm256_unpackhi_epi8(v[2 * i], v[2 * i + 1]);
  }
  for (uint32_t h = 0; h < 2; ++h)
    for (uint32_t j = 0; j < 4; ++j) {
      v[h * 8 + j] = _mm256_unpacklo_epi16(t[h * 8 + 2 * j], t[h * 8 + 2 * j + 1]);
      v[h * 8 + j + 4] = _mm256_unpackhi_epi16(t[h * 8 + 2 * j], t[h * 8 + 2 * j + 1]);
    }
  for (uint32_t q = 0; q < 4; ++q)
    for (uint32_t j = 0; j < 2; ++j) {
      t[q * 4 + j] = _mm256_unpacklo_epi32(v[q * 4 + 2 * j], v[q * 4 + 2 * j + 1]);
      t[q * 4 + j + 2] = _mm256_unpackhi_epi32(v[q * 4 + 2 * j], v[q * 4 + 2 * j + 1]);
    }
  for (uint32_t p = 0; p < 8; ++p) {
    v[2 * p] = _mm256_unpacklo_epi64(t[2 * p], t[2 * p + 1]);
    v[2 * p + 1] = _mm256_unpackhi_epi64(t[2 * p], t[2 * p + 1]);
  }
  for (uint32_t c = 0; c < 16; ++c) {
    __m256i col = v[c];
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t r = (bx0 + c) * 8 + k;
      const size_t row = M == TM_TOPBOTTOM ? newH - 1 - r : r;
      const uint32_t bits = __builtin_bswap32(uint32_t(_mm256_movemask_epi8(col)));
      std::memcpy(dst + row * newStride + outByte, &bits, 4);
      col = _mm256_add_epi8(col, col);
    }
  }
}

#endif

// 1-bit: dst row j gets old column j; rows beyond the old height become white bits. Only the
// old byte columns [bxBegin, bxEnd) are done (result rows 8 × bxBegin on); bxBegin is a whole
// number of tiles, so two threads can share a page.
template <TransposeMirror M>
void TransposeBits(const PageImage* page, uint8_t* dst, uint32_t newStride, uint32_t newH, uint32_t bxBegin,
                   uint32_t bxEnd) {
  const uint32_t oldH = page->dwHeight;
  const size_t oldStride = page->dwStride;
  const uint32_t rowBlocks = (oldH + 7) / 8;   // byte columns of the result that hold pixels
  const uint32_t colBytes = std::min(bxEnd, (newH + 7) / 8);  // byte columns of the old page in use
  const uint32_t pad = newStride - rowBlocks;  // white bytes: on the right, or the left when mirrored
  for (uint32_t j = bxBegin * 8; j < std::min(newH, colBytes * 8); ++j)
    std::memset(dst + size_t(j) * newStride + (M == TM_LEFTRIGHT ? 0 : rowBlocks), 0xFF, pad);
  // whole 16 × 16-byte tiles first, where the processor has vectors for it
  uint32_t tileRows = 0, tileCols = 0;
#ifdef __SSE2__
  tileRows = oldH / 16 * 16;
  tileCols = newH / 8 / 16 * 16;
  const uint32_t wideRows = cpu_HasAvx2() ? oldH / 32 * 32 : 0;  // in 32-row tiles
  for (uint32_t bx0 = bxBegin; bx0 < std::min(tileCols, colBytes); bx0 += 16) {
    for (uint32_t y0 = 0; y0 < wideRows; y0 += 32) {
      const size_t outByte = M == TM_LEFTRIGHT ? newStride - 4 - y0 / 8 : y0 / 8;
      Tile32<M>(page->pPixels + size_t(y0) * oldStride + bx0, oldStride, dst, newStride, newH, bx0, outByte);
    }
    for (uint32_t y0 = wideRows; y0 < tileRows; y0 += 16) {
      const size_t outByte = M == TM_LEFTRIGHT ? newStride - 2 - y0 / 8 : y0 / 8;
      Tile16<M>(page->pPixels + size_t(y0) * oldStride + bx0, oldStride, dst, newStride, newH, bx0, outByte);
    }
  }
#endif
  // the rest in 8 × 8 blocks: result rows run downwards, or upwards when mirrored top-bottom
  const ptrdiff_t step = M == TM_TOPBOTTOM ? -ptrdiff_t(newStride) : ptrdiff_t(newStride);
  for (uint32_t bx0 = bxBegin; bx0 < colBytes; bx0 += 8) {
    const uint32_t bx1 = std::min(colBytes, bx0 + 8);
    for (uint32_t by = 0; by < rowBlocks; ++by) {
      const uint8_t* src = page->pPixels + size_t(by) * 8 * oldStride;
      const uint32_t rows = std::min(8u, oldH - by * 8);
      const uint32_t outByte = M == TM_LEFTRIGHT ? newStride - 1 - by : by;
      for (uint32_t bx = std::max(bx0, by * 8 < tileRows ? tileCols : 0u); bx < bx1; ++bx) {
        const uint32_t first = bx * 8;  // first result row of this block
        const size_t row0 = M == TM_TOPBOTTOM ? newH - 1 - first : first;
        Block<M>(src + bx, oldStride, rows, dst + row0 * newStride + outByte, step, std::min(8u, newH - first));
      }
    }
  }
}

// A large 1-bit page is shared between two threads, each taking half of the result rows.
template <TransposeMirror M>
void TransposeBitsPage(const PageImage* page, uint8_t* dst, uint32_t newStride, uint32_t newH) {
  const uint32_t colBytes = (newH + 7) / 8;
  const uint32_t half = colBytes / 2 / 16 * 16;
  if (half == 0) {
    TransposeBits<M>(page, dst, newStride, newH, 0, colBytes);
    return;
  }
  par_RunTwo(
      PAR_TURN_BW, uint64_t(page->dwHeight) * page->dwStride,
      [&] { TransposeBits<M>(page, dst, newStride, newH, half, colBytes); },
      [&] { TransposeBits<M>(page, dst, newStride, newH, 0u, half); });
}

// Bytes or three-byte pixels, in square tiles; columns beyond the old height are white.
template <size_t PX>
void TransposePixels(const PageImage* page, uint8_t* dst, uint32_t newStride, uint32_t newW, uint32_t newH,
                     TransposeMirror m) {
  const uint32_t oldH = page->dwHeight;
  const size_t oldStride = page->dwStride;
  const uint8_t white = WhiteByte(page);
  for (uint32_t j = 0; j < newH; ++j)
    std::memset(dst + size_t(j) * newStride + size_t(newW) * PX, white, newStride - size_t(newW) * PX);
  constexpr uint32_t T = 64;
  for (uint32_t x0 = 0; x0 < newH; x0 += T) {
    const uint32_t x1 = std::min(newH, x0 + T);
    for (uint32_t y0 = 0; y0 < oldH; y0 += T) {
      const uint32_t y1 = std::min(oldH, y0 + T);
      for (uint32_t x = x0; x < x1; ++x) {
        // old column x becomes one result row, written left to right (or right to left)
        const uint32_t row = m == TM_TOPBOTTOM ? newH - 1 - x : x;
        uint8_t* d = dst + size_t(row) * newStride;
        const uint8_t* s = page->pPixels + size_t(x) * PX;
        if (m == TM_LEFTRIGHT)
          for (uint32_t y = y0; y < y1; ++y) std::memcpy(d + size_t(newW - 1 - y) * PX, s + y * oldStride, PX);
        else
          for (uint32_t y = y0; y < y1; ++y) std::memcpy(d + size_t(y) * PX, s + y * oldStride, PX);
      }
    }
  }
}

// 1-bit rows mirrored left-right come out of the transposition with their pixels at the end
// of the row: each row moves left by `shift` bits, white coming in on the right.
void ShiftRowsLeft(uint8_t* rows, size_t stride, uint32_t height, uint32_t shift) {
  if (shift == 0) return;
  const size_t sb = shift / 8;
  const uint32_t sr = shift % 8;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = rows + size_t(y) * stride;
    for (size_t i = 0; i < stride; ++i) {
      const uint8_t a = i + sb < stride ? row[i + sb] : 0xFF;
      const uint8_t b = i + sb + 1 < stride ? row[i + sb + 1] : 0xFF;
      row[i] = sr ? uint8_t(a << sr | b >> (8 - sr)) : a;
    }
  }
}

// Transposes the page, placing the result as m says. False when the work buffer could not
// be allocated.
bool TransposePage(PageImage* page, TransposeMirror m) {
  if (!page->pPixels || page->dwHeight == 0 || page->dwWidth == 0) return true;
  const uint32_t newW = page->dwHeight;
  // the padding of the rows is not part of the image
  const uint32_t newH = std::min(page->dwWidth, RowPixels(page));
  const uint32_t newStride = AlignedStride(page, newW);
  size_t cb;
  uint8_t* work = AllocPage(newStride, newH, &cb);
  if (!work) return false;
  if (page->nKind == PAGE_BW) {
    if (m == TM_LEFTRIGHT) {
      TransposeBitsPage<TM_LEFTRIGHT>(page, work, newStride, newH);
      ShiftRowsLeft(work, newStride, newH, newStride * 8 - newW);
    } else if (m == TM_TOPBOTTOM) TransposeBitsPage<TM_TOPBOTTOM>(page, work, newStride, newH);
    else TransposeBitsPage<TM_NONE>(page, work, newStride, newH);
  }
  else if (page->nKind == PAGE_RGB) TransposePixels<3>(page, work, newStride, newW, newH, m);
  else TransposePixels<1>(page, work, newStride, newW, newH, m);
  const size_t need = size_t(newStride) * newH;
  if (need <= page->cbCapacity) {
    std::memcpy(page->pPixels, work, need);
    std::free(work);
  } else {
    Adopt(page, work, cb);  // larger than the page buffer: the page moves
  }
  page->dwWidth = newW;
  page->dwHeight = newH;
  page->dwStride = newStride;
  return true;
}

uint8_t g_bitReverse[256];
bool InitBitReverse() {
  for (int i = 0; i < 256; ++i) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= uint8_t(0x80 >> b);
    g_bitReverse[i] = r;
  }
  return true;
}
const bool g_bitReverseReady = InitBitReverse();

inline bool GetBit(const uint8_t* row, uint32_t i) { return row[i >> 3] & (0x80 >> (i & 7)); }
inline void SetBit(uint8_t* row, uint32_t i, bool v) {
  if (v) row[i >> 3] |= uint8_t(0x80 >> (i & 7));
  else row[i >> 3] &= uint8_t(~(0x80 >> (i & 7)));
}

// Mirrors the first `width` pixels of one row.
void MirrorRow(const PageImage* page, uint8_t* row) {
  const uint32_t w = page->dwWidth;
  if (page->nKind == PAGE_BW) {
    if (w % 8 == 0) {
      std::reverse(row, row + w / 8);
      for (uint32_t i = 0; i < w / 8; ++i) row[i] = g_bitReverse[row[i]];
    } else {
      for (uint32_t i = 0; i < w / 2; ++i) {
        const bool a = GetBit(row, i), b = GetBit(row, w - 1 - i);
        SetBit(row, i, b);
        SetBit(row, w - 1 - i, a);
      }
    }
  } else if (page->nKind == PAGE_RGB) {
    for (uint32_t i = 0; i < w / 2; ++i) std::swap_ranges(row + 3 * size_t(i), row + 3 * size_t(i) + 3, row + 3 * size_t(w - 1 - i));
  } else {
    std::reverse(row, row + w);
  }
}

void SwapRows(PageImage* page, uint32_t a, uint32_t b) {
  std::swap_ranges(page->pPixels + size_t(a) * page->dwStride, page->pPixels + size_t(a + 1) * page->dwStride,
                   page->pPixels + size_t(b) * page->dwStride);
}

}  // namespace

void geom_CornerCleanup(PageImage* page) {
  if (page->nKind != PAGE_BW || page->dwHeight == 0 || page->dwStride == 0) return;
  const uint32_t h = page->dwHeight, stride = page->dwStride;
  uint8_t* last = page->pPixels + size_t(h - 1) * stride;
  if (last[stride - 1] & 1) return;
  // The stray corner a printing side leaves lies within the last word of a 1-bit row (32
  // pixels, the rows' alignment). A longer black run along the bottom row is the page's own
  // content (a footer bar, a picture to the edge, a dark scan edge) and stays as it is.
  uint32_t run = 0;
  for (uint32_t b = stride - 1; b >= 1 && run <= kCornerRunMax; --b) {
    const uint8_t v = last[b];
    uint32_t bit = 0;
    while (bit < 8 && !(v & (1u << bit))) ++bit;
    run += bit;
    if (bit < 8) break;
  }
  if (run > kCornerRunMax) return;
  const uint32_t L = h / 10 ? h / 10 : 10;
  for (uint32_t b = stride - 1; b >= 1; --b) {
    const uint8_t v = last[b];  // the byte as the walk found it
    for (uint32_t bit = 0; bit < 8; ++bit) {
      if (v & (1u << bit)) return;
      last[b] |= uint8_t(1u << bit);
      // the black run above, up to L rows from the bottom
      for (int64_t r = int64_t(h) - 2; r >= int64_t(h) - int64_t(L) && r >= 0; --r) {
        uint8_t* p = page->pPixels + size_t(r) * stride + b;
        if (*p & (1u << bit)) break;
        *p |= uint8_t(1u << bit);
      }
    }
  }
}

void geom_Crop(const PrinterConfig* cfg, PageImage* page) {
  if (!cfg->bEnableCrop || !page->pPixels) return;
  uint64_t x = cfg->nCropOriginX, y = cfg->nCropOriginY, w = cfg->nCropDimX, h = cfg->nCropDimY;
  // a rectangle without an area, like one too small to mean a part of a page, keeps the page
  if (w == 0 || h == 0 || (w <= 10 && h <= 10)) return;
  const uint32_t align = page->nKind == PAGE_BW ? 8 : 4;
  x = RoundUp(x, align);
  w = RoundUp(w, align);
  const uint32_t oldW = page->dwWidth;
  const uint32_t newW = x + w < oldW ? uint32_t(w) : oldW;
  const uint32_t newH = y + h < page->dwHeight ? uint32_t(h) : page->dwHeight;
  if (newW == oldW && newH == page->dwHeight) return;
  const uint32_t xByte = x >= oldW ? page->dwStride : uint32_t(page->nKind == PAGE_BW ? x / 8 : x * PixelBytes(page));
  const uint32_t newStride = InPlaceStride(page, newW);
  // an origin below the page reads nothing but white
  const uint32_t top = y > page->dwHeight ? page->dwHeight : uint32_t(y);
  MoveRows(page, top, xByte, newStride, newH, x >= oldW ? 0 : uint32_t(oldW - x), newW);
}

void geom_Trim(const PrinterConfig* cfg, PageImage* page) {
  if (!cfg->bEnableTrimming || !page->pPixels || page->dwHeight == 0) return;
  const bool bw = page->nKind == PAGE_BW, rgb = page->nKind == PAGE_RGB;
  const uint32_t h = page->dwHeight, stride = page->dwStride, oldW = page->dwWidth;
  const uint32_t cols = bw ? (oldW + 7) / 8 : oldW;  // kind 0 scans byte columns
  if (cols == 0) return;
  const size_t colBytes = rgb ? 3 : 1;
  const size_t usedBytes = size_t(cols) * colBytes;

  // one pass: the first and last non-white byte of every row
  int64_t firstCol = -1, lastCol = -1, firstRow = -1, lastRow = -1;
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* row = page->pPixels + size_t(r) * stride;
    size_t i = 0;
    while (i + 8 <= usedBytes) {
      uint64_t v;
      std::memcpy(&v, row + i, 8);
      if (v != ~0ull) break;
      i += 8;
    }
    while (i < usedBytes && row[i] == 0xFF) ++i;
    if (i == usedBytes) continue;
    size_t j = usedBytes - 1;
    while (row[j] == 0xFF) --j;
    const int64_t c0 = int64_t(i / colBytes), c1 = int64_t(j / colBytes);
    if (firstCol < 0 || c0 < firstCol) firstCol = c0;
    if (c1 > lastCol) lastCol = c1;
    if (firstRow < 0) firstRow = r;
    lastRow = r;
  }
  if (firstRow < 0) return;  // a blank page keeps its size

  const int64_t lastC = cols - 1, lastR = h - 1;
  const int64_t mRight = rgb ? 9 : 8, mBottom = (bw || rgb) ? 9 : 8;
  const uint32_t unit = bw ? 8 : 1;
  uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (cfg->nTrimLeft) left = uint32_t(std::max<int64_t>(firstCol - 8, 0)) * unit;
  // the last byte column of a 1-bit row may hold fewer than 8 pixels
  if (cfg->nTrimRight && lastCol >= 1)
    right = oldW - std::min<uint32_t>(oldW, uint32_t(std::min(lastCol + mRight, lastC) + 1) * unit);
  if (cfg->nTrimTop) top = uint32_t(std::max<int64_t>(firstRow - 8, 0));
  if (cfg->nTrimBottom && lastRow >= 1) bottom = uint32_t(lastR - std::min(lastRow + mBottom, lastR));
  for (uint32_t* cut : {&left, &right, &top, &bottom})
    if (*cut <= 4) *cut = 0;

  const uint32_t newH = uint64_t(top) + bottom < h ? h - top - bottom : h;
  uint32_t newW = oldW;
  if (uint64_t(left) + right < oldW) newW = oldW - left - right;
  if (newW == oldW && newH == h) return;
  const uint32_t newStride = InPlaceStride(page, newW);
  MoveRows(page, top, uint32_t(bw ? left / 8 : left * colBytes), newStride, newH, oldW - left, newW);
}

void geom_Scale(const PrinterConfig* cfg, PageImage* page) {
  if (!cfg->bEnableDownScaling || !page->pPixels || page->dwHeight == 0 || page->dwStride == 0) return;
  if (cfg->dwScaleType == 0) ScaleToTarget(cfg, page);
  else ScaleByFactors(cfg, page);
}

void geom_ScaleToResolution(PageImage* page, int32_t xdpi, int32_t ydpi) {
  if (!page->pPixels || page->dwHeight == 0 || page->dwStride == 0 || page->nXDpi <= 0 || page->nYDpi <= 0 ||
      xdpi <= 0 || ydpi <= 0 || (page->nXDpi == xdpi && page->nYDpi == ydpi))
    return;
  const uint32_t len = page->dwWidth, height = page->dwHeight;
  const uint32_t W = std::max<uint32_t>(uint32_t(uint64_t(len) * uint32_t(xdpi) / uint32_t(page->nXDpi)), 1);
  const uint32_t H = std::max<uint32_t>(uint32_t(uint64_t(height) * uint32_t(ydpi) / uint32_t(page->nYDpi)), 1);
  const auto xmap = MapByRatio(W, double(page->nXDpi) / xdpi), ymap = MapByRatio(H, double(page->nYDpi) / ydpi);
  if (W <= len && H <= height) {
    ResampleInPlace(page, W, H, xmap, ymap);
  } else {
    // larger in one direction: into a buffer of our own (the page stays as it is without one)
    if (g_ownBuffer != page->pPixels) geom_ReleaseBuffers();
    const uint32_t newStride = AlignedStride(page, W);
    size_t cb;
    uint8_t* buf = AllocPage(newStride, H, &cb);
    if (!buf) return;
    Resample(page, buf, W, H, newStride, xmap, ymap);
    Adopt(page, buf, cb);
    page->dwWidth = W;
    page->dwHeight = H;
    page->dwStride = newStride;
  }
  page->nXDpi = xdpi;
  page->nYDpi = ydpi;
}

bool geom_Transpose(PageImage* page) { return TransposePage(page, TM_NONE); }

void geom_Flip(PageImage* page, uint32_t type) {
  if (!page->pPixels) return;
  if (type == 0) {
    page->dwWidth = std::min(page->dwWidth, RowPixels(page));  // never past the row
    for (uint32_t r = 0; r < page->dwHeight; ++r) MirrorRow(page, page->pPixels + size_t(r) * page->dwStride);
  } else {
    for (uint32_t r = 0; r < page->dwHeight / 2; ++r) SwapRows(page, r, page->dwHeight - 1 - r);
  }
}

void geom_Rotate(PageImage* page, int32_t angle) {
  switch (angle) {
    case 90:  // transposed and mirrored left-right in one pass
      TransposePage(page, TM_LEFTRIGHT);
      break;
    case 180:
      geom_Flip(page, 1);
      geom_Flip(page, 0);
      break;
    case 270:  // transposed and mirrored top-bottom in one pass
      TransposePage(page, TM_TOPBOTTOM);
      break;
    default:
      break;
  }
}

void geom_Invert(PageImage* page) {
  if (!page->pPixels) return;
  const size_t n = size_t(page->dwStride) * page->dwHeight;
  uint8_t* p = page->pPixels;
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(~p[i]);
  geom_WhitenPadding(page);  // the padding stays white
}

void geom_WhitenPadding(PageImage* page) {
  const bool partByte = page->nKind == PAGE_BW && page->dwWidth % 8;
  if (!page->pPixels || (!partByte && RowBytes(page, page->dwWidth) >= page->dwStride)) return;
  for (uint32_t y = 0; y < page->dwHeight; ++y)
    WhiteTail(page, page->pPixels + size_t(y) * page->dwStride, page->dwWidth, page->dwStride);
}

void geom_ReleaseBuffers() {
  std::free(g_ownBuffer);
  g_ownBuffer = nullptr;
}

void geom_SetBufferLeft(GeomBufferLeft onLeft) { g_bufferLeft = onLeft; }
