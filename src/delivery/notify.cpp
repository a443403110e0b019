#include "delivery/notify.h"

#include "settings/printerconfig.h"

namespace {

bool notify_IsWanted(const PrinterConfig* cfg) {
  if (cfg->bEnableMessagInterface == 1) return true;
  if (cfg->bEnableEvent != 1) return false;
  for (const char16_t* name : {cfg->szEventStartDoc, cfg->szEventEndDoc, cfg->szEventStartPage,
                               cfg->szEventEndPage, cfg->szEventCancelPrint})
    if (name[0]) return true;
  return false;
}

}  // namespace

// Not built yet: the record says so, and the job runs without it.
const JobHooks notify_JobHooks = {
    .szName = u"Job notification",
    .bAvailable = false,
    .isWanted = notify_IsWanted,
};
