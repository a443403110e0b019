#include "delivery/textout.h"

#include <string>
#include <string_view>

#include "common/str.h"
#include "job/jobdata.h"
#include "output/docname.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "platform/filesink.h"
#include "platform/fs.h"
#include "platform/textconv.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// The bytes of each encoding of text.ini "encoding".
struct TextEncoding {
  const char* charset;            // for the converter
  std::string_view replacement;   // a character the encoding lacks
  std::string_view crlf, lf, formFeed, bom;
};

using namespace std::string_view_literals;
const TextEncoding kEncodings[4] = {
    {"WINDOWS-1252", "?"sv, "\r\n"sv, "\n"sv, "\f"sv, ""sv},
    {"UTF-16LE", "\xFD\xFF"sv, "\r\0\n\0"sv, "\n\0"sv, "\f\0"sv, "\xFF\xFE"sv},
    {"UTF-16BE", "\xFF\xFD"sv, "\0\r\0\n"sv, "\0\n"sv, "\0\f"sv, "\xFE\xFF"sv},
    {"UTF-8", "\xEF\xBF\xBD"sv, "\r\n"sv, "\n"sv, "\f"sv, "\xEF\xBB\xBF"sv},
};

struct TextJob {
  std::string pTextBuf;  // the page's bytes; allocated while extraction is on
  bool bHasBuffer = false;
  int32_t nLastTextY = TXT_NO_LINE;
  bool bTextFirstWrite = false;
  bool bTextActive = false;
  Text260 szTextPath{};
  Text260 szTextPathListed{};
  TextEncoder encoder;
};

TextJob g_txt;

const PrinterConfig& Cfg() { return g_printercfg; }

const TextEncoding& Encoding() {
  const uint32_t e = Cfg().dwTextEncoding;
  return kEncodings[e < 4 ? e : 3];
}

bool Enabled() { return Cfg().bTextFileEnable == 1; }

bool HasTemplate() {
  return !str_TrimView(std::u16string_view(Cfg().szTextFileName, str_Len(Cfg().szTextFileName, 256))).empty();
}

// A name without its final dot and three characters ("report.tif" -> "report").
std::u16string_view CutExtension(std::u16string_view s) {
  return s.size() >= 4 && s[s.size() - 4] == u'.' ? s.substr(0, s.size() - 4) : s;
}

std::u16string OutputFolder() {
  std::u16string f(Cfg().szHistFolder);
  if (f.empty() || f.back() != u'/') f += u'/';
  return f;
}

// A template's file-name part expanded as the image files' names are (page macros always
// filled), cleaned as they are, its appended extension dropped.
std::u16string ExpandName(std::u16string_view tmpl) {
  Text260 t, out;
  str_Copy(t, tmpl);
  fname_ExpandMacros(&g_sheetdata, t, out, g_sheetdata.strSrcDocName, int32_t(g_trevnsrvdata.dwPageCount), true);
  fname_CleanupSpec(out);
  std::u16string_view name(out);
  const std::u16string_view ext = fname_FileExtension(&Cfg());
  if (name.ends_with(ext)) name.remove_suffix(ext.size());
  return std::u16string(name);
}

void ListTextPath() {
  if (str_CompareNoCase(g_txt.szTextPath, g_txt.szTextPathListed) == 0) return;
  const std::u16string_view folder = Cfg().szHistFolder;
  // before the first page the job's one file may move to another name (a writer that cannot
  // append to the file there): its text file follows it instead of staying listed
  const size_t i = g_txt.bTextFirstWrite && g_txt.szTextPathListed[0]
                       ? filelist_FindLast(&g_filelist, g_txt.szTextPathListed, folder)
                       : filelist_Count(&g_filelist);
  if (i < filelist_Count(&g_filelist))
    filelist_ReplaceAt(&g_filelist, i, g_txt.szTextPath, folder);
  else
    filelist_Append(&g_filelist, g_txt.szTextPath, folder);
  str_Copy(g_txt.szTextPathListed, g_txt.szTextPath);
}

// The text file of the page that ends.
void NameTextFile() {
  PrinterConfig& cfg = g_printercfg;
  const bool textOnly = IsTextOnlyJob(&cfg);
  if (HasTemplate()) {
    const std::u16string_view tmpl = CutExtension(std::u16string_view(cfg.szTextFileName, str_Len(cfg.szTextFileName, 256)));
    const size_t slash = tmpl.rfind(u'/');
    const std::u16string_view file = slash == std::u16string_view::npos ? tmpl : tmpl.substr(slash + 1);
    const std::u16string folder = slash == std::u16string_view::npos ? OutputFolder() : std::u16string(tmpl.substr(0, slash + 1));
    str_Copy(g_txt.szTextPath, folder + ExpandName(file) + u".txt");
    Text260 fileTmpl;
    str_Copy(fileTmpl, file);
    if (textOnly && fname_HasFileNumberMacro(fileTmpl)) ++cfg.dwCurFileIndex;
  } else if (textOnly) {
    str_Copy(g_txt.szTextPath, OutputFolder() + ExpandName(cfg.szHistBaseFileName) + u".txt");
    if (fname_HasFileNumberMacro(cfg.szHistBaseFileName)) ++cfg.dwCurFileIndex;
  }
  if (textOnly) {
    str_Copy(g_trevnsrvdata.szCurOutputPath, g_txt.szTextPath);
    jobhooks_Call(HOOK_STATUS, &JobHooks::fileNamed, static_cast<const char16_t*>(g_txt.szTextPath));
  }
  ListTextPath();
}

