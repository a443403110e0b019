#include "delivery/notify.h"

#include "common/pending.h"

TREVN_PENDING void notify_StartDoc() {}
TREVN_PENDING void notify_EndDoc() {}
TREVN_PENDING void notify_StartPage() {}
TREVN_PENDING void notify_EndPage() {}
