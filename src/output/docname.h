// Document-name rewriting for file naming, and the name taken from the document's text.
#pragma once

#include <cstddef>

struct PrinterConfig;

// Rewrites a source document name into the name used for naming (out: 260 units).
int docname_Rewrite(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out);
// The text-derived document name over a job.
void regexfn_StartDoc();
void regexfn_AddText(const char16_t* text, size_t len);
void regexfn_EndPage();
void regexfn_EndDoc();
