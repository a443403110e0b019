/*
 * Keeps the installed hook table; a missing table, out-of-range id or empty slot yields an empty
 * record.
 */
#include "job/hooks.h"

namespace {

const JobHookTable* g_table = nullptr;
const JobHooks kNone;

}  // namespace

void jobhooks_Install(const JobHookTable* table) { g_table = table; }

const JobHooks& jobhooks_Get(JobHookId id) {
  if (!g_table || id >= HOOK_COUNT || !g_table->hooks[id]) return kNone;
  return *g_table->hooks[id];
}
