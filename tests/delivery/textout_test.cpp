/*
 * Tests the text output, which writes the text runs sent with each page to .txt files beside, or
 * instead of, the image files. RunTextJob writes save.ini, image.ini and text.ini with text output
 * enabled, then sends each page's runs followed by the page. It reads the job's FileList before
 * EndDoc and, after it, every file of the output folder as name and bytes. Cases compare exact
 * bytes for line breaks, encodings, marks, form feeds, file-name templates and appending, and
 * check that write failures are logged while the job goes on.
 */
#include "delivery/textout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jobdriver.h"
#include "output/filelist.h"
#include "platform/filesink.h"
#include "testenv.h"

namespace fsys = std::filesystem;
using namespace std::string_literals;

namespace {

// y decides line breaks against the previous run: an equal y joins, a larger y starts a new line,
// and a smaller y adds no break.
struct Run {
  int32_t y;
  std::u16string text;
};
using Page = std::vector<Run>;

struct TextJob {
  std::map<std::string, std::string> files;  // every file of the output folder with its bytes
  std::vector<std::string> listed;           // the job's FileList
  Reply end;
};

// A job through the dispatcher with the text.ini lines given; each page's runs are sent
// before the page.
TextJob RunTextJob(TestEnv& env, const std::string& text, const std::vector<Page>& pages,
                   const std::string& save = "", const std::string& image = "") {
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  const std::string out = env.Root() + "/out";
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n" + save);
  WriteUtf16(dir + "/image.ini", "[image]\r\n" + image);
  WriteUtf16(dir + "/text.ini", "[text]\r\nenabletextout=1\r\n" + text);
  JobDriver drv;
  TextJob r;
  EXPECT_EQ(drv.StartDoc(u"report").cancelled, 0u);
  for (const Page& p : pages) {
    for (const Run& run : p) EXPECT_EQ(drv.Text(run.text, run.y).cancelled, 0u);
    EXPECT_EQ(drv.SendPage(8, 1, 4, false, {0x0F, 0xFF, 0xFF, 0xFF}).cancelled, 0u);
  }
  for (size_t i = 0; i < filelist_Count(&g_filelist); ++i) r.listed.push_back(str_ToUtf8(filelist_Entry(&g_filelist, i)));
  r.end = drv.EndDoc();
  // Without an output folder, files stays empty.
  if (fsys::is_directory(out))
    for (const auto& e : fsys::directory_iterator(out)) {
      std::vector<uint8_t> b = ReadBytes(e.path().string());
      r.files[e.path().filename().string()] = std::string(b.begin(), b.end());
    }
  return r;
}

// Two runs at y 100 and then one at 120 give ab on one line and c on the next.
const std::vector<Page> kLines = {{{100, u"a"}, {100, u"b"}, {120, u"c"}}};

}  // namespace

TEST(TextOut, LinesAndEncodings) {
  // plain turns off the byte-order mark and the form feed, so most expectations hold only the
  // text.
  const std::string plain = "prefixbom=0\r\nformfeed=0\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<Page> pages;
    std::string want;  // report.txt
  } cases[] = {
      {"same height joined, lower starts a line", plain, kLines, "ab\r\nc"},
      {"higher up: no line break", plain, {{{300, u"a"}, {200, u"b"}}}, "ab"},
      {"LF", plain + "linebreaks=1\r\n", kLines, "ab\nc"},
      {"no line breaks", plain + "linebreaks=2\r\n", kLines, "abc"},
      {"UTF-8 with its mark", "formfeed=0\r\nencoding=3\r\n", {{{1, u"é日"}}}, "\xEF\xBB\xBF\xC3\xA9\xE6\x97\xA5"},
      {"UTF-16LE with its mark", "formfeed=0\r\nencoding=1\r\n", kLines, "\xFF\xFE" "a\0b\0\r\0\n\0c\0"s},
      {"UTF-16BE, a form feed after each page", "encoding=2\r\nprefixbom=0\r\n", {{{1, u"a"}}, {{1, u"b"}}},
       "\0a\0\x0C\0b\0\x0C"s},
      {"ANSI: what it lacks becomes ?", plain + "encoding=0\r\n", {{{1, u"é€日\U0001F600!"}}}, "\xE9\x80?" "?!"},
      {"a lone surrogate in UTF-8", plain, {{{1, u"x\xD800y"}}}, "x\xEF\xBF\xBDy"},
      {"pages follow each other", plain, {{{1, u"one"}}, {{5, u"two"}}}, "onetwo"},
  };
  for (const Case& c : cases) {
    TestEnv env;
    TextJob r = RunTextJob(env, c.text, c.pages);
    EXPECT_EQ(r.files["report.txt"], c.want) << c.what;
    // image.ini sets no file per page here, so each case lists one TIFF and one text file.
    EXPECT_EQ(r.listed, (std::vector<std::string>{"report.tif", "report.txt"})) << c.what;
  }
}

