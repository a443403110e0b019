#include "render/pdfrender.h"

#include <Error.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/str.h"
#include "platform/clock.h"

namespace {

// Poppler's own messages about damaged files would go to standard error, where a CUPS
// backend's lines are read as its status: the reasons the calls below give are enough.
void Quiet(ErrorCategory, Goffset, const char*) {}

// The cost of the page being worked on: the rendering time of the calls so far, and why it
// was refused once it passed a limit.
struct PageWork {
  int index = -1;
  PdfPageLimits limits;
  uint32_t sheetW = 0, sheetH = 0;
  int64_t spentMs = 0;
  uint32_t callStart = 0;
  std::string refused;  // empty while the page is within its limits

  int64_t Elapsed() const { return spentMs + int64_t(uint32_t(clk_TickMs() - callStart)); }
  // Poppler asks between operators of the page's contents whether to stop.
  static bool Abort(void* self) {
    PageWork* w = static_cast<PageWork*>(self);
    if (w->refused.empty() && w->Elapsed() >= w->limits.workMs) {
      const int64_t ms = w->limits.workMs;
      w->refused = "page " + std::to_string(w->index + 1) + " is refused: reading and rendering it took more than " +
                   (ms >= 1000 && ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms");
    }
    return !w->refused.empty();
  }
  static bool DrawAnnot(Annot*, void* self) { return static_cast<PageWork*>(self)->refused.empty(); }
  // False, with the page refused, for an image that claims more pixels than the page may draw.
  bool ImageFits(int width, int height) {
    if (!refused.empty()) return false;
    const uint64_t sheet = uint64_t(sheetW) * sheetH;
    const uint64_t most = std::max(limits.imagePixelsAtLeast,
                                   sheet > UINT64_MAX / std::max<uint64_t>(limits.imagePixelsPerSheetPixel, 1)
                                       ? UINT64_MAX
                                       : sheet * limits.imagePixelsPerSheetPixel);
    const uint64_t claimed = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    if (claimed <= most) return true;
    refused = "page " + std::to_string(index + 1) + " is refused: an image claims " + std::to_string(width) + " x " +
              std::to_string(height) + " pixels, more than the " + std::to_string(most) + " pixels a page of " +
              std::to_string(sheetW) + " x " + std::to_string(sheetH) + " pixels may draw";
    return false;
  }
};

// The rendering device, drawing no image that claims more than the page may cost.
class BoundedSplash : public SplashOutputDev {
 public:
  BoundedSplash(SplashColorMode mode, SplashColorPtr paper, PageWork* work)
      : SplashOutputDev(mode, 4, false, paper, true, splashThinLineDefault), work_(work) {}

  void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert, bool interpolate,
                     bool inlineImg) override {
    if (work_->ImageFits(width, height))
      SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate, inlineImg);
  }
  void setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                                bool inlineImg, double* baseMatrix) override {
    // the mask is set and unset in pairs: a mask never set is never unset
    maskSkipped_ = !work_->ImageFits(width, height);
    if (!maskSkipped_)
      SplashOutputDev::setSoftMaskFromImageMask(state, ref, str, width, height, invert, inlineImg, baseMatrix);
  }
  void unsetSoftMaskFromImageMask(GfxState* state, double* baseMatrix) override {
    if (!maskSkipped_) SplashOutputDev::unsetSoftMaskFromImageMask(state, baseMatrix);
    maskSkipped_ = false;
  }
  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                 bool interpolate, const int* maskColors, bool inlineImg) override {
    if (work_->ImageFits(width, height))
      SplashOutputDev::drawImage(state, ref, str, width, height, colorMap, interpolate, maskColors, inlineImg);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height, GfxImageColorMap* colorMap,
                       bool interpolate, Stream* maskStr, int maskWidth, int maskHeight, bool maskInvert,
                       bool maskInterpolate) override {
    if (work_->ImageFits(width, height) && work_->ImageFits(maskWidth, maskHeight))
      SplashOutputDev::drawMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth,
                                       maskHeight, maskInvert, maskInterpolate);
  }
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                           GfxImageColorMap* colorMap, bool interpolate, Stream* maskStr, int maskWidth,
                           int maskHeight, GfxImageColorMap* maskColorMap, bool maskInterpolate) override {
    if (work_->ImageFits(width, height) && work_->ImageFits(maskWidth, maskHeight))
      SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, colorMap, interpolate, maskStr, maskWidth,
                                           maskHeight, maskColorMap, maskInterpolate);
  }

 private:
  PageWork* work_;
  bool maskSkipped_ = false;
};

