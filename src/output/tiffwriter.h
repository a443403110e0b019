// The TIFF writer (also the fax profile): one file per page, one multi-page file per job, or
// pages appended to an existing file.
#pragma once

#include <cstdint>

struct PrinterConfig;
struct PageImage;

// START_DOC: closes a file left open by an earlier job; for a multi-page job opens the job's
// file ("a" for pagetype 2, else "w"). False when that file cannot be had.
bool TIFF_StartDoc(PrinterConfig* cfg, const char16_t* path);
// Writes one page: into the job's open file, or as a new file at path. A page that cannot be
// written into the job's file fails the file: no later page goes in, and it is not kept.
bool TIFF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
// The resolution the fax profile states for 1-bit pages (forcefaxdpi under G3 or G4 coding in
// a TIFF job): 204 x 196 (fine) or 204 x 98. False when pages state their own. Page
// processing brings a 1-bit page of a higher horizontal resolution down to it, so that the
// file's pixels, its fax width and the resolution it states agree.
bool TIFF_FaxResolution(const PrinterConfig* cfg, int32_t* xdpi, int32_t* ydpi);
// The standard fax row width a 1-bit row of that many pixels at that horizontal resolution
// is widened or cut to under adjustwidth.
uint32_t TIFF_FaxWidth(int32_t xdpi, uint32_t width);
// END_DOC (keep) and cancellation: finishes and closes the job's file. False when it could
// not be written whole; it is then removed, and a file pages were added to stays as it was.
// The file of a cancelled job, and a new file without a page, are dropped in the same way
// (fname_DropJobFile).
bool TIFF_EndDoc(PrinterConfig* cfg, bool keep = true);
