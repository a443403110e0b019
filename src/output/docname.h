// Document-name rewriting for file naming, and the name taken from the document's text.
#pragma once

#include <cstddef>

#include "job/hooks.h"

struct PrinterConfig;

// Rewrites a source document name into the name used for naming (out: 260 units).
int docname_Rewrite(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out);

// The text-derived document name over a job.
extern const JobHooks docname_JobHooks;
