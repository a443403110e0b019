#include "server/dispatcher.h"

#include <cstring>

#include "capture/pagemem.h"
#include "common/pageimage.h"
#include "job/hooks.h"
#include "output/docname.h"
#include "output/filelist.h"
#include "output/naming.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "processing/geometry.h"
#include "processing/pagesave.h"
#include "processing/pipeline.h"
#include "processing/watermark.h"
#include "server/serverdata.h"
#include "server/srvwindow.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "ui/prompts.h"

namespace {

PageHook g_pageHook = nullptr;
void* g_pageHookCtx = nullptr;

constexpr size_t DOCNAME_CUT = 220;

// A text field of the header may lack its terminator.
std::u16string_view HeaderText(const char16_t* field) {
  return std::u16string_view(field, str_Len(field, API_NAME_UNITS));
}

void CopySheetFromHeader(const APIHeader* h) {
  SheetData& s = g_sheetdata;
  s.dwXDpi = h->dwXDpi;
  s.dwYDpi = h->dwYDpi;
  std::memcpy(s.sheetBytes, h->sheetBytes, API_SHEET_BYTES);
  str_Copy(s.strFormName, HeaderText(h->strFormName));
}

bool NeedText(const PrinterConfig& cfg) {
  return cfg.bTextFileEnable ||
         str_FindNoCase(cfg.szHistBaseFileName, u"[%RegexDocName]") != std::u16string_view::npos;
}

// The document name for naming: rewritten (unless taken from the source path), a
// three-character extension cut, and characters not allowed in file names replaced.
void RewriteDocName() {
  PrinterConfig& cfg = g_printercfg;
  SheetData& s = g_sheetdata;
  if (!cfg.startdocfilename) {
    Text260 out;
    docname_Rewrite(&cfg, s.strSrcDocName, out);
    str_Copy(s.strSrcDocName, out);
  }
  size_t n = str_Len(s.strSrcDocName);
  if (n >= 4 && s.strSrcDocName[n - 4] == u'.') s.strSrcDocName[n - 4] = 0;
  fname_CleanupSpec(s.strSrcDocName);
}

void StoreFileNumber() {
  PrinterConfig& cfg = g_printercfg;
  if (!fname_HasFileNumberMacro(cfg.szHistBaseFileName)) return;
  if ((IsMultiPageFile(&cfg) || fname_HasPageMacro(cfg.szHistBaseFileName)) && !IsTextOnlyJob(&cfg))
    ++cfg.dwCurFileIndex;
  cfg_StoreFileIndex(g_sheetdata.strPrinterName, cfg.dwCurFileIndex);
}

// Cancels the job when a step of page memory failed, with the message box some failures call
// for; the sender is told why. True when the step has a page or band to go on with.
bool MemStepOk(MemResult r, uint32_t cmd) {
  const char16_t* why = u"";
  switch (r) {
    case MEM_OK: return true;
    case MEM_NO_PAGE: return false;
    case MEM_RESERVE_FAILED:
      ui_MessageBox(u"Unable to reserve virtual memory", u"Error, not enough virtual memory");
      why = u"the memory for the page cannot be reserved";
      break;
    case MEM_COMMIT_FAILED:
      ui_MessageBox(u"Unable to commit virtual memory", u"Error");
      why = u"the memory for the page cannot be committed";
      break;
    case MEM_PAGE_TOO_LARGE:
      ui_MessageBox(u"Choose a smaller paper size or reduce dpi resoultion and try again",
                    u"Error, not enough memory");
      why = u"the page is larger than the memory reserved for it: choose a smaller paper size or resolution";
      break;
    case MEM_GROW_FAILED: why = u"more memory for the page cannot be committed"; break;
    case MEM_BAD_PAYLOAD: why = u"the command's data does not hold the rows its header declares"; break;
    case MEM_NO_REGION: why = u"a band came before the size of the bands (NEXT_BAND_SIZE)"; break;
    case MEM_PAYLOAD_GONE: why = u"the data section shrank while it was read"; break;
  }
  job_NoteCancelReason(str_Sprintf(u"%s refused: %s", api_CmdName(cmd), why));
  g_trevnsrvdata.bPrintingCancelled = 1;
  return false;
}

// Subsystems the settings ask for that this system does not have: said once per job.
void LogUnavailableSubsystems(const PrinterConfig* cfg) {
  for (uint32_t id = 0; id < HOOK_COUNT; ++id) {
    const JobHooks& h = jobhooks_Get(JobHookId(id));
    if (!h.bAvailable && h.isWanted && h.isWanted(cfg))
      log_Srv(u"%s is not available on this system: the job goes on without it", h.szName);
  }
}

// The colour fields of the job's settings, kept while a 1-bit page bends them to what such a
// page can be written as (cfg_ApplyColorCapability) and given back after the page or band,
// so that the job's later colour pages keep the job's own kind and compression.
struct PageColourScope {
  PrinterConfig& cfg;
  const uint32_t imageColor;
  const int32_t fileFormat;
  const uint8_t compression, pageType;
  explicit PageColourScope(PrinterConfig& c)
      : cfg(c), imageColor(c.ImageColor), fileFormat(c.FileFormat), compression(c.nCompressMethod),
        pageType(c.nFilePageType) {
    cfg_ApplyColorCapability(&cfg, &g_sheetdata, true);
  }
  ~PageColourScope() {
    cfg.ImageColor = imageColor;
    cfg.FileFormat = fileFormat;
    cfg.nCompressMethod = compression;
    cfg.nFilePageType = pageType;
  }
};

// A page or file of the job that could not be written fails the job: its writer has noted
// why for the sender (dwJobStatus, szJobMessage), and the job is cancelled, so that its
// remaining commands are answered cancelled.
void FailJob() {
  log_Srv(u"the job failed: %s", g_trevnsrvdata.szJobMessage);
  g_trevnsrvdata.bPrintingCancelled = 1;
}

// A job that failed is cancelled in the replies, also when it failed at its END_DOC, after
// which its end has run already (and must not run again for the cancellation).
uint32_t ReplyCancelled() {
  const ServerData& d = g_trevnsrvdata;
  return d.bPrintingCancelled || d.dwJobStatus != JOB_STATUS_OK ? 1 : 0;
}

void CloseJob() {
  ServerData& d = g_trevnsrvdata;
  d.bPrintingCancelled = 0;
  d.bReloadSettings = 1;
  d.bStartDocCalled = 0;
  d.dwPageCount = 0;
  d.szCurOutputPath[0] = 0;
}

void DoText(const APIHeader* h, APIData* data) {
  if (!data || !data->pData || data->cbMapped < 2) return;
  size_t bytes = h->dwInDataLen < data->cbMapped ? h->dwInDataLen : data->cbMapped;
  size_t n = bytes / 2;
  if (n * 2 + 2 > data->cbMapped) n = (data->cbMapped - 2) / 2;  // room for the terminator
  auto* text = reinterpret_cast<char16_t*>(data->pData);
  text[n] = 0;
  if (g_printercfg.bTextFileEnable)
    jobhooks_Call(HOOK_TEXT, &JobHooks::text, text, n, h->nTextX, h->nTextY);
  jobhooks_Call(HOOK_DOCNAME, &JobHooks::text, text, n, h->nTextX, h->nTextY);
}

// What a job takes into its settings from its own start: its id, the sentinel file, the
// documents folder for an empty output folder, and with "startdocfilename" the folder of the
// document when it exists. Run again when the settings are read again during START_DOC.
void TakeJobSettings(const APIHeader* h, std::u16string_view docName) {
  PrinterConfig& cfg = g_printercfg;
  cfg.dwPrintJobid = int32_t(h->dwPrintJobid);
  jobhooks_Call(HOOK_SENTINEL, &JobHooks::startDoc, &cfg);
  if (str_Len(cfg.szHistFolder) <= 1) {
    std::u16string docs = proc_DocumentsDir() + u"/";
    str_Copy(cfg.szHistFolder, docs);
  }
  if (!cfg.startdocfilename) return;
  std::u16string_view folder = fs_DirName(docName);
  if (!folder.empty() && fs_DirExists(folder)) {
    std::u16string f(str_TrimView(folder));
    if (f.empty() || f.back() != u'/') f += u'/';
    str_Copy(cfg.szHistFolder, f);
    jobhooks_Call(HOOK_SENTINEL, &JobHooks::startDoc, &cfg);
  }
}

// A grey or colour page that left the page memory when it was scaled gives the memory's
// address space back; the next page reserves it again.
void ReleasePageMemory(const uint8_t* buffer, uint32_t kind) {
  if (buffer == g_pagemem.pBase && kind != PAGE_BW) Mem_UnInitMemMgr();
}

void DoStartDoc(const APIHeader* h) {
  ServerData& d = g_trevnsrvdata;
  SheetData& s = g_sheetdata;
  PrinterConfig& cfg = g_printercfg;

  log_Srv(u"START_DOC called:");
  Text260 name;
  str_Copy(name, DOCNAME_CUT + 1, str_TrimView(HeaderText(h->strSrcDocName)));

  if (d.bStartDocCalled) return;

  CopySheetFromHeader(h);  // first, so that the sentinel's macros see this job's sheet
  TakeJobSettings(h, name);

  d.bStartDocCalled = 1;
  geom_SetBufferLeft(ReleasePageMemory);
  d.bPrintingCancelled = 0;
  d.dwJobStatus = JOB_STATUS_OK;
  d.szJobMessage[0] = 0;
  d.dwPageCount = 0;
  str_Copy(s.strSrcDocName, cfg.startdocfilename ? fs_BaseName(name) : std::u16string_view(name));

  d.szCurOutputPath[0] = 0;

  if (log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV)) srv_LogJobInfo();

