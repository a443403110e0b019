// The PNG writer on libpng. libpng writes the header chunks and, for small pages, the rows.
// A tall page's image data is coded here in two bands at once: each band is filtered with
// the row filters libpng would choose and deflated as raw deflate, the upper band by zlib at
// its default level ending on a sync flush so that the lower band's data can follow it, the
// lower band, which ends the stream, by libdeflate (output/deflate.h: it cannot end on a sync
// flush, but codes about three times as fast); the bands are sized so that both take about
// as long. The two join behind one zlib header and end with the combined Adler-32 of both,
// giving one ordinary zlib stream that goes out as IDAT chunks through libpng.
#include "output/pngwriter.h"

#include <png.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "common/parallel.h"
#include "output/deflate.h"
#include "job/jobdata.h"
#include "platform/filesink.h"
#include "settings/log.h"

namespace {

// Pages with at least this much filtered image data and this many rows are coded in bands.
constexpr size_t kBandMinBytes = 256 * 1024;
constexpr uint32_t kBandMinRows = 64;
// Size of the IDAT chunks written from the bands.
constexpr size_t kIdatChunk = 256 * 1024;
// Filtered rows are handed to zlib in batches of about this size.
constexpr size_t kBatchBytes = 64 * 1024;
// The upper band's share of the rows (in percent) when the bands are coded at once: zlib's
// band takes as long as libdeflate's (measured on the standard workload's colour pages).
constexpr uint32_t kUpperBandPercent = 27;

// Pixels per metre for a resolution in dots per inch.
uint32_t png_PixelsPerMetre(int32_t dpi) {
  return uint32_t(std::ceil(double(dpi) * 1000.0 / 25.4 + 0.5));
}

struct PngLayout {
  int bitDepth = 8;
  int colorType = PNG_COLOR_TYPE_GRAY;
  size_t rowBytes = 0;  // bytes of one row in the file, without the filter type byte
  unsigned bpp = 1;     // bytes per complete pixel, for the filters (at least 1)
  bool adaptive = false;  // rows filtered adaptively (8-bit grey and colour), else type None
};

// The file layout of a page; false when its rows cannot hold its width.
bool png_Layout(const PageImage* page, PngLayout* l) {
  if (!page->pPixels || page->dwWidth == 0 || page->dwHeight == 0 || page->dwWidth > PNG_UINT_31_MAX ||
      page->dwHeight > PNG_UINT_31_MAX)
    return false;
  switch (page->nKind) {
    case PAGE_BW:
      l->bitDepth = 1;
      l->colorType = PNG_COLOR_TYPE_GRAY;
      l->rowBytes = (size_t(page->dwWidth) + 7) / 8;
      break;
    case PAGE_PALETTE:
      l->colorType = PNG_COLOR_TYPE_PALETTE;
      l->rowBytes = page->dwWidth;
      break;
    case PAGE_GREY:
      l->colorType = PNG_COLOR_TYPE_GRAY;
      l->rowBytes = page->dwWidth;
      l->adaptive = true;
      break;
    case PAGE_RGB:
      l->colorType = PNG_COLOR_TYPE_RGB;
      l->rowBytes = size_t(page->dwWidth) * 3;
      l->bpp = 3;
      l->adaptive = true;
      break;
    default: return false;
  }
  return l->rowBytes <= page->dwStride;
}

// ---- filtering ----

inline size_t png_Cost(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t png_Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The four filtered forms of row bytes [from, to) and the sums of their costs.
struct PngCandidates {
  uint8_t *sub, *up, *avg, *paeth;
  size_t sNone = 0, sSub = 0, sUp = 0, sAvg = 0, sPaeth = 0;
};

void png_FilterScalar(const uint8_t* row, const uint8_t* prev, size_t from, size_t to, unsigned bpp,
                      PngCandidates* f) {
  for (size_t i = from; i < to; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
    f->sub[i] = uint8_t(row[i] - a);
    f->up[i] = uint8_t(row[i] - b);
    f->avg[i] = uint8_t(row[i] - ((a + b) >> 1));
    f->paeth[i] = uint8_t(row[i] - png_Paeth(a, b, c));
    f->sNone += png_Cost(row[i]);
    f->sSub += png_Cost(f->sub[i]);
    f->sUp += png_Cost(f->up[i]);
    f->sAvg += png_Cost(f->avg[i]);
    f->sPaeth += png_Cost(f->paeth[i]);
  }
}

#if defined(__SSE2__)
inline __m128i png_Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void png_Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// The bytes' costs (magnitudes as signed bytes) summed into two 64-bit lanes.
inline __m128i png_CostSum(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}
inline __m128i png_Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
// The Paeth predictor of eight pixels' bytes in 16-bit lanes.
inline __m128i png_Paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i p1 = _mm_sub_epi16(b, c), p2 = _mm_sub_epi16(a, c);
  const __m128i pa = png_Abs16(p1), pb = png_Abs16(p2), pc = png_Abs16(_mm_add_epi16(p1, p2));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
  return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
}
inline uint64_t png_Lanes(__m128i v) {
  alignas(16) uint64_t lane[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), v);
  return lane[0] + lane[1];
}

