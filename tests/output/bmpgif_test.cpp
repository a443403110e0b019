/*
 * Checks the BMP and GIF page writers three ways: the exact bytes of headers and pixel data,
 * decoding by both netpbm and ImageMagick compared pixel by pixel with what Expected derives from
 * the page, and for GIF a local block reader and LZW decoder that expose sub-block sizes, clear
 * codes and code widths that decoders hide. Pages come from MakePage and its fillers and are saved
 * through BMP_SavePage or GIF_SavePage with the settings set on cfg. Expected must be computed
 * before saving, because the 24-bit BMP writer changes the page it is given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "output/bmpwriter.h"
#include "output/gifwriter.h"
#include "platform/filesink.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "testenv.h"
#include "writertest.h"


namespace {

// The nCompressMethod value the cases set to get RLE8 pixel data (compression field 1) from 8-bit
// pages.
constexpr uint8_t kRle8 = 20;

// ---------------------------------------------------------------------------------------
// Pages

struct Page {
  std::vector<uint8_t> pixels;
  // img.pPixels points into pixels; moving a Page keeps the vector's buffer and so keeps the
  // pointer valid, but a copy would point at the other page's bytes.
  PageImage img{};
  PageImage* get() { return &img; }
  // Rows start every dwStride bytes, so bytes past the width are the row's padding.
  uint8_t* Row(uint32_t y) { return pixels.data() + size_t(y) * img.dwStride; }
};

Page MakePage(uint32_t kind, uint32_t width, uint32_t stride, uint32_t height) {
  Page p;
  p.img.dwWidth = width;
  p.img.dwHeight = height;
  p.img.dwStride = stride;
  p.img.nKind = kind;
  p.img.nBitsPerSample = kind == PAGE_BW ? 1 : 8;
  p.img.nXDpi = 200;
  p.img.nYDpi = 200;
  // Every byte starts as 0xA5, so padding that a writer copies into its output shows up as wrong
  // pixels in the decoders.
  p.pixels.assign(size_t(stride) * height, 0xA5);  // padding bytes that must not show
  p.img.pPixels = p.pixels.data();
  return p;
}

// 1-bit page, width 8 x stride: runs of black and white of 1 to 40 pixels.
Page BwPage(uint32_t stride, uint32_t height, uint32_t seed) {
  // The width is exactly stride times 8, so 1-bit rows have no unused bits.
  Page p = MakePage(PAGE_BW, stride * 8, stride, height);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    // Each row starts with a random colour and then alternates runs of 1 to 40 pixels, cut at the
    // row's end.
    bool white = rng() & 1;
    uint8_t* row = p.Row(y);
    std::memset(row, 0, stride);
    for (uint32_t x = 0; x < stride * 8;) {
      uint32_t run = 1 + rng() % 40;
      for (uint32_t i = 0; i < run && x < stride * 8; ++i, ++x)
        if (white) row[x / 8] |= uint8_t(0x80 >> (x % 8));
      white = !white;
    }
  }
  // A set bit is white: palette entry 1 is white, and entry 0 stays black from the zeroed
  // PageImage.
  p.img.red[1] = p.img.green[1] = p.img.blue[1] = 255;
  return p;
}

// 8-bit page (palette or grey) whose rows mix long runs, runs longer than 255 and noise.
Page BytePage(uint32_t kind, uint32_t width, uint32_t stride, uint32_t height, uint32_t seed) {
  Page p = MakePage(kind, width, stride, height);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = p.Row(y);
    for (uint32_t x = 0; x < width;) {
      // About a third of the runs are 1 to 600 long, so RLE8 must split runs over 255; the rest
      // are 1 to 4 long.
      const uint32_t run = rng() % 3 == 0 ? 1 + rng() % 600 : 1 + rng() % 4;
      const uint8_t v = uint8_t(rng());
      for (uint32_t i = 0; i < run && x < width; ++i, ++x) row[x] = v;
    }
  }
  for (int i = 0; i < 256; ++i) {
    // The palette differs per channel, with values wrapping at 256, so a writer that swaps
    // channels or ignores the palette is caught.
    p.img.red[i] = uint8_t(i * 37 + 11);
    p.img.green[i] = uint8_t(255 - i);
    p.img.blue[i] = uint8_t(i * 5 + 3);
  }
  return p;
}

Page NoisePage(uint32_t kind, uint32_t width, uint32_t height, uint32_t seed) {
  // The stride is the smallest that holds a row, so the noise leaves no padding and every byte
  // counts.
  const uint32_t stride = kind == PAGE_BW ? (width + 7) / 8 : width;
  Page p = MakePage(kind, width, stride, height);
  std::mt19937 rng(seed);
  for (auto& b : p.pixels) b = uint8_t(rng());
  for (int i = 0; i < 256; ++i) p.img.red[i] = p.img.green[i] = p.img.blue[i] = uint8_t(i);
  return p;
}

Page RgbPage(uint32_t width, uint32_t stride, uint32_t height, uint32_t seed) {
  Page p = MakePage(PAGE_RGB, width, stride, height);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width * 3; ++x)
      p.Row(y)[x] = uint8_t(x % 3 == 0 ? x * 7 + y : x % 3 == 1 ? y * 3 : rng());
  return p;
}

// The colour of every pixel as printed: 1-bit 1 = white; palette through the page's
// palette; grey as grey; 24-bit as red, green, blue.
std::vector<uint8_t> Expected(const Page& page, uint32_t width) {
  const PageImage& im = page.img;
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(width) * im.dwHeight * 3);
  for (uint32_t y = 0; y < im.dwHeight; ++y) {
    const uint8_t* row = page.pixels.data() + size_t(y) * im.dwStride;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t r, g, b;
      switch (im.nKind) {
        // A set bit is white; bits are read most significant first within each byte.
        case PAGE_BW: r = g = b = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0; break;
        case PAGE_PALETTE: r = im.red[row[x]], g = im.green[row[x]], b = im.blue[row[x]]; break;
        case PAGE_GREY: r = g = b = row[x]; break;
        // Any other kind is read as three bytes per pixel in the order red, green, blue.
        default: r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2]; break;
      }
      rgb.insert(rgb.end(), {r, g, b});
    }
  }
  return rgb;
}

// ---------------------------------------------------------------------------------------
// Independent decoders: netpbm and ImageMagick, read back as PNM.

struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> grey;  // the samples of a PGM or PBM (alpha masks)
};

std::vector<uint8_t> RunCapture(const std::string& cmd, int* status) {
  std::vector<uint8_t> out;
  // When the pipe cannot be opened, *status is left as the caller set it.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  *status = pclose(p);
  return out;
}

// PBM, PGM and PPM in their binary forms with 8-bit samples.
Decoded ParsePnm(const std::vector<uint8_t>& d) {
  Decoded r;
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    // Tokens end at white space without consuming it, and comments run to the end of their line.
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') ++pos;
      } else if (isspace(d[pos])) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += char(d[pos++]);
      }
    }
    return t;
  };
  const std::string magic = token();
  // Only the binary forms P4, P5 and P6 are accepted; anything else leaves ok false.
  if (magic != "P4" && magic != "P5" && magic != "P6") return r;
  r.width = uint32_t(std::stoul(token()));
  r.height = uint32_t(std::stoul(token()));
  // P4 has no maxval, and the other forms must have 255, meaning one byte per sample.
  if (magic != "P4" && token() != "255") return r;
  // pos still points at the white space that ended the last header token.
  ++pos;  // the single white-space character before the samples
  const size_t n = size_t(r.width) * r.height;
  if (magic == "P4") {
    const size_t rowBytes = (r.width + 7) / 8;
    if (d.size() < pos + rowBytes * r.height) return r;
    for (uint32_t y = 0; y < r.height; ++y)
      for (uint32_t x = 0; x < r.width; ++x) {
        // In P4 a 1 is black, so it maps to 0, and grey and rgb both receive the value.
        const uint8_t v = (d[pos + y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 = black
        r.grey.push_back(v);
        r.rgb.insert(r.rgb.end(), {v, v, v});
      }
  } else if (magic == "P5") {
    // Each form checks that all the samples are present before it sets ok.
    if (d.size() < pos + n) return r;
    r.grey.assign(d.begin() + long(pos), d.begin() + long(pos + n));
    for (uint8_t v : r.grey) r.rgb.insert(r.rgb.end(), {v, v, v});
  } else {
    if (d.size() < pos + 3 * n) return r;
    r.rgb.assign(d.begin() + long(pos), d.begin() + long(pos + 3 * n));
  }
  r.ok = true;
  return r;
}

Decoded Decode(const std::string& cmd) {
  int status = -1;
  std::vector<uint8_t> out = RunCapture(cmd + " 2>/dev/null", &status);
  // A decoder that fails or cannot run gives ok false, because status stays -1 when popen fails.
  if (status != 0) return Decoded{};
  return ParsePnm(out);
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Both decoders must give exactly the printed pixels.
void ExpectDecodesTo(const std::string& path, const char* netpbmTool, uint32_t width,
                     uint32_t height, const std::vector<uint8_t>& rgb) {
  for (const std::string& cmd : {std::string(netpbmTool) + " " + Quote(path),
                                 "convert " + Quote(path) + " -depth 8 ppm:-"}) {
    SCOPED_TRACE(cmd);
    Decoded d = Decode(cmd);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, height);
    ASSERT_EQ(d.rgb.size(), rgb.size());
    // Pixels are compared one at a time, so the first wrong pixel is reported with its x and y.
    for (size_t i = 0; i < rgb.size(); i += 3)
      ASSERT_TRUE(std::equal(rgb.begin() + long(i), rgb.begin() + long(i + 3), d.rgb.begin() + long(i)))
          << "pixel " << (i / 3) % width << "," << (i / 3) / width;
  }
}

// Little-endian, as in BMP and GIF headers.
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | uint32_t(b[at + 1]) << 8; }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// ---------------------------------------------------------------------------------------
// A GIF reader that keeps what the decoders hide: the blocks, the sub-block sizes and the
// LZW code stream.

struct GifInfo {
  bool ok = false;
  std::string signature;
  uint32_t width = 0, height = 0, packed = 0, background = 0;
  std::vector<uint8_t> table;
  std::vector<uint8_t> gce;  // the graphic control extension's data bytes, when present
  uint32_t imagePacked = 0, minCodeSize = 0;
  std::vector<uint32_t> subBlocks;
  std::vector<uint8_t> data;  // the LZW bytes joined
  bool trailer = false;
  size_t afterTrailer = 0;
};

GifInfo ReadGif(const std::vector<uint8_t>& b) {
  GifInfo g;
  if (b.size() < 13) return g;
  // The 13-byte logical screen descriptor: signature, width, height, packed flags, background
  // index and aspect byte.
  g.signature.assign(b.begin(), b.begin() + 6);
  g.width = U16(b, 6);
  g.height = U16(b, 8);
  g.packed = b[10];
  g.background = b[11];
  size_t pos = 13;
  if (g.packed & 0x80) {
    // The top bit of packed marks a global table of 2^(n+1) entries of 3 bytes: n = 7 gives 768
    // bytes.
    const size_t n = 3u << ((g.packed & 7) + 1);
    if (b.size() < pos + n) return g;
    g.table.assign(b.begin() + long(pos), b.begin() + long(pos + n));
    pos += n;
  }
  // Extensions (0x21, label, then sub-blocks up to a zero byte) are skipped; only the graphic
  // control extension (0xF9) is kept.
  while (pos < b.size() && b[pos] == 0x21) {
    const uint8_t label = b[pos + 1];
    pos += 2;
    std::vector<uint8_t> content;
    while (pos < b.size() && b[pos]) {
      content.insert(content.end(), b.begin() + long(pos + 1), b.begin() + long(pos + 1 + b[pos]));
      pos += 1 + b[pos];
    }
    ++pos;
    if (label == 0xF9) g.gce = content;
  }
  // An image descriptor (0x2C) must follow, and its width and height must match the screen; the
  // reader has no support for a local table.
  if (pos + 11 > b.size() || b[pos] != 0x2C) return g;
  if (U16(b, pos + 5) != g.width || U16(b, pos + 7) != g.height) return g;
  g.imagePacked = b[pos + 9];
  g.minCodeSize = b[pos + 10];
  pos += 11;
  // The image data is a chain of sub-blocks, each a length byte followed by that many LZW bytes,
  // ended by a zero length.
  while (pos < b.size() && b[pos]) {
    const uint32_t n = b[pos];
    if (pos + 1 + n > b.size()) return g;
    g.subBlocks.push_back(n);
    g.data.insert(g.data.end(), b.begin() + long(pos + 1), b.begin() + long(pos + 1 + n));
    pos += 1 + n;
  }
  ++pos;
  // afterTrailer counts the bytes after the 0x3B trailer, so stray data after the image can be
  // detected.
  g.trailer = pos < b.size() && b[pos] == 0x3B;
  g.afterTrailer = g.trailer ? b.size() - pos - 1 : 0;
  g.ok = true;
  return g;
}

// A plain LZW decoder of the GIF code stream that records its structure.
struct LzwTrace {
  bool ok = false;
  std::vector<uint8_t> indices;
  std::vector<uint32_t> firstCodes;       // the first few codes as read
  std::vector<uint32_t> stringsAtClear;   // strings added before each clear code after the first
  std::vector<uint32_t> widthAtClear;     // code width each clear code was read at
  std::vector<uint32_t> widthAfterClear;  // code width of the code after each clear
  bool endCode = false;
};

LzwTrace DecodeLzw(const std::vector<uint8_t>& data, uint32_t minCodeSize) {
  LzwTrace t;
  // Codes below clear are literal indices, clear resets the table, clear + 1 ends the stream, and
  // new strings start at clear + 2.
  const uint32_t clear = 1u << minCodeSize, end = clear + 1;
  uint32_t width = minCodeSize + 1, next = clear + 2;
  std::vector<std::vector<uint8_t>> dict(4096);
  for (uint32_t i = 0; i < clear; ++i) dict[i] = {uint8_t(i)};
  size_t bit = 0;
  int prev = -1;
  bool afterClear = false;
  for (;;) {
    if (bit + width > data.size() * 8) return t;
    uint32_t code = 0;
    // GIF packs codes least significant bit first across bytes.
    for (uint32_t i = 0; i < width; ++i, ++bit) code |= uint32_t((data[bit / 8] >> (bit % 8)) & 1) << i;
    if (t.firstCodes.size() < 8) t.firstCodes.push_back(code);
    if (afterClear) {
      t.widthAfterClear.push_back(width);
      afterClear = false;
    }
    if (code == clear) {
      // bit has already moved past this code, so bit > width means the clear was not the stream's
      // first code and closes a full table.
      if (bit > width) {
        // The strings added since the reset: a grey stream with clear 256 that fills all 4096
        // codes records 4096 - 258 = 3838.
        t.stringsAtClear.push_back(next - (clear + 2));
        t.widthAtClear.push_back(width);
        afterClear = true;
      }
      width = minCodeSize + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) {
      t.endCode = true;
      break;
    }
    std::vector<uint8_t> entry;
    // The first code after a clear must be a literal and adds no string.
    if (prev < 0) {
      if (code >= clear) return t;
      entry = dict[code];
    } else {
      if (code < next) entry = dict[code];
      else if (code == next) entry = dict[size_t(prev)], entry.push_back(dict[size_t(prev)][0]);
      else return t;
      if (next < 4096) {
        dict[next] = dict[size_t(prev)];
        dict[next].push_back(entry[0]);
        ++next;
      }
    }
    // The width grows once next reaches 2^width, up to 12 bits; at 4096 the table stops growing
    // until the writer sends a clear.
    if (next >= (1u << width) && width < 12) ++width;
    t.indices.insert(t.indices.end(), entry.begin(), entry.end());
    prev = int(code);
  }
  t.ok = true;
  return t;
}

// ---------------------------------------------------------------------------------------

class BmpGifTest : public WriterTest {
 protected:
  bool SaveBmp(Page& page, const std::string& path) {
    return BMP_SavePage(&cfg, page.get(), str_FromUtf8(path).c_str());
  }
  bool SaveGif(Page& page, const std::string& path) {
    return GIF_SavePage(&cfg, page.get(), str_FromUtf8(path).c_str());
  }
};

using BmpWriter = BmpGifTest;
using GifWriter = BmpGifTest;

}  // namespace

// ---------------------------------------------------------------------------------------
// BMP

TEST_F(BmpWriter, FaxWidthOneBitPageLayout) {
  struct Case {
    int32_t xdpi, ydpi;
    uint32_t xppm, yppm;
  } cases[] = {{200, 300, 7875, 11812}, {300, 200, 11812, 7875}, {200, 200, 7875, 7875}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdpi);
    // A stride of 216 bytes gives the 1728-pixel width, and rows of 216 bytes are already a
    // multiple of 4, so BMP adds no row padding.
    Page page = BwPage(216, 37, 5);
    page.img.nXDpi = c.xdpi;
    page.img.nYDpi = c.ydpi;
    cfg.ImageColor = 0;
    const std::string path = Path("fax.bmp");
    ASSERT_TRUE(SaveBmp(page, path));
    const auto b = ReadBytes(path);
    // A 14-byte file header, a 40-byte info header and two 4-byte palette entries give the 62-byte
    // offset.
    ASSERT_EQ(b.size(), 62u + 216u * 37u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), b.size());
    EXPECT_EQ(U32(b, 10), 62u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 1728u);
    EXPECT_EQ(U32(b, 22), 37u);
    EXPECT_EQ(U16(b, 26), 1u);
    EXPECT_EQ(U16(b, 28), 1u);
    EXPECT_EQ(U32(b, 30), 0u);
    EXPECT_EQ(U32(b, 34), 216u * 37u);
    EXPECT_EQ(U32(b, 38), c.xppm);
    EXPECT_EQ(U32(b, 42), c.yppm);
    EXPECT_EQ(U32(b, 46), 0u);
    EXPECT_EQ(U32(b, 50), 0u);
    // Palette entries are blue, green, red, 0: index 0 black, index 1 white, matching set bits as
    // white.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54, b.begin() + 62),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    // bottom row first, bytes as in the page
    EXPECT_TRUE(std::equal(b.begin() + 62, b.begin() + 62 + 216, page.Row(36)));
    ExpectDecodesTo(path, "bmptopnm", 1728, 37, Expected(page, 1728));
  }
}

TEST_F(BmpWriter, EveryLayoutDecodesToThePrintedPixels) {
  struct Case {
    const char* name;
    uint32_t kind, imageColor;
    uint8_t compression;
    uint32_t width, stride, height;
    uint32_t bitCount, compressionField;
  } cases[] = {
      {"bw", PAGE_BW, 0, 0, 0, 12, 21, 1, 0},
      {"bw odd stride", PAGE_BW, 0, 0, 0, 3, 5, 1, 0},
      {"grey", PAGE_GREY, 2, 0, 300, 300, 17, 8, 0},
      {"grey odd width", PAGE_GREY, 2, 0, 37, 41, 9, 8, 0},
      {"palette", PAGE_PALETTE, 1, 0, 64, 64, 12, 8, 0},
      {"palette odd width", PAGE_PALETTE, 1, 0, 1, 4, 3, 8, 0},
      {"grey rle8", PAGE_GREY, 2, kRle8, 1000, 1000, 23, 8, 1},
      {"palette rle8 odd width", PAGE_PALETTE, 1, kRle8, 33, 36, 19, 8, 1},
      {"rgb", PAGE_RGB, 3, 0, 100, 300, 11, 24, 0},
      {"rgb odd width", PAGE_RGB, 3, 0, 101, 304, 13, 24, 0},
      {"rgb padded rows", PAGE_RGB, 3, 0, 7, 29, 6, 24, 0},
      // the page's kind decides where the setting does not match it
      {"rgb page, imagecolor 1", PAGE_RGB, 1, kRle8, 21, 64, 5, 24, 0},
      {"bw page, imagecolor 3", PAGE_BW, 3, 0, 0, 4, 5, 1, 0},
      {"grey page, imagecolor 1", PAGE_GREY, 1, 0, 16, 16, 4, 8, 0},
      {"grey page, imagecolor 0", PAGE_GREY, 0, kRle8, 16, 16, 4, 8, 1},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page = c.kind == PAGE_BW    ? BwPage(c.stride, c.height, seed)
                : c.kind == PAGE_RGB ? RgbPage(c.width, c.stride, c.height, seed)
                                     : BytePage(c.kind, c.width, c.stride, c.height, seed);
    ++seed;
    const uint32_t width = page.img.dwWidth;
    const std::vector<uint8_t> expected = Expected(page, width);
    cfg.ImageColor = c.imageColor;
    cfg.nCompressMethod = c.compression;
    const std::string path = Path(std::string(c.name) + ".bmp");
    ASSERT_TRUE(SaveBmp(page, path));
    const auto b = ReadBytes(path);
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(U32(b, 2), b.size());
    EXPECT_EQ(U32(b, 18), width);
    EXPECT_EQ(U32(b, 22), c.height);
    EXPECT_EQ(U16(b, 28), c.bitCount);
    EXPECT_EQ(U32(b, 30), c.compressionField);
    // Pixel data starts after 54 header bytes plus a palette of 2 entries for 1-bit and 256 for
    // 8-bit, none for 24-bit.
    EXPECT_EQ(U32(b, 10), c.bitCount == 1 ? 62u : c.bitCount == 8 ? 1078u : 54u);
    // The image size field must cover exactly the bytes after the pixel offset, including row
    // padding or RLE codes.
    EXPECT_EQ(U32(b, 34), b.size() - U32(b, 10));
    if (c.bitCount == 24) {
      // the page is left in blue, green, red order
      for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          const size_t e = (size_t(y) * width + x) * 3;
          // expected was computed before saving, so these checks show the writer swapped the first
          // and third sample of every pixel in the page's own buffer.
          ASSERT_EQ(page.Row(y)[3 * x], expected[e + 2]);
          ASSERT_EQ(page.Row(y)[3 * x + 2], expected[e]);
        }
    }
    ExpectDecodesTo(path, "bmptopnm", width, c.height, expected);
  }
}

TEST_F(BmpWriter, EightBitColourTable) {
  Page palette = BytePage(PAGE_PALETTE, 8, 8, 2, 3);
  Page grey = BytePage(PAGE_GREY, 8, 8, 2, 3);  // its palette arrays are ignored
  cfg.ImageColor = 1;
  ASSERT_TRUE(SaveBmp(palette, Path("p.bmp")));
  cfg.ImageColor = 2;
  ASSERT_TRUE(SaveBmp(grey, Path("g.bmp")));
  const auto p = ReadBytes(Path("p.bmp"));
  const auto g = ReadBytes(Path("g.bmp"));
  // An 8 by 2 page has rows of 8 bytes, already a multiple of 4, so the pixel data is 16 bytes.
  ASSERT_EQ(p.size(), 1078u + 16u);
  ASSERT_EQ(g.size(), 1078u + 16u);
  for (int i = 0; i < 256; ++i) {
    const uint8_t want[4] = {palette.img.blue[i], palette.img.green[i], palette.img.red[i], 0};
    ASSERT_TRUE(std::equal(want, want + 4, p.begin() + 54 + 4 * i)) << i;
    const uint8_t ramp[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    // A grey page always gets the grey ramp, whatever its palette arrays hold.
    ASSERT_TRUE(std::equal(ramp, ramp + 4, g.begin() + 54 + 4 * i)) << i;
  }
}

TEST_F(BmpWriter, Rle8RowCoding) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> rows;  // top row first
    std::vector<uint8_t> coded;              // the pixel data, bottom row first
  };
  std::vector<uint8_t> distinct(200), distinctCoded;
  for (int i = 0; i < 200; ++i) {
    distinct[size_t(i)] = uint8_t(i);
    // Every value is different, so each is coded as a run of 1; the writer produces no
    // absolute-mode runs here.
    distinctCoded.insert(distinctCoded.end(), {1, uint8_t(i)});
  }
  // Each row ends with 0, 0 (end of line), and the bitmap ends with 0, 1.
  distinctCoded.insert(distinctCoded.end(), {0, 0, 0, 1});
  const std::vector<Case> cases = {
      {"300 equal", {std::vector<uint8_t>(300, 0x5A)}, {255, 0x5A, 45, 0x5A, 0, 0, 0, 1}},
      {"all differ", {distinct}, distinctCoded},
      {"exactly 255", {std::vector<uint8_t>(255, 7)}, {255, 7, 0, 0, 0, 1}},
      {"510 then one",
       {[] {
         std::vector<uint8_t> r(511, 9);
         r[510] = 8;
         return r;
       }()},
       {255, 9, 255, 9, 1, 8, 0, 0, 0, 1}},
      {"two rows, bottom first",
       {{1, 1, 2, 2}, {3, 3, 3, 4}},
       {3, 3, 1, 4, 0, 0, 2, 1, 2, 2, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t width = uint32_t(c.rows[0].size());
    Page page = MakePage(PAGE_GREY, width, width, uint32_t(c.rows.size()));
    for (uint32_t y = 0; y < c.rows.size(); ++y) std::memcpy(page.Row(y), c.rows[y].data(), width);
    cfg.ImageColor = 2;
    cfg.nCompressMethod = kRle8;
    const std::string path = Path("rle.bmp");
    ASSERT_TRUE(SaveBmp(page, path));
    const auto b = ReadBytes(path);
    ASSERT_EQ(b.size(), 1078u + c.coded.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 1078, b.end()), c.coded);
    EXPECT_EQ(U32(b, 34), c.coded.size());
    EXPECT_EQ(U32(b, 2), 1078u + c.coded.size());
    EXPECT_EQ(U32(b, 30), 1u);
    // The header fields are checked after RLE8 coding, since the sizes are only known once the
    // runs are written, and the resolution must still be there.
    EXPECT_EQ(U32(b, 38), 7875u);  // the rewritten headers keep the resolution
    ExpectDecodesTo(path, "bmptopnm", width, uint32_t(c.rows.size()), Expected(page, width));
  }
}

TEST_F(BmpWriter, NothingWrittenForUnusablePages) {
  struct Case {
    const char* name;
    uint32_t kind, imageColor, width, stride;
    std::string line;
  } cases[] = {
      {"imagecolor 4", PAGE_GREY, 4, 8, 8, "BMP_SavePage: imagecolor 4 has no BMP layout, @ not written"},
      {"unknown kind", 7, 2, 8, 8, "BMP_SavePage: page kind 7 has no BMP layout, @ not written"},
      {"grey rows shorter than the width", PAGE_GREY, 2, 9, 8,
       "savebmp_8bit: cannot write a 9 x 2 page with stride 8 to @"},
      {"rgb rows shorter than the width", PAGE_RGB, 3, 4, 11,
       "savebmp_24bit: cannot write a 4 x 2 page with stride 11 to @"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page = MakePage(c.kind, c.width, c.stride, 2);
    cfg.ImageColor = c.imageColor;
    const std::string path = Path("none.bmp");
    env.ClearLog();
    EXPECT_FALSE(SaveBmp(page, path));
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string line = c.line;
    // The @ in each expected log line stands for the path that was passed to the writer.
    line.replace(line.find('@'), 1, path);
    EXPECT_TRUE(env.LogHas(line)) << line;
  }
}

// ---------------------------------------------------------------------------------------
// GIF

TEST_F(GifWriter, HeaderAndCodeSizesByDepth) {
  struct Case {
    uint32_t kind;
    uint32_t packed, minCodeSize, clear, tableEntries;
  } cases[] = {{PAGE_BW, 0x80, 2, 4, 2}, {PAGE_GREY, 0xF7, 8, 256, 256}, {PAGE_PALETTE, 0xF7, 8, 256, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Page page = c.kind == PAGE_BW ? BwPage(5, 7, 4) : BytePage(c.kind, 40, 40, 7, 4);
    const std::string path = Path("h.gif");
    ASSERT_TRUE(SaveGif(page, path));
    const auto b = ReadBytes(path);
    const GifInfo g = ReadGif(b);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.signature, "GIF87a");
    EXPECT_EQ(g.width, page.img.dwWidth);
    EXPECT_EQ(g.height, 7u);
    EXPECT_EQ(g.packed, c.packed);
    EXPECT_EQ(g.background, 0u);
    EXPECT_EQ(b[12], 0);  // pixel aspect
    ASSERT_EQ(g.table.size(), 3u * c.tableEntries);
    for (uint32_t i = 0; i < c.tableEntries; ++i) {
      // For 1-bit pages the table is black then white, for grey a ramp, and for palette pages the
      // page's own palette.
      const uint8_t r = c.kind == PAGE_BW ? uint8_t(i * 255) : c.kind == PAGE_GREY ? uint8_t(i) : page.img.red[i];
      const uint8_t gr = c.kind == PAGE_BW ? uint8_t(i * 255) : c.kind == PAGE_GREY ? uint8_t(i) : page.img.green[i];
      const uint8_t bl = c.kind == PAGE_BW ? uint8_t(i * 255) : c.kind == PAGE_GREY ? uint8_t(i) : page.img.blue[i];
      ASSERT_EQ(g.table[3 * i], r) << i;
      ASSERT_EQ(g.table[3 * i + 1], gr) << i;
      ASSERT_EQ(g.table[3 * i + 2], bl) << i;
    }
    EXPECT_TRUE(g.gce.empty());
    EXPECT_EQ(g.imagePacked, 0u);
    EXPECT_EQ(g.minCodeSize, c.minCodeSize);
    EXPECT_TRUE(g.trailer);
    EXPECT_EQ(g.afterTrailer, 0u);
    // the first code is the clear code, at minimum code size + 1 bits
    ASSERT_FALSE(g.data.empty());
    const uint32_t firstBits = c.minCodeSize + 1;
    // The first code is taken from the first two bytes, low bits first, masked to minimum code
    // size + 1 bits: 3 bits for 1-bit, 9 bits for 8-bit.
    const uint32_t first = (g.data[0] | uint32_t(g.data.size() > 1 ? g.data[1] : 0) << 8) & ((1u << firstBits) - 1);
    EXPECT_EQ(first, c.clear);
    const LzwTrace t = DecodeLzw(g.data, g.minCodeSize);
    ASSERT_TRUE(t.ok);
    EXPECT_TRUE(t.endCode);  // end code = clear + 1
    EXPECT_EQ(t.firstCodes[0], c.clear);
  }
}

TEST_F(GifWriter, SubBlocksHoldAtMost254Bytes) {
  // Random grey bytes barely compress, so the code stream spans many sub-blocks.
  Page page = NoisePage(PAGE_GREY, 300, 100, 6);
  const std::string path = Path("blocks.gif");
  ASSERT_TRUE(SaveGif(page, path));
  const GifInfo g = ReadGif(ReadBytes(path));
  ASSERT_TRUE(g.ok);
  ASSERT_GT(g.subBlocks.size(), 10u);
  // Every sub-block but the last holds 254 bytes, one less than the format allows; the last holds
  // whatever remains.
  for (size_t i = 0; i + 1 < g.subBlocks.size(); ++i) ASSERT_EQ(g.subBlocks[i], 254u) << i;
  EXPECT_GE(g.subBlocks.back(), 1u);
  EXPECT_LE(g.subBlocks.back(), 254u);
}

TEST_F(GifWriter, InterlacedRowOrder) {
  struct Case {
    uint32_t height;
    // Interlaced order is every 8th row from 0, then every 8th from 4, then every 4th from 2, then
    // every odd row: 10 rows give 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    std::vector<uint32_t> order;
  } cases[] = {
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {1, {0}},
      {2, {0, 1}},  // passes 2 and 3 start below the image
      {5, {0, 4, 2, 1, 3}},
      {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    // row y holds the value y
    Page page = MakePage(PAGE_GREY, 3, 4, c.height);
    // Only the 3 pixels of each row are set, and the fourth stride byte stays as padding.
    for (uint32_t y = 0; y < c.height; ++y) std::memset(page.Row(y), int(y), 3);
    cfg.b_Interleaved = 1;
    const std::string path = Path("il.gif");
    env.ClearLog();
    ASSERT_TRUE(SaveGif(page, path));
    EXPECT_TRUE(env.LogHas("pKelCfg->b_Interleaved=1"));
    const GifInfo g = ReadGif(ReadBytes(path));
    ASSERT_TRUE(g.ok);
    // 0x40 in the image descriptor is the interlace flag.
    EXPECT_EQ(g.imagePacked, 0x40u);
    const LzwTrace t = DecodeLzw(g.data, g.minCodeSize);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.indices.size(), 3u * c.height);
    std::vector<uint32_t> rows;
    // All 3 pixels of a row hold the row number, so every third index shows which row was written
    // at that point.
    for (size_t i = 0; i < t.indices.size(); i += 3) rows.push_back(t.indices[i]);
    EXPECT_EQ(rows, c.order);
    ExpectDecodesTo(path, "giftopnm", 3, c.height, Expected(page, 3));
  }
}

TEST_F(GifWriter, ClearCodeWhenTheCodeTableIsFull) {
  struct Case {
    uint32_t kind, width, height;
    uint32_t strings, initialWidth;
  } cases[] = {{PAGE_GREY, 200, 120, 3838, 9}, {PAGE_BW, 512, 400, 4090, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Page page = NoisePage(c.kind, c.width, c.height, 11);
    const std::string path = Path("full.gif");
    ASSERT_TRUE(SaveGif(page, path));
    const GifInfo g = ReadGif(ReadBytes(path));
    ASSERT_TRUE(g.ok);
    const LzwTrace t = DecodeLzw(g.data, g.minCodeSize);
    ASSERT_TRUE(t.ok);
    ASSERT_GE(t.stringsAtClear.size(), 2u);
    for (size_t i = 0; i < t.stringsAtClear.size(); ++i) {
      EXPECT_EQ(t.stringsAtClear[i], c.strings) << i;
      EXPECT_EQ(t.widthAtClear[i], 12u) << i;
    }
    for (uint32_t w : t.widthAfterClear) EXPECT_EQ(w, c.initialWidth);
    // The stream must still decode to every pixel across all the resets.
    ASSERT_EQ(t.indices.size(), size_t(c.width) * c.height);
    ExpectDecodesTo(path, "giftopnm", c.width, c.height, Expected(page, c.width));
  }
}

TEST_F(GifWriter, EveryPageDecodesToThePrintedPixels) {
  struct Case {
    const char* name;
    uint32_t kind, width, stride, height;
    bool interlaced;
  } cases[] = {
      {"bw", PAGE_BW, 1728, 216, 40, false},
      {"bw interlaced", PAGE_BW, 1728, 216, 41, true},
      {"bw one pixel", PAGE_BW, 8, 1, 1, false},
      {"grey odd size", PAGE_GREY, 37, 41, 13, false},
      {"grey interlaced", PAGE_GREY, 300, 300, 29, true},
      {"palette", PAGE_PALETTE, 64, 64, 30, false},
      {"palette interlaced odd width", PAGE_PALETTE, 33, 36, 9, true},
      {"grey 1 x 1", PAGE_GREY, 1, 4, 1, true},
  };
  uint32_t seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page = c.kind == PAGE_BW ? BwPage(c.stride, c.height, seed)
                                  : BytePage(c.kind, c.width, c.stride, c.height, seed);
    ++seed;
    cfg.b_Interleaved = c.interlaced;
    const std::string path = Path(std::string(c.name) + ".gif");
    env.ClearLog();
    ASSERT_TRUE(SaveGif(page, path));
    EXPECT_TRUE(env.LogHas(std::string("pKelCfg->b_Interleaved=") + (c.interlaced ? "1" : "0")));
    ExpectDecodesTo(path, "giftopnm", c.width, c.height, Expected(page, c.width));
  }
}

TEST_F(GifWriter, TransparentIndexMakesGif89aWithAGraphicControlExtension) {
  Page page = BytePage(PAGE_PALETTE, 20, 20, 6, 8);
  // Index 77 is scattered along row 2, so the alpha mask must show it in known places.
  for (uint32_t x = 0; x < 20; x += 3) page.Row(2)[x] = 77;
  const std::string path = Path("t.gif");
  FileSink file;
  ASSERT_TRUE(file.Open(str_FromUtf8(path), FileSink::Mode::Create));
  const bool ok = gif_Encode(file, 20, 6, false, 5, 77, 8, page.img.red, page.img.green, page.img.blue, page.get());
  // The sink is closed before the encoder's result is checked, so it is closed whether or not
  // encoding succeeded.
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(ok);
  const auto b = ReadBytes(path);
  const GifInfo g = ReadGif(b);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.signature, "GIF89a");
  EXPECT_EQ(g.background, 5u);
  // 0x21 0xF9, 4 data bytes: flags 1 (transparent colour), delay 0, the index; terminator
  const size_t at = 13 + 768;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + 8)),
            (std::vector<uint8_t>{0x21, 0xF9, 4, 1, 0, 0, 77, 0}));
  EXPECT_EQ(b[at + 8], 0x2C);
  EXPECT_EQ(g.gce, (std::vector<uint8_t>{1, 0, 0, 77}));
  // the decoders see index 77 as transparent and everything else opaque
  const std::string alpha = Path("alpha.pgm");
  Decoded d = Decode("giftopnm -alphaout=" + Quote(alpha) + " " + Quote(path));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.rgb, Expected(page, 20));
  Decoded a = ParsePnm(ReadBytes(alpha));
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.grey.size(), 120u);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 20; ++x)
      ASSERT_EQ(a.grey[y * 20 + x], page.Row(y)[x] == 77 ? 0 : 255) << x << "," << y;
}

TEST_F(GifWriter, PagesWithoutAGifFormAreRefused) {
  struct Case {
    const char* name;
    uint32_t kind, width, stride, height;
  } cases[] = {
      {"wider than 65535", PAGE_GREY, 65536, 65536, 1},
      {"rows shorter than the width", PAGE_GREY, 9, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page page = MakePage(c.kind, c.width, c.stride, c.height);
    const std::string path = Path("no.gif");
    env.ClearLog();
    EXPECT_FALSE(SaveGif(page, path));
    // A refused page leaves no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(env.LogHas("GIF_SavePage: cannot write a " + std::to_string(c.width) + " x " +
                           std::to_string(c.height) + " page of kind " + std::to_string(c.kind) +
                           " with stride " + std::to_string(c.stride) + " to " + path));
  }
}

