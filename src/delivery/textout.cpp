#include "delivery/textout.h"

#include "settings/printerconfig.h"

// Not built yet: the record says so, and the job runs without it.
const JobHooks textout_JobHooks = {
    .szName = u"Text extraction",
    .bAvailable = false,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bTextFileEnable == 1; },
};
