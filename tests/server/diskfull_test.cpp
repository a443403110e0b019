// A full disk fails the job: the sender is told which file could not be written and why, the
// job's remaining commands are answered cancelled, files of earlier jobs stay as they were,
// and no file that looks finished but is not stays behind. Jobs in TIFF and PDF, one file per
// job, one per page and pages added to a file: through the dispatcher with the file sink's
// size limit, and through trevnprint and a server under the system's file size limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/str.h"
#include "job/jobdata.h"
#include "jobdriver.h"
#include "jobfiles.h"
#include "platform/filesink.h"
#include "printside/printside.h"
#include "serverenv.h"
#include "testenv.h"

namespace {

// Where the disk fills: while the second page is written (a large page after a small one),
// or only when the job's file is closed at END_DOC (small pages that the file sink holds in
// its buffer until then).
enum class Full { AtPage2, AtEndDoc };

struct Case {
  const char* ext;
  int fileformat;
  int pagetype;
  Full full;
};

const Case kCases[] = {
    {"tif", 1, 0, Full::AtPage2}, {"tif", 1, 1, Full::AtPage2}, {"tif", 1, 2, Full::AtPage2},
    {"pdf", 4, 0, Full::AtPage2}, {"pdf", 4, 1, Full::AtPage2}, {"pdf", 4, 2, Full::AtPage2},
    {"pdf", 4, 0, Full::AtEndDoc}, {"pdf", 4, 2, Full::AtEndDoc},
};

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  const Case& c = info.param;
  return std::string(c.ext) + "_pagetype" + std::to_string(c.pagetype) +
         (c.full == Full::AtPage2 ? "_AtPage2" : "_AtEndDoc");
}
void PrintTo(const Case& c, std::ostream* os) { *os << CaseName({c, 0}); }

constexpr uint32_t kWidth = 1728;

// A text-like 1-bit page (1 = white) whose bottom-right corner is white, so that processing
// leaves it as it is; tall pages code to some 300 KB, more than the file sink's buffer.
std::vector<uint8_t> BwRows(uint32_t rows, uint32_t seed) {
  std::vector<uint8_t> px(size_t(kWidth / 8) * rows);
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t r = 0; r < rows; ++r) {
    bool white = true;
    for (uint32_t x = 0; x < kWidth;) {
      state = state * 1103515245u + 12345u;
      const uint32_t run = 1 + (state >> 16) % 24;
      for (uint32_t i = 0; i < run && x < kWidth; ++i, ++x)
        if (white) px[size_t(r) * (kWidth / 8) + x / 8] |= uint8_t(0x80 >> (x % 8));
      white = !white;
    }
  }
  px.back() |= 1;
  return px;
}

class DiskFull : public testing::TestWithParam<Case> {
 protected:
  TestEnv env;
  std::string out = env.Root() + "/out";
  void SetUp() override {
    const Case& c = GetParam();
    const std::string settings = env.SettingsDir("Lum Quillet Fax");
    WriteUtf16(settings + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(settings + "/image.ini", "[image]\r\nfileformat=" + std::to_string(c.fileformat) +
                                            "\r\npagetype=" + std::to_string(c.pagetype) + "\r\n");
  }
  void TearDown() override { FileSink::SetLimitForTests(UINT64_MAX); }
  std::string Path(const std::string& name) const { return out + "/" + name; }
};

std::map<std::string, std::vector<uint8_t>> FolderBytes(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& name : FolderNames(folder)) files[name] = ReadBytes(folder + "/" + name);
  return files;
}

}  // namespace

