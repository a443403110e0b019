#include "pnm.h"

#include <cstdio>
#include <cstring>

namespace {

// Rows as tightly packed as the channel allows: no padding to a 4-byte boundary, so no
// writer has to take padding out again.
uint32_t Stride24(uint32_t w) { return w * 3; }
uint32_t Stride1(uint32_t w) { return (w + 7) / 8; }

bool ReadToken(FILE* f, uint32_t& v) {
  int c;
  for (;;) {
    c = std::fgetc(f);
    if (c == '#') {
      while (c != '\n' && c != EOF) c = std::fgetc(f);
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  uint64_t n = 0;
  while (c >= '0' && c <= '9') {
    n = n * 10 + uint64_t(c - '0');
    if (n > 1000000) return false;
    c = std::fgetc(f);
  }
  v = uint32_t(n);
  return true;  // the single whitespace after the token has been consumed
}

}  // namespace

bool pnm_Read(const std::string& path, RasterPage& page, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  char magic[2];
  uint32_t w = 0, h = 0, maxv = 1;
  bool ok = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' &&
            (magic[1] == '4' || magic[1] == '5' || magic[1] == '6') && ReadToken(f, w) &&
            ReadToken(f, h) && (magic[1] == '4' || ReadToken(f, maxv));
  if (!ok || w == 0 || h == 0 || maxv == 0 || maxv > 255) {
    std::fclose(f);
    error = path + ": not a binary PBM, PGM or PPM file with 8-bit samples";
    return false;
  }
  // the page's buffer is kept: filling memory already in use is far cheaper than fresh memory
  std::vector<uint8_t> buffer = std::move(page.rows);
  page = RasterPage{};
  page.rows = std::move(buffer);
  page.width = w;
  page.height = h;
  if (magic[1] == '4') {
    page.color = false;
    page.bytesPerLine = Stride1(w);
    page.rows.assign(size_t(page.bytesPerLine) * h, 0xFF);
    std::vector<uint8_t> row((w + 7) / 8);
    for (uint32_t y = 0; y < h && ok; ++y) {
      ok = std::fread(row.data(), 1, row.size(), f) == row.size();
      uint8_t* d = &page.rows[size_t(y) * page.bytesPerLine];
      for (size_t i = 0; i < row.size(); ++i) d[i] = uint8_t(~row[i]);  // PBM: 1 is black
      if (w % 8) d[row.size() - 1] |= uint8_t(0xFF >> (w % 8));
    }
  } else {
    page.color = true;
    page.bytesPerLine = Stride24(w);
    page.rows.assign(size_t(page.bytesPerLine) * h, 0);
    const size_t ch = magic[1] == '6' ? 3 : 1;
    std::vector<uint8_t> row(size_t(w) * ch);
    for (uint32_t y = 0; y < h && ok; ++y) {
      uint8_t* d = &page.rows[size_t(y) * page.bytesPerLine];
      if (ch == 3 && maxv == 255) {  // the common case: the file's row is the page's row
        ok = std::fread(d, 1, size_t(w) * 3, f) == size_t(w) * 3;
        continue;
      }
      ok = std::fread(row.data(), 1, row.size(), f) == row.size();
      for (uint32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          unsigned v = row[x * ch + (ch == 3 ? size_t(k) : 0)];
          d[x * 3 + k] = uint8_t(maxv == 255 ? v : v * 255 / maxv);
        }
    }
  }
  std::fclose(f);
  if (!ok) error = path + ": file ends before its pixels do";
  return ok;
}

RasterPage pnm_ToMono(const RasterPage& page) {
  if (!page.color) return page;
  RasterPage m;
  m.width = page.width;
  m.height = page.height;
  m.bytesPerLine = Stride1(page.width);
  m.rows.assign(size_t(m.bytesPerLine) * m.height, 0xFF);
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* s = &page.rows[size_t(y) * page.bytesPerLine];
    uint8_t* d = &m.rows[size_t(y) * m.bytesPerLine];
    for (uint32_t x = 0; x < page.width; ++x) {
      unsigned grey = (77u * s[3 * x] + 151u * s[3 * x + 1] + 28u * s[3 * x + 2]) >> 8;
      if (grey < 128) d[x / 8] &= uint8_t(~(0x80u >> (x % 8)));
    }
  }
  return m;
}

RasterPage pnm_SamplePage(uint32_t width, uint32_t height, bool color, int pageNo) {
  RasterPage p;
  p.width = width;
  p.height = height;
  p.color = true;
  p.bytesPerLine = Stride24(width);
  p.rows.assign(size_t(p.bytesPerLine) * height, 0xFF);
  auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    if (x >= width || y >= height) return;
    uint8_t* d = &p.rows[size_t(y) * p.bytesPerLine + 3 * size_t(x)];
    d[0] = r;
    d[1] = g;
    d[2] = b;
  };
  const uint32_t margin = width / 12, line = height / 60 ? height / 60 : 1;
  // text-like lines: runs of "words" of varying length
  uint32_t seed = 2463534242u + uint32_t(pageNo);
  for (uint32_t ty = margin; ty + line < height / 2; ty += line * 2) {
    uint32_t x = margin;
    while (x < width - margin) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      uint32_t len = line * (2 + seed % 6);
      for (uint32_t yy = ty; yy < ty + line; ++yy)
        for (uint32_t xx = x; xx < x + len && xx < width - margin; ++xx) put(xx, yy, 0, 0, 0);
      x += len + line;
    }
  }
  // a table
  uint32_t top = height / 2 + margin / 2, bottom = height - margin * 3;
  for (uint32_t y = top; y <= bottom; y += (bottom - top) / 6)
    for (uint32_t x = margin; x < width - margin; ++x) put(x, y, 0, 0, 0);
  for (uint32_t x = margin; x < width - margin; x += (width - 2 * margin) / 4)
    for (uint32_t y = top; y <= bottom; ++y) put(x, y, 0, 0, 0);
  // a colour area
  if (color)
    for (uint32_t y = height - margin * 2; y < height - margin; ++y)
      for (uint32_t x = margin; x < width - margin; ++x)
        put(x, y, uint8_t(255 * x / width), uint8_t(255 * y / height), uint8_t(64 * pageNo));
  return color ? p : pnm_ToMono(p);
}

