#include "processing/bmpread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmpmake.h"
#include "common/str.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

std::vector<uint32_t> Pixels(const BmpImage& img) {
  std::vector<uint32_t> v;
  for (uint32_t y = 0; y < img.dwHeight; ++y)
    for (uint32_t x = 0; x < img.dwWidth; ++x) v.push_back(bmp_Pixel(img, x, y));
  return v;
}

TEST(BmpRead, EachDepthReadsBackItsPixels) {
  const std::vector<uint32_t> pal16 = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080,
                                       0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203,
                                       0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F};
  // 5 x 3 images; values top row first
  const std::vector<uint32_t> idx1 = {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0};
  const std::vector<uint32_t> idx4 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15};
  const std::vector<uint32_t> colours = {kRed, kGreen, kBlue, kWhite, 0, 0x123456, 0x654321, 0xABCDEF,
                                         0x010101, 0xFEFEFE, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x7F7F7F, 0x3C3C3C};
  struct Case {
    const char* name;
    BmpParts parts;
    std::vector<uint32_t> expected;
  };
  std::vector<Case> cases;
  auto indexed = [&](const char* name, uint16_t bpp, const std::vector<uint32_t>& idx, uint32_t header = 40) {
    BmpParts s;
    s.width = 5;
    s.height = 3;
    s.bpp = bpp;
    s.headerSize = header;
    s.palette.assign(pal16.begin(), pal16.begin() + (1 << std::min<int>(bpp, 4)));
    s.data = StoreRows(5, 3, bpp, idx);
    std::vector<uint32_t> want;
    for (uint32_t i : idx) want.push_back(pal16[i]);
    cases.push_back({name, s, want});
  };
  indexed("1 bit", 1, idx1);
  indexed("4 bits", 4, idx4);
  indexed("8 bits", 8, idx4);
  indexed("4 bits, core header", 4, idx4, 12);
  {
    BmpParts s;
    s.width = 5;
    s.height = 3;
    s.bpp = 24;
    s.data = StoreRows(5, 3, 24, colours);
    cases.push_back({"24 bits", s, colours});
    s.height = -3;
    s.data = StoreRows(5, 3, 24, colours, true);
    cases.push_back({"24 bits top-down", s, colours});
    s.height = 3;
    s.bpp = 32;
    s.data = StoreRows(5, 3, 32, colours);
    cases.push_back({"32 bits", s, colours});
    s.compression = BMP_BITFIELDS;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    cases.push_back({"32 bits, bit fields", s, colours});
    s.headerSize = 124;
    cases.push_back({"32 bits, bit fields in a V5 header", s, colours});
  }
  {
    // 16 bits 5-5-5: channel values 31, 16 and 0 read as 255, 131 and 0
    BmpParts s;
    s.width = 3;
    s.height = 1;
    s.bpp = 16;
    s.data = StoreRows(3, 1, 16, {31u << 10, 16u << 5 | 31, 0x7FFF});
    cases.push_back({"16 bits", s, {kRed, 131u << 8 | 255u << 16, kWhite}});
    s.compression = BMP_BITFIELDS;
    s.masks = {0xF800, 0x07E0, 0x001F};  // 5-6-5
    s.data = StoreRows(3, 1, 16, {0xF800, 0x07E0, 32u << 5});
    cases.push_back({"16 bits 5-6-5", s, {kRed, kGreen, 32u * 255 / 63 << 8}});
  }
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = BuildBmp(c.parts);
    BmpImage img;
    std::u16string why;
    ASSERT_TRUE(bmp_Decode(file.data(), file.size(), &img, &why)) << c.name << ": " << str_ToUtf8(why);
    EXPECT_EQ(img.dwWidth, uint32_t(c.parts.width)) << c.name;
    EXPECT_EQ(img.dwHeight, uint32_t(std::abs(c.parts.height))) << c.name;
    EXPECT_EQ(img.nBitsPerPixel, c.parts.bpp) << c.name;
    EXPECT_EQ(Pixels(img), c.expected) << c.name;
  }
}

// Run-length codes of every kind: runs, absolute runs, a delta, end of line and end of bitmap.
const std::vector<uint8_t> kRle8Data = {0x03, 0x04, 0x05, 0x06, 0x00, 0x03, 0x45, 0x56, 0x67, 0x00, 0x02, 0x78,
                                        0x00, 0x02, 0x05, 0x01, 0x02, 0x78, 0x00, 0x00, 0x09, 0x1E, 0x00, 0x01};
const std::vector<uint8_t> kRle4Data = {0x03, 0x04, 0x05, 0x06, 0x00, 0x06, 0x45, 0x56, 0x67, 0x00, 0x04, 0x78,
                                        0x00, 0x02, 0x05, 0x01, 0x04, 0x78, 0x00, 0x00, 0x09, 0x1E, 0x00, 0x01};