TEST_P(DiskFull, TheSenderIsToldAndNoFileIsLeftHalfWritten) {
  const Case& c = GetParam();
  const std::vector<uint8_t> small = BwRows(200, 1), large = BwRows(3000, 2);
  // an earlier job: a small and a large page
  {
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report"), kOk);
    ASSERT_EQ(drv.SendPage(kWidth, 200, kWidth / 8, false, small), kOk);
    ASSERT_EQ(drv.SendPage(kWidth, 3000, kWidth / 8, false, large), kOk);
    ASSERT_EQ(drv.EndDoc(), kOk);
  }
  const auto before = FolderBytes(out);
  ASSERT_EQ(before.size(), c.pagetype == 1 ? 2u : 1u);
  for (const auto& [name, bytes] : before) ASSERT_TRUE(FileSound(Path(name))) << name;
  const uint64_t smallFile = c.pagetype == 1 ? before.begin()->second.size() : 0;
  const uint64_t jobFile = c.pagetype == 1 ? 0 : before.begin()->second.size();

  // the same job again on a disk that fills
  uint64_t limit = 0;
  if (c.full == Full::AtEndDoc) limit = c.pagetype == 2 ? jobFile + 20000 : 20000;
  else if (c.pagetype == 1) limit = smallFile + 100000;  // the small page's file fits
  else if (c.pagetype == 0) limit = jobFile / 2;         // so does the small page
  else limit = jobFile + jobFile / 4;                    // a copy of the file and the small page
  FileSink::SetLimitForTests(limit);
  JobDriver drv;
  ASSERT_EQ(drv.StartDoc(u"report"), kOk);
  const std::string file = str_ToUtf8(g_trevnsrvdata.szCurOutputPath);
  const Reply page1 = drv.SendPage(kWidth, 200, kWidth / 8, false, small);
  const Reply page2 = drv.SendPage(kWidth, c.full == Full::AtPage2 ? 3000 : 200, kWidth / 8, false,
                                   c.full == Full::AtPage2 ? large : small);
  const std::string failedAtPage = drv.message;
  const Reply end = drv.EndDoc();
  FileSink::SetLimitForTests(UINT64_MAX);

  EXPECT_EQ(page1, kOk);
  if (c.full == Full::AtPage2) {
    EXPECT_EQ(page2, kWriteFailed);
    EXPECT_EQ(end, kCancelled) << "the job ended with its failure";
    ASSERT_GT(failedAtPage.size(), out.size());
    EXPECT_EQ(failedAtPage.substr(0, out.size() + 7), out + "/report");
    EXPECT_EQ(failedAtPage.substr(failedAtPage.size() - 16), ": File too large") << failedAtPage;
    if (c.pagetype != 1) {
      EXPECT_EQ(failedAtPage, file + ": File too large");
    }
  } else {
    EXPECT_EQ(page2, kOk);
    EXPECT_EQ(end, kWriteFailed);
    EXPECT_EQ(drv.message, file + ": File too large");
  }
  EXPECT_EQ(g_trevnsrvdata.bStartDocCalled, 0u);

  // the earlier files as they were; of this job only whole files of whole pages
  const auto after = FolderBytes(out);
  for (const auto& [name, bytes] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after.at(name) == bytes) << name << " changed";
    EXPECT_TRUE(FileSound(Path(name))) << name;
  }
  EXPECT_EQ(after.size(), before.size() + (c.pagetype == 1 ? 1 : 0));
  for (const auto& [name, bytes] : after) {
    if (before.count(name)) continue;
    EXPECT_TRUE(FileSound(Path(name))) << name;
    EXPECT_EQ(PageCount(Path(name)), 1) << name;
  }
  EXPECT_TRUE(LogHasLineWith(env, {"File too large", c.pagetype == 2 ? "the file is left as it was"
                                                                     : "the partial file is removed"}));

  // the next job is not told of this one's failure
  JobDriver next;
  EXPECT_EQ(next.StartDoc(u"again"), kOk);
  EXPECT_EQ(next.SendPage(kWidth, 200, kWidth / 8, false, small), kOk);
  EXPECT_EQ(next.EndDoc(), kOk);
  EXPECT_EQ(next.message, "");
}

INSTANTIATE_TEST_SUITE_P(Jobs, DiskFull, testing::ValuesIn(kCases), CaseName);

// ---- real processes ----------------------------------------------------------------------
// trevnprint and servers over the real channel, the server under the system's file size
// limit.

