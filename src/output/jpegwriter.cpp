#include "output/jpegwriter.h"

bool JPEG_SavePage(PrinterConfig*, PageImage*, const char16_t*) { return false; }
