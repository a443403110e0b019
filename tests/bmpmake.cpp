/*
 * Builds BMP file bytes for tests. BuildBmp writes the file header, a 12-byte core header or a
 * longer info header, any colour masks and the palette, then appends the given pixel data.
 * StoreRows packs pixel values into 4-byte-padded rows, stored bottom-up unless topDown is set.
 * Put16 and Put32 write little-endian values into a buffer that must already be large enough.
 */
#include "bmpmake.h"

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> BuildBmp(const BmpParts& s) {
  // A 12-byte core header uses 16-bit width and height fields and 3-byte palette entries; other
  // headers use 32-bit fields and 4-byte entries.
  const bool core = s.headerSize == 12;
  const size_t entry = core ? 3 : 4;
  // Extra room for masks is added only for a 40-byte header. The masks are always written from
  // byte 54, so with a larger header they fall inside it.
  const size_t masksAfter = s.headerSize == 40 ? s.masks.size() * 4 : 0;
  // A 40-byte header with 256 palette entries and no masks puts the pixels at 14 + 40 + 1024 =
  // 1078.
  const size_t off = 14 + s.headerSize + masksAfter + s.palette.size() * entry;
  std::vector<uint8_t> b(off, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, uint32_t(off + s.data.size()));
  Put32(b, 10, uint32_t(off));
  Put32(b, 14, s.headerSize);
  if (core) {
    Put16(b, 18, uint32_t(s.width));
    Put16(b, 20, uint32_t(s.height));
    Put16(b, 22, 1);
    Put16(b, 24, s.bpp);
  } else {
    Put32(b, 18, uint32_t(s.width));
    Put32(b, 22, uint32_t(s.height));
    Put16(b, 26, 1);
    Put16(b, 28, s.bpp);
    Put32(b, 30, s.compression);
    Put32(b, 34, uint32_t(s.data.size()));
    Put32(b, 46, uint32_t(s.palette.size()));
    for (size_t i = 0; i < s.masks.size(); ++i) Put32(b, 14 + 40 + 4 * i, s.masks[i]);
  }
  size_t at = 14 + s.headerSize + masksAfter;
  for (uint32_t c : s.palette) {
    // The bits 16 to 23 are stored first: 0x112233 becomes 11 22 33. The fourth byte of a 4-byte
    // entry stays 0.
    b[at] = uint8_t(c >> 16);
    b[at + 1] = uint8_t(c >> 8);
    b[at + 2] = uint8_t(c);
    at += entry;
  }
  b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

std::vector<uint8_t> StoreRows(uint32_t w, uint32_t h, uint16_t bpp, const std::vector<uint32_t>& v, bool topDown) {
  // Rows are padded to whole 32-bit words: 10 pixels at 1 bpp take 4 bytes, and 3 pixels at 24 bpp
  // take 12.
  const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
  std::vector<uint8_t> out(stride * h, 0);
  for (uint32_t r = 0; r < h; ++r) {
    // Bottom-up storage puts the image's last row first.
    const uint32_t y = topDown ? r : h - 1 - r;
    uint8_t* row = out.data() + r * stride;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t c = v[size_t(y) * w + x];
      switch (bpp) {
        // At 1 bpp, pixel 0 goes into the top bit of its byte; at 4 bpp, even pixels go into the
        // high nibble. The values are ORed in, so they must fit the bit depth.
        case 1: row[x / 8] |= uint8_t(c << (7 - x % 8)); break;
        case 4: row[x / 2] |= uint8_t(x % 2 ? c : c << 4); break;
        case 8: row[x] = uint8_t(c); break;
        case 16: row[2 * x] = uint8_t(c); row[2 * x + 1] = uint8_t(c >> 8); break;
        // 24- and 32-bit pixels use the same byte order as the palette. The fourth byte of a
        // 32-bit pixel is set to 0x55.
        case 24: row[3 * x] = uint8_t(c >> 16); row[3 * x + 1] = uint8_t(c >> 8); row[3 * x + 2] = uint8_t(c); break;
        case 32: row[4 * x] = uint8_t(c >> 16); row[4 * x + 1] = uint8_t(c >> 8); row[4 * x + 2] = uint8_t(c); row[4 * x + 3] = 0x55; break;
      }
    }
  }
  return out;
}
