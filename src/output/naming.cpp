/*
 * Turns the configured file-name template and folder into the job's output path. Bracketed macros
 * (page, file number, job id, date and time, machine, sheet, colour, compression and document
 * name) are replaced without regard to case, and fname_ReplaceMacro is the primitive the other
 * expanders build on. The name is then cleaned, fitted to the folder's name limit and the TEXT_MAX
 * buffer, and an existing file is handled by the configured action. The path, skip flag and prompt
 * answer live in g_trevnsrvdata, while the template, folder and file index live in g_printercfg.
 * Each chosen name goes into g_filelist and is announced to the text and status hooks.
 */
#include "output/naming.h"

#include <algorithm>
#include <iterator>

#include "common/str.h"
#include "job/hooks.h"
#include "job/jobdata.h"
#include "output/filelist.h"
#include "output/formats.h"
#include "platform/filesink.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// Set by fname_SetFileExistPrompt; while it is null no question is asked and the stored choice
// decides.
FileExistPrompt g_existPrompt = nullptr;

// The job's subsystems that follow the output file.
void AnnounceFile(const char16_t* path) {
  jobhooks_Call(HOOK_TEXT, &JobHooks::fileNamed, path);
  jobhooks_Call(HOOK_STATUS, &JobHooks::fileNamed, path);
}

// Matches a macro pattern where "?" stands for any one character, without regard to case.
bool HasPattern(const char16_t* text, std::u16string_view pattern) {
  // Null text counts as empty. The pattern slides along the text and units are compared folded, so
  // "[0?d%Page]" matches "[04D%page]", with "?" taking the 4.
  std::u16string_view t(text ? text : u"");
  if (pattern.size() > t.size()) return false;
  for (size_t i = 0; i + pattern.size() <= t.size(); ++i) {
    size_t k = 0;
    while (k < pattern.size() &&
           (pattern[k] == u'?' || str_FoldCase(t[i + k]) == str_FoldCase(pattern[k])))
      ++k;
    if (k == pattern.size()) return true;
  }
  return false;
}

std::u16string Num(const char16_t* fmt, int64_t v) { return str_Sprintf(fmt, v); }

// Formats v once and replaces every occurrence that still fits in TEXT_MAX.
void ReplaceNum(char16_t* text, std::u16string_view macro, const char16_t* fmt, int64_t v) {
  fname_ReplaceMacro(text, macro, Num(fmt, v), TEXT_MAX);
}

// A lone "/" is kept so the root stays a path; "/tmp//" becomes "/tmp", so "[%tmpPath]/x" gives no
// double slash.
std::u16string NoTrailingSlash(std::u16string s) {
  while (s.size() > 1 && s.back() == u'/') s.pop_back();
  return s;
}

