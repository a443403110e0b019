// AVX2 row kernels of the band conversions, called only when the processor has it.
#include <immintrin.h>

#include <cstring>

#include "capture/bandconv.h"
#include "capture/bandconv_avx2.h"
#include "common/cpu.h"

namespace {

// Gathers the R, G and B samples of 16 pixels (48 bytes in a, b, c) into three vectors.
// The masks work per 128-bit lane, so the AVX2 form uses them unchanged.
#define SHUF(...) __VA_ARGS__
alignas(16) const int8_t kR0[16] = {SHUF(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)};
alignas(16) const int8_t kR1[16] = {SHUF(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1)};
alignas(16) const int8_t kR2[16] = {SHUF(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)};
alignas(16) const int8_t kG0[16] = {SHUF(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)};
alignas(16) const int8_t kG1[16] = {SHUF(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1)};
alignas(16) const int8_t kG2[16] = {SHUF(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)};
alignas(16) const int8_t kB0[16] = {SHUF(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)};
alignas(16) const int8_t kB1[16] = {SHUF(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1)};
alignas(16) const int8_t kB2[16] = {SHUF(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)};
// Reverses each group of 8 bytes so that movemask puts the leftmost pixel in bit 7.
alignas(16) const int8_t kRev8[16] = {SHUF(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)};
#undef SHUF

CPU_AVX2 inline __m256i Load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

CPU_AVX2 inline __m256i Bcast(const int8_t* m) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

// 32 pixels: lane 0 holds pixels 0..15, lane 1 pixels 16..31. Returns their grey values.
CPU_AVX2 inline __m256i GreyAvx2(const uint8_t* s) {
  __m256i a = Load2(s, s + 48), b = Load2(s + 16, s + 64), c = Load2(s + 32, s + 80);
  __m256i r = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, Bcast(kR0)),
                                               _mm256_shuffle_epi8(b, Bcast(kR1))),
                              _mm256_shuffle_epi8(c, Bcast(kR2)));
  __m256i g = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, Bcast(kG0)),
                                               _mm256_shuffle_epi8(b, Bcast(kG1))),
                              _mm256_shuffle_epi8(c, Bcast(kG2)));
  __m256i bl = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, Bcast(kB0)),
                                                _mm256_shuffle_epi8(b, Bcast(kB1))),
                               _mm256_shuffle_epi8(c, Bcast(kB2)));
  const __m256i z = _mm256_setzero_si256();
  const __m256i wr = _mm256_set1_epi16(77), wg = _mm256_set1_epi16(151), wb = _mm256_set1_epi16(28);
  // 77 + 151 + 28 = 256: the weighted sum of 8-bit samples fits 16 bits exactly.
  __m256i lo = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(r, z), wr),
                       _mm256_mullo_epi16(_mm256_unpacklo_epi8(g, z), wg)),
      _mm256_mullo_epi16(_mm256_unpacklo_epi8(bl, z), wb));
  __m256i hi = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(r, z), wr),
                       _mm256_mullo_epi16(_mm256_unpackhi_epi8(g, z), wg)),
      _mm256_mullo_epi16(_mm256_unpackhi_epi8(bl, z), wb));
  return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

}  // namespace

CPU_AVX2 void conv_avx2::GreyRowAvx2(const uint8_t* src, uint8_t* dst, uint32_t width) {
  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    // all loads of the block happen before its store, so in-place conversion is safe
    __m256i y = GreyAvx2(src + 3 * size_t(x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), y);
  }
  if (x < width) conv_RgbToGreyScalar(src + 3 * size_t(x), dst + x, width - x);
}

CPU_AVX2 void conv_avx2::BwRowAvx2(const uint8_t* src, uint8_t* dst, uint32_t width,
                                               uint8_t threshold) {
  const __m256i thr = _mm256_set1_epi8(char(threshold));
  const __m256i rev = Bcast(kRev8);
  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i y = GreyAvx2(src + 3 * size_t(x));
    __m256i white = _mm256_cmpeq_epi8(_mm256_max_epu8(y, thr), y);  // y >= threshold
    uint32_t bits = uint32_t(_mm256_movemask_epi8(_mm256_shuffle_epi8(white, rev)));
    std::memcpy(dst + x / 8, &bits, 4);  // little-endian: byte 0 holds pixels 0..7
  }
  if (x < width) conv_RgbToBwScalar(src + 3 * size_t(x), dst + x / 8, width - x, threshold);
}