TEST(TextOut, ExistingFilesAppendingAndMarks) {
  TestEnv env;
  const std::string out = env.Root() + "/out";
  fsys::create_directories(out);
  WriteText(out + "/report.txt", "old");
  // the first page replaces an existing file, later pages of the job append
  TextJob r = RunTextJob(env, "formfeed=0\r\nencoding=1\r\nfile=[%DocName]\r\n", {{{1, u"a"}}, {{1, u"b"}}});
  EXPECT_EQ(r.files["report.txt"], "\xFF\xFE" "a\0b\0"s);
  // a second job appending adds its text without a second mark
  r = RunTextJob(env, "formfeed=0\r\nencoding=1\r\nappending=1\r\nfile=[%DocName]\r\n", {{{1, u"c"}}});
  EXPECT_EQ(r.files["report.txt"], "\xFF\xFE" "a\0b\0c\0"s);
  // The second job's image becomes report (1).tif because report.tif exists, while the text file
  // keeps its file= name and is appended to.
  EXPECT_EQ(r.files.count("report (1).tif"), 1u);
}

// Text files follow the images' names: with pagetype=1 there is one numbered .txt per TIFF, and
// suppressimage=1 leaves no image written or listed. file= sets a template, and .txt is added when
// the template lacks it.
TEST(TextOut, TextFileNames) {
  const std::string plain = "prefixbom=0\r\nformfeed=0\r\n";
  const std::vector<Page> pages = {{{1, u"p1"}}, {{1, u"p2"}}};
  struct Case {
    const char* what;
    std::string text, save, image;
    std::map<std::string, std::string> texts;  // the .txt files
    std::vector<std::string> listed;
  } cases[] = {
      {"one TIFF for the job", plain, "", "", {{"report.txt", "p1p2"}}, {"report.tif", "report.txt"}},
      {"a file per page", plain, "", "pagetype=1\r\n", {{"report.txt", "p1"}, {"report2.txt", "p2"}},
       {"report.tif", "report.txt", "report2.tif", "report2.txt"}},
      {"text only, a template with [%Page]", plain + "suppressimage=1\r\nfile=t_[%Page].txt\r\n", "", "",
       {{"t_1.txt", "p1"}, {"t_2.txt", "p2"}}, {"t_1.txt", "t_2.txt"}},
      {"text only, named like the images", plain + "suppressimage=1\r\n", "basefilename=[%DocName]_x\r\n", "",
       {{"report_x.txt", "p1p2"}}, {"report_x.txt"}},
      {"a template of its own beside the images", plain + "file=[%DocName]-text\r\n", "", "",
       {{"report-text.txt", "p1p2"}}, {"report.tif", "report-text.txt"}},
  };
  for (const Case& c : cases) {
    TestEnv env;
    TextJob r = RunTextJob(env, c.text, pages, c.save, c.image);
    std::map<std::string, std::string> texts;
    for (const auto& [name, bytes] : r.files)
      if (name.ends_with(".txt")) texts[name] = bytes;
    EXPECT_EQ(texts, c.texts) << c.what;
    EXPECT_EQ(r.listed, c.listed) << c.what;
    if (c.text.find("suppressimage=1") != std::string::npos) {
      EXPECT_EQ(r.files.size(), c.texts.size()) << c.what;  // no image files
    }
  }
  // a template with a folder: the text file goes there
  TestEnv env;
  fsys::create_directories(env.Root() + "/texts");
  // With a full path in file=, the text file goes there and the FileList holds that full path,
  // while the TIFF stays a bare name; 4 bytes is p1p2.
  TextJob r = RunTextJob(env, plain + "file=" + env.Root() + "/texts/[%DocName].txt\r\n", pages);
  EXPECT_EQ(ReadBytes(env.Root() + "/texts/report.txt").size(), 4u);
  EXPECT_EQ(r.listed, (std::vector<std::string>{"report.tif", env.Root() + "/texts/report.txt"}));
}

