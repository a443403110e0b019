// Random bytes as a document-name filter and the text it is used on: the /pattern/format/
// parser, the rewriting of a name and the name taken from a job's text, page by page. The
// first byte picks the settings; then UTF-16LE units, the filter up to the first U+0000 and
// the document's text after it (every U+0001 ends a page).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/str.h"
#include "output/docname.h"
#include "settings/printerconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::u16string units((size - 1) / 2, u'\0');
  std::memcpy(units.data(), data + 1, units.size() * 2);
  const size_t nul = units.find(u'\0');
  const std::u16string filter = units.substr(0, nul);
  const std::u16string text = nul == std::u16string::npos ? std::u16string() : units.substr(nul + 1);

  static PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  cfg_SetDefaults(&g_printercfg);
  str_Copy(cfg.szDocNameFilters, filter);
  cfg.bRemoveUnwantedString = flags & 1;
  cfg.bRemovePath = (flags >> 1) & 1;
  cfg.bRegexMatchCase = (flags >> 2) & 1;

  Text260 pattern, format, out;
  bool global = false;
  (void)docname_IsRegexFilter(filter);
  docname_ParseRegexFilter(filter, pattern, format, &global);
  if (str_Len(pattern, TEXT_MAX) >= TEXT_MAX || str_Len(format, TEXT_MAX) >= TEXT_MAX) __builtin_trap();
  Text260 name;
  str_Copy(name, text);
  docname_Rewrite(&cfg, name, out);
  if (str_Len(out, TEXT_MAX) >= TEXT_MAX) __builtin_trap();

  str_Copy(cfg.szHistBaseFileName, u"[%RegexDocName]");
  regexfn_StartDoc(&cfg);
  size_t from = 0;
  while (from <= text.size()) {
    size_t end = text.find(u'\x01', from);
    if (end == std::u16string::npos) end = text.size();
    regexfn_AddText(text.data() + from, end - from);
    regexfn_EndPage();
    from = end + 1;
  }
  // a name from the text never leads out of the output folder
  const std::u16string_view found = regexfn_FoundName();
  if (found.find(u'/') != std::u16string_view::npos || found == u"." || found == u"..") __builtin_trap();
  const std::u16string resolved = regexfn_ResolveName(u"/out/regexdocname.tif");
  if (resolved.rfind(u"/out/", 0) != 0 || resolved.find(u'/', 5) != std::u16string::npos) __builtin_trap();
  regexfn_EndDoc();
  return 0;
}
