// trevnprint given PDF files, with the real server: every page becomes a page of the job at
// the job's resolution, the PDF's own text goes to the text file, the document name is the
// file's name unless --docname says otherwise, and a page that cannot be printed ends the
// job with a reason while the server lives on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "jobfiles.h"
#include "pdfmake.h"
#include "printside/printside.h"

namespace {

// A job environment with its folder of input files.
struct PdfJobEnv : JobEnv {
  PdfJobEnv() { mkdir(in.c_str(), 0755); }
};

// Content-stream text: string at x, y (points from the bottom left corner) in Helvetica,
// turned by angle degrees counter-clockwise.
std::string Text(double x, double y, double size, const std::string& s, int angle = 0) {
  const double c = std::round(std::cos(angle * M_PI / 180)), n = std::round(std::sin(angle * M_PI / 180));
  char m[128];
  std::snprintf(m, sizeof m, "BT /F1 %g Tf %g %g %g %g %g %g Tm ", size, c, n, -n, c, x, y);
  return m + ("(" + s + ") Tj ET\n");
}
// The same with a TJ array as given ("[(Ke) 20 (rn)]").
std::string TextArray(double x, double y, double size, const std::string& array) {
  char m[96];
  std::snprintf(m, sizeof m, "BT /F1 %g Tf 1 0 0 1 %g %g Tm ", size, x, y);
  return m + array + " TJ ET\n";
}

PdfPageSpec RawPage(const std::string& content, int rotate = 0) {
  PdfPageSpec p = PdfTextPage({});
  p.rotate = rotate;
  p.rawContent = content;
  return p;
}

const std::vector<std::string> kProse = {
    "The quarterly report covers sales in three regions",
    "Shipping costs rose by nine percent since March",
    "Our northern warehouse opened on the first of June",
    "Customers asked for faster delivery and fewer boxes",
    "The board approved a second line of lighter crates",
    "Next year we expect steady growth in the south",
};

// Documents of the kinds whose text is easily glued: each with its name.
std::vector<std::pair<std::string, std::string>> TextDocuments() {
  std::vector<std::pair<std::string, std::string>> docs;
  // two pages of prose
  docs.push_back({"prose", PdfDocument({PdfTextPage({kProse[0], kProse[1], kProse[2]}),
                                        PdfTextPage({kProse[3], kProse[4], kProse[5]})})});
  // an invoice: the sender's address left, the title right at the height of its first line,
  // the date above the customer, a table whose total sits left of its amount
  std::string inv = Text(72, 770, 11, "Lum Trading Ltd") + Text(72, 756, 11, "12 Harbour Road, Portsmouth") +
                    Text(420, 770, 18, "INVOICE") + Text(72, 700, 11, "Date: 2024-03-15") +
                    Text(72, 686, 11, "Customer: Anna Berg");
  const char* rows[][4] = {{"Tea", "2", "3.05", "6.10"}, {"Coffee", "1", "4.20", "4.20"}, {"Sugar", "3", "0.90", "2.70"}};
  double y = 620;
  for (const auto& r : rows) {
    inv += Text(72, y, 11, r[0]) + Text(300, y, 11, r[1]) + Text(380, y, 11, r[2]) + Text(460, y, 11, r[3]);
    y -= 14;
  }
  inv += Text(380, y - 6, 11, "Total") + Text(460, y - 6, 11, "13.00");
  docs.push_back({"invoice", PdfDocument({RawPage(inv)})});
  // two columns, the left one drawn first
  std::string cols;
  for (size_t i = 0; i < kProse.size(); ++i) cols += Text(72, 760 - 14.0 * double(i), 10, kProse[i].substr(0, 24));
  for (size_t i = 0; i < kProse.size(); ++i) cols += Text(320, 760 - 14.0 * double(i), 10, kProse[i].substr(24));
  docs.push_back({"columns", PdfDocument({RawPage(cols)})});
  // a table of numbers drawn column by column
  std::string table;
  const char* heads[] = {"Item", "Qty", "Price", "Amount"};
  const double xs[] = {72, 250, 330, 420};
  for (int c = 0; c < 4; ++c) {
    table += Text(xs[c], 760, 11, heads[c]);
    for (int r = 0; r < 8; ++r) {
      char cell[32];
      if (c == 0) std::snprintf(cell, sizeof cell, "Part%c", 'A' + r);
      else if (c == 1) std::snprintf(cell, sizeof cell, "%d", r + 2);
      else std::snprintf(cell, sizeof cell, "%d.%02d", c * 3 + r, (r * 37) % 100);
      table += Text(xs[c], 744 - 14.0 * r, 11, cell);
    }
  }
  table += Text(330, 620, 11, "Total") + Text(420, 620, 11, "6.10");
  docs.push_back({"table", PdfDocument({RawPage(table)})});
  // pages turned by /Rotate
  for (int rot : {90, 180, 270}) {
    PdfPageSpec p = PdfTextPage({kProse[0], kProse[1], kProse[2], kProse[3]});
    p.rotate = rot;
    docs.push_back({"rotate" + std::to_string(rot), PdfDocument({p})});
  }
  // text turned by its matrix: up the page, down the page, and upside down
  std::string turned;
  for (int i = 0; i < 3; ++i) turned += Text(100 + 16.0 * i, 200, 11, kProse[i], 90);
  for (int i = 0; i < 2; ++i) turned += Text(500 - 16.0 * i, 700, 11, kProse[3 + i], 270);
  turned += Text(500, 100, 11, kProse[5], 180);
  docs.push_back({"turned-text", PdfDocument({RawPage(turned)})});
  // sizes: a heading, body, small print and a line of mixed sizes
  std::string sizes = Text(72, 760, 24, "Annual Summary") + Text(72, 720, 11, kProse[0]) +
                      Text(72, 706, 7, "Figures are rounded to the nearest unit") + Text(72, 680, 11, "Price") +
                      Text(110, 680, 18, "129") + Text(150, 680, 11, "EUR per crate");
  docs.push_back({"sizes", PdfDocument({RawPage(sizes)})});
  // kerning within words (small offsets) and word gaps made by large ones without a blank
  std::string kern = TextArray(72, 760, 12, "[(W) 80 (or) -15 (king) ( ) (ti) 20 (me) ( ) (is) ( ) (ke) 30 (rned)]") +
                     TextArray(72, 740, 12, "[(AV) 120 (AILABLE) ( ) (T) 90 (o) 40 (day)]") +
                     TextArray(72, 720, 12, "[(spaced) -600 (apart) -700 (without) -600 (blanks)]") +
                     TextArray(72, 700, 12, "[(Wa) 60 (ve) -250 (T) 80 (ype) 10 (face)]");
  docs.push_back({"kerned", PdfDocument({RawPage(kern)})});
  // drawn out of order: the last line first, one line word by word from its right end
  std::string order = Text(72, 700, 11, kProse[2]) + Text(72, 730, 11, kProse[1]) + Text(72, 760, 11, kProse[0]);
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo"};
  for (int i = 4; i >= 0; --i) order += Text(72 + 60.0 * i, 670, 11, words[i]);
  docs.push_back({"out-of-order", PdfDocument({RawPage(order)})});
  return docs;
}

// Words split at blanks, tabs, line breaks and form feeds, with their counts.
std::map<std::string, int> Words(const std::string& text) {
  std::map<std::string, int> words;
  std::string w;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      if (!w.empty()) ++words[w];
      w.clear();
    } else {
      w += c;
    }
  }
  return words;
}

