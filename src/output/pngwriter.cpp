#include "output/pngwriter.h"

bool PNG_SavePage(PrinterConfig*, PageImage*, const char16_t*) { return false; }
