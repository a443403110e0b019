#include "pnm.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/str.h"
#include "platform/fs.h"

// The rows of a page that stay in their file until they are sent.
struct PnmFileRows {
  std::string path;
  ReadableFile f;
  uint64_t offset = 0;    // of the first row
  bool inverted = false;  // PBM: 1 is black
  ~PnmFileRows() { fs_CloseReadable(&f); }
};

namespace {

// Rows as tightly packed as the channel allows: no padding to a 4-byte boundary, so no
// writer has to take padding out again.
uint32_t Stride24(uint32_t w) { return w * 3; }
uint32_t Stride1(uint32_t w) { return (w + 7) / 8; }

// A file's bytes, mapped for as long as they are read.
struct FileBytes {
  MappedFile m;
  ~FileBytes() { fs_UnmapFile(&m); }
};

bool MapFile(const std::string& path, FileBytes& f, std::string& error) {
  errno = 0;
  f.m = fs_MapFile(str_FromUtf8(path));
  const int err = errno;
  if (f.m.pData || fs_FileExists(str_FromUtf8(path))) return true;  // an empty file maps to nothing
  error = path + ": " + (err ? std::strerror(err) : "not a regular file");
  return false;
}

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h) + " pixels"; }

// The page's size against the largest page; the message when it is larger.
bool PageFits(const std::string& name, uint32_t w, uint32_t h, uint64_t bytes, uint64_t maxBytes,
              std::string& error) {
  const uint32_t shortSide = w < h ? w : h, longSide = w < h ? h : w;
  if (shortSide <= PNM_MAX_SHORT_SIDE && longSide <= PNM_MAX_LONG_SIDE && bytes <= maxBytes) return true;
  error = name + ": its header claims " + Size(w, h) + ", more than a page can have (A0 at 1200 dpi, " +
          std::to_string(maxBytes) + " bytes)";
  return false;
}

// Fills the page's rows; false (with the message) when the memory cannot be had.
bool AllocateRows(RasterPage& page, const std::string& name, uint8_t fill, std::string& error) {
  try {
    page.rows.assign(size_t(page.bytesPerLine) * page.height, fill);
    return true;
  } catch (const std::bad_alloc&) {
    page.rows = {};
    error = name + ": not enough memory for " + Size(page.width, page.height);
    return false;
  }
}

