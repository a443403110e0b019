// The files of a job at its end: which of them are the job's, and what is left of a job that
// does not end with END_DOC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "delivery/email.h"
#include "jobdriver.h"
#include "jobfiles.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "pdfmake.h"
#include "platform/named.h"
#include "platform/ziparchive.h"
#include "pnm.h"
#include "printside/objects.h"
#include "printside/printside.h"
#include "server/dispatcher.h"
#include "server/serverdata.h"
#include "settings/printerconfig.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

const std::vector<uint8_t> kPageRows = {0x0F, 0xFF, 0xFF, 0xFF};  // 8 x 1, 1-bit

}  // namespace

// "Skip" at the file-exists prompt keeps the user's file: it is not one of the job's files,
// so the job archive with "deletefiles" neither packs nor deletes it.
TEST(JobEnd, SkippedFileIsNotOneOfTheJobsFiles) {
  TestEnv env;
  const std::string out = env.Root() + "/out";
  fsys::create_directories(out);
  WriteText(out + "/keep.tif", "mine");
  const std::string dir = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\nfilexistact=0\r\n");
  WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=1\r\npagetype=1\r\n");
  WriteUtf16(dir + "/general.ini", "[general]\r\nzip=1\r\ndeletefiles=1\r\n");
  JobDriver drv;
  fname_SetFileExistPrompt([](const char16_t*) { return 0u; });  // skip
  ASSERT_EQ(drv.StartDoc(u"keep"), kOk);
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);  // keep.tif exists: skipped
  ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);  // keep2.tif
  ASSERT_EQ(filelist_Count(&g_filelist), 1u);
  EXPECT_EQ(str_ToUtf8(filelist_Entry(&g_filelist, 0)), "keep2.tif");
  ASSERT_EQ(drv.EndDoc(), kOk);

  EXPECT_EQ(ReadBytes(out + "/keep.tif"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(fsys::exists(out + "/keep2.tif")) << "packed and deleted";
  std::vector<ZipEntryInfo> entries;
  std::string why;
  ASSERT_TRUE(ziparc_List(str_FromUtf8(out + "/keep2.zip"), &entries, &why)) << why;  // named after its first file
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(str_ToUtf8(entries[0].strName), "keep2.tif");
}

namespace {

// A printer of the test's own whose files go to out, in the format and page type given.
struct OwnPrinter {
  TestEnv env;
  std::string out = env.Root() + "/out";
  OwnPrinter(int fileformat, int pagetype) {
    fsys::create_directories(out);
    const std::string dir = env.SettingsDir("Lum Quillet Fax");
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
    WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=" + std::to_string(fileformat) +
                                       "\r\npagetype=" + std::to_string(pagetype) + "\r\n");
  }
  // Every name in out, hidden ones too.
  std::vector<std::string> Names() const { return FolderNames(out); }
};

// The status window's cancel button: the next command's reply says cancelled.
Reply CancelAsTheUserDoes(JobDriver& drv) {
  g_trevnsrvdata.bPrintingCancelled = 1;
  return drv.Send(drv.Header(CMD_START_PAGE));
}

struct MultiPageCase {
  const char* ext;
  int fileformat;
  const char* op;  // the writer's end operation, as it logs
};
const MultiPageCase kMultiPage[] = {{"tif", 1, "TIFF_EndDoc"}, {"pdf", 4, "PDF_EndDoc"}};

}  // namespace

