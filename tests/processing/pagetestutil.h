// Pages for processing tests: pixels in a heap block of exactly the page's size, so that an
// operation writing past the page is caught by the address sanitizer.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/pageimage.h"

struct TestPage {
  std::vector<uint8_t> buf;
  PageImage p{};

  TestPage(uint32_t kind, uint32_t width, uint32_t height, uint32_t stride = 0) {
    if (!stride) stride = kind == PAGE_BW ? (width + 7) / 8 : kind == PAGE_RGB ? width * 3 : width;
    buf.assign(size_t(stride) * height, 0xFF);
    p.dwWidth = width;
    p.dwHeight = height;
    p.dwStride = stride;
    p.nKind = kind;
    p.nBitsPerSample = kind == PAGE_BW ? 1 : 8;
    p.pPixels = buf.data();
    p.cbCapacity = buf.size();
  }
  TestPage(const TestPage&) = delete;

  // kind 0: 1 white, 0 black; kinds 1, 2: the byte; kind 3: red << 16 | green << 8 | blue
  uint32_t Get(uint32_t x, uint32_t y) const {
    const uint8_t* row = p.pPixels + size_t(y) * p.dwStride;
    if (p.nKind == PAGE_BW) return (row[x / 8] >> (7 - x % 8)) & 1;
    if (p.nKind == PAGE_RGB) return uint32_t(row[3 * x]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x + 2];
    return row[x];
  }
  void Set(uint32_t x, uint32_t y, uint32_t v) {
    uint8_t* row = p.pPixels + size_t(y) * p.dwStride;
    if (p.nKind == PAGE_BW) {
      if (v) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      else row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
    } else if (p.nKind == PAGE_RGB) {
      row[3 * x] = uint8_t(v >> 16);
      row[3 * x + 1] = uint8_t(v >> 8);
      row[3 * x + 2] = uint8_t(v);
    } else {
      row[x] = uint8_t(v);
    }
  }
  void Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t v) {
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) Set(x, y, v);
  }
  void Randomize(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& b : buf) b = uint8_t(rng());
  }
  // A copy of every pixel of the page as it is now.
  std::vector<uint32_t> Snapshot() const {
    std::vector<uint32_t> v;
    for (uint32_t y = 0; y < p.dwHeight; ++y)
      for (uint32_t x = 0; x < p.dwWidth; ++x) v.push_back(Get(x, y));
    return v;
  }
};

inline uint32_t WhiteOf(uint32_t kind) { return kind == PAGE_BW ? 1 : kind == PAGE_RGB ? 0xFFFFFF : 255; }