BmpParts RleParts(uint32_t compression, int32_t width, std::vector<uint8_t> data) {
  BmpParts s;
  s.width = width;
  s.height = 3;
  s.bpp = compression == BMP_RLE8 ? 8 : 4;
  s.compression = compression;
  for (uint32_t i = 0; i < (compression == BMP_RLE8 ? 256u : 16u); ++i) s.palette.push_back(i);
  s.data = std::move(data);
  return s;
}

TEST(BmpRead, RunLengthCodes) {
  struct Case {
    const char* name;
    BmpParts parts;
    std::vector<std::vector<uint32_t>> rows;  // bottom row first, as coded; missing pixels 0
  };
  const Case cases[] = {
      {"RLE8", RleParts(BMP_RLE8, 20, kRle8Data),
       {{4, 4, 4, 6, 6, 6, 6, 6, 0x45, 0x56, 0x67, 0x78, 0x78},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x78},
        {0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E, 0x1E}}},
      {"RLE4", RleParts(BMP_RLE4, 27, kRle4Data),
       {{0, 4, 0, 0, 6, 0, 6, 0, 4, 5, 5, 6, 6, 7, 7, 8, 7, 8},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 7, 8},
        {1, 0xE, 1, 0xE, 1, 0xE, 1, 0xE, 1}}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = BuildBmp(c.parts);
    BmpImage img;
    std::u16string why;
    ASSERT_TRUE(bmp_Decode(file.data(), file.size(), &img, &why)) << c.name << ": " << str_ToUtf8(why);
    EXPECT_EQ(img.dwCompression, c.parts.compression);
    for (uint32_t r = 0; r < 3; ++r) {
      std::vector<uint32_t> want = c.rows[r];
      want.resize(img.dwWidth, 0);
      std::vector<uint32_t> got;
      for (uint32_t x = 0; x < img.dwWidth; ++x) got.push_back(bmp_Pixel(img, x, 2 - r));
      EXPECT_EQ(got, want) << c.name << " coded row " << r;
    }
  }
}