// A cancelled job keeps no file that looks finished: its one file never takes its name, and
// the log and the sender say it is removed. Pages that were to be added to an existing file
// leave that file as it was.
TEST(JobEnd, CancelledJobRemovesItsUnfinishedFile) {
  for (const MultiPageCase& c : kMultiPage) {
    SCOPED_TRACE(c.ext);
    OwnPrinter p(c.fileformat, 0);
    const std::string file = p.out + "/report." + c.ext;
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report"), kOk);
    ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);
    ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);
    EXPECT_EQ(CancelAsTheUserDoes(drv), kCancelled);
    EXPECT_EQ(drv.message, "the unfinished file " + file + " is removed");
    EXPECT_TRUE(LogHasLineWith(p.env, {std::string(c.op) + ": the job was cancelled: the unfinished file " + file +
                                       " is removed"}));
    EXPECT_TRUE(p.Names().empty()) << p.Names().front();
    EXPECT_EQ(filelist_Count(&g_filelist), 0u);
  }
  for (const MultiPageCase& c : kMultiPage) {
    SCOPED_TRACE(std::string(c.ext) + " appended to");
    OwnPrinter p(c.fileformat, 2);
    const std::string file = p.out + "/report." + c.ext;
    {
      JobDriver first;
      ASSERT_EQ(first.StartDoc(u"report"), kOk);
      ASSERT_EQ(first.SendPage(8, 1, 4, false, kPageRows), kOk);
      ASSERT_EQ(first.EndDoc(), kOk);
    }
    const std::vector<uint8_t> before = ReadBytes(file);
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report"), kOk);
    ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);
    EXPECT_EQ(CancelAsTheUserDoes(drv), kCancelled);
    EXPECT_EQ(drv.message, file + " is left as it was");
    EXPECT_TRUE(LogHasLineWith(p.env, {std::string(c.op) + ": the job was cancelled: " + file + " is left as it was"}));
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(p.Names(), std::vector<std::string>{std::string("report.") + c.ext});
  }
}

// A job's one file with no page in it is no file: whether the job is cancelled before its
// first page or ends with none, nothing stays (libtiff alone would leave an 8-byte file, the
// PDF writer a document of no page).
TEST(JobEnd, FileWithNoPageIsRemoved) {
  for (const MultiPageCase& c : kMultiPage) {
    for (const bool cancel : {true, false}) {
      SCOPED_TRACE(std::string(c.ext) + (cancel ? " cancelled" : " ended"));
      OwnPrinter p(c.fileformat, 0);
      JobDriver drv;
      ASSERT_EQ(drv.StartDoc(u"report"), kOk);
      if (cancel) EXPECT_EQ(CancelAsTheUserDoes(drv), kCancelled);
      else EXPECT_EQ(drv.EndDoc(), kOk);
      EXPECT_TRUE(p.Names().empty()) << p.Names().front();
      EXPECT_EQ(filelist_Count(&g_filelist), 0u);
    }
  }
}

namespace {

// A shared mapping of rows that the sender cuts to nothing before the server reads them.
struct CutSection {
  uint8_t* p = nullptr;
  size_t size = 0;
  int fd = -1;
  CutSection(size_t n, const std::vector<uint8_t>& rows) : size(n) {
    fd = memfd_create("cut", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd, off_t(n)), 0);
    p = static_cast<uint8_t*>(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    std::memcpy(p, rows.data(), rows.size());
    EXPECT_EQ(ftruncate(fd, 0), 0);
  }
  ~CutSection() {
    munmap(p, size);
    close(fd);
  }
};

}  // namespace

