#include "output/jp2writer.h"

bool JP2_SavePage(PrinterConfig*, PageImage*, const char16_t*) { return false; }
