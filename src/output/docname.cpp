#include "output/docname.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/str.h"
#include "job/jobdata.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "platform/fs.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// Document text is outside input: no pattern over any text may run for long. The limits
// stop a search after about a million backtracking steps (a few milliseconds) and bound its
// nesting and memory; such a search counts as "no match".
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;
constexpr size_t kHeapLimitKiB = 16384;

std::u16string_view Trimmed(std::u16string_view s) { return str_TrimView(s); }

// The filter as it is used: blanks trimmed and enclosing double quotes removed.
std::u16string FilterText(const PrinterConfig* cfg) {
  std::u16string_view f = Trimmed(std::u16string_view(cfg->szDocNameFilters, str_Len(cfg->szDocNameFilters, TEXT_MAX)));
  if (f.size() >= 2 && f.front() == u'"' && f.back() == u'"') f = f.substr(1, f.size() - 2);
  return std::u16string(f);
}

bool UsesRegexDocName(const PrinterConfig* cfg) {
  return str_FindNoCase(cfg->szHistBaseFileName, u"[%RegexDocName]") != std::u16string_view::npos;
}

// The name, or its last path component (either separator counts: names come from other
// systems too).
std::u16string_view NameForRewrite(const PrinterConfig* cfg, const char16_t* sourceName) {
  std::u16string_view name(sourceName ? sourceName : u"", sourceName ? str_Len(sourceName, TEXT_MAX) : 0);
  if (cfg->bRemovePath) {
    const size_t k = name.find_last_of(u"/\\");
    if (k != std::u16string_view::npos) name = name.substr(k + 1);
  }
  return name;
}

// A compiled pattern with the limits of a search over outside text.
class Regex {
 public:
  Regex() = default;
  ~Regex() { Reset(); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Compiles the pattern (JIT where the machine has it). A pattern that does not compile is
  // logged with the engine's message and the offset of the fault.
  // With fault, the engine's message and the offset go there too.
  bool Compile(std::u16string_view pattern, bool caseless, std::u16string* fault = nullptr) {
    Reset();
    int err = 0;
    PCRE2_SIZE at = 0;
    const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (caseless ? PCRE2_CASELESS : 0);
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err, &at, nullptr);
    if (!code_) {
      log_Srv(u"regex: the pattern \"%s\" does not compile: %s at offset %d", pattern, ErrorText(err), int64_t(at));
      if (fault) *fault = str_Sprintf(u"%s at offset %d", ErrorText(err), int64_t(at));
      return false;
    }
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // the interpreter serves where JIT cannot
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups_);
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    if (!data_ || !context_) {
      log_Srv(u"regex: no memory for a search with \"%s\"", pattern);
      Reset();
      return false;
    }
    pcre2_set_match_limit(context_, kMatchLimit);
    pcre2_set_depth_limit(context_, kDepthLimit);
    pcre2_set_heap_limit(context_, kHeapLimitKiB);
    spans_.assign(size_t(groups_) + 1, {0, 0});
    return true;
  }

  bool IsReady() const { return code_ != nullptr; }
  uint32_t Groups() const { return groups_; }

  // Searches text for the first match, or with last for the last one. On a match, group i
  // (0 the whole match, an unset group empty) is read by Group.
  bool Search(std::u16string_view text, bool last) {
    if (!code_) return false;
    text_ = text;
    found_ = false;
    size_t from = 0;
    while (from <= text.size()) {
      const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                                 0, data_, context_);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) {
        log_Srv(u"regex: the search stopped: %s", ErrorText(rc));
        break;
      }
      found_ = true;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
      for (uint32_t i = 0; i <= groups_; ++i) {
        const bool set = i < uint32_t(rc) && ov[2 * i] != PCRE2_UNSET;
        spans_[i] = set ? Span{ov[2 * i], ov[2 * i + 1] - ov[2 * i]} : Span{0, 0};
      }
      if (!last) break;
      // the next search starts behind this match; after an empty match one character on
      size_t next = ov[1];
      if (ov[1] == ov[0]) {
        if (next >= text.size()) break;
        next += (IsHigh(text[next]) && next + 1 < text.size() && IsLow(text[next + 1])) ? 2 : 1;
      }
      from = next;
    }
    return found_;
  }

  std::u16string_view Group(uint32_t i) const {
    if (!found_ || i >= spans_.size()) return {};
    return text_.substr(spans_[i].first, spans_[i].second);
  }

  void Reset() {
    if (data_) pcre2_match_data_free(data_);
    if (context_) pcre2_match_context_free(context_);
    if (code_) pcre2_code_free(code_);
    data_ = nullptr;
    context_ = nullptr;
    code_ = nullptr;
    groups_ = 0;
    spans_.clear();
    found_ = false;
  }

 private:
  static bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
  static bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

  static std::u16string ErrorText(int err) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(err, buf, 256);
    return n < 0 ? str_Sprintf(u"error %d", err) : std::u16string(reinterpret_cast<const char16_t*>(buf), size_t(n));
  }

  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  pcre2_match_context* context_ = nullptr;
  uint32_t groups_ = 0;
  std::u16string_view text_;
  using Span = std::pair<size_t, size_t>;  // offset and length of a group
  std::vector<Span> spans_;
  bool found_ = false;
};

