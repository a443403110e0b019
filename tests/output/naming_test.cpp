#include "output/naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>

#include "job/jobdata.h"
#include "jobdriver.h"
#include "serverenv.h"
#include "output/filelist.h"
#include "platform/proc.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace {

struct Expander {
  SheetData sheet{};
  Expander() {
    cfg_SetDefaults(&g_printercfg);
    g_printercfg.dwPrintJobid = 42;
    str_Copy(sheet.strPrinterName, u"Lum Quillet Fax");
    str_Copy(sheet.strFormName, u"A4");
    sheet.dwXDpi = 204;
    sheet.dwYDpi = 196;
  }
  std::u16string Expand(const char16_t* tmpl, const char16_t* doc, int page, bool always = false,
                        LocalTime t = {2026, 12, 3, 15, 4, 5, 4, 336}) {
    Text260 out;
    fname_ExpandMacrosAt(&sheet, tmpl, out, doc, page, always, t);
    return out;
  }
};

}  // namespace

TEST(Naming, MacroTable) {
  Expander e;
  g_printercfg.nFilePageType = 1;  // one file per page
  struct Case {
    const char16_t* tmpl;
    const char16_t* doc;
    int page;
    const char16_t* want;
  } cases[] = {
      {u"[%DocName]_[03d%Page]", u"report", 7, u"report_007.tif"},
      {u"[%DocName]_[09d%Page]", u"report", 7, u"report_[09d%Page].tif"},
      {u"[%DocName]_[01d%Page]", u"report", 7, u"report_[01d%Page].tif"},
      {u"[%DOCNAME]-[%docname]", u"report", 1, u"report-report.tif"},
      {u"[%UDocName] [%LDocName] [%BDocName]", u"Big Report", 1, u"BIG REPORT big report Big Report.tif"},
      {u"[%BDocName]", u"LOUD", 1, u"loud.tif"},
      {u"[%WDocName]", u" a b\tc ", 1, u"abc.tif"},
      {u"[%FDocName]", u"/home/x/report.ps", 1, u"report.ps.tif"},
      {u"[%DocName]", u"", 1, u"document.tif"},
      {u"[%DocName]", nullptr, 1, u"document.tif"},
      {u"report.pdf", u"x", 1, u"report.tif"},
      {u"report.pdfx", u"x", 1, u"report.pdfx.tif"},
      {u"[%Time] [02d%Time] [%Time+12] [02d%Time+12]", u"x", 1, u"3-4-5 03-04-05 15-4-5 15-04-05.tif"},
      {u"[%Date] [02d%Date] [%Year]-[02d%Month]-[02d%Day]", u"x", 1, u"12-3-2026 12-03-2026 2026-12-03.tif"},
      {u"[%Hour] [02d%Hour] [%Hour+12] [%Minute] [02d%Second]", u"x", 1, u"3 03 15 4 05.tif"},
      {u"[%FileNumber]-[04d%FileNumber]-[%Jobid]-[06d%Jobid]", u"x", 1, u"1-0001-42-000042.tif"},
      {u"[%Paper] [%DPI] [%Printer]", u"x", 1, u"A4 204 x 196 Lum Quillet Fax.tif"},
      {u"[%Color] [%Compress]", u"x", 1, u"monochrome g4.tif"},
      {u"[%RegexDocName]", u"x", 1, u"regexdocname.tif"},
      {u"[%DocName]x", u"[%DocName]", 3, u"[%DocName]x.tif"},  // an inserted value is not expanded again
  };
  for (const Case& c : cases) EXPECT_EQ(e.Expand(c.tmpl, c.doc, c.page), c.want) << str_ToUtf8(c.tmpl);
  // at 12:30 the 12-hour hour is 0
  EXPECT_EQ(e.Expand(u"[%Hour]", u"x", 1, false, {2026, 1, 1, 12, 30, 0, 0, 0}), u"0.tif");
  EXPECT_EQ(e.Expand(u"[%ComputerName]-[%UserName]", u"x", 1),
            proc_HostName() + u"-" + proc_UserName() + u".tif");
}

