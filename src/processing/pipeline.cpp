#include "processing/pipeline.h"

#include "processing/pagesave.h"
#include "server/serverdata.h"

void Img_Process(PrinterConfig* cfg, PageImage* page, const char16_t* outputPath) {
  // a page whose file the user chose to skip is dropped
  if (g_trevnsrvdata.bSkipCurrentFile) return;
  Img_Save_Page(cfg, page, outputPath);
}
