#include "output/jpegcodec.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

#include "common/parallel.h"
#include "settings/log.h"

namespace {

struct ErrorMgr {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnError(j_common_ptr c) {
  char msg[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, msg);
  log_Srv(u"JPEG encoder: %s", msg);
  std::longjmp(reinterpret_cast<ErrorMgr*>(c->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

// Codes rows [first, first + rows) as a JPEG of its own into a malloc'ed buffer; with
// restartRows each row of MCUs ends with a restart marker. Keeps no C++ objects alive across
// the codec, whose errors return by longjmp.
bool EncodePart(const uint8_t* pixels, size_t stride, const JpegParams& p, uint32_t first, uint32_t rows,
                bool restartRows, bool headers, unsigned char** buf, unsigned long* size) {
  jpeg_compress_struct c;
  ErrorMgr err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = Silent;
  *buf = nullptr;
  *size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(*buf);
    *buf = nullptr;
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buf, size);
  c.image_width = p.width;
  c.image_height = rows;
  c.input_components = p.components;
  c.in_color_space = p.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, p.quality < 0 ? 0 : p.quality > 100 ? 100 : p.quality, TRUE);
  if (p.components == 3) {
    c.comp_info[0].h_samp_factor = p.lumaH;
    c.comp_info[0].v_samp_factor = p.lumaV;
  }
  c.write_JFIF_header = p.bJfif && headers ? TRUE : FALSE;
  if (p.bJfif) {
    c.density_unit = 1;
    c.X_density = p.xDensity;
    c.Y_density = p.yDensity;
  }
  if (restartRows) c.restart_in_rows = 1;
  jpeg_start_compress(&c, TRUE);
  if (headers && p.comment && p.commentLen)
    jpeg_write_marker(&c, JPEG_COM, p.comment, unsigned(p.commentLen));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(first + c.next_scanline) * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// Where the coded data of a stream starts: just after its start-of-scan segment.
size_t ScanStart(const unsigned char* d, unsigned long n) {
  size_t i = 2;  // after SOI
  while (i + 4 <= n && d[i] == 0xFF) {
    const unsigned marker = d[i + 1];
    const size_t len = (size_t(d[i + 2]) << 8) | d[i + 3];
    if (marker == 0xDA) return i + 2 + len;
    i += 2 + len;
  }
  return 0;
}

}  // namespace

bool jpg_Encode(const uint8_t* rows, size_t stride, const JpegParams& p, std::vector<uint8_t>& out, bool allowBands) {
  const uint32_t mcuRows = p.components == 3 ? uint32_t(8 * p.lumaV) : 8;
  const bool split = allowBands && p.height >= 32 * mcuRows && p.width >= 64;
  if (!split) {
    unsigned char* buf;
    unsigned long size;
    if (!EncodePart(rows, stride, p, 0, p.height, false, true, &buf, &size)) return false;
    out.insert(out.end(), buf, buf + size);
    std::free(buf);
    return true;
  }
  // the upper band ends on a row of MCUs
  const uint32_t mid = (p.height / 2) / mcuRows * mcuRows;
  unsigned char *topBuf = nullptr, *botBuf = nullptr;
  unsigned long topSize = 0, botSize = 0;
  bool topOk = false, botOk = false;
  par_RunTwo(
      PAR_JPEG, uint64_t(p.height) * stride, [&] { topOk = EncodePart(rows, stride, p, 0, mid, true, true, &topBuf, &topSize); },
      [&] { botOk = EncodePart(rows, stride, p, mid, p.height - mid, true, false, &botBuf, &botSize); });
  bool ok = topOk && botOk;
  const size_t topScan = ok ? ScanStart(topBuf, topSize) : 0, botScan = ok ? ScanStart(botBuf, botSize) : 0;
  ok = ok && topScan && botScan && topSize >= topScan + 2 && botSize >= botScan + 2;
  if (ok) {
    const size_t base = out.size();
    out.insert(out.end(), topBuf, topBuf + topSize - 2);  // all but EOI
    // the frame covers the whole height
    for (size_t i = base + 2; i + 9 < out.size() && i < base + topScan;) {
      if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC1)) {
        out[i + 5] = uint8_t(p.height >> 8);
        out[i + 6] = uint8_t(p.height);
        break;
      }
      i += 2 + ((size_t(out[i + 2]) << 8) | out[i + 3]);
    }
    // the upper band's intervals are its rows of MCUs; the marker after its last one
    // continues the cycle, and the lower band's markers follow on
    const unsigned intervals = mid / mcuRows;
    out.push_back(0xFF);
    out.push_back(uint8_t(0xD0 + (intervals - 1) % 8));
    for (size_t i = botScan; i < botSize - 2; ++i) {
      uint8_t b = botBuf[i];
      out.push_back(b);
      if (b == 0xFF && i + 1 < botSize - 2) {
        uint8_t m = botBuf[++i];
        if (m >= 0xD0 && m <= 0xD7) m = uint8_t(0xD0 + (m - 0xD0 + intervals) % 8);
        out.push_back(m);
      }
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
  }
  std::free(topBuf);
  std::free(botBuf);
  return ok;
}
