#include "output/docname.h"

#include "common/pending.h"

#include "common/str.h"

// Rewriting rules come with their own issue; until then the name stands as given.
TREVN_PENDING int docname_Rewrite(const PrinterConfig*, const char16_t* sourceName, char16_t* out) {
  str_Copy(out, TEXT_MAX, sourceName ? sourceName : u"");
  return 1;
}
TREVN_PENDING void regexfn_StartDoc() {}
TREVN_PENDING void regexfn_AddText(const char16_t*, size_t) {}
TREVN_PENDING void regexfn_EndPage() {}
TREVN_PENDING void regexfn_EndDoc() {}