// The text device reads no image: the base device would read the data of an inline image
// pixel by pixel, as many as it claims.
class TextOnly : public TextOutputDev {
 public:
  TextOnly() : TextOutputDev(nullptr, false, 0, false, false) {}
  void drawImageMask(GfxState*, Object*, Stream*, int, int, bool, bool, bool) override {}
  void setSoftMaskFromImageMask(GfxState*, Object*, Stream*, int, int, bool, bool, double*) override {}
  void drawImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, const int*, bool) override {}
  void drawMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int, bool,
                       bool) override {}
  void drawSoftMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int,
                           GfxImageColorMap*, bool) override {}
};

}  // namespace

struct PdfDoc {
  GlobalParamsIniter params{Quiet};  // poppler's settings, while a document is open
  std::unique_ptr<PDFDoc> doc;
  mutable PageWork work;

  Page* GetPage(int index) const {
    if (index < 0 || index >= doc->getNumPages()) return nullptr;
    return doc->getPage(index + 1);
  }
  // The page's cost from its layout on; a page worked on without a layout counts from its
  // first call.
  PageWork* Work(const PdfPageLayout& l) const {
    if (work.index != l.index) Restart(l);
    work.callStart = clk_TickMs();
    return &work;
  }
  void Restart(const PdfPageLayout& l) const {
    work = PageWork{};
    work.index = l.index;
    work.limits = l.limits;
    work.sheetW = l.width;
    work.sheetH = l.height;
  }
  void EndCall() const { work.spentMs = work.Elapsed(); }
};

void PdfDocClose::operator()(PdfDoc* d) const { delete d; }

namespace {

// Within this many points a page counts as the size of the form.
constexpr double kSameSizePt = 2.0;

uint32_t Pixels(double points, double dpi) { return uint32_t(std::floor(points * dpi / 72.0 + 0.5)); }

// The page's size as displayed (its rotation applied), in points.
bool PageSize(Page* p, double* w, double* h) {
  const PDFRectangle* r = p->getCropBox();
  *w = r->x2 - r->x1;
  *h = r->y2 - r->y1;
  if (p->getRotate() == 90 || p->getRotate() == 270) std::swap(*w, *h);
  return std::isfinite(*w) && std::isfinite(*h) && *w >= 1 && *h >= 1;
}

}  // namespace

const std::vector<PdfForm>& pdfr_Forms() {
  // ISO sizes in millimetres and US sizes in inches, as points; the fax forms are 1728
  // pixels wide at 204 dpi (the width of a fax line) and as long as A4 or Letter.
  static const std::vector<PdfForm> forms = {
      {"A4", 595.2756, 841.8898},      {"Letter", 612, 792},         {"Legal", 612, 1008},
      {"A3", 841.8898, 1190.5512},     {"A5", 419.5276, 595.2756},   {"FaxA4", 1728 * 72.0 / 204, 841.8898},
      {"FaxLetter", 1728 * 72.0 / 204, 792},
  };
  return forms;
}

const PdfForm* pdfr_FindForm(std::string_view name) {
  const std::u16string n = str_FromUtf8(name);
  for (const PdfForm& f : pdfr_Forms())
    if (str_CompareNoCase(n, str_FromUtf8(f.name)) == 0) return &f;
  return nullptr;
}

