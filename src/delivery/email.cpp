#include "delivery/email.h"

#include "settings/printerconfig.h"

// Neither is built yet: the records say so, and the job runs without them.
const JobHooks email_JobHooks = {
    .szName = u"E-mail delivery",
    .bAvailable = false,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bEnableEmail == 1; },
};

const JobHooks email_ArchiveHooks = {
    .szName = u"The job archive",
    .bAvailable = false,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bzip != 0; },
};
