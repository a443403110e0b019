// PDF pages for the printing side: a document opened from its bytes with poppler (its
// Splash output device and its text device), each page laid out at the job's resolution
// (also unequal x and y) on its own size or fitted to a paper form, rendered band by band as
// the channel's rows, and its text as lines with their positions in device pixels. The work
// a page may cost is bounded: the pixels its images claim and the time spent on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The rows a page goes out as: 1-bit (1 = white, whole bytes per row) by the printing side's
// threshold on grey, 24-bit grey (R = G = B) or 24-bit colour (R, G, B).
enum PdfColour { PDFR_MONO = 0, PDFR_GREY = 1, PDFR_COLOUR = 2 };

// Grey values below this are black in 1-bit rows (as trevnprint --mono makes them).
constexpr unsigned PDFR_MONO_THRESHOLD = 128;
// The largest page side in pixels: an A0 sheet's long side at 1200 dpi, as for image files.
constexpr uint32_t PDFR_MAX_SIDE = 56173;

// A paper form: its name as the job gives it and the server shows it, its size in points
// (portrait).
struct PdfForm {
  const char* name;
  double widthPt, heightPt;
};
// The forms the printing side knows: A4, Letter, Legal, A3, A5 and the fax forms FaxA4 and
// FaxLetter (1728 pixels wide at 204 dpi). Found by name without regard to case; nullptr
// when unknown.
const PdfForm* pdfr_FindForm(std::string_view name);
const std::vector<PdfForm>& pdfr_Forms();

struct PdfDoc;
struct PdfDocClose {
  void operator()(PdfDoc* d) const;
};
using PdfDocPtr = std::unique_ptr<PdfDoc, PdfDocClose>;

// Opens a document from its bytes, which must outlive it. Null, with why, when poppler
// cannot read it (not a PDF, damaged beyond repair, protected by a password, no pages).
PdfDocPtr pdfr_Open(const uint8_t* data, size_t size, std::string* why);
int pdfr_PageCount(const PdfDoc* doc);

// What one page may cost. An image (also an inline one, a mask, one inside a form, a
// pattern or a glyph) may claim at most imagePixelsPerSheetPixel times the sheet's pixels,
// and never less than imagePixelsAtLeast: an image that claims more is never decoded. The
// page's text and bands together may take workMs of rendering time (waiting for the server
// does not count). A page over a bound is refused with the reason.
struct PdfPageLimits {
  uint64_t imagePixelsPerSheetPixel = 64;
  uint64_t imagePixelsAtLeast = uint64_t(64) << 20;
  int64_t workMs = 60 * 1000;
};

struct PdfLayoutOptions {
  int xdpi = 200, ydpi = 200;
  const PdfForm* form = nullptr;  // fit every page to this form; null: each page its own size
  PdfColour colour = PDFR_COLOUR;
  PdfPageLimits limits;
};

// Where a page lands on the sheet the server receives.
struct PdfPageLayout {
  int index = 0;
  uint32_t width = 0, height = 0;  // the sheet in pixels
  uint32_t bytesPerLine = 0;       // of the channel's rows: (width + 7) / 8 or 3 x width
  bool landscape = false;          // the sheet is wider than high
  double xres = 0, yres = 0;       // the page is rendered at these resolutions...
  uint32_t imageX = 0, imageY = 0, imageW = 0, imageH = 0;  // ...into this part of the sheet
  PdfColour colour = PDFR_COLOUR;
  int xdpi = 0, ydpi = 0;
  PdfPageLimits limits;
};

// Lays out page index (from 0) and starts the count of its rendering time. False, with why,
// for a page that cannot be made or has no size, or whose sheet has a side of more than
// PDFR_MAX_SIDE pixels or more bytes than maxPageBytes.
bool pdfr_Layout(const PdfDoc* doc, int index, const PdfLayoutOptions& opt, uint64_t maxPageBytes,
                 PdfPageLayout* layout, std::string* why);

// Renders rows y to y + rows - 1 of a laid-out sheet into out (rows x bytesPerLine bytes).
// False, with why, when poppler cannot render the page or the page passes its limits.
bool pdfr_RenderBand(const PdfDoc* doc, const PdfPageLayout& layout, uint32_t y, uint32_t rows,
                     std::vector<uint8_t>* out, std::string* why);

// One line of the page's text in reading order, in whatever direction the page or its text
// runs: its words joined by the blanks between them, and parts of the line that poppler
// reads apart (columns, table cells) joined by a blank; x and y of its top left corner in
// pixels of the sheet. Each line's y is larger than the one before it (lines that lie at
// the same height or higher up are moved down by a pixel), so that a reader that starts a
// new line whenever y grows sees every line as its own.
struct PdfTextRun {
  int32_t x = 0, y = 0;
  std::u16string text;
};
// The page's lines; false, with why, when the page passes its limits (the lines read so far
// are kept).
bool pdfr_PageText(const PdfDoc* doc, const PdfPageLayout& layout, std::vector<PdfTextRun>* runs, std::string* why);

// Rows per band for a sheet: bands of at most about budgetBytes of rendering memory (at
// least 16 rows, at most the sheet).
uint32_t pdfr_BandRows(const PdfPageLayout& layout, uint64_t budgetBytes);