PdfDocPtr pdfr_Open(const uint8_t* data, size_t size, std::string* why) {
  if (size > size_t(INT_MAX)) {
    *why = "the document is larger than 2 GiB";
    return nullptr;
  }
  if (size < 5 || std::memcmp(data, "%PDF", 4) != 0) {
    *why = "not a PDF document";
    return nullptr;
  }
  PdfDocPtr d(new PdfDoc);
  if (size >= 10) {
    // the stream reads the caller's bytes in place; the document owns the stream
    auto* stream = new MemStream(reinterpret_cast<const char*>(data), 0, Goffset(size), Object(objNull));
    d->doc = std::make_unique<PDFDoc>(stream, GooString(""), GooString(""));
  }
  if (!d->doc || (!d->doc->isOk() && d->doc->getErrorCode() != errEncrypted)) {
    *why = "the PDF document cannot be read";
    return nullptr;
  }
  if (!d->doc->isOk()) {
    *why = "the PDF document is protected by a password";
    return nullptr;
  }
  if (d->doc->getNumPages() < 1) {
    *why = "the PDF document has no pages";
    return nullptr;
  }
  return d;
}

int pdfr_PageCount(const PdfDoc* doc) { return doc ? doc->doc->getNumPages() : 0; }

bool pdfr_Layout(const PdfDoc* doc, int index, const PdfLayoutOptions& opt, uint64_t maxPageBytes,
                 PdfPageLayout* l, std::string* why) {
  const std::string page = "page " + std::to_string(index + 1);
  Page* p = doc ? doc->GetPage(index) : nullptr;
  double w, h;
  if (!p || !PageSize(p, &w, &h)) {
    *why = page + " is damaged: it has no page object or no size";
    return false;
  }
  if (opt.xdpi <= 0 || opt.ydpi <= 0) {
    *why = "no resolution";
    return false;
  }
  *l = PdfPageLayout{};
  l->index = index;
  l->colour = opt.colour;
  l->xdpi = opt.xdpi;
  l->ydpi = opt.ydpi;
  l->landscape = w > h;
  double sheetW = w, sheetH = h;
  if (opt.form) {
    // a landscape page goes on the form turned round
    sheetW = l->landscape ? opt.form->heightPt : opt.form->widthPt;
    sheetH = l->landscape ? opt.form->widthPt : opt.form->heightPt;
  }
  const double maxSidePt = double(PDFR_MAX_SIDE) * 72.0 / std::min(opt.xdpi, opt.ydpi);
  if (sheetW > maxSidePt || sheetH > maxSidePt) {
    *why = page + " is too large: " + std::to_string(int64_t(sheetW)) + " x " + std::to_string(int64_t(sheetH)) +
           " points at " + std::to_string(opt.xdpi) + " x " + std::to_string(opt.ydpi) + " dpi is more than " +
           std::to_string(PDFR_MAX_SIDE) + " pixels a side";
    return false;
  }
  l->width = std::max(1u, Pixels(sheetW, opt.xdpi));
  l->height = std::max(1u, Pixels(sheetH, opt.ydpi));
  l->bytesPerLine = opt.colour == PDFR_MONO ? (l->width + 7) / 8 : 3 * l->width;
  const uint64_t bytes = uint64_t(l->bytesPerLine) * l->height;
  if (bytes > maxPageBytes) {
    *why = page + " is too large: " + std::to_string(l->width) + " x " + std::to_string(l->height) + " pixels take " +
           std::to_string(bytes >> 20) + " MiB, more than the server's page memory (" +
           std::to_string(maxPageBytes >> 20) + " MiB)";
    return false;
  }
  // the same scale both ways: a page that is not the form's size is fitted into it, centred
  double scale = 1.0;
  if (opt.form && (std::fabs(w - sheetW) > kSameSizePt || std::fabs(h - sheetH) > kSameSizePt))
    scale = std::min(sheetW / w, sheetH / h);
  l->xres = opt.xdpi * scale;
  l->yres = opt.ydpi * scale;
  l->imageW = std::min(l->width, std::max(1u, Pixels(w, l->xres)));
  l->imageH = std::min(l->height, std::max(1u, Pixels(h, l->yres)));
  l->imageX = (l->width - l->imageW) / 2;
  l->imageY = (l->height - l->imageH) / 2;
  l->limits = opt.limits;
  doc->Restart(*l);
  return true;
}

