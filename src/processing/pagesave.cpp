#include "processing/pagesave.h"

#include "common/pageimage.h"
#include "delivery/notify.h"
#include "delivery/redirect.h"
#include "output/bmpwriter.h"
#include "output/gifwriter.h"
#include "output/jp2writer.h"
#include "output/jpegwriter.h"
#include "output/pdfwriter.h"
#include "output/pngwriter.h"
#include "output/tiffwriter.h"
#include "job/jobdata.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// The writer of each format: start document, save page, end document (absent operations
// succeed and do nothing).
struct WriterOps {
  bool (*start)(PrinterConfig*, const char16_t*);
  bool (*save)(PrinterConfig*, PageImage*, const char16_t*);
  void (*end)(PrinterConfig*);
};

const WriterOps kWriters[7] = {
    /* BMP  */ {nullptr, BMP_SavePage, nullptr},
    /* TIFF */ {TIFF_StartDoc, TIFF_SavePage, TIFF_EndDoc},
    /* GIF  */ {nullptr, GIF_SavePage, nullptr},
    /* PNG  */ {nullptr, PNG_SavePage, nullptr},
    /* PDF  */ {PDF_StartDoc, PDF_SavePage, PDF_EndDoc},
    /* JPEG */ {nullptr, JPEG_SavePage, nullptr},
    /* JP2  */ {nullptr, JP2_SavePage, nullptr},
};

const WriterOps& Writer(const PrinterConfig* cfg) {
  return kWriters[(cfg->FileFormat >= 0 && cfg->FileFormat <= 6) ? cfg->FileFormat : FF_TIFF];
}

}  // namespace

bool Img_StartDoc(PrinterConfig* cfg, const char16_t* outputPath) {
  const WriterOps& w = Writer(cfg);
  if (!w.start || w.start(cfg, outputPath)) return true;
  // the job's one file cannot be written: the job is lost, so it is cancelled now rather
  // than reported as printed
  log_Srv(u"Img_StartDoc: cannot write %s, the job is cancelled", outputPath);
  g_trevnsrvdata.bPrintingCancelled = 1;
  return false;
}

void Img_Save_Page(PrinterConfig* cfg, PageImage* page, const char16_t* outputPath) {
  const uint32_t n = g_trevnsrvdata.dwPageCount;
  log_Srv(u"Img_Save_Page(%d) started", n);
  if (g_trevnsrvdata.bSkipCurrentFile) return;
  notify_StartPage();
  log_Srv(u"Img_Save_Page(%d) started-1", n);
  const WriterOps& w = Writer(cfg);
  if (w.save) w.save(cfg, page, outputPath);
  log_Srv(u"Img_Save_Page(%d) started-2", n);
  printer_PrintPage(cfg, page, outputPath);
  notify_EndPage();
  log_Srv(u"Img_Save_Page(%d) ended", n);
}

void Img_EndDoc(PrinterConfig* cfg) {
  const WriterOps& w = Writer(cfg);
  if (w.end) w.end(cfg);
}