  if (d.dwSessionId == SERVICE_SESSION_ID) {
    cfg.CurPopupDialog = 2;
    cfg.bTipDialog = 0;
    cfg.bHideStatusDialog = 1;
    cfg.dwFileExistAction = 1;
    log_Srv(u"trevnsrv: Vista service account, silent printing");
  }
  // taken after the service session's silent mode, which rewrites the name as mode 2 does
  const int32_t modeAtStart = cfg.CurPopupDialog;

  bool accepted = true;
  if (cfg.CurPopupDialog == 1) {
    accepted = srvwin_Send(WM_TREVN_SHEET_PROMPT) != 0;
    if (accepted) {
      // the sheet may have changed the settings: read again, with the job's own values
      cfg_LoadAll(s.strPrinterName, &cfg, &s);
      TakeJobSettings(h, name);
    }
  } else if (cfg.CurPopupDialog == 0) {
    RewriteDocName();
    accepted = srvwin_Send(WM_TREVN_SAVEAS_PROMPT) != 0;
  }
  if (modeAtStart == 1 || modeAtStart == 2) RewriteDocName();

  log_Srv(u"g_sheetdata.strSrcDocName=%s", s.strSrcDocName);
  fname_ExpandFolderMacros(&s, cfg.szHistFolder);
  size_t fl = str_Len(cfg.szHistFolder);
  if (fl == 0 || cfg.szHistFolder[fl - 1] != u'/') str_Append(cfg.szHistFolder, u"/");
  if (!fs_DirExists(cfg.szHistFolder)) fname_CreateFolderPath(cfg.szHistFolder, false);