// Opens the file for writing (created when missing) and appends the bytes. A file that
// cannot be written is logged with its path and the reason; the job goes on.
void AppendToFile(std::u16string_view path, std::string_view bytes) {
  FileSink f;
  const bool exists = fs_FileExists(path);
  bool ok = f.Open(path, exists ? FileSink::Mode::Update : FileSink::Mode::Create) && f.Seek(f.Size()) &&
            f.Write(bytes.data(), bytes.size());
  ok = f.Close() && ok;
  if (!ok) log_Srv(u"txt: cannot write the text file %s: %s", path, f.Reason());
}

}  // namespace

void txt_StartDoc(const PrinterConfig* cfg) {
  g_txt.pTextBuf.clear();
  g_txt.bTextFirstWrite = true;
  g_txt.bTextActive = true;
  g_txt.nLastTextY = TXT_NO_LINE;
  g_txt.szTextPath[0] = 0;
  g_txt.szTextPathListed[0] = 0;
  if (cfg->bTextFileEnable != 1) return;
  g_txt.pTextBuf.reserve(TXT_PAGE_BYTES);
  g_txt.bHasBuffer = true;
  const TextEncoding& enc = Encoding();
  if (!g_txt.encoder.Open(enc.charset, enc.replacement))
    log_Srv(u"txt: the system cannot convert text to %s: the job's text is not written", enc.charset);
}

void txt_AddRun(const char16_t* text, size_t len, int32_t y) {
  if (!Enabled() || !g_txt.bTextActive || !g_txt.bHasBuffer || !text || len == 0) return;
  const TextEncoding& enc = Encoding();
  std::string& buf = g_txt.pTextBuf;
  // a run lower on the page than the one before starts a new line
  if (g_txt.nLastTextY < y && Cfg().dwLineBreaks != 2) {
    const std::string_view br = Cfg().dwLineBreaks == 1 ? enc.lf : enc.crlf;
    if (buf.size() + br.size() < TXT_PAGE_BYTES) buf.append(br);
  }
  g_txt.nLastTextY = y;
  std::u16string_view run(text, len);
  const uint32_t e = Cfg().dwTextEncoding;
  if (e == 1 || e == 2) run = run.substr(0, str_CutPoint(run, TXT_RUN_UNITS));
  std::string bytes;
  if (!g_txt.encoder.Convert(run, bytes)) return;
  if ((e == 0 || e == 3) && bytes.size() > TXT_PAGE_BYTES) return;  // converts to nothing
  // a run that does not fit is dropped whole; a shorter one later may still fit
  if (buf.size() + bytes.size() < TXT_PAGE_BYTES) buf.append(bytes);
}

void txt_EndPage() {
  if (!Enabled()) return;
  NameTextFile();
  const std::u16string_view path(g_txt.szTextPath);
  if (g_txt.bTextFirstWrite && Cfg().bTextFileAppending == 0 && fs_FileExists(path)) fs_DeleteFile(path);
  g_txt.bTextFirstWrite = false;
  const TextEncoding& enc = Encoding();
  std::string& buf = g_txt.pTextBuf;
  if (Cfg().bTextFilePrefixBOM == 1 && !fs_FileExists(path) && buf.size() + enc.bom.size() < TXT_PAGE_BYTES)
    buf.insert(0, enc.bom);
  if (path.size() > 3 && !buf.empty()) AppendToFile(path, buf);
  if (Cfg().bAddFormFeed == 1 && path.size() > 3) AppendToFile(path, enc.formFeed);
  g_txt.nLastTextY = TXT_NO_LINE;
  buf.clear();
}

void txt_EndDoc() {
  if (Enabled() && g_txt.bTextActive && !g_txt.pTextBuf.empty()) {
    // text that came after the last page; the file may have moved to its final name
    const std::u16string path = regexfn_ResolveName(g_txt.szTextPath);
    if (path.size() > 3) AppendToFile(path, g_txt.pTextBuf);
  }
  g_txt.pTextBuf.clear();
  g_txt.pTextBuf.shrink_to_fit();
  g_txt.bHasBuffer = false;
  g_txt.bTextFirstWrite = true;
  g_txt.bTextActive = false;
  g_txt.nLastTextY = TXT_NO_LINE;
  g_txt.szTextPath[0] = 0;
  g_txt.szTextPathListed[0] = 0;
  g_txt.encoder.Close();
}

void txt_RegisterForImage(const char16_t* imagePath) {
  if (!Enabled() || IsTextOnlyJob(&Cfg()) || HasTemplate() || !imagePath) return;
  str_Copy(g_txt.szTextPath, std::u16string(CutExtension(imagePath)) + u".txt");
  ListTextPath();
}

const JobHooks textout_JobHooks = {
    .szName = u"Text extraction",
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bTextFileEnable == 1; },
    .startDoc = txt_StartDoc,
    .text = [](const char16_t* text, size_t len, int32_t, int32_t y) { txt_AddRun(text, len, y); },
    .pageEnd = txt_EndPage,
    .fileNamed = txt_RegisterForImage,
    .endDoc = [](bool) { txt_EndDoc(); },
};
