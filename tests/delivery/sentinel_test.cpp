/*
 * Tests the sentinel file written at a job's end. An optional template from the settings folder is
 * expanded with the job's macros, per-file lines and file blocks, then written to sentinel.txt in
 * the output folder or to general.ini's sentinelfile. SentinelJob writes the settings, runs a
 * three-page job by default and reads the result back as raw bytes, so encodings, byte-order marks
 * and line ends are compared exactly. Expected bytes hold @OUT@ for the output folder.
 */
#include "delivery/sentinel.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "delivery/apptest.h"
#include "jobdriver.h"
#include "server/dispatcher.h"

namespace fsys = std::filesystem;
using namespace std::string_literals;

namespace {

// The ini files go through WriteUtf16 but the template goes through WriteText, so each case's own
// bytes and marks decide the template's encoding. Settings puts sentinel=1 or 0 ahead of the
// case's extra general.ini lines.
struct SentinelJob : AppTestEnv {
  std::string Dir() const { return env.SettingsDir("Lum Quillet Fax"); }
  void Settings(const std::string& general, bool on = true) const {
    WriteUtf16(Dir() + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(Dir() + "/image.ini", "[image]\r\npagetype=1\r\n");
    WriteUtf16(Dir() + "/general.ini", "[general]\r\nsentinel=" + std::string(on ? "1" : "0") + "\r\n" + general);
  }
  void Template(const std::string& bytes) const { WriteText(Dir() + "/sentineltemplate.txt", bytes); }
  Reply Job(int pages = 3) const {
    JobDriver drv;
    EXPECT_EQ(drv.StartDoc(u"report").cancelled, 0u);
    for (int i = 0; i < pages; ++i) EXPECT_EQ(drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF}).cancelled, 0u);
    return drv.EndDoc();
  }
  std::string Read(const std::string& path) const {
    const std::vector<uint8_t> b = ReadBytes(path);
    return std::string(b.begin(), b.end());
  }
};

}  // namespace

