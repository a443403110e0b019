#include "delivery/runapp.h"

#include "settings/printerconfig.h"

// Not built yet: the record says so, and the job runs without it.
const JobHooks runapp_JobHooks = {
    .szName = u"Application launch",
    .bAvailable = false,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bUseRunAppOpt == 1; },
};
