// The printing side's PDF renderer on documents made here: sheet sizes at equal and unequal
// resolutions, forms and landscape pages, the three kinds of rows, bands that add up to the
// whole page, text runs in device pixels, and documents or pages it must refuse.
#include "render/pdfrender.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdfmake.h"
#include "testenv.h"

namespace {

// bytes is declared before doc, so it is built before pdfr_Open gets its pointer and is destroyed
// only after doc.
struct Doc {
  std::string bytes;
  PdfDocPtr doc;
  explicit Doc(std::string b) : bytes(std::move(b)) {
    std::string why;
    doc = pdfr_Open(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &why);
    // A constructor cannot return early, so a failed open is recorded with its reason and doc
    // stays empty.
    EXPECT_TRUE(doc) << why;
  }
};

// A null form keeps the page's own size; UINT64_MAX as the memory bound lets no page fail for its
// size in memory.
PdfPageLayout Layout(const Doc& d, int index, int xdpi, int ydpi, const char* form, PdfColour colour) {
  PdfLayoutOptions o;
  o.xdpi = xdpi;
  o.ydpi = ydpi;
  o.form = form ? pdfr_FindForm(form) : nullptr;
  o.colour = colour;
  PdfPageLayout l;
  std::string why;
  EXPECT_TRUE(pdfr_Layout(d.doc.get(), index, o, UINT64_MAX, &l, &why)) << why;
  return l;
}

// Mono rows hold one bit per pixel, leftmost pixel in the top bit, and a clear bit is black. E.g.
// x = 10 is byte 1, mask 0x20.
bool Black(const std::vector<uint8_t>& rows, const PdfPageLayout& l, uint32_t x, uint32_t y) {
  return !(rows[size_t(y) * l.bytesPerLine + x / 8] & (0x80u >> (x % 8)));
}

}  // namespace

// Each expected size is the page's points times resolution over 72, rounded. E.g. the first page
// at 200 dpi is 595.2756 x 841.8898 points, giving 1653.5 and 2338.6, hence 1654 x 2339; at 204 x
// 98 the height is 1145.9, hence 1146.
TEST(PdfRender, SheetSizesAtEqualAndUnequalResolutionsFormsAndLandscape) {
  PdfPageSpec rotated = PdfTextPage({"turned"});
  rotated.rotate = 90;
  Doc d(PdfDocument({PdfTextPage({"a4"}), PdfTextPage({"letter"}, 612, 792), PdfTextPage({"wide"}, 841.8898, 595.2756),
                     rotated, PdfTextPage({"small"}, 200, 300)}));
  struct Case {
    int page, xdpi, ydpi;
    const char* form;
    uint32_t w, h;
    bool landscape;
  } cases[] = {
      {0, 200, 200, nullptr, 1654, 2339, false},  // A4 on its own size
      {0, 204, 196, nullptr, 1687, 2292, false},  // unequal resolutions
      {0, 204, 98, nullptr, 1687, 1146, false},
      {1, 300, 300, nullptr, 2550, 3300, false},  // Letter
      {1, 204, 196, "A4", 1687, 2292, false},     // Letter fitted to A4
      {0, 204, 196, "FaxA4", 1728, 2292, false},  // the fax form is 1728 pixels wide
      {0, 204, 196, "FaxLetter", 1728, 2156, false},
      {2, 200, 200, nullptr, 2339, 1654, true},   // landscape
      {2, 204, 196, "A4", 2385, 1620, true},      // landscape on A4 turned round
      {3, 100, 100, nullptr, 1169, 827, true},    // /Rotate 90
      {4, 204, 196, "A5", 1189, 1620, false},     // a small page fitted into A5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " at " << c.xdpi << "x" << c.ydpi << " " << (c.form ? c.form : ""));
    // Every colour mode must give the same sheet; only the bytes per line may differ.
    for (PdfColour colour : {PDFR_MONO, PDFR_GREY, PDFR_COLOUR}) {
      const PdfPageLayout l = Layout(d, c.page, c.xdpi, c.ydpi, c.form, colour);
      EXPECT_EQ(l.width, c.w);
      EXPECT_EQ(l.height, c.h);
      EXPECT_EQ(l.landscape, c.landscape);
      // Mono packs eight pixels a byte, rounded up (1687 pixels take 211 bytes); grey and colour
      // both take three bytes a pixel.
      EXPECT_EQ(l.bytesPerLine, colour == PDFR_MONO ? (c.w + 7) / 8 : 3 * c.w);
      // The drawn image must lie within the sheet, e.g. Letter fitted into A4 or a small page
      // fitted into A5.
      EXPECT_LE(l.imageX + l.imageW, l.width);
      EXPECT_LE(l.imageY + l.imageH, l.height);
    }
  }
}