// A command the server refuses answers cancelled with the server's reason, followed by what
// became of the job's file.
TEST(JobEnd, RefusedCommandTellsTheSenderWhy) {
  struct Case {
    const char* name;
    std::string reason;
  } cases[] = {
      {"section cut", "SEND_PAGE refused: the data section shrank while it was read"},
      {"band before its size", "NEXT_BAND refused: a band came before the size of the bands (NEXT_BAND_SIZE)"},
      {"rows beyond the data", "SEND_PAGE refused: the command's data does not hold the rows its header declares"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnPrinter p(1, 0);
    JobDriver drv;
    ASSERT_EQ(drv.StartDoc(u"report"), kOk);
    ASSERT_EQ(drv.SendPage(8, 1, 4, false, kPageRows), kOk);
    const std::vector<uint8_t> rows(4 * 64, 0xFF);
    Reply r;
    if (std::string(c.name) == "section cut") {
      APIHeader h = drv.Header(CMD_SEND_PAGE);
      h.dwWidth = 8;
      h.dwHeight = 64;
      h.dwBytesPerLine = 4;
      h.dwInDataLen = uint32_t(rows.size());
      CutSection cut(size_t(api_DataSectionSize(&h)), rows);
      APIData data{cut.p, cut.size};
      srv_RunCommand(&h, &data);
      drv.message = str_ToUtf8(std::u16string_view(h.szJobMessage, str_Len(h.szJobMessage, API_MESSAGE_UNITS)));
      r = Reply{h.dwReply0, h.bNeedText, h.bPrintingCancelled, h.dwMappedAPIDataBufLen, h.dwJobStatus};
    } else if (std::string(c.name) == "band before its size") {
      r = drv.Band(8, 64, 4, false, rows.data());
    } else {
      APIHeader h = drv.Header(CMD_SEND_PAGE);
      h.dwWidth = 8;
      h.dwHeight = 6400;  // 100 times the rows sent
      h.dwBytesPerLine = 4;
      std::vector<uint8_t> section(rows);
      h.dwInDataLen = uint32_t(section.size());
      r = drv.SendRaw(h, section);
    }
    EXPECT_EQ(r, kCancelled);
    EXPECT_EQ(drv.message, c.reason + "; the unfinished file " + p.out + "/report.tif is removed");
    EXPECT_TRUE(p.Names().empty());
  }
}

namespace {

// A job of the e2e document (TIFF or PDF, one file) sent to a server of the test's own, two
// pages taken; the server's process id.
int ServerWithAnOpenJob(JobEnv& j, const MultiPageCase& c) {
  j.Settings("fileformat=" + std::to_string(c.fileformat) + "\r\npagetype=0\r\n");
  const uint32_t s = ServerEnv::Own();
  const int server = j.se.StartServer(s);
  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  EXPECT_TRUE(j.se.Send(s, start));
  EXPECT_EQ(start.bPrintingCancelled, 0u);
  const std::vector<uint8_t> rows(size_t(1728 / 8) * 400, 0xAA);
  for (int page = 0; page < 2; ++page) {
    APIHeader h = ServerEnv::Header(CMD_SEND_PAGE);
    h.dwWidth = 1728;
    h.dwHeight = 400;
    h.dwBytesPerLine = 1728 / 8;
    h.dwInDataLen = uint32_t(rows.size());
    EXPECT_TRUE(j.se.Send(s, h, rows.data()));
    EXPECT_EQ(h.bPrintingCancelled, 0u);
  }
  return server;
}

}  // namespace

// The server stopped in the middle of a job, by EXIT, its exit event or a termination
// signal, ends the job as cancelled first: nothing of it stays under the job's name.
TEST(JobEndServer, StoppedServerLeavesNoUnfinishedFile) {
  enum class Stop { Exit, ExitEvent, Terminate };
  for (const MultiPageCase& c : kMultiPage) {
    for (Stop stop : {Stop::Exit, Stop::ExitEvent, Stop::Terminate}) {
      SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(int(stop)));
      JobEnv j;
      const uint32_t s = ServerEnv::Own();
      const int server = ServerWithAnOpenJob(j, c);
      if (stop == Stop::Exit) {
        APIHeader exit = ServerEnv::Header(CMD_EXIT);
        j.se.Send(s, exit);
      } else if (stop == Stop::ExitEvent) {
        printside_SignalExit(j.se.P(), s);
      } else {
        kill(server, SIGTERM);
      }
      EXPECT_EQ(j.se.WaitEnd(server, 20000), 0);
      printside_EndJob(s, j.se.P());
      EXPECT_TRUE(FolderNames(j.out).empty()) << FolderNames(j.out).front();
      EXPECT_TRUE(j.se.Env().LogHas("trevnsrv: the server is stopping: the job is cancelled"));
      EXPECT_TRUE(LogHasLineWith(j.se.Env(), {std::string(c.op) + ": the job was cancelled: the unfinished file " +
                                              j.out + "/e2e." + c.ext + " is removed"}));
    }
  }
}

