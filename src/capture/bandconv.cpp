/*
 * Turns captured rows into the page's kind: RGB to grey or 1-bit, 1-bit to grey, or a plain copy.
 * Each call asks the CPU once whether it has AVX2 and then runs the vector row kernel or the
 * scalar one for every row. Afterwards the row is padded with white up to the padded width.
 */
#include "capture/bandconv.h"
#include "capture/bandconv_avx2.h"
#include "common/cpu.h"

#include <cstring>

namespace {

// The weights sum to 256, so the result stays within 0..255; white (255,255,255) gives 255*256>>8
// = 255.
inline uint8_t Grey(const uint8_t* p) {
  return uint8_t((77u * p[0] + 151u * p[1] + 28u * p[2]) >> 8);
}

using namespace conv_avx2;

}  // namespace

void conv_RgbToGreyScalar(const uint8_t* src, uint8_t* dst, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) dst[x] = Grey(src + 3 * size_t(x));
}

void conv_RgbToBwScalar(const uint8_t* src, uint8_t* dst, uint32_t width, uint8_t threshold) {
  uint32_t x = 0;
  // Each full byte packs 8 pixels, with the leftmost pixel in the most significant bit and 1
  // meaning at or above the threshold.
  for (; x + 8 <= width; x += 8) {
    unsigned v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 1) | (Grey(src + 3 * size_t(x + k)) >= threshold);
    dst[x / 8] = uint8_t(v);
  }
  if (x < width) {
    unsigned v = 0;
    int k = 0;
    for (; x < width; ++x, ++k) v = (v << 1) | (Grey(src + 3 * size_t(x)) >= threshold);
    // For a width of 10, the tail holds k=2 bits; they are shifted up by 6, and the low 6 bits are
    // set to 1 (white) before being stored in dst[1].
    v = (v << (8 - k)) | ((1u << (8 - k)) - 1u);  // padding bits are white
    dst[(x - 1) / 8] = uint8_t(v);
  }
}

void conv_RgbToGrey(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                    uint32_t width, uint32_t rows) {
  const uint32_t padded = conv_GreyWidth(width);
  const bool avx2 = cpu_HasAvx2();
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + y * srcStride;
    uint8_t* d = dst + y * dstStride;
    if (avx2) GreyRowAvx2(s, d, width);
    else conv_RgbToGreyScalar(s, d, width);
    for (uint32_t x = width; x < padded; ++x) d[x] = 255;
  }
}

void conv_RgbToBw(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                  uint32_t width, uint32_t rows, uint8_t threshold) {
  const uint32_t fullBytes = (width + 7) / 8, stride = conv_BwStride(width);
  const bool avx2 = cpu_HasAvx2();
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + y * srcStride;
    uint8_t* d = dst + y * dstStride;
    if (avx2) BwRowAvx2(s, d, width, threshold);
    else conv_RgbToBwScalar(s, d, width, threshold);
    // The 1-bit stride is rounded to 32 pixels, so the bytes past the last pixel byte are filled
    // white.
    for (uint32_t k = fullBytes; k < stride; ++k) d[k] = 0xFF;
  }
}

void conv_BwToGrey(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                   uint32_t width, uint32_t rows) {
  const uint32_t padded = conv_GreyWidth(width);
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + y * srcStride;
    uint8_t* d = dst + y * dstStride;
    for (uint32_t x = 0; x < width; ++x) d[x] = (s[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    for (uint32_t x = width; x < padded; ++x) d[x] = 255;
  }
}

void conv_CopyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                   size_t rowBytes, uint32_t rows) {
  if (src == dst && srcStride == dstStride) return;
  // When the rows are contiguous, one memmove copies them all; memmove keeps overlapping in-place
  // copies correct.
  if (srcStride == dstStride && rowBytes == srcStride) {
    std::memmove(dst, src, rowBytes * rows);
    return;
  }
  for (uint32_t y = 0; y < rows; ++y) std::memmove(dst + y * dstStride, src + y * srcStride, rowBytes);
}
