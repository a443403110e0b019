// The TIFF writer on libtiff. Monochrome pages may take the fax profile: ITU-T T.4/T.6
// coding, a standard fax row width, a fixed number of lines, fax resolutions and fax tags.
#include "output/tiffwriter.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "common/parallel.h"
#include "common/str.h"
#include "job/jobdata.h"
#include "output/g4codec.h"
#include "output/naming.h"
#include "platform/clock.h"
#include "platform/filesink.h"
#include "platform/fs.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// A file written through libtiff: the file and libtiff's handle on it.
struct TiffFile {
  FileSink sink;
  TIFF* tif = nullptr;
  bool failed = false;  // a page of the job's file could not be written: the file goes
  uint32_t pages = 0;   // pages the job put into the file
};

// The multi-page file of the current job, open from START_DOC to END_DOC.
TiffFile g_tiffFile;
// The last message libtiff reported as an error; failure lines quote it as the reason.
std::string g_tiffLastError;

using RowBuffer = std::unique_ptr<uint8_t[]>;

RowBuffer tiffw_Alloc(size_t n) { return RowBuffer(new (std::nothrow) uint8_t[n]); }

std::string tiffw_FormatMessage(const char* module, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
std::string tiffw_FormatMessage(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  std::string msg = module && *module ? std::string(module) + ": " : std::string();
  return msg + text;
}

// An error of libtiff's, or of opening a file for it: logged and kept as the reason.
void tiffw_NoteError(const std::string& msg) {
  g_tiffLastError = msg;
  log_Srv(u"%s", "TIFF error: " + g_tiffLastError);
}

// libtiff reports through these instead of stderr, which the server does not have.
void tiffw_OnError(const char* module, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
void tiffw_OnError(const char* module, const char* fmt, va_list ap) {
  tiffw_NoteError(tiffw_FormatMessage(module, fmt, ap));
}

void tiffw_OnWarning(const char* module, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));
void tiffw_OnWarning(const char* module, const char* fmt, va_list ap) {
  log_Srv(u"%s", "TIFF warning: " + tiffw_FormatMessage(module, fmt, ap));
}

void tiffw_InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  TIFFSetErrorHandler(tiffw_OnError);
  TIFFSetWarningHandler(tiffw_OnWarning);
  installed = true;
}

// libtiff reads, writes and seeks through the file's sink. The writer closes the sink itself,
// and the file is never mapped.
tmsize_t tiffw_ReadProc(thandle_t h, void* buf, tmsize_t n) {
  return tmsize_t(static_cast<ByteSink*>(h)->Read(buf, size_t(n)));
}

tmsize_t tiffw_WriteProc(thandle_t h, void* buf, tmsize_t n) {
  return static_cast<ByteSink*>(h)->Write(buf, size_t(n)) ? n : -1;
}

toff_t tiffw_SeekProc(thandle_t h, toff_t offset, int whence) {
  auto* sink = static_cast<ByteSink*>(h);
  const uint64_t at = offset + (whence == SEEK_CUR ? sink->Tell() : whence == SEEK_END ? sink->Size() : 0);
  return sink->Seek(at) ? at : toff_t(-1);
}

int tiffw_CloseProc(thandle_t) { return 0; }

toff_t tiffw_SizeProc(thandle_t h) { return static_cast<ByteSink*>(h)->Size(); }

int tiffw_MapProc(thandle_t, void**, toff_t*) { return 0; }

void tiffw_UnmapProc(thandle_t, void*, toff_t) {}

// Hands the file just opened in the sink (opened: whether that worked) to libtiff in tiffMode
// ("r", "w" or "a"). On failure, reason gets libtiff's message, or for a file that cannot be
// opened the line libtiff's own opening gives (the system's reason).
bool tiffw_Attach(TiffFile* f, bool opened, const char* tiffMode, std::string* reason) {
  g_tiffLastError.clear();
  f->failed = false;
  f->pages = 0;
  if (!opened) {
    tiffw_NoteError("TIFFOpen: " + f->sink.Name() + ": " + f->sink.Reason());
    *reason = g_tiffLastError;
    return false;
  }
  f->tif = TIFFClientOpen(f->sink.Name().c_str(), tiffMode, &f->sink, tiffw_ReadProc,
                          tiffw_WriteProc, tiffw_SeekProc, tiffw_CloseProc,
                          tiffw_SizeProc, tiffw_MapProc, tiffw_UnmapProc);
  if (f->tif) return true;
  *reason = g_tiffLastError;
  if (reason->empty()) *reason = f->sink.Failed() ? f->sink.Reason() : "unknown error";
  // a file made for writing goes again (a replacement leaves the file it replaces as it was)
  if (*tiffMode == 'r') f->sink.Close();
  else f->sink.Finish(false);
  return false;
}

