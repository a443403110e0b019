// Random bytes as a settings file: parsing, both readers, loading into PrinterConfig with
// the repair rules, rewriting a key, and the password's stored form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/ini.h"
#include "settings/printerconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IniFile ini;
  ini_Parse(data, size, ini);
  ini.bExists = true;
  for (const std::u16string& name : ini_SectionNames(ini))
    for (const std::u16string& line : ini_SectionLines(ini, name)) (void)cfg_DecodePassword(line);
  static PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  for (int f = CFG_SAVE; f < CFG_FILE_COUNT; ++f) cfg_ReadIni(&cfg, CfgFile(f), &ini);
  cfg_Repair(&cfg, nullptr);
  std::string out = ini_Rewrite(data, size, true,
                                {IniEntry{u"save", u"folder", u"/tmp/x/"},
                                 IniEntry{u"image", u"fileformat", u"", true}},
                                INI_UTF16LE);
  IniFile again;
  ini_Parse(reinterpret_cast<const uint8_t*>(out.data()), out.size(), again);
  std::u16string v;
  if (!ini_Find(again, u"save", u"folder", v) || v != u"/tmp/x/") __builtin_trap();
  return 0;
}
