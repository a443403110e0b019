/*
 * Prints each saved page again on up to REDIRECT_TARGETS spool queues named in the printer's
 * printerredirection.ini. printer_StartDoc reads the table and opens one SpoolJob for each enabled
 * target. printer_PrintPage lays the page out on each target's paper and sends it as PWG raster
 * rows or as a PNG file. printer_EndDoc then closes or cancels every open job. The three share
 * g_redirect and must run in that order within one job; redirect_JobHooks ties them to the job's
 * start, each saved page and the job's end.
 */
#include "delivery/redirect.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "output/pngwriter.h"
#include "platform/cups.h"
#include "platform/fs.h"
#include "settings/ini.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "settings/printers.h"

namespace {

constexpr const char16_t* kFile = u"printerredirection.ini";
constexpr const char16_t* kMain = u"printerredirection";

// jobs[i] is non-null only while target i takes the job; bHasTable tells printer_PrintPage that
// this job's table was read.
struct RedirectJob {
  RedirectTable table{};
  bool bHasTable = false;
  std::unique_ptr<SpoolJob> jobs[REDIRECT_TARGETS];
};

RedirectJob g_redirect;

// Turns a zero-based index into a one-based section name: 0 gives printer_1.
std::u16string SectionOf(int i) { return u"printer_" + str_FromUtf8(std::to_string(i + 1)); }

// Where a page lands on a target's paper, in the target's pixels.
struct PageLayout {
  uint32_t dwWidth, dwHeight;  // the raster sent: the paper, or the page alone when the paper is not known
  int32_t nXDpi, nYDpi;
  uint32_t dwLeft, dwTop;      // the printable area's origin
  uint32_t dwAreaWidth, dwAreaHeight;
  uint32_t dwDrawWidth, dwDrawHeight;  // the page's rectangle there
};

// There are 2540 hundredths of a millimetre in an inch, and adding 1270 rounds to the nearest
// pixel. A4's 21000 at 300 dpi gives (6300000 + 1270) / 2540 = 2480. Zero or negative lengths give
// 0.
uint32_t ToPixels(int64_t hundredthsOfMm, int32_t dpi) {
  return hundredthsOfMm > 0 ? uint32_t((hundredthsOfMm * dpi + 1270) / 2540) : 0;
}

PageLayout MakeLayout(const SpoolDestGeometry& g, const PageImage& p, bool fit) {
  PageLayout l{};
  // A page without a resolution counts as 300 dpi, and a target without one takes the page's
  // resolution.
  const int32_t px = p.nXDpi > 0 ? p.nXDpi : 300, py = p.nYDpi > 0 ? p.nYDpi : 300;
  l.nXDpi = g.nXDpi > 0 ? g.nXDpi : px;
  l.nYDpi = g.nYDpi > 0 ? g.nYDpi : py;
  if (g.nWidth > 0 && g.nLength > 0) {
    l.dwWidth = ToPixels(g.nWidth, l.nXDpi);
    l.dwHeight = ToPixels(g.nLength, l.nYDpi);
    // The origin is clamped to stay inside the raster, and each area side is kept at least 1
    // pixel.
    l.dwLeft = std::min(ToPixels(g.nLeft, l.nXDpi), l.dwWidth - 1);
    l.dwTop = std::min(ToPixels(g.nTop, l.nYDpi), l.dwHeight - 1);
    l.dwAreaWidth = std::max<int64_t>(int64_t(l.dwWidth) - l.dwLeft - ToPixels(g.nRight, l.nXDpi), 1);
    l.dwAreaHeight = std::max<int64_t>(int64_t(l.dwHeight) - l.dwTop - ToPixels(g.nBottom, l.nYDpi), 1);
  } else {
    // the paper is not known: the page's own size on paper is the printable area
    l.dwAreaWidth = std::max<uint32_t>(uint32_t(uint64_t(p.dwWidth) * l.nXDpi / px), 1);
    l.dwAreaHeight = std::max<uint32_t>(uint32_t(uint64_t(p.dwHeight) * l.nYDpi / py), 1);
    l.dwWidth = fit ? l.dwAreaWidth : p.dwWidth;
    l.dwHeight = fit ? l.dwAreaHeight : p.dwHeight;
  }
  // With fit, the page fills the area, each axis scaled on its own so the page's proportions may
  // change; without fit, it is drawn pixel for pixel from the area's origin.
  l.dwDrawWidth = fit ? l.dwAreaWidth : p.dwWidth;
  l.dwDrawHeight = fit ? l.dwAreaHeight : p.dwHeight;
  return l;
}

// Rows of the raster sent: white paper with the page drawn into its rectangle, each target
// pixel taking the nearest page pixel.
struct RowMaker {
  const PageImage* page;
  PageLayout l;
  uint32_t nKind;  // of the raster: 0, 2 or 3
  bool bBgr;       // a colour page's bytes are blue, green, red
  uint32_t dwStride;
  std::vector<uint32_t> xmap;  // raster column in the rectangle -> page column

