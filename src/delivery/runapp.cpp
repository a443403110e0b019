#include "delivery/runapp.h"

#include "common/pending.h"

TREVN_PENDING void run_AfterPrinting() {}
TREVN_PENDING void run_DefaultApp() {}