  fname_ResetExistState();
  LogUnavailableSubsystems(&cfg);
  jobhooks_Call(HOOK_WATERMARK, &JobHooks::startDoc, &cfg);
  jobhooks_Call(HOOK_DOCNAME, &JobHooks::startDoc, &cfg);
  filelist_Reset(&g_filelist);

  if (accepted) {
    jobhooks_Call(HOOK_TEXT, &JobHooks::startDoc, &cfg);
    if (IsMultiPageFile(&cfg)) {
      fname_BuildOutputPath();
      if (d.bSkipCurrentFile) accepted = false;
    }
    if (accepted) {
      jobhooks_Call(HOOK_STATUS, &JobHooks::startDoc, &cfg);
      // a job whose one file cannot be written is lost: it is cancelled, not printed
      if (!IsTextOnlyJob(&cfg) && !Img_StartDoc(&cfg, d.szCurOutputPath)) accepted = false;
    }
  }

  jobhooks_Call(HOOK_REDIRECT, &JobHooks::startDoc, &cfg);
  jobhooks_Call(HOOK_EMAIL, &JobHooks::startDoc, &cfg);
  jobhooks_Call(HOOK_NOTIFY, &JobHooks::startDoc, &cfg);

  d.bPrintingCancelled = accepted ? 0 : 1;
}