// A document name is data: macros in it stay as they are, whatever the template inserts it
// with; an empty or blank name is "document". The template's own macros around it expand.
TEST(Naming, DocumentNamesAreNotExpanded) {
  Expander e;
  g_printercfg.nFilePageType = 1;
  const std::u16string user = proc_UserName(), host = proc_HostName();
  struct Case {
    const char16_t* tmpl;
    const char16_t* doc;
    std::u16string want;
  } cases[] = {
      {u"[%DocName]", u"[%UserName]_[%ComputerName]", u"[%UserName]_[%ComputerName].tif"},
      {u"[%DocName]", u"[%Page][03d%Page][%Date][%Jobid][%Printer]", u"[%Page][03d%Page][%Date][%Jobid][%Printer].tif"},
      {u"[%DocName]", u"[%DocName][%UDocName]", u"[%DocName][%UDocName].tif"},
      {u"[%UDocName]", u"[%page]", u"[%PAGE].tif"},
      {u"[%LDocName]", u"[%PAGE]", u"[%page].tif"},
      {u"[%BDocName] [%WDocName] [%FDocName]", u"[%Jobid] x", u"[%Jobid] x [%Jobid]x [%Jobid] x.tif"},
      {u"[%DocName]", u"[%RegexDocName]", u"[%RegexDocName].tif"},
      {u"[%UserName]-[%DocName]-[%Page]", u"[%UserName]", user + u"-[%UserName]-7.tif"},
      {u"[%DocName][%Page]", u"[%Page", u"[%Page7.tif"},
      {u"[%ComputerName][%DocName]]", u"[%UserName", host + u"[%UserName].tif"},
      // blank names
      {u"[%DocName]", u"", u"document.tif"},
      {u"[%DocName]", u" \t ", u"document.tif"},
      {u"[%DocName]", u"\u00A0", u"document.tif"},
      {u"[%UDocName]_[%WDocName]_[%Page]", u"  ", u"DOCUMENT_document_7.tif"},
      {u"[%DocName]", nullptr, u"document.tif"},
      // ordinary names as ever
      {u"[%DocName]_[03d%Page]", u"Quarterly report", u"Quarterly report_007.tif"},
      {u"scan [%DocName] [%Jobid]", u"a%b[c]", u"scan a%b[c] 42.tif"},
  };
  for (const Case& c : cases) EXPECT_EQ(e.Expand(c.tmpl, c.doc, 7), c.want) << str_ToUtf8(c.tmpl);
}

TEST(Naming, MultiPageFilesAndFormats) {
  Expander e;
  g_printercfg.FileFormat = FF_PDF;
  g_printercfg.nFilePageType = 0;
  EXPECT_EQ(e.Expand(u"[%DocName][%Page][05d%Page]", u"doc", 3), u"doc.pdf");
  EXPECT_EQ(e.Expand(u"[%DocName][%Page][05d%Page]", u"doc", 3, true), u"doc300003.pdf");
  g_printercfg.FileFormat = FF_BMP;
  g_printercfg.ImageColor = 1;
  g_printercfg.nCompressMethod = 20;
  EXPECT_EQ(e.Expand(u"[%Compress]-[%Color]", u"x", 1), u"rle8-256.bmp");
  g_printercfg.FileFormat = 9;
  EXPECT_EQ(e.Expand(u"a", u"x", 1), u"aunknown format");
  // a long name is cut at 252 characters before the extension
  g_printercfg.FileFormat = FF_TIFF;
  std::u16string doc(255, u'd');
  EXPECT_EQ(e.Expand(u"[%DocName]", doc.c_str(), 1), std::u16string(252, u'd') + u".tif");
}

TEST(Naming, ReplaceMacroAndPaddedForms) {
  Text260 t;
  str_Copy(t, u"a[%X]b[%x]c");
  fname_ReplaceMacro(t, u"[%X]", u"12", TEXT_MAX);
  EXPECT_EQ(std::u16string(t), u"a12b12c");
  // a replacement that would reach the limit is not made, nor any after it
  str_Copy(t, u"[%X][%X]");
  fname_ReplaceMacro(t, u"[%X]", std::u16string(130, u'v'), 140);
  EXPECT_EQ(std::u16string(t), std::u16string(130, u'v') + u"[%X]");
  str_Copy(t, u"[03d%Page]|[08d%Page]|[09d%Page]");
  fname_ExpandPadded(t, u"[0?d%Page]", -1);
  EXPECT_EQ(std::u16string(t), u"||[09d%Page]");
  EXPECT_TRUE(fname_HasPageMacro(u"x[07D%PAGE]"));
  EXPECT_FALSE(fname_HasPageMacro(u"[%Pages]x"));
  EXPECT_TRUE(fname_HasTimeMacro(u"[02d%Time+12]"));
  EXPECT_TRUE(fname_HasSecondMacro(u"[%second]"));
  EXPECT_FALSE(fname_HasMacroChars(u"[%DocName"));
}

