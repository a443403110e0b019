/*
 * Builds the table that ties each JobHookId slot to one subsystem's hook set, and returns that
 * same table on every call.
 */
#include "server/jobhooks.h"

#include "delivery/email.h"
#include "delivery/notify.h"
#include "delivery/redirect.h"
#include "delivery/runapp.h"
#include "delivery/sentinel.h"
#include "delivery/textout.h"
#include "output/docname.h"
#include "processing/watermark.h"
#include "ui/statuswnd.h"

const JobHookTable& srv_StandardJobHooks() {
  // The lambda runs once, on the first call; concurrent first calls wait until it has finished.
  static const JobHookTable table = [] {
    JobHookTable t{};
    t.hooks[HOOK_SENTINEL] = &sentinel_JobHooks;
    t.hooks[HOOK_DOCNAME] = &docname_JobHooks;
    t.hooks[HOOK_WATERMARK] = &watermark_JobHooks;
    t.hooks[HOOK_TEXT] = &textout_JobHooks;
    t.hooks[HOOK_STATUS] = &statuswnd_JobHooks;
    t.hooks[HOOK_REDIRECT] = &redirect_JobHooks;
    t.hooks[HOOK_EMAIL] = &email_JobHooks;
    // The archive slot takes the e-mail subsystem's separate archive hooks.
    t.hooks[HOOK_ARCHIVE] = &email_ArchiveHooks;
    t.hooks[HOOK_NOTIFY] = &notify_JobHooks;
    t.hooks[HOOK_RUNAPP] = &runapp_JobHooks;
    return t;
  }();
  return table;
}
