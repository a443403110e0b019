/*
 * Writes the sentinel file at the end of a job, from a per-printer template. sentinel_StartDoc
 * must run first: it fixes the path (the output folder, the configured name with its stem macros
 * expanded) and removes an old file there. sentinel_EndDoc then renders the template line by line
 * through run_ExpandAppMacros, in the template's own encoding, and clears the path.
 * sentinel_GetPath hands the same path to the [%sentinel] macro.
 */
#include "delivery/sentinel.h"

#include "common/str.h"
#include "delivery/runapp.h"
#include "job/jobdata.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

constexpr size_t TEMPLATE_MAX_BYTES = 1 << 20;  // a larger template is not read
constexpr const char16_t* TEMPLATE_NAME = u"sentineltemplate.txt";

// Set by sentinel_StartDoc and emptied by sentinel_EndDoc; an empty path means no sentinel is
// written.
Text260 g_szSentinelPath{};

const PrinterConfig& Cfg() { return g_printercfg; }

bool IsKeyword(std::u16string_view line, std::u16string_view word) { return str_CompareNoCase(line, word) == 0; }
bool IsBlockLine(std::u16string_view line) { return IsKeyword(line, u"fileblockbegin") || IsKeyword(line, u"fileblockend"); }
// Lines starting with ";;" after trimming are skipped and never reach the output.
bool IsComment(std::u16string_view line) { return str_TrimView(line).starts_with(u";;"); }
// Such a line is written once per FileList entry, so an empty FileList writes nothing for it.
bool IsPerFileLine(std::u16string_view line) {
  return str_TrimView(line).size() > 2 && run_HasAllFilesMacro(line);
}

void WriteExpanded(std::string& out, std::u16string_view line, TplEncoding enc) {
  tpl_WriteLine(out, run_ExpandAppMacros(line), enc);
}

void WritePerFile(std::string& out, std::u16string_view line, TplEncoding enc) {
  for (size_t i = 0; i < filelist_Count(&g_filelist); ++i) tpl_WriteLine(out, run_ExpandAppMacros(line, i), enc);
}

// The block whose keyword line is at a; returns the index processing goes on at.
size_t WriteBlock(std::string& out, const std::vector<std::u16string>& lines, size_t a, TplEncoding enc) {
  // IsBlockLine also matches "fileblockend", so either keyword opens a block. For lines [begin, A,
  // B, end] at a=0, end becomes 3, A and B are written per file, and 4 is returned.
  size_t end = a + 1;
  while (end < lines.size() && !IsKeyword(lines[end], u"fileblockend")) ++end;
  if (end == lines.size()) end = lines.size() - 1;  // the last line closes the block, unwritten
  if (end == 0 || end == a) return a + 1;
  for (size_t i = 0; i < filelist_Count(&g_filelist); ++i)
    for (size_t k = a + 1; k < end; ++k) {
      log_Srv(u"sentinel: line[%d]=%s", int(k), lines[k]);
      tpl_WriteLine(out, run_ExpandAppMacros(lines[k], i), enc);
    }
  return end + 1;
}

std::string Render(const Template& tpl) {
  std::string out = tpl_Create(tpl.encoding);
  const std::vector<std::u16string> lines = tpl_Lines(tpl.strText);
  log_Srv(u"sentinel: dwNumLines=%d", int(lines.size()));
  for (size_t k = 0; k < lines.size();) {
    const std::u16string& line = lines[k];
    log_Srv(u"sentinel: line[%d]=%s", int(k), line);
    // Comments are tested before block keywords, so ";;fileblockbegin" stays a comment.
    if (IsComment(line)) {
      ++k;
    } else if (IsBlockLine(line)) {
      k = WriteBlock(out, lines, k, tpl.encoding);
    } else {
      if (IsPerFileLine(line))
        WritePerFile(out, line, tpl.encoding);
      else
        WriteExpanded(out, line, tpl.encoding);
      ++k;
    }
  }
  return out;
}

bool WriteWhole(std::u16string_view path, const std::string& bytes) {
  return fs_WriteFileAtomic(path, bytes.data(), bytes.size());
}

// Each code unit gives two bytes: 0x00E9 gives E9 00 little-endian and 00 E9 big-endian.
void AppendUtf16(std::string& out, std::u16string_view text, bool bigEndian) {
  for (char16_t c : text) {
    const char lo = char(c & 0xFF), hi = char(c >> 8);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
}

}  // namespace

// The byte order mark chooses the decoding and is not kept in the text. A trailing odd byte of
// UTF-16 is dropped by the loop bound. Without a mark the bytes are read as ANSI and the encoding
// keeps Template's default.
Template tpl_Decode(const std::vector<uint8_t>& b) {
  Template t;
  auto utf16 = [&](size_t from, bool bigEndian) {
    for (size_t i = from; i + 1 < b.size(); i += 2)
      t.strText += char16_t(bigEndian ? (b[i] << 8 | b[i + 1]) : (b[i + 1] << 8 | b[i]));
  };
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    t.encoding = TPL_UTF8;
    t.strText = str_FromUtf8(std::string_view(reinterpret_cast<const char*>(b.data()) + 3, b.size() - 3));
  } else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    t.encoding = TPL_UTF16LE;
    utf16(2, false);
  } else if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    t.encoding = TPL_UTF16BE;
    utf16(2, true);
  } else {
    t.strText = str_FromAnsi(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  return t;
}

bool tpl_Load(std::u16string_view path, Template* tpl) {
  std::vector<uint8_t> bytes;
  if (!fs_ReadFile(path, bytes, TEMPLATE_MAX_BYTES)) return false;
  *tpl = tpl_Decode(bytes);
  return true;
}

// "a\r\nb\n\nc" gives "a", "b", "" and "c": two equal line-end characters are two ends. A final
// line end adds no empty line.
std::vector<std::u16string> tpl_Lines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = i;
    while (e < text.size() && text[e] != u'\r' && text[e] != u'\n') ++e;
    lines.emplace_back(text.substr(i, e - i));
    if (e < text.size()) {
      // CR LF and LF CR are one line end
      const char16_t first = text[e++];
      if (e < text.size() && (text[e] == u'\r' || text[e] == u'\n') && text[e] != first) ++e;
    }
    i = e;
  }
  return lines;
}