// Sixteen bytes at a time from byte bpp on; returns where the scalar tail starts.
size_t png_FilterWide(const uint8_t* row, const uint8_t* prev, size_t n, unsigned bpp, PngCandidates* f) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  __m128i sNone = zero, sSub = zero, sUp = zero, sAvg = zero, sPaeth = zero;
  size_t i = bpp;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = png_Load(row + i), a = png_Load(row + i - bpp), b = png_Load(prev + i),
                  c = png_Load(prev + i - bpp);
    const __m128i sub = _mm_sub_epi8(x, a), up = _mm_sub_epi8(x, b);
    // (a + b) >> 1: the rounded-up mean less the carry of the odd sums
    const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    const __m128i avg = _mm_sub_epi8(x, mean);
    const __m128i lo = png_Paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i hi = png_Paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    const __m128i paeth = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
    png_Store(f->sub + i, sub);
    png_Store(f->up + i, up);
    png_Store(f->avg + i, avg);
    png_Store(f->paeth + i, paeth);
    sNone = _mm_add_epi64(sNone, png_CostSum(x));
    sSub = _mm_add_epi64(sSub, png_CostSum(sub));
    sUp = _mm_add_epi64(sUp, png_CostSum(up));
    sAvg = _mm_add_epi64(sAvg, png_CostSum(avg));
    sPaeth = _mm_add_epi64(sPaeth, png_CostSum(paeth));
  }
  f->sNone += png_Lanes(sNone);
  f->sSub += png_Lanes(sSub);
  f->sUp += png_Lanes(sUp);
  f->sAvg += png_Lanes(sAvg);
  f->sPaeth += png_Lanes(sPaeth);
  return i;
}
#else
size_t png_FilterWide(const uint8_t*, const uint8_t*, size_t, unsigned bpp, PngCandidates*) { return bpp; }
#endif