TEST(BmpRead, DamagedFilesAreRefused) {
  BmpParts base;
  base.width = 4;
  base.height = 2;
  base.bpp = 8;
  base.palette = {0, kWhite};
  base.data = StoreRows(4, 2, 8, {0, 1, 0, 1, 1, 0, 1, 0});
  const std::vector<uint8_t> good = BuildBmp(base);
  {
    BmpImage img;
    ASSERT_TRUE(bmp_Decode(good.data(), good.size(), &img, nullptr));
  }
  using Edit = std::vector<uint8_t> (*)(std::vector<uint8_t>);
  struct Case {
    const char* name;
    Edit edit;
    const char* reason;
  };
  static const std::vector<uint8_t> goodCopy = good;
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }, "file too short"},
      {"no mark", [](std::vector<uint8_t> b) { b[0] = 'X'; return b; }, "not a BMP file"},
      {"header cut", [](std::vector<uint8_t> b) { b.resize(30); return b; }, "header past the end"},
      {"header size 41", [](std::vector<uint8_t> b) { Put32(b, 14, 41); return b; }, "unknown header size"},
      {"header size huge", [](std::vector<uint8_t> b) { Put32(b, 14, 0xFFFFFFF0); return b; }, "unknown header size"},
      {"offset past end", [](std::vector<uint8_t> b) { Put32(b, 10, 5000); return b; }, "offset past the end"},
      {"offset in header", [](std::vector<uint8_t> b) { Put32(b, 10, 20); return b; }, "offset inside the header"},
      {"width 0", [](std::vector<uint8_t> b) { Put32(b, 18, 0); return b; }, "width 0"},
      {"negative width", [](std::vector<uint8_t> b) { Put32(b, 18, uint32_t(-4)); return b; }, "width -4"},
      {"height 0", [](std::vector<uint8_t> b) { Put32(b, 22, 0); return b; }, "height 0"},
      {"lowest height", [](std::vector<uint8_t> b) { Put32(b, 22, 0x80000000u); return b; }, "height out of range"},
      {"too many pixels", [](std::vector<uint8_t> b) { Put32(b, 18, 20000); Put32(b, 22, 5001); return b; }, "too large"},
      {"product overflows", [](std::vector<uint8_t> b) { Put32(b, 18, 0x7FFFFFFF); Put32(b, 22, 0x7FFFFFFF); return b; }, "too large"},
      {"rows past end", [](std::vector<uint8_t> b) { Put32(b, 22, 3); return b; }, "pixel data past the end"},
      {"wide rows past end", [](std::vector<uint8_t> b) { Put32(b, 18, 9000); return b; }, "pixel data past the end"},
      {"palette past end", [](std::vector<uint8_t> b) { Put32(b, 46, 256); return b; }, "palette past the end"},
      {"palette too big", [](std::vector<uint8_t> b) { Put32(b, 46, 257); return b; }, "palette of 257"},
      {"7 bits", [](std::vector<uint8_t> b) { Put16(b, 28, 7); return b; }, "not supported"},
      {"JPEG inside", [](std::vector<uint8_t> b) { Put32(b, 30, 4); return b; }, "not supported"},
      {"RLE8 on 24 bits", [](std::vector<uint8_t> b) { Put16(b, 28, 24); Put32(b, 30, 1); return b; }, "not supported"},
      {"bit fields cut", [](std::vector<uint8_t>) {
         BmpParts s;
         s.width = 1;
         s.height = 1;
         s.bpp = 32;
         s.compression = BMP_BITFIELDS;
         std::vector<uint8_t> b = BuildBmp(s);
         b.resize(14 + 40 + 4);
         return b;
       }, "colour masks past the end"},
      {"RLE top-down", [](std::vector<uint8_t>) {
         std::vector<uint8_t> b = BuildBmp(RleParts(BMP_RLE8, 20, kRle8Data));
         Put32(b, 22, uint32_t(-3));
         return b;
       }, "top-down image with RLE"},
      {"RLE8 run past the row", [](std::vector<uint8_t>) {
         return BuildBmp(RleParts(BMP_RLE8, 20, {25, 1, 0, 1}));
       }, "RLE run past the end of row 0"},
      {"RLE8 absolute run past the row", [](std::vector<uint8_t>) {
         std::vector<uint8_t> d = {0, 30};
         d.resize(2 + 30, 7);
         d.insert(d.end(), {0, 1});
         return BuildBmp(RleParts(BMP_RLE8, 20, d));
       }, "RLE run past the end of row 0"},
      {"RLE8 past the last row", [](std::vector<uint8_t>) {
         return BuildBmp(RleParts(BMP_RLE8, 20, {0, 0, 0, 0, 0, 0, 2, 1, 0, 1}));
       }, "RLE data past the last row"},
      {"RLE8 delta past the image", [](std::vector<uint8_t>) {
         return BuildBmp(RleParts(BMP_RLE8, 20, {0, 2, 1, 9, 0, 1}));
       }, "RLE delta moves past the image"},
      {"RLE8 cut delta", [](std::vector<uint8_t>) {
         return BuildBmp(RleParts(BMP_RLE8, 20, {2, 1, 0, 2, 1}));
       }, "inside a delta code"},
      {"RLE8 absolute run past the data", [](std::vector<uint8_t>) {
         return BuildBmp(RleParts(BMP_RLE8, 20, {0, 10, 1, 2, 3}));
       }, "absolute run past the end of the data"},
      {"RLE8 without end", [](std::vector<uint8_t>) {
         return BuildBmp(RleParts(BMP_RLE8, 20, {5, 1, 0, 0}));
       }, "without the end-of-bitmap code"},
      {"RLE4 run past the row", [](std::vector<uint8_t>) {
         return BuildBmp(RleParts(BMP_RLE4, 27, {33, 0x12, 0, 1}));
       }, "RLE run past the end of row 0"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = c.edit(goodCopy);
    BmpImage img;
    std::u16string why;
    EXPECT_FALSE(bmp_Decode(file.data(), file.size(), &img, &why)) << c.name;
    EXPECT_NE(str_ToUtf8(why).find(c.reason), std::string::npos) << c.name << ": " << str_ToUtf8(why);
    EXPECT_EQ(img.pPixels, nullptr) << c.name;
  }
}

TEST(BmpRead, RunsIntoTheRowPaddingAreCut) {
  // some writers code whole padded rows: 20 pixels in a row of 18 (RLE8 rows pad to 20)
  const std::vector<uint8_t> file = BuildBmp(RleParts(BMP_RLE8, 18, {20, 9, 0, 0, 0, 1}));
  BmpImage img;
  std::u16string why;
  ASSERT_TRUE(bmp_Decode(file.data(), file.size(), &img, &why)) << str_ToUtf8(why);
  for (uint32_t x = 0; x < 18; ++x) EXPECT_EQ(bmp_Pixel(img, x, 2), 9u);
  EXPECT_EQ(bmp_Pixel(img, 0, 1), 0u);
}

TEST(BmpRead, EveryCutOfAValidFileIsSafe) {
  // each prefix of valid files is refused or read without going past its end (the sanitizer
  // build checks the reads)
  BmpParts s;
  s.width = 7;
  s.height = 5;
  s.bpp = 4;
  s.palette.assign(16, 0x112233);
  s.data = StoreRows(7, 5, 4, std::vector<uint32_t>(35, 3));
  for (const std::vector<uint8_t>& full : {BuildBmp(s), BuildBmp(RleParts(BMP_RLE8, 20, kRle8Data)),
                                           BuildBmp(RleParts(BMP_RLE4, 27, kRle4Data))}) {
    for (size_t n = 0; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + ptrdiff_t(n));
      BmpImage img;
      std::u16string why;
      EXPECT_FALSE(bmp_Decode(cut.data(), cut.size(), &img, &why)) << n;
      EXPECT_FALSE(why.empty());
    }
  }
}

}  // namespace
