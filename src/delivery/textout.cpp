#include "delivery/textout.h"

#include "common/pending.h"

TREVN_PENDING void txt_StartDoc() {}
TREVN_PENDING void txt_AddRun(const char16_t*, size_t, int32_t, int32_t) {}
TREVN_PENDING void txt_EndPage() {}
TREVN_PENDING void txt_EndDoc() {}
TREVN_PENDING void txt_RegisterForImage(const char16_t*) {}
