// The PDF writer and its append reader: files written from in-memory pages and through whole
// jobs, their text checked byte for byte where the layout is fixed, every file checked with
// qpdf, its images listed with pdfimages and its pages rendered back with pdftoppm.
#include "output/pdfwriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "jobdriver.h"
#include "output/filelist.h"
#include "output/pdfappend.h"
#include "platform/clock.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "testenv.h"
#include "writerpages.h"
#include "writertest.h"

namespace {

// ---- pages ---------------------------------------------------------------------------------

// ---- external tools ------------------------------------------------------------------------

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// qpdf reads every object, the cross-reference table and the page tree, and decodes every
// stream; exit status 0 means no error and no warning.
void ExpectQpdfAccepts(const std::string& path) {
  CommandResult r = RunCommand("qpdf --check " + Quoted(path));
  EXPECT_EQ(r.status, 0) << path << "\n" << r.output;
  EXPECT_NE(r.output.find("No syntax or stream encoding errors found"), std::string::npos) << path << "\n" << r.output;
}

// Every reader takes a file of the writer as it is: qpdf, and poppler's pdfinfo and MuPDF's
// mutool info report nothing on standard error (no syntax error, no repair of the file).
void ExpectReadersAccept(const std::string& path) {
  ExpectQpdfAccepts(path);
  CommandResult r;
  for (const char* reader : {"pdfinfo", "mutool info"}) {
    // the reader's messages alone: its report goes to /dev/null
    r = RunCommand(std::string("{ ") + reader + " " + Quoted(path) + " 2>&1 >/dev/null; }");
    EXPECT_EQ(r.status, 0) << reader << " " << path << "\n" << r.output;
    EXPECT_EQ(r.output, "") << reader << " " << path;
  }
}

// One row of pdfimages -list.
struct ListedImage {
  int page;
  uint32_t width, height;
  std::string color, enc;
  int bpc;
};

std::vector<ListedImage> PdfImages(const std::string& path) {
  CommandResult r = RunCommand("pdfimages -list " + Quoted(path));
  std::vector<ListedImage> out;
  std::istringstream in(r.output);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (++n <= 2) continue;  // the heading and its rule
    std::istringstream f(line);
    ListedImage im{};
    std::string num, type, comp, interp;
    if (f >> im.page >> num >> type >> im.width >> im.height >> im.color >> comp >> im.bpc >> im.enc)
      out.push_back(im);
  }
  return out;
}

// A rendered page: rows of one byte per pixel (grey) or three (colour).
struct Raster {
  uint32_t w = 0, h = 0, channels = 1;
  std::vector<uint8_t> px;
  uint8_t At(uint32_t x, uint32_t y, uint32_t c = 0) const { return px[(size_t(y) * w + x) * channels + c]; }
};

Raster ReadPnm(const std::string& path) {
  Raster r;
  std::vector<uint8_t> b = ReadBytes(path);
  if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return r;
  r.channels = b[1] == '6' ? 3 : 1;
  size_t i = 2;
  auto number = [&]() {
    while (i < b.size() && std::isspace(b[i])) ++i;
    uint32_t v = 0;
    while (i < b.size() && std::isdigit(b[i])) v = v * 10 + (b[i++] - '0');
    return v;
  };
  r.w = number();
  r.h = number();
  number();  // maxval
  ++i;
  const size_t want = size_t(r.w) * r.h * r.channels;
  if (b.size() - i < want) return Raster{};
  r.px.assign(b.begin() + long(i), b.begin() + long(i + want));
  return r;
}

// Page (from 1) of a file rendered with poppler, as grey or colour, back at the image's own
// w x h pixels. The page is exactly filled by its image. At one rendered pixel per image
// pixel poppler smooths the image; from four on it replicates pixels, so the page is rendered
// at four times its resolution and each 4 x 4 block, which must be of one value, taken back as
// one pixel (blocks of several values are counted in mixed).
struct Rendered : Raster {
  size_t mixed = 0;
};

Rendered Render(const std::string& path, int page, uint32_t w, uint32_t h, bool colour, const std::string& dir) {
  const std::string prefix = dir + "/render";
  std::filesystem::remove(prefix + (colour ? ".ppm" : ".pgm"));
  CommandResult run = RunCommand("pdftoppm -f " + std::to_string(page) + " -l " + std::to_string(page) + " -scale-to-x " +
                      std::to_string(4 * w) + " -scale-to-y " + std::to_string(4 * h) + (colour ? "" : " -gray") +
                      " -singlefile " + Quoted(path) + " " + Quoted(prefix));
  if (run.status != 0) ADD_FAILURE() << run.output;
  Raster big = ReadPnm(prefix + (colour ? ".ppm" : ".pgm"));
  Rendered r;
  if (big.w != 4 * w || big.h != 4 * h) return r;
  r.w = w;
  r.h = h;
  r.channels = big.channels;
  r.px.resize(size_t(w) * h * r.channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < r.channels; ++c) {
        const uint8_t v = big.At(4 * x, 4 * y, c);
        r.px[(size_t(y) * w + x) * r.channels + c] = v;
        bool same = true;
        for (uint32_t dy = 0; dy < 4; ++dy)
          for (uint32_t dx = 0; dx < 4; ++dx) same = same && big.At(4 * x + dx, 4 * y + dy, c) == v;
        r.mixed += !same;
      }
  return r;
}

// Pixels of the rendered page that differ from a 1-bit page (1 = white: 255, 0 = black: 0).
size_t BwMismatches(const Rendered& r, const WriterPage& p) {
  const uint32_t w = p.img.dwStride * 8, h = p.img.dwHeight;
  if (r.w != w || r.h != h) return SIZE_MAX;
  size_t bad = r.mixed;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const bool white = p.pixels[size_t(y) * p.img.dwStride + x / 8] & (0x80 >> (x % 8));
      bad += r.At(x, y) != (white ? 255 : 0);
    }
  return bad;
}

// ---- the file's own structure --------------------------------------------------------------

// A file as the writer lays it out: the last lines "startxref", its number and "%%EOF", one
// cross-reference subsection of 20-byte entries, the trailer after it.
struct PdfText {
  std::string s;
  std::string error;
  uint64_t startxref = 0;
  std::string subsection;          // the line after "xref"
  std::vector<uint64_t> offsets;   // entry i: object i (entry 0 the free head)
  std::string trailer;             // "trailer" up to "startxref"

  explicit PdfText(const std::string& path) {
    std::vector<uint8_t> b = ReadBytes(path);
    s.assign(b.begin(), b.end());
    const std::string tail = "\rstartxref\r";
    size_t at = s.rfind(tail);
    if (at == std::string::npos) {
      error = "no startxref";
      return;
    }
    size_t numEnd = s.find('\r', at + tail.size());
    startxref = std::stoull(s.substr(at + tail.size(), numEnd - at - tail.size()));
    if (s.compare(startxref, 5, "xref\r") != 0) {
      error = "startxref does not point at xref";
      return;
    }
    size_t lineEnd = s.find('\r', startxref + 5);
    subsection = s.substr(startxref + 5, lineEnd - startxref - 5);
    unsigned first = 0, count = 0;
    if (std::sscanf(subsection.c_str(), "%u %u", &first, &count) != 2 || first != 0) {
      error = "subsection " + subsection;
      return;
    }
    size_t e = lineEnd + 1;
    for (unsigned i = 0; i < count; ++i, e += 20) {
      const std::string entry = s.substr(e, 20);
      const std::string want = i == 0 ? " 65535 f\r\n" : " 00000 n\r\n";
      if (entry.size() != 20 || entry.compare(10, 10, want) != 0 ||
          !std::all_of(entry.begin(), entry.begin() + 10, [](char c) { return c >= '0' && c <= '9'; })) {
        error = "entry " + std::to_string(i) + ": " + entry;
        return;
      }
      offsets.push_back(std::stoull(entry.substr(0, 10)));
    }
    if (s.compare(e, 8, "trailer\r") != 0) {
      error = "no trailer after the table";
      return;
    }
    trailer = s.substr(e, at + 1 - e);
  }

