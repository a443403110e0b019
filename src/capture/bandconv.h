// Row conversions of page capture: 24-bit RGB rows to 8-bit grey or to 1-bit, and 1-bit rows
// to grey, in the same pass as the copy. Grey = (77 R + 151 G + 28 B) >> 8. Safe in place when every output row
// starts at or before its input row and output rows are no longer than input rows.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t conv_GreyWidth(uint32_t w) { return (w + 3u) & ~3u; }        // grey row length
inline uint32_t conv_BwWidth(uint32_t w) { return (w + 31u) & ~31u; }        // 1-bit row, pixels
inline uint32_t conv_BwStride(uint32_t w) { return conv_BwWidth(w) / 8u; }   // 1-bit row, bytes

// Rows of width pixels; padding up to the padded width: 255 for grey, 1 bits for 1-bit.
void conv_RgbToGrey(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                    uint32_t width, uint32_t rows);
void conv_RgbToBw(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                  uint32_t width, uint32_t rows, uint8_t threshold);
// 1-bit rows (1 = white, leftmost pixel in the most significant bit) to grey: 255 or 0.
// Not in place: every output row is longer than its input row.
void conv_BwToGrey(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                   uint32_t width, uint32_t rows);
void conv_CopyRows(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride,
                   size_t rowBytes, uint32_t rows);

// Scalar forms, the reference for the vector code.
void conv_RgbToGreyScalar(const uint8_t* src, uint8_t* dst, uint32_t width);
void conv_RgbToBwScalar(const uint8_t* src, uint8_t* dst, uint32_t width, uint8_t threshold);