// Opens the file at path for libtiff, as tiffw_Attach does: an existing file to read ("r"),
// or a new one to write ("w"), which takes its name only when it is finished whole.
bool tiffw_Open(TiffFile* f, std::u16string_view path, const char* tiffMode, std::string* reason) {
  // strips gather in the sink's buffer: a page goes out in a few large writes, and the seek
  // libtiff makes to patch the directory chain writes out what is gathered, so a failure shows
  // by the end of the page
  const bool opened = *tiffMode == 'r' ? f->sink.Open(path, FileSink::Mode::Read) : f->sink.OpenNew(path);
  return tiffw_Attach(f, opened, tiffMode, reason);
}

// Why writing a file failed: the file's own failure, else libtiff's last error, else what
// the writer says.
std::string tiffw_Why(const TiffFile& f, const char* otherwise) {
  return f.sink.Failed() ? f.sink.Reason() : !g_tiffLastError.empty() ? g_tiffLastError : otherwise;
}

// Closes libtiff's handle and the file. False when the file could not be written whole.
bool tiffw_Close(TiffFile* f) {
  if (f->tif) TIFFClose(f->tif);
  f->tif = nullptr;
  return f->sink.Close();
}

bool tiffw_IsFax(const PrinterConfig* cfg) {
  return cfg->nCompressMethod == COMP_G3 || cfg->nCompressMethod == COMP_G4;
}

// The forced fax resolution of 1-bit pages, when the settings force one.
bool tiffw_ForcedFaxDpi(const PrinterConfig* cfg, int32_t* xdpi, int32_t* ydpi) {
  if (!tiffw_IsFax(cfg) || !cfg->FAX_DPI_Mode_Enable) return false;
  *xdpi = 204;
  *ydpi = cfg->TIFF_FX_FAX_DPI == 0 ? 196 : 98;
  return true;
}

bool tiffw_HeightAdjust(const PrinterConfig* cfg) {
  return tiffw_IsFax(cfg) && cfg->TIFF_FX_FAX_Height && cfg->TIFF_FX_FAX_Lines > 200;
}

// Rows a 1-bit page is written with: the fax line count under height adjustment.
uint32_t tiffw_Length1Bit(const PrinterConfig* cfg, const PageImage* page) {
  if (!tiffw_HeightAdjust(cfg)) return page->dwHeight;
  return uint32_t(std::min<uint64_t>(uint64_t(page->dwHeight) * 2, cfg->TIFF_FX_FAX_Lines));
}

// The standard fax row width nearest to the page width (squared difference; a tie goes to
// the smaller width), from the column set of the page's horizontal resolution.
uint32_t tiffw_FaxWidth(int32_t xdpi, uint32_t width) {
  static const uint32_t kWidths[3][3] = {
      {1728, 2048, 2432}, {2592, 3072, 3648}, {3456, 4096, 4864}};
  const uint32_t* set = kWidths[xdpi <= 204 ? 0 : xdpi <= 300 ? 1 : 2];
  uint32_t best = set[0];
  int64_t bestDiff = -1;
  for (int i = 0; i < 3; ++i) {
    int64_t d = int64_t(set[i]) - int64_t(width);
    if (bestDiff < 0 || d * d < bestDiff) {
      bestDiff = d * d;
      best = set[i];
    }
  }
  return best;
}

// The page's own width; the fax profile's standard widths keep their rule.
uint32_t tiffw_Width1Bit(const PrinterConfig* cfg, const PageImage* page) {
  const uint32_t width = std::min(page->dwWidth, page->dwStride * 8);
  if (tiffw_IsFax(cfg) && cfg->TIFF_FX_FAX_Width)
    return tiffw_FaxWidth(page->nXDpi, width);
  return width;
}