uint32_t pdfr_BandRows(const PdfPageLayout& l, uint64_t budgetBytes) {
  // poppler's bitmap (with its alpha byte), its copy and the rows made from it
  const uint64_t perRow = uint64_t(l.width) * (l.colour == PDFR_COLOUR ? 10 : 6) + 1;
  uint64_t rows = budgetBytes / perRow;
  rows = std::max<uint64_t>(rows, 16);
  return uint32_t(std::min<uint64_t>(rows, l.height));
}

bool pdfr_RenderBand(const PdfDoc* doc, const PdfPageLayout& l, uint32_t y, uint32_t rows,
                     std::vector<uint8_t>* out, std::string* why) {
  const std::string page = "page " + std::to_string(l.index + 1);
  if (y >= l.height || rows == 0 || rows > l.height - y) {
    *why = page + ": rows outside the page";
    return false;
  }
  out->assign(size_t(rows) * l.bytesPerLine, l.colour == PDFR_MONO ? 0xFF : 0xFF);
  // the rows of the band that the page's image covers
  const uint32_t from = std::max(y, l.imageY), to = std::min(y + rows, l.imageY + l.imageH);
  if (from >= to) return true;
  Page* p = doc ? doc->GetPage(l.index) : nullptr;
  if (!p) {
    *why = page + " is damaged: it has no page object";
    return false;
  }
  PageWork* work = doc->Work(l);
  if (!work->refused.empty()) {
    *why = work->refused;
    return false;
  }
  SplashColor paper = {0xFF, 0xFF, 0xFF};
  BoundedSplash dev(l.colour == PDFR_COLOUR ? splashModeRGB8 : splashModeMono8, paper, work);
  // 1-bit rows keep no grey edges of glyphs: glyphs drawn without them cost less and threshold
  // to the same shapes
  dev.setFontAntialias(l.colour != PDFR_MONO);
  dev.setVectorAntialias(true);
  dev.setFreeTypeHinting(false, false);
  dev.startDoc(doc->doc.get());
  doc->doc->displayPageSlice(&dev, l.index + 1, l.xres, l.yres, 0, false, true, false, 0, int(from - l.imageY),
                             int(l.imageW), int(to - from), PageWork::Abort, work, PageWork::DrawAnnot, work, true);
  doc->EndCall();
  if (!work->refused.empty()) {
    *why = work->refused;
    return false;
  }
  SplashBitmap* img = dev.getBitmap();
  if (!img || img->getWidth() != int(l.imageW) || img->getHeight() != int(to - from)) {
    *why = page + " cannot be rendered";
    return false;
  }
  const uint8_t* src = img->getDataPtr();
  const size_t srcStride = size_t(img->getRowSize());
  for (uint32_t row = from; row < to; ++row) {
    const uint8_t* s = src + size_t(row - from) * srcStride;
    uint8_t* d = out->data() + size_t(row - y) * l.bytesPerLine;
    switch (l.colour) {
      case PDFR_COLOUR:
        std::memcpy(d + 3 * size_t(l.imageX), s, 3 * size_t(l.imageW));
        break;
      case PDFR_GREY:
        for (uint32_t x = 0; x < l.imageW; ++x) {
          uint8_t* px = d + 3 * size_t(l.imageX + x);
          px[0] = px[1] = px[2] = s[x];
        }
        break;
      case PDFR_MONO: {
        // single pixels up to a byte boundary and after the last whole byte; whole bytes of
        // eight pixels between
        uint32_t x = 0;
        auto single = [&](uint32_t px) {
          const uint32_t at = l.imageX + px;
          if (s[px] < PDFR_MONO_THRESHOLD) d[at / 8] &= uint8_t(~(0x80u >> (at % 8)));
        };
        for (; x < l.imageW && (l.imageX + x) % 8 != 0; ++x) single(x);
        for (; x + 8 <= l.imageW; x += 8) {
          unsigned bits = 0;
          for (uint32_t k = 0; k < 8; ++k) bits = (bits << 1) | (s[x + k] >= PDFR_MONO_THRESHOLD ? 1u : 0u);
          d[(l.imageX + x) / 8] = uint8_t(bits);
        }
        for (; x < l.imageW; ++x) single(x);
        break;
      }
    }
  }
  return true;
}

