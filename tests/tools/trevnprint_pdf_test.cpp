// trevnprint given PDF files, with the real server: every page becomes a page of the job at
// the job's resolution, the PDF's own text goes to the text file, the document name is the
// file's name unless --docname says otherwise, and a page that cannot be printed ends the
// job with a reason while the server lives on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "jobfiles.h"
#include "pdfmake.h"
#include "server/printside.h"

namespace {

// A job environment with its folder of input files.
struct PdfJobEnv : JobEnv {
  PdfJobEnv() { mkdir(in.c_str(), 0755); }
};

std::string TwoPagePdf() {
  PdfPageSpec wide = PdfTextPage({"Landscape page words"}, 841.8898, 595.2756);
  wide.rects = {{400, 300, 100, 100, 0, 0, 0}};
  return PdfDocument({PdfTextPage({"Hello from the first page", "Second line here"}), wide});
}

}  // namespace

TEST(TrevnprintPdf, EveryPageAtTheJobsResolutionWithItsText) {
  PdfJobEnv j;
  j.Settings("");
  j.Ini("text.ini", "[text]\r\nenabletextout=1\r\nencoding=3\r\n");
  const std::string pdf = j.in + "/letter.pdf";
  WriteText(pdf, TwoPagePdf());
  ASSERT_EQ(j.Print({pdf}, "--dpi 204x196 --mono"), 0);
  const std::string tif = j.out + "/report.tif";
  ASSERT_TRUE(TiffInfoOk(tif));
  const std::vector<Image> pages = ReadTiff(tif);
  ASSERT_EQ(pages.size(), 2u);
  // each page as wide as its paper at the resolution (the file shows no row padding)
  EXPECT_EQ(pages[0].w, 1687u);
  EXPECT_EQ(pages[0].h, 2292u);
  EXPECT_EQ(pages[1].w, 2385u);  // landscape
  EXPECT_EQ(pages[1].h, 1620u);
  // the server asks for text (text extraction is on): one TEXT command per line of text
  size_t runs = 0;
  for (const std::string& line : j.se.Env().LogLines()) runs += line == "trevnsrv: CmdID=TEXT started";
  EXPECT_EQ(runs, 3u);
  EXPECT_TRUE(j.se.Env().LogHas("Orientation=Portrait"));
}

TEST(TrevnprintPdf, DocumentNameIsTheFilesUnlessGivenAndColourPagesWithoutText) {
  PdfJobEnv j;
  j.Settings("fileformat=3\r\nimagecolor=3\r\npagetype=1\r\n");
  const std::string pdf = j.in + "/quarterly.pdf";
  WriteText(pdf, TwoPagePdf());
  const std::string args = "--printer '" + j.se.Printer() + "' --dpi 50 " + pdf;
  ASSERT_EQ(j.se.Run("trevnprint", args), 0);
  const std::vector<std::string> names = FolderNames(j.out);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind("quarterly", 0), 0u) << names[0];
  ASSERT_EQ(j.se.Run("trevnprint", "--docname other " + args), 0);
  EXPECT_EQ(FolderNames(j.out).size(), 4u);
  EXPECT_NE(FolderNames(j.out)[0].find("other"), std::string::npos);
  EXPECT_FALSE(j.se.Env().LogHas("trevnsrv: CmdID=TEXT started"));  // no text wanted, none sent
}

TEST(TrevnprintPdf, APageTooLargeEndsTheJobAndTheServerLivesOn) {
  PdfJobEnv j;
  j.Settings("pagetype=1\r\n");
  const std::string pdf = j.in + "/big.pdf";
  WriteText(pdf, PdfDocument({PdfTextPage({"one"}), PdfTextPage({"huge"}, 14400, 14400), PdfTextPage({"three"})}));
  const CommandResult r = RunCommand(j.se.Env().InstallDir() + "/trevnprint --printer '" + j.se.Printer() +
                                     "' --dpi 300 " + pdf);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "trevnprint: page 2 is too large: 14400 x 14400 points at 300 x 300 dpi is more than 56173 pixels a side "
            "(the job was cancelled after the pages before it)\n");
  EXPECT_TRUE(j.se.WaitAlive(ServerEnv::Own(), 3000));
  EXPECT_EQ(FolderNames(j.out).size(), 1u);  // the first page, in a file of its own
  // not a PDF at all, and a document without pages: refused before any job
  WriteText(j.in + "/bad.pdf", "%PDF-1.4\nnothing here\n");
  const CommandResult bad = RunCommand(j.se.Env().InstallDir() + "/trevnprint --printer '" + j.se.Printer() + "' " +
                                       j.in + "/bad.pdf");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.output.rfind("trevnprint: " + j.in + "/bad.pdf: ", 0), 0u) << bad.output;
}
