// The format sub-pages of the Image page, in writer-identifier order (BMP, TIFF, GIF, PNG,
// PDF, JPEG, JPEG 2000), and the fax options dialog of the TIFF sub-page.
#pragma once

#include <vector>

#include "sheet.h"

// The Image page's status line, which the sub-pages write to.
constexpr int IMGFMT_STATUS_LINE = 1149;

std::vector<SubPageEntry> imgfmt_SubPageTable();