// A header number: white space and comments before it, at most 1000000; the one character
// after it is taken as its separator.
bool ReadToken(const uint8_t* d, size_t n, size_t& pos, uint32_t& v) {
  int c;
  for (;;) {
    c = pos < n ? d[pos++] : EOF;
    if (c == '#') {
      while (c != '\n' && c != EOF) c = pos < n ? d[pos++] : EOF;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  uint64_t num = 0;
  while (c >= '0' && c <= '9') {
    num = num * 10 + uint64_t(c - '0');
    if (num > 1000000) return false;
    c = pos < n ? d[pos++] : EOF;
  }
  v = uint32_t(num);
  return true;  // the single whitespace after the token has been consumed
}

}  // namespace

namespace {

// A PBM, PGM or PPM header checked against the file: the pixels it claims are in the file and
// make no larger page than maxBytes.
struct PnmHeader {
  char kind;  // '4', '5' or '6'
  uint32_t w, h, maxv;
  size_t pos;        // first byte of the pixels
  uint64_t fileRow;  // bytes of a row in the file
};

bool ParsePnm(const uint8_t* data, size_t size, const std::string& name, PnmHeader& hd, std::string& error,
              uint64_t maxBytes) {
  size_t pos = 2;
  uint32_t w = 0, h = 0, maxv = 1;
  const char kind = size >= 2 && data[0] == 'P' ? char(data[1]) : 0;
  bool ok = (kind == '4' || kind == '5' || kind == '6') && ReadToken(data, size, pos, w) &&
            ReadToken(data, size, pos, h) && (kind == '4' || ReadToken(data, size, pos, maxv));
  if (!ok || w == 0 || h == 0 || maxv == 0 || maxv > 255) {
    error = name + ": not a binary PBM, PGM or PPM file with 8-bit samples";
    return false;
  }
  // the pixels the header claims must be in the file, before anything is allocated for them
  const size_t ch = kind == '6' ? 3 : 1;
  const uint64_t fileRow = kind == '4' ? Stride1(w) : uint64_t(w) * ch;
  const uint64_t need = fileRow * h, held = size - pos;
  if (need > held) {
    error = name + ": file ends before its pixels do: its header claims " + Size(w, h) + ", " +
            std::to_string(need) + " bytes, the file holds " + std::to_string(held);
    return false;
  }
  const uint64_t pageBytes = uint64_t(kind == '4' ? Stride1(w) : Stride24(w)) * h;
  if (!PageFits(name, w, h, pageBytes, maxBytes, error)) return false;
  hd = PnmHeader{kind, w, h, maxv, pos, fileRow};
  return true;
}

// The page's size and kind from the header; no rows yet.
RasterPage PageOf(const PnmHeader& hd) {
  RasterPage page;
  page.width = hd.w;
  page.height = hd.h;
  page.color = hd.kind != '4';
  page.bytesPerLine = hd.kind == '4' ? Stride1(hd.w) : Stride24(hd.w);
  return page;
}

// Whether the file's rows are the page's rows (PBM inverted as they are copied).
bool RowsAsInFile(const PnmHeader& hd) { return hd.kind == '4' || (hd.kind == '6' && hd.maxv == 255); }

// n rows of a PBM file made the page's 1-bit rows in place: inverted (PBM: 1 is black),
// padding bits 1.
void InvertPbmRows(uint8_t* rows, uint32_t w, uint32_t n) {
  const size_t row = Stride1(w);
  const size_t all = row * n;
  for (size_t i = 0; i < all; ++i) rows[i] = uint8_t(~rows[i]);
  if (w % 8)
    for (uint32_t y = 0; y < n; ++y) rows[y * row + row - 1] |= uint8_t(0xFF >> (w % 8));
}

}  // namespace

bool pnm_DecodePnm(const uint8_t* data, size_t size, const std::string& name, RasterPage& page,
                   std::string& error, uint64_t maxBytes) {
  PnmHeader hd;
  if (!ParsePnm(data, size, name, hd, error, maxBytes)) return false;
  // the page's buffer is kept: filling memory already in use is far cheaper than fresh memory
  std::vector<uint8_t> buffer = std::move(page.rows);
  page = PageOf(hd);
  page.rows = std::move(buffer);
  if (!AllocateRows(page, name, hd.kind == '4' ? 0xFF : 0, error)) return false;
  const uint32_t w = hd.w, h = hd.h, maxv = hd.maxv;
  const size_t ch = hd.kind == '6' ? 3 : 1;
  const uint64_t fileRow = hd.fileRow;
  const uint8_t* src = data + hd.pos;
  if (hd.kind == '4') {
    std::memcpy(page.rows.data(), src, size_t(fileRow) * h);
    InvertPbmRows(page.rows.data(), w, h);
    return true;
  }
  for (uint32_t y = 0; y < h; ++y, src += fileRow) {
    uint8_t* d = &page.rows[size_t(y) * page.bytesPerLine];
    if (ch == 3 && maxv == 255) {  // the common case: the file's row is the page's row
      std::memcpy(d, src, fileRow);
    } else {
      for (uint32_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) {
          unsigned v = src[x * ch + (ch == 3 ? size_t(k) : 0)];
          d[x * 3 + k] = uint8_t(maxv == 255 ? v : v * 255 / maxv);
        }
    }
  }
  return true;
}

bool pnm_OpenImage(const std::string& path, RasterPage& page, std::string& error) {
  PnmHeader hd;
  {
    FileBytes f;
    if (!MapFile(path, f, error)) return false;
    const uint8_t* data = f.m.pData;
    const size_t size = f.m.cbSize;
    if ((size >= 8 && png_sig_cmp(data, 0, 8) == 0) || !ParsePnm(data, size, path, hd, error, PNM_MAX_PAGE_BYTES) ||
        !RowsAsInFile(hd))
      return pnm_DecodeImage(data, size, path, page, error);
  }
  auto rows = std::make_shared<PnmFileRows>();
  rows->path = path;
  rows->offset = hd.pos;
  rows->inverted = hd.kind == '4';
  errno = 0;
  if (!fs_OpenReadable(str_FromUtf8(path), &rows->f)) {
    error = path + ": " + std::strerror(errno ? errno : EINVAL);
    return false;
  }
  page = PageOf(hd);
  page.file = std::move(rows);
  return true;
}

bool pnm_CopyRows(const RasterPage& page, uint32_t y, uint32_t n, uint8_t* dst, std::string& error) {
  const size_t at = size_t(y) * page.bytesPerLine, len = size_t(n) * page.bytesPerLine;
  const PnmFileRows* file = page.file.get();
  if (!file) {
    std::memcpy(dst, page.rows.data() + at, len);
    return true;
  }
  errno = 0;
  if (!fs_ReadAt(&file->f, file->offset + at, dst, len)) {
    const int err = errno;
    // a destination that cannot be written is no fault of the file's
    if (err == EFAULT) error.clear();
    else error = file->path + ": " + (err == ENODATA ? std::string("the file became shorter while it was read") : std::strerror(err));
    return false;
  }
  if (file->inverted) InvertPbmRows(dst, page.width, n);
  return true;
}

bool pnm_Read(const std::string& path, RasterPage& page, std::string& error) {
  FileBytes f;
  return MapFile(path, f, error) && pnm_DecodePnm(f.m.pData, f.m.cbSize, path, page, error);
}

RasterPage pnm_ToMono(const RasterPage& page) {
  if (!page.color) return page;
  std::vector<uint8_t> own;
  if (page.file) {
    own.resize(size_t(page.bytesPerLine) * page.height);
    std::string error;
    if (!pnm_CopyRows(page, 0, page.height, own.data(), error)) return RasterPage{};
  }
  const uint8_t* rows = page.file ? own.data() : page.rows.data();
  RasterPage m;
  m.width = page.width;
  m.height = page.height;
  m.bytesPerLine = Stride1(page.width);
  m.rows.assign(size_t(m.bytesPerLine) * m.height, 0xFF);
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* s = rows + size_t(y) * page.bytesPerLine;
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

bool pnm_DecodePng(const uint8_t* data, size_t size, const std::string& name, RasterPage& page,
                   std::string& error, uint64_t maxBytes) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) {
    error = name + ": " + img.message;
    return false;
  }
  const uint32_t w = img.width, h = img.height;
  // Deflate packs at most 1032 bytes into one; even a 1-bit grey image needs a filter byte
  // and its bits on every row.
  const uint64_t leastRaw = uint64_t(h) * (1 + Stride1(w));
  bool fits = PageFits(name, w, h, uint64_t(Stride24(w)) * h, maxBytes, error);
  if (fits && leastRaw / 1032 > size) {
    error = name + ": its header claims " + Size(w, h) + ", more than its " + std::to_string(size) +
            " bytes can hold";
    fits = false;
  }
  if (!fits) {
    png_image_free(&img);
    return false;
  }
  const bool bilevel = (img.format & PNG_FORMAT_FLAG_COLOR) == 0 && (img.format & PNG_FORMAT_FLAG_ALPHA) == 0;
  img.format = PNG_FORMAT_RGB;  // composited on white when the file has transparency
  page = RasterPage{};
  page.width = w;
  page.height = h;
  page.color = true;
  page.bytesPerLine = Stride24(w);
  if (!AllocateRows(page, name, 0, error)) {
    png_image_free(&img);
    return false;
  }
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&img, &white, page.rows.data(), png_int_32(page.bytesPerLine), nullptr)) {
    error = name + ": " + img.message;
    png_image_free(&img);
    page = RasterPage{};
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
    if (twoTone) {
      try {
        page = pnm_ToMono(page);
      } catch (const std::bad_alloc&) {
        error = name + ": not enough memory for " + Size(w, h);
        page = RasterPage{};
        return false;
      }
    }
  }
  return true;
}

bool pnm_ReadPng(const std::string& path, RasterPage& page, std::string& error) {
  FileBytes f;
  return MapFile(path, f, error) && pnm_DecodePng(f.m.pData, f.m.cbSize, path, page, error);
}

bool pnm_DecodeImage(const uint8_t* data, size_t size, const std::string& name, RasterPage& page,
                     std::string& error, uint64_t maxBytes) {
  if (size >= 8 && png_sig_cmp(data, 0, 8) == 0) return pnm_DecodePng(data, size, name, page, error, maxBytes);
  return pnm_DecodePnm(data, size, name, page, error, maxBytes);
}

bool pnm_ReadImage(const std::string& path, RasterPage& page, std::string& error) {
  FileBytes f;
  return MapFile(path, f, error) && pnm_DecodeImage(f.m.pData, f.m.cbSize, path, page, error);
}
