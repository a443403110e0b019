// The PNG, JPEG and JPEG 2000 writers: files checked by pngcheck, jpeginfo, djpeg and
// opj_decompress, read back with libpng, and their header fields read from the bytes.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "output/jp2writer.h"
#include "output/jpegwriter.h"
#include "output/pngwriter.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "testenv.h"
#include "writertest.h"

namespace {

// ---- pages ----

struct Page {
  std::vector<uint8_t> pixels;
  PageImage img{};
  PageImage* get() { return &img; }
  const uint8_t* Row(uint32_t r) const { return pixels.data() + size_t(r) * img.dwStride; }
  uint32_t Channels() const { return img.nKind == PAGE_RGB ? 3 : 1; }
};

enum Content { SMOOTH, MIXED, NOISE };

// A page of the kind whose rows carry 5 bytes of padding (0xEE, never a pixel). SMOOTH is a
// gradient with a little noise, for lossy coders; MIXED has a gradient, noise and flat runs
// side by side, so that every PNG row filter gets chosen; NOISE does not compress.
Page MakePage(uint32_t kind, uint32_t width, uint32_t rows, Content content, uint32_t seed = 1) {
  Page p;
  const uint32_t bpp = kind == PAGE_RGB ? 3 : 1;
  const uint32_t rowBytes = kind == PAGE_BW ? (width + 7) / 8 : width * bpp;
  p.img.dwWidth = width;
  p.img.dwHeight = rows;
  p.img.dwStride = rowBytes + 5;
  p.img.nKind = kind;
  p.img.nBitsPerSample = kind == PAGE_BW ? 1 : 8 * bpp;
  p.img.nXDpi = 200;
  p.img.nYDpi = 200;
  p.pixels.assign(size_t(p.img.dwStride) * rows, 0xEE);
  std::mt19937 rng(seed);
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* row = p.pixels.data() + size_t(r) * p.img.dwStride;
    if (kind == PAGE_BW) {
      // text-like runs of either colour; the bits past the width stay as they are
      bool white = rng() & 1;
      for (uint32_t x = 0; x < width;) {
        const uint32_t run = content == NOISE ? 1 + rng() % 3 : 1 + rng() % 24;
        for (uint32_t i = 0; i < run && x < width; ++i, ++x) {
          const uint8_t bit = uint8_t(0x80 >> (x % 8));
          row[x / 8] = white ? uint8_t(row[x / 8] | bit) : uint8_t(row[x / 8] & ~bit);
        }
        white = !white;
      }
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t region = content == MIXED ? x * 3 / width : content == NOISE ? 1 : 0;
      for (uint32_t c = 0; c < bpp; ++c) {
        uint8_t v;
        if (region == 0) v = uint8_t(30 + (x + r) * 150 / (width + rows) + c * 20 + rng() % 4);
        else if (region == 1) v = uint8_t(rng());
        else v = ((x / 17 + r / 5) & 1) ? 255 : uint8_t(c * 60);
        row[x * bpp + c] = v;
      }
    }
  }
  for (int i = 0; i < 256; ++i) {
    p.img.red[i] = uint8_t(i);
    p.img.green[i] = uint8_t(255 - i);
    p.img.blue[i] = uint8_t(i * 7);
  }
  p.img.pPixels = p.pixels.data();
  return p;
}

// ---- tools and files ----

// A binary PGM (P5) or PPM (P6) file with maxval 255.
struct Pnm {
  int channels = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> data;
};

Pnm ReadPnm(const std::string& path) {
  Pnm pnm;
  std::vector<uint8_t> f = ReadBytes(path);
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < f.size()) {
      if (f[at] == '#') {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(f[at])) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += char(f[at++]);
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return pnm;
  pnm.width = uint32_t(std::stoul(token()));
  pnm.height = uint32_t(std::stoul(token()));
  if (token() != "255") return pnm;
  ++at;  // the one white space after maxval
  pnm.channels = magic == "P5" ? 1 : 3;
  pnm.data.assign(f.begin() + long(at), f.end());
  return pnm;
}

// Differences between the page's pixels and a decoded image of the same layout.
struct Error {
  double mean = 0;
  int max = 0;
  bool sameShape = false;
};

