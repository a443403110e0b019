// The CUPS backend trevn: its decisions (the job's settings from the PPD and the options,
// the owners it refuses, queue and printer names, exit codes) and the program itself run as
// CUPS runs it, with the real server: the device line, refused owners, a job from standard
// input and from a file, a page that costs too much, a document poppler cannot read.
#include "render/cupsjob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "jobfiles.h"
#include "pdfmake.h"
#include "platform/cups.h"
#include "platform/sessions.h"

namespace {

std::string Ppd() { return std::string(TREVN_INSTALLDIR_BUILD) + "/lumfax.ppd"; }

std::string PpdText() {
  const std::vector<uint8_t> b = ReadBytes(Ppd());
  return std::string(b.begin(), b.end());
}

}  // namespace

TEST(Backend, SettingsFromThePpdDefaultsAndTheJobsOptions) {
  struct Case {
    std::string options;
    std::string form;
    int xdpi, ydpi;
    PdfColour colour;
  } cases[] = {
      {"", "A4", 200, 200, PDFR_COLOUR},  // the PPD's defaults
      {"PageSize=Letter Resolution=204x196dpi ColorModel=BlackWhite", "Letter", 204, 196, PDFR_MONO},
      {"PageSize=FaxA4 Resolution=204x98dpi ColorModel=Gray", "FaxA4", 204, 98, PDFR_GREY},
      {"media=iso_a3_297x420mm Resolution=600dpi print-color-mode=bi-level", "A3", 600, 600, PDFR_MONO},
      {"PageSize=Legal Resolution=12dpi ColorModel=Sepia", "Legal", 200, 200, PDFR_COLOUR},  // unknown values
      {"PageSize=Custom.100x100 job-name=x", "A4", 200, 200, PDFR_COLOUR},
      // as cupsd hands them on: the queue's print-color-mode after the job's ColorModel
      {"ColorModel=BlackWhite PageSize=A4 print-color-mode=color Resolution=300dpi", "A4", 300, 300, PDFR_MONO},
      {"ColorModel=Gray print-color-mode=color", "A4", 200, 200, PDFR_GREY},
      {"print-color-mode=monochrome", "A4", 200, 200, PDFR_GREY},
  };
  const std::string ppd = PpdText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const CupsJobSettings s = cupsjob_Settings(ppd, c.options);
    EXPECT_EQ(s.formName, c.form);
    ASSERT_NE(s.form, nullptr);
    EXPECT_EQ(s.form->name, c.form);
    EXPECT_EQ(s.xdpi, c.xdpi);
    EXPECT_EQ(s.ydpi, c.ydpi);
    EXPECT_EQ(s.colour, c.colour);
  }
}

TEST(Backend, OwnersQueueNamesAndExitCodes) {
  UserAccount a;
  std::string why;
  EXPECT_FALSE(cupsjob_Owner("no-such-user-xyz", 1000, &a, &why));
  EXPECT_EQ(why, "the job's owner \"no-such-user-xyz\" has no account here");
  EXPECT_FALSE(cupsjob_Owner("root", 1000, &a, &why));
  EXPECT_EQ(why, "the job's owner \"root\" is a system account (uid 0), not a login from uid 1000 on");
  EXPECT_FALSE(cupsjob_Owner("nobody", 0, &a, &why));  // the overflow account is never a login
  EXPECT_TRUE(cupsjob_Owner("root", 0, &a, &why));
  EXPECT_EQ(a.uid, 0u);

  EXPECT_EQ(cupsjob_QueueName("Lum Quillet Fax"), "Lum_Quillet_Fax");
  EXPECT_EQ(cupsjob_QueueName("a/b#c\"d"), "a_b_c_d");
  EXPECT_EQ(cupsjob_PrinterName("Lum_Quillet_Fax"), u"Lum Quillet Fax");
  EXPECT_EQ(cupsjob_PrinterName(""), u"Lum Quillet Fax");

  EXPECT_EQ(cupsjob_ExitCode(PDFJOB_PRINTED), SPOOL_BACKEND_OK);
  EXPECT_EQ(cupsjob_ExitCode(PDFJOB_CANCELLED), SPOOL_BACKEND_CANCEL);  // never a retry loop
  EXPECT_EQ(cupsjob_ExitCode(PDFJOB_BAD_PAGE), SPOOL_BACKEND_CANCEL);
  EXPECT_EQ(cupsjob_ExitCode(PDFJOB_WRITE_FAILED), SPOOL_BACKEND_CANCEL);
  EXPECT_EQ(cupsjob_ExitCode(PDFJOB_FAILED), SPOOL_BACKEND_FAILED);
}