// TIFF Compression codes by setting and page depth.
uint16_t tiffw_Compression(uint8_t method, uint32_t kind) {
  switch (method) {
    case COMP_NONE: return COMPRESSION_NONE;
    case COMP_G3: return kind == PAGE_BW ? COMPRESSION_CCITTFAX3 : COMPRESSION_PACKBITS;
    case COMP_G4: return kind == PAGE_BW ? COMPRESSION_CCITTFAX4 : COMPRESSION_PACKBITS;
    case COMP_DEFLATE: return COMPRESSION_DEFLATE;
    case COMP_JPEG: return kind == PAGE_RGB ? COMPRESSION_JPEG : COMPRESSION_PACKBITS;
    case COMP_LZW: return COMPRESSION_LZW;
    default: return COMPRESSION_PACKBITS;
  }
}

// The fill order of 1-bit pages. TIFF 6.0 gives FillOrder a meaning for 1-bit data only, so
// 8-bit and 24-bit pages carry no FillOrder tag: their bytes stay as they are (libtiff would
// reverse their bits on disk, which readers that ignore the tag read as wrong values, and
// some readers refuse such files).
uint16_t tiffw_FillOrder(const PrinterConfig* cfg) {
  return cfg->TIFF_ReverseBitOrder == 1 ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB;
}

void tiffw_SetRowsPerStrip(const PrinterConfig* cfg, TIFF* tif, uint32_t length) {
  uint32_t rows = cfg->nRowsPerStrip == 2   ? 1
                  : cfg->nRowsPerStrip == 1 ? length
                                            : TIFFDefaultStripSize(tif, 0);
  // The JPEG coder takes strips of whole 16-row blocks only (2x2 YCbCr subsampling).
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JPEG && rows < length && rows % 16) rows = (rows / 16 + 1) * 16;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
}

// Writes one row; libtiff may change the buffer it is given, so rows of the page are copied
// into buf first.
bool tiffw_WriteRow(TIFF* tif, uint8_t* buf, const uint8_t* row, size_t len, uint32_t index) {
  std::memcpy(buf, row, len);
  return TIFFWriteScanline(tif, buf, index, 0) >= 0;
}

void tiffw_CopyRow(uint8_t* dst, const uint8_t* src, size_t len, bool invert) {
  if (!invert) {
    std::memcpy(dst, src, len);
    return;
  }
  for (size_t i = 0; i < len; ++i) dst[i] = uint8_t(~src[i]);
}

// ---- 1-bit pages ----

void tiffw_SetTags1Bit(const PrinterConfig* cfg, TIFF* tif, const PageImage* page) {
  const bool fax = tiffw_IsFax(cfg);
  const uint32_t length = tiffw_Length1Bit(cfg, page);
  if (cfg->bNewSubfileType) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, tiffw_Width1Bit(cfg, page));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
  int32_t faxX = 0, faxY = 0;
  if (tiffw_ForcedFaxDpi(cfg, &faxX, &faxY)) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(faxX));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(faxY));
  } else {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(page->nXDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(page->nYDpi));
  }
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (fax && cfg->szSoftware[0]) {
    std::string software = str_ToAnsi(cfg->szSoftware);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
  }
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               fax && cfg->bInvertPhotometric ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
  if (cfg->dwTiffOrientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_FILLORDER, tiffw_FillOrder(cfg));
  tiffw_SetRowsPerStrip(cfg, tif, length);
  const uint16_t compression = tiffw_Compression(cfg->nCompressMethod, PAGE_BW);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  const bool faxMode = cfg->FAX_DPI_Mode_Enable || cfg->TIFF_FX_FAX_Width;
  if (compression == COMPRESSION_CCITTFAX3) {
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, uint32_t(cfg->dwT4Options));
    if (faxMode) TIFFSetField(tif, TIFFTAG_FAXMODE, int(cfg->dwFaxMode));
    if (cfg->bBadFaxLines) TIFFSetField(tif, TIFFTAG_BADFAXLINES, uint32_t(0));
    if (cfg->bCleanFaxData) TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_CLEAN);
  } else if (compression == COMPRESSION_CCITTFAX4) {
    if (faxMode) TIFFSetField(tif, TIFFTAG_FAXMODE, int(cfg->dwFaxMode));
    TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, uint32_t(cfg->dwT6Options));
  }
}