Error Compare(const Page& p, const Pnm& pnm) {
  Error e;
  const size_t rowBytes = size_t(p.img.dwWidth) * p.Channels();
  e.sameShape = pnm.width == p.img.dwWidth && pnm.height == p.img.dwHeight && uint32_t(pnm.channels) == p.Channels() &&
                pnm.data.size() >= rowBytes * p.img.dwHeight;
  if (!e.sameShape) return e;
  double sum = 0;
  for (uint32_t r = 0; r < p.img.dwHeight; ++r)
    for (size_t i = 0; i < rowBytes; ++i) {
      const int d = std::abs(int(p.Row(r)[i]) - int(pnm.data[r * rowBytes + i]));
      sum += d;
      e.max = std::max(e.max, d);
    }
  e.mean = sum / double(rowBytes * p.img.dwHeight);
  return e;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// ---- PNG ----

struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
  bool crcOk = false;
};

// The chunks of a PNG file, read from its bytes.
std::vector<PngChunk> PngChunks(const std::vector<uint8_t>& f) {
  std::vector<PngChunk> chunks;
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (f.size() < 8 || std::memcmp(f.data(), kSig, 8) != 0) return chunks;
  for (size_t at = 8; at + 12 <= f.size();) {
    const uint32_t len = Be32(&f[at]);
    if (at + 12 + len > f.size()) break;
    PngChunk c;
    c.type.assign(reinterpret_cast<const char*>(&f[at + 4]), 4);
    c.data.assign(f.begin() + long(at + 8), f.begin() + long(at + 8 + len));
    c.crcOk = crc32(0, &f[at + 4], 4 + len) == Be32(&f[at + 8 + len]);
    chunks.push_back(std::move(c));
    at += 12 + len;
  }
  return chunks;
}

// What libpng reads from a file: header, palette, resolution, and the rows as stored
// (1-bit rows packed, palette indices) or, with expand, as 8-bit samples.
struct PngRead {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = -1, interlace = -1;
  std::vector<png_color> palette;
  bool hasPhys = false;
  png_uint_32 physX = 0, physY = 0;
  int physUnit = -1;
  std::vector<std::vector<uint8_t>> rows;
};