TEST(Naming, FolderMacros) {
  TestEnv env;
  Expander e;
  Text260 f;
  str_Copy(f, u"[%personal]/[%Printer]/[%Year]/[%Jobid]/[%DocName]");
  fname_ExpandFolderMacros(&e.sheet, f);
  std::u16string got(f);
  EXPECT_EQ(got.rfind(str_FromUtf8(env.DocumentsDir()) + u"/Lum Quillet Fax/", 0), 0u) << str_ToUtf8(got);
  EXPECT_NE(got.find(u"/42/[%DocName]"), std::u16string::npos);  // no document-name macros here
  str_Copy(f, u"[%tmpPath]/[%guid]");
  fname_ExpandFolderMacros(&e.sheet, f);
  EXPECT_EQ(str_Len(f), proc_TempDir().size() + 1 + 38);
  str_Copy(f, u"/plain/folder");
  fname_ExpandFolderMacros(&e.sheet, f);
  EXPECT_EQ(std::u16string(f), u"/plain/folder");
}

TEST(Naming, UniqueNamesAndFolders) {
  TestEnv env;
  const std::string d = env.Root() + "/out";
  ASSERT_EQ(fname_CreateFolderPath(str_FromUtf8(d + "/a/b/file.tif").c_str(), true), 1);
  EXPECT_TRUE(std::filesystem::is_directory(d + "/a/b"));
  EXPECT_FALSE(std::filesystem::exists(d + "/a/b/file.tif"));
  EXPECT_EQ(fname_CreateFolderPath(u"nofolder", false), 0);
  WriteText(d + "/a.tif", "x");
  Text260 u;
  fname_MakeUniqueName(str_FromUtf8(d + "/a.tif").c_str(), u);
  EXPECT_EQ(str_ToUtf8(u), d + "/a (1).tif");
  WriteText(d + "/a (1).tif", "x");
  fname_MakeUniqueName(str_FromUtf8(d + "/a.tif").c_str(), u);
  EXPECT_EQ(str_ToUtf8(u), d + "/a (2).tif");
  Text260 n;
  str_Copy(n, u"../..");
  fname_CleanupSpec(n);
  EXPECT_EQ(std::u16string(n), u".._..");
}

namespace {

// A job of pages through the dispatcher with the given settings; returns the job's files.
std::vector<std::string> RunJob(TestEnv& env, const std::string& save, const std::string& image,
                                const std::u16string& doc, int pages) {
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + env.Root() + "/out\r\n" + save);
  WriteUtf16(dir + "/image.ini", "[image]\r\n" + image);
  JobDriver drv;
  EXPECT_EQ(drv.StartDoc(doc).cancelled, 0u);
  for (int i = 0; i < pages; ++i) EXPECT_EQ(drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF}).cancelled, 0u);
  std::vector<std::string> files;
  for (size_t i = 0; i < filelist_Count(&g_filelist); ++i) files.push_back(str_ToUtf8(filelist_Entry(&g_filelist, i)));
  EXPECT_EQ(drv.EndDoc().cancelled, 0u);
  return files;
}

}  // namespace