TEST(TextOut, TextFileThatCannotBeWrittenIsLogged) {
  {
    TestEnv env;  // its folder is gone: logged, the image file is written, the job goes on
    const std::string path = env.Root() + "/gone/report.txt";
    TextJob r = RunTextJob(env, "file=" + env.Root() + "/gone/[%DocName].txt\r\n", kLines);
    EXPECT_EQ(r.end.cancelled, 0u);
    EXPECT_EQ(r.end.status, uint32_t(JOB_STATUS_OK));
    EXPECT_EQ(r.files.count("report.tif"), 1u);
    EXPECT_TRUE(LogHasLineWith(env, {"txt: cannot write the text file " + path + ": No such file or directory"}));
  }
  {
    TestEnv env;  // the disk full: logged with the reason
    // Caps FileSink output at two bytes so the text file overflows, and suppressimage=1 keeps the
    // image out of it. The limit is restored right after the job so later tests are not capped.
    FileSink::SetLimitForTests(2);
    TextJob r = RunTextJob(env, "suppressimage=1\r\nprefixbom=0\r\n", {{{1, u"more than two bytes"}}});
    FileSink::SetLimitForTests(UINT64_MAX);
    EXPECT_EQ(r.end.cancelled, 0u);
    EXPECT_EQ(r.end.status, uint32_t(JOB_STATUS_OK));
    EXPECT_TRUE(LogHasLineWith(env, {"txt: cannot write the text file " + env.Root() + "/out/report.txt", "File too large"}));
  }
}

// The page buffer holds the first 9000-byte run but not the second, which is dropped whole while
// short still follows; page two's 20000-byte run never fits.
TEST(TextOut, RunsBeyondThePageBufferAreDroppedWhole) {
  TestEnv env;
  const std::u16string big(9000, u'x');  // 9000 bytes in UTF-8
  TextJob r = RunTextJob(env, "prefixbom=0\r\nformfeed=0\r\nlinebreaks=2\r\n",
                         {{{1, big}, {1, big}, {1, u"short"}}, {{1, std::u16string(20000, u'y')}}});
  EXPECT_EQ(r.files["report.txt"], std::string(9000, 'x') + "short");
}

TEST(TextOut, TextFileFollowsItsImageFileToAnotherName) {
  TestEnv env;
  fsys::create_directories(env.Root() + "/out");
  // Because report.pdf cannot take appended pages, the job's PDF moves to report (1).pdf and the
  // text file takes the same name with .txt.
  WriteText(env.Root() + "/out/report.pdf", "not a PDF");  // pages cannot be appended to it
  TextJob r = RunTextJob(env, "prefixbom=0\r\nformfeed=0\r\n", kLines, "", "fileformat=4\r\npagetype=2\r\n");
  EXPECT_EQ(r.listed, (std::vector<std::string>{"report (1).pdf", "report (1).txt"}));
  EXPECT_EQ(r.files["report (1).txt"], "ab\r\nc");
  EXPECT_EQ(r.files["report.pdf"], "not a PDF");
  EXPECT_EQ(r.files.count("report.txt"), 0u);
}