void ReadPngInto(FILE* f, PngRead* out, bool expand) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    out->ok = false;
    return;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType, &out->interlace, nullptr,
               nullptr);
  png_colorp plte = nullptr;
  int n = 0;
  if (png_get_PLTE(png, info, &plte, &n)) out->palette.assign(plte, plte + n);
  out->hasPhys = png_get_pHYs(png, info, &out->physX, &out->physY, &out->physUnit) != 0;
  if (expand) png_set_expand(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  out->rows.assign(out->height, std::vector<uint8_t>(rowBytes));
  for (auto& row : out->rows) png_read_row(png, row.data(), nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out->ok = true;
}

PngRead ReadPng(const std::string& path, bool expand = false) {
  PngRead out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  ReadPngInto(f, &out, expand);
  std::fclose(f);
  return out;
}

void ExpectPngcheckAccepts(const std::string& path) {
  const CommandResult r = RunCommand("pngcheck -v '" + path + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("No errors detected"), std::string::npos) << r.output;
}

// The file's image data inflated as one zlib stream (zlib checks the Adler-32 at its end).
bool InflateIdat(const std::vector<PngChunk>& chunks, size_t expected, std::vector<uint8_t>* out) {
  std::vector<uint8_t> in;
  for (const PngChunk& c : chunks)
    if (c.type == "IDAT") in.insert(in.end(), c.data.begin(), c.data.end());
  out->assign(expected + 1, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = in.data();
  z.avail_in = uInt(in.size());
  z.next_out = out->data();
  z.avail_out = uInt(out->size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

class Writers : public WriterTest {
 protected:
  static std::u16string U(const std::string& s) { return str_FromUtf8(s); }
};

using PngWriter = Writers;
using JpegWriter = Writers;
using Jp2Writer = Writers;

}  // namespace

// Every page kind, small pages (libpng codes the rows) and tall ones (the two-band stream):
// pngcheck accepts the file, the header matches the kind, and libpng reads back exactly the
// printed pixels.
TEST_F(PngWriter, EveryKindReadsBackExactly) {
  struct Case {
    uint32_t kind, width, height;
    Content content;
    bool banded;  // large enough for the two-band stream
    int bitDepth, colorType;
  } cases[] = {
      {PAGE_BW, 1728, 2339, MIXED, true, 1, PNG_COLOR_TYPE_GRAY},
      {PAGE_BW, 1701, 50, NOISE, false, 1, PNG_COLOR_TYPE_GRAY},
      {PAGE_PALETTE, 1000, 700, MIXED, true, 8, PNG_COLOR_TYPE_PALETTE},
      {PAGE_PALETTE, 37, 21, NOISE, false, 8, PNG_COLOR_TYPE_PALETTE},
      {PAGE_GREY, 1654, 2339, MIXED, true, 8, PNG_COLOR_TYPE_GRAY},
      {PAGE_GREY, 33, 17, MIXED, false, 8, PNG_COLOR_TYPE_GRAY},
      {PAGE_GREY, 5000, 63, MIXED, false, 8, PNG_COLOR_TYPE_GRAY},
      {PAGE_RGB, 1654, 2339, MIXED, true, 8, PNG_COLOR_TYPE_RGB},
      {PAGE_RGB, 301, 500, NOISE, true, 8, PNG_COLOR_TYPE_RGB},
      {PAGE_RGB, 1, 1, MIXED, false, 8, PNG_COLOR_TYPE_RGB},
      {PAGE_RGB, 2, 64, MIXED, false, 8, PNG_COLOR_TYPE_RGB},
  };
  int i = 0;
  bool bandFilters[5] = {};  // row filter types seen in two-band streams
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.width << " x " << c.height);
    Page page = MakePage(c.kind, c.width, c.height, c.content, uint32_t(++i));
    const std::string path = Path("page" + std::to_string(i) + ".png");
    ASSERT_TRUE(PNG_SavePage(&cfg, page.get(), U(path).c_str()));
    ExpectPngcheckAccepts(path);

    const std::vector<PngChunk> chunks = PngChunks(ReadBytes(path));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    for (const PngChunk& ch : chunks) EXPECT_TRUE(ch.crcOk) << ch.type;
    // the two-band stream starts with an IDAT that holds just the zlib header
    std::vector<size_t> idat;
    for (const PngChunk& ch : chunks)
      if (ch.type == "IDAT") idat.push_back(ch.data.size());
    ASSERT_FALSE(idat.empty());
    EXPECT_EQ(idat.front() == 2, c.banded);
    const size_t rowBytes = c.kind == PAGE_BW ? (c.width + 7) / 8 : size_t(c.width) * page.Channels();
    std::vector<uint8_t> filtered;
    ASSERT_TRUE(InflateIdat(chunks, (rowBytes + 1) * c.height, &filtered));
    for (uint32_t r = 0; c.banded && r < c.height; ++r) {
      const uint8_t type = filtered[r * (rowBytes + 1)];
      ASSERT_LT(type, 5);
      bandFilters[type] = true;
    }

    const PngRead png = ReadPng(path);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    EXPECT_EQ(png.colorType, c.colorType);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    ASSERT_EQ(png.rows.size(), c.height);
    size_t bad = 0;
    for (uint32_t r = 0; r < c.height; ++r) {
      std::vector<uint8_t> want(page.Row(r), page.Row(r) + rowBytes);
      std::vector<uint8_t> got = png.rows[r];
      if (c.kind == PAGE_BW && c.width % 8) {  // bits past the width are not pixels
        const uint8_t keep = uint8_t(0xFF << (8 - c.width % 8));
        want.back() &= keep;
        got.back() &= keep;
      }
      bad += want != got;
    }
    EXPECT_EQ(bad, 0u) << "rows differ";
    if (c.kind == PAGE_PALETTE) {
      ASSERT_EQ(png.palette.size(), 256u);
      for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(png.palette[k].red, page.img.red[k]);
        EXPECT_EQ(png.palette[k].green, page.img.green[k]);
        EXPECT_EQ(png.palette[k].blue, page.img.blue[k]);
      }
    } else {
      EXPECT_TRUE(png.palette.empty());
    }
  }
  // every filter type took part in the exact read-back above
  for (int t = 0; t < 5; ++t) EXPECT_TRUE(bandFilters[t]) << "filter type " << t;
}