namespace {

struct ProcessCase {
  const char* ext;
  const char* image;  // image.ini [image] lines
};

const ProcessCase kProcessCases[] = {
    {"tif", "fileformat=1\r\nimagecolor=3\r\ncompression=4\r\npagetype=0\r\n"},
    {"tif", "fileformat=1\r\nimagecolor=3\r\ncompression=4\r\npagetype=1\r\n"},
    {"tif", "fileformat=1\r\nimagecolor=3\r\ncompression=4\r\npagetype=2\r\n"},
    {"pdf", "fileformat=4\r\nimagecolor=3\r\npagetype=0\r\n"},
    {"pdf", "fileformat=4\r\nimagecolor=3\r\npagetype=1\r\n"},
    {"pdf", "fileformat=4\r\nimagecolor=3\r\npagetype=2\r\n"},
};

std::string ProcessCaseName(const testing::TestParamInfo<ProcessCase>& info) {
  const std::string image = info.param.image;
  return std::string(info.param.ext) + "_pagetype" + image.substr(image.find("pagetype=") + 9, 1);
}
void PrintTo(const ProcessCase& c, std::ostream* os) { *os << ProcessCaseName({c, 0}); }

class DiskFullServer : public testing::TestWithParam<ProcessCase> {};

// The server of the environment ends; true when it no longer answers within 20 s. A server
// still answers while it winds down, and on a loaded machine that takes longer than 100 quick
// pings, so the wait goes by the clock.
bool StopServer(ServerEnv& se) {
  printside_SignalExit(se.P(), ServerEnv::Own());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!printside_Ping(se.P(), ServerEnv::Own(), 20)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

TEST_P(DiskFullServer, TrevnprintSaysWhyAndEarlierFilesStay) {
  if (RunCommand("prlimit --version").status != 0) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  const ProcessCase& c = GetParam();
  JobEnv j;
  j.Settings(c.image);
  // a small page, and a large one of four times its size (both large enough for the server's
  // log to stay within the limit below)
  const std::vector<std::string> pages = j.Pages({RandomImage(800, 800, true, 1), RandomImage(1600, 1600, true, 2)});
  const std::string print = j.se.Env().InstallDir() + "/trevnprint --printer '" + j.se.Printer() + "' --docname report ";
  // an earlier job of the small page, through a server that trevnprint starts
  ASSERT_EQ(RunCommand(print + pages[0]).status, 0);
  const auto before = FolderBytes(j.out);
  ASSERT_EQ(before.size(), 1u);
  const std::string earlier = j.out + "/" + before.begin()->first;
  ASSERT_TRUE(FileSound(earlier));

  // a server that cannot make files of more than two and a half small pages: the large page
  // does not fit (appending, the copy of the file and the small page do)
  ASSERT_TRUE(StopServer(j.se));
  j.se.LimitFileSize(before.begin()->second.size() * 5 / 2);
  j.se.StartServer(ServerEnv::Own());
  const CommandResult failed = RunCommand(print + pages[0] + " " + pages[1]);
  EXPECT_EQ(failed.status, 1) << failed.output;
  // "trevnprint: the server could not write FILE: File too large", as the server logged it
  const std::string said = "trevnprint: the server could not write ";
  ASSERT_EQ(failed.output.rfind(said + j.out + "/report", 0), 0u) << failed.output;
  const std::string why = failed.output.substr(said.size(), failed.output.find('\n') - said.size());
  EXPECT_EQ(why.substr(why.size() - 16), ": File too large") << why;
  EXPECT_TRUE(j.se.Env().LogHas("the job failed: " + why)) << why;

  const auto after = FolderBytes(j.out);
  EXPECT_TRUE(after.at(before.begin()->first) == before.begin()->second) << "the earlier file changed";
  EXPECT_TRUE(FileSound(earlier));
  // of the job only the small page's own file (one file per page)
  const bool perPage = std::string(c.image).find("pagetype=1") != std::string::npos;
  EXPECT_EQ(after.size(), perPage ? 2u : 1u);
  for (const auto& [name, bytes] : after) {
    EXPECT_TRUE(FileSound(j.out + "/" + name)) << name;
  }

  // the server takes the next job; appending, it adds to the file as it was
  EXPECT_EQ(RunCommand(print + pages[0]).status, 0);
  const bool append = std::string(c.image).find("pagetype=2") != std::string::npos;
  if (append) {
    EXPECT_EQ(PageCount(earlier), 2);
    EXPECT_TRUE(FileSound(earlier));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskFullServer, testing::ValuesIn(kProcessCases), ProcessCaseName);

// A server killed while it adds a page to a file leaves the file as it was; the next server
// adds pages to it.
TEST(DiskFullServerKilled, WhileAddingPagesTheFileStaysAsItWas) {
  JobEnv j;
  j.Settings("fileformat=4\r\npagetype=2\r\n");
  const std::vector<std::string> pages = j.Pages({RandomImage(1700, 1000, false, 3)});
  const uint32_t s = ServerEnv::Own();
  const int pid = j.se.StartServer(s);
  ASSERT_EQ(j.Print(pages), 0);
  const std::string file = j.out + "/report.pdf";
  const std::vector<uint8_t> before = ReadBytes(file);
  ASSERT_TRUE(FileSound(file));

  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  str_Copy(start.strSrcDocName, API_NAME_UNITS, u"report");
  ASSERT_TRUE(j.se.Send(s, start));
  ASSERT_EQ(start.bPrintingCancelled, 0u);
  // a page of more than the file sink's buffer, so that it is in the server's file
  const std::vector<uint8_t> rows = BwRows(3000, 4);
  APIHeader page = ServerEnv::Header(CMD_SEND_PAGE);
  page.dwWidth = kWidth;
  page.dwHeight = 3000;
  page.dwBytesPerLine = kWidth / 8;
  page.dwInDataLen = uint32_t(rows.size());
  ASSERT_TRUE(j.se.Send(s, page, rows.data()));
  ASSERT_EQ(page.bPrintingCancelled, 0u);
  kill(pid, SIGKILL);
  EXPECT_NE(j.se.WaitEnd(pid, 5000), -1);
  printside_EndJob(s, j.se.P());  // this process gives its job's hold on the channel back

  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_TRUE(FileSound(file));
  const std::vector<std::string> names = FolderNames(j.out);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "report.pdf");
  EXPECT_EQ(names[0].rfind(".report.pdf.tmp" + std::to_string(pid) + ".", 0), 0u) << names[0];
  EXPECT_GT(std::filesystem::file_size(j.out + "/" + names[0]), before.size());

  ASSERT_EQ(j.Print(pages), 0);  // trevnprint starts a new server
  EXPECT_EQ(PageCount(file), 2);
  EXPECT_TRUE(FileSound(file));
}