// The date and time table, shared by file names and folders.
void ExpandDateTime(char16_t* t, const LocalTime& now) {
  // Hour 0 stays 0 and 13 becomes 1, so 12-hour values run 0 to 11; at 15:04:05, "[%Time]" gives
  // "3-4-5" and "[02d%Time+12]" gives "15-04-05".
  const int h24 = now.hour, h12 = now.hour < 12 ? now.hour : now.hour - 12;
  fname_ReplaceMacro(t, u"[%Date]", str_Sprintf(u"%d-%d-%d", now.month, now.day, now.year), TEXT_MAX);
  fname_ReplaceMacro(t, u"[02d%Date]", str_Sprintf(u"%02d-%02d-%d", now.month, now.day, now.year), TEXT_MAX);
  ReplaceNum(t, u"[%Year]", u"%d", now.year);
  ReplaceNum(t, u"[%Month]", u"%d", now.month);
  ReplaceNum(t, u"[02d%Month]", u"%02d", now.month);
  ReplaceNum(t, u"[%Day]", u"%d", now.day);
  ReplaceNum(t, u"[02d%Day]", u"%02d", now.day);
  fname_ReplaceMacro(t, u"[%Time]", str_Sprintf(u"%d-%d-%d", h12, now.minute, now.second), TEXT_MAX);
  fname_ReplaceMacro(t, u"[02d%Time]", str_Sprintf(u"%02d-%02d-%02d", h12, now.minute, now.second), TEXT_MAX);
  fname_ReplaceMacro(t, u"[%Time+12]", str_Sprintf(u"%d-%d-%d", h24, now.minute, now.second), TEXT_MAX);
  fname_ReplaceMacro(t, u"[02d%Time+12]", str_Sprintf(u"%02d-%02d-%02d", h24, now.minute, now.second), TEXT_MAX);
  ReplaceNum(t, u"[%Hour]", u"%d", h12);
  ReplaceNum(t, u"[02d%Hour]", u"%02d", h12);
  ReplaceNum(t, u"[%Hour+12]", u"%d", h24);
  ReplaceNum(t, u"[02d%Hour+12]", u"%02d", h24);
  ReplaceNum(t, u"[%Minute]", u"%d", now.minute);
  ReplaceNum(t, u"[02d%Minute]", u"%02d", now.minute);
  ReplaceNum(t, u"[%Second]", u"%d", now.second);
  ReplaceNum(t, u"[02d%Second]", u"%02d", now.second);
}

// Computer and user names; left in place when they cannot be read.
void ExpandMachine(char16_t* t) {
  // An empty host or user name leaves its macro text in the name.
  std::u16string host = proc_HostName();
  if (!host.empty()) fname_ReplaceMacro(t, u"[%ComputerName]", host, TEXT_MAX);
  std::u16string user = proc_UserName();
  if (!user.empty()) fname_ReplaceMacro(t, u"[%UserName]", user, TEXT_MAX);
}

void ExpandSheet(char16_t* t, const SheetData* sheet) {
  fname_ReplaceMacro(t, u"[%Paper]", sheet->strFormName, TEXT_MAX);
  fname_ReplaceMacro(t, u"[%DPI]", str_Sprintf(u"%d x %d", sheet->dwXDpi, sheet->dwYDpi), TEXT_MAX);
}

std::u16string Upper(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = str_UpperCase(c);
  return r;
}

std::u16string Lower(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = str_FoldCase(c);
  return r;
}

// Besides the ASCII white space, the no-break space U+00A0 counts.
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == 0xA0; }

// The macros of the document name; DocMacroValue gives their values.
constexpr std::u16string_view kDocMacros[] = {u"[%DocName]",  u"[%UDocName]", u"[%LDocName]",
                                              u"[%BDocName]", u"[%WDocName]", u"[%FDocName]"};

// The index of the document-name macro at t[i] (without regard to case), or the count.
size_t DocMacroAt(std::u16string_view t, size_t i) {
  // Only a "[" can start a macro. The returned index equals the table's size when nothing matches,
  // and DocMacroValue takes the same index.
  if (t[i] != u'[') return std::size(kDocMacros);
  for (size_t k = 0; k < std::size(kDocMacros); ++k)
    if (str_CompareNoCase(t.substr(i, kDocMacros[k].size()), kDocMacros[k]) == 0) return k;
  return std::size(kDocMacros);
}

std::u16string DocMacroValue(size_t k, std::u16string_view doc) {
  switch (k) {
    case 0: return std::u16string(doc);
    case 1: return Upper(doc);
    case 2: return Lower(doc);
    // "REPORT" becomes "report", while "Report" or "report" stays as it is.
    case 3: {
      // a name written wholly in upper case reads better in lower case
      std::u16string pretty(doc);
      return Upper(doc) == pretty ? Lower(doc) : pretty;
    }
    // "My Doc 1" becomes "MyDoc1".
    case 4: {
      std::u16string noSpace;
      for (char16_t c : doc)
        if (!IsSpace(c)) noSpace += c;
      return noSpace;
    }
    // Index 5, "[%FDocName]", keeps only the last path part of the name.
    default: return std::u16string(fs_BaseName(doc));
  }
}

