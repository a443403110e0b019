/*
 * Builds the settings table and the server's single settings record from the CFG_FIELDS list.
 * g_cfgFields holds one row per field, giving its offset and size in PrinterConfig and a storage
 * class derived from the field's C++ type, and cfg_SetDefaults walks those rows. The file also
 * works out where a printer's settings files live, keeping printer names from acting as paths. It
 * holds the black-and-white fallback and two predicates as well.
 */
#include "settings/printerconfig.h"

#include <cstring>
#include <type_traits>

#include "job/jobdata.h"
#include "output/formats.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/ini.h"

PrinterConfig g_printercfg;

// The log object lives inside g_printercfg, so log_Srv writes by the log configuration held in the
// server's record.
LogObject* log_ProcessObject() { return &g_printercfg.logobj; }

namespace {

template <typename T>
constexpr CfgField::Storage StorageOf() {
  // A CfgText<N> is an array of char16_t, so it maps to S_TEXT, and a type no branch matches, such
  // as LogObject, maps to S_OTHER. Storage follows the declared type, not the kind: a uint32_t
  // field read as CK_U8 is still S_U32.
  if constexpr (std::is_same_v<T, uint8_t>) return CfgField::S_U8;
  else if constexpr (std::is_same_v<T, int32_t>) return CfgField::S_I32;
  else if constexpr (std::is_same_v<T, uint32_t>) return CfgField::S_U32;
  else if constexpr (std::is_same_v<T, float>) return CfgField::S_FLOAT;
  else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char16_t>)
    return CfgField::S_TEXT;
  else return CfgField::S_OTHER;
}

// Declared constexpr so the static_assert below can test it; null and empty both count as no text.
constexpr bool HasText(const char16_t* s) { return s && s[0]; }

}  // namespace

// Every key tells trevncfg keys what it means.
#define CFG_MEANT(T, NAME, FILE, SECT, KEY, KIND, FLAGS, DEFN, DEFT, REP, A, B, C, WO, VALUES, MEANING) \
  static_assert(!HasText(KEY) || HasText(MEANING), "the key of " #NAME " needs a meaning");
// Compilation fails for any field that has a key but no meaning.
CFG_FIELDS(CFG_MEANT)
#undef CFG_MEANT

const CfgField g_cfgFields[] = {
#define CFG_ROW(T, NAME, FILE, SECT, KEY, KIND, FLAGS, DEFN, DEFT, REP, A, B, C, WO, VALUES, MEANING) \
  {u"" #NAME, offsetof(PrinterConfig, NAME), sizeof(T), StorageOf<T>(), FILE, SECT, KEY, KIND,      \
   FLAGS, DEFN, DEFT, REP, A, B, C, WO, VALUES, MEANING},
    CFG_FIELDS(CFG_ROW)
#undef CFG_ROW
};
// Rows follow CFG_FIELDS order, and the count is derived from the array.
const size_t g_cfgFieldCount = sizeof(g_cfgFields) / sizeof(g_cfgFields[0]);

const char16_t* cfg_FileName(CfgFile f) {
  static const char16_t* const kNames[CFG_FILE_COUNT] = {
      u"",           u"save.ini",    u"image.ini",     u"orientation.ini",
      u"general.ini", u"app.ini",    u"docuname.ini",  u"text.ini",
      u"advimage.ini", u"paper.ini", u"watermark.ini", u"email.ini",
      u"printerredirection.ini", u"event.ini", u"message.ini"};
  // Indexed by CfgFile in enum order; CFG_NOFILE and out-of-range values give an empty name.
  return f < CFG_FILE_COUNT ? kNames[f] : u"";
}

std::u16string cfg_UserDataName() {
  IniFile ini = ini_Load(log_ConfigurePath());
  // Trailing slashes are dropped before the last component is taken, so /srv/data/ gives data.
  std::u16string v(str_TrimView(ini_GetString(ini, u"userdata", u"path", u"")));
  while (!v.empty() && v.back() == u'/') v.pop_back();
  v = std::u16string(fs_BaseName(v));
  // An empty or missing setting falls back to the fixed folder name.
  return v.empty() ? std::u16string(u"doredevezizuz50") : v;
}

bool cfg_IsPrinterName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::u16string cfg_GetSettingsPath(const char16_t* printerName, const char16_t* fileName) {
  if (!printerName || !cfg_IsPrinterName(printerName)) return {};
  std::u16string tail = u"/" + cfg_UserDataName() + u"/" + std::u16string(printerName ? printerName : u"") + u"/";
  std::u16string common = proc_CommonAppDataDir() + tail;
  std::u16string folder;
  // The all-users folder is used only when it already exists and is never created here. The
  // per-user folder is created with CFG_FOLDER_MODE.
  if (fs_DirExists(common)) {
    folder = common;
  } else {
    folder = proc_UserAppDataDir() + tail;
    if (!fs_CreateDirs(folder, CFG_FOLDER_MODE)) return {};
  }
  std::u16string path = folder + (fileName ? fileName : u"");
  // A null fileName gives the folder itself, with its trailing slash. A path of TEXT_MAX units or
  // more gives empty.
  if (path.size() >= TEXT_MAX) return {};
  return path;
}

void cfg_SetDefaults(PrinterConfig* cfg) {
  // Zeroing first leaves the log object's marker at 0, so the object is not LOG_MARKER-configured.
  std::memset(static_cast<void*>(cfg), 0, sizeof *cfg);
  for (size_t i = 0; i < g_cfgFieldCount; ++i) cfg_SetFieldDefault(cfg, g_cfgFields[i]);
  // Set after the loop, because the table rows for these two fields carry a default of 0.
  cfg->dwRecordSize = sizeof(PrinterConfig);
  cfg->dwRecordMarker = CFG_RECORD_MARKER;
}

void cfg_ApplyColorCapability(PrinterConfig* cfg, const SheetData* sheet, bool jobOpen) {
  if (!sheet || sheet->bCanSupportColor) return;
  // With a job open, a format that has no 1-bit pages keeps its colour mode unchanged.
  if (jobOpen && !fmt_TakesMode(cfg, IC_MONO)) return;
  cfg->ImageColor = IC_MONO;
  // This branch is reached only when no job is open; the format then gives way to a one-file G4
  // TIFF.
  if (!fmt_TakesMode(cfg, IC_MONO)) {
    cfg->FileFormat = FF_TIFF;
    cfg->nFilePageType = 0;
    cfg->nCompressMethod = COMP_G4;
  } else {
    fmt_RepairCompression(cfg);
  }
}

bool IsTextOnlyJob(const PrinterConfig* cfg) {
  // For each field only the value 1 counts; any other non-zero value does not.
  return cfg->bTextFileEnable == 1 && cfg->bSuppressImageFiles == 1;
}

bool IsMultiPageFile(const PrinterConfig* cfg) {
  const FormatInfo* f = fmt_Find(cfg->FileFormat);
  // Page type 1 (a file per page) never makes a multi-page file, and an unknown format gives
  // false.
  return f && f->bMultiPage && (cfg->nFilePageType == 0 || cfg->nFilePageType == 2);
}