namespace {

// A line as poppler reads it: its words, its box in points of the displayed page and the
// direction it runs in (0 left to right, 1 top to bottom, 2 right to left, 3 bottom to top).
struct TextPart {
  std::u16string text;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0, size = 0;
  int rot = 0;
};

TextPart ReadLine(const TextLine* line) {
  TextPart part;
  bool first = true, spaceAfter = false;
  for (const TextWord* w = line->getWords(); w; w = w->getNext()) {
    double x0, y0, x1, y1;
    w->getBBox(&x0, &y0, &x1, &y1);
    if (first) {
      part.xMin = x0, part.yMin = y0, part.xMax = x1, part.yMax = y1;
      part.rot = w->getRotation();
    } else {
      part.xMin = std::min(part.xMin, x0), part.yMin = std::min(part.yMin, y0);
      part.xMax = std::max(part.xMax, x1), part.yMax = std::max(part.yMax, y1);
      if (spaceAfter) part.text += u' ';
    }
    part.size = std::max(part.size, w->getFontSize());
    first = false;
    const std::unique_ptr<GooString> t(w->getText());
    if (t) part.text += str_FromUtf8(std::string_view(t->c_str(), size_t(t->getLength())));
    spaceAfter = w->hasSpaceAfter();
  }
  return part;
}

// Whether next goes on along the same line as prev: the same direction, its middle across
// the line within prev's extent, and it begins where prev ends or further on.
bool SameLine(const TextPart& prev, const TextPart& next) {
  if (prev.rot != next.rot) return false;
  const double slack = 0.5 * std::max(prev.size, next.size);
  const bool across = prev.rot % 2 == 0;
  const double mid = across ? (next.yMin + next.yMax) / 2 : (next.xMin + next.xMax) / 2;
  if (across ? (mid < prev.yMin || mid > prev.yMax) : (mid < prev.xMin || mid > prev.xMax)) return false;
  switch (prev.rot) {
    case 0:
      return next.xMin >= prev.xMax - slack;
    case 1:
      return next.yMin >= prev.yMax - slack;
    case 2:
      return next.xMax <= prev.xMin + slack;
    default:
      return next.yMax <= prev.yMin + slack;
  }
}

}  // namespace

bool pdfr_PageText(const PdfDoc* doc, const PdfPageLayout& l, std::vector<PdfTextRun>* runs, std::string* why) {
  runs->clear();
  Page* p = doc ? doc->GetPage(l.index) : nullptr;
  if (!p) return true;
  PageWork* work = doc->Work(l);
  if (!work->refused.empty()) {
    *why = work->refused;
    return false;
  }
  // the words in poppler's reading order, in points from the top left corner of the
  // displayed page
  TextOnly dev;
  doc->doc->displayPageSlice(&dev, l.index + 1, 72, 72, 0, false, false, false, -1, -1, -1, -1, PageWork::Abort, work,
                             PageWork::DrawAnnot, work, true);
  doc->EndCall();
  const double sx = l.xres / 72.0, sy = l.yres / 72.0;
  TextPart last;
  for (const TextFlow* f = dev.getFlows(); f; f = f->getNext()) {
    for (const TextBlock* b = f->getBlocks(); b; b = b->getNext()) {
      for (const TextLine* line = b->getLines(); line; line = line->getNext()) {
        TextPart part = ReadLine(line);
        if (part.text.empty()) continue;
        if (!runs->empty() && SameLine(last, part)) {
          runs->back().text += u' ';
          runs->back().text += part.text;
        } else {
          PdfTextRun run;
          run.x = int32_t(std::floor(l.imageX + part.xMin * sx));
          run.y = int32_t(std::floor(l.imageY + part.yMin * sy));
          if (!runs->empty()) run.y = std::max(run.y, runs->back().y + 1);
          run.text = std::move(part.text);
          runs->push_back(std::move(run));
        }
        last = std::move(part);
      }
    }
  }
  if (!work->refused.empty()) {
    *why = work->refused;
    return false;
  }
  return true;
}
