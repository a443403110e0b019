// The TIFF writer (also the fax profile): one file per page, one multi-page file per job, or
// pages appended to an existing file.
#pragma once

struct PrinterConfig;
struct PageImage;

// START_DOC: closes a file left open by an earlier job; for a multi-page job opens the job's
// file ("a" for pagetype 2, else "w"). False when that file cannot be had.
bool TIFF_StartDoc(PrinterConfig* cfg, const char16_t* path);
// Writes one page: into the job's open file, or as a new file at path. A page that cannot be
// written into the job's file fails the file: no later page goes in, and it is not kept.
bool TIFF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
// END_DOC and cancellation: finishes and closes the job's file. False when it could not be
// written whole; it is then removed, and a file pages were added to stays as it was.
bool TIFF_EndDoc(PrinterConfig* cfg);
