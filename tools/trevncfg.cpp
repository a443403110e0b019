// trevncfg: the printer's settings from the command line, for printers run without a desktop.
//   trevncfg show PRINTER [--mono]                 every key as the server loads it
//   trevncfg set PRINTER FILE [SECTION] KEY VALUE  writes one key (the e-mail password is
//                                                  given as - and read from standard input)
//   trevncfg keys                                  every key's default, valid values and meaning
//   trevncfg path PRINTER                          the settings folder
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/str.h"
#include "delivery/email.h"
#include "job/jobdata.h"
#include "settings/ini.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// Exit status 2 marks a command line that main does not take, apart from the status 1 that Fail
// gives when a well-formed command cannot be carried out.
int Usage() {
  std::fprintf(stderr,
               "usage: trevncfg show PRINTER [--mono]\n"
               "       trevncfg set PRINTER FILE [SECTION] KEY VALUE\n"
               "       trevncfg keys\n"
               "       trevncfg path PRINTER\n"
               "show: one line per key, FILE [SECTION] KEY=VALUE, as set takes it (the section\n"
               "      with or without its brackets); then the installation's log settings as\n"
               "      configure.ini [eventlog] KEY=VALUE lines.\n"
               "keys: FILE [SECTION] KEY=DEFAULT, valid values and meaning of every key,\n"
               "      separated by tabs.\n"
               "The e-mail settings are the keys of email.ini [email]; the password is never\n"
               "given on the command line: give - and type it on standard input, e.g.\n"
               "      trevncfg set PRINTER email.ini email password - <<< \"$PASS\"\n");
  return 2;
}

int Fail(const std::string& msg) {
  std::fprintf(stderr, "trevncfg: %s\n", msg.c_str());
  return 1;
}

std::string U8(std::u16string_view s) { return str_ToUtf8(s); }

// The keys of the settings files: by file, then by section in the order the table first
// names it, then in table order.
std::vector<const CfgField*> FileKeys() {
  std::vector<const CfgField*> keys;
  // Files are walked from CFG_SAVE up to CFG_FILE_COUNT, so the listing follows the CfgFile
  // numbering; fields without a key are skipped both when sections are collected and when keys are
  // listed.
  for (int file = CFG_SAVE; file < CFG_FILE_COUNT; ++file) {
    std::vector<std::u16string_view> sections;
    for (size_t i = 0; i < g_cfgFieldCount; ++i) {
      const CfgField& f = g_cfgFields[i];
      // A section is recorded only the first time a keyed field of this file names it, so all of a
      // section's keys stay together at its first place: table order A/x, B/y, A/z lists x, z,
      // then y.
      if (f.file == file && f.key && std::find(sections.begin(), sections.end(), f.section) == sections.end())
        sections.push_back(f.section);
    }
    // The table is scanned again for each section, which keeps each section's keys in table order.
    for (std::u16string_view section : sections)
      for (size_t i = 0; i < g_cfgFieldCount; ++i)
        if (g_cfgFields[i].file == file && g_cfgFields[i].key && g_cfgFields[i].section == section)
          keys.push_back(&g_cfgFields[i]);
  }
  return keys;
}

// Declared ahead because SetEmailKey checks numeric e-mail keys with it, and its body comes later.
bool IsWholeNumber(std::u16string_view v);

// The name is matched without regard to case, so "Password" finds the password key; a name
// emailcfg_Keys does not list gives null, and main then looks the key up in the general table.
const EmailKey* FindEmailKey(std::u16string_view key) {
  for (const EmailKey& k : emailcfg_Keys())
    if (str_CompareNoCase(key, k.key) == 0) return &k;
  return nullptr;
}

// One key of email.ini [email], the file kept for its owner only. The password comes from
// standard input and is stored in its encoded form.
int SetEmailKey(const std::u16string& printer, const EmailKey& k, const std::string& value) {
  std::u16string v = str_FromUtf8(value);
  if (std::u16string_view(k.key) == u"password") {
    if (value != "-") return Fail("give the password as - and type it on standard input (never on the command line)");
    std::string line;
    // One line is read, up to a newline or the end of input; empty input gives an empty password,
    // which is still encoded and written.
    for (int c; (c = std::getchar()) != EOF && c != '\n';) line += char(c);
    // A trailing carriage return is dropped so that a line ending in CRLF does not carry it into
    // the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    v = cfg_EncodePassword(str_FromUtf8(line));
  } else if (k.bNumber && !IsWholeNumber(v)) {
    return Fail("the value of \"" + U8(k.key) + "\" must be a whole number, not \"" + value + "\"");
  }
  const std::u16string path = cfg_GetSettingsPath(printer.c_str(), EMAIL_INI);
  if (path.empty()) return Fail("no settings folder can be made for \"" + U8(printer) + "\"");
  // Both calls get true where main passes cfg_IsSecretFile's answer, so the e-mail file is always
  // written as a secret file here, in UTF-16LE.
  if (!ini_EnsureUtf16File(path, true) || !ini_WriteString(path, u"email", k.key, v, IniWriteOptions{INI_UTF16LE, true}))
    return Fail("cannot write " + U8(path) + " (read-only or not writable)");
  return 0;
}