void DoPageDone(const APIHeader* h, APIData* data) {
  ServerData& d = g_trevnsrvdata;
  PrinterConfig& cfg = g_printercfg;
  ++d.dwPageCount;
  if (!IsMultiPageFile(&cfg)) fname_BuildOutputPath();
  jobhooks_Call(HOOK_TEXT, &JobHooks::pageEnd);
  jobhooks_Call(HOOK_DOCNAME, &JobHooks::pageEnd);
  if (IsTextOnlyJob(&cfg)) {
    jobhooks_Call(HOOK_STATUS, &JobHooks::pageReady, static_cast<const PageImage*>(nullptr));
    return;
  }
  PageImage page{};
  const PageColourScope colour(cfg);
  const MemResult r = h->dwFuncId == CMD_SEND_PAGE ? Mem_ConvertPage(h, data, &cfg, &page)
                                                   : Mem_CompleteBandedPage(h, &cfg, &page);
  if (!MemStepOk(r, h->dwFuncId)) return;
  page.nXDpi = g_sheetdata.dwXDpi;
  page.nYDpi = g_sheetdata.dwYDpi;
  jobhooks_Call(HOOK_STATUS, &JobHooks::pageReady, static_cast<const PageImage*>(&page));
  if (g_pageHook) g_pageHook(&page, g_pageHookCtx);
  if (!Img_Process(&cfg, &page, d.szCurOutputPath)) FailJob();
}

// The end of a job, normal or cancelled, in one order. A cancelled job skips the pause that
// lets the status window show the finished job; the application launch, the e-mail and the
// archive are told it was cancelled and do nothing. A job whose file cannot be finished has
// failed: its remaining steps run as for a cancelled job, once.
void EndJob(bool cancelled) {
  PrinterConfig& cfg = g_printercfg;
  log_Srv(cancelled ? u"***g_trevnsrvdata.bPrintingCancelled=TRUE***" : u"END_DOC called:");
  if (!IsTextOnlyJob(&cfg)) {
    Mem_UnInitMemMgr();
    if (!Img_EndDoc(&cfg, cancelled) && !cancelled) {
      log_Srv(u"the job failed: %s", g_trevnsrvdata.szJobMessage);
      cancelled = true;
    }
  }
  jobhooks_Call(HOOK_DOCNAME, &JobHooks::endDoc, cancelled);
  jobhooks_Call(HOOK_TEXT, &JobHooks::endDoc, cancelled);
  fname_ResetExistState();
  jobhooks_Call(HOOK_WATERMARK, &JobHooks::endDoc, cancelled);
  jobhooks_Call(HOOK_RUNAPP, &JobHooks::endDoc, cancelled);
  if (!cancelled && !cfg.bHideStatusDialog) clk_SleepMs(1000);
  jobhooks_Call(HOOK_REDIRECT, &JobHooks::endDoc, cancelled);
  jobhooks_Call(HOOK_EMAIL, &JobHooks::endDoc, cancelled);
  jobhooks_Call(HOOK_ARCHIVE, &JobHooks::endDoc, cancelled);
  jobhooks_Call(HOOK_STATUS, &JobHooks::endDoc, cancelled);
  StoreFileNumber();
  jobhooks_Call(HOOK_SENTINEL, &JobHooks::endDoc, cancelled);
  jobhooks_Call(HOOK_NOTIFY, &JobHooks::endDoc, cancelled);
  CloseJob();
}

}  // namespace

void dispatch_SetPageHook(PageHook hook, void* ctx) {
  g_pageHook = hook;
  g_pageHookCtx = ctx;
}

