// Random bytes as a PDF document given to the printing side's renderer (trevnprint, the CUPS
// backend): it must refuse them with a reason, or lay out, render and read the text of its
// first pages, at a low resolution and a page limit that keep the fuzzer's memory small, and
// limits on images and rendering time that keep each input quick.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/pdfrender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kMaxBytes = 4u << 20;
  std::string why;
  PdfDocPtr doc = pdfr_Open(data, size, &why);
  if (!doc) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  const int pages = pdfr_PageCount(doc.get());
  if (pages < 1) __builtin_trap();
  for (int i = 0; i < pages && i < 3; ++i) {
    for (PdfColour colour : {PDFR_MONO, PDFR_COLOUR}) {
      PdfLayoutOptions o;
      o.xdpi = 20;
      o.ydpi = 15;
      o.colour = colour;
      o.limits.imagePixelsAtLeast = 1u << 20;
      o.limits.workMs = 2000;
      PdfPageLayout l;
      if (!pdfr_Layout(doc.get(), i, o, kMaxBytes, &l, &why)) {
        if (why.empty()) __builtin_trap();
        continue;
      }
      if (!l.width || !l.height || uint64_t(l.bytesPerLine) * l.height > kMaxBytes ||
          l.imageX + l.imageW > l.width || l.imageY + l.imageH > l.height)
        __builtin_trap();
      std::vector<uint8_t> band;
      const uint32_t rows = pdfr_BandRows(l, 64 << 10);
      for (uint32_t y = 0; y < l.height; y += rows) {
        const uint32_t n = rows < l.height - y ? rows : l.height - y;
        if (!pdfr_RenderBand(doc.get(), l, y, n, &band, &why)) {
          if (why.empty()) __builtin_trap();
          break;
        }
        if (band.size() != size_t(n) * l.bytesPerLine) __builtin_trap();
      }
      std::vector<PdfTextRun> runs;
      if (!pdfr_PageText(doc.get(), l, &runs, &why) && why.empty()) __builtin_trap();
      for (const PdfTextRun& r : runs)
        if (r.text.empty()) __builtin_trap();
    }
  }
  return 0;
}
