// trevncfg: the printer's settings from the command line, for printers run without a desktop.
//   trevncfg show PRINTER [--mono]                 every setting as the server loads it
//   trevncfg set PRINTER FILE [SECTION] KEY VALUE  writes one key
//   trevncfg path PRINTER                          the settings folder
#include <cstdio>
#include <cstring>
#include <string>

#include "common/str.h"
#include "job/jobdata.h"
#include "settings/ini.h"
#include "settings/printerconfig.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: trevncfg show PRINTER [--mono]\n"
               "       trevncfg set PRINTER FILE [SECTION] KEY VALUE\n"
               "       trevncfg path PRINTER\n");
  return 2;
}

int Fail(const std::string& msg) {
  std::fprintf(stderr, "trevncfg: %s\n", msg.c_str());
  return 1;
}

std::string U8(std::u16string_view s) { return str_ToUtf8(s); }

std::string ShowValue(const PrinterConfig& cfg, const CfgField& f) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&cfg) + f.offset;
  switch (f.storage) {
    case CfgField::S_U8: return std::to_string(*p);
    case CfgField::S_I32: return std::to_string(*reinterpret_cast<const int32_t*>(p));
    case CfgField::S_U32: return std::to_string(*reinterpret_cast<const uint32_t*>(p));
    case CfgField::S_FLOAT: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.4f", double(*reinterpret_cast<const float*>(p)));
      return buf;
    }
    case CfgField::S_TEXT: return U8(cfg_ValueText(&cfg, f));
    case CfgField::S_OTHER: break;
  }
  // the log object
  const LogObject& log = cfg.logobj;
  static const char* const kNames[LOG_CHANNELS] = {"ui", "render", "trevnsrv", "portmon", "setup", "uninstall"};
  std::string s = "channels(";
  bool any = false;
  for (int c = 0; c < LOG_CHANNELS; ++c)
    if (log_IsEnabled(&log, c)) {
      s += any ? "," : "";
      s += kNames[c];
      any = true;
    }
  if (!any) return "off";
  s += ") file(";
  s += log.szLogFile[0] ? U8(log.szLogFile) : "debugger output";
  return s + ")";
}

// Values as the server reads them: an integer with nothing around it, a fraction by the
// settings files' rule.
bool IsWholeNumber(std::u16string_view v) {
  int64_t n;
  return str_ParseWholeInt(v, n, 0);
}

bool IsNumber(std::u16string_view v) {
  size_t at = 0;
  double d;
  return str_ParseFraction(v, at, d) && at == v.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];
  const std::u16string printer = str_FromUtf8(argv[2]);
  if (printer.empty()) return Fail("the printer name is empty");

  if (cmd == "path" && argc == 3) {
    std::u16string p = cfg_GetSettingsPath(printer.c_str(), u"");
    if (p.empty()) return Fail("no settings folder can be made for \"" + U8(printer) + "\"");
    if (p.size() > 1 && p.back() == u'/') p.pop_back();
    std::printf("%s\n", U8(p).c_str());
    return 0;
  }

  if (cmd == "show" && (argc == 3 || (argc == 4 && !std::strcmp(argv[3], "--mono")))) {
    SheetData sheet{};
    sheet.bCanSupportColor = argc == 4 ? 0 : 1;
    PrinterConfig cfg;
    cfg_LoadAll(printer.c_str(), &cfg, &sheet);
    for (size_t i = 0; i < g_cfgFieldCount; ++i)
      std::printf("%s=%s\n", U8(g_cfgFields[i].name).c_str(), ShowValue(cfg, g_cfgFields[i]).c_str());
    return 0;
  }

  if (cmd == "set" && (argc == 6 || argc == 7)) {
    const std::u16string fileName = str_FromUtf8(argv[3]);
    const std::u16string section = argc == 7 ? str_FromUtf8(argv[4]) : u"";
    const std::u16string key = str_FromUtf8(argv[argc - 2]);
    const std::string value = argv[argc - 1];
    const CfgFile file = cfg_FileFromName(fileName);
    if (file == CFG_NOFILE) return Fail("unknown settings file \"" + std::string(argv[3]) + "\"");
    const CfgField* f = cfg_FindKey(file, section, key);
    if (!f)
      return Fail("unknown key \"" + U8(key) + "\"" +
                  (section.empty() ? "" : " in section [" + U8(section) + "]") + " of " + argv[3]);
    const bool integer = f->kind == CK_INT || f->kind == CK_U8 || f->kind == CK_FORMAT || f->kind == CK_ENABLE;
    if (integer && !IsWholeNumber(str_FromUtf8(value)))
      return Fail("the value of \"" + U8(key) + "\" must be a whole number, not \"" + value + "\"");
    if (f->kind == CK_FRAC && !IsNumber(str_FromUtf8(value)))
      return Fail("the value of \"" + U8(key) + "\" must be a number, not \"" + value + "\"");
    const std::u16string path = cfg_GetSettingsPath(printer.c_str(), cfg_FileName(file));
    if (path.empty()) return Fail("no settings folder can be made for \"" + U8(printer) + "\"");
    const bool secret = cfg_IsSecretFile(file);
    const std::u16string writeSection = section.empty() ? std::u16string(f->section) : section;
    if (!ini_EnsureUtf16File(path, secret) ||
        !ini_WriteString(path, writeSection, f->key, str_FromUtf8(value), IniWriteOptions{INI_UTF16LE, secret}))
      return Fail("cannot write " + U8(path) + " (read-only or not writable)");
    return 0;
  }
  return Usage();
}
