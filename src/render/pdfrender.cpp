#include "render/pdfrender.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/str.h"

struct PdfDoc {
  std::unique_ptr<poppler::document> doc;
  // The page last asked for: laying out, reading the text and rendering the bands of one
  // page parse its objects once.
  mutable int pageIndex = -1;
  mutable std::unique_ptr<poppler::page> page;
};

void PdfDocClose::operator()(PdfDoc* d) const { delete d; }

namespace {

// Poppler's own messages about damaged files would go to standard error, where a CUPS
// backend's lines are read as its status: the reasons the calls below give are enough.
void Quiet(const std::string&, void*) {}

void SilencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(Quiet, nullptr); });
}

// Within this many points a page counts as the size of the form.
constexpr double kSameSizePt = 2.0;

uint32_t Pixels(double points, double dpi) { return uint32_t(std::floor(points * dpi / 72.0 + 0.5)); }

// The page's size as displayed (its rotation applied), in points.
bool PageSize(const poppler::page& p, double* w, double* h) {
  poppler::rectf r = p.page_rect(poppler::crop_box);
  *w = r.width();
  *h = r.height();
  if (p.orientation() == poppler::page::landscape || p.orientation() == poppler::page::seascape) std::swap(*w, *h);
  return std::isfinite(*w) && std::isfinite(*h) && *w >= 1 && *h >= 1;
}

poppler::page* MakePage(const PdfDoc* doc, int index) {
  if (!doc || index < 0 || index >= doc->doc->pages()) return nullptr;
  if (doc->pageIndex != index || !doc->page) {
    doc->page.reset(doc->doc->create_page(index));
    doc->pageIndex = index;
  }
  return doc->page.get();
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
  SilencePoppler();
  if (size > size_t(INT_MAX)) {
    *why = "the document is larger than 2 GiB";
    return nullptr;
  }
  if (size < 5 || std::memcmp(data, "%PDF", 4) != 0) {
    *why = "not a PDF document";
    return nullptr;
  }
  PdfDocPtr d(new PdfDoc);
  d->doc.reset(poppler::document::load_from_raw_data(reinterpret_cast<const char*>(data), int(size)));
  if (!d->doc) {
    *why = "the PDF document cannot be read";
    return nullptr;
  }
  if (d->doc->is_locked()) {
    *why = "the PDF document is protected by a password";
    return nullptr;
  }
  if (d->doc->pages() < 1) {
    *why = "the PDF document has no pages";
    return nullptr;
  }
  return d;
}

int pdfr_PageCount(const PdfDoc* doc) { return doc ? doc->doc->pages() : 0; }

bool pdfr_Layout(const PdfDoc* doc, int index, const PdfLayoutOptions& opt, uint64_t maxPageBytes,
                 PdfPageLayout* l, std::string* why) {
  const std::string page = "page " + std::to_string(index + 1);
  poppler::page* p = MakePage(doc, index);
  double w, h;
  if (!p || !PageSize(*p, &w, &h)) {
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
  poppler::page* p = MakePage(doc, l.index);
  if (!p) {
    *why = page + " is damaged: it has no page object";
    return false;
  }
  poppler::page_renderer r;
  r.set_image_format(l.colour == PDFR_COLOUR ? poppler::image::format_rgb24 : poppler::image::format_gray8);
  r.set_render_hint(poppler::page_renderer::antialiasing, true);
  // 1-bit rows keep no grey edges of glyphs: glyphs drawn without them cost less and threshold
  // to the same shapes
  r.set_render_hint(poppler::page_renderer::text_antialiasing, l.colour != PDFR_MONO);
  r.set_paper_color(0xFFFFFFFF);
  poppler::image img = r.render_page(p, l.xres, l.yres, 0, int(from - l.imageY), int(l.imageW), int(to - from));
  if (!img.is_valid() || img.width() != int(l.imageW) || img.height() != int(to - from)) {
    *why = page + " cannot be rendered";
    return false;
  }
  const char* src = img.const_data();
  const size_t srcStride = size_t(img.bytes_per_row());
  for (uint32_t row = from; row < to; ++row) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(src + size_t(row - from) * srcStride);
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

std::vector<PdfTextRun> pdfr_PageText(const PdfDoc* doc, const PdfPageLayout& l) {
  std::vector<PdfTextRun> runs;
  poppler::page* p = MakePage(doc, l.index);
  if (!p) return runs;
  // boxes are in points from the top left corner of the displayed page, in reading order
  const double sx = l.xres / 72.0, sy = l.yres / 72.0;
  double lineTop = 0, lineBottom = 0;
  bool spaceAfter = false;
  for (const poppler::text_box& b : p->text_list()) {
    const poppler::rectf r = b.bbox();
    const poppler::ustring t = b.text();
    if (t.empty()) continue;
    const double top = r.top(), bottom = r.bottom(), mid = (top + bottom) / 2;
    // a word whose middle lies within the current line's height continues the line
    const bool sameLine = !runs.empty() && mid >= lineTop && mid <= lineBottom;
    if (!sameLine) {
      PdfTextRun run;
      run.x = int32_t(std::floor(l.imageX + r.left() * sx));
      run.y = int32_t(std::floor(l.imageY + top * sy));
      runs.push_back(std::move(run));
      lineTop = top;
      lineBottom = bottom;
    } else if (spaceAfter) {
      runs.back().text += u' ';
    }
    runs.back().text.append(t.begin(), t.end());
    spaceAfter = b.has_space_after();
  }
  return runs;
}