  RowMaker(const PageImage* p, const PageLayout& layout, bool bgr) : page(p), l(layout), bBgr(bgr) {
    // Raster kind 0 is 1 bit a pixel, 2 is 8-bit grey and 3 is 24-bit colour; palette and colour
    // pages both become 3. A 2481-wide kind-0 row takes (2481 + 7) / 8 = 311 bytes.
    nKind = p->nKind == PAGE_BW ? 0u : p->nKind == PAGE_GREY ? 2u : 3u;
    dwStride = nKind == 0 ? (l.dwWidth + 7) / 8 : nKind == 2 ? l.dwWidth : l.dwWidth * 3;
    // Columns past the raster's right edge are dropped, so a page wider than the space left is
    // clipped rather than written beyond the row.
    const uint32_t cols = l.dwLeft < l.dwWidth ? std::min(l.dwDrawWidth, l.dwWidth - l.dwLeft) : 0;
    xmap.resize(cols);
    // Nearest pixel: for a 1000-column page drawn 2000 wide, raster column 3 maps to page column
    // 1.
    for (uint32_t x = 0; x < cols; ++x) xmap[x] = uint32_t(uint64_t(x) * p->dwWidth / l.dwDrawWidth);
  }

  void Row(uint32_t y, uint8_t* out) const {
    // Every row starts as white, and rows above or below the page's rectangle stay that way.
    std::memset(out, 0xFF, dwStride);
    if (y < l.dwTop || y - l.dwTop >= l.dwDrawHeight) return;
    const uint32_t sy = uint32_t(uint64_t(y - l.dwTop) * page->dwHeight / l.dwDrawHeight);
    const uint8_t* src = page->pPixels + size_t(sy) * page->dwStride;
    const uint32_t x0 = l.dwLeft;
    for (uint32_t x = 0; x < xmap.size(); ++x) {
      const uint32_t sx = xmap[x], dx = x0 + x;
      switch (page->nKind) {
        case PAGE_BW:
          // The white fill leaves every bit at 1, so only a page bit of 0 needs work: it clears
          // the matching raster bit.
          if (!((src[sx >> 3] >> (7 - (sx & 7))) & 1)) out[dx >> 3] &= uint8_t(~(0x80u >> (dx & 7)));
          break;
        case PAGE_GREY:
          out[dx] = src[sx];
          break;
        case PAGE_PALETTE: {
          const uint8_t i = src[sx];
          // The palette index is expanded through the page's three colour tables.
          out[dx * 3] = page->red[i];
          out[dx * 3 + 1] = page->green[i];
          out[dx * 3 + 2] = page->blue[i];
          break;
        }
        default: {
          const uint8_t* s = src + size_t(sx) * 3;
          // When bBgr is set, the first and third bytes swap so the raster is red, green, blue.
          out[dx * 3] = bBgr ? s[2] : s[0];
          out[dx * 3 + 1] = s[1];
          out[dx * 3 + 2] = bBgr ? s[0] : s[2];
        }
      }
    }
  }

