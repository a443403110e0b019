#include "processing/watermark.h"

#include "common/pending.h"

TREVN_PENDING void watermark_LoadJob(const PrinterConfig*) {}
TREVN_PENDING void watermark_FreeJob() {}
