// Loading, repairing and saving PrinterConfig through the printer's INI folder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "job/jobdata.h"
#include "output/formats.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/ini.h"
#include "settings/printerconfig.h"

namespace {

// Fields are reached by byte offset from the record's start, which is why records are copied and
// compared as raw bytes in this file.
unsigned char* Base(PrinterConfig* cfg) { return reinterpret_cast<unsigned char*>(cfg); }
const unsigned char* Base(const PrinterConfig* cfg) {
  return reinterpret_cast<const unsigned char*>(cfg);
}

// Capacity in UTF-16 units, terminator included: a 520-byte field holds 259 characters.
size_t TextCap(const CfgField& f) { return f.size / sizeof(char16_t); }
char16_t* TextOf(PrinterConfig* cfg, const CfgField& f) {
  return reinterpret_cast<char16_t*>(Base(cfg) + f.offset);
}
const char16_t* TextOf(const PrinterConfig* cfg, const CfgField& f) {
  return reinterpret_cast<const char16_t*>(Base(cfg) + f.offset);
}

// Numeric value of a field as a 64-bit number (unsigned fields stay non-negative).
int64_t GetNum(const PrinterConfig* cfg, const CfgField& f) {
  const void* p = Base(cfg) + f.offset;
  switch (f.storage) {
    case CfgField::S_U8: return *static_cast<const uint8_t*>(p);
    case CfgField::S_I32: return *static_cast<const int32_t*>(p);
    case CfgField::S_U32: return *static_cast<const uint32_t*>(p);
    // Floats are truncated toward zero: 2.9 reads as 2.
    case CfgField::S_FLOAT: return int64_t(*static_cast<const float*>(p));
    default: return 0;
  }
}

void SetNum(PrinterConfig* cfg, const CfgField& f, int64_t v) {
  void* p = Base(cfg) + f.offset;
  switch (f.storage) {
    case CfgField::S_U8: *static_cast<uint8_t*>(p) = uint8_t(v); break;
    // Only the low 32 bits are kept, so 4294967280 is stored as -16.
    case CfgField::S_I32: *static_cast<int32_t*>(p) = int32_t(uint32_t(v)); break;
    case CfgField::S_U32: *static_cast<uint32_t*>(p) = uint32_t(v); break;
    case CfgField::S_FLOAT: *static_cast<float*>(p) = float(v); break;
    default: break;
  }
}

// A fraction field's value: the text's number when a float holds it, else 0.
float FractionOf(std::u16string_view s) {
  size_t pos = 0;
  double r;
  str_ParseFraction(s, pos, r);
  // Results that are not finite or lie beyond the float range give 0: "1e39" stores 0.
  if (!std::isfinite(r) || r > 3.4e38 || r < -3.4e38) return 0;
  return float(r);
}

// The words of general.ini hideui and the settings sheet pages they hide.
struct HideUiWord {
  const char16_t* word;
  uint32_t flag;
};
// Together the four flags make 0xF0, the value cfg_ReadIni treats as every page hidden.
const HideUiWord kHideUiWords[] = {{u"save", 0x10}, {u"image", 0x20}, {u"settings", 0x40}, {u"proginfo", 0x80}};

uint32_t HideUiFlags(std::u16string_view value) {
  uint32_t flags = 0;
  // Words are found as substrings without regard to case: "Save Image" gives 0x30, and "saved"
  // still counts as save.
  for (const HideUiWord& w : kHideUiWords)
    if (str_FindNoCase(value, w.word) != std::u16string_view::npos) flags |= w.flag;
  return flags;
}

std::u16string HideUiText(uint32_t flags) {
  std::u16string s;
  for (const HideUiWord& w : kHideUiWords)
    if (flags & w.flag) s += (s.empty() ? u"" : u" ") + std::u16string(w.word);
  return s;
}

void Store(PrinterConfig* cfg, const CfgField& f, std::u16string_view value) {
  switch (f.kind) {
    case CK_INT: SetNum(cfg, f, str_ToInt(value)); break;
    // Only the low byte is kept: "300" stores 44.
    case CK_U8: SetNum(cfg, f, str_ToInt(value) & 0xFF); break;
    case CK_TEXT: str_Copy(TextOf(cfg, f), TextCap(f), value); break;
    // Fractions are written as a float whatever the field's storage.
    case CK_FRAC: *reinterpret_cast<float*>(Base(cfg) + f.offset) = FractionOf(value); break;
    // A format is read as its stored code and translated through fmt_FromStored.
    case CK_FORMAT: SetNum(cfg, f, fmt_FromStored(str_ToInt(value))); break;
    case CK_HIDEUI: SetNum(cfg, f, HideUiFlags(value)); break;
    default: break;
  }
}

// The field took the file's value as written: a whole number it holds as it is, or a whole
// fraction. Text and the hideui words always count as written.
bool TakenAsWritten(const PrinterConfig* cfg, const CfgField& f, std::u16string_view value) {
  const std::u16string_view v = str_TrimView(value);
  switch (f.kind) {
    case CK_INT:
    case CK_U8:
    case CK_FORMAT: {
      int64_t written, held;
      // The trimmed text must be a whole number equal to what the field now shows, so "300" in a
      // byte field now holding 44 is not taken as written, nor is "12abc".
      return str_ParseWholeInt(v, written, SI_BLANKS) && str_ParseWholeInt(cfg_ValueText(cfg, f), held, 0) &&
             written == held;
    }
    case CK_FRAC: {
      size_t pos = 0;
      double d;
      // The fraction must use the whole trimmed text: "1.5x" is not taken as written.
      return str_ParseFraction(v, pos, d) && pos == v.size();
    }
    default: return true;
  }
}

std::u16string_view Bounded(std::u16string_view s) {
  return s.substr(0, str_CutPoint(s, TEXT_MAX));
}

// The first kReadOnlyRuleFiles entries, CFG_SAVE through CFG_REDIRECTION, have their read-only
// flag cleared on load; CFG_EVENT and CFG_MESSAGE keep theirs.
const CfgFile kLoadOrder[] = {CFG_SAVE,     CFG_IMAGE,     CFG_ORIENTATION, CFG_GENERAL,
                              CFG_APP,      CFG_DOCUNAME,  CFG_TEXT,        CFG_ADVIMAGE,
                              CFG_PAPER,    CFG_WATERMARK, CFG_EMAIL,       CFG_REDIRECTION,
                              CFG_EVENT,    CFG_MESSAGE};
constexpr size_t kReadOnlyRuleFiles = 12;

// Relies on the enum order: files from CFG_SAVE through CFG_ADVIMAGE get a factory copy when
// missing.
bool HasFactoryCopy(CfgFile f) { return f >= CFG_SAVE && f <= CFG_ADVIMAGE; }

// Only these eight files can be saved whole; cfg_SaveFile refuses the rest.
bool IsSaveable(CfgFile f) {
  return f == CFG_SAVE || f == CFG_IMAGE || f == CFG_GENERAL || f == CFG_APP || f == CFG_TEXT ||
         f == CFG_DOCUNAME || f == CFG_ADVIMAGE || f == CFG_PAPER;
}

// Fields of one file hold the same values in both records.
bool SameValues(const PrinterConfig* a, const PrinterConfig* b, CfgFile file) {
  for (size_t i = 0; i < g_cfgFieldCount; ++i) {
    const CfgField& f = g_cfgFields[i];
    if (f.file != file) continue;
    if (f.storage == CfgField::S_TEXT) {
      // Text is compared up to its terminator, so leftover units after it never make two records
      // differ.
      if (std::u16string_view(TextOf(a, f), str_Len(TextOf(a, f), TextCap(f))) !=
          std::u16string_view(TextOf(b, f), str_Len(TextOf(b, f), TextCap(f))))
        return false;
    } else if (std::memcmp(Base(a) + f.offset, Base(b) + f.offset, f.size) != 0) {
      return false;
    }
  }
  return true;
}

void AppendSlash(char16_t* text, size_t cap) {
  size_t n = str_Len(text, cap);
  // An empty text becomes "/".
  if (n == 0 || text[n - 1] != u'/') str_Append(text, cap, u"/");
}

}  // namespace