// The new name from a match: the format with its group references [%0] ... [%n] replaced
// when it is longer than 2 characters and the pattern has groups, else the whole match.
// With logIt, each step is logged.
std::u16string BuildName(const Regex& re, std::u16string_view format, bool logIt) {
  if (format.size() > 2 && re.Groups() >= 1) {
    Text260 name;
    str_Copy(name, format);
    for (uint32_t i = 0; i <= re.Groups(); ++i) {
      const std::u16string ref = str_Sprintf(u"[%%%d]", int(i));
      const std::u16string_view value = re.Group(i);
      if (logIt) {
        log_Srv(u"i=%d, tmpstr=%s", int(i), value);
        log_Srv(u"szPattern=%s", ref);
        log_Srv(u"szTmpSrc=%s", name);
      }
      fname_ReplaceMacro(name, ref, value, TEXT_MAX);
    }
    return std::u16string(Trimmed(name));
  }
  return std::u16string(Trimmed(re.Group(0).substr(0, str_CutPoint(re.Group(0), TEXT_MAX - 1))));
}

// ---------------------------------------------------------------------------------------
// The job's state for [%RegexDocName]

struct RegexJob {
  bool bActive = false;
  Text260 g_regexFilterStr{};
  Text260 g_regexFormatStr{};
  Text260 g_regexDocName{};
  bool bGlobal = false;
  bool bMatchCase = false;
  std::unique_ptr<char16_t[]> RegexTextBuffer;
  size_t nTextLen = 0;
  Regex re;
  uint32_t dwFileExistSetting = 1;  // the printer's file-exists action before the job's own
  std::map<std::u16string, std::u16string> moved;  // placeholder path -> where the file went
};

RegexJob g_job;

// The name that replaces the placeholder: the one found, else the document name.
std::u16string FinalName() {
  std::u16string_view found(g_job.g_regexDocName);
  if (!found.empty()) return std::u16string(found);
  std::u16string_view doc(g_sheetdata.strSrcDocName);
  return doc.empty() ? std::u16string(u"document") : std::u16string(doc);
}

// The placeholder replaced in the file-name part of path only: the folder stays, and the
// name is cut (the inserted text, at a character boundary) to what the folder's file
// system and a 260-unit path take.
std::u16string ResolvePlaceholder(std::u16string_view path, std::u16string_view name) {
  const std::u16string_view base = fs_BaseName(path);
  const std::u16string_view dir = path.substr(0, path.size() - base.size());
  if (str_FindNoCase(base, REGEX_PLACEHOLDER) == std::u16string_view::npos) return std::u16string(path);
  const size_t nameMax = fs_NameMax(dir.empty() ? std::u16string_view(u".") : dir);
  auto build = [&](std::u16string_view value) {
    std::u16string out;
    size_t from = 0;
    for (size_t at; (at = str_FindNoCase(base.substr(from), REGEX_PLACEHOLDER)) != std::u16string_view::npos;) {
      out.append(base.substr(from, at));
      out.append(value);
      from += at + REGEX_PLACEHOLDER.size();
    }
    out.append(base.substr(from));
    return out;
  };
  size_t keep = name.size();
  std::u16string newBase = build(name);
  while (keep > 0 && (str_ToUtf8(newBase).size() > nameMax || dir.size() + newBase.size() > TEXT_MAX - 1)) {
    keep = str_CutPoint(name, keep - 1);
    newBase = build(name.substr(0, keep));
  }
  return std::u16string(dir) + newBase;
}