#include <png.h>

bool pnm_ReadPng(const std::string& path, RasterPage& page, std::string& error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    error = path + ": " + img.message;
    return false;
  }
  const bool bilevel = (img.format & PNG_FORMAT_FLAG_COLOR) == 0 && (img.format & PNG_FORMAT_FLAG_ALPHA) == 0;
  img.format = PNG_FORMAT_RGB;  // composited on white when the file has transparency
  page = RasterPage{};
  page.width = img.width;
  page.height = img.height;
  page.color = true;
  page.bytesPerLine = Stride24(img.width);
  page.rows.assign(size_t(page.bytesPerLine) * img.height, 0);
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&img, &white, page.rows.data(), png_int_32(page.bytesPerLine), nullptr)) {
    error = path + ": " + img.message;
    png_image_free(&img);
    return false;
  }
  // a black-and-white grey image keeps being a 1-bit page
  if (bilevel) {
    bool twoTone = true;
    for (size_t y = 0; y < page.height && twoTone; ++y)
      for (size_t x = 0; x < size_t(page.width) * 3; ++x) {
        uint8_t v = page.rows[y * page.bytesPerLine + x];
        if (v != 0 && v != 255) {
          twoTone = false;
          break;
        }
      }
    if (twoTone) page = pnm_ToMono(page);
  }
  return true;
}

bool pnm_ReadImage(const std::string& path, RasterPage& page, std::string& error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  unsigned char magic[8] = {0};
  size_t n = std::fread(magic, 1, 8, f);
  std::fclose(f);
  if (n == 8 && png_sig_cmp(magic, 0, 8) == 0) return pnm_ReadPng(path, page, error);
  return pnm_Read(path, page, error);
}