uint32_t cfg_NameHash(std::u16string_view name) {
  uint32_t h = 0;
  // Each byte of the ANSI form is added as a signed char after multiplying by 33: "ab" gives 97 *
  // 33 + 98 = 3299. Case is kept, so "Ab" hashes differently.
  for (char c : str_ToAnsi(name)) h = h * 33u + uint32_t(int32_t(static_cast<signed char>(c)));
  return h;
}

bool cfg_IsSecretFile(CfgFile file) { return file == CFG_EMAIL; }

const CfgField* cfg_FieldAt(size_t fieldOffset) {
  // Linear search by offset; null when no field starts at it.
  for (size_t i = 0; i < g_cfgFieldCount; ++i)
    if (g_cfgFields[i].offset == fieldOffset) return &g_cfgFields[i];
  return nullptr;
}

const CfgField* cfg_FindKey(CfgFile file, std::u16string_view section, std::u16string_view key) {
  const CfgField* found = nullptr;
  for (size_t i = 0; i < g_cfgFieldCount; ++i) {
    const CfgField& f = g_cfgFields[i];
    if (f.file != file || !f.key || str_CompareNoCase(f.key, key) != 0) continue;
    // With no section given, or a matching one, the first field with the key in table order wins.
    if (section.empty() || str_CompareNoCase(f.section, section) == 0) return &f;
    // Otherwise the last field with the key that is neither section-bound nor an enable key is
    // kept as the fallback.
    if (!(f.flags & CF_SECTION) && f.kind != CK_ENABLE) found = &f;
  }
  return found;
}