  // Object n's text from "n 0 obj" up to the first "endobj" (for objects without binary data).
  std::string Obj(uint32_t n) const {
    if (n >= offsets.size()) return "";
    size_t end = s.find("endobj\r", offsets[n]);
    return end == std::string::npos ? "" : s.substr(offsets[n], end + 7 - offsets[n]);
  }
  // The bytes of object n's stream: /Length read directly or from the length object; empty
  // when the stream is not framed by "stream\r\n" and "\r\nendstream\r".
  std::string Stream(uint32_t n) const {
    size_t begin = s.find("stream\r\n", offsets.at(n));
    size_t len = s.find("/Length ", offsets.at(n));
    if (begin == std::string::npos || len == std::string::npos || len > begin) return "";
    unsigned a = 0, ref = 0;
    uint64_t length = 0;
    const std::string lenText = s.substr(len + 8, 32);
    if (std::sscanf(lenText.c_str(), "%u 0 R", &a) == 1 && lenText.find(" 0 R") < lenText.find('\r')) {
      ref = a;
      const std::string lenObj = Obj(ref);
      const std::string head = std::to_string(ref) + " 0 obj\r";
      if (lenObj.compare(0, head.size(), head) != 0) return "";
      length = std::stoull(lenObj.substr(head.size()));
    } else {
      length = a;
    }
    begin += 8;
    if (begin + length > s.size() || s.compare(begin + length, 12, "\r\nendstream\r") != 0) return "";
    return s.substr(begin, length);
  }
  // Whether every entry after the free head points at "n 0 obj\r".
  std::string BadOffsets() const {
    std::string bad;
    for (size_t i = 1; i < offsets.size(); ++i)
      if (s.compare(offsets[i], std::to_string(i).size() + 7, std::to_string(i) + " 0 obj\r") != 0)
        bad += std::to_string(i) + " ";
    return bad;
  }
};

// The structure every file of the writer has: header, table and trailer well formed, every
// entry at its object, the file ending "%%EOF" and a carriage return.
void ExpectWellFormed(const PdfText& pdf, uint32_t objects, int minor) {
  ASSERT_EQ(pdf.error, "");
  const std::string header = "%PDF-1." + std::to_string(minor) + " \r\x25\xC3\xBE\xD5\xD6\xF0\xF1\r\n";
  EXPECT_EQ(pdf.s.substr(0, header.size()), header);
  EXPECT_EQ(pdf.subsection, "0 " + std::to_string(objects));
  EXPECT_EQ(pdf.offsets.size(), objects);
  EXPECT_EQ(pdf.BadOffsets(), "");
  EXPECT_NE(pdf.trailer.find("/Size " + std::to_string(objects) + "\r/Root 1 0 R\r/Info 2 0 R\r/ID[<"),
            std::string::npos)
      << pdf.trailer;
  ASSERT_GE(pdf.s.size(), 6u);
  EXPECT_EQ(pdf.s.substr(pdf.s.size() - 6), "%%EOF\r");
  EXPECT_EQ(pdf.s.substr(pdf.s.size() - 17 - std::to_string(pdf.startxref).size()),
            "startxref\r" + std::to_string(pdf.startxref) + "\r%%EOF\r");
}

// The same for page (from 1) of a file, rendered back.
size_t RenderedBwMismatches(const std::string& path, int page, const WriterPage& p, const std::string& dir) {
  return BwMismatches(Render(path, page, p.img.dwStride * 8, p.img.dwHeight, false, dir), p);
}

class PdfWriter : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    cfg.FileFormat = FF_PDF;
    cfg.nFilePageType = 0;
    str_Copy(g_sheetdata.strPrinterName, u"Lum Quillet Fax");
  }
  void TearDown() override { PDF_EndDoc(&cfg); }

  // A whole job (pagetype 0 or 2) with the job's path set up as page saving does it.
  bool SaveJob(std::vector<WriterPage*> pages, const std::string& path, uint8_t pageType) {
    cfg.nFilePageType = pageType;
    const std::u16string p = str_FromUtf8(path);
    str_Copy(g_trevnsrvdata.szCurOutputPath, p);
    str_Copy(g_printercfg.szHistFolder, str_FromUtf8(dir));
    filelist_Reset(&g_filelist);
    filelist_Append(&g_filelist, p, g_printercfg.szHistFolder);
    if (!PDF_StartDoc(&cfg, p.c_str())) return false;
    for (WriterPage* page : pages) PDF_SavePage(&cfg, page->get(), p.c_str());
    PDF_EndDoc(&cfg);
    return true;
  }
};

// The /Kids and /Count of the pages tree, object 3.
std::string PagesTree(const std::string& kids, size_t count) {
  return "3 0 obj\r<< \r/Type /Pages \r/Kids [ " + kids + "] \r/Count " + std::to_string(count) + "\r>>\rendobj\r";
}

}  // namespace

// ---- new files -----------------------------------------------------------------------------

TEST_F(PdfWriter, OnePageFaxJob) {
  WriterPage page = BwPage(216, 2200, 1, 204, 196);
  const std::string path = Path("fax.pdf");
  ASSERT_TRUE(SaveJob({&page}, path, 0));
  PdfText pdf(path);
  ExpectWellFormed(pdf, 8, 1);
  EXPECT_EQ(pdf.Obj(1), "1 0 obj\r<<\r/Type /Catalog \r/Pages 3 0 R\r>>\rendobj\r");
  EXPECT_EQ(pdf.Obj(3), PagesTree("4 0 R ", 1));
  EXPECT_EQ(pdf.Obj(4),
            "4 0 obj\r<<\r/Type /Page\r/Parent 3 0 R\r/MediaBox [0 0 609.8823 808.1632]\r/Contents 5 0 R\r/Resources <<\r"
            "/XObject <<\r/Im1 6 0 R >>\r/ProcSet [ /ImageB ]\r>>\r>>\rendobj\r");
  EXPECT_EQ(pdf.Obj(5),
            "5 0 obj\r<<\r/Length 41\r>>\rstream\r\nq 609.8823 0 0 808.1632 0 0 cm /Im1 Do Q\r\r\nendstream\rendobj\r");
  EXPECT_EQ(pdf.Stream(5), "q 609.8823 0 0 808.1632 0 0 cm /Im1 Do Q\r");
  const std::string image = pdf.Obj(6);
  EXPECT_EQ(image.substr(0, image.find("stream\r\n")),
            "6 0 obj\r<<\r/Length 7 0 R\r/Type /XObject \r/Subtype /Image \r/Name /Im1\r/Width 1728\r/Height 2200\r"
            "/BitsPerComponent 1\r/ColorSpace /DeviceGray\r"
            "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 1728 /Rows 2200>>\r>>\r");
  const std::string g4 = pdf.Stream(6);
  ASSERT_GT(g4.size(), 4u);
  EXPECT_EQ(pdf.Obj(7), "7 0 obj\r" + std::to_string(g4.size()) + "\rendobj\r");
  // the stream ends with the end-of-facsimile-block code (two EOL codes), then fill bits
  std::string bits;
  for (size_t i = g4.size() - 4; i < g4.size(); ++i)
    for (int b = 7; b >= 0; --b) bits += (uint8_t(g4[i]) >> b) & 1 ? '1' : '0';
  while (bits.back() == '0') bits.pop_back();
  EXPECT_EQ(bits.substr(bits.size() - 24), "000000000001000000000001");
  // the objects in their order: 1, 2, 3 (written last), then 4 to 7
  EXPECT_LT(pdf.offsets[1], pdf.offsets[2]);
  EXPECT_LT(pdf.offsets[7], pdf.offsets[3]);
  EXPECT_LT(pdf.offsets[3], pdf.startxref);
  for (uint32_t n = 4; n < 7; ++n) EXPECT_LT(pdf.offsets[n], pdf.offsets[n + 1]);

  ExpectReadersAccept(path);
  auto images = PdfImages(path);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].enc, "ccitt");
  EXPECT_EQ(images[0].color, "gray");
  EXPECT_EQ(images[0].bpc, 1);
  EXPECT_EQ(images[0].width, 1728u);
  EXPECT_EQ(images[0].height, 2200u);
  // the page is the image's size at 204 x 196 DPI, which it fills
  EXPECT_EQ(RenderedBwMismatches(path, 1, page, dir), 0u);
}