  // Adapter for SpoolRaster's row callback; ctx must point to a RowMaker.
  static void Make(void* ctx, uint32_t y, uint8_t* out) { static_cast<const RowMaker*>(ctx)->Row(y, out); }
};

bool SendPage(SpoolJob& job, const RowMaker& rows, std::string* reason) {
  // PWG is streamed: the spooler asks for each row through RowMaker::Make, so the whole raster is
  // never held in memory. The const_cast only fits ctx's type, since Row does not change the
  // maker.
  if (job.Geometry().format == SPOOL_DOC_PWG) {
    SpoolRaster r;
    r.dwWidth = rows.l.dwWidth;
    r.dwHeight = rows.l.dwHeight;
    r.nXDpi = rows.l.nXDpi;
    r.nYDpi = rows.l.nYDpi;
    r.nKind = rows.nKind;
    r.makeRow = RowMaker::Make;
    r.ctx = const_cast<RowMaker*>(&rows);
    return job.SendRaster(r, reason);
  }
  // PNG: the whole raster in memory, then its file
  std::vector<uint8_t> pixels(size_t(rows.dwStride) * rows.l.dwHeight);
  for (uint32_t y = 0; y < rows.l.dwHeight; ++y) rows.Row(y, pixels.data() + size_t(y) * rows.dwStride);
  PageImage img{};
  img.dwWidth = rows.l.dwWidth;
  img.dwHeight = rows.l.dwHeight;
  img.dwStride = rows.dwStride;
  img.nKind = rows.nKind;
  img.nBitsPerSample = rows.nKind == 0 ? 1 : 8;
  img.nXDpi = rows.l.nXDpi;
  img.nYDpi = rows.l.nYDpi;
  img.pPixels = pixels.data();
  img.cbCapacity = pixels.size();
  // Identity colour tables, so a lookup of any 8-bit value gives that value back.
  for (int i = 0; i < 256; ++i) img.red[i] = img.green[i] = img.blue[i] = uint8_t(i);
  std::vector<uint8_t> png;
  if (!PNG_Encode(&img, &png)) {
    if (reason) *reason = "the page could not be coded as PNG";
    return false;
  }
  return job.SendPng(png.data(), png.size(), reason);
}

// Destroys every open job, cancelling it first when asked.
void ReleaseJobs(bool cancel) {
  for (int i = 0; i < REDIRECT_TARGETS; ++i) {
    if (!g_redirect.jobs[i]) continue;
    if (cancel) g_redirect.jobs[i]->Cancel();
    g_redirect.jobs[i].reset();
  }
}

}  // namespace

void printercfg_Clear(RedirectTarget* t) {
  // Defaults: no printer, one copy, fit on, and disabled.
  t->szPrinterName[0] = 0;
  t->nCopies = 1;
  t->bFit = 1;
  t->bEnable = 0;
}