CfgFile cfg_FileFromName(std::u16string_view fileName) {
  // Matches file names without regard to case; CFG_NOFILE when none matches.
  for (int f = CFG_SAVE; f < CFG_FILE_COUNT; ++f)
    if (str_CompareNoCase(cfg_FileName(CfgFile(f)), fileName) == 0) return CfgFile(f);
  return CFG_NOFILE;
}

void cfg_SetFieldDefault(PrinterConfig* cfg, const CfgField& f) {
  switch (f.storage) {
    case CfgField::S_TEXT: str_Copy(TextOf(cfg, f), TextCap(f), f.defText ? f.defText : u""); break;
    case CfgField::S_FLOAT: *reinterpret_cast<float*>(Base(cfg) + f.offset) = float(f.defNumber); break;
    case CfgField::S_OTHER: break;
    default: SetNum(cfg, f, int64_t(f.defNumber)); break;
  }
  // The history folder's table default is replaced by the documents folder with a trailing slash.
  if (f.offset == CFG_FIELD(szHistFolder)) {
    std::u16string docs = proc_DocumentsDir();
    if (docs.empty() || docs.back() != u'/') docs += u'/';
    str_Copy(cfg->szHistFolder, docs);
  }
}

std::u16string cfg_ValueText(const PrinterConfig* cfg, const CfgField& f) {
  switch (f.storage) {
    case CfgField::S_TEXT: return std::u16string(TextOf(cfg, f), str_Len(TextOf(cfg, f), TextCap(f)));
    case CfgField::S_FLOAT:
      // Four decimals in a width of seven: 1.5 is written as " 1.5000".
      return str_Sprintf(u"%7.4f", *reinterpret_cast<const float*>(Base(cfg) + f.offset));
    case CfgField::S_OTHER: return {};
    default: break;
  }
  int64_t v = GetNum(cfg, f);
  if (f.kind == CK_HIDEUI) return HideUiText(uint32_t(v));
  // Formats are written as their stored code, the form Store reads back.
  if (f.kind == CK_FORMAT) v = fmt_ToStored(int32_t(v));
  // integers are stored as signed 32-bit numbers: 4294967280 is written as -16
  return str_Sprintf(u"%d", int32_t(uint32_t(v)));
}

