// Text extraction: the document's text runs written to a text file, which follows the image
// files of a page-per-file job.
#pragma once

#include <cstddef>
#include <cstdint>

#include "job/hooks.h"

constexpr size_t TXT_PAGE_BYTES = 16384;     // a page's text holds fewer bytes than this
constexpr size_t TXT_RUN_UNITS = 8192;       // a UTF-16 run is cut to this many units
constexpr int32_t TXT_NO_LINE = 16777215;    // the last run's height before a page's first run

void txt_StartDoc(const PrinterConfig* cfg);
// A run of the document's text (len UTF-16 units) drawn at height y.
void txt_AddRun(const char16_t* text, size_t len, int32_t y);
void txt_EndPage();
void txt_EndDoc();
// The image file the text of the next pages follows (when the text file has no name of its
// own).
void txt_RegisterForImage(const char16_t* imagePath);

extern const JobHooks textout_JobHooks;