// Every macro of a file name but the document name's, in a piece of the template.
std::u16string ExpandOthers(std::u16string_view piece, const SheetData* sheet, int32_t pageNumber,
                            bool pageAlways, const LocalTime& now, bool withDocName) {
  // The three groups run only while "%", "[" and "]" are all still present, so a piece with no
  // macros left skips the clock, host and user lookups.
  const PrinterConfig* cfg = &g_printercfg;
  Text260 out;
  str_Copy(out, piece);
  if (fname_HasMacroChars(out)) {
    // A multi-page file has one name for all its pages, so there page macros are removed, with -1
    // making the padded forms empty, unless pageAlways asks for the number.
    if (!IsMultiPageFile(cfg) || pageAlways) {
      // With page 7, "[%Page]" gives "7" and "[04d%Page]" gives "0007".
      ReplaceNum(out, u"[%Page]", u"%d", pageNumber);
      fname_ExpandPadded(out, u"[0?d%Page]", pageNumber);
    } else {
      fname_ReplaceMacro(out, u"[%Page]", u"", TEXT_MAX);
      fname_ExpandPadded(out, u"[0?d%Page]", -1);
    }
    ReplaceNum(out, u"[%FileNumber]", u"%d", int32_t(cfg->dwCurFileIndex));
    fname_ExpandPadded(out, u"[0?d%FileNumber]", int32_t(cfg->dwCurFileIndex));
    ReplaceNum(out, u"[%Jobid]", u"%d", cfg->dwPrintJobid);
    fname_ExpandPadded(out, u"[0?d%Jobid]", cfg->dwPrintJobid);
  }
  if (fname_HasMacroChars(out)) ExpandDateTime(out, now);
  if (fname_HasMacroChars(out)) {
    ExpandMachine(out);
    if (sheet) ExpandSheet(out, sheet);
    fname_ReplaceMacro(out, u"[%Color]", fname_ColorName(cfg), TEXT_MAX);
    fname_ReplaceMacro(out, u"[%Compress]", fmt_CompressionName(cfg), TEXT_MAX);
    if (sheet) fname_ReplaceMacro(out, u"[%Printer]", sheet->strPrinterName, TEXT_MAX);
    // Stands only when a document name was passed; the literal text replaces the macro.
    if (withDocName) fname_ReplaceMacro(out, u"[%RegexDocName]", u"regexdocname", TEXT_MAX);
  }
  return out;
}

}  // namespace

// Searches a lowered copy and writes back only if something changed. A limit of 0 means the
// starting length plus 2, so the text can grow by at most one unit in all.
void fname_ReplaceMacro(char16_t* text, std::u16string_view macro, std::u16string_view value, size_t limit) {
  if (!text || macro.empty()) return;
  std::u16string t(text, str_Len(text, TEXT_MAX));
  if (limit == 0) limit = t.size() + 2;
  const std::u16string lowMacro = Lower(macro.substr(0, TEXT_MAX));
  size_t pos = 0;
  bool changed = false;
  for (;;) {
    // Lower maps each unit to one unit, so positions in the lowered copy are positions in t.
    size_t at = Lower(t).find(lowMacro, pos);
    if (at == std::u16string::npos) break;
    // With limit 260 and a text of 255 units, a 7-unit macro replaced by a 12-unit value would
    // give 260, so it and every later match stay.
    if (t.size() - macro.size() + value.size() >= limit) break;  // this and later ones stay
    t.replace(at, macro.size(), value);
    // The search resumes after the inserted value, so a value that contains the macro, such as
    // "[%page]" for "[%Page]", is not expanded again and cannot loop.
    pos = at + value.size();
    changed = true;
  }
  if (changed) str_Copy(text, TEXT_MAX, t);
}

