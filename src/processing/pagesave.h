// Page saving: the configured format's writer (from the format registry) and the calls around
// each page it writes.
#pragma once

struct PrinterConfig;
struct PageImage;

// Starts the job for the configured format (a multi-page job opens its one file). False when
// the job's one file cannot be had: the job is lost.
bool Img_StartDoc(PrinterConfig* cfg, const char16_t* outputPath);
// Saves one processed page through the configured writer. False when the page could not be
// written: the job has failed (the reason is noted in the job's record).
bool Img_Save_Page(PrinterConfig* cfg, PageImage* page, const char16_t* outputPath);
// Ends the job for the configured format (a multi-page job closes its file; a cancelled job's
// file is not kept). False when the job's file could not be written whole: the job has
// failed, as above.
bool Img_EndDoc(PrinterConfig* cfg, bool cancelled = false);