void ProcessCmd(APIHeader* h, APIData* data) {
  if (!h || h->dwValidMarker != API_VALID_MARKER) return;
  ServerData& d = g_trevnsrvdata;
  SheetData& s = g_sheetdata;
  PrinterConfig& cfg = g_printercfg;
  const uint32_t id = h->dwFuncId;

  d.dwCurCmdId = id;
  srv_RecordCommand(id);
  h->dwReply0 = 0;
  s.bCanSupportColor = h->bCanSupportColor;
  s.dwOrientation = h->dwOrientation;

  if (!d.bStartDocCalled && id != CMD_START_DOC) {
    h->bNeedText = 0;
    h->bPrintingCancelled = 1;
    h->dwMappedAPIDataBufLen = 0;
    log_Srv(u"ProcessCmd: CommandId != START_DOC");
    return;
  }

  log_Srv(u"trevnsrv: CmdID=%s started", api_CmdName(id));
  if (id == CMD_START_DOC || id == CMD_END_DOC) {
    log_Srv(u"bCanSupportColor=%d", h->bCanSupportColor);
    log_Srv(u"bPrintingCancelled=%d", uint32_t(d.bPrintingCancelled));
    log_Srv(u"bStartDocCalled =%d", d.bStartDocCalled);
    log_Srv(u"strSrcDocName=%s", HeaderText(h->strSrcDocName));
    log_Srv(h->dwOrientation == 1 ? u"Orientation=Portrait" : u"Orientation=Landscape");
  }

  if (d.bReloadSettings) {
    d.bReloadSettings = 0;
    cfg_LoadAll(s.strPrinterName, &cfg, &s);
  }

  const bool textOnly = IsTextOnlyJob(&cfg);
  switch (id) {
    case CMD_TEXT: DoText(h, data); break;
    case CMD_START_DOC: DoStartDoc(h); break;
    case CMD_START_PAGE: CopySheetFromHeader(h); break;
    case CMD_START_BAND:
      CopySheetFromHeader(h);
      if (!textOnly) Mem_ResetBands();
      break;
    case CMD_NEXT_BAND_SIZE:
      if (!textOnly) MemStepOk(Mem_SizeBands(h), id);
      break;
    case CMD_NEXT_BAND:
      if (!textOnly) {
        const PageColourScope colour(cfg);
        MemStepOk(Mem_AppendBand(h, data, &cfg), id);
      }
      break;
    case CMD_SEND_PAGE:
    case CMD_END_BAND: DoPageDone(h, data); break;
    case CMD_END_DOC: EndJob(false); break;
    default: break;  // SEND_PAGE_SIZE, 21 and unknown identifiers run nothing
  }

  if (d.bSkipCurrentFile && d.bExistAnswerForJob) d.bPrintingCancelled = 1;

  // a cancelled job ends before the reply is written, so that the reply can say what became
  // of its files
  const uint32_t cancelled = ReplyCancelled();
  if (d.bPrintingCancelled) EndJob(true);

  h->bNeedText = NeedText(cfg) ? 1 : 0;
  h->bPrintingCancelled = cancelled;
  h->dwMappedAPIDataBufLen = 0;
  h->dwJobStatus = d.dwJobStatus;
  str_Copy(h->szJobMessage, d.szJobMessage);

  log_Srv(u"trevnsrv: CmdID=%s ended", api_CmdName(id));
}

void dispatch_CancelJob(std::u16string_view why) {
  ServerData& d = g_trevnsrvdata;
  log_Srv(u"%s", why);
  if (!d.bStartDocCalled) return;
  d.bPrintingCancelled = 1;
  EndJob(true);
}

void dispatch_RefuseCommand(APIHeader* h, std::u16string_view why) {
  // the sender is told why, and what became of the job's files
  const bool inJob = g_trevnsrvdata.bStartDocCalled != 0;
  if (inJob) job_NoteCancelReason(why);
  dispatch_CancelJob(why);
  h->dwReply0 = 0;
  h->bNeedText = 0;
  h->bPrintingCancelled = 1;
  h->dwMappedAPIDataBufLen = 0;
  h->dwJobStatus = g_trevnsrvdata.dwJobStatus;
  str_Copy(h->szJobMessage, inJob ? std::u16string_view(g_trevnsrvdata.szJobMessage) : why);
}

CmdOutcome srv_CommandPrologue(APIHeader* h) {
  log_Srv(u"trevnsrv: dwMappedAPIDataBufLen=%d", h->dwMappedAPIDataBufLen);
  if (h->dwValidMarker != API_VALID_MARKER) return CMD_OUTCOME_INVALID;
  srv_StopDelayedQuit();
  if (h->dwFuncId == CMD_EXIT) return CMD_OUTCOME_EXIT;
  return CMD_OUTCOME_DONE;
}

CmdOutcome srv_RunCommand(APIHeader* h, APIData* data) {
  CmdOutcome o = srv_CommandPrologue(h);
  if (o == CMD_OUTCOME_DONE) ProcessCmd(h, data);
  return o;
}
