// BMP reader for the image watermarks: 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed,
// RLE8, RLE4 and bit fields, bottom-up or top-down. The file is outside input: every size,
// offset and run is checked against the file's bytes before it is used, and a damaged file is
// refused with a reason instead of being read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

// Largest image decoded (width x height); larger ones are refused.
constexpr uint64_t BMP_MAX_PIXELS = 100000000;

// Compression codes as the file holds them.
enum BmpCompression : uint32_t { BMP_RGB = 0, BMP_RLE8 = 1, BMP_RLE4 = 2, BMP_BITFIELDS = 3 };

// The pixels are allocated zeroed by calloc: pages of a large RLE image that the data never
// codes are then not touched.
struct BmpFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

struct BmpImage {
  uint32_t dwWidth = 0;
  uint32_t dwHeight = 0;
  uint16_t nBitsPerPixel = 0;  // as in the file
  uint32_t dwCompression = 0;  // as in the file
  bool bIndexed = false;       // pPixels holds palette indexes (one byte each), else R, G, B
  uint32_t palette[256] = {};  // red + green x 256 + blue x 65536; entries past the file's are 0
  std::unique_ptr<uint8_t[], BmpFree> pPixels;  // top row first, no row padding
};

// Colour of the pixel at column x, row y (top row 0): red + green x 256 + blue x 65536.
inline uint32_t bmp_Pixel(const BmpImage& img, uint32_t x, uint32_t y) {
  const size_t at = size_t(y) * img.dwWidth + x;
  if (img.bIndexed) return img.palette[img.pPixels[at]];
  const uint8_t* p = img.pPixels.get() + at * 3;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Decodes a whole BMP file held in memory. False with the reason when it is refused; nothing
// outside data[0, len) is read.
bool bmp_Decode(const uint8_t* data, size_t len, BmpImage* out, std::u16string* reason);
// Reads the file and decodes it.
bool bmp_ReadFile(std::u16string_view path, BmpImage* out, std::u16string* reason);
