/*
 * Builds the pictures that whole-job tests print and checks the files that come back. RandomImage
 * makes block-patterned pages that WritePnm writes as PBM or PPM input, and PngFile assembles PNG
 * bytes directly with zlib. The TIFF and PDF checks run tiffinfo or qpdf, or read the pixels back
 * with libtiff. ReadTiff always gives RGB pages, which is the form MaxDiff and MeanDiff expect for
 * the page read back; the printed side stays one byte per pixel for 1-bit and RGB for colour.
 */
#include "jobfiles.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

Image RandomImage(uint32_t w, uint32_t h, bool color, uint32_t seed) {
  // The generator only adds the small noise of colour pixels, so a 1-bit picture depends on the
  // seed only through the block formula.
  std::mt19937 rng(seed);
  Image im{w, h, color, std::vector<uint8_t>(size_t(w) * h * (color ? 3 : 1))};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // blocks of pixels, so the picture compresses like a page
      uint32_t v = (x / 8 * 7919u + y / 4 * 104729u + seed * 31u) % 251u;
      if (color) {
        // Colour uses 16 by 16 blocks: each channel is a different multiple of the block value
        // plus noise of 0 to 2, wrapped to a byte.
        uint32_t c = (x / 16 * 7919u + y / 16 * 104729u + seed * 31u) % 251u;
        for (int k = 0; k < 3; ++k) im.px[(size_t(y) * w + x) * 3 + k] = uint8_t((c * (k + 3) + rng() % 3) & 0xFF);
      } else
        im.px[size_t(y) * w + x] = v % 3 == 0;
    }
  // the server whitens black runs that end in the bottom-right corner of a 1-bit page: keep
  // that corner white so the page comes back as printed
  if (!color && w && h) im.px[size_t(h) * w - 1] = 0;
  return im;
}

void WritePnm(const std::string& path, const Image& im) {
  std::string out = (im.color ? "P6\n" : "P4\n") + std::to_string(im.w) + " " + std::to_string(im.h) + "\n" +
                    (im.color ? "255\n" : "");
  if (im.color) {
    out.append(im.px.begin(), im.px.end());
  } else {
    // P4 rows pack eight pixels per byte, most significant bit first, with 1 for black, and each
    // row is padded to whole bytes: a width of 10 gives rows of 2 bytes.
    for (uint32_t y = 0; y < im.h; ++y) {
      std::string row((im.w + 7) / 8, '\0');
      for (uint32_t x = 0; x < im.w; ++x)
        if (im.px[size_t(y) * im.w + x]) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
      out += row;
    }
  }
  WriteText(path, out);
}

std::vector<uint8_t> PngFile(uint32_t w, uint32_t h, int bitDepth, int colorType, const std::vector<uint8_t>& raw,
                             size_t pad) {
  // The eight-byte PNG signature comes first; each chunk then holds a big-endian length, the
  // four-byte type, the data, and a CRC-32 over type and data.
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, uint32_t(crc32(0, body.data(), uInt(body.size()))));
  };
  std::vector<uint8_t> ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // Compression, filter and interlace methods are all 0, and the header is written as given even
  // when it does not describe raw.
  ihdr.insert(ihdr.end(), {uint8_t(bitDepth), uint8_t(colorType), 0, 0, 0});
  chunk("IHDR", ihdr);
  if (pad) chunk("trVn", std::vector<uint8_t>(pad, 0));
  // compress2 produces a zlib stream, the form IDAT holds; the buffer is sized by compressBound
  // and then cut to the bytes written.
  uLongf n = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(n);
  compress2(z.data(), &n, raw.data(), uLong(raw.size()), 9);
  z.resize(n);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

bool TiffInfoOk(const std::string& path) {
  const CommandResult r = RunCommand("tiffinfo -D '" + path + "'");
  // Searching for "rror" catches both "Error" and "error".
  return r.status == 0 && r.output.find("rror") == std::string::npos;
}

namespace {
bool IsPdf(const std::string& path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".pdf") == 0; }
}  // namespace

bool FileSound(const std::string& path) {
  if (!IsPdf(path)) return TiffInfoOk(path);
  const CommandResult r = RunCommand("qpdf --check '" + path + "'");
  return r.status == 0 && r.output.find("No syntax or stream encoding errors found") != std::string::npos;
}

int PageCount(const std::string& path) {
  const CommandResult r = RunCommand(IsPdf(path) ? "qpdf --show-npages '" + path + "'" : "tiffinfo '" + path + "'");
  if (r.status != 0) return -1;
  if (IsPdf(path)) return std::atoi(r.output.c_str());
  int n = 0;
  // tiffinfo prints one such line per directory; stepping one past each match lets the search find
  // the next one.
  for (size_t at = 0; (at = r.output.find("TIFF Directory at offset", at)) != std::string::npos; ++at) ++n;
  return n;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form makes a missing folder give an empty list instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Image> ReadTiff(const std::string& path) {
  std::vector<Image> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return pages;
  do {
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    // A page whose decoding fails stays all black but is still added, so the list keeps one entry
    // per directory.
    Image im{w, h, true, std::vector<uint8_t>(size_t(w) * h * 3)};
    // Orienting to top-left makes raster row 0 the top row, as in Image; the alpha of each pixel
    // is dropped.
    if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
      for (size_t i = 0; i < raster.size(); ++i) {
        im.px[i * 3] = uint8_t(TIFFGetR(raster[i]));
        im.px[i * 3 + 1] = uint8_t(TIFFGetG(raster[i]));
        im.px[i * 3 + 2] = uint8_t(TIFFGetB(raster[i]));
      }
    pages.push_back(std::move(im));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

uint16_t Tag16(const std::string& path, int dir, uint32_t tag) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  uint16_t v = 0;
  // Directories count from 0, and 0 is returned when the file, the directory or the tag is
  // missing.
  if (t && TIFFSetDirectory(t, tdir_t(dir))) TIFFGetField(t, tag, &v);
  if (t) TIFFClose(t);
  return v;
}

int MaxDiff(const Image& printed, const Image& got, bool grey) {
  // 1000 is above any sample difference, so a page of the wrong size fails every tolerance; a
  // wider page read back is allowed, and only its first printed.w columns are compared.
  if (got.w < printed.w || got.h != printed.h) return 1000;
  int worst = 0;
  for (uint32_t y = 0; y < printed.h; ++y)
    for (uint32_t x = 0; x < printed.w; ++x) {
      const uint8_t* g = &got.px[(size_t(y) * got.w + x) * 3];
      if (!printed.color) {
        int want = printed.px[size_t(y) * printed.w + x] ? 0 : 255;
        worst = std::max(worst, std::abs(g[0] - want));
        continue;
      }
      const uint8_t* s = &printed.px[(size_t(y) * printed.w + x) * 3];
      if (grey) {
        // The weights add up to 256, so the shift by 8 gives a grey of 0 to 255: white (255, 255,
        // 255) gives 255.
        int want = (77 * s[0] + 151 * s[1] + 28 * s[2]) >> 8;
        worst = std::max(worst, std::abs(g[0] - want));
      } else {
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(g[k] - s[k]));
      }
    }
  return worst;
}

double MeanDiff(const Image& a, const Image& b) {
  double sum = 0;
  for (uint32_t y = 0; y < a.h; ++y)
    for (uint32_t x = 0; x < a.w; ++x)
      for (int k = 0; k < 3; ++k) sum += std::abs(a.px[(size_t(y) * a.w + x) * 3 + k] - b.px[(size_t(y) * b.w + x) * 3 + k]);
  return sum / (double(a.w) * a.h * 3);
}

