// The JPEG 2000 writer (OpenJPEG): grey and colour pages as JP2 files.
#pragma once

struct PrinterConfig;
struct PageImage;

bool JP2_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