std::u16string cfg_ValuesText(const CfgField& f) {
  std::u16string v;
  if (f.kind == CK_FORMAT || f.offset == CFG_FIELD(nCompressMethod)) {
    // the registry's codes, each once, in order
    std::vector<std::pair<int32_t, std::u16string>> codes;
    for (int32_t id = 0; id < FF_COUNT; ++id) {
      const FormatInfo* fi = fmt_Find(id);
      if (f.kind == CK_FORMAT) {
        // The extension pointer is advanced one unit to skip its leading dot.
        codes.emplace_back(fi->storedCode, fi->extension + 1);  // the extension without its dot
        continue;
      }
      for (size_t i = 0; i < fi->compressionCount; ++i)
        if (fi->compressions[i].name[0]) codes.emplace_back(fi->compressions[i].code, fi->compressions[i].name);
    }
    // Sorting by code, then name, lets the loop below print each code once, with its
    // lowest-sorting name.
    std::sort(codes.begin(), codes.end());
    for (size_t i = 0; i < codes.size(); ++i)
      if (i == 0 || codes[i].first != codes[i - 1].first)
        v += (v.empty() ? u"" : u", ") + str_Sprintf(u"%d %s", codes[i].first, codes[i].second);
  } else if (f.values) {
    v = f.values;
  } else if (f.kind == CK_HIDEUI) {
    v = u"any of the words " + HideUiText(~0u);
  } else if (f.kind == CK_TEXT) {
    v = str_Sprintf(u"text of up to %d characters", int(TextCap(f) - 1));
  } else if (f.kind == CK_FRAC) {
    v = u"decimal number";
  } else if (f.repair == RP_RANGE || f.repair == RP_CLAMP) {
    v = str_Sprintf(u"%.0f to %.0f", f.a, f.b);
  } else if (f.repair == RP_MAX) {
    v = str_Sprintf(u"0 to %.0f", f.a);
  } else {
    v = f.kind == CK_U8 ? u"0 to 255" : u"whole number";
  }
  switch (f.repair) {
    case RP_RANGE: return v + str_Sprintf(u" (others: %.0f)", f.c);
    case RP_MAX: return v + str_Sprintf(u" (larger: %.0f)", f.a);
    case RP_CLAMP: return v + u" (others: the nearer end)";
    default: return v;
  }
}

FmtArg cfg_FieldArg(const PrinterConfig* cfg, const CfgField& f) {
  const void* p = Base(cfg) + f.offset;
  switch (f.storage) {
    case CfgField::S_U8: return FmtArg(*static_cast<const uint8_t*>(p));
    case CfgField::S_I32: return FmtArg(*static_cast<const int32_t*>(p));
    case CfgField::S_U32: return FmtArg(*static_cast<const uint32_t*>(p));
    case CfgField::S_FLOAT: return FmtArg(*static_cast<const float*>(p));
    case CfgField::S_TEXT:
      return FmtArg(std::u16string_view(TextOf(cfg, f), str_Len(TextOf(cfg, f), TextCap(f))));
    case CfgField::S_OTHER: break;
  }
  return FmtArg(static_cast<const void*>(p));  // no value: a "%d" of it fails
}

void cfg_ReadIni(PrinterConfig* cfg, CfgFile file, const IniFile* ini, std::vector<CfgRead>* read) {
  // Defaults go in first, so keys the file lacks, and a file that does not exist, leave them in
  // place.
  for (size_t i = 0; i < g_cfgFieldCount; ++i)
    if (g_cfgFields[i].file == file) cfg_SetFieldDefault(cfg, g_cfgFields[i]);
  if (ini && ini->bExists) {
    // hashes of this file's keys and sections, computed once
    struct Key {
      const CfgField* f;
      uint32_t key, section;
    };
    std::vector<Key> keys;
    for (size_t i = 0; i < g_cfgFieldCount; ++i) {
      const CfgField& f = g_cfgFields[i];
      // Enable keys are read separately below; keyless, CK_NONE and CK_LOG fields are never taken
      // from the file.
      if (f.file == file && f.key && f.kind != CK_ENABLE && f.kind != CK_NONE && f.kind != CK_LOG)
        keys.push_back({&f, cfg_NameHash(f.key), cfg_NameHash(f.section)});
    }
    for (const std::u16string& name : ini_SectionNames(*ini)) {
      const uint32_t sh = cfg_NameHash(Bounded(name));
      for (const std::u16string& line : ini_SectionLines(*ini, name)) {
        // Lines of two units or fewer are skipped; the shortest key and value, "a=b", takes three.
        if (line.size() <= 2) continue;
        size_t eq = line.find(u'=');
        if (eq == std::u16string::npos) continue;
        std::u16string_view lv(line);
        std::u16string_view key = Bounded(str_TrimView(lv.substr(0, eq)));
        std::u16string_view value = Bounded(lv.substr(eq + 1));  // as stored: text repairs decide on blanks
        const uint32_t kh = cfg_NameHash(key);
        for (const Key& k : keys) {
          // Only CF_SECTION fields must match the section too; other fields take the key from any
          // section. A key met several times is stored each time, so the last value stays.
          if (k.key != kh || ((k.f->flags & CF_SECTION) && k.section != sh)) continue;
          Store(cfg, *k.f, value);
          if (read) read->push_back({k.f, std::u16string(value), TakenAsWritten(cfg, *k.f, value)});
        }
      }
    }
    // the enable keys are read the platform's way
    for (size_t i = 0; i < g_cfgFieldCount; ++i) {
      const CfgField& f = g_cfgFields[i];
      if (f.file == file && f.kind == CK_ENABLE)
        SetNum(cfg, f, ini_GetInt(*ini, f.section, f.key, int32_t(f.defNumber)));
    }
  }
  // every page of the settings sheet hidden: no prompt can be shown
  if (file == CFG_GENERAL && cfg->dwHideUiFlags == 0xF0) cfg->CurPopupDialog = 2;
}