// Group 4 pages are coded by our own T.6 coder rather than libtiff's row by row: every strip
// is coded on its own against a white reference row, as a TIFF reader decodes it, and written
// raw. The strips of a tall page are shared between two threads. oneIsWhite tells how the
// coder reads the bits of rows (the file's bits are the coder's, 0 = white).
static bool tiffw_WriteG4Strips(const PrinterConfig* cfg, TIFF* tif, const uint8_t* rows,
                                   size_t stride, uint32_t width, uint32_t height,
                                   bool oneIsWhite) {
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  if (height == 0) return true;
  const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  const bool reverse = tiffw_FillOrder(cfg) == FILLORDER_LSB2MSB;
  std::vector<std::vector<uint8_t>> coded(strips);
  auto code = [&](uint32_t first, uint32_t last) {
    for (uint32_t s = first; s < last; ++s) {
      const uint32_t row = s * rowsPerStrip;
      g4_Encode(rows + size_t(row) * stride, stride, width, std::min(rowsPerStrip, height - row),
                oneIsWhite, coded[s], false);
      if (reverse) TIFFReverseBits(coded[s].data(), tmsize_t(coded[s].size()));
    }
  };
  par_RunTwo(
      PAR_G4, strips >= 2 ? uint64_t(height) * stride : 0, [&] { code(strips / 2, strips); },
      [&] { code(0, strips / 2); });
  for (uint32_t s = 0; s < strips; ++s)
    if (TIFFWriteRawStrip(tif, s, coded[s].data(), tmsize_t(coded[s].size())) < 0) return false;
  return true;
}

// The directory being written is coded as G4.
static bool tiffw_IsG4(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  return compression == COMPRESSION_CCITTFAX4;
}

// Writes rows that are already the file's bits: raw G4 strips, or row by row through libtiff.
static bool tiffw_WriteFileRows(const PrinterConfig* cfg, TIFF* tif, uint8_t* rows,
                                   size_t stride, uint32_t width, uint32_t height) {
  if (tiffw_IsG4(tif))
    return tiffw_WriteG4Strips(cfg, tif, rows, stride, width, height, false);
  for (uint32_t r = 0; r < height; ++r)
    if (TIFFWriteScanline(tif, rows + size_t(r) * stride, r, 0) < 0) return false;
  return true;
}

// The page is widened to the fax width: each row padded with zero bytes on the right, and
// zero rows after the page up to the fax line count.
bool tiffw_FaxWiden(const PrinterConfig* cfg, TIFF* tif, const PageImage* page,
                             uint32_t newbyteswidth, uint32_t end) {
  const uint32_t rows = std::min(page->dwHeight, end);
  log_Srv(u"FAXTIFF_SaveFile_Upsize: min(%d, %d)=%d", page->dwHeight, end, rows);
  RowBuffer tiffimgbuf = tiffw_Alloc(size_t(newbyteswidth) * end + 48);
  if (!tiffimgbuf) {
    log_Srv(u"tiffimgbuf == NULL");
    return false;
  }
  std::memset(tiffimgbuf.get(), 0, size_t(newbyteswidth) * end);
  const bool invert = !cfg->bInvertPhotometric;
  for (uint32_t r = 0; r < rows; ++r)
    tiffw_CopyRow(tiffimgbuf.get() + size_t(r) * newbyteswidth,
                     page->pPixels + size_t(r) * page->dwStride, page->dwStride, invert);
  return tiffw_WriteFileRows(cfg, tif, tiffimgbuf.get(), newbyteswidth,
                                tiffw_Width1Bit(cfg, page), end);
}

// Rows keep their length; libtiff takes the first ImageWidth pixels of each, which cuts them
// on the right. Zero rows follow the page up to the fax line count.
bool tiffw_FaxCut(const PrinterConfig* cfg, TIFF* tif, const PageImage* page,
                               uint32_t end) {
  const uint32_t rows = std::min(page->dwHeight, end);
  log_Srv(u"FAXTIFF_SaveFile_Downsize: min(%d, %d)=%d", page->dwHeight, end, rows);
  const size_t stride = page->dwStride;
  RowBuffer tiffimgbuf = tiffw_Alloc(stride * end + 48);
  if (!tiffimgbuf) {
    log_Srv(u"tiffimgbuf == NULL");
    return false;
  }
  std::memset(tiffimgbuf.get(), 0, stride * end);
  const bool invert = !cfg->bInvertPhotometric;
  for (uint32_t r = 0; r < rows; ++r)
    tiffw_CopyRow(tiffimgbuf.get() + r * stride, page->pPixels + r * stride, stride, invert);
  return tiffw_WriteFileRows(cfg, tif, tiffimgbuf.get(), stride,
                                tiffw_Width1Bit(cfg, page), end);
}