// Only the byte order mark, so the output has the template's encoding; other encodings get none.
std::string tpl_Create(TplEncoding encoding) {
  switch (encoding) {
    case TPL_UTF8: return "\xEF\xBB\xBF";
    case TPL_UTF16LE: return "\xFF\xFE";
    case TPL_UTF16BE: return "\xFE\xFF";
    default: return {};
  }
}

namespace {

void AppendText(std::string& out, std::u16string_view text, TplEncoding encoding) {
  switch (encoding) {
    case TPL_UTF8: out += str_ToUtf8(text); break;
    case TPL_UTF16LE: AppendUtf16(out, text, false); break;
    case TPL_UTF16BE: AppendUtf16(out, text, true); break;
    default: out += str_ToAnsi(text); break;
  }
}

}  // namespace

// Every written line, the last one included, ends with CR LF in the output encoding.
void tpl_WriteLine(std::string& out, std::u16string_view text, TplEncoding encoding) {
  AppendText(out, text, encoding);
  AppendText(out, u"\r\n", encoding);
}

std::string tpl_Encode(std::u16string_view text, TplEncoding encoding) {
  std::string out = tpl_Create(encoding);
  AppendText(out, text, encoding);
  return out;
}

std::u16string tpl_Path(const char16_t* printerName) { return cfg_GetSettingsPath(printerName, TEMPLATE_NAME); }

void sentinel_StartDoc(const PrinterConfig* cfg) {
  g_szSentinelPath[0] = 0;
  // the output folder as the job will use it
  Text260 folder;
  str_Copy(folder, cfg->szHistFolder);
  // A folder of at most one character is replaced by the documents folder.
  if (str_Len(folder) <= 1) str_Copy(folder, proc_DocumentsDir());
  fname_ExpandFolderMacros(&g_sheetdata, folder);
  std::u16string dir(folder);
  while (dir.size() > 1 && dir.back() == u'/') dir.pop_back();

  std::u16string file(str_TrimView(cfg->szSentinelFile));
  if (file.empty()) file = u"sentinel.txt";
  // A bare name goes into the output folder; an empty one becomes "<folder>/sentinel.txt".
  if (file.find(u'/') == std::u16string::npos) file = dir + u"/" + file;
  // the name's extension stays as configured; the rest gets the file-name macros
  const size_t slash = file.rfind(u'/'), dot = file.rfind(u'.');
  // Only a dot after the last slash starts the extension: "/x.y/report" has none and is expanded
  // whole.
  const size_t extAt = dot != std::u16string::npos && dot > slash ? dot : file.size();
  Text260 stem, expanded;
  str_Copy(stem, std::u16string_view(file).substr(0, extAt));
  // the job has no document name yet: its macros stay in the path as written
  fname_ExpandText(&g_sheetdata, stem, expanded, FNAME_DOCNAME_AS_WRITTEN, 1, true);
  str_Copy(g_szSentinelPath, std::u16string(expanded) + file.substr(extAt));
  // an old sentinel goes only when this job will write a new one: with the feature off the
  // path may name a file of the user's own
  if (cfg->bSentinel == 1 && fs_FileExists(g_szSentinelPath)) fs_DeleteFile(g_szSentinelPath);
}

void sentinel_SaveFile() {
  const std::u16string path(g_szSentinelPath);
  log_Srv(u"sentinel_SaveFile: %s", path);
  if (Cfg().bSentinel != 1 || path.empty()) return;
  const std::u16string tplPath = tpl_Path(g_sheetdata.strPrinterName);
  log_Srv(u"sentinel: templatefile=%s", tplPath);
  Template tpl;
  // A missing or empty template gives an empty file, created only when none is there yet.
  if (!tpl_Load(tplPath, &tpl) || tpl.strText.empty()) {
    if (!fs_FileExists(path) && !WriteWhole(path, {})) log_Srv(u"sentinel: cannot write %s", path);
    return;
  }
  // If the rendered text cannot be written, an empty file is tried, so the sentinel still appears.
  if (!WriteWhole(path, Render(tpl)) && !WriteWhole(path, {})) log_Srv(u"sentinel: cannot write %s", path);
}

void sentinel_EndDoc() {
  if (Cfg().bSentinel == 1 && g_szSentinelPath[0]) sentinel_SaveFile();
  // Cleared after writing, so a second end of the document writes nothing.
  g_szSentinelPath[0] = 0;
}

// Empty while the feature is off, so [%sentinel] expands to nothing.
std::u16string sentinel_GetPath() { return Cfg().bSentinel == 1 ? std::u16string(g_szSentinelPath) : std::u16string(); }

const JobHooks sentinel_JobHooks = {
    .szName = u"The sentinel file",
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bSentinel == 1; },
    .startDoc = sentinel_StartDoc,
    .endDoc = [](bool) { sentinel_EndDoc(); },
};
