// The PNG writer (libpng).
#pragma once

#include <cstdint>
#include <vector>

struct PrinterConfig;
struct PageImage;

bool PNG_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path);
// The PNG file of a page, in memory.
bool PNG_Encode(const PageImage* page, std::vector<uint8_t>* out);
