// The JPEG writer: a baseline JFIF file per page through the project's JPEG coder, with the
// page's resolution, the configured quality and chroma subsampling, and a comment segment.
#include "output/jpegwriter.h"

#include <string>
#include <vector>

#include "common/pageimage.h"
#include "job/jobdata.h"
#include "output/jpegcodec.h"
#include "platform/filesink.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

const uint8_t kComment[5] = {'t', 'r', 'e', 'v', 'n'};

// Components to code a page with: 1 for grey rows, 3 for colour rows, 0 for a page that is
// not written as JPEG. The imagecolor setting selects the grey coder; a page whose rows do
// not have the set layout is coded by its own layout, so that no row is read past its end.
int jpgw_Components(const PrinterConfig* cfg, const PageImage* page) {
  const int wanted = cfg->ImageColor == IC_GREY ? 1 : 3;
  const int has = page->nKind == PAGE_GREY ? 1 : page->nKind == PAGE_RGB ? 3 : 0;
  if (has && has != wanted)
    log_Srv(u"JPEG_SavePage: imagecolor %d and a page of kind %d: coded as %s", cfg->ImageColor, page->nKind,
            has == 1 ? u"grey" : u"colour");
  return has;
}

}  // namespace

bool JPEG_SavePage(PrinterConfig* cfg, PageImage* page, const char16_t* path) {
  if (cfg->nQFactor > 100) cfg->nQFactor = 100;
  const int components = jpgw_Components(cfg, page);
  if (components == 0) {
    log_Srv(u"JPEG_SavePage: %s not written: a page of kind %d is not written as JPEG", path, page->nKind);
    return false;
  }
  if (!page->pPixels || page->dwWidth == 0 || page->dwHeight == 0 ||
      uint64_t(page->dwWidth) * uint64_t(components) > page->dwStride) {
    log_Srv(u"JPEG_SavePage: %s not written: the page (%d x %d, %d bytes per row) cannot be read", path,
            page->dwWidth, page->dwHeight, page->dwStride);
    return false;
  }
  FileSink file;
  if (!file.OpenNew(path)) {
    log_Srv(u"JPEG_SavePage: cannot create %s: %s", path, file.Reason());
    job_NoteWriteFailure(path, file.Reason());
    return false;
  }
  JpegParams p;
  p.width = page->dwWidth;
  p.height = page->dwHeight;
  p.components = components;
  p.quality = cfg->nQFactor;
  p.lumaH = 2;
  p.lumaV = cfg->dwJpgSubsampling == 2 ? 1 : 2;
  p.bJfif = true;
  p.xDensity = uint16_t(page->nXDpi);
  p.yDensity = uint16_t(page->nYDpi);
  p.comment = kComment;
  p.commentLen = sizeof kComment;
  std::vector<uint8_t> coded;
  const bool encoded = jpg_Encode(page->pPixels, page->dwStride, p, coded);
  if (encoded) file.Write(coded.data(), coded.size());
  if (file.Finish(encoded)) return true;
  // the coder's own line in the log says why it failed
  const std::string why = file.Failed() ? file.Reason() : std::string("the JPEG coder failed");
  log_Srv(u"JPEG_SavePage: %s not written, the partial file is removed: %s", path, why);
  job_NoteWriteFailure(path, why);
  return false;
}