void cfg_Repair(PrinterConfig* cfg, const SheetData* sheet) {
  // the simple rules of the table
  for (size_t i = 0; i < g_cfgFieldCount; ++i) {
    const CfgField& f = g_cfgFields[i];
    if (f.storage == CfgField::S_TEXT) {
      char16_t* t = TextOf(cfg, f);
      // The last unit is forced to a terminator so an unterminated text read from the file still
      // ends inside its field.
      t[TextCap(f) - 1] = 0;
      if (f.repair == RP_TRIM) str_Trim(t);
      continue;
    }
    // Float and other fields have no table rule.
    if (f.storage == CfgField::S_FLOAT || f.storage == CfgField::S_OTHER) continue;
    const int64_t v = GetNum(cfg, f), a = int64_t(f.a), b = int64_t(f.b), c = int64_t(f.c);
    switch (f.repair) {
      case RP_RANGE:
        // Example with a=1, b=10, c=5: 0 and 11 both become 5, while RP_CLAMP would give 1 and 10.
        if (v < a || v > b) SetNum(cfg, f, c);
        break;
      case RP_MAX:
        if (v > a) SetNum(cfg, f, a);
        break;
      case RP_CLAMP:
        if (v < a) SetNum(cfg, f, a);
        else if (v > b) SetNum(cfg, f, b);
        break;
      default: break;
    }
  }
  // rules of their own, in this order
  if (str_Len(cfg->szHistFolder) <= 1) {
    std::u16string docs = proc_DocumentsDir();
    str_Copy(cfg->szHistFolder, docs);
  }
  AppendSlash(cfg->szHistFolder, TEXT_MAX);
  if (cfg->szHistBaseFileName[0] == 0) str_Copy(cfg->szHistBaseFileName, u"[%DocName]");

  // Order matters: an unknown compression is reset first, the colour mode repaired, the sheet's
  // colour capability applied when a sheet is given, and only then fmt_RepairCompression run on
  // the result.
  if (!fmt_IsKnownCompression(cfg->nCompressMethod)) cfg->nCompressMethod = COMP_NONE;
  fmt_RepairColourMode(cfg);
  if (sheet) cfg_ApplyColorCapability(cfg, sheet);
  fmt_RepairCompression(cfg);

  // Scaling of type 1 is held to 1 to 3 on each axis: 5.0 becomes 3.0 and 0.5 becomes 1.0.
  if (cfg->dwScaleType == 1) {
    cfg->fScaleX = std::clamp(cfg->fScaleX, 1.0f, 3.0f);
    cfg->fScaleY = std::clamp(cfg->fScaleY, 1.0f, 3.0f);
    // std::clamp passes NaN through, since every comparison with it is false, so NaN is caught
    // after the clamp.
    if (std::isnan(cfg->fScaleX)) cfg->fScaleX = 1.0f;
    if (std::isnan(cfg->fScaleY)) cfg->fScaleY = 1.0f;
  }

  size_t tn = str_Len(cfg->szTextFileName);
  // A text file name ending in a slash, unless it starts with a space, gets a file name: "/out/"
  // becomes "/out/document".
  if (tn && cfg->szTextFileName[0] != u' ' && cfg->szTextFileName[tn - 1] == u'/')
    str_Append(cfg->szTextFileName, u"document");

  // Any angle other than a quarter, half or three-quarter turn becomes 0.
  if (cfg->dwRotateAngle != 90 && cfg->dwRotateAngle != 180 && cfg->dwRotateAngle != 270)
    cfg->dwRotateAngle = 0;
}