// Tries widths 2 to 8, building for example "[05d%Page]" and "%05d"; page 42 then gives "00042".
// The value -1 removes the macro instead.
void fname_ExpandPadded(char16_t* text, std::u16string_view pattern, int64_t value) {
  size_t q = pattern.find(u'?');
  if (q == std::u16string_view::npos) return;
  for (int n = 2; n <= 8; ++n) {
    std::u16string macro(pattern);
    macro[q] = char16_t(u'0' + n);
    std::u16string v = value == -1 ? std::u16string() : str_Sprintf((u"%0" + std::u16string(1, char16_t(u'0' + n)) + u"d").c_str(), value);
    fname_ReplaceMacro(text, macro, v, TEXT_MAX);
  }
}

// A cheap test: all three characters must occur somewhere, in any order, so it can say yes when no
// real macro is present.
bool fname_HasMacroChars(const char16_t* text) {
  std::u16string_view t(text ? text : u"");
  return t.find(u'%') != t.npos && t.find(u'[') != t.npos && t.find(u']') != t.npos;
}

bool fname_HasPageMacro(const char16_t* t) { return HasPattern(t, u"[%Page]") || HasPattern(t, u"[0?d%Page]"); }
bool fname_HasFileNumberMacro(const char16_t* t) {
  return HasPattern(t, u"[%FileNumber]") || HasPattern(t, u"[0?d%FileNumber]");
}
bool fname_HasSecondMacro(const char16_t* t) { return HasPattern(t, u"[%Second]") || HasPattern(t, u"[02d%Second]"); }
bool fname_HasTimeMacro(const char16_t* t) {
  return HasPattern(t, u"[%Time]") || HasPattern(t, u"[02d%Time]") || HasPattern(t, u"[%Time+12]") ||
         HasPattern(t, u"[02d%Time+12]");
}

// For a format fmt_Find does not know, the text "unknown format" is used as the extension.
const char16_t* fname_FileExtension(const PrinterConfig* cfg) {
  const FormatInfo* f = fmt_Find(cfg->FileFormat);
  return f ? f->extension : u"unknown format";
}

const char16_t* fname_ColorName(const PrinterConfig* cfg) {
  static const char16_t* const kNames[4] = {u"monochrome", u"256", u"grayscale", u"truecolor"};
  // ImageColor indexes the table directly; a value above IC_TRUECOLOR gives an empty name.
  return cfg->ImageColor <= IC_TRUECOLOR ? kNames[cfg->ImageColor] : u"";
}

// Compared by address in ExpandInPlace, not by content: passing this pointer leaves the
// document-name macros as written.
const char16_t FNAME_DOCNAME_AS_WRITTEN[] = u"";

void fname_ExpandMacros(const SheetData* sheet, const char16_t* tmpl, char16_t* out,
                        const char16_t* docName, int32_t pageNumber, bool pageAlways) {
  fname_ExpandMacrosAt(sheet, tmpl, out, docName, pageNumber, pageAlways, clk_Now());
}

