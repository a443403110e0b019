// What the Image page, its format sub-pages and the Processing sub-page share: the page size
// in pixels of the job's form and resolution, and the summary line that shows it.
#pragma once

#include <QString>
#include <cstdint>

#include "sheet.h"

struct ImagePagePixels {
  int32_t xdpi = 0, ydpi = 0;
  uint32_t width = 0, height = 0;  // 0 when the form's size is not known
};

// The form's size in thousandths of a millimetre (portrait); false for a form not known.
bool img_FormSize(const QString& form, uint32_t* width, uint32_t* height);
// The page size of the sheet's form at its resolution: the width rounded up to a multiple of 4
// pixels on a colour printer and of 32 otherwise, as pages are captured.
ImagePagePixels img_PagePixels(const SheetData& sheet);
// The texts of the image and processing pages by their numbers (status lines, list entries).
QString img_Text(int id);

// "A4, 300 x 300 DPI, 2480 x 3508 pixels"
QString img_SummaryText(const SheetData& sheet, const ImagePagePixels& px);