// The page is the image's size at its resolution, written as a real number of points (cut
// at the fourth decimal) and never 0. A reader that renders a page of at least 3 x 3 points
// (the smallest size PDF readers are meant to take) at the image's resolution gets back as
// many pixels as the image has: poppler at each axis' resolution, MuPDF, which takes one,
// where the two are equal. Whole sizes read as before.
TEST_F(PdfWriter, MediaBoxIsTheImageSizeExactly) {
  struct Case {
    const char* name;
    WriterPage page;
    const char* width;
    const char* height;
  } cases[] = {
      {"9x3 grey at 300", BytePage(PAGE_GREY, 9, 3, 0, 1, 300, 300), "2.16", "0.72"},
      {"1x1 grey at 300", BytePage(PAGE_GREY, 1, 1, 0, 2, 300, 300), "0.24", "0.24"},
      {"8x1 1-bit at 300", BwPage(1, 1, 3, 300, 300), "1.92", "0.24"},
      {"fax page", BwPage(216, 2200, 4, 204, 196), "609.8823", "808.1632"},
      {"letter at 100", BytePage(PAGE_GREY, 850, 1100, 0, 5, 100, 100), "612", "792"},
      {"odd colour page", BytePage(PAGE_RGB, 333, 77, 0, 6, 150, 96), "159.84", "57.75"},
      // a resolution no page has: the smallest size the text can hold, not 0
      {"absurd resolution", BwPage(1, 1, 7, 100000000, 100000000), "0.0001", "0.0001"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriterPage& p = c.page;
    const uint32_t w = p.img.nKind == PAGE_BW ? p.img.dwStride * 8 : p.img.dwWidth, h = p.img.dwHeight;
    cfg.ImageColor = p.img.nKind == PAGE_BW ? 0 : p.img.nKind;
    const std::string path = Path("box.pdf");
    ASSERT_TRUE(SaveJob({&c.page}, path, 0));
    PdfText pdf(path);
    const std::string size = std::string(c.width) + " " + c.height;
    EXPECT_NE(pdf.Obj(4).find("/MediaBox [0 0 " + size + "]\r"), std::string::npos) << pdf.Obj(4);
    EXPECT_EQ(pdf.Stream(5), "q " + std::string(c.width) + " 0 0 " + c.height + " 0 0 cm /Im1 Do Q\r");
    ExpectReadersAccept(path);
    const CommandResult info = RunCommand("pdfinfo " + Quoted(path));
    const size_t at = info.output.find("Page size:");
    double pw = 0, ph = 0;
    ASSERT_NE(at, std::string::npos) << info.output;
    ASSERT_EQ(std::sscanf(info.output.c_str() + at, "Page size: %lf x %lf pts", &pw, &ph), 2) << info.output;
    EXPECT_NEAR(pw, std::stod(c.width), std::stod(c.width) * 1e-5);  // pdfinfo shows six digits
    EXPECT_NEAR(ph, std::stod(c.height), std::stod(c.height) * 1e-5);
    if (std::stod(c.width) < 3 || std::stod(c.height) < 3) continue;
    const std::string xdpi = std::to_string(p.img.nXDpi), ydpi = std::to_string(p.img.nYDpi);
    ASSERT_EQ(RunCommand("pdftoppm -gray -singlefile -rx " + xdpi + " -ry " + ydpi + " " + Quoted(path) + " " +
                         Quoted(Path("poppler")))
                  .status,
              0);
    const Raster byPoppler = ReadPnm(Path("poppler.pgm"));
    EXPECT_EQ(byPoppler.w, w);
    EXPECT_EQ(byPoppler.h, h);
    if (xdpi != ydpi) continue;
    const CommandResult drawn =
        RunCommand("mutool draw -q -c gray -r " + xdpi + " -o " + Quoted(Path("mupdf.pgm")) + " " + Quoted(path));
    ASSERT_EQ(drawn.status, 0) << drawn.output;
    const Raster byMupdf = ReadPnm(Path("mupdf.pgm"));
    EXPECT_EQ(byMupdf.w, w);
    EXPECT_EQ(byMupdf.h, h);
  }
}

TEST_F(PdfWriter, InfoDictionary) {
  str_Copy(g_sheetdata.strPrinterName, u"Lum (Quillet) \\ Fax (");
  WriterPage page = BwPage(16, 10, 2);
  const std::string path = Path("info.pdf");
  const LocalTime before = clk_Now();
  ASSERT_TRUE(SaveJob({&page}, path, 0));
  PdfText pdf(path);
  ExpectWellFormed(pdf, 8, 1);
  const std::string info = pdf.Obj(2);
  // "D:" and 14 digits, local time, no zone; the same creation and modification date
  const std::string head = "2 0 obj\r<<\r/CreationDate (D:";
  ASSERT_EQ(info.substr(0, head.size()), head) << info;
  const std::string date = info.substr(head.size() - 2, 16);
  EXPECT_TRUE(std::all_of(date.begin() + 2, date.end(), [](char c) { return c >= '0' && c <= '9'; })) << date;
  EXPECT_NEAR(std::stoi(date.substr(2, 4)), before.year, 1);
  EXPECT_EQ(info, "2 0 obj\r<<\r/CreationDate (" + date + ")\r/ModDate (" + date +
                      ")\r/Producer (Lum \\(Quillet\\) \\\\ Fax \\()\r>>\rendobj\r");
  ExpectReadersAccept(path);
  // a reader gets the printer name back
  CommandResult r = RunCommand("pdfinfo " + Quoted(path));
  EXPECT_NE(r.output.find("Producer:        Lum (Quillet) \\ Fax (\n"), std::string::npos) << r.output;
}

TEST_F(PdfWriter, LongestPrinterNameWithParenthesesStaysOneString) {
  // a printer name of 259 characters, every one of which needs escaping
  std::u16string name(259, u'(');
  str_Copy(g_sheetdata.strPrinterName, name);
  WriterPage page = BwPage(16, 10, 2);
  const std::string path = Path("longname.pdf");
  ASSERT_TRUE(SaveJob({&page}, path, 0));
  PdfText pdf(path);
  ExpectWellFormed(pdf, 8, 1);
  std::string escaped;
  for (int i = 0; i < 259; ++i) escaped += "\\(";
  EXPECT_NE(pdf.Obj(2).find("/Producer (" + escaped + ")\r>>\r"), std::string::npos)
      << "the info object ends: " << testing::PrintToString(pdf.Obj(2).substr(pdf.Obj(2).size() - 20));
  ExpectReadersAccept(path);
}

TEST_F(PdfWriter, FileIdentifierIsSixteenBytesOfFourSmallNumbers) {
  WriterPage page = BwPage(16, 10, 3);
  std::vector<std::string> ids;
  for (const char* name : {"id1.pdf", "id2.pdf"}) {
    ASSERT_TRUE(SaveJob({&page}, Path(name), 0));
    ExpectReadersAccept(Path(name));
    PdfText pdf(Path(name));
    const size_t at = pdf.trailer.find("/ID[<");
    ASSERT_NE(at, std::string::npos);
    const std::string id = pdf.trailer.substr(at + 5, 32);
    EXPECT_EQ(pdf.trailer.substr(at, 5 + 32 + 2 + 32 + 3), "/ID[<" + id + "><" + id + ">]\r");
    // four 32-bit little-endian values of 0 to 32767: the last two bytes of each are zero
    for (int v = 0; v < 4; ++v) {
      const std::string hex = id.substr(size_t(v) * 8, 8);
      EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char c) { return std::isdigit(c) || (c >= 'A' && c <= 'F'); }))
          << id;
      EXPECT_LE(std::stoul(hex.substr(2, 2), nullptr, 16), 0x7Fu) << id;
      EXPECT_EQ(hex.substr(4), "0000") << id;
    }
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(PdfWriter, TwoPagesInOneFile) {
  WriterPage a = BwPage(200, 400, 4), b = BwPage(200, 400, 5);
  const std::string path = Path("two.pdf");
  ASSERT_TRUE(SaveJob({&a, &b}, path, 0));
  PdfText pdf(path);
  ExpectWellFormed(pdf, 12, 1);
  EXPECT_EQ(pdf.Obj(3), PagesTree("4 0 R 8 0 R ", 2));
  EXPECT_NE(pdf.Obj(8).find("/Contents 9 0 R\r/Resources <<\r/XObject <<\r/Im2 10 0 R >>\r"), std::string::npos);
  EXPECT_EQ(pdf.Stream(9), "q 576 0 0 144 0 0 cm /Im2 Do Q\r");
  EXPECT_NE(pdf.Obj(10).find("/Name /Im2\r"), std::string::npos);
  ExpectReadersAccept(path);
  auto images = PdfImages(path);
  ASSERT_EQ(images.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(images[size_t(i)].page, i + 1);
    EXPECT_EQ(images[size_t(i)].enc, "ccitt");
  }
  // 1600 x 400 pixels at 200 DPI: 576 x 144 points, rendered back at 200 DPI
  EXPECT_EQ(RenderedBwMismatches(path, 1, a, dir), 0u);
  EXPECT_EQ(RenderedBwMismatches(path, 2, b, dir), 0u);
}

