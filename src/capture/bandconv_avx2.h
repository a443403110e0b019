// AVX2 row kernels (internal to the band conversions).
#pragma once

#include <cstdint>

namespace conv_avx2 {
void GreyRowAvx2(const uint8_t* src, uint8_t* dst, uint32_t width);
void BwRowAvx2(const uint8_t* src, uint8_t* dst, uint32_t width, uint8_t threshold);
}  // namespace conv_avx2