namespace {

// The caller's macro at t[i] (without regard to case), or null.
const FnameValue* ValueAt(std::u16string_view t, size_t i, const FnameValue* values, size_t n) {
  // Entries with an empty macro are skipped, and the first matching entry wins over later ones and
  // over the document-name macros.
  if (t[i] != u'[') return nullptr;
  for (size_t k = 0; k < n; ++k)
    if (!values[k].macro.empty() && str_CompareNoCase(t.substr(i, values[k].macro.size()), values[k].macro) == 0)
      return &values[k];
  return nullptr;
}

// The macros of text (260 units) expanded in place.
void ExpandInPlace(const SheetData* sheet, char16_t* out, const char16_t* docName, int32_t pageNumber,
                   bool pageAlways, const LocalTime& now, const FnameValue* values = nullptr, size_t nValues = 0) {
  if (fname_HasMacroChars(out)) {
    // The document name is data: its macros are found in the template alone, the other
    // macros are expanded in the template's text around them, and the name goes in last,
    // never read for macros itself.
    const std::u16string_view t(out);
    const bool keepDocMacros = docName == FNAME_DOCNAME_AS_WRITTEN;
    std::u16string doc(docName ? std::u16string_view(docName, str_Len(docName, TEXT_MAX)) : u"");
    // A missing or blank name becomes "document".
    if (std::all_of(doc.begin(), doc.end(), IsSpace)) doc = u"document";
    std::u16string expanded;
    size_t from = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      const FnameValue* v = ValueAt(t, i, values, nValues);
      // When document-name macros are kept, DocMacroAt is not called and k is not used.
      const size_t k = v || keepDocMacros ? 0 : DocMacroAt(t, i);
      if (!v && (keepDocMacros || k == std::size(kDocMacros))) continue;
      // With "[%DocName]-[%Page]", document "a[%Page]" and page 3 in a page-per-file job, this
      // gives "a[%Page]-3": the name's own macro text stays literal.
      expanded += ExpandOthers(t.substr(from, i - from), sheet, pageNumber, pageAlways, now, docName != nullptr);
      expanded += v ? std::u16string(v->value) : DocMacroValue(k, doc);
      // Skips the rest of the macro; the loop's increment adds the last unit.
      i += (v ? v->macro.size() : kDocMacros[k].size()) - 1;
      from = i + 1;
    }
    expanded += ExpandOthers(t.substr(from), sheet, pageNumber, pageAlways, now, docName != nullptr);
    str_Copy(out, TEXT_MAX, expanded);
  }
}

}  // namespace

void fname_ExpandMacrosAt(const SheetData* sheet, const char16_t* tmpl, char16_t* out,
                          const char16_t* docName, int32_t pageNumber, bool pageAlways,
                          const LocalTime& now) {
  if (!tmpl || !out) return;
  str_Copy(out, TEXT_MAX, tmpl);
  size_t n = str_Len(out);
  // Only a four-unit extension such as ".tif" is cut from the template; "scan.jpeg" keeps its
  // ".jpeg" in the stem.
  if (n > 4 && out[n - 4] == u'.') out[n - 4] = 0;
  ExpandInPlace(sheet, out, docName, pageNumber, pageAlways, now);
  // The stem is cut to FNAME_MAX_STEM units before the format's extension is added, so the
  // extension is never cut.
  str_Copy(out, FNAME_MAX_STEM + 1, std::u16string_view(out, str_Len(out, TEXT_MAX)));
  str_Append(out, TEXT_MAX, fname_FileExtension(&g_printercfg));
}

void fname_ExpandText(const SheetData* sheet, const char16_t* text, char16_t* out, const char16_t* docName,
                      int32_t pageNumber, bool pageAlways, const FnameValue* values, size_t nValues) {
  if (!text || !out) return;
  str_Copy(out, TEXT_MAX, text);
  // Unlike fname_ExpandMacrosAt, no extension is removed or added, and the caller's values are
  // used before the document-name macros.
  ExpandInPlace(sheet, out, docName, pageNumber, pageAlways, clk_Now(), values, nValues);
  str_Copy(out, FNAME_MAX_STEM + 1, std::u16string_view(out, str_Len(out, TEXT_MAX)));
}

void fname_ExpandFolderMacros(const SheetData* sheet, char16_t* folder) {
  // Folders get no page or file-number macros, but they do get special folders, a new GUID, the
  // job id, date and time, machine names and the sheet.
  if (!folder || !fname_HasMacroChars(folder)) return;
  const PrinterConfig* cfg = &g_printercfg;
  Text260 t;
  str_Copy(t, folder);
  const LocalTime now = clk_Now();
  fname_ReplaceMacro(t, u"[%tmpPath]", NoTrailingSlash(proc_TempDir()), TEXT_MAX);
  fname_ReplaceMacro(t, u"[%personal]", NoTrailingSlash(proc_DocumentsDir()), TEXT_MAX);
  fname_ReplaceMacro(t, u"[%programfiles]", NoTrailingSlash(proc_ProgramFilesDir()), TEXT_MAX);
  std::u16string guid = proc_NewGuid();
  // When no GUID can be made, the macro text stays in the folder.
  if (!guid.empty()) fname_ReplaceMacro(t, u"[%guid]", guid, TEXT_MAX);
  ReplaceNum(t, u"[%Jobid]", u"%d", cfg->dwPrintJobid);
  fname_ExpandPadded(t, u"[0?d%Jobid]", cfg->dwPrintJobid);
  ExpandDateTime(t, now);
  ExpandMachine(t);
  if (sheet) {
    fname_ReplaceMacro(t, u"[%Printer]", sheet->strPrinterName, TEXT_MAX);
    ExpandSheet(t, sheet);
  }
  str_Copy(folder, TEXT_MAX, t);
}

