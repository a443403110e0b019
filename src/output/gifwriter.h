// The GIF writer: one LZW-compressed image per file, optionally interlaced.
#pragma once

struct PrinterConfig;
struct PageImage;

bool GIF_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
