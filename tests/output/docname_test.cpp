#include "output/docname.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "job/jobdata.h"
#include "jobdriver.h"
#include "output/filelist.h"
#include "platform/fs.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

std::string U8(std::u16string_view s) { return str_ToUtf8(s); }

std::u16string Rewrite(const char16_t* filter, uint32_t removeStrings, int32_t removePath, uint32_t matchCase,
                       const char16_t* name) {
  PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  str_Copy(cfg.szDocNameFilters, filter);
  cfg.bRemoveUnwantedString = removeStrings;
  cfg.bRemovePath = removePath;
  cfg.bRegexMatchCase = matchCase;
  Text260 out;
  EXPECT_EQ(docname_Rewrite(&cfg, name, out), 1);
  return out;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (fsys::is_directory(dir))
    for (const auto& e : fsys::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Pages = std::vector<std::u16string>;  // the text of each page, one run each

struct JobResult {
  std::vector<std::string> files;     // in the output folder afterwards
  std::vector<std::string> listed;    // the FileList entries as delivery reads them
  std::string found;                  // the name taken from the text
};

// A job through the dispatcher: the docuname.ini and save.ini lines given, the pages' text
// sent before each page.
JobResult RunJob(TestEnv& env, const std::string& docuname, const std::string& save, const std::string& image,
                 const Pages& pages, const std::u16string& doc = u"report") {
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  const std::string out = env.Root() + "/out";
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\nbasefilename=[%RegexDocName]\r\n" + save);
  WriteUtf16(dir + "/image.ini", "[image]\r\n" + image);
  WriteUtf16(dir + "/docuname.ini", "[docuname]\r\n" + docuname);
  JobDriver drv;
  JobResult r;
  EXPECT_EQ(drv.StartDoc(doc).cancelled, 0u);
  for (const std::u16string& text : pages) {
    // runs of at most 40 characters, as a driver sends a page's lines
    for (size_t at = 0, y = 100; at < text.size(); at += 40, y += 20) EXPECT_EQ(drv.Text(text.substr(at, 40), int32_t(y)).cancelled, 0u);
    EXPECT_EQ(drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF}).cancelled, 0u);
  }
  EXPECT_EQ(drv.EndDoc().cancelled, 0u);
  r.files = FilesIn(out);
  for (size_t i = 0; i < filelist_Count(&g_filelist); ++i)
    r.listed.push_back(U8(fs_BaseName(regexfn_ResolveName(filelist_FullPath(&g_filelist, i, str_FromUtf8(out + "/"))))));
  r.found = U8(regexfn_FoundName());
  return r;
}

const std::string kInvoice = "unwantedstrings=/Invoice No\\.\\s*(\\d+)/[%1]/\r\n";

}  // namespace