bool IsJobFile(const std::set<std::u16string>& jobFiles, std::u16string_view path) {
  return jobFiles.count(std::u16string(path)) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Rewriting the document name

bool docname_IsRegexFilter(std::u16string_view f) {
  if (f.size() <= 4 || f.front() != u'/') return false;
  if (f.back() == u'/') return true;
  return (f.back() == u'g' || f.back() == u'G') && f[f.size() - 2] == u'/';
}

void docname_ParseRegexFilter(std::u16string_view filter, char16_t* pattern, char16_t* format, bool* global) {
  *global = false;
  format[0] = 0;
  std::u16string_view t = filter;
  str_Copy(pattern, TEXT_MAX, t);
  if (t.size() < 4) return;
  while (!t.empty() && t.front() == u'/') t.remove_prefix(1);
  str_Copy(pattern, TEXT_MAX, t);
  if (t.size() <= 3) return;
  if (t.size() >= 2 && (t.back() == u'g' || t.back() == u'G') && t[t.size() - 2] == u'/') {
    t.remove_suffix(2);
    *global = true;
  }
  while (t.size() > 2 && t.back() == u'/') t.remove_suffix(1);
  const size_t slash = t.rfind(u'/');
  if (slash != std::u16string_view::npos) {
    str_Copy(format, TEXT_MAX, Trimmed(t.substr(slash + 1)));
    t = t.substr(0, slash);
  }
  str_Copy(pattern, TEXT_MAX, Trimmed(t));
}

void docname_RemoveStrings(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out) {
  std::u16string name(NameForRewrite(cfg, sourceName));
  const std::u16string filter(Trimmed(FilterText(cfg)));
  if (!name.empty() && !filter.empty()) {
    size_t from = 0;
    while (from <= filter.size()) {
      size_t end = filter.find(u';', from);
      if (end == std::u16string::npos) end = filter.size();
      std::u16string_view piece = std::u16string_view(filter).substr(from, end - from);
      from = end + 1;
      if (piece.empty()) continue;
      if (piece.size() > 1) {
        // blanks written between quotes stay part of the piece
        piece = Trimmed(piece);
        if (piece.size() >= 2 && piece.front() == u'"' && piece.back() == u'"') piece = piece.substr(1, piece.size() - 2);
      }
      if (piece.empty()) continue;
      for (size_t at; (at = str_FindNoCase(name, piece)) != std::u16string::npos;) name.erase(at, piece.size());
    }
  }
  str_Copy(out, TEXT_MAX, Trimmed(name));
}

void docname_RegexRewrite(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out) {
  const std::u16string_view name = NameForRewrite(cfg, sourceName);
  str_Copy(out, TEXT_MAX, name);
  if (!cfg->bRemoveUnwantedString) return;
  Text260 pattern, format;
  bool global = false;
  docname_ParseRegexFilter(FilterText(cfg), pattern, format, &global);
  if (str_Len(pattern) <= 3) return;
  Regex re;
  if (!re.Compile(pattern, cfg->bRegexMatchCase == 0) || !re.Search(name, global)) return;
  str_Copy(out, TEXT_MAX, BuildName(re, format, false));
}

bool docname_CheckPattern(const PrinterConfig* cfg, std::u16string* fault) {
  fault->clear();
  const std::u16string filter = FilterText(cfg);
  if (!docname_IsRegexFilter(filter)) return true;
  Text260 pattern, format;
  bool global = false;
  docname_ParseRegexFilter(filter, pattern, format, &global);
  if (str_Len(pattern) <= 3) return true;
  Regex re;
  return re.Compile(pattern, cfg->bRegexMatchCase == 0, fault);
}

int docname_Rewrite(const PrinterConfig* cfg, const char16_t* sourceName, char16_t* out) {
  const std::u16string filter = FilterText(cfg);
  if (UsesRegexDocName(cfg) || !cfg->bRemoveUnwantedString)
    str_Copy(out, TEXT_MAX, NameForRewrite(cfg, sourceName));
  else if (docname_IsRegexFilter(filter))
    docname_RegexRewrite(cfg, sourceName, out);
  else
    docname_RemoveStrings(cfg, sourceName, out);
  return 1;
}

// ---------------------------------------------------------------------------------------
// The name from the document's text

void regexfn_StartDoc(const PrinterConfig* cfg) {
  g_job.bActive = false;
  g_job.g_regexDocName[0] = 0;
  g_job.g_regexFilterStr[0] = 0;
  g_job.g_regexFormatStr[0] = 0;
  g_job.nTextLen = 0;
  g_job.RegexTextBuffer.reset();
  g_job.moved.clear();
  g_job.re.Reset();
  const std::u16string filter = FilterText(cfg);
  if (UsesRegexDocName(cfg) && docname_IsRegexFilter(filter)) {
    docname_ParseRegexFilter(filter, g_job.g_regexFilterStr, g_job.g_regexFormatStr, &g_job.bGlobal);
    g_printercfg.bRegexGlobal = g_job.bGlobal ? 1 : 0;
    g_job.bMatchCase = cfg->bRegexMatchCase != 0;
    g_job.RegexTextBuffer.reset(new (std::nothrow) char16_t[REGEX_TEXT_UNITS]());
    if (g_job.RegexTextBuffer && g_job.g_regexFilterStr[0]) {
      g_job.bActive = true;
      // the job's files are written under the placeholder and replaced without a prompt;
      // the printer's own choice still rules the final names
      g_job.dwFileExistSetting = cfg->dwFileExistAction;
      g_trevnsrvdata.bExistAnswerForJob = 1;
      g_printercfg.dwFileExistAction = 2;
      // once per job; a pattern that does not compile finds nothing
      g_job.re.Compile(g_job.g_regexFilterStr, !g_job.bMatchCase);
    }
  }
  log_Srv(u"szDocNameFilters=%s", cfg->szDocNameFilters);
  log_Srv(u"g_regexFilterStr=%s", g_job.g_regexFilterStr);
  log_Srv(u"g_regexFormatStr=%s", g_job.g_regexFormatStr);
}

void regexfn_AddText(const char16_t* text, size_t len) {
  if (!g_job.bActive || !text || g_job.nTextLen > 16383) return;
  char16_t* buf = g_job.RegexTextBuffer.get();
  // two blanks and the terminator always fit behind the text
  const size_t room = REGEX_TEXT_UNITS - 3 - g_job.nTextLen;
  size_t n = len < room ? len : room;
  n = str_CutPoint(std::u16string_view(text, len), n);
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    buf[g_job.nTextLen++] = (c == u'\r' || c == u'\n') ? u' ' : c;
  }
  buf[g_job.nTextLen] = 0;
}