// A 1-bit page keeps its sense: a bit 1 (white) reads as grey 255, a bit 0 as 0.
TEST_F(PngWriter, OneBitPageIsGreyWithWhiteAsOne) {
  Page page = MakePage(PAGE_BW, 77, 9, MIXED);
  const std::string path = Path("bw.png");
  ASSERT_TRUE(PNG_SavePage(&cfg, page.get(), U(path).c_str()));
  ExpectPngcheckAccepts(path);
  const PngRead png = ReadPng(path, true);
  ASSERT_TRUE(png.ok);
  ASSERT_EQ(png.rows.size(), 9u);
  size_t white = 0, wrong = 0;
  for (uint32_t r = 0; r < 9; ++r)
    for (uint32_t x = 0; x < 77; ++x) {
      const bool bit = page.Row(r)[x / 8] & (0x80 >> (x % 8));
      white += bit;
      wrong += png.rows[r][x] != (bit ? 255 : 0);
    }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(white, 0u);
  EXPECT_LT(white, 77u * 9u);
}

// pHYs in pixels per metre, unit metre, from the page's horizontal and vertical DPI.
TEST_F(PngWriter, ResolutionInPixelsPerMetre) {
  struct Case {
    int32_t xdpi, ydpi;
    uint32_t x, y;
  } cases[] = {{200, 200, 7875, 7875}, {300, 300, 11812, 11812}, {204, 196, 8032, 7718}, {72, 600, 2836, 23623}};
  for (const Case& c : cases) {
    for (uint32_t height : {20u, 400u}) {  // the row path and the two-band path
      Page page = MakePage(PAGE_RGB, 300, height, SMOOTH);
      page.img.nXDpi = c.xdpi;
      page.img.nYDpi = c.ydpi;
      const std::string path = Path("dpi.png");
      ASSERT_TRUE(PNG_SavePage(&cfg, page.get(), U(path).c_str()));
      ExpectPngcheckAccepts(path);
      const PngRead png = ReadPng(path);
      ASSERT_TRUE(png.hasPhys);
      EXPECT_EQ(png.physX, c.x) << c.xdpi;
      EXPECT_EQ(png.physY, c.y) << c.ydpi;
      EXPECT_EQ(png.physUnit, PNG_RESOLUTION_METER);
    }
  }
}

// ---- JPEG ----

namespace {

struct JpegHeader {
  bool ok = false;
  bool jfif = false;
  int densityUnit = -1, xDensity = -1, yDensity = -1;
  std::vector<std::string> comments;
  std::vector<std::vector<int>> quant;  // by table id, zigzag order
  int sofMarker = 0, width = 0, height = 0;
  struct Comp {
    int id, h, v, tq;
  };
  std::vector<Comp> comps;
};

// The segments before the first scan, read from the bytes.
JpegHeader ParseJpeg(const std::vector<uint8_t>& f) {
  JpegHeader h;
  h.quant.resize(4);
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return h;
  size_t at = 2;
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    const int marker = f[at + 1];
    const size_t len = Be16(&f[at + 2]);
    if (at + 2 + len > f.size()) return h;
    const uint8_t* d = &f[at + 4];
    const size_t n = len - 2;
    if (marker == 0xE0 && n >= 14 && std::memcmp(d, "JFIF\0", 5) == 0) {
      h.jfif = true;
      h.densityUnit = d[7];
      h.xDensity = Be16(d + 8);
      h.yDensity = Be16(d + 10);
    } else if (marker == 0xFE) {
      h.comments.emplace_back(reinterpret_cast<const char*>(d), n);
    } else if (marker == 0xDB) {
      for (size_t i = 0; i + 65 <= n; i += 65)
        if ((d[i] >> 4) == 0) h.quant[d[i] & 3].assign(d + i + 1, d + i + 65);
    } else if (marker >= 0xC0 && marker <= 0xC2) {
      h.sofMarker = marker;
      h.height = Be16(d + 1);
      h.width = Be16(d + 3);
      for (int k = 0; k < d[5]; ++k)
        h.comps.push_back({d[6 + 3 * k], d[7 + 3 * k] >> 4, d[7 + 3 * k] & 15, d[8 + 3 * k]});
    } else if (marker == 0xDA) {
      h.ok = true;
      return h;
    }
    at += 2 + len;
  }
  return h;
}

