/*
 * Decodes a BMP file held in memory into a BmpImage. bmp_Decode checks the headers, size, depth
 * and compression, sets up the channel masks and the palette, then allocates a zeroed pixel buffer
 * and passes it to DecodeRows for uncompressed data or to DecodeRle for RLE8 and RLE4. Both
 * decoders write the top row first whatever the file's row order, so bmp_Pixel can index by y *
 * width. On any refusal the output is reset, so a partly decoded image is never returned.
 * bmp_ReadFile only loads the bytes and hands them on.
 */
#include "processing/bmpread.h"

#include <bit>
#include <cstring>
#include <vector>

#include "common/str.h"
#include "platform/fs.h"

namespace {

constexpr size_t kFileHeader = 14;

// BMP stores its integers little-endian; these read them byte by byte, so the host's byte order
// and the pointer's alignment do not matter.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Returns false so that callers can write return Refuse(...); reason may be null, and then the
// text is dropped.
bool Refuse(std::u16string* reason, std::u16string text) {
  if (reason) *reason = std::move(text);
  return false;
}

// One colour channel of a 16- or 32-bit pixel, given by its mask.
struct Channel {
  int shift = 0;
  int bits = 0;  // contiguous mask bits from shift
};

// Only the lowest run of set bits counts: mask 0x07E0 gives shift 5 and bits 6. A zero mask leaves
// bits 0, and Extract then reads the channel as 0.
Channel MakeChannel(uint32_t mask) {
  Channel c;
  if (!mask) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::countr_one(mask >> c.shift);
  return c;
}

// Scales a channel to 8 bits. Wider channels keep their top 8 bits; narrower ones are stretched so
// that their full value maps to 255, e.g. 5-bit value 16 gives 16 * 255 / 31 = 131.
uint8_t Extract(const Channel& c, uint32_t v) {
  if (!c.bits) return 0;
  const uint64_t max = (uint64_t(1) << c.bits) - 1;
  const uint64_t x = (uint64_t(v) >> c.shift) & max;
  if (c.bits >= 8) return uint8_t(x >> (c.bits - 8));
  return uint8_t(x * 255 / max);
}

struct Layout {
  uint32_t width = 0, height = 0;
  bool topDown = false;
  uint16_t bpp = 0;
  uint32_t compression = BMP_RGB;
  Channel red, green, blue;
};

// Uncompressed rows (1 to 32 bits) into the image, which is already sized.
bool DecodeRows(const uint8_t* data, size_t len, size_t off, const Layout& l, BmpImage* img,
                std::u16string* reason) {
  // Each file row is padded to 4 bytes: width 3 at 24 bits is 72 bits, so (72 + 31) / 32 * 4 = 12
  // bytes. The 64-bit math keeps need from overflowing, and len - off cannot wrap because
  // bmp_Decode refused off >= len.
  const uint64_t stride = (uint64_t(l.width) * l.bpp + 31) / 32 * 4;
  const uint64_t need = stride * l.height;
  if (need > len - off)
    return Refuse(reason, str_Sprintf(u"pixel data past the end of the file (%llu bytes needed "
                                      u"at offset %llu, the file has %llu)",
                                      static_cast<unsigned long long>(need),
                                      static_cast<unsigned long long>(off),
                                      static_cast<unsigned long long>(len)));
  uint8_t* dst = img->pPixels.get();
  for (uint32_t r = 0; r < l.height; ++r) {
    const uint8_t* row = data + off + r * stride;
    // File rows run bottom-up unless the height was negative; y is the destination row counted
    // from the top.
    const uint32_t y = l.topDown ? r : l.height - 1 - r;
    uint8_t* d = dst + size_t(y) * l.width * (img->bIndexed ? 1 : 3);
    switch (l.bpp) {
      case 1:
        // The most significant bit is the leftmost pixel.
        for (uint32_t x = 0; x < l.width; ++x) d[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case 4:
        for (uint32_t x = 0; x < l.width; ++x)
          d[x] = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
        break;
      case 8:
        std::memcpy(d, row, l.width);
        break;
      case 24:
        for (uint32_t x = 0; x < l.width; ++x, d += 3) {
          // The file stores blue, green, red; the image keeps red, green, blue.
          d[0] = row[3 * x + 2];
          d[1] = row[3 * x + 1];
          d[2] = row[3 * x];
        }
        break;
      default: {  // 16 and 32 bits through the channel masks
        const unsigned bytes = l.bpp / 8u;
        for (uint32_t x = 0; x < l.width; ++x, d += 3) {
          const uint8_t* s = row + size_t(x) * bytes;
          const uint32_t v = bytes == 2 ? U16(s) : U32(s);
          d[0] = Extract(l.red, v);
          d[1] = Extract(l.green, v);
          d[2] = Extract(l.blue, v);
        }
      }
    }
  }
  return true;
}

// RLE8 and RLE4 data between off and end into the index image (pixels not coded stay 0).
bool DecodeRle(const uint8_t* data, size_t off, size_t end, const Layout& l, BmpImage* img,
               std::u16string* reason) {
  const bool four = l.compression == BMP_RLE4;
  uint8_t* dst = img->pPixels.get();
  uint64_t x = 0, y = 0;  // y counts file rows from the bottom
  // some writers let runs cover the row's padding; those pixels are dropped, runs past the
  // padding are refused
  const uint64_t rowLimit = (uint64_t(l.width) * l.bpp + 31) / 32 * 32 / l.bpp;
  auto put = [&](uint8_t v) {
    // y counts from the bottom, so rows are flipped here. Pixels past the width (padding) are
    // skipped, but x still advances.
    if (x < l.width) dst[size_t(l.height - 1 - y) * l.width + size_t(x)] = v;
    ++x;
  };
  size_t p = off;
  // Codes are byte pairs; a single trailing byte ends the loop and the data is refused below.
  while (end - p >= 2) {
    const uint8_t count = data[p], val = data[p + 1];
    p += 2;
    if (count > 0) {  // a run of one index (RLE4: two alternating indexes)
      // This check comes before the run, so put never writes a row past the image.
      if (y >= l.height) return Refuse(reason, u"RLE data past the last row");
      if (x + count > rowLimit)
        return Refuse(reason, str_Sprintf(u"RLE run past the end of row %llu",
                                          static_cast<unsigned long long>(y)));
      // An RLE4 run alternates the high and low nibbles of val.
      for (unsigned k = 0; k < count; ++k) put(four ? ((k & 1) ? val & 0x0F : val >> 4) : val);
      continue;
    }
    switch (val) {
      case 0:  // end of line
        x = 0;
        ++y;
        // y may equal the height after the last row's end of line, since the end-of-bitmap code
        // can still follow; any run there is refused by the checks above.
        if (y > l.height) return Refuse(reason, u"RLE end of line past the last row");
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // move right and up
        if (end - p < 2) return Refuse(reason, u"RLE data ends inside a delta code");
        x += data[p];
        y += data[p + 1];
        p += 2;
        if (x > rowLimit || y > l.height) return Refuse(reason, u"RLE delta moves past the image");
        break;
      }
      default: {  // absolute run of val indexes, padded to an even number of bytes
        // An RLE4 absolute run of val indexes takes (val + 1) / 2 bytes: 5 indexes take 3 bytes.
        const size_t bytes = four ? (val + 1u) / 2 : val;
        if (end - p < bytes) return Refuse(reason, u"RLE absolute run past the end of the data");
        if (y >= l.height) return Refuse(reason, u"RLE data past the last row");
        if (x + val > rowLimit)
          return Refuse(reason, str_Sprintf(u"RLE run past the end of row %llu",
                                            static_cast<unsigned long long>(y)));
        for (unsigned k = 0; k < val; ++k) {
          const uint8_t b = data[p + (four ? k / 2 : k)];
          put(four ? ((k & 1) ? b & 0x0F : b >> 4) : b);
        }
        p += bytes;
        // Absolute runs are padded to an even byte count; an odd count skips one pad byte unless
        // the data ends there.
        if ((bytes & 1) && p < end) ++p;
      }
    }
  }
  return Refuse(reason, u"RLE data ends without the end-of-bitmap code");
}

}  // namespace