TEST(PdfRender, MonoGreyAndColourRowsAndBandsThatMakeTheWholePage) {
  PdfPageSpec p = PdfTextPage({"Black text"}, 300, 200);
  // A red and a mid-grey rectangle, 50 by 40 points, whose centres are sampled below.
  p.rects = {{100, 100, 50, 40, 1, 0, 0}, {200, 100, 50, 40, 0.5, 0.5, 0.5}};
  Doc d(PdfDocument({p}));
  for (PdfColour colour : {PDFR_MONO, PDFR_GREY, PDFR_COLOUR}) {
    SCOPED_TRACE(colour);
    // 300 points at 101 dpi is 420.8, hence 421 pixels; 200 points at 97 dpi is 269.4, hence 269.
    const PdfPageLayout l = Layout(d, 0, 101, 97, nullptr, colour);  // odd sizes: 421 x 269
    ASSERT_EQ(l.width, 421u);
    std::vector<uint8_t> whole, band, joined;
    std::string why;
    ASSERT_TRUE(pdfr_RenderBand(d.doc.get(), l, 0, l.height, &whole, &why)) << why;
    ASSERT_EQ(whole.size(), size_t(l.bytesPerLine) * l.height);
    // Bands of 50 rows; 269 = 5 x 50 + 19, so the last band has 19 rows.
    for (uint32_t y = 0; y < l.height; y += 50) {
      ASSERT_TRUE(pdfr_RenderBand(d.doc.get(), l, y, std::min(50u, l.height - y), &band, &why)) << why;
      joined.insert(joined.end(), band.begin(), band.end());
    }
    // Bands laid end to end must equal the one-pass render byte for byte, so banding adds no seam.
    EXPECT_TRUE(joined == whole) << "bands differ from the whole page";
    // the middle of the red and the grey rectangle
    const uint32_t ry = uint32_t(120 * 97 / 72.0), rx = uint32_t(125 * 101 / 72.0), gx = uint32_t(225 * 101 / 72.0);
    const uint8_t* red = &whole[size_t(ry) * l.bytesPerLine + 3 * rx];
    const uint8_t* grey = &whole[size_t(ry) * l.bytesPerLine + 3 * gx];
    switch (colour) {
      case PDFR_COLOUR:
        EXPECT_EQ(red[0], 255);
        EXPECT_EQ(red[1], 0);
        EXPECT_EQ(red[2], 0);
        EXPECT_NEAR(grey[0], 128, 2);
        break;
      case PDFR_GREY:
        EXPECT_TRUE(red[0] == red[1] && red[1] == red[2]);
        // About 76 is 0.299 x 255, the usual weight of red in luminance.
        EXPECT_NEAR(red[0], 76, 3);  // red as grey
        EXPECT_NEAR(grey[0], 128, 2);
        break;
      case PDFR_MONO: {
        EXPECT_TRUE(Black(whole, l, rx, ry));         // red is dark
        EXPECT_FALSE(Black(whole, l, 10, 10));        // paper
        // The bottom right pixel, 420, is the last one on the row.
        EXPECT_FALSE(Black(whole, l, 420, l.height - 1));
        // the bits past the last pixel of a row are white
        for (uint32_t y = 0; y < l.height; ++y) EXPECT_EQ(whole[size_t(y) * l.bytesPerLine + 52] & 0x7F, 0x7F);
        break;
      }
    }
  }
}

TEST(PdfRender, TextRunsInReadingOrderInDevicePixels) {
  PdfPageSpec p = PdfTextPage({"Hello world from trevn", "Second line"});
  p.text.push_back({300, 72 + 32, 11, "right"});
  p.text.push_back({72, 72 + 32, 11, "Third"});
  Doc d(PdfDocument({p}));
  const PdfPageLayout l = Layout(d, 0, 204, 196, nullptr, PDFR_MONO);
  std::vector<PdfTextRun> runs;
  std::string why;
  ASSERT_TRUE(pdfr_PageText(d.doc.get(), l, &runs, &why)) << why;
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, u"Hello world from trevn");
  EXPECT_EQ(runs[1].text, u"Second line");
  // The third run is only required to contain "Third", so text joined to it on that line still
  // passes.
  EXPECT_NE(runs[2].text.find(u"Third"), std::u16string::npos);
  // x at 72 points is 204 pixels; the first line's top a little above its baseline at 72 points
  EXPECT_NEAR(runs[0].x, 204, 3);
  // The baseline at 1 inch is 196 pixels; an 11-point font is 29.9 pixels tall at 196 dpi, so the
  // top is near 166, with 12 pixels of slack.
  EXPECT_NEAR(runs[0].y, 196 - 11 * 196 / 72.0, 12);
  // The lines are expected 16 points apart, 43.6 pixels at 196 dpi.
  EXPECT_NEAR(runs[1].y - runs[0].y, 16 * 196 / 72.0, 3);
  // The added line lies below the second line, so its run has a larger y.
  EXPECT_LT(runs[1].y, runs[2].y);
}