// jpeginfo checks the whole file, djpeg decodes it to a PNM without a warning.
Pnm CheckAndDecodeJpeg(const std::string& path) {
  const CommandResult info = RunCommand("jpeginfo -c '" + path + "'");
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("OK"), std::string::npos) << info.output;
  const std::string pnm = path + ".pnm";
  const CommandResult dj = RunCommand("djpeg -outfile '" + pnm + "' '" + path + "'");
  EXPECT_EQ(dj.status, 0) << dj.output;
  EXPECT_EQ(dj.output, "");
  Pnm img = ReadPnm(pnm);
  std::remove(pnm.c_str());
  return img;
}

}  // namespace

// Luminance sampling 2 x 1 for jpgsubsampling 2, else 2 x 2; chrominance 1 x 1.
TEST_F(JpegWriter, SubsamplingFromTheSetting) {
  struct Case {
    int32_t setting;
    int h, v;
  } cases[] = {{1, 2, 2}, {2, 2, 1}, {0, 2, 2}, {3, 2, 2}};
  Page page = MakePage(PAGE_RGB, 1654, 2339, SMOOTH);
  for (const Case& c : cases) {
    cfg.ImageColor = 3;
    cfg.dwJpgSubsampling = c.setting;
    const std::string path = Path("sub" + std::to_string(c.setting) + ".jpg");
    ASSERT_TRUE(JPEG_SavePage(&cfg, page.get(), U(path).c_str()));
    const JpegHeader h = ParseJpeg(ReadBytes(path));
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.sofMarker, 0xC0);
    ASSERT_EQ(h.comps.size(), 3u);
    EXPECT_EQ(h.comps[0].h, c.h) << c.setting;
    EXPECT_EQ(h.comps[0].v, c.v) << c.setting;
    for (int k = 1; k < 3; ++k) {
      EXPECT_EQ(h.comps[size_t(k)].h, 1);
      EXPECT_EQ(h.comps[size_t(k)].v, 1);
    }
    const Pnm img = CheckAndDecodeJpeg(path);
    EXPECT_TRUE(Compare(page, img).sameShape);
  }
}

// JFIF with density unit 1 (dots per inch) and the page's DPI; one comment segment of
// exactly the 5 bytes "trevn".
TEST_F(JpegWriter, JfifDensityAndComment) {
  struct Case {
    uint32_t kind;
    int32_t xdpi, ydpi;
  } cases[] = {{PAGE_RGB, 200, 200}, {PAGE_RGB, 150, 300}, {PAGE_GREY, 600, 600}, {PAGE_GREY, 204, 98}};
  for (const Case& c : cases) {
    cfg.ImageColor = c.kind;
    Page page = MakePage(c.kind, 200, 120, SMOOTH);
    page.img.nXDpi = c.xdpi;
    page.img.nYDpi = c.ydpi;
    const std::string path = Path("jfif.jpg");
    ASSERT_TRUE(JPEG_SavePage(&cfg, page.get(), U(path).c_str()));
    const JpegHeader h = ParseJpeg(ReadBytes(path));
    ASSERT_TRUE(h.ok);
    EXPECT_TRUE(h.jfif);
    EXPECT_EQ(h.densityUnit, 1);
    EXPECT_EQ(h.xDensity, c.xdpi);
    EXPECT_EQ(h.yDensity, c.ydpi);
    ASSERT_EQ(h.comments.size(), 1u);
    EXPECT_EQ(h.comments[0], "trevn");
    CheckAndDecodeJpeg(path);
  }
}

