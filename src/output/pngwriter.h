// The PNG writer (libpng).
#pragma once

struct PrinterConfig;
struct PageImage;

bool PNG_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