TEST(PdfRender, DocumentsAndPagesItRefuses) {
  std::string why;
  const std::string notPdf = "hello";
  EXPECT_FALSE(pdfr_Open(reinterpret_cast<const uint8_t*>(notPdf.data()), notPdf.size(), &why));
  EXPECT_EQ(why, "not a PDF document");
  // A catalog with no page tree opens to nothing; only a non-empty reason is required.
  const std::string noPages = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  EXPECT_FALSE(pdfr_Open(reinterpret_cast<const uint8_t*>(noPages.data()), noPages.size(), &why));
  EXPECT_FALSE(why.empty());

  // 200 inches square at 300 dpi: more than an A0 sheet at 1200 dpi a side
  Doc big(PdfDocument({PdfTextPage({"big"}, 14400, 14400)}));
  PdfLayoutOptions o;
  o.xdpi = o.ydpi = 300;
  PdfPageLayout l;
  EXPECT_FALSE(pdfr_Layout(big.doc.get(), 0, o, UINT64_MAX, &l, &why));
  EXPECT_EQ(why, "page 1 is too large: 14400 x 14400 points at 300 x 300 dpi is more than 56173 pixels a side");
  // a page larger than the page memory
  Doc a4(PdfDocument({PdfTextPage({"a4"})}));
  o.xdpi = o.ydpi = 600;
  // 50u << 20 is 52428800 bytes. A4 at 600 dpi is 4961 x 7016 pixels; at three bytes each that is
  // 104419128 bytes, which the message gives as 99 MiB.
  EXPECT_FALSE(pdfr_Layout(a4.doc.get(), 0, o, 50u << 20, &l, &why));
  EXPECT_EQ(why, "page 1 is too large: 4961 x 7016 pixels take 99 MiB, more than the server's page memory (50 MiB)");
  // The document has one page, so index 1 does not exist.
  EXPECT_FALSE(pdfr_Layout(a4.doc.get(), 1, o, UINT64_MAX, &l, &why));  // no such page
}