void printercfg_Read(const char16_t* printerName, RedirectTable* table) {
  // Every entry is cleared first, so a missing path or file leaves all targets off.
  for (RedirectTarget& t : table->entries) printercfg_Clear(&t);
  const std::u16string path = cfg_GetSettingsPath(printerName, kFile);
  if (path.empty() || !fs_FileExists(path)) return;
  const IniFile ini = ini_Load(path);
  bool answered = false;
  const std::vector<SpoolQueue> queues = spool_ListQueues(&answered);
  const std::vector<OurPrinter> ours = prn_List(queues);
  for (int i = 0; i < REDIRECT_TARGETS; ++i) {
    RedirectTarget& t = table->entries[i];
    const std::u16string section = SectionOf(i);
    t.bEnable = ini_GetInt(ini, section, u"enable", 0);
    // fit and copies come from the main section, so every target gets the same values; copies are
    // held between 1 and REDIRECT_MAX_COPIES, so 0 gives 1.
    t.bFit = ini_GetInt(ini, kMain, u"fit", 1);
    const int32_t copies = ini_GetInt(ini, kMain, u"copies", 1);
    t.nCopies = copies >= REDIRECT_MAX_COPIES ? REDIRECT_MAX_COPIES : copies < 1 ? 1 : copies;
    str_Copy(t.szPrinterName, str_TrimView(ini_GetString(ini, section, u"name", u"")));
    if (!t.szPrinterName[0]) continue;
    for (const OurPrinter& p : ours) {
      // Names are compared without regard to case.
      if (str_CompareNoCase(p.strName, t.szPrinterName) != 0) continue;
      // a job cannot print into this printer itself
      log_Srv(u"printercfg: printer_%d (%s) is a printer of this system, dropped", i + 1, t.szPrinterName);
      printercfg_Clear(&t);
      break;
    }
  }
  // When the spooler gave no answer, the names are kept as read and are not checked against its
  // queues.
  if (!answered) {
    log_Srv(u"printercfg: bRet = 0");
    return;
  }
  for (int i = 0; i < REDIRECT_TARGETS; ++i) {
    RedirectTarget& t = table->entries[i];
    if (!t.szPrinterName[0]) continue;
    const SpoolQueue* found = nullptr;
    // A queue matches by its own name or by prn_NameOfQueue's name for it; when several match, the
    // last one is kept.
    for (const SpoolQueue& q : queues)
      if (str_CompareNoCase(q.strName, t.szPrinterName) == 0 ||
          str_CompareNoCase(prn_NameOfQueue(q.strName), t.szPrinterName) == 0)
        found = &q;
    if (!found) {
      log_Srv(u"printercfg: printer_%d (%s) does not exist, dropped", i + 1, t.szPrinterName);
      printercfg_Clear(&t);
    } else {
      str_Copy(t.szPrinterName, found->strName);  // the queue's own spelling
    }
  }
}

bool printercfg_Write(const char16_t* printerName, const RedirectTable& table) {
  const std::u16string path = cfg_GetSettingsPath(printerName, kFile);
  if (path.empty()) return false;
  // copies and fit are written from the first entry only, matching printercfg_Read, which gives
  // them to all targets from the main section.
  const RedirectTarget& first = table.entries[0];
  std::vector<IniEntry> e = {{kMain, u"copies", str_FromUtf8(std::to_string(first.nCopies))},
                             {kMain, u"fit", str_FromUtf8(std::to_string(first.bFit))}};
  for (int i = 0; i < REDIRECT_TARGETS; ++i) {
    const RedirectTarget& t = table.entries[i];
    e.push_back({SectionOf(i), u"enable", str_FromUtf8(std::to_string(t.bEnable))});
    e.push_back({SectionOf(i), u"name", t.szPrinterName});
  }
  IniWriteOptions opt;
  // The UTF-16LE option applies to new files.
  opt.newFileEncoding = INI_UTF16LE;
  return ini_WriteEntries(path, e, opt);
}

void printer_StartDoc() {
  // ReleaseJobs cancels any jobs a previous job left open.
  ReleaseJobs(true);  // left by a job that never ended
  // bHasTable stays false while redirection is off, which keeps printer_PrintPage from doing
  // anything.
  g_redirect.bHasTable = false;
  if (g_printercfg.bEnableBroadcast == 0) return;
  printercfg_Read(g_sheetdata.strPrinterName, &g_redirect.table);
  g_redirect.bHasTable = true;
  for (int i = 0; i < REDIRECT_TARGETS; ++i) {
    const RedirectTarget& t = g_redirect.table.entries[i];
    if (!t.bEnable || !t.szPrinterName[0]) continue;
    log_Srv(u"printer_StartDoc(i=%d, name=%s)", i, t.szPrinterName);
    auto job = std::make_unique<SpoolJob>();
    std::string reason;
    // A target that cannot be opened keeps a null slot, so later pages and printer_EndDoc skip it.
    if (!job->Open(t.szPrinterName, g_sheetdata.strSrcDocName, t.nCopies, &reason)) {
      // the target is left out of this job; the files are written all the same
      log_Srv(u"printer_StartDoc: i=%d, CreateDc(%s) failed", i, t.szPrinterName);
      log_Srv(u"printer_StartDoc: %s", reason);
      continue;
    }
    const SpoolDestGeometry& g = job->Geometry();
    log_Srv(u"printer_StartDoc(%d, %s)", i, t.szPrinterName);
    log_Srv(u"printer_StartDoc: job %d, %s, %d x %d dpi, paper %d x %d (1/100 mm)", job->JobId(),
            g.format == SPOOL_DOC_PWG ? "image/pwg-raster" : "image/png", g.nXDpi, g.nYDpi, g.nWidth, g.nLength);
    g_redirect.jobs[i] = std::move(job);
  }
}

