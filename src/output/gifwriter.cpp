// The GIF writer: one image per file with a global colour table, LZW-compressed with
// variable-length codes of up to 12 bits (GIF87a; GIF89a when a transparent index is
// given), optionally in the four-pass interlaced row order.
#include "output/gifwriter.h"

#include <cstdint>
#include <cstring>
#include <system_error>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "platform/filesink.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

constexpr int kHashSize = 5003;  // prime, about 80% occupancy at 4096 codes
constexpr int kHashShift = 4;    // 5003 doubled 4 times reaches 65536: first probe pixel << 4
constexpr int kMaxBits = 12;
constexpr int kMaxMaxCode = 1 << kMaxBits;  // codes stay below this
constexpr int kBlockMax = 254;              // bytes of data per sub-block

// Bytes out to the sink; stops at the first failed write.
struct GifSink {
  ByteSink& sink;
  bool err = false;
  void Put(const void* p, size_t n) {
    if (err || !n) return;
    if (!sink.Write(p, n)) err = true;
  }
  void Byte(int b) {
    const uint8_t c = uint8_t(b);
    Put(&c, 1);
  }
  void Word(int v) {
    Byte(v & 0xFF);
    Byte((v >> 8) & 0xFF);
  }
};

// The pixels in the order the image data carries them: x across the row, rows top to
// bottom, or the interlaced passes (rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...).
struct GifPixels {
  const PageImage* page;
  uint32_t width, height;
  bool interlaced;
  uint32_t x = 0, y = 0;
  int pass = 0;
  uint64_t left;

  GifPixels(const PageImage* p, uint32_t w, uint32_t h, bool il)
      : page(p), width(w), height(h), interlaced(il), left(uint64_t(w) * h) {}

  uint8_t Value() const {
    if (!page || !page->pPixels) return 0;
    const uint8_t* row = page->pPixels + size_t(y) * page->dwStride;
    switch (page->nKind) {
      case PAGE_BW: return uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1);
      case PAGE_PALETTE:
      case PAGE_GREY: return row[x];
      default: return 0;
    }
  }

  void NextRow() {
    x = 0;
    if (!interlaced) {
      ++y;
      return;
    }
    static const uint32_t kStart[4] = {0, 4, 2, 1};
    static const uint32_t kStep[4] = {8, 8, 4, 2};
    y += kStep[pass];
    while (y >= height && pass < 3) y = kStart[++pass];  // a pass below the image is skipped
  }

  // The next pixel, or -1 once width x height pixels were read.
  int Next() {
    if (!left) return -1;
    --left;
    const int v = Value();
    if (++x == width) NextRow();
    return v;
  }
};

// The LZW coder with an open-addressing hash table of (prefix, pixel) pairs.
struct GifLzw {
  GifSink* out;
  int32_t htab[kHashSize];
  uint16_t codetab[kHashSize];
  int initBits, nBits, maxCode, freeEnt, clearCode, eofCode;
  bool clearFlag = false;
  uint32_t acc = 0;
  int accBits = 0;
  uint8_t block[kBlockMax];
  int blockLen = 0;

  static int MaxCode(int bits) { return (1 << bits) - 1; }

  void FlushBlock() {
    if (!blockLen) return;
    out->Byte(blockLen);
    out->Put(block, size_t(blockLen));
    blockLen = 0;
  }
  void Char(uint8_t c) {
    block[blockLen++] = c;
    if (blockLen >= kBlockMax) FlushBlock();
  }

  // Codes are packed least significant bit first. After each code the width returns to
  // the initial one after a clear, or grows once the next free code no longer fits.
  void Output(int code) {
    acc |= uint32_t(code) << accBits;
    accBits += nBits;
    while (accBits >= 8) {
      Char(uint8_t(acc & 0xFF));
      acc >>= 8;
      accBits -= 8;
    }
    if (freeEnt > maxCode || clearFlag) {
      if (clearFlag) {
        nBits = initBits;
        maxCode = MaxCode(nBits);
        clearFlag = false;
      } else {
        ++nBits;
        maxCode = nBits == kMaxBits ? kMaxMaxCode : MaxCode(nBits);
      }
    }
    if (code == eofCode) {
      while (accBits > 0) {
        Char(uint8_t(acc & 0xFF));
        acc >>= 8;
        accBits -= 8;
      }
      accBits = 0;
      FlushBlock();
    }
  }

  void ClearHash() {
    for (int i = 0; i < kHashSize; ++i) htab[i] = -1;
  }

  void ClearBlock() {
    ClearHash();
    freeEnt = clearCode + 2;
    clearFlag = true;
    Output(clearCode);
  }