// Builds the "FILE [SECTION] KEY" form that set takes back: key K of section S in file F prints as
// "F [S] K".
std::string KeyName(const CfgField& f) {
  return U8(cfg_FileName(f.file)) + " [" + U8(f.section) + "] " + U8(f.key);
}

// Values as the server reads them: an integer with nothing around it, a fraction by the
// settings files' rule.
bool IsWholeNumber(std::u16string_view v) {
  int64_t n;
  // The parsed number is thrown away; only whether the whole text parses matters.
  return str_ParseWholeInt(v, n, 0);
}

bool IsNumber(std::u16string_view v) {
  size_t at = 0;
  double d;
  // at must reach the end, so text after the number, as in "1.5mm", makes the value no number.
  return str_ParseFraction(v, at, d) && at == v.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  // keys needs no printer and takes no further arguments.
  if (cmd == "keys" && argc == 2) {
    PrinterConfig defaults;
    // Defaults come from a fresh configuration filled by cfg_SetDefaults, not from any printer's
    // files, so this listing is the same for every printer.
    cfg_SetDefaults(&defaults);
    for (const CfgField* f : FileKeys())
      std::printf("%s=%s\t%s\t%s\n", KeyName(*f).c_str(), U8(cfg_ValueText(&defaults, *f)).c_str(),
                  U8(cfg_ValuesText(*f)).c_str(), U8(f->meaning).c_str());
    // The e-mail key enable is left out here and in show, and set never hands it to SetEmailKey.
    for (const EmailKey& k : emailcfg_Keys())
      if (std::u16string_view(k.key) != u"enable")
        std::printf("email.ini [email] %s=%s\t%s\t%s\n", U8(k.key).c_str(), U8(k.defValue).c_str(),
                    k.bNumber ? "a whole number" : "text", U8(k.meaning).c_str());
    return 0;
  }
  // path, show and set all need the printer name.
  if (argc < 3) return Usage();
  const std::u16string printer = str_FromUtf8(argv[2]);
  if (printer.empty()) return Fail("the printer name is empty");
  // The name is checked before it is used to build any settings path.
  if (!cfg_IsPrinterName(printer))
    return Fail("\"" + U8(printer) + "\" is not a printer name (it may not hold \"/\", \"\\\" or control characters, or be \".\" or \"..\")");

  if (cmd == "path" && argc == 3) {
    std::u16string p = cfg_GetSettingsPath(printer.c_str(), u"");
    if (p.empty()) return Fail("no settings folder can be made for \"" + U8(printer) + "\"");
    // A trailing slash is dropped unless the path is "/" alone: "/x/y/" prints as "/x/y".
    if (p.size() > 1 && p.back() == u'/') p.pop_back();
    std::printf("%s\n", U8(p).c_str());
    return 0;
  }

  // --mono is taken only as the third argument; any other fourth argument falls through to Usage.
  if (cmd == "show" && (argc == 3 || (argc == 4 && !std::strcmp(argv[3], "--mono")))) {
    SheetData sheet{};
    // With --mono the values shown are those cfg_LoadAll gives for a sheet with bCanSupportColor
    // cleared.
    sheet.bCanSupportColor = argc == 4 ? 0 : 1;
    PrinterConfig cfg;
    cfg_LoadAll(printer.c_str(), &cfg, &sheet);
    for (const CfgField* f : FileKeys())
      std::printf("%s=%s\n", KeyName(*f).c_str(), U8(cfg_ValueText(&cfg, *f)).c_str());
    // the other e-mail keys as the file holds them; a password only as set or not
    const std::u16string emailPath = cfg_GetSettingsPath(printer.c_str(), EMAIL_INI);
    // Without a settings path an empty IniFile is used, so every e-mail key then shows its
    // default.
    const IniFile email = emailPath.empty() ? IniFile{} : ini_Load(emailPath);
    for (const EmailKey& k : emailcfg_Keys()) {
      if (std::u16string_view(k.key) == u"enable") continue;
      // An absent key shows its default; the value is trimmed of surrounding white space before it
      // is printed.
      std::u16string v(str_TrimView(ini_GetString(email, u"email", k.key, k.defValue)));
      // An empty password prints as empty, any other as eight stars, so neither the password nor
      // its encoded form is ever printed.
      if (std::u16string_view(k.key) == u"password" && !v.empty()) v = u"********";
      std::printf("email.ini [email] %s=%s\n", U8(k.key).c_str(), U8(v).c_str());
    }
    // the log as configured, not as written: "enable" shows as the channels it switches on
    const LogObject& log = cfg.logobj;
    const std::string logKeys = "configure.ini [" + U8(LOG_INI_SECTION) + "] ";
    std::printf("%s%s=%s\n", logKeys.c_str(), U8(LOG_INI_FILEKEY).c_str(), U8(log.szLogFile).c_str());
    // Each log channel prints 1 or 0, as log_IsEnabled reports it for the loaded configuration.
    for (int c = 0; c < LOG_CHANNELS; ++c)
      std::printf("%s%s=%d\n", logKeys.c_str(), U8(log_ChannelKey(c)).c_str(), log_IsEnabled(&log, c) ? 1 : 0);
    return 0;
  }

  if (cmd == "set" && (argc == 6 || argc == 7)) {
    const std::u16string fileName = str_FromUtf8(argv[3]);
    std::u16string section = argc == 7 ? str_FromUtf8(argv[4]) : u"";
    // "[email]" and "email" name the same section; "[]" becomes empty, which means the field's own
    // section.
    if (section.size() >= 2 && section.front() == u'[' && section.back() == u']')
      section = section.substr(1, section.size() - 2);
    // Key and value are counted from the end, so the same indices serve with and without a
    // section.
    const std::u16string key = str_FromUtf8(argv[argc - 2]);
    const std::string value = argv[argc - 1];
    const CfgFile file = cfg_FileFromName(fileName);
    if (file == CFG_NOFILE) return Fail("unknown settings file \"" + std::string(argv[3]) + "\"");
    // The e-mail path is taken for email.ini when the section is empty or "email" in any case and
    // the key is not enable; a key that emailcfg_Keys does not list falls through to the general
    // lookup below.
    if (file == CFG_EMAIL && (section.empty() || str_CompareNoCase(section, u"email") == 0) && str_CompareNoCase(key, u"enable") != 0) {
      if (const EmailKey* k = FindEmailKey(key)) return SetEmailKey(printer, *k, value);
    }
    const CfgField* f = cfg_FindKey(file, section, key);
    if (!f)
      return Fail("unknown key \"" + U8(key) + "\"" +
                  (section.empty() ? "" : " in section [" + U8(section) + "]") + " of " + argv[3]);
    // These kinds are stored as integers, so their values must parse as whole numbers before
    // anything is written.
    const bool integer = f->kind == CK_INT || f->kind == CK_U8 || f->kind == CK_FORMAT || f->kind == CK_ENABLE;
    if (integer && !IsWholeNumber(str_FromUtf8(value)))
      return Fail("the value of \"" + U8(key) + "\" must be a whole number, not \"" + value + "\"");
    if (f->kind == CK_FRAC && !IsNumber(str_FromUtf8(value)))
      return Fail("the value of \"" + U8(key) + "\" must be a number, not \"" + value + "\"");
    const std::u16string path = cfg_GetSettingsPath(printer.c_str(), cfg_FileName(file));
    if (path.empty()) return Fail("no settings folder can be made for \"" + U8(printer) + "\"");
    const bool secret = cfg_IsSecretFile(file);
    // With no section given, the field's own section is written; otherwise the section as given
    // (brackets stripped), which cfg_FindKey accepted.
    const std::u16string writeSection = section.empty() ? std::u16string(f->section) : section;
    // Secret files are made and written with the secret flag; others get false in both calls.
    if (!ini_EnsureUtf16File(path, secret) ||
        !ini_WriteString(path, writeSection, f->key, str_FromUtf8(value), IniWriteOptions{INI_UTF16LE, secret}))
      return Fail("cannot write " + U8(path) + " (read-only or not writable)");
    return 0;
  }
  // Any other command, or a known one with the wrong number of arguments, ends here.
  return Usage();
}