TEST(Backend, TheProgramAsCupsRunsIt) {
  JobEnv j;
  j.Settings("pagetype=0\r\n");
  mkdir(j.in.c_str(), 0755);
  // the job's owner is this process's user: the login range starts at its uid
  const uint32_t own = ServerEnv::Own();
  WriteText(j.se.Env().InstallDir() + "/configure.ini",
            "[eventlog]\r\nlogfile=" + j.se.Env().LogPath() + "\r\nenable=1\r\n[backend]\r\nminuid=" + std::to_string(own) + "\r\n");
  symlink((std::string(TREVN_INSTALLDIR_BUILD) + "/trevn").c_str(), (j.se.Env().InstallDir() + "/trevn").c_str());
  const std::string backend = j.se.Env().InstallDir() + "/trevn";
  const std::string queue = cupsjob_QueueName(j.se.Printer());
  const std::string env = "PRINTER='" + queue + "' PPD='" + Ppd() + "' ";
  const std::string user = str_ToUtf8(sess_UserName(own));

  CommandResult r = RunCommand(backend);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("direct trevn:/ \"Lum Quillet Fax\"", 0), 0u) << r.output;
  r = RunCommand(backend + " 1 2 3");
  EXPECT_EQ(r.status, SPOOL_BACKEND_FAILED);

  const std::string pdf = j.in + "/doc.pdf";
  WriteText(pdf, PdfDocument({PdfTextPage({"one"}), PdfTextPage({"two"}), PdfTextPage({"three"})}));
  // owners it refuses, before it reads the document
  r = RunCommand(env + backend + " 7 no-such-user-xyz title 1 '' " + pdf);
  EXPECT_EQ(r.status, SPOOL_BACKEND_CANCEL);
  EXPECT_EQ(r.output, "ERROR: the job's owner \"no-such-user-xyz\" has no account here\n");
  if (own > 0) {
    r = RunCommand(env + backend + " 7 root title 1 '' " + pdf);
    EXPECT_EQ(r.status, SPOOL_BACKEND_CANCEL);
    EXPECT_NE(r.output.find("is a system account (uid 0)"), std::string::npos) << r.output;
  }
  // a job from standard input and one from a file, at the options' size and resolution
  r = RunCommand(env + backend + " 7 " + user + " 'Quarterly report' 1 'PageSize=Letter Resolution=100x50dpi ColorModel=BlackWhite' < " + pdf);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("PAGE: 3 1\n"), std::string::npos) << r.output;
  std::vector<std::string> names = FolderNames(j.out);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "Quarterly report.tif");
  std::vector<Image> pages = ReadTiff(j.out + "/" + names[0]);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].w, 850u);  // the page's own 850 pixels (its rows are whole bytes)
  EXPECT_EQ(pages[0].h, 550u);
  EXPECT_TRUE(j.se.Env().LogHas("strFormName=(Letter), DPI: 100 x 50"));
  r = RunCommand(env + backend + " 8 " + user + " 'From a file' 1 '' " + pdf);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(FolderNames(j.out).size(), 2u);

  // a page with an image that claims a million pixels a side: refused at once with the reason,
  // the job cancelled, never retried
  WriteText(j.in + "/huge.pdf",
            PdfXObjectPage("q 500 0 0 700 40 60 cm /Im1 Do Q", "/Im1 5 0 R",
                           {PdfStream("/Type /XObject /Subtype /Image /Width 1000000 /Height 1000000 "
                                      "/BitsPerComponent 8 /ColorSpace /DeviceGray",
                                      "xxxx")}));
  r = RunCommand(env + backend + " 10 " + user + " huge 1 '' " + j.in + "/huge.pdf");
  EXPECT_EQ(r.status, SPOOL_BACKEND_CANCEL);
  EXPECT_NE(r.output.find("ERROR: page 1 is refused: an image claims 1000000 x 1000000 pixels, more than the "),
            std::string::npos)
      << r.output;

  // a document poppler cannot read: the job is cancelled, never retried
  WriteText(j.in + "/bad.pdf", "%PDF-1.4\nbroken\n");
  r = RunCommand(env + backend + " 9 " + user + " bad 1 '' " + j.in + "/bad.pdf");
  EXPECT_EQ(r.status, SPOOL_BACKEND_CANCEL);
  EXPECT_EQ(r.output.rfind("ERROR: ", 0), 0u) << r.output;
}
