// Adding pages to a TIFF or PDF file is all or nothing: whatever ends the job early (the disk
// full at a page, the writing process dying midway), the file appended to stays as it was,
// byte for byte and sound to tiffinfo or qpdf, no other file of a normal name is left, and a
// later job adds its pages to it as to any file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/str.h"
#include "job/jobdata.h"
#include "jobfiles.h"
#include "output/filelist.h"
#include "output/pdfwriter.h"
#include "output/tiffwriter.h"
#include "platform/filesink.h"
#include "writerpages.h"
#include "writertest.h"

namespace {

struct Writer {
  const char* ext;
  FileFormatId format;
  bool (*start)(PrinterConfig*, const char16_t*);
  bool (*save)(PrinterConfig*, PageImage*, const char16_t*);
  bool (*end)(PrinterConfig*, bool);
};

const Writer kWriters[] = {
    {"tif", FF_TIFF, TIFF_StartDoc, TIFF_SavePage, TIFF_EndDoc},
    {"pdf", FF_PDF, PDF_StartDoc, PDF_SavePage, PDF_EndDoc},
};

enum class Stop { DiskFull, Dies };

struct Case {
  const Writer* writer;
  Stop stop;
};

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.writer->ext) + (info.param.stop == Stop::DiskFull ? "_DiskFull" : "_Dies");
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Writer& w : kWriters)
    for (Stop s : {Stop::DiskFull, Stop::Dies}) cases.push_back({&w, s});
  return cases;
}

class AppendIsAtomic : public WriterTest, public testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    cfg.FileFormat = GetParam().writer->format;
    cfg.nCompressMethod = COMP_G4;
    str_Copy(g_sheetdata.strPrinterName, u"Lum Quillet Fax");
  }
  void TearDown() override {
    FileSink::SetLimitForTests(UINT64_MAX);
    GetParam().writer->end(&cfg, true);
  }
  // A whole job (pagetype 0 or 2) with the job's path set up as page saving does it; false
  // when a step failed.
  bool Job(const std::string& path, uint8_t pageType, std::vector<WriterPage>& pages) {
    const Writer& w = *GetParam().writer;
    cfg.nFilePageType = pageType;
    const std::u16string p = str_FromUtf8(path);
    str_Copy(g_trevnsrvdata.szCurOutputPath, p);
    str_Copy(g_printercfg.szHistFolder, str_FromUtf8(dir));
    filelist_Reset(&g_filelist);
    filelist_Append(&g_filelist, p, g_printercfg.szHistFolder);
    g_trevnsrvdata.dwJobStatus = JOB_STATUS_OK;  // as at START_DOC
    bool ok = w.start(&cfg, p.c_str());
    for (WriterPage& page : pages) ok = ok && w.save(&cfg, page.get(), p.c_str());
    return w.end(&cfg, true) && ok;
  }
};

// Pages of more than the file sink's buffer, so that a job stopped after them has written
// into its file.
std::vector<WriterPage> Pages(uint32_t seed, size_t n) {
  std::vector<WriterPage> pages;
  for (size_t i = 0; i < n; ++i) pages.push_back(BwPage(216, 3000, seed + uint32_t(i)));
  return pages;
}

}  // namespace

TEST_P(AppendIsAtomic, FileStaysAsItWasAndTakesPagesLater) {
  const Case& c = GetParam();
  const std::string name = std::string("book.") + c.writer->ext;
  const std::string path = Path(name);
  std::vector<WriterPage> first = Pages(1, 2), second = Pages(3, 2), third = Pages(5, 1);
  ASSERT_TRUE(Job(path, 0, first));
  const std::vector<uint8_t> before = ReadBytes(path);
  ASSERT_TRUE(FileSound(path));

  if (c.stop == Stop::DiskFull) {
    // room for the copy of the file and little more
    FileSink::SetLimitForTests(before.size() + 100);
    EXPECT_FALSE(Job(path, 2, second));
    FileSink::SetLimitForTests(UINT64_MAX);
    EXPECT_EQ(g_trevnsrvdata.dwJobStatus, uint32_t(JOB_STATUS_WRITE_FAILED));
    EXPECT_EQ(str_ToUtf8(g_trevnsrvdata.szJobMessage), path + ": File too large");
    EXPECT_EQ(FolderNames(dir), std::vector<std::string>{name});
    EXPECT_TRUE(LogHasLineWith(env, {path, "File too large", "the file is left as it was"}));
  } else {
    const pid_t child = fork();
    if (child == 0) {
      // the pages are in the job's file when the process dies before the job's end
      const Writer& w = *c.writer;
      cfg.nFilePageType = 2;
      const std::u16string p = str_FromUtf8(path);
      bool ok = w.start(&cfg, p.c_str());
      for (WriterPage& page : second) ok = ok && w.save(&cfg, page.get(), p.c_str());
      if (ok) kill(getpid(), SIGKILL);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the job failed before the process died";
    // what the dead process wrote keeps its temporary name
    const std::vector<std::string> names = FolderNames(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], name);
    EXPECT_EQ(names[0].rfind("." + name + ".tmp" + std::to_string(child) + ".", 0), 0u) << names[0];
    EXPECT_GT(std::filesystem::file_size(Path(names[0])), before.size() / 2);
  }
  EXPECT_EQ(ReadBytes(path), before);
  EXPECT_TRUE(FileSound(path));

  // a later job adds its page to the file as it was
  ASSERT_TRUE(Job(path, 2, third));
  EXPECT_TRUE(FileSound(path));
  EXPECT_EQ(PageCount(path), 3);
  const std::vector<uint8_t> after = ReadBytes(path);
  ASSERT_GT(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(before.size() / 2), after.begin()))
      << "the pages from before stay where they were";
}

INSTANTIATE_TEST_SUITE_P(Writers, AppendIsAtomic, testing::ValuesIn(Cases()), CaseName);