// A server killed in the middle of a job leaves nothing under the job's name: what it wrote
// keeps a hidden temporary name beside it.
TEST(JobEndServer, KilledServerLeavesNoFileUnderTheJobsName) {
  for (const MultiPageCase& c : kMultiPage) {
    SCOPED_TRACE(c.ext);
    JobEnv j;
    const uint32_t s = ServerEnv::Own();
    const int server = ServerWithAnOpenJob(j, c);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    j.se.WaitEnd(server, 5000);
    printside_EndJob(s, j.se.P());
    const std::vector<std::string> names = FolderNames(j.out);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(std::string(".e2e.") + c.ext + ".tmp" + std::to_string(server) + ".", 0), 0u) << names[0];
  }
}

// A sender that does not take the job lock cuts the data section while this sender copies a
// page's rows from its file into it: the message names that, not the image file.
TEST(JobEndServer, DataSectionCutByAnotherSenderIsNotBlamedOnTheImage) {
  JobEnv j;
  j.Settings("");
  const uint32_t s = ServerEnv::Own();
  j.se.StartServer(s);
  const std::vector<std::string> files = j.Pages({RandomImage(1728, 400, false, 5)});
  RasterPage page;
  std::string error;
  ASSERT_TRUE(pnm_OpenImage(files[0], page, error)) << error;
  std::u16string why;
  ASSERT_TRUE(printside_BeginJob(s, j.se.P(), 5000, &why));
  APIHeader start = ServerEnv::Header(CMD_START_DOC);
  ASSERT_TRUE(j.se.Send(s, start));
  APIHeader h = ServerEnv::Header(CMD_SEND_PAGE);
  h.dwWidth = page.width;
  h.dwHeight = page.height;
  h.dwBytesPerLine = page.bytesPerLine;
  h.dwInDataLen = page.height * page.bytesPerLine;
  const bool sent = printside_SendCommandFilled(
      s, j.se.P(), &h,
      [&](uint8_t* to, size_t) {
        sec_Clear(obj_MakeName(OBJ_DATA, j.se.P(), s), obj_Owner(s));  // the other sender
        return pnm_CopyRows(page, 0, page.height, to, error);
      },
      nullptr);
  EXPECT_FALSE(sent);
  EXPECT_EQ(error, "");
  EXPECT_NE(str_ToUtf8(h.szJobMessage).find("another process cut the data section of printer"), std::string::npos)
      << str_ToUtf8(h.szJobMessage);
  printside_EndJob(s, j.se.P());
}

// A server that ends after it took pages of a job: the sender says how far the job got, not
// that the server did not take it. Images and PDF pages alike.
TEST(JobEndServer, ServerEndingDuringTheJobIsNotReportedAsNotTakingIt) {
  for (const bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "pdf" : "images");
    JobEnv j;
    j.Settings("");
    const uint32_t s = ServerEnv::Own();
    const int server = j.se.StartServer(s);
    std::string args;
    if (pdf) {
      std::vector<PdfPageSpec> pages(60, PdfTextPage({"a page of text"}));
      fsys::create_directories(j.in);
      WriteText(j.in + "/doc.pdf", PdfDocument(pages));
      args = " --dpi 300 " + j.in + "/doc.pdf";
    } else {
      for (int p = 0; p < 40; ++p) {
        const std::string f = j.in + "/a" + std::to_string(p) + ".pbm";
        WritePnm(f, RandomImage(1700, 2200, false, uint32_t(300 + p)));
        args += " " + f;
      }
    }
    CommandResult r{};
    std::thread sender([&] {
      r = RunCommand(j.se.Env().InstallDir() + "/trevnprint --printer '" + j.se.Printer() + "'" + args);
    });
    ASSERT_TRUE(WaitForLog(j.se.Env(), {pdf ? "trevnsrv: CmdID=END_BAND ended" : "trevnsrv: CmdID=SEND_PAGE ended"},
                           60000));
    kill(server, SIGKILL);
    sender.join();
    j.se.WaitEnd(server, 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("did not take the job"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("trevnprint: the job ended after the server took "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" page(s): "), std::string::npos) << r.output;
  }
}
