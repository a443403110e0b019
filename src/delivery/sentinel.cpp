#include "delivery/sentinel.h"

#include "common/pending.h"

TREVN_PENDING void sentinel_StartDoc() {}
TREVN_PENDING void sentinel_EndDoc() {}