void regexfn_EndPage() {
  if (!g_job.bActive || g_job.nTextLen < 5) return;
  char16_t* buf = g_job.RegexTextBuffer.get();
  buf[g_job.nTextLen++] = u' ';
  buf[g_job.nTextLen++] = u' ';
  buf[g_job.nTextLen] = 0;
  if (!g_job.g_regexDocName[0] || g_job.bGlobal) {
    regexfn_ParseString(std::u16string_view(buf, g_job.nTextLen));
    // the page's end stays for a match that goes on across the page break
    size_t keep = g_job.nTextLen < REGEX_CARRY_UNITS ? g_job.nTextLen : REGEX_CARRY_UNITS;
    size_t from = g_job.nTextLen - keep;
    if (from > 0 && buf[from] >= 0xDC00 && buf[from] < 0xE000) ++from;  // not half a pair
    std::copy(buf + from, buf + g_job.nTextLen, buf);
    g_job.nTextLen -= from;
  } else {
    g_job.nTextLen = 0;
  }
  buf[g_job.nTextLen] = 0;
}

int regexfn_ParseString(std::u16string_view text) {
  log_Srv(u"szDocNameFilters=\"%s\"", g_printercfg.szDocNameFilters);
  log_Srv(u"g_regexFormatStr=\"%s\"", g_job.g_regexFormatStr);
  log_Srv(u"g_regexFilterStr=\"%s\"", g_job.g_regexFilterStr);
  if (text.size() < TEXT_MAX) log_Srv(u"instr=\"%s\"", text);
  if (!g_job.re.Search(text, g_job.bGlobal)) {
    log_Srv(u"regexfn_ParseString--not matched");
    return 0;
  }
  Text260 name;
  str_Copy(name, BuildName(g_job.re, g_job.g_regexFormatStr, true));
  // the name is outside input like the document name: cleaned before it enters a path
  str_Trim(name);
  fname_CleanupSpec(name);
  if (!name[0]) {
    log_Srv(u"regexfn_ParseString--not matched");
    return 0;
  }
  str_Copy(g_job.g_regexDocName, name);
  log_Srv(u"g_regexDocName=%s", g_job.g_regexDocName);
  return 1;
}