// Filters one row into out (type byte and n bytes) against the row above (zeros for the
// first row). Adaptive filtering takes the type whose bytes, read as signed, have the least
// sum of magnitudes, the earlier type on a tie, as libpng does; scratch holds 4 * n bytes.
void png_FilterRow(const uint8_t* row, const uint8_t* prev, size_t n, unsigned bpp, bool adaptive,
                   uint8_t* scratch, uint8_t* out) {
  if (!adaptive) {
    out[0] = PNG_FILTER_VALUE_NONE;
    std::memcpy(out + 1, row, n);
    return;
  }
  PngCandidates f{scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
  const size_t lead = bpp < n ? bpp : n;
  png_FilterScalar(row, prev, 0, lead, bpp, &f);
  const size_t tail = lead < n ? png_FilterWide(row, prev, n, bpp, &f) : n;
  png_FilterScalar(row, prev, tail, n, bpp, &f);
  const uint8_t* best = row;
  uint8_t type = PNG_FILTER_VALUE_NONE;
  size_t least = f.sNone;
  if (f.sSub < least) least = f.sSub, best = f.sub, type = PNG_FILTER_VALUE_SUB;
  if (f.sUp < least) least = f.sUp, best = f.up, type = PNG_FILTER_VALUE_UP;
  if (f.sAvg < least) least = f.sAvg, best = f.avg, type = PNG_FILTER_VALUE_AVG;
  if (f.sPaeth < least) least = f.sPaeth, best = f.paeth, type = PNG_FILTER_VALUE_PAETH;
  out[0] = type;
  std::memcpy(out + 1, best, n);
}

// ---- coding in bands ----

// A malloc'ed byte buffer that grows as zlib fills it.
struct PngBuffer {
  uint8_t* data = nullptr;
  size_t size = 0, cap = 0;
};

bool png_Reserve(PngBuffer* b, size_t room) {
  if (b->cap - b->size >= room) return true;
  size_t cap = b->cap ? b->cap : 64 * 1024;
  while (cap - b->size < room) cap *= 2;
  auto* p = static_cast<uint8_t*>(std::realloc(b->data, cap));
  if (!p) return false;
  b->data = p;
  b->cap = cap;
  return true;
}

struct PngBand {
  uint32_t first = 0, end = 0;  // rows [first, end)
  bool last = false;            // the band that ends the stream
  PngBuffer out;                // raw deflate data
  uLong adler = 1;              // Adler-32 of the filtered bytes
  uint64_t length = 0;          // number of filtered bytes
  const char* failure = nullptr;
};

// Runs deflate over the input it holds with the given flush; the output grows as needed.
bool png_Deflate(z_stream* z, PngBuffer* out, int flush) {
  for (;;) {
    if (!png_Reserve(out, 16 * 1024)) return false;
    z->next_out = out->data + out->size;
    z->avail_out = uInt(out->cap - out->size);
    const int rc = deflate(z, flush);
    out->size = out->cap - z->avail_out;
    if (rc == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
    } else if (z->avail_in == 0 && z->avail_out != 0) {
      return true;
    }
  }
}

// Filters the last band whole and deflates it through libdeflate, ending the stream.
void png_CodeLastBand(const PageImage* page, const PngLayout* l, PngBand* band) {
  const size_t n = l->rowBytes, line = n + 1;
  std::vector<uint8_t> filtered, out;
  auto* scratch = new (std::nothrow) uint8_t[4 * n];
  auto* zeros = new (std::nothrow) uint8_t[n]();
  try {
    filtered.resize(line * (band->end - band->first));
  } catch (const std::bad_alloc&) {
    band->failure = "out of memory";
  }
  if (!scratch || !zeros) band->failure = "out of memory";
  const uint8_t* pixels = page->pPixels;
  const size_t stride = page->dwStride;
  for (uint32_t r = band->first; !band->failure && r < band->end; ++r) {
    const uint8_t* prev = r ? pixels + size_t(r - 1) * stride : zeros;
    png_FilterRow(pixels + size_t(r) * stride, prev, n, l->bpp, l->adaptive, scratch,
                  &filtered[size_t(r - band->first) * line]);
  }
  delete[] scratch;
  delete[] zeros;
  if (band->failure) return;
  band->adler = adler32_z(band->adler, filtered.data(), filtered.size());
  band->length = filtered.size();
  if (!dfl_Raw(filtered.data(), filtered.size(), out) || !png_Reserve(&band->out, out.size())) {
    band->failure = "libdeflate failed or memory ran out";
    return;
  }
  std::memcpy(band->out.data, out.data(), out.size());
  band->out.size = out.size();
}

// Filters and deflates one band; the row above the band is its first row's filter reference.
void png_CodeBand(const PageImage* page, const PngLayout* l, PngBand* band) {
  if (band->last) {
    png_CodeLastBand(page, l, band);
    return;
  }
  if (band->first == band->end) return;  // nothing: the stream is the last band's alone
  const size_t n = l->rowBytes, line = n + 1;
  const size_t batchRows = line >= kBatchBytes ? 1 : kBatchBytes / line;
  auto* batch = new (std::nothrow) uint8_t[batchRows * line];
  auto* scratch = new (std::nothrow) uint8_t[4 * n];
  auto* zeros = new (std::nothrow) uint8_t[n]();
  z_stream z{};
  const int strategy = l->adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
  bool zOpen = false;
  if (!batch || !scratch || !zeros) {
    band->failure = "out of memory";
  } else if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
    band->failure = "zlib cannot start";
  } else {
    zOpen = true;
  }
  const uint8_t* pixels = page->pPixels;
  const size_t stride = page->dwStride;
  for (uint32_t r = band->first; !band->failure && r < band->end;) {
    size_t k = 0;
    for (; k < batchRows && r < band->end; ++k, ++r) {
      const uint8_t* prev = r ? pixels + size_t(r - 1) * stride : zeros;
      png_FilterRow(pixels + size_t(r) * stride, prev, n, l->bpp, l->adaptive, scratch, batch + k * line);
    }
    band->adler = adler32(band->adler, batch, uInt(k * line));
    band->length += k * line;
    z.next_in = batch;
    z.avail_in = uInt(k * line);
    const int flush = r < band->end ? Z_NO_FLUSH : band->last ? Z_FINISH : Z_SYNC_FLUSH;
    if (!png_Deflate(&z, &band->out, flush)) band->failure = "zlib failed or memory ran out";
  }
  if (zOpen) deflateEnd(&z);
  delete[] batch;
  delete[] scratch;
  delete[] zeros;
}

