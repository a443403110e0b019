// The BMP writer: the Windows bitmap layout (14-byte file header, 40-byte info header,
// colour table, rows from the bottom row up, each row padded to a multiple of 4 bytes),
// uncompressed at 1, 8 and 24 bits per pixel and RLE8-compressed at 8 bits.
#include "output/bmpwriter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "platform/filesink.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

constexpr uint32_t kHeaderBytes = 54;  // file header and info header
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;

// An output file, the name of the writer for its log lines and the file's path.
struct BmpFile {
  FileSink sink;
  const char* fn = "";
  const char16_t* path = u"";
};

uint32_t bmp_Pad4(uint64_t n) { return uint32_t((n + 3) & ~uint64_t(3)); }

// Pixels per metre from dots per inch: ceil(dpi * 1000 / 25.4 + 0.5).
int32_t bmp_PixelsPerMetre(int32_t dpi) {
  double v = std::ceil(double(dpi) * 1000.0 / 25.4 + 0.5);
  if (v > 2147483647.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

void bmp_Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void bmp_Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

struct BmpHeader {
  uint32_t width, height, bitCount, compression, imageSize, colourBytes;
};

// The file header and the info header. The pixel data follow the colour table.
void bmp_FillHeaders(uint8_t out[kHeaderBytes], const BmpHeader& h, const PageImage* page) {
  std::memset(out, 0, kHeaderBytes);
  const uint32_t offBits = kHeaderBytes + h.colourBytes;
  out[0] = 'B';
  out[1] = 'M';
  bmp_Put32(out + 2, offBits + h.imageSize);
  bmp_Put32(out + 10, offBits);
  bmp_Put32(out + 14, 40);
  bmp_Put32(out + 18, h.width);
  bmp_Put32(out + 22, h.height);
  bmp_Put16(out + 26, 1);
  bmp_Put16(out + 28, h.bitCount);
  bmp_Put32(out + 30, h.compression);
  bmp_Put32(out + 34, h.imageSize);
  bmp_Put32(out + 38, uint32_t(bmp_PixelsPerMetre(page->nXDpi)));
  bmp_Put32(out + 42, uint32_t(bmp_PixelsPerMetre(page->nYDpi)));
  // colours used and important colours stay 0
}

// Colour-table entries are blue, green, red, 0.
void bmp_FillTable(uint8_t* out, int entries, const uint8_t* red, const uint8_t* green,
                   const uint8_t* blue) {
  for (int i = 0; i < entries; ++i) {
    out[4 * i] = blue[i];
    out[4 * i + 1] = green[i];
    out[4 * i + 2] = red[i];
    out[4 * i + 3] = 0;
  }
}

// The 256-entry table of an 8-bit file: the page's palette for a palette page, the grey
// ramp for a grey page.
void bmp_Fill8BitTable(uint8_t out[1024], const PageImage* page) {
  if (page->nKind == PAGE_PALETTE) {
    bmp_FillTable(out, 256, page->red, page->green, page->blue);
    return;
  }
  uint8_t ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
  bmp_FillTable(out, 256, ramp, ramp, ramp);
}

// True when the page has pixels, rows at least rowBytes long, and its file stays below
// 4 GiB (the size fields are 32 bits). Logs the refusal.
bool bmp_CheckPage(const char* fn, const PageImage* page, uint64_t rowBytes,
                   uint64_t fileBytes, const char16_t* path) {
  if (page->pPixels && page->dwWidth && page->dwHeight && rowBytes <= page->dwStride &&
      page->dwHeight <= uint32_t(INT32_MAX) && fileBytes <= UINT32_MAX)
    return true;
  log_Srv(u"%s: cannot write a %u x %u page with stride %u to %s", fn, page->dwWidth,
          page->dwHeight, page->dwStride, path);
  return false;
}

// Creates the file anew; it replaces an existing file once it is complete.
bool bmp_Open(BmpFile* bf, const char* fn, const char16_t* path) {
  bf->fn = fn;
  bf->path = path;
  if (bf->sink.OpenNew(path)) return true;
  log_Srv(u"%s: cannot create %s: %s", fn, path, bf->sink.Reason());
  job_NoteWriteFailure(path, bf->sink.Reason());
  return false;
}

// Closes the file. When anything failed, the partial file is removed so that nothing that
// looks like a finished picture stays behind.
bool bmp_Close(BmpFile* bf) {
  if (bf->sink.Finish(true)) return true;
  job_NoteWriteFailure(bf->path, bf->sink.Reason());
  if (bf->sink.RemoveError().empty())
    log_Srv(u"%s: cannot write %s: %s; the partial file is removed", bf->fn, bf->path,
            bf->sink.Reason());
  else
    log_Srv(u"%s: cannot write %s: %s; the partial file cannot be removed: %s", bf->fn,
            bf->path, bf->sink.Reason(), bf->sink.RemoveError());
  return false;
}

// Headers, colour table and the rows bottom row first: pageRowBytes bytes of each page row,
// zero-padded to fileRowBytes.
bool bmp_WriteUncompressed(const char* fn, const PageImage* page, const char16_t* path,
                           const BmpHeader& h, const uint8_t* table, uint32_t pageRowBytes,
                           uint32_t fileRowBytes) {
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[fileRowBytes]);
  if (!row) {
    log_Srv(u"%s: no memory for a row of %u bytes, %s not written", fn, fileRowBytes, path);
    return false;
  }
  BmpFile bf;
  if (!bmp_Open(&bf, fn, path)) return false;
  uint8_t head[kHeaderBytes];
  bmp_FillHeaders(head, h, page);
  bf.sink.Write(head, kHeaderBytes);
  if (h.colourBytes) bf.sink.Write(table, h.colourBytes);
  std::memset(row.get(), 0, fileRowBytes);
  for (uint32_t y = page->dwHeight; y-- > 0 && !bf.sink.Failed();) {
    std::memcpy(row.get(), page->pPixels + size_t(y) * page->dwStride, pageRowBytes);
    bf.sink.Write(row.get(), fileRowBytes);
  }
  return bmp_Close(&bf);
}

// 1 bit per pixel: the rows' bytes as they stand (1 = white), table black then white; the
// file states the page's width, its rows padded to 4 bytes as the format wants.
bool bmp_Write1Bit(PrinterConfig*, PageImage* page, const char16_t* path) {
  const uint32_t rowBytes = uint32_t((uint64_t(page->dwWidth) + 7) / 8);
  const uint32_t fileRow = bmp_Pad4(rowBytes);
  const uint64_t image = uint64_t(fileRow) * page->dwHeight;
  const uint64_t fileBytes = rowBytes > UINT32_MAX / 8 ? UINT64_MAX : 62 + image;
  if (!bmp_CheckPage("savebmp_1bit", page, rowBytes, fileBytes, path)) return false;
  const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  BmpHeader h{page->dwWidth, page->dwHeight, 1, kBiRgb, uint32_t(image), 8};
  return bmp_WriteUncompressed("savebmp_1bit", page, path, h, table, rowBytes, fileRow);
}

// 8 bits per pixel, uncompressed.
bool bmp_Write8Bit(PrinterConfig*, PageImage* page, const char16_t* path) {
  const uint32_t fileRow = bmp_Pad4(page->dwWidth);
  const uint64_t image = uint64_t(fileRow) * page->dwHeight;
  if (!bmp_CheckPage("savebmp_8bit", page, page->dwWidth, 1078 + image, path)) return false;
  uint8_t table[1024];
  bmp_Fill8BitTable(table, page);
  BmpHeader h{page->dwWidth, page->dwHeight, 8, kBiRgb, uint32_t(image), 1024};
  return bmp_WriteUncompressed("savebmp_8bit", page, path, h, table, page->dwWidth, fileRow);
}

// 24 bits per pixel. The page's pixels are turned from red, green, blue into blue, green,
// red in place and left so: the printer redirection that draws the page after it was saved
// takes a BMP page's pixels in that order.
bool bmp_Write24Bit(PrinterConfig*, PageImage* page, const char16_t* path) {
  const uint64_t pageRow = uint64_t(page->dwWidth) * 3;
  const uint32_t fileRow = bmp_Pad4(pageRow);
  const uint64_t image = uint64_t(fileRow) * page->dwHeight;
  if (!bmp_CheckPage("savebmp_24bit", page, pageRow, kHeaderBytes + image, path)) return false;
  for (uint32_t y = 0; y < page->dwHeight; ++y) {
    uint8_t* p = page->pPixels + size_t(y) * page->dwStride;
    for (uint32_t x = 0; x < page->dwWidth; ++x, p += 3) {
      const uint8_t r = p[0];
      p[0] = p[2];
      p[2] = r;
    }
  }
  BmpHeader h{page->dwWidth, page->dwHeight, 24, kBiRgb, uint32_t(image), 0};
  return bmp_WriteUncompressed("savebmp_24bit", page, path, h, nullptr, uint32_t(pageRow),
                               fileRow);
}

// One row in RLE8 encoded mode only: (run length, value) pairs of runs of up to 255 equal
// bytes, then the end-of-line pair (0, 0). Returns the bytes written to out (at most
// 2 * width + 2).
size_t bmp_Rle8Row(const uint8_t* row, uint32_t width, uint8_t* out) {
  size_t n = 0;
  for (uint32_t x = 0; x < width;) {
    const uint8_t v = row[x];
    uint32_t run = 1;
    while (run < 255 && x + run < width && row[x + run] == v) ++run;
    out[n++] = uint8_t(run);
    out[n++] = v;
    x += run;
  }
  out[n++] = 0;
  out[n++] = 0;
  return n;
}

// 8 bits per pixel, RLE8-compressed. The sizes in the headers are known only at the end,
// so the headers are written again once the rows are out.
bool bmp_WriteRle8(PrinterConfig*, PageImage* page, const char16_t* path) {
  const uint32_t width = page->dwWidth;
  // worst case: two bytes per pixel and the end-of-line pair on every row, end of bitmap
  const uint64_t worst = (2 * uint64_t(width) + 2) * page->dwHeight + 2;
  if (!bmp_CheckPage("savebmp_rle8", page, width, 1078 + worst, path)) return false;
  BmpFile bf;
  if (!bmp_Open(&bf, "savebmp_rle8", path)) return false;
  uint8_t table[1024];
  bmp_Fill8BitTable(table, page);
  uint8_t head[kHeaderBytes];
  // provisional sizes until the compressed size is known
  BmpHeader h{width, page->dwHeight, 8, kBiRle8, uint32_t(uint64_t(width) * page->dwHeight), 1024};
  bmp_FillHeaders(head, h, page);
  bf.sink.Write(head, kHeaderBytes);
  bf.sink.Write(table, sizeof table);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size_t(width) * 3 + 32]);
  if (!buf) {
    log_Srv(u"savebmp_rle8: new BYTE[lWidth * 3] failed for BMP");
    bf.sink.Fail(std::make_error_code(std::errc::not_enough_memory).message());
    return bmp_Close(&bf);
  }
  uint64_t total = 0;
  for (uint32_t y = page->dwHeight; y-- > 0 && !bf.sink.Failed();) {
    const size_t n = bmp_Rle8Row(page->pPixels + size_t(y) * page->dwStride, width, buf.get());
    bf.sink.Write(buf.get(), n);
    total += n;
  }
  const uint8_t endOfBitmap[2] = {0, 1};
  bf.sink.Write(endOfBitmap, 2);
  total += 2;
  if (!bf.sink.Failed()) {
    h.imageSize = uint32_t(total);
    bmp_FillHeaders(head, h, page);
    if (bf.sink.Seek(0)) bf.sink.Write(head, kHeaderBytes);
  }
  return bmp_Close(&bf);
}

}  // namespace

// The layout follows the page's kind, so that rows are never read past their end while the
// colour reduction that makes the kind match `ImageColor` is not in place; `ImageColor`
// values outside 0 to 3 write nothing.
bool BMP_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path) {
  if (cfg->ImageColor > IC_TRUECOLOR) {
    log_Srv(u"BMP_SavePage: imagecolor %u has no BMP layout, %s not written", cfg->ImageColor, path);
    return false;
  }
  switch (page->nKind) {
    case PAGE_BW: return bmp_Write1Bit(cfg, page, path);
    case PAGE_PALETTE:
    case PAGE_GREY:
      return cfg->nCompressMethod == COMP_RLE8 ? bmp_WriteRle8(cfg, page, path)
                                                   : bmp_Write8Bit(cfg, page, path);
    case PAGE_RGB: return bmp_Write24Bit(cfg, page, path);
    default:
      log_Srv(u"BMP_SavePage: page kind %u has no BMP layout, %s not written", page->nKind, path);
      return false;
  }
}