TEST(Naming, JobsNameTheirFiles) {
  using Files = std::vector<std::string>;
  {
    TestEnv env;  // the implicit page number
    EXPECT_EQ(RunJob(env, "", "pagetype=1\r\n", u"report", 3), (Files{"report.tif", "report2.tif", "report3.tif"}));
    // a second job with new-name action: a (1) file next to the existing one
    EXPECT_EQ(RunJob(env, "filexistact=1\r\n", "pagetype=1\r\n", u"report", 1), (Files{"report (1).tif"}));
    // action 0 cannot show its prompt: the choice stays "new name"
    EXPECT_EQ(RunJob(env, "filexistact=0\r\n", "pagetype=1\r\n", u"report", 1), (Files{"report (2).tif"}));
    // action 2 overwrites
    EXPECT_EQ(RunJob(env, "filexistact=2\r\n", "pagetype=1\r\n", u"report", 1), (Files{"report.tif"}));
  }
  {
    TestEnv env;  // one number per file: 5, 6, 7, and 8 stored
    EXPECT_EQ(RunJob(env, "basefilename=[%DocName]_[%FileNumber]\r\nfilenameindex=5\r\n", "pagetype=1\r\n", u"d", 3),
              (Files{"d_5.tif", "d_6.tif", "d_7.tif"}));
    EXPECT_NE(ReadUtf16(env.SettingsDir("Lum Quillet Fax") + "/save.ini").find("filenameindex=8"), std::string::npos);
  }
  {
    TestEnv env;  // with a page macro the files share one number, 6 stored
    EXPECT_EQ(RunJob(env, "basefilename=[%DocName]_[%FileNumber]_[%Page]\r\nfilenameindex=5\r\n", "pagetype=1\r\n",
                     u"d", 3),
              (Files{"d_5_1.tif", "d_5_2.tif", "d_5_3.tif"}));
    EXPECT_NE(ReadUtf16(env.SettingsDir("Lum Quillet Fax") + "/save.ini").find("filenameindex=6"), std::string::npos);
  }
  {
    TestEnv env;  // append mode: an existing file is wanted, no renaming
    RunJob(env, "", "pagetype=0\r\n", u"book", 2);
    EXPECT_EQ(RunJob(env, "filexistact=1\r\n", "pagetype=2\r\n", u"book", 1), (Files{"book.tif"}));
    // a document name cannot lead out of the output folder: its folders are removed, and
    // where they are kept, they are cleaned
    EXPECT_EQ(RunJob(env, "", "pagetype=1\r\n", u"../../etc/evil", 1), (Files{"evil.tif"}));
    WriteUtf16(env.SettingsDir("Lum Quillet Fax") + "/docuname.ini", "[docuname]\r\nremovepath=0\r\n");
    EXPECT_EQ(RunJob(env, "", "pagetype=1\r\n", u"../../etc/evil", 1), (Files{".._.._etc_evil.tif"}));
  }
  {
    TestEnv env;  // a document name's macros stay; a blank name, or one of an extension only, is "document"
    EXPECT_EQ(RunJob(env, "", "pagetype=1\r\n", u"[%UserName]_[%ComputerName]", 1), (Files{"[%UserName]_[%ComputerName].tif"}));
    EXPECT_EQ(RunJob(env, "", "pagetype=1\r\n", u"   ", 1), (Files{"document.tif"}));
    EXPECT_EQ(RunJob(env, "filexistact=1\r\n", "pagetype=1\r\n", u".pdf", 1), (Files{"document (1).tif"}));
    EXPECT_EQ(RunJob(env, "basefilename=[%DocName]_[%Jobid]\r\n", "pagetype=1\r\n", u"[%Jobid]", 1), (Files{"[%Jobid]_7.tif"}));
  }
}

namespace {

// The checks of a file name cut to the folder's limit: the file is there, its name takes at
// most the limit in bytes, it is the start of the expected stem ending at a character
// boundary, and the extension follows.
void ExpectFitted(const std::string& folder, const std::string& name, const std::u16string& stem,
                  const std::string& tail) {
  SCOPED_TRACE(name);
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + name));
  EXPECT_LE(name.size(), size_t(NAME_MAX));
  EXPECT_GE(name.size(), size_t(NAME_MAX) - 3);  // no more cut than one character
  ASSERT_GE(name.size(), tail.size());
  EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
  const std::string head = name.substr(0, name.size() - tail.size());
  EXPECT_EQ(str_ToUtf8(str_FromUtf8(head)), head);  // whole characters, no U+FFFD for a half
  const std::u16string head16 = str_FromUtf8(head);
  EXPECT_EQ(stem.substr(0, head16.size()), head16);
}

std::u16string Repeat(std::u16string_view unit, size_t n) {
  std::u16string s;
  while (n--) s += unit;
  return s;
}

}  // namespace

