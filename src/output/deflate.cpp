/*
 * Deflates whole buffers with libdeflate and appends zlib or raw streams to the caller's vector.
 * Both entry points share one compressor per thread, made on first use.
 */
#include "output/deflate.h"

#include <libdeflate.h>

#include <new>

namespace {

// One compressor per thread, kept: allocating one costs more than deflating a small strip.
libdeflate_compressor* Compressor() {
  struct Holder {
    libdeflate_compressor* c = libdeflate_alloc_compressor(DFL_LEVEL);
    ~Holder() { libdeflate_free_compressor(c); }
  };
  thread_local Holder h;
  return h.c;
}

template <typename Bound, typename Compress>
bool Append(const uint8_t* in, size_t n, std::vector<uint8_t>& out, Bound bound, Compress compress) {
  libdeflate_compressor* c = Compressor();
  if (!c) return false;
  const size_t at = out.size();
  try {
    // Reserves the worst-case output size from bound, so compress cannot run out of room.
    out.resize(at + bound(c, n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t len = compress(c, in, n, out.data() + at, out.size() - at);
  // Cuts the reserve back to the written length. Because compress returns 0 on failure, out then
  // ends at its earlier size.
  out.resize(at + len);
  return len != 0;
}

}  // namespace

bool dfl_Zlib(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  return Append(in, n, out, libdeflate_zlib_compress_bound, libdeflate_zlib_compress);
}

bool dfl_Raw(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  return Append(in, n, out, libdeflate_deflate_compress_bound, libdeflate_deflate_compress);
}