void fname_BuildOutputPath() {
  ServerData& d = g_trevnsrvdata;
  PrinterConfig& cfg = g_printercfg;
  d.bSkipCurrentFile = 0;
  // With image files suppressed and the text file on, no image name is built and szCurOutputPath
  // keeps its old value.
  if (cfg.bSuppressImageFiles == 1 && cfg.bTextFileEnable == 1) return;

  // pages of a page-per-file job get distinct names
  if (!IsMultiPageFile(&cfg) && d.dwPageCount >= 2 && !fname_HasPageMacro(cfg.szHistBaseFileName) &&
      !fname_HasFileNumberMacro(cfg.szHistBaseFileName) && !fname_HasSecondMacro(cfg.szHistBaseFileName) &&
      !fname_HasTimeMacro(cfg.szHistBaseFileName))
    str_Append(cfg.szHistBaseFileName, u"[%Page]");

  // The "[%Page]" added above stays in the template, so later pages find it and do not add it
  // again.
  Text260 name;
  fname_ExpandMacros(&g_sheetdata, cfg.szHistBaseFileName, name, g_sheetdata.strSrcDocName,
                     int32_t(d.dwPageCount), false);
  // Cleaning after expansion means a slash from a macro value, such as a document name, cannot add
  // a folder.
  fname_CleanupSpec(name);
  str_Trim(name);

  // A folder shorter than 2 units, or one that does not exist, is replaced by the documents folder
  // with a trailing slash, which is created.
  if (str_Len(cfg.szHistFolder) < 2 || !fs_DirExists(cfg.szHistFolder)) {
    std::u16string docs = proc_DocumentsDir() + u"/";
    str_Copy(cfg.szHistFolder, docs);
    fs_CreateDirs(docs);
  }
  std::u16string path(cfg.szHistFolder);
  if (path.empty() || path.back() != u'/') path += u'/';
  // the name is cut to what the folder's file system and the path buffer take, before its
  // extension
  const std::u16string_view base = fs_BaseName(name);
  std::u16string_view ext = fname_FileExtension(&cfg);
  // The extension is split off only when the name ends with it; fname_FitName then cuts the stem
  // and keeps that tail whole.
  if (!base.ends_with(ext)) ext = {};
  // The room left in the path buffer after the folder, or 0 when the folder already fills it.
  const size_t room = path.size() < TEXT_MAX - 1 ? TEXT_MAX - 1 - path.size() : 0;
  path += fname_FitName(base.substr(0, base.size() - ext.size()), ext, fs_NameMax(cfg.szHistFolder), room);
  str_Copy(d.szCurOutputPath, path);

  // The index is raised after the path is made, so this file keeps the old number and the next
  // file gets the new one.
  if (fname_HasFileNumberMacro(cfg.szHistBaseFileName) && !IsMultiPageFile(&cfg) &&
      !fname_HasPageMacro(cfg.szHistBaseFileName))
    ++cfg.dwCurFileIndex;

  // When pages are to be added to an existing multi-page file, the file is kept and no exist
  // action applies.
  const bool appendWanted = cfg.nFilePageType == 2 && fmt_Of(&cfg).bMultiPage;
  if (fs_FileExists(d.szCurOutputPath) && !appendWanted) {
    // Action 1 always numbers the name and action 0 follows the prompt; any other action keeps the
    // path and the existing file.
    if (cfg.dwFileExistAction == 1) {
      Text260 unique;
      fname_MakeUniqueName(d.szCurOutputPath, unique);
      str_Copy(d.szCurOutputPath, unique);
    } else if (cfg.dwFileExistAction == 0) {
      // The question is asked only while no answer is recorded for the job; otherwise the stored
      // choice is used again. Choice 0 skips the file, 2 numbers the name, and any other choice
      // keeps the path.
      if (!d.bExistAnswerForJob && g_existPrompt) d.dwExistPromptChoice = g_existPrompt(d.szCurOutputPath);
      if (d.dwExistPromptChoice == 0) {
        d.bSkipCurrentFile = 1;
      } else if (d.dwExistPromptChoice == 2 && fs_FileExists(d.szCurOutputPath)) {
        Text260 unique;
        fname_MakeUniqueName(d.szCurOutputPath, unique);
        str_Copy(d.szCurOutputPath, unique);
      }
    }
  }

  // a skipped file stays the user's: it is not one of the job's files, which delivery may
  // send, pack or delete
  if (!d.bSkipCurrentFile) filelist_Append(&g_filelist, d.szCurOutputPath, cfg.szHistFolder);
  AnnounceFile(d.szCurOutputPath);
}

