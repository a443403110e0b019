#include "output/docname.h"

#include "common/str.h"
#include "settings/printerconfig.h"

// The rewriting rules are not built yet: the name stands as given.
int docname_Rewrite(const PrinterConfig*, const char16_t* sourceName, char16_t* out) {
  str_Copy(out, TEXT_MAX, sourceName ? sourceName : u"");
  return 1;
}

namespace {

bool docname_IsWanted(const PrinterConfig* cfg) {
  return cfg->bRemovePath == 1 || (cfg->bRemoveUnwantedString == 1 && cfg->szDocNameFilters[0]) ||
         str_FindNoCase(cfg->szHistBaseFileName, u"[%RegexDocName]") != std::u16string_view::npos;
}

}  // namespace

const JobHooks docname_JobHooks = {
    .szName = u"Document-name rewriting",
    .bAvailable = false,
    .isWanted = docname_IsWanted,
};
