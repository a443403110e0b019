#include "processing/pagesave.h"

#include "common/pageimage.h"
#include "job/hooks.h"
#include "job/jobdata.h"
#include "output/formats.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

// A writer that failed has noted why for the job; the reasons here only stand in when one
// did not (a page it refused).

bool Img_StartDoc(PrinterConfig* cfg, const char16_t* outputPath) {
  const WriterOps& w = fmt_Of(cfg).writer;
  if (!w.startDoc || w.startDoc(cfg, outputPath)) return true;
  // the job's one file cannot be written: the job is lost, so the caller cancels it rather
  // than report it printed
  log_Srv(u"Img_StartDoc: cannot write %s, the job is cancelled", outputPath);
  job_NoteWriteFailure(outputPath, "the file cannot be created");
  return false;
}

bool Img_Save_Page(PrinterConfig* cfg, PageImage* page, const char16_t* outputPath) {
  const uint32_t n = g_trevnsrvdata.dwPageCount;
  log_Srv(u"Img_Save_Page(%d) started", n);
  if (g_trevnsrvdata.bSkipCurrentFile) return true;
  jobhooks_Call(HOOK_NOTIFY, &JobHooks::pageSaving);
  log_Srv(u"Img_Save_Page(%d) started-1", n);
  const WriterOps& w = fmt_Of(cfg).writer;
  if (w.savePage && !w.savePage(cfg, page, outputPath)) {
    // nothing is handed on of a page that is not in its file
    log_Srv(u"Img_Save_Page(%d): the page could not be written, the job fails", n);
    job_NoteWriteFailure(outputPath, "the page could not be written");
    return false;
  }
  log_Srv(u"Img_Save_Page(%d) started-2", n);
  jobhooks_Call(HOOK_REDIRECT, &JobHooks::pageSaved, cfg, page, outputPath);
  jobhooks_Call(HOOK_NOTIFY, &JobHooks::pageSaved, cfg, page, outputPath);
  log_Srv(u"Img_Save_Page(%d) ended", n);
  return true;
}

bool Img_EndDoc(PrinterConfig* cfg, bool cancelled) {
  const WriterOps& w = fmt_Of(cfg).writer;
  if (!w.endDoc || w.endDoc(cfg, !cancelled)) return true;
  const char16_t* path = g_trevnsrvdata.szCurOutputPath;
  log_Srv(u"Img_EndDoc: %s could not be finished, the job fails", path);
  job_NoteWriteFailure(path, "the file could not be finished");
  return false;
}