TEST_F(PdfWriter, EachPageKind) {
  struct Case {
    uint32_t kind, imageColor;
    int minor;
    const char* procSet;
    const char* colorSpace;
    const char* filter;
    const char* listedColor;
    const char* listedEnc;
    int bpc;
    uint32_t objects;  // of a one-page file
  } cases[] = {
      {PAGE_BW, 0, 1, "/ImageB ", "/DeviceGray", "/CCITTFaxDecode", "gray", "ccitt", 1, 8},
      {PAGE_PALETTE, 1, 2, "/ImageC /ImageI ", "[/Indexed /DeviceRGB 255 8 0 R ]", "/FlateDecode ", "index", "image",
       8, 9},
      {PAGE_GREY, 2, 2, "/ImageB ", "/DeviceGray", "/FlateDecode ", "gray", "image", 8, 8},
      {PAGE_RGB, 3, 1, "/ImageC ", "/DeviceRGB", "/DCTDecode ", "rgb", "jpeg", 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind);
    cfg.ImageColor = c.imageColor;
    // 296, 295 or 300 pixels by 100 rows; the row padding of 8-bit pages is not part of the image
    WriterPage page = c.kind == PAGE_BW    ? BwPage(37, 100, 6, 150, 300)
                : c.kind == PAGE_RGB ? BytePage(PAGE_RGB, 300, 100, 7, 7)
                                     : BytePage(c.kind, 295, 100, 5, 8);
    const WriterPage printed = page;
    const std::string path = Path("kind" + std::to_string(c.kind) + ".pdf");
    ASSERT_TRUE(SaveJob({&page}, path, 0));
    PdfText pdf(path);
    ExpectWellFormed(pdf, c.objects, c.minor);
    const uint32_t width = c.kind == PAGE_BW ? 296 : c.kind == PAGE_RGB ? 300 : 295;
    EXPECT_NE(pdf.Obj(4).find("/ProcSet [ " + std::string(c.procSet) + "]\r>>\r>>\rendobj\r"), std::string::npos)
        << pdf.Obj(4);
    const std::string image = pdf.Obj(6);
    EXPECT_NE(image.find("/Width " + std::to_string(width) + "\r/Height 100\r/BitsPerComponent " +
                         std::to_string(c.bpc) + "\r/ColorSpace " + c.colorSpace + "\r/Filter " + c.filter),
              std::string::npos)
        << image.substr(0, 300);
    if (c.kind == PAGE_PALETTE) {
      // object n + 4: the 256 palette entries as red, green, blue
      const std::string pal = pdf.Stream(8);
      const std::string head = "8 0 obj\r<<\r/Length 768\r>>\rstream\r\n";
      EXPECT_EQ(pdf.Obj(8).substr(0, head.size()), head);
      ASSERT_EQ(pal.size(), 768u);
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(pal.substr(size_t(i) * 3, 3),
                  std::string({char(printed.img.red[i]), char(printed.img.green[i]), char(printed.img.blue[i])}))
            << i;
    }
    ExpectReadersAccept(path);
    auto images = PdfImages(path);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].enc, c.listedEnc);
    EXPECT_EQ(images[0].color, c.listedColor);
    EXPECT_EQ(images[0].bpc, c.bpc);
    EXPECT_EQ(images[0].width, width);
    EXPECT_EQ(images[0].height, 100u);

    // rendered back pixel for pixel (JPEG: close)
    const bool colour = c.kind == PAGE_PALETTE || c.kind == PAGE_RGB;
    Rendered r = Render(path, 1, width, 100, colour, dir);
    EXPECT_EQ(r.mixed, 0u);
    ASSERT_EQ(r.w, width);
    ASSERT_EQ(r.h, 100u);
    if (c.kind == PAGE_BW) {
      EXPECT_EQ(BwMismatches(r, printed), 0u);
      continue;
    }
    size_t bad = 0;
    double sum = 0;
    for (uint32_t y = 0; y < 100; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* src = printed.pixels.data() + size_t(y) * printed.img.dwStride;
        if (c.kind == PAGE_GREY) {
          bad += r.At(x, y) != src[x];
        } else if (c.kind == PAGE_PALETTE) {
          bad += r.At(x, y, 0) != printed.img.red[src[x]] || r.At(x, y, 1) != printed.img.green[src[x]] ||
                 r.At(x, y, 2) != printed.img.blue[src[x]];
        } else {
          for (uint32_t k = 0; k < 3; ++k) sum += std::abs(int(r.At(x, y, k)) - int(src[x * 3 + k]));
        }
      }
    EXPECT_EQ(bad, 0u);
    if (c.kind == PAGE_RGB) {
      EXPECT_LT(sum / (width * 100.0 * 3), 4.0);
    }
  }
}

namespace {

// The JPEG markers of a stream: every segment's marker byte and its payload.
std::vector<std::pair<uint8_t, std::string>> JpegSegments(const std::string& j) {
  std::vector<std::pair<uint8_t, std::string>> out;
  if (j.size() < 4 || uint8_t(j[0]) != 0xFF || uint8_t(j[1]) != 0xD8) return out;
  size_t i = 2;
  while (i + 4 <= j.size() && uint8_t(j[i]) == 0xFF) {
    const uint8_t m = uint8_t(j[i + 1]);
    const size_t len = size_t(uint8_t(j[i + 2])) << 8 | uint8_t(j[i + 3]);
    out.push_back({m, j.substr(i + 4, len - 2)});
    if (m == 0xDA) break;  // the entropy-coded data follows
    i += 2 + len;
  }
  return out;
}

}  // namespace

TEST_F(PdfWriter, ColourRowsLoseTheirPaddingAndQualityIsCapped) {
  // qfactor -> the first luminance quantiser of the IJG scaling (50: the base table's 16)
  struct Case {
    uint8_t qfactor;
    int dc;
  } cases[] = {{75, 8}, {50, 16}, {100, 1}, {150, 1}, {0, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "qfactor " << int(c.qfactor));
    cfg.ImageColor = 3;
    cfg.nQFactor = c.qfactor;
    WriterPage page = BytePage(PAGE_RGB, 200, 50, 11, 20, 100, 100);  // 611-byte rows for 600 bytes of pixels
    const WriterPage printed = page;
    const std::string path = Path("rgb" + std::to_string(c.qfactor) + ".pdf");
    env.ClearLog();
    ASSERT_TRUE(SaveJob({&page}, path, 0));
    EXPECT_TRUE(env.LogHas("pdf_remove_paddingbits_truecolor:"));
    EXPECT_TRUE(env.LogHas("nBytesWidth=611, lWidth*3=600"));
    PdfText pdf(path);
    ExpectWellFormed(pdf, 8, 1);
    EXPECT_NE(pdf.Obj(6).find("/Width 200\r/Height 50\r"), std::string::npos);
    // a complete baseline stream: no JFIF or Adobe marker, its tables, three components with
    // the luminance at twice the chroma sampling (YCbCr)
    auto segs = JpegSegments(pdf.Stream(6));
    ASSERT_FALSE(segs.empty());
    bool sof0 = false, dqt = false, dht = false;
    for (const auto& [m, body] : segs) {
      EXPECT_NE(m, 0xE0);
      EXPECT_NE(m, 0xEE);
      EXPECT_NE(m, 0xC2);
      if (m == 0xC0) {
        sof0 = true;
        ASSERT_EQ(body.size(), 6u + 9u);
        EXPECT_EQ((uint8_t(body[1]) << 8 | uint8_t(body[2])), 50);
        EXPECT_EQ((uint8_t(body[3]) << 8 | uint8_t(body[4])), 200);
        EXPECT_EQ(uint8_t(body[5]), 3);
        EXPECT_EQ(uint8_t(body[7]), 0x22);
        EXPECT_EQ(uint8_t(body[10]), 0x11);
        EXPECT_EQ(uint8_t(body[13]), 0x11);
      }
      if (m == 0xDB && !dqt && !body.empty() && body[0] == 0) {
        dqt = true;
        EXPECT_EQ(uint8_t(body[1]), c.dc);
      }
      dht = dht || m == 0xC4;
    }
    EXPECT_TRUE(sof0 && dqt && dht);
    ExpectReadersAccept(path);
    auto images = PdfImages(path);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].enc, "jpeg");
    EXPECT_EQ(images[0].width, 200u);
    if (c.qfactor >= 75) {
      // the picture, not the padding: rows stay aligned (a shifted row would differ widely)
      Rendered r = Render(path, 1, 200, 50, true, dir);
      ASSERT_EQ(r.w, 200u);
      double sum = 0;
      for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 200; ++x)
          for (uint32_t k = 0; k < 3; ++k)
            sum += std::abs(int(r.At(x, y, k)) - int(printed.pixels[size_t(y) * 611 + x * 3 + k]));
      EXPECT_LT(sum / (200 * 50 * 3), 4.0);
    }
  }
}

