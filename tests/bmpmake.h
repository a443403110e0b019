// BMP files built byte by byte, for the tests of the BMP reader and of image watermarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "processing/bmpread.h"

// Little-endian values written at a byte offset of b.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v);
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v);

struct BmpParts {
  int32_t width = 0, height = 0;  // height < 0: top-down
  uint16_t bpp = 24;
  uint32_t compression = BMP_RGB;
  uint32_t headerSize = 40;
  std::vector<uint32_t> palette;  // red + green x 256 + blue x 65536
  std::vector<uint32_t> masks;    // red, green, blue bit fields
  std::vector<uint8_t> data;      // pixel data as stored
};

// The file: its headers (a 12-byte core header or a 40-byte and larger one), palette, masks
// and data.
std::vector<uint8_t> BuildBmp(const BmpParts& s);

// Rows as stored (bottom row first unless top-down) from values given top row first:
// indexes for 1 to 8 bits, colours for 24 and 32 bits, raw words for 16 bits.
std::vector<uint8_t> StoreRows(uint32_t w, uint32_t h, uint16_t bpp, const std::vector<uint32_t>& v,
                               bool topDown = false);
