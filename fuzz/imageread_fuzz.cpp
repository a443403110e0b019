// Random bytes as an image file given to trevnprint (PBM, PGM, PPM or PNG, told by the first
// bytes): the readers must refuse them with a message naming the file, or decode them into a
// whole page, without reading outside the bytes and without a page larger than allowed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxBytes = 16u << 20;  // the page limit here, to keep the fuzzer's memory small
  RasterPage page;
  std::string error;
  if (!pnm_DecodeImage(data, size, "in", page, error, kMaxBytes)) {
    if (error.rfind("in: ", 0) != 0 || !page.rows.empty()) __builtin_trap();
    return 0;
  }
  const uint64_t stride = page.color ? uint64_t(page.width) * 3 : (uint64_t(page.width) + 7) / 8;
  if (page.width == 0 || page.height == 0 || page.bytesPerLine != stride ||
      page.rows.size() != stride * page.height || page.rows.size() > kMaxBytes)
    __builtin_trap();
  // the last byte of the page, and the page in 1-bit as trevnprint --mono makes it
  static volatile uint8_t sink;
  sink = page.rows.back();
  if (page.color && page.rows.size() <= (1u << 20)) {
    RasterPage mono = pnm_ToMono(page);
    if (mono.rows.size() != (uint64_t(page.width) + 7) / 8 * page.height) __builtin_trap();
  }
  return 0;
}
