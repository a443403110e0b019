/*
 * Builds the per-printer, per-session object names and sets the group given to named objects, read
 * from the configuration file.
 */
#include "printside/objects.h"

#include "common/str.h"
#include "job/channel.h"
#include "settings/ini.h"
#include "settings/log.h"

std::u16string obj_MakeName(std::u16string_view prefix, std::u16string_view printer, uint32_t session) {
  std::u16string name(prefix);
  for (char16_t c : printer) {
    if (c == u' ') continue;
    // Only ASCII capitals are lowered and other units pass unchanged, so "HP Laser" becomes
    // "hplaser".
    name += (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
  }
  name += str_Sprintf(u"%u", session);
  if (name.size() > TEXT_MAX - 1) name.resize(TEXT_MAX - 1);
  return name;
}

void obj_ConfigureSecurity() {
  IniFile ini = ini_Load(log_ConfigurePath());
  std::u16string group(str_TrimView(ini_GetString(ini, u"channel", u"group", u"lp")));
  nobj_SetGroup(str_ToUtf8(group).c_str());
}
