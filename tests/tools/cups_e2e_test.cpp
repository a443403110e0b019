// Printing through a real CUPS daemon: a private cupsd (its own configuration, folders and a
// free loopback port) whose server-bin folder holds the trevn backend and links to the CUPS
// filters, a queue added with lpadmin from lumfax.ppd, then lp of a PDF, a text file and a
// PNG image for a job owner with a login account of its own. Each job arrives as the
// owner's output file in the owner's documents folder at the chosen size and resolution;
// a job cancelled with cancel ends the server's job as cancelled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobfiles.h"
#include "pdfmake.h"
#include "platform/account.h"
#include "platform/spawn.h"
#include "printside/printside.h"
#include "privatecupsd.h"
#include "render/cupsjob.h"

namespace fsys = std::filesystem;

namespace {

// The job id lp reports ("request id is QUEUE-7 (1 file(s))"), or "".
std::string RequestId(const std::string& output) {
  const std::string lead = "request id is ";
  const size_t at = output.find(lead);
  if (at == std::string::npos) return "";
  const size_t end = output.find(' ', at + lead.size());
  return output.substr(at + lead.size(), end - at - lead.size());
}

}  // namespace

TEST(CupsEndToEnd, LpToTheOwnersDocumentsFolderAndCancel) {
  if (geteuid() != 0) GTEST_SKIP() << "the job owner needs an account of its own: run as root to make one";
  if (!PrivateCupsd::Installed())
    GTEST_SKIP() << "cupsd or the CUPS filters (cups, cups-filters) are not installed";

  ServerEnv se;
  const std::string root = se.Env().Root();
  chmod(root.c_str(), 0755);  // cupsd's filters (user lp) and the owner reach their folders
  const std::string home = root + "/owner";
  TestAccount owner("trevnt" + std::to_string(getpid() % 100000), home);
  ASSERT_TRUE(owner.Made()) << "useradd failed";
  const uint32_t uid = owner.account.uid;
  const std::string user = owner.account.name;
  // the owner's server logs into the owner's home; it asks for the document's text
  const std::string log = home + "/trevn.log";
  WriteText(se.Env().InstallDir() + "/configure.ini", "[eventlog]\r\nlogfile=" + log + "\r\nenable=1\r\n");
  const std::string settings = home + "/.config/doredevezizuz50/" + se.Printer();
  fsys::create_directories(settings);
  WriteUtf16(settings + "/general.ini", "[general]\r\ntrevnsrvresident=1\r\n");
  WriteUtf16(settings + "/text.ini", "[text]\r\nenabletextout=1\r\nencoding=3\r\n");
  RunCommand("chown -R " + user + ": '" + home + "'");
  struct StopOwnersServer {
    ServerEnv& se;
    uint32_t uid;
    ~StopOwnersServer() {
      printside_SignalExit(se.P(), uid);
      for (int i = 0; i < 250 && printside_Ping(se.P(), uid, 20); ++i) usleep(20000);
    }
  } stopServer{se, uid};

  PrivateCupsd cupsd(root + "/cups", se.Env().InstallDir());
  ASSERT_TRUE(cupsd.Running()) << cupsd.ErrorLog();
  const std::string queue = cupsjob_QueueName(se.Printer());
  CommandResult r = RunCommand("lpadmin " + cupsd.H() + " -p " + queue + " -E -v trevn:/ -P " +
                               TREVN_INSTALLDIR_BUILD + "/lumfax.ppd");
  ASSERT_EQ(r.status, 0) << r.output;

  const std::string in = root + "/in";
  fsys::create_directories(in);
  chmod(in.c_str(), 0755);
  WriteText(in + "/report.pdf", PdfDocument({PdfTextPage({"Quarterly figures", "alpha beta"}), PdfTextPage({"gamma"})}));
  WriteText(in + "/notes.txt", "First line of the notes\nSecond line\n");
  std::vector<uint8_t> raw;
  for (int y = 0; y < 40; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 60; ++x) raw.insert(raw.end(), {uint8_t(x * 4), uint8_t(y * 6), 200});
  }
  const std::vector<uint8_t> png = PngFile(60, 40, 8, 2, raw);
  WriteBytes(in + "/picture.png", png.data(), png.size());

  struct Case {
    std::string file, title, options;
    int pages;
    uint32_t w, h;  // of each page in the output file
  } cases[] = {
      // the printer's default settings make 1-bit pages, each as wide as the paper at its
      // resolution (850, 1687 and 583 pixels)
      // Letter at 100 dpi, 1-bit
      {"report.pdf", "Report", "-o PageSize=Letter -o Resolution=100dpi -o ColorModel=BlackWhite", 2, 850, 1100},
      // A4 at 204 x 196 dpi, grey
      {"notes.txt", "Notes", "-o PageSize=A4 -o Resolution=204x196dpi -o ColorModel=Gray", 1, 1687, 2292},
      // A5 at 100 dpi, colour
      {"picture.png", "Picture", "-o PageSize=A5 -o Resolution=100dpi -o ColorModel=RGB", 1, 583, 827},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    r = RunCommand("lp " + cupsd.H() + " -U " + user + " -d " + queue + " -t " + c.title + " " + c.options + " " + in +
                   "/" + c.file);
    ASSERT_EQ(r.status, 0) << r.output;
    ids.push_back(RequestId(r.output));
    ASSERT_FALSE(ids.back().empty()) << r.output;
  }
  // every job leaves the queue and is listed as completed
  EXPECT_TRUE(WaitOutput("lpstat " + cupsd.H() + " -o " + queue, queue + "-", 180, true)) << cupsd.ErrorLog();
  const std::string completed = RunCommand("lpstat " + cupsd.H() + " -W completed -o " + queue).output;
  for (const std::string& id : ids) EXPECT_NE(completed.find(id + " "), std::string::npos) << completed;

  const std::string docs = home + "/Documents";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = docs + "/" + c.title + ".tif";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << cupsd.ErrorLog();
    EXPECT_EQ(st.st_uid, uid);  // the owner's file
    EXPECT_EQ(PageCount(path), c.pages);
    const std::vector<Image> pages = ReadTiff(path);
    ASSERT_EQ(pages.size(), size_t(c.pages));
    for (const Image& p : pages) {
      EXPECT_EQ(p.w, c.w);
      EXPECT_EQ(p.h, c.h);
    }
  }
  // the PDF's text went to the server, which asked for it
  const std::string serverLog = ReadUtf16(log);
  EXPECT_NE(serverLog.find("trevnsrv: CmdID=TEXT started"), std::string::npos);
  // and the PDF's text file (UTF-8) holds its words, line by line (a plain text file reaches
  // the backend as a PDF from CUPS's texttopdf, whose font has no map back to Unicode: its
  // text file holds the font's codes, as any PDF text reader would)
  const std::vector<uint8_t> bytes = ReadBytes(docs + "/Report.txt");
  const std::string text(bytes.begin(), bytes.end());
  size_t from = 0;
  for (const std::string line : {"Quarterly figures", "alpha beta", "gamma"}) {
    const size_t at = text.find(line, from);
    EXPECT_NE(at, std::string::npos) << line << " in\n" << text;
    if (at != std::string::npos) from = at + line.size();
  }
  // each job's rows as chosen: 1-bit for black and white, 24-bit for grey and colour
  for (const auto& [title, color] : {std::pair{"Report", "0"}, {"Notes", "1"}, {"Picture", "1"}}) {
    const size_t at = serverLog.find(std::string("strSrcDocName=") + title);
    ASSERT_NE(at, std::string::npos) << title;
    const size_t c = serverLog.rfind("bCanSupportColor=", at);
    ASSERT_NE(c, std::string::npos) << title;
    EXPECT_EQ(serverLog.substr(c + 17, 1), color) << title;
  }

  // a long job cancelled while the server takes its pages
  std::vector<PdfPageSpec> many(40, PdfTextPage({"a page of a long job"}));
  WriteText(in + "/long.pdf", PdfDocument(many));
  r = RunCommand("lp " + cupsd.H() + " -U " + user + " -d " + queue +
                 " -t Long -o PageSize=A3 -o Resolution=600dpi -o ColorModel=RGB " + in + "/long.pdf");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string id = RequestId(r.output);
  const std::string longFile = docs + "/Long.tif";
  // the job's file is written under a hidden name beside its own until it is whole
  auto unfinished = [&] {
    for (const auto& e : fsys::directory_iterator(docs))
      if (e.path().filename().string().rfind(".Long.tif.tmp", 0) == 0) return true;
    return false;
  };
  for (int i = 0; i < 240 && !unfinished(); ++i) usleep(250000);
  ASSERT_TRUE(unfinished()) << cupsd.ErrorLog();
  r = RunCommand("cancel " + cupsd.H() + " -U " + user + " " + id);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(WaitOutput("lpstat " + cupsd.H() + " -W completed -o " + queue, id + " ", 60)) << cupsd.ErrorLog();
  EXPECT_NE(cupsd.ErrorLog().find("[Job " + id.substr(queue.size() + 1) + "] Canceled by \"" + user + "\""),
            std::string::npos);
  // the server ends its job as cancelled, without the job's last pages
  bool cancelled = false;
  for (int i = 0; i < 120 && !cancelled; ++i) {
    cancelled = ReadUtf16(log).find("***g_trevnsrvdata.bPrintingCancelled=TRUE***") != std::string::npos;
    if (!cancelled) usleep(250000);
  }
  EXPECT_TRUE(cancelled);
  // and removes its unfinished file: nothing under the job's name, nothing hidden left
  for (int i = 0; i < 120 && unfinished(); ++i) usleep(250000);
  EXPECT_FALSE(unfinished());
  EXPECT_FALSE(fsys::exists(longFile));
  EXPECT_NE(ReadUtf16(log).find("TIFF_EndDoc: the job was cancelled: the unfinished file " + longFile + " is removed"),
            std::string::npos);
}