// The zlib stream of a page's rows: header, the bands' deflate data, Adler-32.
struct PngIdat {
  PngBand upper, lower;
  // deflate with a 32K window at the default level; as a 16-bit number a multiple of 31
  uint8_t header[2] = {0x78, 0x9C};
  uint8_t trailer[4] = {};
};

bool png_UsesBands(const PageImage* page, const PngLayout* l) {
  return page->dwHeight >= kBandMinRows && uint64_t(l->rowBytes + 1) * page->dwHeight >= kBandMinBytes;
}

// Codes the two bands, the upper one on a second thread when that is worth it; without a
// second thread the lower band is the whole page.
bool png_CodeBands(const PageImage* page, const PngLayout* l, PngIdat* idat, const char** failure) {
  const uint64_t bytes = uint64_t(l->rowBytes) * page->dwHeight;
  const uint32_t mid = par_WorthSecondThread(PAR_PNG, bytes) ? uint32_t(uint64_t(page->dwHeight) * kUpperBandPercent / 100) : 0;
  idat->upper.first = 0;
  idat->upper.end = mid;
  idat->lower.first = mid;
  idat->lower.end = page->dwHeight;
  idat->lower.last = true;
  par_RunTwo(
      PAR_PNG, mid ? bytes : 0, [&] { png_CodeBand(page, l, &idat->lower); },
      [&] { png_CodeBand(page, l, &idat->upper); });
  *failure = idat->upper.failure ? idat->upper.failure : idat->lower.failure;
  if (*failure) return false;
  const uLong adler = adler32_combine(idat->upper.adler, idat->lower.adler, z_off_t(idat->lower.length));
  for (int i = 0; i < 4; ++i) idat->trailer[i] = uint8_t(adler >> (24 - 8 * i));
  return true;
}

void png_FreeBands(PngIdat* idat) {
  std::free(idat->upper.out.data);
  std::free(idat->lower.out.data);
}

// ---- the file through libpng ----

struct PngContext {
  FileSink file;
  std::vector<uint8_t>* memory = nullptr;  // the bytes go here instead of the file
  char reason[256] = {};  // why the file could not be written
};

// A libpng error ends the file: its text becomes the reason, and control returns to the
// recovery point of png_WriteFile.
void png_OnError(png_structp png, png_const_charp msg) {
  auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
  if (ctx && msg != ctx->reason) std::snprintf(ctx->reason, sizeof ctx->reason, "libpng: %s", msg);
  png_longjmp(png, 1);
}

void png_OnWarning(png_structp, png_const_charp msg) { log_Srv(u"PNG warning: %s", msg); }

void png_OnWrite(png_structp png, png_bytep data, size_t len) {
  auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
  if (ctx->memory) {
    ctx->memory->insert(ctx->memory->end(), data, data + len);
    return;
  }
  if (!ctx->file.Write(data, len)) {
    std::snprintf(ctx->reason, sizeof ctx->reason, "%s", ctx->file.Reason().c_str());
    png_error(png, ctx->reason);
  }
}

void png_OnFlush(png_structp) {}

void png_WriteChunks(png_structp png, const png_byte* name, const uint8_t* data, size_t len) {
  for (size_t at = 0; at < len; at += kIdatChunk)
    png_write_chunk(png, name, data + at, len - at < kIdatChunk ? len - at : kIdatChunk);
}