bool bmp_Decode(const uint8_t* data, size_t len, BmpImage* out, std::u16string* reason) {
  *out = BmpImage{};
  // The 14-byte file header plus the 4-byte size field of the info header must be present before
  // anything is read.
  if (!data || len < kFileHeader + 4) return Refuse(reason, u"file too short for a BMP header");
  if (data[0] != 'B' || data[1] != 'M') return Refuse(reason, u"not a BMP file (no BM mark)");
  const uint32_t offBits = U32(data + 10);
  const uint32_t hdrSize = U32(data + 14);
  // A 12-byte header has 16-bit width and height, no compression field, and 3-byte palette
  // entries.
  const bool core = hdrSize == 12;
  if (!core && hdrSize != 40 && hdrSize != 52 && hdrSize != 56 && hdrSize != 64 &&
      hdrSize != 108 && hdrSize != 124)
    return Refuse(reason, str_Sprintf(u"unknown header size %u", hdrSize));
  // The whole info header must lie inside the file before any of its fields is read.
  if (hdrSize > len - kFileHeader) return Refuse(reason, u"header past the end of the file");
  const uint8_t* h = data + kFileHeader;

  Layout l;
  int64_t width, height;
  uint32_t clrUsed = 0;
  if (core) {
    width = U16(h + 4);
    height = U16(h + 6);
    l.bpp = U16(h + 10);
  } else {
    // These are signed; a negative height marks a top-down image.
    width = int32_t(U32(h + 4));
    height = int32_t(U32(h + 8));
    l.bpp = U16(h + 14);
    l.compression = U32(h + 16);
    clrUsed = U32(h + 32);
  }
  if (width <= 0) return Refuse(reason, str_Sprintf(u"width %lld", static_cast<long long>(width)));
  if (height == 0) return Refuse(reason, u"height 0");
  l.topDown = height < 0;
  if (l.topDown) height = -height;
  l.width = uint32_t(width);
  // Negating INT32_MIN gives 2^31, which is refused here.
  if (height > INT32_MAX) return Refuse(reason, u"height out of range");
  l.height = uint32_t(height);
  // The product is taken in 64 bits, so huge sizes cannot wrap past the limit.
  if (uint64_t(l.width) * l.height > BMP_MAX_PIXELS)
    return Refuse(reason, str_Sprintf(u"image of %u x %u pixels is too large", l.width, l.height));

  // depth and compression
  const bool rle = l.compression == BMP_RLE8 || l.compression == BMP_RLE4;
  bool valid;
  switch (l.compression) {
    case BMP_RGB: valid = l.bpp == 1 || l.bpp == 4 || l.bpp == 8 || l.bpp == 16 || l.bpp == 24 || l.bpp == 32; break;
    case BMP_RLE8: valid = l.bpp == 8; break;
    case BMP_RLE4: valid = l.bpp == 4; break;
    case BMP_BITFIELDS: valid = hdrSize != 64 && (l.bpp == 16 || l.bpp == 32); break;
    default: valid = false;
  }
  if (!valid)
    return Refuse(reason, str_Sprintf(u"%u bits per pixel with compression %u not supported", l.bpp,
                                      l.compression));
  // DecodeRle handles only bottom-up row order.
  if (rle && l.topDown) return Refuse(reason, u"top-down image with RLE compression");

  // channel masks of 16- and 32-bit pixels
  size_t tablesAt = kFileHeader + hdrSize;
  if (l.compression == BMP_BITFIELDS) {
    // Headers larger than 40 bytes hold the three masks at offset 40. A 40-byte header has them
    // after it, before the palette, so tablesAt moves past them.
    const uint8_t* m = h + 40;
    if (hdrSize == 40) {
      if (len - tablesAt < 12) return Refuse(reason, u"colour masks past the end of the file");
      m = data + tablesAt;
      tablesAt += 12;
    }
    l.red = MakeChannel(U32(m));
    l.green = MakeChannel(U32(m + 4));
    l.blue = MakeChannel(U32(m + 8));
  } else if (l.bpp == 16) {
    l.red = MakeChannel(0x7C00);
    l.green = MakeChannel(0x03E0);
    l.blue = MakeChannel(0x001F);
  } else if (l.bpp == 32) {
    l.red = MakeChannel(0x00FF0000);
    l.green = MakeChannel(0x0000FF00);
    l.blue = MakeChannel(0x000000FF);
  }

  // palette
  out->bIndexed = l.bpp <= 8;
  if (out->bIndexed) {
    if (clrUsed > 256) return Refuse(reason, str_Sprintf(u"palette of %u colours", clrUsed));
    // A count of 0 means the full palette: 8 bits gives 256 entries, 4 bits gives 16.
    const uint32_t colours = clrUsed ? clrUsed : 1u << l.bpp;
    const size_t entry = core ? 3 : 4;
    // Dividing instead of multiplying colours by entry avoids overflow.
    if ((len - tablesAt) / entry < colours)
      return Refuse(reason, u"palette past the end of the file");
    for (uint32_t i = 0; i < colours; ++i) {
      const uint8_t* e = data + tablesAt + i * entry;
      // Entries are stored blue, green, red; they are packed as red + green x 256 + blue x 65536,
      // as bmp_Pixel returns them.
      out->palette[i] = uint32_t(e[2]) | uint32_t(e[1]) << 8 | uint32_t(e[0]) << 16;
    }
    tablesAt += colours * entry;
  }

  // pixel data
  size_t off = offBits ? offBits : tablesAt;
  if (off < kFileHeader + hdrSize) return Refuse(reason, u"pixel data offset inside the header");
  if (off >= len) return Refuse(reason, u"pixel data offset past the end of the file");

  const size_t count = size_t(l.width) * l.height * (out->bIndexed ? 1 : 3);
  // The buffer is zeroed, so pixels that the RLE data never codes read as index 0.
  out->pPixels.reset(static_cast<uint8_t*>(std::calloc(count, 1)));
  if (!out->pPixels) return Refuse(reason, u"not enough memory for the image");
  out->dwWidth = l.width;
  out->dwHeight = l.height;
  out->nBitsPerPixel = l.bpp;
  out->dwCompression = l.compression;

  bool ok;
  if (rle) {
    // the coded size bounds the data when it lies inside the file; else the file's end does
    const uint32_t sizeImage = U32(h + 20);
    const size_t end = sizeImage && sizeImage <= len - off ? off + sizeImage : len;
    ok = DecodeRle(data, off, end, l, out, reason);
  } else {
    ok = DecodeRows(data, len, off, l, out, reason);
  }
  // Clears the image after a failed decode, so the caller never sees a half-filled buffer.
  if (!ok) *out = BmpImage{};
  return ok;
}

bool bmp_ReadFile(std::u16string_view path, BmpImage* out, std::u16string* reason) {
  std::vector<uint8_t> bytes;
  // On a read failure the output is cleared too, as bmp_Decode would do.
  if (!fs_ReadFile(path, bytes)) {
    *out = BmpImage{};
    return Refuse(reason, u"the file cannot be read");
  }
  return bmp_Decode(bytes.data(), bytes.size(), out, reason);
}
