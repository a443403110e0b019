// The BMP writer: uncompressed 1-, 8- and 24-bit files and RLE8-compressed 8-bit files.
#pragma once

struct PrinterConfig;
struct PageImage;

// One file per page, replacing an existing one. False when nothing usable was written.
bool BMP_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