namespace {

// The values of the files that the record did not take as written, one log line each naming
// the file, section and key: no number where one is wanted, or changed by the repair rules
// (without the job's colour capability, which is no repair). Keys the files do not hold keep
// their defaults without a word.
void LogValuesNotTaken(const PrinterConfig* cfg, const std::vector<CfgRead>& read,
                       const std::u16string (&paths)[CFG_FILE_COUNT]) {
  if (read.empty() || !log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV)) return;
  // The record is repaired in a copy without a sheet, so only the repair rules decide what counts
  // as changed.
  PrinterConfig repaired;
  std::memcpy(static_cast<void*>(&repaired), cfg, sizeof repaired);
  cfg_Repair(&repaired, nullptr);
  for (size_t i = 0; i < read.size(); ++i) {
    const CfgField& f = *read[i].field;
    // Text and other fields are never reported.
    if (f.storage == CfgField::S_TEXT || f.storage == CfgField::S_OTHER) continue;
    bool later = false;  // the last occurrence of a key counts
    for (size_t j = i + 1; j < read.size() && !later; ++j) later = read[j].field == &f;
    if (later) continue;
    // Changed means the repair gave the field different bytes.
    const bool changed = std::memcmp(Base(cfg) + f.offset, Base(&repaired) + f.offset, f.size) != 0;
    if (read[i].bAsWritten && !changed) continue;
    log_Srv(u"settings: %s [%s] %s=%s is not a valid value: %s is used", paths[f.file], f.section, f.key,
            str_TrimView(read[i].text), str_TrimView(cfg_ValueText(&repaired, f)));
  }
}

}  // namespace

void cfg_LoadAll(const char16_t* printerName, PrinterConfig* cfg, const SheetData* sheet) {
  // Logging is configured from the defaults before any file is read, so the load messages below
  // can reach the log.
  cfg_SetDefaults(cfg);
  cfg->dwPrintJobid = 1;
  log_Configure(&cfg->logobj);
  const std::u16string defaults = proc_InstallDir() + u"/default/";
  // A readonly.ini in the printer's folder keeps every file's read-only flag.
  const bool keepReadOnly = fs_FileExists(cfg_GetSettingsPath(printerName, u"readonly.ini"));
  std::u16string paths[CFG_FILE_COUNT];
  std::vector<CfgRead> read;
  for (size_t i = 0; i < sizeof kLoadOrder / sizeof kLoadOrder[0]; ++i) {
    const CfgFile file = kLoadOrder[i];
    const std::u16string path = cfg_GetSettingsPath(printerName, cfg_FileName(file));
    if (path.empty()) {
      // Without a path the file's fields keep their defaults.
      cfg_ReadIni(cfg, file, nullptr);
      continue;
    }
    if (HasFactoryCopy(file) && !fs_FileExists(path)) {
      const std::u16string factory = defaults + cfg_FileName(file);
      // The factory file comes from the install folder's default folder; the copy is made writable
      // only when copying succeeds.
      if (fs_FileExists(factory) && fs_CopyFile(factory, path)) fs_SetReadOnly(path, false);
    }
    if (i < kReadOnlyRuleFiles && !keepReadOnly && fs_IsReadOnly(path)) fs_SetReadOnly(path, false);
    IniFile ini = ini_Load(path);
    if (ini.bTooLarge)
      log_Srv(u"settings: %s holds more than %d bytes: it is not read, its keys keep their defaults", path,
              int(INI_MAX_BYTES));
    else if (ini.bUnmarkedUtf16)
      log_Srv(u"settings: %s holds UTF-16 text without the byte-order mark FF FE: its keys are not read and keep "
              u"their defaults", path);
    // Paths are kept per file for the log lines of LogValuesNotTaken.
    paths[file] = path;
    cfg_ReadIni(cfg, file, &ini, &read);
  }
  // Logged before the repair, while the record still holds the values as read.
  LogValuesNotTaken(cfg, read, paths);
  cfg_Repair(cfg, sheet);
}

