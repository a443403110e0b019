// One page bitmap, top row first.
#pragma once

#include <cstddef>
#include <cstdint>

enum PageKind : uint32_t {
  PAGE_BW = 0,       // 1 bit per pixel, leftmost pixel in the most significant bit, 1 = white
  PAGE_PALETTE = 1,  // 8-bit palette index (made only by the 256-colour reduction)
  PAGE_GREY = 2,     // 8-bit grey
  PAGE_RGB = 3,      // 24-bit colour, bytes red, green, blue
};

struct PageImage {
  uint32_t dwWidth;   // pixels
  uint32_t dwHeight;  // rows
  uint32_t dwStride;  // bytes from one row to the next
  uint32_t nKind;     // PageKind
  uint32_t nBitsPerSample;
  int32_t nXDpi;
  int32_t nYDpi;
  uint8_t* pPixels;
  size_t cbCapacity;  // bytes usable from pPixels: an operation that needs more moves the page
  uint8_t red[256], green[256], blue[256];
};