size_t Count(const std::map<std::string, int>& words) {
  size_t n = 0;
  for (const auto& kv : words) n += size_t(kv.second);
  return n;
}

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

// The words of the text file against those pdftotext -layout finds (as multisets): each
// word it finds is in the text file (recall), and the text file holds no word it does not
// find, such as two words glued or a word split by its kerning (precision).
TEST(TrevnprintPdf, TextFileHoldsTheWordsPdftotextFinds) {
  PdfJobEnv j;
  j.Settings("pagetype=0\r\n");
  j.Ini("text.ini", "[text]\r\nenabletextout=1\r\nencoding=3\r\nlinebreaks=1\r\nprefixbom=0\r\n");
  std::printf("%-14s %6s %6s %8s %9s\n", "document", "words", "ours", "recall", "precision");
  double worstRecall = 1, worstPrecision = 1;
  for (const auto& [name, bytes] : TextDocuments()) {
    SCOPED_TRACE(name);
    const std::string pdf = j.in + "/" + name + ".pdf";
    WriteText(pdf, bytes);
    const CommandResult ref = RunCommand("pdftotext -layout -enc UTF-8 " + pdf + " -");
    ASSERT_EQ(ref.status, 0) << ref.output;
    ASSERT_EQ(j.se.Run("trevnprint", "--printer '" + j.se.Printer() + "' --docname " + name + " --dpi 72 --mono " + pdf), 0);
    const std::vector<uint8_t> file = ReadBytes(j.out + "/" + name + ".txt");
    const std::map<std::string, int> theirs = Words(ref.output), ours = Words(std::string(file.begin(), file.end()));
    size_t common = 0;
    for (const auto& [w, n] : theirs) {
      const auto it = ours.find(w);
      if (it != ours.end()) common += size_t(std::min(n, it->second));
    }
    const double recall = double(common) / double(Count(theirs)), precision = double(common) / double(Count(ours));
    std::printf("%-14s %6zu %6zu %8.3f %9.3f\n", name.c_str(), Count(theirs), Count(ours), recall, precision);
    worstRecall = std::min(worstRecall, recall);
    worstPrecision = std::min(worstPrecision, precision);
    EXPECT_GE(recall, 0.99) << std::string(file.begin(), file.end());
    EXPECT_GE(precision, 0.99) << std::string(file.begin(), file.end());
  }
  std::printf("%-14s %6s %6s %8.3f %9.3f\n", "worst", "", "", worstRecall, worstPrecision);
  std::fflush(stdout);
}

// The name taken from the text by a regular expression ends where the line ends.
TEST(TrevnprintPdf, NameFromTheTextEndsWithItsLine) {
  PdfJobEnv j;
  j.Settings("pagetype=0\r\n", "basefilename=[%RegexDocName]\r\n");
  j.Ini("docuname.ini", "[docuname]\r\nunwantedstrings=/Date: (\\S+)/[%1]/\r\n");
  const std::string pdf = j.in + "/invoice.pdf";
  WriteText(pdf, TextDocuments()[1].second);
  ASSERT_EQ(j.Print({pdf}, "--dpi 72 --mono"), 0);
  EXPECT_EQ(FolderNames(j.out), (std::vector<std::string>{"2024-03-15.tif"}));
}