bool tiffw_WriteFaxRows(const PrinterConfig* cfg, TIFF* tif, const PageImage* page) {
  const uint32_t nBytesWidth = page->dwStride;
  const uint32_t newbyteswidth = cfg->TIFF_FX_FAX_Width
                                     ? tiffw_FaxWidth(page->nXDpi, tiffw_Width1Bit(cfg, page)) / 8
                                     : nBytesWidth;
  log_Srv(u"FAXTIFF_SaveFile_BW:");
  log_Srv(u"TIFF_FX_FAX_Width=%d", cfg->TIFF_FX_FAX_Width);
  log_Srv(u"TIFF_FX_FAX_Height=%d", cfg->TIFF_FX_FAX_Height);
  log_Srv(u"TIFF_FX_FAX_Lines=%d", cfg->TIFF_FX_FAX_Lines);
  log_Srv(u"newbyteswidth=%d", newbyteswidth);
  log_Srv(u"nBytesWidth=%d", nBytesWidth);
  const uint32_t end = tiffw_Length1Bit(cfg, page);
  if (nBytesWidth < newbyteswidth)
    return tiffw_FaxWiden(cfg, tif, page, newbyteswidth, end);
  return tiffw_FaxCut(cfg, tif, page, end);
}

bool tiffw_Write1Bit(const PrinterConfig* cfg, TIFF* tif, const PageImage* page) {
  const bool fax = tiffw_IsFax(cfg);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, tiffw_Width1Bit(cfg, page));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, tiffw_Length1Bit(cfg, page));
  if (fax) {
    // A placeholder of the final size; tiffw_FixPageNumbers fills in the numbers.
    if (cfg->PageNumber) TIFFSetField(tif, TIFFTAG_PAGENUMBER, 0, 0);
    if (cfg->DateTime) {
      LocalTime t = clk_Now();
      char text[64];
      std::snprintf(text, sizeof text, "%4d:%02d:%02d %02d:%02d:%02d", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
      TIFFSetField(tif, TIFFTAG_DATETIME, text);
    }
  }
  bool ok = true;
  if (fax && (cfg->TIFF_FX_FAX_Width || tiffw_HeightAdjust(cfg))) {
    ok = tiffw_WriteFaxRows(cfg, tif, page);
  } else if (tiffw_IsG4(tif)) {
    ok = tiffw_WriteG4Strips(cfg, tif, page->pPixels, page->dwStride, tiffw_Width1Bit(cfg, page),
                                page->dwHeight, !(fax && cfg->bInvertPhotometric));
  } else {
    const size_t stride = page->dwStride;
    RowBuffer row = tiffw_Alloc(stride);
    if (!row) {
      log_Srv(u"tiffimgbuf == NULL");
      ok = false;
    }
    const bool invert = !(fax && cfg->bInvertPhotometric);
    for (uint32_t r = 0; ok && r < page->dwHeight; ++r) {
      tiffw_CopyRow(row.get(), page->pPixels + r * stride, stride, invert);
      ok = TIFFWriteScanline(tif, row.get(), r, 0) >= 0;
    }
  }
  if (!TIFFWriteDirectory(tif)) ok = false;
  return ok;
}

// ---- 8-bit pages ----

// The tags every 8-bit and 24-bit page carries: a page of a document, its size and DPI.
static void tiffw_SetPageTags(TIFF* tif, const PageImage* page) {
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(page->nXDpi));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(page->nYDpi));
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page->dwWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page->dwHeight);
}

void tiffw_SetTags8Bit(const PrinterConfig* cfg, TIFF* tif, const PageImage* page) {
  tiffw_SetPageTags(tif, page);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, tiffw_Compression(cfg->nCompressMethod, page->nKind));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               page->nKind == PAGE_PALETTE ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  tiffw_SetRowsPerStrip(cfg, tif, page->dwHeight);
}