TEST_F(PdfWriter, LargePagesSpanManyEncoderBuffers) {
  // a grey page of noise (a Deflate stream of megabytes) and a large colour page, read back
  // by poppler's image extraction: the grey pixels exactly, the JPEG stream as written
  cfg.ImageColor = 2;
  WriterPage grey = BytePage(PAGE_GREY, 2000, 1500, 0, 100);
  std::mt19937 rng(5);
  for (auto& px : grey.pixels) px = uint8_t(rng());
  const std::string greyPath = Path("biggrey.pdf");
  ASSERT_TRUE(SaveJob({&grey}, greyPath, 0));
  PdfText g(greyPath);
  ExpectWellFormed(g, 8, 2);
  EXPECT_GT(g.Stream(6).size(), 1000000u);
  ExpectReadersAccept(greyPath);
  ASSERT_EQ(RunCommand("pdfimages " + Quoted(greyPath) + " " + Quoted(Path("grey"))).status, 0);
  const Raster extracted = ReadPnm(Path("grey-000.ppm"));  // written as RGB
  ASSERT_EQ(extracted.w, 2000u);
  ASSERT_EQ(extracted.h, 1500u);
  size_t bad = 0;
  for (uint32_t y = 0; y < 1500; ++y)
    for (uint32_t x = 0; x < 2000; ++x)
      for (uint32_t k = 0; k < 3; ++k) bad += extracted.At(x, y, k) != grey.pixels[size_t(y) * 2000 + x];
  EXPECT_EQ(bad, 0u);

  cfg.ImageColor = 3;
  cfg.nQFactor = 95;
  WriterPage rgb = BytePage(PAGE_RGB, 2400, 1600, 3, 101);
  const WriterPage printed = rgb;
  const std::string rgbPath = Path("bigrgb.pdf");
  ASSERT_TRUE(SaveJob({&rgb}, rgbPath, 0));
  PdfText c(rgbPath);
  ExpectWellFormed(c, 8, 1);
  const std::string jpeg = c.Stream(6);
  EXPECT_GT(jpeg.size(), 65536u * 2);
  ExpectReadersAccept(rgbPath);
  ASSERT_EQ(RunCommand("pdfimages -j " + Quoted(rgbPath) + " " + Quoted(Path("rgb"))).status, 0);
  const std::vector<uint8_t> jpg = ReadBytes(Path("rgb-000.jpg"));
  EXPECT_TRUE(std::string(jpg.begin(), jpg.end()) == jpeg);
  CommandResult dj = RunCommand("djpeg -pnm -outfile " + Quoted(Path("rgb.ppm")) + " " + Quoted(Path("rgb-000.jpg")));
  EXPECT_EQ(dj.status, 0);
  EXPECT_EQ(dj.output, "");  // no warning of a damaged stream
  Raster r = ReadPnm(Path("rgb.ppm"));
  ASSERT_EQ(r.w, 2400u);
  ASSERT_EQ(r.h, 1600u);
  double sum = 0;
  for (uint32_t y = 0; y < 1600; ++y)
    for (uint32_t x = 0; x < 2400; ++x)
      for (uint32_t k = 0; k < 3; ++k)
        sum += std::abs(int(r.At(x, y, k)) - int(printed.pixels[size_t(y) * printed.img.dwStride + x * 3 + k]));
  EXPECT_LT(sum / (2400.0 * 1600 * 3), 3.0);
}

TEST_F(PdfWriter, OneFilePerPage) {
  cfg.nFilePageType = 1;
  // nothing is opened at the start of the job
  EXPECT_TRUE(PDF_StartDoc(&cfg, str_FromUtf8(Path("job.pdf")).c_str()));
  EXPECT_FALSE(std::filesystem::exists(Path("job.pdf")));
  WriterPage a = BwPage(200, 100, 30), b = BwPage(200, 100, 31);
  // an existing read-only file of a page's name is replaced
  WriteText(Path("p2.pdf"), "old");
  std::filesystem::permissions(Path("p2.pdf"), std::filesystem::perms::owner_read);
  EXPECT_TRUE(PDF_SavePage(&cfg, a.get(), str_FromUtf8(Path("p1.pdf")).c_str()));
  EXPECT_TRUE(PDF_SavePage(&cfg, b.get(), str_FromUtf8(Path("p2.pdf")).c_str()));
  PDF_EndDoc(&cfg);
  for (auto [name, page] : {std::pair{"p1.pdf", &a}, std::pair{"p2.pdf", &b}}) {
    SCOPED_TRACE(name);
    PdfText pdf(Path(name));
    ExpectWellFormed(pdf, 8, 1);
    EXPECT_EQ(pdf.Obj(3), PagesTree("4 0 R ", 1));
    EXPECT_NE(pdf.Obj(4).find("/Im1 6 0 R"), std::string::npos);
    ExpectReadersAccept(Path(name));
    EXPECT_EQ(RenderedBwMismatches(Path(name), 1, *page, dir), 0u);
  }
}

TEST_F(PdfWriter, FileLeftOpenIsFinishedByTheNextJob) {
  WriterPage a = BwPage(200, 100, 40), b = BwPage(200, 100, 41);
  const std::u16string first = str_FromUtf8(Path("first.pdf")), second = str_FromUtf8(Path("second.pdf"));
  ASSERT_TRUE(PDF_StartDoc(&cfg, first.c_str()));
  PDF_SavePage(&cfg, a.get(), first.c_str());
  // no END_DOC: the next job's START_DOC closes the first file
  ASSERT_TRUE(PDF_StartDoc(&cfg, second.c_str()));
  PDF_SavePage(&cfg, b.get(), second.c_str());
  PDF_EndDoc(&cfg);
  for (const char* name : {"first.pdf", "second.pdf"}) {
    SCOPED_TRACE(name);
    PdfText pdf(Path(name));
    ExpectWellFormed(pdf, 8, 1);
    ExpectReadersAccept(Path(name));
  }
  EXPECT_EQ(RenderedBwMismatches(Path("first.pdf"), 1, a, dir), 0u);
  EXPECT_EQ(RenderedBwMismatches(Path("second.pdf"), 1, b, dir), 0u);
}