bool cfg_SaveFile(const char16_t* printerName, const PrinterConfig* cfg, CfgFile file) {
  if (!IsSaveable(file)) return false;
  const std::u16string path = cfg_GetSettingsPath(printerName, cfg_FileName(file));
  if (path.empty()) return false;
  if (fs_FileExists(path)) {
    // The existing file is read into a copy of the record, its fields taking the file's values or
    // their defaults; when they match cfg nothing is written and true is returned.
    PrinterConfig copy;
    std::memcpy(static_cast<void*>(&copy), cfg, sizeof copy);
    IniFile ini = ini_Load(path);
    cfg_ReadIni(&copy, file, &ini);
    if (SameValues(&copy, cfg, file)) return true;
  }
  std::vector<const CfgField*> fields;
  for (size_t i = 0; i < g_cfgFieldCount; ++i)
    if (g_cfgFields[i].file == file && g_cfgFields[i].writeOrder > 0) fields.push_back(&g_cfgFields[i]);
  std::sort(fields.begin(), fields.end(),
            [](const CfgField* a, const CfgField* b) { return a->writeOrder < b->writeOrder; });
  std::vector<IniEntry> entries;
  for (const CfgField* f : fields) entries.push_back({f->section, f->key, cfg_ValueText(cfg, *f)});
  // The email file is written with the secret option.
  const bool secret = cfg_IsSecretFile(file);
  return ini_EnsureUtf16File(path, secret) &&
         ini_WriteEntries(path, entries, IniWriteOptions{INI_UTF16LE, secret});
}

bool cfg_WriteField(const char16_t* printerName, const PrinterConfig* cfg, size_t fieldOffset) {
  const CfgField* f = cfg_FieldAt(fieldOffset);
  // Fails for an offset the table lacks, a field of no file or a field without a key.
  if (!f || f->file == CFG_NOFILE || !f->key) return false;
  const std::u16string path = cfg_GetSettingsPath(printerName, cfg_FileName(f->file));
  if (path.empty()) return false;
  const bool secret = cfg_IsSecretFile(f->file);
  return ini_EnsureUtf16File(path, secret) &&
         ini_WriteString(path, f->section, f->key, cfg_ValueText(cfg, *f),
                         IniWriteOptions{INI_UTF16LE, secret});
}

void cfg_StoreFileIndex(const char16_t* printerName, uint32_t index) {
  // Only dwCurFileIndex is written, so the other, zeroed values of this record never reach the
  // file.
  PrinterConfig one{};
  one.dwCurFileIndex = index;
  cfg_WriteField(printerName, &one, CFG_FIELD(dwCurFileIndex));
}

std::u16string cfg_EncodePassword(std::u16string_view password) {
  // An empty password is stored as empty, without the marker.
  if (password.empty()) return {};
  std::vector<uint8_t> bytes;
  for (char16_t c : password) {
    // Each UTF-16 unit becomes two bytes, low byte first.
    bytes.push_back(uint8_t(c & 0xFF));
    bytes.push_back(uint8_t(c >> 8));
  }
  // Each byte is XORed with its index modulo 256, then the bytes are Base64-encoded after eight
  // asterisks: "A" gives bytes 41 00, then 41 01.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= uint8_t(i & 0xFF);
  return u"********" + str_FromAnsi(b64_Encode(bytes.data(), bytes.size()));
}

std::u16string cfg_DecodePassword(std::u16string_view stored) {
  std::string ansi = str_ToAnsi(stored);
  // Text without the eight-asterisk marker is returned unchanged.
  if (ansi.compare(0, 8, "********") != 0) return std::u16string(stored);
  std::vector<uint8_t> bytes = b64_Decode(std::string_view(ansi).substr(8));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= uint8_t(i & 0xFF);
  std::u16string out;
  // Bytes are paired back, low first; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out += char16_t(bytes[i] | (bytes[i + 1] << 8));
  return out;
}