// Deflate strips are handed to libtiff whole, one call a strip: libtiff then deflates them
// with libdeflate (given rows one at a time it falls back to zlib).
static bool tiffw_WriteDeflateStrips(TIFF* tif, const PageImage* page, size_t rowBytes) {
  uint32_t rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > page->dwHeight) rowsPerStrip = page->dwHeight;
  RowBuffer strip = tiffw_Alloc(rowBytes * rowsPerStrip);
  if (!strip) {
    log_Srv(u"tiffimgbuf == NULL");
    return false;
  }
  for (uint32_t first = 0, s = 0; first < page->dwHeight; first += rowsPerStrip, ++s) {
    const uint32_t rows = std::min(rowsPerStrip, page->dwHeight - first);
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(strip.get() + r * rowBytes, page->pPixels + size_t(first + r) * page->dwStride, rowBytes);
    if (TIFFWriteEncodedStrip(tif, s, strip.get(), tmsize_t(rows * rowBytes)) < 0) return false;
  }
  return true;
}

bool tiffw_WriteRows(TIFF* tif, const PageImage* page, size_t rowBytes) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_DEFLATE && page->dwHeight) return tiffw_WriteDeflateStrips(tif, page, rowBytes);
  RowBuffer row = tiffw_Alloc(rowBytes);
  if (!row) {
    log_Srv(u"tiffimgbuf == NULL");
    return false;
  }
  for (uint32_t r = 0; r < page->dwHeight; ++r) {
    if (!tiffw_WriteRow(tif, row.get(), page->pPixels + size_t(r) * page->dwStride, rowBytes, r))
      return false;
  }
  return true;
}

bool tiffw_Write8Bit(const PrinterConfig*, TIFF* tif, const PageImage* page) {
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page->dwHeight);
  if (page->nKind == PAGE_PALETTE) {
    // TIFF colour maps hold 16-bit components: 255 becomes 65535.
    uint16_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
      red[i] = uint16_t(page->red[i] * 257);
      green[i] = uint16_t(page->green[i] * 257);
      blue[i] = uint16_t(page->blue[i] * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
  }
  bool ok = tiffw_WriteRows(tif, page, page->dwWidth);
  if (!TIFFWriteDirectory(tif)) ok = false;
  return ok;
}

// ---- 24-bit pages ----

void tiffw_SetTags24Bit(PrinterConfig* cfg, TIFF* tif, const PageImage* page) {
  tiffw_SetPageTags(tif, page);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  const uint16_t compression = tiffw_Compression(cfg->nCompressMethod, PAGE_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_JPEG) {
    if (cfg->nQFactor > 100) cfg->nQFactor = 100;
    // Stored as YCbCr; libtiff converts the RGB rows it is given.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, int(cfg->nQFactor));
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  tiffw_SetRowsPerStrip(cfg, tif, page->dwHeight);
}

bool tiffw_Write24Bit(const PrinterConfig*, TIFF* tif, const PageImage* page) {
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page->dwHeight);
  bool ok = tiffw_WriteRows(tif, page, size_t(page->dwWidth) * 3);
  if (!TIFFWriteDirectory(tif)) ok = false;
  return ok;
}

// ---- pages and files ----

// A page whose geometry its rows cannot hold is refused rather than read past its end.
bool tiffw_PageIsSound(const PageImage* page) {
  if (!page || !page->pPixels || page->dwHeight == 0 || page->dwStride == 0) return false;
  switch (page->nKind) {
    case PAGE_BW: return true;
    case PAGE_PALETTE:
    case PAGE_GREY: return page->dwWidth > 0 && page->dwStride >= page->dwWidth;
    case PAGE_RGB: return page->dwWidth > 0 && page->dwStride / 3 >= page->dwWidth;
    default: return false;
  }
}

// Tags and rows by the page's layout (its kind follows the imagecolor setting).
bool tiffw_WritePage(PrinterConfig* cfg, TIFF* tif, const PageImage* page) {
  switch (page->nKind) {
    case PAGE_BW: tiffw_SetTags1Bit(cfg, tif, page); return tiffw_Write1Bit(cfg, tif, page);
    case PAGE_PALETTE:
    case PAGE_GREY: tiffw_SetTags8Bit(cfg, tif, page); return tiffw_Write8Bit(cfg, tif, page);
    default: tiffw_SetTags24Bit(cfg, tif, page); return tiffw_Write24Bit(cfg, tif, page);
  }
}