TEST_F(PdfWriter, FileThatCannotBeCreated) {
  // a folder that cannot exist: its parent is a regular file
  WriteText(Path("plain"), "a file, not a folder");
  for (uint8_t pageType : {0, 2}) {
    SCOPED_TRACE(testing::Message() << "pagetype " << int(pageType));
    env.ClearLog();
    const std::string path = Path("plain/sub/job.pdf");
    cfg.nFilePageType = pageType;
    EXPECT_FALSE(PDF_StartDoc(&cfg, str_FromUtf8(path).c_str()));
    EXPECT_TRUE(env.LogHas("PDF_StartDoc: g_OnePDFOut == NULL"));
    EXPECT_TRUE(LogHasLineWith(env, {"PDF_StartDoc", path, "Not a directory"}));
    PDF_EndDoc(&cfg);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// ---- appending -----------------------------------------------------------------------------

TEST_F(PdfWriter, AppendingToAFileOfTwoPages) {
  WriterPage a = BwPage(200, 300, 50), b = BwPage(200, 300, 51), c = BwPage(200, 300, 52), d = BwPage(200, 300, 53),
       e = BwPage(200, 300, 54);
  const std::string path = Path("book.pdf");
  ASSERT_TRUE(SaveJob({&a, &b}, path, 0));
  const PdfText before(path);
  ASSERT_EQ(before.error, "");

  // what the reader makes of it
  PdfAppendInfo info;
  std::string why;
  ASSERT_TRUE(PDF_ReadAppendInfo(&info, str_FromUtf8(path).c_str(), &why)) << why;
  EXPECT_TRUE(info.bValid);
  EXPECT_EQ(info.objectCount, 12u);
  EXPECT_EQ(info.pageCount, 2u);
  EXPECT_EQ(info.kids, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0}, {8, 0}}));
  EXPECT_EQ(info.resumeOffset, before.offsets[3]);
  EXPECT_EQ(info.xrefOffset, before.startxref);
  ASSERT_EQ(info.objects.size(), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(info.objects[i].first, i);
    EXPECT_EQ(info.objects[i].second, before.offsets[i]);
  }

  // one page added
  ASSERT_TRUE(SaveJob({&c}, path, 2));
  EXPECT_EQ(str_ToUtf8(g_trevnsrvdata.szCurOutputPath), path);
  PdfText once(path);
  ExpectWellFormed(once, 16, 1);
  // everything before the old pages tree stays as it was, and the old objects where they were
  EXPECT_EQ(once.s.substr(0, before.offsets[3]), before.s.substr(0, before.offsets[3]));
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(once.offsets[i], i == 3 ? once.offsets[3] : before.offsets[i]);
  EXPECT_EQ(once.offsets[12], before.offsets[3]);  // writing resumed where the pages tree was
  EXPECT_EQ(once.Obj(3), PagesTree("4 0 R 8 0 R 12 0 R ", 3));
  EXPECT_NE(once.Obj(12).find("/Contents 13 0 R\r/Resources <<\r/XObject <<\r/Im3 14 0 R >>\r"), std::string::npos);
  EXPECT_EQ(once.Stream(13), "q 576 0 0 108 0 0 cm /Im3 Do Q\r");
  EXPECT_NE(once.Obj(14).find("/Length 15 0 R\r/Type /XObject \r/Subtype /Image \r/Name /Im3\r"), std::string::npos);
  EXPECT_EQ(once.Obj(15), "15 0 obj\r" + std::to_string(once.Stream(14).size()) + "\rendobj\r");
  ExpectReadersAccept(path);

  // and two more: the file grows again the same way
  ASSERT_TRUE(SaveJob({&d, &e}, path, 2));
  PdfText twice(path);
  ExpectWellFormed(twice, 24, 1);
  EXPECT_EQ(twice.Obj(3), PagesTree("4 0 R 8 0 R 12 0 R 16 0 R 20 0 R ", 5));
  EXPECT_NE(twice.Obj(16).find("/Im4 18 0 R"), std::string::npos);
  EXPECT_NE(twice.Obj(20).find("/Im5 22 0 R"), std::string::npos);
  ExpectReadersAccept(path);
  auto images = PdfImages(path);
  ASSERT_EQ(images.size(), 5u);
  const WriterPage* pages[] = {&a, &b, &c, &d, &e};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << "page " << i + 1);
    EXPECT_EQ(images[size_t(i)].page, i + 1);
    EXPECT_EQ(RenderedBwMismatches(path, i + 1, *pages[i], dir), 0u);
  }
}

// Files of earlier versions of the writer put two blanks in the table's subsection line
// (which MuPDF repairs) and whole points in the MediaBox; pages are added to them as to a
// file of today, and the file that comes out is taken by every reader.
TEST_F(PdfWriter, AppendingToAFileOfTheEarlierLayout) {
  // 1600 x 300 pixels at 200 DPI: 576 x 108 points, whole as the earlier writer wrote them
  WriterPage a = BwPage(200, 300, 55), b = BwPage(200, 300, 56), c = BwPage(216, 2200, 57, 204, 196);
  const std::string path = Path("earlier.pdf");
  ASSERT_TRUE(SaveJob({&a, &b}, path, 0));
  std::string earlier = PdfText(path).s;
  const size_t line = earlier.rfind("xref\r0 12\r");
  ASSERT_NE(line, std::string::npos);
  earlier.insert(line + 6, " ");  // the table keeps its offset: nothing after it is referred to
  ASSERT_NE(earlier.find("/MediaBox [0 0 576 108]\r"), std::string::npos);
  WriteText(path, earlier);
  ASSERT_EQ(PdfText(path).subsection, "0  12");
  EXPECT_NE(RunCommand("mutool info " + Quoted(path)).output.find("repairing PDF document"), std::string::npos);

  ASSERT_TRUE(SaveJob({&c}, path, 2));
  EXPECT_EQ(str_ToUtf8(g_trevnsrvdata.szCurOutputPath), path);  // added to, not a new file
  PdfText pdf(path);
  ExpectWellFormed(pdf, 16, 1);
  EXPECT_EQ(pdf.s.substr(0, pdf.offsets[12]), earlier.substr(0, pdf.offsets[12]));
  EXPECT_EQ(pdf.Obj(3), PagesTree("4 0 R 8 0 R 12 0 R ", 3));
  EXPECT_NE(pdf.Obj(12).find("/MediaBox [0 0 609.8823 808.1632]\r"), std::string::npos);
  ExpectReadersAccept(path);
  EXPECT_EQ(RenderedBwMismatches(path, 1, a, dir), 0u);
  EXPECT_EQ(RenderedBwMismatches(path, 3, c, dir), 0u);
}

TEST_F(PdfWriter, AppendingOtherKindsKeepsTheFileSound) {
  // a palette page (an extra object) onto a grey file, then a colour page onto that
  cfg.ImageColor = 2;
  WriterPage grey = BytePage(PAGE_GREY, 100, 40, 0, 60);
  const std::string path = Path("mixed.pdf");
  ASSERT_TRUE(SaveJob({&grey}, path, 0));
  cfg.ImageColor = 1;
  WriterPage pal = BytePage(PAGE_PALETTE, 100, 40, 0, 61);
  ASSERT_TRUE(SaveJob({&pal}, path, 2));
  PdfText one(path);
  ExpectWellFormed(one, 13, 2);
  EXPECT_EQ(one.Obj(3), PagesTree("4 0 R 8 0 R ", 2));
  EXPECT_NE(one.Obj(10).find("[/Indexed /DeviceRGB 255 12 0 R ]"), std::string::npos);
  EXPECT_EQ(one.Stream(12).size(), 768u);
  cfg.ImageColor = 3;
  WriterPage rgb = BytePage(PAGE_RGB, 100, 40, 0, 62);
  ASSERT_TRUE(SaveJob({&rgb}, path, 2));
  PdfText two(path);
  ExpectWellFormed(two, 17, 2);  // the header stays as the first job wrote it
  EXPECT_EQ(two.Obj(3), PagesTree("4 0 R 8 0 R 13 0 R ", 3));
  EXPECT_NE(two.Obj(13).find("/Im3 15 0 R"), std::string::npos);
  ExpectReadersAccept(path);
  auto images = PdfImages(path);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].color, "gray");
  EXPECT_EQ(images[1].color, "index");
  EXPECT_EQ(images[2].enc, "jpeg");
}

TEST_F(PdfWriter, ExtraLineBreaksAfterTheLastLineReadTheSame) {
  WriterPage a = BwPage(200, 100, 70), b = BwPage(200, 100, 71), c = BwPage(200, 100, 72);
  ASSERT_TRUE(SaveJob({&a, &b}, Path("base.pdf"), 0));
  const std::vector<uint8_t> base = ReadBytes(Path("base.pdf"));
  PdfAppendInfo want;
  std::string why;
  ASSERT_TRUE(pdfread_Parse(base.data(), base.size(), &want, &why)) << why;
  for (const char* extra : {"\n", "\r\n", "\n\r", "\r\r\r", "\r\n\r\n\n\n"}) {
    SCOPED_TRACE(testing::Message() << std::string(extra).size() << " extra breaks");
    std::vector<uint8_t> bytes = base;
    bytes.insert(bytes.end(), extra, extra + std::strlen(extra));
    PdfAppendInfo got;
    ASSERT_TRUE(pdfread_Parse(bytes.data(), bytes.size(), &got, &why)) << why;
    EXPECT_EQ(got.xrefOffset, want.xrefOffset);
    EXPECT_EQ(got.resumeOffset, want.resumeOffset);
    EXPECT_EQ(got.pageCount, want.pageCount);
    EXPECT_EQ(got.kids, want.kids);
    EXPECT_EQ(got.objectCount, want.objectCount);
    EXPECT_EQ(got.objects, want.objects);
    // and a page is appended to it as to the plain file
    const std::string path = Path("breaks.pdf");
    WriteBytes(path, bytes.data(), bytes.size());
    ASSERT_TRUE(SaveJob({&c}, path, 2));
    EXPECT_EQ(PdfText(path).Obj(3), PagesTree("4 0 R 8 0 R 12 0 R ", 3));
    ExpectReadersAccept(path);
    EXPECT_EQ(RenderedBwMismatches(path, 3, c, dir), 0u);
  }
}

