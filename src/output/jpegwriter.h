// The JPEG writer: JFIF files with the page's resolution and a comment.
#pragma once

struct PrinterConfig;
struct PageImage;

bool JPEG_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