  void Compress(int minCodeSize, GifPixels* px) {
    initBits = minCodeSize + 1;
    nBits = initBits;
    maxCode = MaxCode(nBits);
    clearCode = 1 << minCodeSize;
    eofCode = clearCode + 1;
    freeEnt = clearCode + 2;
    ClearHash();
    Output(clearCode);
    int ent = px->Next();
    if (ent < 0) ent = 0;
    for (int c; (c = px->Next()) >= 0 && !out->err;) {
      const int32_t fcode = (int32_t(c) << kMaxBits) + ent;
      int i = (c << kHashShift) ^ ent;
      if (htab[i] == fcode) {
        ent = codetab[i];
        continue;
      }
      if (htab[i] >= 0) {
        // occupied by another pair: probe downwards until the pair or a free slot
        const int disp = i == 0 ? 1 : kHashSize - i;
        bool found = false;
        do {
          if ((i -= disp) < 0) i += kHashSize;
          if (htab[i] == fcode) {
            found = true;
            break;
          }
        } while (htab[i] > 0);
        if (found) {
          ent = codetab[i];
          continue;
        }
      }
      Output(ent);
      ent = c;
      if (freeEnt < kMaxMaxCode) {
        codetab[i] = uint16_t(freeEnt++);
        htab[i] = fcode;
      } else {
        ClearBlock();
      }
    }
    Output(ent);
    Output(eofCode);
  }
};

}  // namespace

// Writes the whole GIF stream for width x height pixels of the page with a global colour
// table of 2^bitsPerPixel entries. A transparent index of 0 or more makes the file GIF89a
// with a graphic control extension. False when a write failed or the parameters cannot be
// coded (nothing is written then).
bool gif_Encode(ByteSink& sink, int width, int height, bool interlaced, int background,
                int transparent, int bitsPerPixel, const uint8_t* red, const uint8_t* green,
                const uint8_t* blue, const PageImage* page) {
  if (width < 1 || width > 0xFFFF || height < 1 || height > 0xFFFF || bitsPerPixel < 1 ||
      bitsPerPixel > 8 || transparent > 255)
    return false;
  GifSink out{sink};
  out.Put(transparent >= 0 ? "GIF89a" : "GIF87a", 6);
  // logical screen descriptor
  out.Word(width);
  out.Word(height);
  out.Byte(0x80 | ((bitsPerPixel - 1) << 4) | (bitsPerPixel - 1));
  out.Byte(background);
  out.Byte(0);
  // global colour table
  for (int i = 0; i < (1 << bitsPerPixel); ++i) {
    const uint8_t rgb[3] = {red[i], green[i], blue[i]};
    out.Put(rgb, 3);
  }
  if (transparent >= 0) {
    const uint8_t gce[8] = {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0};
    out.Put(gce, sizeof gce);
  }
  // image descriptor
  out.Byte(0x2C);
  out.Word(0);
  out.Word(0);
  out.Word(width);
  out.Word(height);
  out.Byte(interlaced ? 0x40 : 0);
  const int minCodeSize = bitsPerPixel < 2 ? 2 : bitsPerPixel;
  out.Byte(minCodeSize);
  static_assert(sizeof(GifLzw) < 64 * 1024, "the coder lives on the stack");
  GifLzw lzw;
  lzw.out = &out;
  GifPixels px(page, uint32_t(width), uint32_t(height), interlaced);
  lzw.Compress(minCodeSize, &px);
  out.Byte(0);     // block terminator
  out.Byte(0x3B);  // trailer
  return !out.err;
}

bool GIF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path) {
  // Rows must hold the pixels read from them; GIF sizes are 16 bits; 24-bit pages have no
  // GIF form.
  const uint64_t rowBytes = page->nKind == PAGE_BW ? (uint64_t(page->dwWidth) + 7) / 8
                                                   : uint64_t(page->dwWidth);
  const bool indexed =
      page->nKind == PAGE_BW || page->nKind == PAGE_PALETTE || page->nKind == PAGE_GREY;
  if (!indexed || !page->pPixels || page->dwWidth < 1 || page->dwWidth > 0xFFFF ||
      page->dwHeight < 1 || page->dwHeight > 0xFFFF || rowBytes > page->dwStride) {
    log_Srv(u"GIF_SavePage: cannot write a %u x %u page of kind %u with stride %u to %s",
            page->dwWidth, page->dwHeight, page->nKind, page->dwStride, path);
    return false;
  }
  FileSink file;
  if (!file.OpenNew(path)) {
    log_Srv(u"GIF_SavePage: cannot create %s: %s", path, file.Reason());
    job_NoteWriteFailure(path, file.Reason());
    return false;
  }
  log_Srv(u"pKelCfg->b_Interleaved=%d", cfg->b_Interleaved);

  // The colour table: black and white for a 1-bit page, the grey ramp for a grey page,
  // the page's palette for a palette page.
  uint8_t ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
  static const uint8_t kBlackWhite[2] = {0, 255};
  const uint8_t *red = page->red, *green = page->green, *blue = page->blue;
  int bitsPerPixel = 8;
  if (page->nKind == PAGE_BW) {
    red = green = blue = kBlackWhite;
    bitsPerPixel = 1;
  } else if (page->nKind == PAGE_GREY) {
    red = green = blue = ramp;
  }

  if (!gif_Encode(file, int(page->dwWidth), int(page->dwHeight), cfg->b_Interleaved != 0, 0, -1,
                  bitsPerPixel, red, green, blue, page))
    file.Fail(std::make_error_code(std::errc::invalid_argument).message());
  // a partial file would look like a finished picture: it goes
  if (file.Finish(true)) return true;
  job_NoteWriteFailure(path, file.Reason());
  if (file.RemoveError().empty())
    log_Srv(u"GIF_SavePage: cannot write %s: %s; the partial file is removed", path,
            file.Reason());
  else
    log_Srv(u"GIF_SavePage: cannot write %s: %s; the partial file cannot be removed: %s", path,
            file.Reason(), file.RemoveError());
  return false;
}