TEST_F(PdfWriter, AppendingToAMissingFileOrAFileWithoutPages) {
  WriterPage a = BwPage(200, 100, 80), b = BwPage(200, 100, 81);
  // no file yet: a new one
  const std::string path = Path("new.pdf");
  ASSERT_TRUE(SaveJob({&a}, path, 2));
  PdfText pdf(path);
  ExpectWellFormed(pdf, 8, 1);
  EXPECT_EQ(pdf.Obj(3), PagesTree("4 0 R ", 1));
  ExpectReadersAccept(path);
  // a job without pages leaves no file (a document of no page is none); pages added later
  // make a new one
  const std::string empty = Path("empty.pdf");
  ASSERT_TRUE(SaveJob({}, empty, 0));
  EXPECT_FALSE(std::filesystem::exists(empty));
  ASSERT_TRUE(SaveJob({&b}, empty, 2));
  PdfText one(empty);
  ExpectWellFormed(one, 8, 1);
  EXPECT_EQ(one.Obj(3), PagesTree("4 0 R ", 1));
  EXPECT_NE(one.Obj(4).find("/Im1 6 0 R"), std::string::npos);
  ExpectReadersAccept(empty);
  EXPECT_EQ(RenderedBwMismatches(empty, 1, b, dir), 0u);
}

TEST_F(PdfWriter, FilesNotOfTheWritersLayoutAreLeftAlone) {
  WriterPage a = BwPage(200, 100, 90), b = BwPage(200, 100, 91), c = BwPage(200, 100, 92), d = BwPage(200, 100, 93);
  ASSERT_TRUE(SaveJob({&a, &b}, Path("sound.pdf"), 0));
  const std::vector<uint8_t> sound = ReadBytes(Path("sound.pdf"));
  const PdfText soundText(Path("sound.pdf"));
  auto bytesOf = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };

  // the same document as another program lays it out
  ASSERT_EQ(RunCommand("qpdf " + Quoted(Path("sound.pdf")) + " " + Quoted(Path("rewritten.pdf"))).status, 0);
  // a picture made into a PDF by another program
  WriteText(Path("pic.pgm"), "P5\n4 4\n255\n" + std::string(16, '\x80'));
  ASSERT_EQ(RunCommand("pnmtopng " + Quoted(Path("pic.pgm")) + " > " + Quoted(Path("pic.png"))).status, 0);
  CommandResult made = RunCommand("img2pdf -o " + Quoted(Path("img2pdf.pdf")) + " " + Quoted(Path("pic.png")));
  ASSERT_EQ(made.status, 0) << made.output;
  // a small hand-written PDF with its pages tree as object 2 and line feeds as line ends
  std::string hand = "%PDF-1.4\n";
  const size_t hand1 = hand.size();
  hand += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const size_t hand2 = hand.size();
  hand += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const size_t handXref = hand.size();
  char entries[64];
  std::snprintf(entries, sizeof entries, "%010zu 00000 n \n%010zu 00000 n \n", hand1, hand2);
  hand += "xref\n0 3\n0000000000 65535 f \n" + std::string(entries) +
          "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(handXref) + "\n%%EOF\n";
  // the table split into two subsections (a valid table, not the writer's)
  std::string split = soundText.s;
  {
    const size_t at = soundText.startxref + 5;
    split.replace(at, split.find('\r', at) - at, "0 4");
    split.insert(split.find('\r', at) + 1 + 4 * 20, "4 8\r");
  }
  // the table's entry for object 3 pointing at another object
  std::string renumbered = soundText.s;
  renumbered.replace(soundText.offsets[3], 1, "9");
  // the same objects with the pages tree before the page objects (a sound PDF whose pages
  // tree is not its last object)
  std::string treeFirst;
  {
    const std::string& t = soundText.s;
    const uint64_t o3 = soundText.offsets[3], o4 = soundText.offsets[4];
    const std::string tree = t.substr(o3, soundText.startxref - o3);
    treeFirst = t.substr(0, o4) + tree + t.substr(o4, o3 - o4);
    const size_t xref = treeFirst.size();
    treeFirst += "xref\r0 12\r0000000000 65535 f\r\n";
    char entry[32];
    for (uint32_t i = 1; i < 12; ++i) {
      const uint64_t off = i < 3 ? soundText.offsets[i] : i == 3 ? o4 : soundText.offsets[i] + tree.size();
      std::snprintf(entry, sizeof entry, "%.10llu 00000 n\r\n", static_cast<unsigned long long>(off));
      treeFirst += entry;
    }
    treeFirst += soundText.trailer + "startxref\r" + std::to_string(xref) + "\r%%EOF\r";
  }
  std::string cut = soundText.s.substr(0, soundText.s.size() - 30);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"rewritten", ReadBytes(Path("rewritten.pdf"))},
      {"img2pdf", ReadBytes(Path("img2pdf.pdf"))},
      {"hand", bytesOf(hand)},
      {"truncated", bytesOf(cut)},
      {"halved", std::vector<uint8_t>(sound.begin(), sound.begin() + long(sound.size() / 2))},
      {"short", std::vector<uint8_t>(sound.end() - 99, sound.end())},
      {"split", bytesOf(split)},
      {"renumbered", bytesOf(renumbered)},
      {"treefirst", bytesOf(treeFirst)},
      {"empty", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(k.bytes.empty() && std::string(k.name) != "empty");
    const std::string path = Path(std::string(k.name) + ".pdf");
    const std::string other = Path(std::string(k.name) + " (1).pdf");
    WriteBytes(path, k.bytes.data(), k.bytes.size());
    PdfAppendInfo info;
    std::string why;
    EXPECT_FALSE(PDF_ReadAppendInfo(&info, str_FromUtf8(path).c_str(), &why));
    EXPECT_FALSE(why.empty());
    env.ClearLog();
    ASSERT_TRUE(SaveJob({&c, &d}, path, 2));
    EXPECT_EQ(ReadBytes(path), k.bytes);  // untouched
    EXPECT_EQ(str_ToUtf8(g_trevnsrvdata.szCurOutputPath), other);
    ASSERT_EQ(filelist_Count(&g_filelist), 1u);
    EXPECT_EQ(str_ToUtf8(filelist_FullPath(&g_filelist, 0, g_printercfg.szHistFolder)), other);
    EXPECT_TRUE(LogHasLineWith(env, {"PDF_StartDoc", path, other, why}));
    PdfText pdf(other);
    ExpectWellFormed(pdf, 12, 1);
    EXPECT_EQ(pdf.Obj(3), PagesTree("4 0 R 8 0 R ", 2));
    ExpectReadersAccept(other);
    EXPECT_EQ(RenderedBwMismatches(other, 2, d, dir), 0u);
  }
  // the other program's files were sound PDFs all along
  for (const char* name : {"sound.pdf", "rewritten.pdf", "img2pdf.pdf", "hand.pdf", "split.pdf", "treefirst.pdf"})
    ExpectQpdfAccepts(Path(name));
}

// ---- the reader's scanning functions -------------------------------------------------------

namespace {

PdfScan Scan(const std::string& s, size_t pos) {
  return PdfScan{reinterpret_cast<const uint8_t*>(s.data()), s.size(), pos};
}

}  // namespace