// Choice 2 makes numbered names the answer when no prompt is set.
void fname_ResetExistState() {
  g_trevnsrvdata.bExistAnswerForJob = 0;
  g_trevnsrvdata.dwExistPromptChoice = 2;
  g_trevnsrvdata.bSkipCurrentFile = 0;
}

void fname_SetFileExistPrompt(FileExistPrompt prompt) { g_existPrompt = prompt; }

// Fits the stem first to maxBytes in UTF-8 bytes, after the tail's bytes, and then to maxUnits
// UTF-16 units, after the tail's units; SIZE_MAX turns the unit limit off. With maxBytes 255 and
// tail " (1).tif" (8 bytes), up to 247 bytes of stem stay.
std::u16string fname_FitName(std::u16string_view stem, std::u16string_view tail, size_t maxBytes,
                             size_t maxUnits) {
  const size_t tailBytes = str_ToUtf8(tail).size();
  size_t keep = str_Utf8Prefix(stem, tailBytes < maxBytes ? maxBytes - tailBytes : 0);
  if (maxUnits != SIZE_MAX) keep = str_CutPoint(stem.substr(0, keep), tail.size() < maxUnits ? maxUnits - tail.size() : 0);
  std::u16string name(stem.substr(0, keep));
  name += tail;
  return name;
}