// Numbers the pages of a fax file (j, n). A directory that holds the (0, 0) placeholder is
// rewritten in place at its old size; one without it (a page the file held before, written
// without page numbers) would grow, so it is rewritten at the end of the file instead of
// over the data that follows it.
bool tiffw_FixPageNumbers(const PrinterConfig* cfg, TIFF* tif) {
  if (!tiffw_IsFax(cfg) || !cfg->PageNumber) return true;
  if (!TIFFSetDirectory(tif, 0)) return false;
  tdir_t n = 1;
  while (TIFFReadDirectory(tif)) ++n;
  bool ok = true;
  for (tdir_t j = 0; j < n; ++j) {
    if (!TIFFSetDirectory(tif, j)) return false;
    uint16_t page = 0, total = 0;
    const bool placeholder = TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &total) == 1;
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint32_t(j), uint32_t(n));
    if (!(placeholder ? TIFFWriteDirectory(tif) : TIFFRewriteDirectory(tif))) ok = false;
  }
  return ok;
}

// An existing file is appended to only when every directory can be read and every strip
// lies inside the file; a file cut short by a job that died midway fails here.
bool tiffw_CanAppendTo(std::u16string_view path, std::string* reason) {
  TiffFile f;
  if (!tiffw_Open(&f, path, "r", reason)) return false;
  TIFF* tif = f.tif;
  const uint64_t size = f.sink.Size();
  bool ok = true;
  for (int dir = 0; ok; ++dir) {
    const uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t s = 0; s < striles; ++s) {
      const uint64_t offset = TIFFGetStrileOffset(tif, s), count = TIFFGetStrileByteCount(tif, s);
      if (offset > size || count > size - offset) {
        *reason =
            "image data of directory " + std::to_string(dir) + " lies beyond the end of the file";
        ok = false;
        break;
      }
    }
    if (!ok || TIFFLastDirectory(tif)) break;
    g_tiffLastError.clear();
    if (!TIFFReadDirectory(tif)) {
      *reason = "directory " + std::to_string(dir + 1) + " cannot be read";
      if (!g_tiffLastError.empty()) *reason += ": " + g_tiffLastError;
      ok = false;
    }
  }
  tiffw_Close(&f);
  return ok;
}

// Append mode: the existing file when it is sound, else a new file at a free variant of the
// name, so that a damaged file is never written into and the job's pages are not lost. The
// pages go into a replacement of the existing file, which takes its place only when the job
// ends with every page in it: until then the file stays as it was, also when the disk fills
// or the server dies.
bool tiffw_OpenForAppend(TiffFile* f, const std::u16string& path) {
  std::string reason;
  const bool exists = fs_FileExists(path);
  if (!exists || tiffw_CanAppendTo(path, &reason)) {
    const bool opened = exists ? f->sink.OpenReplacement(path) : f->sink.OpenNew(path);
    if (tiffw_Attach(f, opened, "a", &reason)) return true;
    if (!exists) {
      log_Srv(u"TIFF_StartDoc: cannot create %s: %s", path, reason);
      job_NoteWriteFailure(path, reason);
      return false;
    }
  }
  Text260 other;
  fname_MakeUniqueName(path.c_str(), other);
  log_Srv(u"TIFF_StartDoc: cannot append to %s (%s); the pages go to %s", path, reason, other);
  if (!tiffw_Open(f, other, "w", &reason)) {
    log_Srv(u"TIFF_StartDoc: cannot create %s: %s", other, reason);
    job_NoteWriteFailure(other, reason);
    return false;
  }
  fname_SwitchCurrentFile(other);
  return true;
}

// Closes the job's multi-page file. It is kept when it came out whole with every page (a
// replacement of a file appended to takes that file's place); else it is removed, so that
// no file that looks finished lacks pages, and a file appended to stays as it was. False,
// logged and noted for the job, when it is not kept. The file of a cancelled job (keep
// false) and a new file with no page are dropped (fname_DropJobFile): true.
bool tiffw_CloseOpenFile(bool keep) {
  TiffFile& f = g_tiffFile;
  if (!f.tif) return true;
  TIFFClose(f.tif);
  f.tif = nullptr;
  if (!f.failed && (!keep || (f.pages == 0 && !f.sink.IsReplacement()))) {
    fname_DropJobFile(u"TIFF_EndDoc", &f.sink, !keep);
    return true;
  }
  if (f.sink.Finish(!f.failed)) return true;
  const std::u16string name = str_FromUtf8(f.sink.Name());
  const std::string why = tiffw_Why(f, "a page could not be written");
  if (f.sink.IsReplacement())
    log_Srv(u"TIFF_EndDoc: the pages could not be added to %s: %s; the file is left as it was",
            name, why);
  else if (f.sink.RemoveError().empty())
    log_Srv(u"TIFF_EndDoc: %s not written, the partial file is removed: %s", name, why);
  else
    log_Srv(u"TIFF_EndDoc: %s not written: %s; the partial file cannot be removed: %s", name,
            why, f.sink.RemoveError());
  job_NoteWriteFailure(name, why);
  return false;
}

