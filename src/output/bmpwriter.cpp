#include "output/bmpwriter.h"

bool BMP_SavePage(PrinterConfig*, PageImage*, const char16_t*) { return false; }
