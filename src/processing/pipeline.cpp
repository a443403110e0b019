#include "processing/pipeline.h"

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "output/tiffwriter.h"
#include "processing/colour.h"
#include "processing/geometry.h"
#include "processing/pagesave.h"
#include "processing/watermark.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

void Transform(PrinterConfig* cfg, PageImage* page, bool rotate) {
  if (cfg->bTranspose) geom_Transpose(page);
  if (cfg->bFlip) geom_Flip(page, cfg->dwFlipType);
  if (rotate) geom_Rotate(page, cfg->dwRotateAngle);
}

// The fax profile states 204 DPI across (a fax receiver's resolution, TIFF Class F): a page of
// a higher resolution is brought down to the fax resolution, so that it keeps its size for
// every reader and gets the fax width of that resolution. Pages of 204 DPI or less keep
// their pixels (a 200-DPI page is a fax page as it is).
void FaxResolution(const PrinterConfig* cfg, PageImage* page) {
  int32_t xdpi = 0, ydpi = 0;
  if (TIFF_FaxResolution(cfg, &xdpi, &ydpi) && page->nXDpi > xdpi) geom_ScaleToResolution(page, xdpi, ydpi);
}

}  // namespace

bool Img_Process(PrinterConfig* cfg, PageImage* page, const char16_t* outputPath) {
  // a page whose file the user chose to skip is dropped
  if (g_trevnsrvdata.bSkipCurrentFile) return true;

  // marks go on the page as assembled, so they turn and scale with it
  watermark_StartPage(cfg, page, outputPath);

  // landscape jobs turn by their own angle when the page rotation is off; only quarter
  // turns are accepted for them
  const bool landscape = g_sheetdata.dwOrientation != 1;
  if (landscape && !cfg->bRotate && cfg->b_LandscapeRotate)
    cfg->dwRotateAngle = (cfg->dwLandscapeAngle == 90 || cfg->dwLandscapeAngle == 270) ? int32_t(cfg->dwLandscapeAngle) : 0;
  const bool rotate = cfg->bRotate || (landscape && cfg->b_LandscapeRotate);

  log_Srv(u"Img_Process(%d) started", g_trevnsrvdata.dwPageCount);

  switch (page->nKind) {
    case PAGE_BW:
      page->nBitsPerSample = 1;
      geom_CornerCleanup(page);
      geom_WhitenPadding(page);
      geom_Crop(cfg, page);
      geom_Trim(cfg, page);
      Transform(cfg, page, rotate);
      geom_Scale(cfg, page);
      FaxResolution(cfg, page);
      if (cfg->bInvertColor) geom_Invert(page);
      colour_SetBwPalette(page);
      break;
    case PAGE_GREY:
      page->nBitsPerSample = 8;
      geom_WhitenPadding(page);
      geom_Crop(cfg, page);
      geom_Trim(cfg, page);
      geom_Scale(cfg, page);
      Transform(cfg, page, rotate);
      if (cfg->bInvertColor) geom_Invert(page);
      colour_SetGreyPalette(page);
      break;
    case PAGE_RGB:
      geom_WhitenPadding(page);
      geom_Crop(cfg, page);
      geom_Trim(cfg, page);
      geom_Scale(cfg, page);
      page->nBitsPerSample = 8;
      if (cfg->ImageColor == IC_PALETTE) {
        colour_Reduce256(page);
        Transform(cfg, page, rotate);
        if (cfg->bInvertColor) colour_InvertPalette(page);
      } else {
        Transform(cfg, page, rotate);
        if (cfg->bInvertColor) geom_Invert(page);
      }
      break;
    default:
      break;
  }

  // a page that no step left a pixel of is refused with its reason, not handed to a writer
  if (page->dwWidth == 0 || page->dwHeight == 0) {
    log_Srv(u"Img_Process(%d): the page is empty (%d x %d pixels) and is not written", g_trevnsrvdata.dwPageCount,
            page->dwWidth, page->dwHeight);
    job_NoteWriteFailure(outputPath, "the page is empty (no pixels across or down) and is not written");
    geom_ReleaseBuffers();
    return false;
  }
  const bool saved = Img_Save_Page(cfg, page, outputPath);
  geom_ReleaseBuffers();
  return saved;
}
