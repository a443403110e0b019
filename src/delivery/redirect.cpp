#include "delivery/redirect.h"

#include "settings/printerconfig.h"

// Not built yet: the record says so, and the job runs without it.
const JobHooks redirect_JobHooks = {
    .szName = u"Printer redirection",
    .bAvailable = false,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bEnableBroadcast == 1; },
};