FnameParts fname_SplitExtension(std::u16string_view path) {
  const size_t slash = path.rfind(u'/'), dot = path.rfind(u'.');
  // A dot inside a folder part does not count: "a.b/c" has no extension, while "x.tar.gz" splits
  // into "x.tar" and "gz". The stem keeps the folder.
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {path, {}};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

void fname_MakeUniqueName(const char16_t* path, char16_t* out, std::span<const std::u16string> companionExts) {
  const std::u16string p(path ? path : u"");
  const FnameParts parts = fname_SplitExtension(p);
  // True whenever a dot was found, so "name." gets the tail " (1).".
  const bool hasExt = parts.stem.size() < p.size();
  const size_t slash = p.rfind(u'/');
  const size_t nameAt = slash == std::u16string::npos ? 0 : slash + 1;
  const std::u16string dir = p.substr(0, nameAt), ext(parts.ext);
  const std::u16string stem(parts.stem.substr(nameAt));
  const size_t nameMax = fs_NameMax(dir), room = dir.size() < TEXT_MAX - 1 ? TEXT_MAX - 1 - dir.size() : 0;
  std::u16string name;
  // Tries " (1)", " (2)" and so on, each fitted to the folder's name limit and the buffer room.
  for (int n = 1; n < 80000; ++n) {
    const std::u16string tail = hasExt ? str_Sprintf(u" (%d).%s", n, ext) : str_Sprintf(u" (%d)", n);
    name = dir + fname_FitName(stem, tail, nameMax, room);
    if (fs_FileExists(name)) continue;
    const std::u16string numbered(fname_SplitExtension(name).stem);
    // With companion extension "txt", "photo (2).tif" is taken only if "photo (2).txt" is free as
    // well.
    const bool companionsFree = std::none_of(companionExts.begin(), companionExts.end(), [&](const std::u16string& e) {
      return fs_FileExists(numbered + u"." + e);
    });
    if (companionsFree) break;
  }
  str_Copy(out, TEXT_MAX, name);
}

void fname_SwitchCurrentFile(const char16_t* newPath) {
  // the current file's entry, which need not be the last (its text file may follow it)
  const std::u16string_view folder = g_printercfg.szHistFolder;
  // Searches from the end for the current path; when it is not found, the last entry is replaced
  // instead.
  const size_t i = filelist_FindLast(&g_filelist, g_trevnsrvdata.szCurOutputPath, folder);
  if (i < filelist_Count(&g_filelist))
    filelist_ReplaceAt(&g_filelist, i, newPath, folder);
  else
    filelist_ReplaceLast(&g_filelist, newPath, folder);
  str_Copy(g_trevnsrvdata.szCurOutputPath, newPath);
  AnnounceFile(newPath);
}

// Finish(false) gives up on the file. A replacement sink leaves the earlier file as it was;
// otherwise the partial file is removed, and RemoveError tells when that failed. The job is told
// of the dropped file only on cancel.
void fname_DropJobFile(const char16_t* op, FileSink* sink, bool cancelled) {
  const std::u16string name = str_FromUtf8(sink->Name());
  const bool leftAsItWas = sink->IsReplacement();
  sink->Finish(false);
  const std::u16string_view folder = g_printercfg.szHistFolder;
  const size_t i = filelist_FindLast(&g_filelist, name, folder);
  filelist_RemoveAt(&g_filelist, i);
  const char16_t* why = cancelled ? u"the job was cancelled" : u"the job has no page";
  if (leftAsItWas)
    log_Srv(u"%s: %s: %s is left as it was", op, why, name);
  else if (sink->RemoveError().empty())
    log_Srv(u"%s: %s: the unfinished file %s is removed", op, why, name);
  else
    log_Srv(u"%s: %s: the unfinished file %s cannot be removed: %s", op, why, name, sink->RemoveError());
  if (cancelled) job_NoteDroppedFile(name, leftAsItWas);
}

// Returns 0 for a path with no slash or when a folder cannot be made, else 1. With lastIsFile the
// last part is dropped, so "/a/b/f.txt" checks "/a" and then "/a/b".
int fname_CreateFolderPath(const char16_t* path, bool lastIsFile) {
  std::u16string p(path ? path : u"");
  if (p.find(u'/') == std::u16string::npos) return 0;
  if (lastIsFile) p = std::u16string(fs_DirName(p));
  // each folder from the root down; the root itself is never created
  for (size_t i = 1; i <= p.size(); ++i) {
    // Stops at each slash and at the end; starting at 1 skips the leading root slash.
    if (i < p.size() && p[i] != u'/') continue;
    std::u16string part = p.substr(0, i);
    if (part.empty() || fs_DirExists(part)) continue;
    if (!fs_CreateDirs(part)) return 0;
  }
  return 1;
}

void fname_CleanupSpec(char16_t* name) {
  if (!name) return;
  for (char16_t* p = name; *p; ++p) {
    char16_t c = *p;
    if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':' || c == u'*' ||
        c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|')
      *p = u'_';
  }
  std::u16string_view v(name);
  if (v == u"." || v == u"..") {
    for (char16_t* p = name; *p; ++p) *p = u'_';
  }
}