void regexfn_FinalReplace() {
  if (!g_job.bActive) return;
  const std::u16string name = FinalName();
  const std::u16string folder(g_printercfg.szHistFolder);
  log_Srv(u"regexfn_FinalReplace: g_regexDocName=%s", name);
  // a file of this job's own may be replaced; one that was there before the job is kept
  // unless the printer overwrites existing files
  std::set<std::u16string> jobFiles;
  std::vector<std::u16string> targets;
  for (size_t i = 0; i < filelist_Count(&g_filelist); ++i) {
    jobFiles.insert(filelist_FullPath(&g_filelist, i, folder));
    targets.push_back(ResolvePlaceholder(filelist_FullPath(&g_filelist, i, folder), name));
  }
  auto isKept = [&](const std::u16string& path) {
    return fs_FileExists(path) && !IsJobFile(jobFiles, path) && g_job.dwFileExistSetting != 2;
  };
  // files of one name with other extensions (an image and the text file beside it) move to
  // one free name together when a file kept before the job holds the name of any of them
  std::map<std::u16string, std::u16string, std::less<>> freeStem;  // target without extension -> free one
  for (size_t i = 0; i < filelist_Count(&g_filelist); ++i) {
    const std::u16string from = filelist_FullPath(&g_filelist, i, folder);
    if (!fs_FileExists(from)) continue;
    std::u16string to = targets[i];
    log_Srv(u"filelist.filename=%s", from);
    log_Srv(u"i=%d, newfname=%s", int64_t(i), to);
    if (to == from) continue;
    const FnameParts parts = fname_SplitExtension(to);
    const std::u16string stem(parts.stem), ext(parts.ext);
    auto known = freeStem.find(stem);
    if (known == freeStem.end()) {
      std::vector<std::u16string> companions;
      bool kept = false;
      for (size_t j = 0; j < targets.size(); ++j) {
        const auto [otherStem, otherExt] = fname_SplitExtension(targets[j]);
        if (otherStem != stem) continue;
        kept = kept || isKept(targets[j]);
        if (otherExt != ext) companions.emplace_back(otherExt);
      }
      std::u16string moveTo(stem);
      if (kept) {
        Text260 unique;
        fname_MakeUniqueName(to.c_str(), unique, companions);
        moveTo = std::u16string(fname_SplitExtension(unique).stem);
        log_Srv(u"regexfn_FinalReplace: %s exists, the file goes to %s", to, unique);
      }
      known = freeStem.emplace(stem, moveTo).first;
    }
    if (known->second != stem) {
      to = ext.empty() ? known->second : known->second + u"." + ext;
      filelist_ReplaceAt(&g_filelist, i, to, folder);
    } else if (fs_FileExists(to)) {
      fs_SetReadOnly(to, false);
      fs_DeleteFile(to);
    }
    std::string why;
    if (!fs_MoveFile(from, to, &why)) {
      log_Srv(u"regexfn_FinalReplace: cannot move %s to %s: %s", from, to, why);
      continue;
    }
    g_job.moved[from] = to;
    jobFiles.insert(to);
  }
}

void regexfn_EndDoc() {
  regexfn_FinalReplace();
  g_job.RegexTextBuffer.reset();
  g_job.nTextLen = 0;
}

std::u16string regexfn_ResolveName(std::u16string_view path) {
  if (!g_job.bActive) return std::u16string(path);
  auto it = g_job.moved.find(std::u16string(path));
  if (it != g_job.moved.end()) return it->second;
  return ResolvePlaceholder(path, FinalName());
}

bool regexfn_IsActive() { return g_job.bActive; }
std::u16string_view regexfn_FoundName() { return g_job.g_regexDocName; }

const JobHooks docname_JobHooks = {
    .szName = u"Document-name rewriting",
    .isWanted = [](const PrinterConfig* cfg) {
      return cfg->bRemovePath == 1 || (cfg->bRemoveUnwantedString == 1 && cfg->szDocNameFilters[0]) ||
             UsesRegexDocName(cfg);
    },
    .startDoc = regexfn_StartDoc,
    .text = [](const char16_t* text, size_t len, int32_t, int32_t) { regexfn_AddText(text, len); },
    .pageEnd = regexfn_EndPage,
    .endDoc = [](bool) { regexfn_EndDoc(); },
};
