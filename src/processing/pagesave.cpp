#include "processing/pagesave.h"

#include "common/pending.h"

// The format writers come with the output issues; until then pages are not written.
TREVN_PENDING bool Img_StartDoc(PrinterConfig*, const char16_t*) { return true; }
TREVN_PENDING void Img_Save_Page(PrinterConfig*, PageImage*, const char16_t*) {}
TREVN_PENDING void Img_EndDoc(PrinterConfig*) {}