// The quality is limited to 100 and stored back: at 100 every quantiser is 1; at 50 the
// luminance table is the example table of the JPEG standard (Annex K) unscaled.
TEST_F(JpegWriter, QualityLimitedTo100AndStoredBack) {
  static const int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  static const int kAnnexK[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  struct Case {
    uint8_t qfactor, stored;
    uint32_t kind;
  } cases[] = {{150, 100, PAGE_RGB}, {150, 100, PAGE_GREY}, {100, 100, PAGE_RGB}, {50, 50, PAGE_GREY}, {50, 50, PAGE_RGB}};
  for (const Case& c : cases) {
    cfg.nQFactor = c.qfactor;
    cfg.ImageColor = c.kind;
    Page page = MakePage(c.kind, 160, 90, SMOOTH);
    const std::string path = Path("q.jpg");
    ASSERT_TRUE(JPEG_SavePage(&cfg, page.get(), U(path).c_str()));
    EXPECT_EQ(cfg.nQFactor, c.stored);
    const JpegHeader h = ParseJpeg(ReadBytes(path));
    ASSERT_TRUE(h.ok);
    ASSERT_EQ(h.quant[0].size(), 64u);
    for (int k = 0; k < 64; ++k) {
      const int want = c.stored == 100 ? 1 : kAnnexK[kNatural[k]];
      EXPECT_EQ(h.quant[0][size_t(k)], want) << "q " << int(c.qfactor) << " entry " << k;
    }
    CheckAndDecodeJpeg(path);
  }
}

// Grey pages go through the grey coder (one component), colour pages through the colour
// coder; a page whose kind disagrees with imagecolor is coded by its own layout. At quality
// 90, djpeg's pixels of the smooth test page differ from the printed ones by at most 1.5 on
// average and 8 at most.
TEST_F(JpegWriter, GreyAndColourPagesDecodeCloseToThePrintedPixels) {
  struct Case {
    uint32_t kind, imageColor, width, height;
    size_t comps;
    bool mismatch;
  } cases[] = {
      {PAGE_GREY, 2, 1654, 2339, 1, false}, {PAGE_RGB, 3, 1654, 2339, 3, false}, {PAGE_GREY, 2, 31, 7, 1, false},
      {PAGE_RGB, 3, 17, 5, 3, false},       {PAGE_GREY, 3, 640, 480, 1, true},   {PAGE_RGB, 2, 640, 480, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", imagecolor " << c.imageColor << ", " << c.width << " x "
                                    << c.height);
    env.ClearLog();
    cfg.nQFactor = 90;
    cfg.ImageColor = c.imageColor;
    Page page = MakePage(c.kind, c.width, c.height, SMOOTH);
    const std::string path = Path("px.jpg");
    ASSERT_TRUE(JPEG_SavePage(&cfg, page.get(), U(path).c_str()));
    const JpegHeader h = ParseJpeg(ReadBytes(path));
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.comps.size(), c.comps);
    EXPECT_EQ(h.width, int(c.width));
    EXPECT_EQ(h.height, int(c.height));
    const Error e = Compare(page, CheckAndDecodeJpeg(path));
    ASSERT_TRUE(e.sameShape);
    EXPECT_LE(e.mean, 1.5);
    EXPECT_LE(e.max, 8);
    EXPECT_EQ(LogHasLineWith(env, {"JPEG_SavePage: imagecolor"}), c.mismatch);
  }
}

// ---- JPEG 2000 ----