// Names of characters of many bytes: 84 CJK characters take 252 bytes and with ".tif" pass
// the file system's 255; so do 84 characters outside the BMP (surrogate pairs, 4 bytes each).
// The name is cut to the limit at a character boundary, and the file written.
TEST(Naming, LongNamesAreCutToTheFileSystemsLimitInBytes) {
  const std::u16string cjk = Repeat(u"\u6F22\u5B57\u540D", 28);        // 84 characters
  const std::u16string pairs = Repeat(u"\U0001F600\U00020000", 42);     // 84 pairs, 168 units
  const std::u16string odd = u"a" + Repeat(u"\U0001F600", 150);         // 220 splits a pair
  struct Case {
    std::u16string doc, stem;  // the stem the name is a start of
  } cases[] = {{cjk, cjk}, {pairs, pairs}, {odd, odd.substr(0, 219)}};
  TestEnv env;
  const std::string out = env.Root() + "/out";
  for (const Case& c : cases) {
    const std::vector<std::string> files = RunJob(env, "", "pagetype=0\r\n", c.doc, 1);
    ASSERT_EQ(files.size(), 1u);
    ExpectFitted(out, files[0], c.stem, ".tif");
  }
  // a second job of that name: the new name's number fits too
  const std::vector<std::string> again = RunJob(env, "filexistact=1\r\n", "pagetype=0\r\n", cjk, 1);
  ASSERT_EQ(again.size(), 1u);
  ExpectFitted(out, again[0], cjk, " (1).tif");
  // one file per page: every page gets a file
  const std::vector<std::string> pages = RunJob(env, "filexistact=1\r\n", "pagetype=1\r\n", pairs, 3);
  ASSERT_EQ(pages.size(), 3u);
  for (const std::string& f : pages) EXPECT_TRUE(std::filesystem::exists(out + "/" + f)) << f;
  EXPECT_EQ(std::set<std::string>(pages.begin(), pages.end()).size(), 3u);
  for (const std::string& f : pages) EXPECT_LE(f.size(), size_t(NAME_MAX));
  // a name that fits is not touched
  EXPECT_EQ(RunJob(env, "", "pagetype=0\r\n", Repeat(u"\u6F22", 83), 1),
            std::vector<std::string>{str_ToUtf8(Repeat(u"\u6F22", 83)) + ".tif"});
}

// The fitting itself: bytes and units, the tail kept whole.
TEST(Naming, FitName) {
  struct Case {
    std::u16string stem, tail;
    size_t bytes, units;
    std::u16string want;
  } cases[] = {
      {u"report", u".tif", 255, SIZE_MAX, u"report.tif"},
      {u"report", u".tif", 8, SIZE_MAX, u"repo.tif"},
      {u"\u6F22\u5B57", u".tif", 9, SIZE_MAX, u"\u6F22.tif"},       // 3 + 4 fits, 6 + 4 does not
      {u"a\U0001F600", u".tif", 8, SIZE_MAX, u"a.tif"},              // never half a pair
      {u"a\U0001F600", u".tif", 9, SIZE_MAX, u"a\U0001F600.tif"},
      {u"a\U0001F600b", u".tif", 255, 6, u"a.tif"},                  // units: the pair stays whole
      {u"report", u" (12).tif", 12, SIZE_MAX, u"rep (12).tif"},
      {u"report", u".tif", 3, SIZE_MAX, u".tif"},                    // the tail stays
  };
  for (const Case& c : cases)
    EXPECT_EQ(fname_FitName(c.stem, c.tail, c.bytes, c.units), c.want) << str_ToUtf8(c.want);
}

// The same through trevnprint and a real server: the job prints, its file has the cut name.
TEST(Naming, LongNameThroughTheServer) {
  ServerEnv se;
  const std::string out = se.Env().Root() + "/out";
  WriteUtf16(se.SettingsDir() + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
  WriteUtf16(se.SettingsDir() + "/image.ini", "[image]\r\npagetype=0\r\n");
  const std::u16string cjk = Repeat(u"\u6F22\u5B57\u540D", 28);
  ASSERT_EQ(se.Run("trevnprint", "--printer '" + se.Printer() + "' --sample --dpi 50 --docname '" + str_ToUtf8(cjk) + "'"), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  ExpectFitted(out, names[0], cjk, ".tif");
}