void printer_PrintPage(const PrinterConfig* cfg, const PageImage* page, const char16_t* path) {
  // Nothing is sent once the job is cancelled or for a page without pixels or with a zero side.
  if (cfg->bEnableBroadcast == 0 || !g_redirect.bHasTable || g_trevnsrvdata.bPrintingCancelled || !page ||
      !page->pPixels || page->dwWidth == 0 || page->dwHeight == 0)
    return;
  // a BMP file's writer leaves a colour page's bytes as blue, green, red
  const bool bgr = page->nKind == PAGE_RGB && cfg->FileFormat == FF_BMP;
  for (int i = 0; i < REDIRECT_TARGETS; ++i) {
    SpoolJob* job = g_redirect.jobs[i].get();
    if (!job) continue;
    const RedirectTarget& t = g_redirect.table.entries[i];
    log_Srv(u"printer_PrintPage(i=%d, copies=%d)", i, t.nCopies);
    // The layout is made for each target because each has its own paper and resolution.
    const PageLayout l = MakeLayout(job->Geometry(), *page, t.bFit != 0);
    log_Srv(u"bfit=%d", t.bFit);
    log_Srv(u"printer dc size=(%d x %d pixels)", l.dwAreaWidth, l.dwAreaHeight);
    log_Srv(u"bmp size=(%d x %d pixels)", page->dwWidth, page->dwHeight);
    const RowMaker rows(page, l, bgr);
    std::string reason;
    if (!SendPage(*job, rows, &reason)) {
      // a target that stops taking pages is given up for the rest of the job
      log_Srv(u"printer_PrintPage(i=%d): %s of %s was not printed: %s", i, path ? path : u"", t.szPrinterName, reason);
      // Cancelling and emptying the slot keeps later pages and printer_EndDoc away from this
      // target.
      job->Cancel();
      g_redirect.jobs[i].reset();
    }
  }
}

void printer_EndDoc(bool cancelled) {
  for (int i = 0; i < REDIRECT_TARGETS; ++i) {
    SpoolJob* job = g_redirect.jobs[i].get();
    if (!job) continue;
    std::string reason;
    // A cancelled job, or redirection no longer set to 1, cancels the spool job; otherwise Close
    // hands it on, and a failure is only logged.
    if (cancelled || g_printercfg.bEnableBroadcast != 1) {
      job->Cancel();
      log_Srv(u"printer_EndDoc(%d): job %d cancelled", i, job->JobId());
    } else if (job->Close(&reason)) {
      log_Srv(u"printer_EndDoc(%d)", i);
    } else {
      log_Srv(u"printer_EndDoc(%d): %s", i, reason);
    }
    // Every slot is emptied, so the next job starts with no targets.
    g_redirect.jobs[i].reset();
  }
}

// There is no pageSaving hook, so pages go to the targets only after they are saved.
const JobHooks redirect_JobHooks = {
    .szName = u"Printer redirection",
    .isWanted = [](const PrinterConfig* cfg) { return cfg->bEnableBroadcast == 1; },
    .startDoc = [](const PrinterConfig*) { printer_StartDoc(); },
    .pageSaved = [](PrinterConfig* cfg, PageImage* page, const char16_t* path) { printer_PrintPage(cfg, page, path); },
    .endDoc = printer_EndDoc,
};
