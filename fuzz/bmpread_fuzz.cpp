// Random bytes as a BMP watermark file: the reader must refuse or decode them without reading
// outside the bytes, and a decoded image must be whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "processing/bmpread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BmpImage img;
  std::u16string reason;
  if (!bmp_Decode(data, size, &img, &reason)) {
    if (reason.empty() || img.pPixels) __builtin_trap();
    return 0;
  }
  if (!img.pPixels || img.dwWidth == 0 || img.dwHeight == 0 ||
      uint64_t(img.dwWidth) * img.dwHeight > BMP_MAX_PIXELS)
    __builtin_trap();
  // every pixel of a small image, and the corners of a large one, can be read back
  static volatile uint32_t sink;
  uint32_t sum = 0;
  if (uint64_t(img.dwWidth) * img.dwHeight <= 4000000) {
    for (uint32_t y = 0; y < img.dwHeight; ++y)
      for (uint32_t x = 0; x < img.dwWidth; ++x) sum += bmp_Pixel(img, x, y);
  } else {
    sum = bmp_Pixel(img, 0, 0) + bmp_Pixel(img, img.dwWidth - 1, img.dwHeight - 1);
  }
  sink = sum;
  return 0;
}
