#include "delivery/email.h"

#include "common/pending.h"

TREVN_PENDING void email_FreeJob() {}
TREVN_PENDING void email_Send() {}
TREVN_PENDING void job_Archive() {}