TEST(DocName, UnwantedStrings) {
  struct Case {
    const char16_t* filter;
    uint32_t removeStrings;
    int32_t removePath;
    const char16_t* name;
    const char16_t* want;
  } cases[] = {
      {u"Microsoft Word - ;.DOC", 1, 1, u"Microsoft Word - Report.doc", u"Report"},
      {u"\" copy\";.pdf", 1, 1, u"Annual copyright copy.pdf", u"Annualright"},  // quoted blank kept
      {u"  \"Draft - \"  ", 1, 1, u"Draft - plan", u"plan"},                    // the whole filter quoted
      {u";;x;", 1, 1, u"xaxbx", u"ab"},                                         // empty pieces skipped
      {u"DRAFT", 1, 1, u"  my draft  notes ", u"my   notes"},                   // no regard to case, trimmed
      {u"draft", 0, 1, u"/home/u/draft.txt", u"draft.txt"},                     // strings off: path only
      {u"draft", 0, 0, u"/home/u/draft.txt", u"/home/u/draft.txt"},
      {u"x", 1, 1, u"C:\\docs\\x1.doc", u"1.doc"},                              // either separator
      {u"", 1, 1, u"plain", u"plain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U8(Rewrite(c.filter, c.removeStrings, c.removePath, 0, c.name)), U8(c.want)) << U8(c.filter);
}

TEST(DocName, ParseRegexFilter) {
  struct Case {
    const char16_t* filter;
    bool isRegex;
    const char16_t* pattern;
    const char16_t* format;
    bool global;
  } cases[] = {
      {u"/^([^-]+) - (.+)$/[%2]/", true, u"^([^-]+) - (.+)$", u"[%2]", false},
      {u"/report/", true, u"report", u"", false},
      {u"/(\\d+)/ [%1] /g", true, u"(\\d+)", u"[%1]", true},
      {u"//a/b/G", true, u"a", u"b", true},
      {u"/a/b/c/", true, u"a/b", u"c", false},
      {u"/ab/", false, u"ab/", u"", false},  // too short for a filter; parsed all the same
      {u"abc", false, u"abc", u"", false},
      {u"report/", false, u"report", u"", false},
  };
  for (const Case& c : cases) {
    Text260 pattern, format;
    bool global = !c.global;
    EXPECT_EQ(docname_IsRegexFilter(c.filter), c.isRegex) << U8(c.filter);
    docname_ParseRegexFilter(c.filter, pattern, format, &global);
    EXPECT_EQ(U8(pattern), U8(c.pattern)) << U8(c.filter);
    EXPECT_EQ(U8(format), U8(c.format)) << U8(c.filter);
    EXPECT_EQ(global, c.global) << U8(c.filter);
  }
}

TEST(DocName, RegexRewrite) {
  TestEnv env;
  log_Configure(log_ProcessObject());
  struct Case {
    const char16_t* filter;
    uint32_t matchCase;
    const char16_t* name;
    const char16_t* want;
  } cases[] = {
      {u"/^([^-]+) - (.+)$/[%2]/", 0, u"Notepad - todo.txt", u"todo.txt"},
      {u"/REPORT/", 0, u"my report x", u"report"},          // the whole match, without regard to case
      {u"/REPORT/", 1, u"my report x", u"my report x"},     // with it: no match, the name stays
      {u"/(\\d+)/Invoice [%1]/", 0, u"scan 4711", u"Invoice 4711"},
      {u"/(\\d+)/ab/", 0, u"scan 4711 z", u"4711"},         // a format of 2 characters: the whole match
      {u"/abc/", 0, u"xabcx", u"xabcx"},                    // a pattern of 3 characters: unchanged
      {u"/(\\w+)-(\\w+)/[%2]_[%1] ([%0])/", 0, u"ab-cd", u"cd_ab (ab-cd)"},
      {u"/(\\d+)(x)?/[%1][%2]/", 0, u"n 12 y", u"12"},      // a group that took no part is empty
      {u"/(\\d+)/[%1]/", 0, u"a 1 b 22 c 333", u"1"},       // the first match
      {u"/(\\d+)/[%1]/g", 0, u"a 1 b 22 c 333", u"333"},    // with /g the last one
      {u"/(Ä)(ß)/[%2][%1]/", 0, u"xäßx", u"ßä"},            // beyond ASCII, without regard to case
      {u"/(unclosed/[%1]/", 0, u"keep me", u"keep me"},     // does not compile: the name stays
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Rewrite(c.filter, 1, 1, c.matchCase, c.name)), U8(c.want)) << U8(c.filter);
  EXPECT_TRUE(LogHasLineWith(env, {"regex: the pattern \"(unclosed\" does not compile: missing closing parenthesis",
                                   "at offset 9"}));
}

TEST(DocName, NameFromTheText) {
  struct Case {
    const char* what;
    std::string docuname;
    Pages pages;
    std::vector<std::string> files;
  } cases[] = {
      {"found on page 1", kInvoice, {u"Invoice No. 4711 of today", u"page two", u"page three"}, {"4711.tif"}},
      {"found on page 3", kInvoice, {u"page one", u"page two", u"Total. Invoice No. 815"}, {"815.tif"}},
      {"across a page break", kInvoice, {u"page one ends with Invoice No.", u"4711 begins page two"}, {"4711.tif"}},
      {"never: the document name", kInvoice, {u"page one", u"page two"}, {"report.tif"}},
      {"the first page that matches", kInvoice, {u"Invoice No. 1", u"Invoice No. 2", u"Invoice No. 3"}, {"1.tif"}},
      {"with /g the last match wins", "unwantedstrings=/Invoice No\\.\\s*(\\d+)/[%1]/g\r\n",
       {u"Invoice No. 1 and Invoice No. 11", u"Invoice No. 2", u"none here, at some length"}, {"2.tif"}},
      {"case kept when asked for", "unwantedstrings=/INVOICE NO\\. (\\d+)/[%1]/\r\nregexmatchcase=1\r\n",
       {u"Invoice No. 4711"}, {"report.tif"}},
      {"a pattern that does not compile", "unwantedstrings=/Invoice (\\d+/[%1]/\r\n", {u"Invoice 4711"}, {"report.tif"}},
      {"not a /.../ filter: the placeholder stays", "unwantedstrings=Invoice\r\n", {u"Invoice 4711"}, {"regexdocname.tif"}},
  };
  for (const Case& c : cases) {
    TestEnv env;
    JobResult r = RunJob(env, c.docuname, "", "", c.pages);
    EXPECT_EQ(r.files, c.files) << c.what;
  }
}

TEST(DocName, PlaceholderFilesMoveAtTheEnd) {
  const Pages pages = {u"Invoice No. 4711", u"two", u"three"};
  struct Case {
    const char* what;
    std::string image;
    std::vector<std::string> files;
  } cases[] = {
      {"TIFF per page", "pagetype=1\r\n", {"4711.tif", "47112.tif", "47113.tif"}},
      {"PDF per job", "fileformat=4\r\npagetype=0\r\n", {"4711.pdf"}},
      {"an appended file", "pagetype=2\r\n", {"4711.tif"}},
  };
  for (const Case& c : cases) {
    TestEnv env;
    JobResult r = RunJob(env, kInvoice, "", c.image, pages);
    EXPECT_EQ(r.files, c.files) << c.what;
    EXPECT_EQ(r.listed, c.files) << c.what << ": delivery reads the final names";
    EXPECT_TRUE(LogHasLineWith(env, {"regexfn_FinalReplace: g_regexDocName=4711"})) << c.what;
  }
  // the pages of an appending job go to the placeholder's file: the file of an earlier job
  // with the final name is kept
  TestEnv env;
  RunJob(env, kInvoice, "", "pagetype=2\r\n", pages);
  const std::vector<uint8_t> first = ReadBytes(env.Root() + "/out/4711.tif");
  EXPECT_EQ(RunJob(env, kInvoice, "", "pagetype=2\r\n", pages).files, (std::vector<std::string>{"4711 (1).tif", "4711.tif"}));
  EXPECT_EQ(ReadBytes(env.Root() + "/out/4711.tif"), first);
}

TEST(DocName, TextIsOutsideInput) {
  TestEnv env;
  const std::string cut = "unwantedstrings=/Ref: (\\S+)/[%1]/\r\n";
  // a name found in the text is cleaned like a document name: it never leaves the folder
  JobResult r = RunJob(env, cut, "", "", {u"Ref: ../../x"});
  EXPECT_EQ(r.files, (std::vector<std::string>{".._.._x.tif"}));
  EXPECT_FALSE(fsys::exists(env.Root() + "/x.tif"));
  r = RunJob(env, cut, "", "", {u"Ref: a/b"});
  EXPECT_EQ(r.files, (std::vector<std::string>{".._.._x.tif", "a_b.tif"}));
  r = RunJob(env, cut, "", "", {u"Ref: .."});
  EXPECT_EQ(r.found, "__");
  // the name found is the placeholder itself: the file stays where it is
  r = RunJob(env, cut, "", "", {u"Ref: regexdocname"});
  EXPECT_EQ(std::count(r.files.begin(), r.files.end(), "regexdocname.tif"), 1);
}

TEST(DocName, FinalNamesKeepFilesThatWereThereBefore) {
  struct Case {
    const char* what;
    std::string save;
    std::string oldContent;  // of 4711.tif afterwards
    std::vector<std::string> files;
  } cases[] = {
      {"new name", "filexistact=1\r\n", "old", {"4711 (1).tif", "4711.tif"}},
      {"ask (no prompt can be shown): as new name", "filexistact=0\r\n", "old", {"4711 (1).tif", "4711.tif"}},
      {"overwrite", "filexistact=2\r\n", "", {"4711.tif"}},
  };
  for (const Case& c : cases) {
    TestEnv env;
    fsys::create_directories(env.Root() + "/out");
    WriteText(env.Root() + "/out/4711.tif", "old");
    JobResult r = RunJob(env, kInvoice, c.save, "", {u"Invoice No. 4711"});
    EXPECT_EQ(r.files, c.files) << c.what;
    const std::vector<uint8_t> now = ReadBytes(env.Root() + "/out/4711.tif");
    if (c.oldContent.empty()) {
      EXPECT_GT(now.size(), 3u) << c.what;
    } else {
      EXPECT_EQ(std::string(now.begin(), now.end()), c.oldContent) << c.what;
      // the job's list follows the file to its unique name
      EXPECT_EQ(r.listed, (std::vector<std::string>{"4711 (1).tif"})) << c.what;
      EXPECT_TRUE(LogHasLineWith(env, {"4711.tif exists, the file goes to", "4711 (1).tif"})) << c.what;
    }
  }
  // files of the job's own that end with one name: the later replaces the earlier
  TestEnv env;
  JobResult r = RunJob(env, "unwantedstrings=/(Same)/[%1]/\r\n", "filexistact=1\r\nbasefilename=[%RegexDocName]_[%Page]\r\n",
                       "pagetype=1\r\n", {u"Same", u"Same"});
  EXPECT_EQ(r.files, (std::vector<std::string>{"Same_1.tif", "Same_2.tif"}));
}

TEST(DocName, TheTextFileKeepsItsImagesName) {
  // a file kept from before the job holds the final name of the image or of its text file:
  // both move to one free name
  struct Case {
    const char* what;
    std::vector<std::string> kept;
    std::vector<std::string> files;
  } cases[] = {
      {"the image's name is taken", {"4711.tif"}, {"4711 (1).tif", "4711 (1).txt", "4711.tif"}},
      {"the text file's name is taken", {"4711.txt"}, {"4711 (1).tif", "4711 (1).txt", "4711.txt"}},
      {"the first number is taken for one of them", {"4711.tif", "4711 (1).txt"},
       {"4711 (1).txt", "4711 (2).tif", "4711 (2).txt", "4711.tif"}},
  };
  for (const Case& c : cases) {
    TestEnv env;
    WriteUtf16(env.SettingsDir("Lum Quillet Fax") + "/text.ini", "[text]\r\nenabletextout=1\r\n");
    fsys::create_directories(env.Root() + "/out");
    for (const std::string& f : c.kept) WriteText(env.Root() + "/out/" + f, "old");
    JobResult r = RunJob(env, kInvoice, "filexistact=1\r\n", "", {u"Invoice No. 4711"});
    EXPECT_EQ(r.files, c.files) << c.what;
    for (const std::string& f : c.kept) EXPECT_EQ(ReadBytes(env.Root() + "/out/" + f).size(), 3u) << c.what << ": " << f;
  }
}

TEST(DocName, CatastrophicPatternEndsWithNoMatch) {
  TestEnv env;
  PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  cfg_SetDefaults(&g_printercfg);
  log_Configure(log_ProcessObject());
  str_Copy(cfg.szHistBaseFileName, u"[%RegexDocName]");
  str_Copy(cfg.szDocNameFilters, u"/(a+)+$/[%1]/");
  regexfn_StartDoc(&cfg);
  ASSERT_TRUE(regexfn_IsActive());
  const std::u16string text = std::u16string(16000, u'a') + u"b";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(regexfn_ParseString(text), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_TRUE(env.LogHas("regexfn_ParseString--not matched"));
  EXPECT_TRUE(LogHasLineWith(env, {"regex: the search stopped:", "limit"}));
  // the same pattern on text it matches at once
  EXPECT_EQ(regexfn_ParseString(u"xaaa"), 1);
  EXPECT_EQ(U8(regexfn_FoundName()), "aaa");
  regexfn_EndDoc();
}

TEST(DocName, TextBufferIsBounded) {
  TestEnv env;
  PrinterConfig cfg;
  cfg_SetDefaults(&cfg);
  cfg_SetDefaults(&g_printercfg);
  str_Copy(cfg.szHistBaseFileName, u"[%RegexDocName]");
  str_Copy(cfg.szDocNameFilters, u"/(Z\\d+)/[%1]/");
  regexfn_StartDoc(&cfg);
  // 20000 characters before the first page end: the end of it is cut, the name there lost
  regexfn_AddText((std::u16string(19990, u'x') + u"Z12345").c_str(), 19996);
  regexfn_AddText(u"\r\nZ9\n", 5);
  regexfn_EndPage();
  EXPECT_EQ(U8(regexfn_FoundName()), "");
  // line ends become blanks; the kept end of the page takes part in the next page's match
  regexfn_AddText(u"Z7\r\n", 4);
  regexfn_AddText(u"7 and more text", 15);
  regexfn_EndPage();
  EXPECT_EQ(U8(regexfn_FoundName()), "Z7");
  regexfn_EndDoc();
}

TEST(DocNameRewrite, CheckPatternGivesTheEnginesMessage) {
  struct Case {
    const char16_t* filter;
    bool ok;
    const char* fault;  // part of the message
  } cases[] = {
      {u"Editor - ;.DOC", true, ""},             // no regular expression
      {u"/^([^-]+) - (.+)$/[%2]/", true, ""},
      {u"/ab(/x/", true, ""},                    // a pattern of 3 characters is never compiled
      {u"/(abc/x/", false, "missing closing parenthesis at offset 4"},
      {u"\"/[z-a]x/y/\"", false, "range out of order in character class at offset"},
  };
  for (const Case& c : cases) {
    PrinterConfig cfg;
    cfg_SetDefaults(&cfg);
    str_Copy(cfg.szDocNameFilters, c.filter);
    std::u16string fault = u"old";
    EXPECT_EQ(docname_CheckPattern(&cfg, &fault), c.ok) << U8(c.filter);
    EXPECT_NE(U8(fault).find(c.fault), std::string::npos) << U8(c.filter) << ": " << U8(fault);
    if (c.ok) {
      EXPECT_TRUE(fault.empty()) << U8(c.filter);
    }
  }
}
