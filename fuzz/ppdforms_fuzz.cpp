// Random bytes as a PPD's text: the page sizes read from it are whole forms with their
// imageable area inside the sheet, and the sizes shown in each unit stay short.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/paperforms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const PaperForm& f : paper_ParsePpd(text)) {
    if (f.strName.empty() || f.strName.size() > PAPER_NAME_MAX || f.dwFlags != FORM_PRINTER) __builtin_trap();
    if (f.cx <= 0 || f.cy <= 0 || f.cx > PAPER_SIDE_MAX || f.cy > PAPER_SIDE_MAX) __builtin_trap();
    if (f.left < 0 || f.top < 0 || f.right <= f.left || f.bottom <= f.top || f.right > f.cx || f.bottom > f.cy)
      __builtin_trap();
    for (int32_t unit = 0; unit < 3; ++unit)
      if (paper_SizeText(f.cx, unit, 1200, true).size() > 16) __builtin_trap();
  }
  return 0;
}