TEST(PdfScan, NextLineTakesEachKindOfBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\rtwo\nthree\r\nfour\n\rfive", {"one", "two", "three", "four", "five"}},
      {"a\r\rb", {"a", "", "b"}},              // two carriage returns are two breaks
      {"a\n\nb\n", {"a", "", "b"}},            // a last break ends the last line
      {"a\r\n\r\nb", {"a", "", "b"}},          // two pairs
      {"a\n\r\n\rb", {"a", "", "b"}},          // two pairs the other way round
      {"a\r\n\rb", {"a", "", "b"}},            // a pair, then a lone break
      {"\rx", {"", "x"}},
      {"xref", {"xref"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    PdfScan s = Scan(c.text, 0);
    std::vector<std::string> got;
    std::string line;
    while (got.size() < 10 && pdfread_NextLine(&s, &line)) got.push_back(line);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(s.pos, c.text.size());
  }
}

TEST(PdfScan, PrevLineReadsBackwards) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // from the end
  } cases[] = {
      {"startxref\r1234\r%%EOF\r", {"%%EOF", "1234", "startxref"}},
      {"startxref\n1234\n%%EOF\n", {"%%EOF", "1234", "startxref"}},
      {"startxref\r\n1234\r\n%%EOF\r\n", {"%%EOF", "1234", "startxref"}},
      {"startxref\n\r1234\n\r%%EOF\n\r", {"%%EOF", "1234", "startxref"}},
      {"startxref\r1234\r%%EOF\r\n\r\n\n\r\r", {"%%EOF", "1234", "startxref"}},  // breaks after the last line
      {"startxref\r1234\r%%EOF", {"%%EOF", "1234", "startxref"}},               // no break at the end
      {"a\r\r\rb\n\nc", {"c", "b", "a"}},                                         // empty lines are stepped over
      {"\r\n\r", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    PdfScan s = Scan(c.text, c.text.size());
    std::vector<std::string> got;
    std::string line;
    while (got.size() < 10 && pdfread_PrevLine(&s, &line)) got.push_back(line);
    EXPECT_EQ(got, c.lines);
  }
  // from a position inside the text: the line that ends there
  const std::string t = "trailer\r<<\r>>\rstartxref\r99\r%%EOF\r";
  PdfScan s = Scan(t, t.find("startxref"));
  std::string line;
  ASSERT_TRUE(pdfread_PrevLine(&s, &line));
  EXPECT_EQ(line, ">>");
  ASSERT_TRUE(pdfread_PrevLine(&s, &line));
  EXPECT_EQ(line, "<<");
}

TEST(PdfScan, NumberAfterAKey) {
  struct Case {
    std::string text;
    const char* key;
    uint64_t value;
  } cases[] = {
      {"<< \r/Type /Pages \r/Kids [ 4 0 R ] \r/Count 3\r>>\r", "/Count", 3},
      {"/Count 12 \n>>", "/Count", 12},
      {"/Count 7\r\n/Kids", "/Count", 7},
      {"/Count 7\n\r/Kids", "/Count", 7},
      {"/Count 1 2 x3\r", "/Count", 123},       // only the digits, all of them
      {"/Count\r5\r", "/Count", 0},             // the number must be on the key's line
      {"/Count 4\r/Count 9\r", "/Count", 4},    // the first occurrence
      {"/Kids [ 4 0 R ]\r", "/Count", 0},       // no key
      {"/Count", "/Count", 0},                  // the key at the very end
      {"0  16\r", "0 ", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // the key is looked for from the start, wherever the position is
    for (size_t pos : {size_t(0), c.text.size()}) {
      const PdfScan s = Scan(c.text, pos);
      EXPECT_EQ(pdfread_NumberAfter(&s, c.key), c.value) << "from " << pos;
    }
  }
}

TEST(PdfScan, FindFromThePosition) {
  const std::string t = "[ 4 0 R 8 0 R ]";
  PdfScan s = Scan(t, 0);
  EXPECT_EQ(pdfread_Find(&s, "R"), 6u);
  s.pos = 7;
  EXPECT_EQ(pdfread_Find(&s, "R"), 12u);
  s.pos = 13;
  EXPECT_EQ(pdfread_Find(&s, "R"), SIZE_MAX);
  s.pos = 0;
  EXPECT_EQ(pdfread_Find(&s, "R ]"), 12u);
  EXPECT_EQ(pdfread_Find(&s, "R ] "), SIZE_MAX);  // would run past the end
}

// ---- whole jobs ----------------------------------------------------------------------------

namespace {

// A job of 1-bit pages through the dispatcher into PDF; returns the job's output file path.
std::string RunPdfJob(TestEnv& env, const std::string& folder, const std::string& image,
                      const std::vector<std::vector<uint8_t>>& pages, uint32_t w, uint32_t h, Reply* start,
                      std::vector<CapturedPage>* captured) {
  const std::string settings = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(settings + "/save.ini", "[save]\r\nfolder=" + folder + "\r\n");
  WriteUtf16(settings + "/image.ini", "[image]\r\nfileformat=4\r\n" + image);
  JobDriver drv;
  *start = drv.StartDoc(u"report");
  for (const auto& rows : pages) drv.SendPage(w, h, w / 8, false, rows);
  std::string file = str_ToUtf8(g_trevnsrvdata.szCurOutputPath);
  drv.EndDoc();
  if (captured) *captured = drv.pages;
  return file;
}

std::vector<uint8_t> BwRows(uint32_t w, uint32_t h, uint32_t seed) {
  WriterPage p = BwPage(w / 8, h, seed);
  p.pixels.back() |= 1;  // a white bottom-right corner: processing leaves the page as it is
  return p.pixels;
}

}  // namespace

TEST(PdfJob, JobsWriteAndAppendToOneFile) {
  TestEnv env;
  const std::string out = env.Root() + "/out";
  Reply start{};
  std::vector<CapturedPage> pages;
  const std::string file =
      RunPdfJob(env, out, "", {BwRows(800, 200, 1), BwRows(800, 200, 2)}, 800, 200, &start, &pages);
  EXPECT_EQ(start, kOk);
  EXPECT_EQ(file, out + "/report.pdf");
  ASSERT_EQ(pages.size(), 2u);
  PdfText pdf(file);
  ExpectWellFormed(pdf, 12, 1);
  ExpectReadersAccept(file);
  // the second job with pagetype 2 adds its page to the file
  std::vector<CapturedPage> more;
  RunPdfJob(env, out, "pagetype=2\r\n", {BwRows(800, 200, 3)}, 800, 200, &start, &more);
  EXPECT_EQ(start, kOk);
  ASSERT_EQ(more.size(), 1u);
  pages.push_back(more[0]);
  PdfText appended(file);
  ExpectWellFormed(appended, 16, 1);
  EXPECT_EQ(appended.Obj(3), PagesTree("4 0 R 8 0 R 12 0 R ", 3));
  ExpectReadersAccept(file);
  // each page as page saving handed it over, pixel for pixel
  for (size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "page " << i + 1);
    const CapturedPage& c = pages[i];
    ASSERT_EQ(c.kind, uint32_t(PAGE_BW));
    WriterPage p;
    p.pixels = c.pixels;
    p.img.dwStride = c.stride;
    p.img.dwHeight = c.height;
    EXPECT_EQ(RenderedBwMismatches(file, int(i) + 1, p, env.Root()), 0u);
  }
  // a damaged file is left as it is: the next job's pages go to a file of their own
  std::vector<uint8_t> damaged = ReadBytes(file);
  damaged.resize(damaged.size() - 40);
  WriteBytes(file, damaged.data(), damaged.size());
  const std::string other = RunPdfJob(env, out, "pagetype=2\r\n", {BwRows(800, 200, 4)}, 800, 200, &start, &more);
  EXPECT_EQ(start, kOk);
  EXPECT_EQ(other, out + "/report (1).pdf");
  EXPECT_EQ(ReadBytes(file), damaged);
  ExpectWellFormed(PdfText(other), 8, 1);
  ExpectReadersAccept(other);
}

TEST(PdfJob, JobWhoseFileCannotBeOpenedIsCancelled) {
  TestEnv env;
  // the job's file name is taken by a folder, so the file cannot be opened; the job would be
  // lost, so it fails at its start and the sender is told why
  const std::string out = env.Root() + "/out";
  const std::string file = out + "/report.pdf";
  std::filesystem::create_directories(file);
  const std::string settings = env.SettingsDir("Lum Quillet Fax");
  WriteUtf16(settings + "/save.ini", "[save]\r\nfolder=" + out + "\r\n");
  WriteUtf16(settings + "/image.ini", "[image]\r\nfileformat=4\r\n");
  JobDriver drv;
  const Reply start = drv.StartDoc(u"report");
  EXPECT_TRUE(env.LogHas("PDF_StartDoc: g_OnePDFOut == NULL"));
  EXPECT_TRUE(LogHasLineWith(env, {"PDF_StartDoc", file, "Is a directory"}));
  EXPECT_EQ(start, kWriteFailed);
  EXPECT_EQ(drv.message, file + ": Is a directory");
  drv.SendPage(800, 200, 100, false, BwRows(800, 200, 1));
  drv.EndDoc();
  EXPECT_FALSE(LogHasLineWith(env, {"PDF_SavePage", file}));  // no page is tried after that
  EXPECT_TRUE(std::filesystem::is_directory(file));
}
