#include "delivery/sentinel.h"

#include "settings/printerconfig.h"

// Not built yet: the record says so, and the job runs without it.
const JobHooks sentinel_JobHooks = {
    .szName = u"The sentinel file",
    .bAvailable = false,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bSentinel == 1; },
};
