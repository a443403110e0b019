#include "capture/statuswnd.h"

#include "settings/printerconfig.h"

// The window comes with the user interface; until then the job runs as with hidestsdialog on.
const JobHooks statuswnd_JobHooks = {
    .szName = u"The status window",
    .bAvailable = false,
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bHideStatusDialog == 0; },
};