// Every output line ends in CR LF whatever ending the template used, and the last line gets one
// too. Three pages give report.tif, report2.tif and report3.tif. A line with a per-file macro
// repeats once per file, with [%allfilesindex] counting 1 to 3, and a block between fileblockbegin
// and fileblockend repeats as a whole.
TEST(Sentinel, Templates) {
  struct Case {
    const char* what;
    bool hasTemplate;
    std::string tpl, want;  // want: the sentinel file's bytes, "@OUT@" for the output folder
  } cases[] = {
      {"no template: an empty file", false, "", ""},
      {"an empty template: an empty file", true, "", ""},
      {"plain macros (ANSI)", true, "job [%DocName] of [%page] pages\r\nin [%folder]\nfirst [%file]",
       "job report of 3 pages\r\nin @OUT@\r\nfirst @OUT@/report.tif\r\n"},
      {"a literal extension at the end of a line is cut", true, "see notes.txt\r\n", "see notes\r\n"},
      {"per-file lines", true, "[%allfilesindex] [%allfiles]\r\nend",
       "1 @OUT@/report.tif\r\n2 @OUT@/report2.tif\r\n3 @OUT@/report3.tif\r\nend\r\n"},
      {"[%allfilesindex] alone does not repeat a line", true, "n=[%allfilesindex]", "n=[%allfilesindex]\r\n"},
      {"a block over three files", true,
       "head\r\nfileblockbegin\r\n;;kept [%allfilesindex]\r\nname [%allfilenames] [%AllFileNamesNoExt]\r\nFILEBLOCKEND\r\ntail",
       "head\r\n;;kept 1\r\nname report.tif report\r\n;;kept 2\r\nname report2.tif report2\r\n;;kept 3\r\n"
       "name report3.tif report3\r\ntail\r\n"},
      {"a block without its end: the last line closes it", true, "fileblockbegin\r\nx[%allfilesindex]\r\nlast",
       "x1\r\nx2\r\nx3\r\n"},
      {"fileblockend alone opens a block too", true, "fileblockend\nf[%allfilesindex]\nfileblockend\nz",
       "f1\r\nf2\r\nf3\r\nz\r\n"},
      {"comments vanish; a keyword with a blank is a line", true, ";; note\r\n  ;;also\r\n fileblockbegin\r\nA",
       " fileblockbegin\r\nA\r\n"},
      {"line ends CR, LF, CR LF, LF CR", true, "a\rb\nc\r\nd\n\re", "a\r\nb\r\nc\r\nd\r\ne\r\n"},
      {"UTF-8 with its mark", true, "\xEF\xBB\xBFn\xC3\xA9 [%allfilenames]\n",
       "\xEF\xBB\xBFn\xC3\xA9 report.tif\r\nn\xC3\xA9 report2.tif\r\nn\xC3\xA9 report3.tif\r\n"},
      {"UTF-16LE", true, "\xFF\xFEo\0k\0\n\0"s, "\xFF\xFEo\0k\0\r\0\n\0"s},
      {"UTF-16BE", true, "\xFE\xFF\0o\0k"s, "\xFE\xFF\0o\0k\0\r\0\n"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SentinelJob t;
    t.Settings("");
    // Without a template the job must still write sentinel.txt, empty.
    if (c.hasTemplate) t.Template(c.tpl);
    EXPECT_EQ(t.Job(), kOk);
    const std::string path = t.out + "/sentinel.txt";
    ASSERT_TRUE(fsys::exists(path));
    EXPECT_EQ(t.Read(path), WithOut(c.want, t.out));
    // nothing is left beside it
    size_t files = 0;
    // Any name in out that contains .tmp fails the case.
    for (const auto& e : fsys::directory_iterator(t.out)) files += e.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(files, 0u);
  }
}

TEST(Sentinel, PathsAndOldFiles) {
  SentinelJob t;
  // a full path with a date macro keeps its own extension; an old file of the path goes
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Builds the expected name from the current local year, which is what [%Year] in sentinelfile
  // has to produce.
  const std::string dated = t.env.Root() + "/done-" + std::to_string(tm.tm_year + 1900) + ".flag";
  t.Settings("sentinelfile=" + t.env.Root() + "/done-[%Year].flag\r\n");
  // The old content must be replaced by nothing but the template's output.
  WriteText(dated, "old");
  t.Template("[%allfilenames]");
  EXPECT_EQ(t.Job(1), kOk);
  EXPECT_EQ(t.Read(dated), "report.tif\r\n");

  // a longer extension stays whole
  t.Settings("sentinelfile=ready.json\r\n");
  EXPECT_EQ(t.Job(1), kOk);
  EXPECT_TRUE(fsys::exists(t.out + "/ready.json"));
}

TEST(Sentinel, CancelledJobWritesItToo) {
  // Cancelling after one page must still write the sentinel, listing the one file written.
  SentinelJob t;
  t.Settings("");
  t.Template("[%allfilenames]");
  {
    JobDriver drv;
    drv.StartDoc(u"report");
    drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF});
    dispatch_CancelJob(u"cancelled by the test");
  }
  EXPECT_EQ(t.Read(t.out + "/sentinel.txt"), "report.tif\r\n");
}

TEST(Sentinel, UnwritableFolderIsLoggedAndTheJobGoesOn) {
  SentinelJob t;
  WriteText(t.env.Root() + "/plainfile", "x");  // not a folder: nothing can be made in it
  t.Settings("sentinelfile=" + t.env.Root() + "/plainfile/sentinel.txt\r\n");
  t.Template("x");
  // The job must still end with kOk and write its image; only the log records the failure.
  EXPECT_EQ(t.Job(1), kOk);
  EXPECT_TRUE(fsys::exists(t.out + "/report.tif"));
  EXPECT_TRUE(LogHasLineWith(t.env, {"sentinel: cannot write " + t.env.Root() + "/plainfile/sentinel.txt"}));
}

// The path of the sentinel is worked out before the job has a document name, so its
// document-name macros stay as written; and with the feature off, a file of that path is the
// user's own and stays.
TEST(Sentinel, PathKeepsDocNameMacrosAndAnOffSentinelDeletesNothing) {
  struct Case {
    const char* what;
    std::string general, file;  // file: relative to the output folder
    bool on;
  } cases[] = {
      {"[%DocName] stays in the name", "sentinelfile=[%DocName]-done.txt\r\n", "[%DocName]-done.txt", true},
      {"off: the configured file stays", "sentinelfile=important.json\r\n", "important.json", false},
      {"off: a sentinel.txt of the user's own stays", "", "sentinel.txt", false},
  };
  // Each case writes mine at the path first. With the sentinel on and no template, the job
  // overwrites it with an empty file; with it off, the file must stay untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SentinelJob t;
    t.Settings(c.general, c.on);
    const std::string path = t.out + "/" + c.file;
    WriteText(path, "mine");
    EXPECT_EQ(t.Job(1), kOk);
    ASSERT_TRUE(fsys::exists(path));
    EXPECT_EQ(t.Read(path), c.on ? "" : "mine");
  }
}
