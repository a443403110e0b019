#include "delivery/redirect.h"

#include "common/pending.h"

TREVN_PENDING void printer_StartDoc() {}
TREVN_PENDING void printer_EndDoc() {}
TREVN_PENDING void printer_PrintPage(PrinterConfig*, PageImage*, const char16_t*) {}
