#include "output/gifwriter.h"

bool GIF_SavePage(PrinterConfig*, PageImage*, const char16_t*) { return false; }
