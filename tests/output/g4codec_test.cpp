/*
 * Checks the Group 4 encoder g4_Encode byte for byte against libtiff's CCITT Group 4 coder, run
 * into memory through client callbacks, over seeded page-like pictures of many widths, row
 * paddings and with or without threads. A second test pins the exact bits of a tiny all-white page
 * and shows that the polarity flag lets all-zero input stand for white.
 */
#include "output/g4codec.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>
#include <string>

namespace {

// libtiff's own Group 4 coder over the same rows (1 = white as in a page), into memory.
struct Mem {
  std::vector<uint8_t> data;
  uint64_t pos = 0;
  // Bytes reach data only while pass is set, around the strip write; everything else libtiff
  // writes is counted in pos alone.
  bool pass = false;
};
tsize_t Read(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t Write(thandle_t h, tdata_t b, tsize_t n) {
  auto* m = static_cast<Mem*>(h);
  if (m->pass) m->data.insert(m->data.end(), static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + n);
  m->pos += uint64_t(n);
  return n;
}
toff_t Seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<Mem*>(h);
  // Only absolute seeks move pos; other whence values just report it, and Read returns nothing, so
  // nothing written is read back.
  if (whence == SEEK_SET) m->pos = off;
  return m->pos;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<Mem*>(h)->pos; }
int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
void Unmap(thandle_t, tdata_t, toff_t) {}

std::vector<uint8_t> LibtiffG4(const std::vector<uint8_t>& rows, size_t stride, uint32_t w, uint32_t h) {
  std::vector<uint8_t> inverted(rows.size());
  // libtiff's MINISWHITE takes 0 as white, the opposite of the input's 1 = white, so every byte is
  // flipped first.
  for (size_t i = 0; i < rows.size(); ++i) inverted[i] = uint8_t(~rows[i]);
  Mem m;
  TIFF* t = TIFFClientOpen("mem", "w", &m, Read, Write, Seek, Close, Size, Map, Unmap);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  // One strip of all h rows gives a single Group 4 stream, comparable as a whole with g4_Encode's
  // output.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  m.pass = true;
  TIFFWriteEncodedStrip(t, 0, inverted.data(), tmsize_t(stride * h));
  m.pass = false;
  TIFFClose(t);
  return m.data;
}

// A page-like picture: lines of "text", long runs, single pixels and all-black rows.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, size_t stride, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> rows(stride * h, 0xFF);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* r = &rows[y * stride];
    // Bands of seven rows share one kind; the seed shifts which kind comes first, and kind 0
    // leaves the row all white.
    int kind = (y / 7 + seed) % 5;
    for (uint32_t x = 0; x < w; ++x) {
      bool black = false;
      if (kind == 1) black = (x / (1 + rng() % 9)) % 3 == 0;  // text-like
      else if (kind == 2) black = rng() % 2;                   // noise
      else if (kind == 3) black = x > w / 3;                   // one long black run
      else if (kind == 4) black = x % 4000 < 3000;             // runs past 2560
      // Clearing the bit makes the pixel black; 0x80 >> (x % 8) puts pixel 0 in the top bit, as
      // FILLORDER_MSB2LSB expects.
      if (black) r[x / 8] = uint8_t(r[x / 8] & ~(0x80 >> (x % 8)));
    }
  }
  return rows;
}

}  // namespace

TEST(G4Codec, SameBytesAsLibtiff) {
  struct Case {
    uint32_t w, h;
    bool threads;
  } cases[] = {{1, 1, false},    {8, 3, false},     {63, 40, false},   {64, 40, false},  {65, 40, false},
               {1728, 2200, false}, {1728, 2200, true}, {2480, 600, true}, {6000, 520, true}, {7, 700, true}};
  for (const Case& c : cases) {
    for (size_t pad : {size_t(0), size_t(3)}) {
      // Pad 3 adds three bytes past the last whole byte, e.g. w = 65 gives 9 + 3 = 12 bytes a row.
      size_t stride = (c.w + 7) / 8 + pad;
      // padding bits after the width must not matter
      std::vector<uint8_t> rows = Picture(c.w, c.h, stride, c.w + c.h);
      std::vector<uint8_t> ours;
      g4_Encode(rows.data(), stride, c.w, c.h, true, ours, c.threads);
      if (c.w % 8 == 0 && pad == 0) {
        EXPECT_EQ(ours, LibtiffG4(rows, stride, c.w, c.h)) << c.w << " x " << c.h;
      } else {
        // libtiff reads whole bytes: compare with the padding bits made white
        std::vector<uint8_t> clean = rows;
        for (uint32_t y = 0; y < c.h; ++y)
          for (uint32_t x = c.w; x < stride * 8; ++x) clean[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
        std::vector<uint8_t> cleanOurs;
        g4_Encode(clean.data(), stride, c.w, c.h, true, cleanOurs, c.threads);
        EXPECT_EQ(ours, cleanOurs) << c.w << " x " << c.h << " pad " << pad;
        // libtiff takes rows of (w + 7) / 8 bytes, so it can only be compared where the stride has
        // no extra bytes.
        if (pad == 0) {
          EXPECT_EQ(ours, LibtiffG4(clean, stride, c.w, c.h)) << c.w << " x " << c.h;
        }
      }
    }
  }
}

TEST(G4Codec, OneIsBlackInputAndEndOfBlock) {
  std::vector<uint8_t> white(16 * 4, 0xFF), black(16 * 4, 0x00), a, b;
  g4_Encode(white.data(), 16, 128, 4, true, a);
  g4_Encode(black.data(), 16, 128, 4, false, b);
  EXPECT_EQ(a, b);
  // four all-white rows under a white reference: V0 each (1111), then two EOL codes
  EXPECT_EQ(a, (std::vector<uint8_t>{0xF0, 0x01, 0x00, 0x10}));
}