namespace {

struct Jp2Boxes {
  bool signature = false;
  std::string brand;
  uint32_t width = 0, height = 0;
  int comps = 0, bpc = -1, colrMethod = -1, enumCs = -1;
  size_t codestream = 0;  // bytes of the contiguous codestream box
};

// The top-level boxes of a JP2 file and the header box's image header and colour boxes.
Jp2Boxes ParseJp2(const std::vector<uint8_t>& f) {
  Jp2Boxes b;
  for (size_t at = 0; at + 8 <= f.size();) {
    size_t len = Be32(&f[at]);
    const std::string type(reinterpret_cast<const char*>(&f[at + 4]), 4);
    if (len == 0) len = f.size() - at;
    if (len < 8 || at + len > f.size()) break;
    const uint8_t* d = &f[at + 8];
    const size_t n = len - 8;
    if (type == "jP  " && n == 4 && Be32(d) == 0x0D0A870A) b.signature = true;
    if (type == "ftyp" && n >= 4) b.brand.assign(reinterpret_cast<const char*>(d), 4);
    if (type == "jp2c") b.codestream = n;
    if (type == "jp2h") {
      for (size_t i = 0; i + 8 <= n;) {
        const size_t sub = Be32(d + i);
        const std::string st(reinterpret_cast<const char*>(d + i + 4), 4);
        if (sub < 8 || i + sub > n) break;
        const uint8_t* s = d + i + 8;
        if (st == "ihdr" && sub >= 22) {
          b.height = Be32(s);
          b.width = Be32(s + 4);
          b.comps = Be16(s + 8);
          b.bpc = s[10];
        }
        if (st == "colr" && sub >= 15) {
          b.colrMethod = s[0];
          b.enumCs = int(Be32(s + 3));
        }
        i += sub;
      }
    }
    at += len;
  }
  return b;
}

// opj_decompress decodes the file to a PGM (one component) or PPM (three).
Pnm DecodeJp2(const std::string& path, int comps) {
  const std::string out = path + (comps == 1 ? ".pgm" : ".ppm");
  const CommandResult r = RunCommand("opj_decompress -i '" + path + "' -o '" + out + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  Pnm img = ReadPnm(out);
  std::remove(out.c_str());
  return img;
}

}  // namespace

// Grey pages are one sGray component (colour space 17), colour pages three sRGB components
// (16), 8 bits unsigned each (bpc 7). At quality 100 (rate 1.000) opj_decompress gives back
// the printed pixels exactly; at lower rates the smooth page stays within the stated errors.
TEST_F(Jp2Writer, GreyAndColourComponentsAndPixels) {
  struct Case {
    uint32_t kind, width, height;
    uint8_t qfactor;
    int comps, enumCs;
    double mean;
    int max;
  } cases[] = {
      {PAGE_GREY, 827, 1170, 100, 1, 17, 0, 0},  {PAGE_RGB, 827, 1170, 100, 3, 16, 0, 0},
      {PAGE_GREY, 827, 1170, 30, 1, 17, 0.5, 4}, {PAGE_RGB, 827, 1170, 30, 3, 16, 0.5, 4},
      {PAGE_GREY, 827, 1170, 15, 1, 17, 1.0, 8}, {PAGE_RGB, 827, 1170, 15, 3, 16, 1.0, 8},
      {PAGE_GREY, 1, 1, 100, 1, 17, 0, 0},       {PAGE_RGB, 3, 200, 100, 3, 16, 0, 0},
      {PAGE_RGB, 200, 2, 30, 3, 16, 1.5, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.width << " x " << c.height << ", q "
                                    << int(c.qfactor));
    cfg.ImageColor = c.kind;
    cfg.nQFactor = c.qfactor;
    Page page = MakePage(c.kind, c.width, c.height, SMOOTH);
    const std::string path = Path("page.jp2");
    ASSERT_TRUE(JP2_SavePage(&cfg, page.get(), U(path).c_str()));
    const Jp2Boxes b = ParseJp2(ReadBytes(path));
    EXPECT_TRUE(b.signature);
    EXPECT_EQ(b.brand, "jp2 ");
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(b.height, c.height);
    EXPECT_EQ(b.comps, c.comps);
    EXPECT_EQ(b.bpc, 7);
    EXPECT_EQ(b.colrMethod, 1);
    EXPECT_EQ(b.enumCs, c.enumCs);
    EXPECT_GT(b.codestream, 0u);
    const Error e = Compare(page, DecodeJp2(path, c.comps));
    ASSERT_TRUE(e.sameShape);
    EXPECT_LE(e.mean, c.mean);
    EXPECT_LE(e.max, c.max);
  }
}

// The rate is qfactor / 100 (qfactor limited to 100 and stored back) and bounds the coded
// size as a fraction of the raw size; on a page of noise the bound is what decides the size.
// 150 gives rate 1.000, which codes losslessly; 0 is held at the least rate 0.010.
TEST_F(Jp2Writer, RateFromQFactor) {
  struct Case {
    uint8_t qfactor, stored;
    const char* line;
    double bound;
  } cases[] = {{150, 100, "rate=1.000", 0}, {75, 75, "rate=0.750", 0.75}, {10, 10, "rate=0.100", 0.10},
               {0, 0, "rate=0.000", 0.01}};
  Page page = MakePage(PAGE_RGB, 400, 300, NOISE);
  const size_t raw = 400 * 300 * 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    env.ClearLog();
    cfg.nQFactor = c.qfactor;
    const std::string path = Path("rate.jp2");
    ASSERT_TRUE(JP2_SavePage(&cfg, page.get(), U(path).c_str()));
    EXPECT_EQ(cfg.nQFactor, c.stored);
    EXPECT_TRUE(env.LogHas(c.line));
    const Jp2Boxes b = ParseJp2(ReadBytes(path));
    const Error e = Compare(page, DecodeJp2(path, 3));
    ASSERT_TRUE(e.sameShape);
    if (c.bound == 0) {
      EXPECT_EQ(e.max, 0);
    } else {
      EXPECT_LE(double(b.codestream), raw * c.bound);
      EXPECT_GT(double(b.codestream), raw * c.bound * 0.8);
      EXPECT_GT(e.max, 0);
    }
  }
}