// Pages whose images claim far more pixels than the page has are refused before a pixel of
// them is decoded, wherever the image sits; a page over its time is refused as well. The
// refusal holds for every later band of the page; reading the text never decodes an image.
TEST(PdfRender, PagesThatCostTooMuchAreRefused) {
  // Claims 10^12 pixels over only a few bytes of data, so a refusal can only come from the claimed
  // size.
  const std::string huge = "/Type /XObject /Subtype /Image /Width 1000000 /Height 1000000";
  // Draws Im1 scaled to 500 x 700 points with its corner at 40, 60.
  const std::string drawn = "q 500 0 0 700 40 60 cm /Im1 Do Q";
  const std::string hugeMessage =
      "page 1 is refused: an image claims 1000000 x 1000000 pixels, more than the 67108864 pixels a page of 595 x 842 "
      "pixels may draw";
  std::string rects;
  // Forty filled 10-point squares in a row, giving the "no time" case rendering work to time.
  for (int i = 0; i < 40; ++i) rects += std::to_string(10 + i * 12) + " 100 10 10 re f\n";
  struct Case {
    const char* name;
    std::string doc;
    PdfPageLimits limits;
    std::string why;  // empty: the page renders
  } cases[] = {
      {"image", PdfXObjectPage(drawn, "/Im1 5 0 R", {PdfStream(huge + " /BitsPerComponent 8 /ColorSpace /DeviceGray", "xxxx")}), {}, hugeMessage},
      {"image in a form in a form",
       PdfXObjectPage("/Fm1 Do", "/Fm1 5 0 R",
                       {PdfStream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /XObject << /Fm2 6 0 R >> >>",
                               "/Fm2 Do"),
                        PdfStream("/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /XObject << /Im1 7 0 R >> >>",
                               drawn),
                        PdfStream(huge + " /BitsPerComponent 8 /ColorSpace /DeviceRGB", "xxxx")}),
       {},
       hugeMessage},
      {"inline image", PdfXObjectPage("q 500 0 0 700 40 60 cm BI /W 1000000 /H 1000000 /CS /G /BPC 8 ID xxxx EI Q", "", {}),
       {}, hugeMessage},
      {"image mask", PdfXObjectPage(drawn, "/Im1 5 0 R", {PdfStream(huge + " /ImageMask true /BitsPerComponent 1", "xx")}), {},
       hugeMessage},
      {"soft mask",
       PdfXObjectPage(drawn, "/Im1 5 0 R",
                       {PdfStream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                               "/SMask 6 0 R",
                               "abcd"),
                        PdfStream(huge + " /BitsPerComponent 8 /ColorSpace /DeviceGray", "xxxx")}),
       {},
       hugeMessage},
      {"image within the limits",
       PdfXObjectPage(drawn, "/Im1 5 0 R",
                       {PdfStream("/Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                               std::string(10000, '\0'))}),
       {},
       ""},
      {"image over lowered limits",
       PdfXObjectPage(drawn, "/Im1 5 0 R",
                       {PdfStream("/Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                               std::string(10000, '\0'))}),
       {0, 9999, 60000},
       "page 1 is refused: an image claims 100 x 100 pixels, more than the 9999 pixels a page of 595 x 842 pixels may "
       "draw"},
      {"no time", PdfXObjectPage(rects, "", {}), {64, 1 << 20, 0},
       "page 1 is refused: reading and rendering it took more than 0 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d(c.doc);
    PdfLayoutOptions o;
    // At 72 dpi pixels equal points, so the page is the 595 x 842 pixels of the messages.
    o.xdpi = o.ydpi = 72;
    o.colour = PDFR_MONO;
    o.limits = c.limits;
    PdfPageLayout l;
    std::string why;
    // Layout succeeds in every case; refusals come only from rendering.
    ASSERT_TRUE(pdfr_Layout(d.doc.get(), 0, o, UINT64_MAX, &l, &why)) << why;
    std::vector<PdfTextRun> runs;
    // Reading text must succeed exactly when the case allows more than 0 ms of work, huge images
    // or not.
    EXPECT_EQ(pdfr_PageText(d.doc.get(), l, &runs, &why), c.limits.workMs > 0) << why;
    std::vector<uint8_t> band;
    if (c.why.empty()) {
      ASSERT_TRUE(pdfr_RenderBand(d.doc.get(), l, 0, l.height, &band, &why)) << why;
      // 300, 400 lies inside the image's 500 x 700 placement; its all-zero grey samples draw
      // black.
      EXPECT_TRUE(Black(band, l, 300, 400));  // the image's black pixels
      continue;
    }
    // Cleared so that each refusal must write its own message.
    why.clear();
    EXPECT_FALSE(pdfr_RenderBand(d.doc.get(), l, 0, 100, &band, &why));
    EXPECT_EQ(why, c.why);
    why.clear();
    // A later band from row 100 must be refused with the same message.
    EXPECT_FALSE(pdfr_RenderBand(d.doc.get(), l, 100, 100, &band, &why));
    EXPECT_EQ(why, c.why);
  }
}

// The seed corpus of the renderer's fuzz target is these documents; TREVN_WRITE_SEEDS=1
// writes them into fuzz/corpus/pdfrender.
TEST(PdfRender, FuzzSeedCorpusIsMadeHere) {
  PdfPageSpec rotated = PdfTextPage({"turned page"});
  rotated.rotate = 270;
  PdfPageSpec shapes = PdfTextPage({"colour"}, 300, 200);
  shapes.rects = {{20, 20, 100, 60, 1, 0, 0}, {150, 20, 100, 60, 0.2, 0.6, 0.9}};
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"text2.pdf", PdfDocument({PdfTextPage({"Hello world", "Second line"}), PdfTextPage({"Page two"})})},
      {"landscape.pdf", PdfDocument({PdfTextPage({"wide"}, 841.8898, 595.2756), rotated})},
      {"shapes.pdf", PdfDocument({shapes})},
      {"tiny.pdf", PdfDocument({PdfTextPage({}, 3, 2)})},
      {"hugeimage.pdf",
       PdfXObjectPage("q 500 0 0 700 40 60 cm /Im1 Do Q BI /W 100000 /H 9 /CS /G /BPC 8 ID xx EI", "/Im1 5 0 R",
                      {PdfStream("/Type /XObject /Subtype /Image /Width 1000000 /Height 1000000 /BitsPerComponent 8 "
                                 "/ColorSpace /DeviceGray",
                                 "xxxx")})},
  };
  const std::string dir = std::string(TREVN_TESTS_DIR) + "/../fuzz/corpus/pdfrender/";
  // Any value of the variable writes the seeds; without it, the stored files must already match.
  const bool write = std::getenv("TREVN_WRITE_SEEDS") != nullptr;
  for (const auto& [name, bytes] : seeds) {
    if (write) WriteBytes(dir + name, bytes.data(), bytes.size());
    const std::vector<uint8_t> have = ReadBytes(dir + name);
    // The corpus on disk must equal what is made now, so a change to the document maker shows here
    // until the seeds are written again.
    EXPECT_EQ(std::string(have.begin(), have.end()), bytes) << name;
    // Each seed must also open; Doc records a failure with its reason.
    Doc d(bytes);
  }
}