// A page into the job's multi-page file. After a page that could not be written, nothing
// more goes into the file: it is not kept.
bool tiffw_AddPage(PrinterConfig* cfg, PageImage* page) {
  TiffFile& f = g_tiffFile;
  if (!f.tif) {
    log_Srv(u"TIFF_SavePage: no open file, the page is not written");
    return false;
  }
  if (f.failed) return false;
  if (tiffw_WritePage(cfg, f.tif, page) && !f.sink.Failed()) {
    ++f.pages;
    return true;
  }
  f.failed = true;
  const std::u16string name = str_FromUtf8(f.sink.Name());
  const std::string why = tiffw_Why(f, "the page could not be written");
  log_Srv(u"TIFF_SavePage: a page could not be written to %s: %s", name, why);
  job_NoteWriteFailure(name, why);
  return false;
}

}  // namespace

bool TIFF_StartDoc(PrinterConfig* cfg, const char16_t* path) {
  tiffw_InstallHandlers();
  tiffw_CloseOpenFile(true);
  if (!IsMultiPageFile(cfg)) return true;
  const std::u16string p(path ? path : u"");
  if (cfg->nFilePageType == 2) return tiffw_OpenForAppend(&g_tiffFile, p);
  std::string reason;
  if (tiffw_Open(&g_tiffFile, p, "w", &reason)) return true;
  log_Srv(u"TIFF_StartDoc: cannot create %s: %s", p, reason);
  job_NoteWriteFailure(p, reason);
  return false;
}

bool TIFF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path) {
  tiffw_InstallHandlers();
  if (!tiffw_PageIsSound(page)) {
    log_Srv(u"TIFF_SavePage: the page cannot be written (kind %d, %dx%d, stride %d)",
            page ? page->nKind : 0u, page ? page->dwWidth : 0u, page ? page->dwHeight : 0u,
            page ? page->dwStride : 0u);
    if (IsMultiPageFile(cfg)) g_tiffFile.failed = true;  // the job's file is not kept
    return false;
  }
  if (IsMultiPageFile(cfg)) return tiffw_AddPage(cfg, page);
  const std::u16string p(path ? path : u"");
  std::string reason;
  TiffFile f;
  if (!tiffw_Open(&f, p, "w", &reason)) {
    log_Srv(u"TIFF_SavePage: cannot create %s: %s", p, reason);
    job_NoteWriteFailure(p, reason);
    return false;
  }
  bool ok = tiffw_WritePage(cfg, f.tif, page);
  if (page->nKind == PAGE_BW && !tiffw_FixPageNumbers(cfg, f.tif)) ok = false;
  TIFFClose(f.tif);
  f.tif = nullptr;
  // a file of one page that did not come out whole would look like a finished picture
  if (f.sink.Finish(ok)) return true;
  const std::string why = tiffw_Why(f, "the page could not be written");
  if (f.sink.RemoveError().empty())
    log_Srv(u"TIFF_SavePage: %s not written, the partial file is removed: %s", p, why);
  else
    log_Srv(u"TIFF_SavePage: %s not written: %s; the partial file cannot be removed: %s", p, why,
            f.sink.RemoveError());
  job_NoteWriteFailure(p, why);
  return false;
}

bool TIFF_FaxResolution(const PrinterConfig* cfg, int32_t* xdpi, int32_t* ydpi) {
  return cfg->FileFormat == FF_TIFF && tiffw_ForcedFaxDpi(cfg, xdpi, ydpi);
}

uint32_t TIFF_FaxWidth(int32_t xdpi, uint32_t width) { return tiffw_FaxWidth(xdpi, width); }

bool TIFF_EndDoc(PrinterConfig* cfg, bool keep) {
  tiffw_InstallHandlers();
  TiffFile& f = g_tiffFile;
  if (keep && f.tif && !f.failed && !tiffw_FixPageNumbers(cfg, f.tif)) f.failed = true;
  return tiffw_CloseOpenFile(keep);
}