// Writes the PNG file. With idat, its stream goes out as IDAT chunks and IEND follows as a
// chunk of its own (libpng's png_write_end refuses a file whose IDATs it did not code);
// without, libpng codes the rows. No C++ object lives in this frame: libpng errors return
// to it by longjmp.
bool png_WriteFile(PngContext* ctx, const PageImage* page, const PngLayout* l, const PngIdat* idat) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, ctx, png_OnError, png_OnWarning);
  if (!png) {
    log_Srv(u"!png_prt");
    std::snprintf(ctx->reason, sizeof ctx->reason, "libpng cannot start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(ctx->reason, sizeof ctx->reason, "libpng cannot start");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, ctx, png_OnWrite, png_OnFlush);
  png_set_IHDR(png, info, page->dwWidth, page->dwHeight, l->bitDepth, l->colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (l->colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = {page->red[i], page->green[i], page->blue[i]};
    png_set_PLTE(png, info, palette, 256);
  }
  if (page->nXDpi > 0 && page->nYDpi > 0)
    png_set_pHYs(png, info, png_PixelsPerMetre(page->nXDpi), png_PixelsPerMetre(page->nYDpi),
                 PNG_RESOLUTION_METER);
  png_write_info(png, info);
  if (idat) {
    static const png_byte kIDAT[5] = {'I', 'D', 'A', 'T', 0};
    static const png_byte kIEND[5] = {'I', 'E', 'N', 'D', 0};
    // one chunk of its own for the header keeps the band data unsplit and uncopied
    png_write_chunk(png, kIDAT, idat->header, sizeof idat->header);
    png_WriteChunks(png, kIDAT, idat->upper.out.data, idat->upper.out.size);
    png_WriteChunks(png, kIDAT, idat->lower.out.data, idat->lower.out.size);
    png_write_chunk(png, kIDAT, idat->trailer, sizeof idat->trailer);
    png_write_chunk(png, kIEND, nullptr, 0);
  } else {
    for (uint32_t r = 0; r < page->dwHeight; ++r) png_write_row(png, page->pPixels + size_t(r) * page->dwStride);
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool PNG_SavePage(PrinterConfig*, PageImage* page, const char16_t* path) {
  PngLayout layout;
  if (!page || !png_Layout(page, &layout)) {
    log_Srv(u"PNG_SavePage: %s not written: the page (kind %d, %d x %d, %d bytes per row) cannot be read",
            path, page ? page->nKind : 0u, page ? page->dwWidth : 0u, page ? page->dwHeight : 0u,
            page ? page->dwStride : 0u);
    return false;
  }
  PngContext ctx;
  if (!ctx.file.OpenNew(path)) {
    log_Srv(u"PNG_SavePage: cannot create %s: %s", path, ctx.file.Reason());
    job_NoteWriteFailure(path, ctx.file.Reason());
    return false;
  }
  PngIdat idat;
  bool ok = true;
  const bool bands = png_UsesBands(page, &layout);
  if (bands) {
    const char* failure = nullptr;
    ok = png_CodeBands(page, &layout, &idat, &failure);
    if (!ok) std::snprintf(ctx.reason, sizeof ctx.reason, "%s", failure);
  }
  ok = ok && png_WriteFile(&ctx, page, &layout, bands ? &idat : nullptr);
  png_FreeBands(&idat);
  // the file takes its name only when it is whole
  if (!ctx.file.Finish(ok)) {
    if (ok) std::snprintf(ctx.reason, sizeof ctx.reason, "%s", ctx.file.Reason().c_str());
    ok = false;
    log_Srv(u"PNG_SavePage: %s not written, the partial file is removed: %s", path, ctx.reason);
    job_NoteWriteFailure(path, ctx.reason);
  }
  return ok;
}

bool PNG_Encode(const PageImage* page, std::vector<uint8_t>* out) {
  PngLayout layout;
  if (!page || !out || !png_Layout(page, &layout)) return false;
  PngContext ctx;
  ctx.memory = out;
  out->clear();
  PngIdat idat;
  const bool bands = png_UsesBands(page, &layout);
  const char* failure = nullptr;
  bool ok = !bands || png_CodeBands(page, &layout, &idat, &failure);
  ok = ok && png_WriteFile(&ctx, page, &layout, bands ? &idat : nullptr);
  png_FreeBands(&idat);
  return ok;
}
