#include "server/serverdata.h"

#include <algorithm>
#include <cstring>

#include "output/naming.h"
#include "platform/clock.h"
#include "platform/proc.h"
#include "server/jobhooks.h"
#include "server/srvwindow.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

void srv_InitState(const char16_t* printerName, uint32_t sessionId, bool autoStart) {
  ServerData& d = g_trevnsrvdata;
  str_Copy(d.szPrinterName, printerName ? printerName : u"");
  str_ToLower(d.szPrinterName);
  d.dwSessionId = sessionId;
  d.bAutoStart = autoStart ? 1 : 0;
  d.bNeedtoExitSrv = 0;
  d.dwRunDbgFlag = 0;
  d.dwCurCmdId = 0;
  d.bDelayQuitArmed = 0;
  d.bStartDocCalled = 0;
  d.bPrintingCancelled = 0;
  d.bReloadSettings = 1;
  d.dwPageCount = 0;
  d.szCurOutputPath[0] = 0;
  d.bSkipCurrentFile = 0;
  d.bExistAnswerForJob = 0;
  d.dwExistPromptChoice = 2;
  std::memset(d.history, 0, sizeof d.history);
  d.dwNextSeqId = 1;

  std::memset(&g_sheetdata, 0, sizeof g_sheetdata);
  str_Copy(g_sheetdata.strPrinterName, printerName ? printerName : u"");
  g_sheetdata.dwXDpi = 300;
  g_sheetdata.dwYDpi = 300;
  cfg_LoadAll(g_sheetdata.strPrinterName, &g_printercfg, nullptr);
  jobhooks_Install(&srv_StandardJobHooks());
  fname_SetFileExistPrompt(
      [](const char16_t*) { return uint32_t(srvwin_Send(WM_TREVN_FILEEXIST_PROMPT)); });
}

void srv_RecordCommand(uint32_t cmdId) {
  if (cmdId == CMD_EXIT || cmdId == CMD_TEXT || cmdId == CMD_SEND_PAGE_SIZE ||
      cmdId == CMD_NEXT_BAND_SIZE)
    return;
  ServerData& d = g_trevnsrvdata;
  LocalTime t = clk_Now();
  CmdHistoryEntry& e = d.history[d.dwNextSeqId % CMD_HISTORY_SLOTS];
  e.dwCmdId = cmdId;
  e.dwSeqId = d.dwNextSeqId;
  e.nHour = uint8_t(t.hour);
  e.nMinute = uint8_t(t.minute);
  e.nSecond = uint8_t(t.second);
  ++d.dwNextSeqId;
}

void srv_LogHeartbeat() {
  if (!log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV)) return;
  const ServerData& d = g_trevnsrvdata;
  uint32_t cmd = d.dwCurCmdId;
  log_Srv(u"trevnsrv heartbeat info:");
  log_Srv(u"PrinterName=%s", d.szPrinterName);
  log_Srv(u"SessionId=%d", d.dwSessionId);
  log_Srv(u"username=%s", proc_UserName());
  log_Srv(u"bNeedtoExitSrv=%d", uint32_t(d.bNeedtoExitSrv));
  log_Srv(u"dwRunDbgFlag=%d", uint32_t(d.dwRunDbgFlag));
  log_Srv(u"dwCurCmdId=%s(%d)", api_CmdName(cmd), cmd);
}

void srv_LogJobInfo() {
  if (!log_IsEnabled(log_ProcessObject(), LOG_TREVNSRV)) return;
  const ServerData& d = g_trevnsrvdata;
  const SheetData& s = g_sheetdata;
  const PrinterConfig& c = g_printercfg;
  log_Srv(u"trevnsrv info:");
  log_Srv(u"os name=%s", proc_OsName());
  log_Srv(u"os version=%s", proc_OsVersion());
  log_Srv(u"inifile=(%s)", cfg_GetSettingsPath(s.strPrinterName, u"save.ini"));
  log_Srv(u"logfile=(%s)", c.logobj.szLogFile);
  log_Srv(u"installfolder=(%s)", proc_InstallDir());
  log_Srv(u"windir=(%s)", proc_SystemFolder(0));
  log_Srv(u"systemdir=(%s)", proc_SystemFolder(1));
  log_Srv(u"printer driver dir=(%s)", proc_SystemFolder(2));
  log_Srv(u"bAutoStart=%d", d.bAutoStart);
  log_Srv(u"strPrinterName=(%s)", s.strPrinterName);
  log_Srv(u"****SessionId=%d****", d.dwSessionId);
  log_Srv(u"strFormName=(%s), DPI: %d x %d", s.strFormName, s.dwXDpi, s.dwYDpi);
  log_Srv(u"szHistFolder=(%s)", c.szHistFolder);
  log_Srv(u"szHistBaseFileName=(%s)", c.szHistBaseFileName);
  log_Srv(u"CurPopupDialog=%d", c.CurPopupDialog);
  log_Srv(u"dwCurFileIndex=%d, dwFileExistAction=%d", c.dwCurFileIndex, c.dwFileExistAction);
  log_Srv(u"FileFormat=%d", c.FileFormat);
  log_Srv(u"ImageColor=%d", c.ImageColor);
  log_Srv(u"nCompressMethod=%d", c.nCompressMethod);
  log_Srv(u"nRowsPerStrip=%d", c.nRowsPerStrip);
  log_Srv(u"nFilePageType=%d", c.nFilePageType);
  log_Srv(u"bUseRunAppOpt=%d, bLaunchDefaultApp=%d", c.bUseRunAppOpt, c.bLaunchDefaultApp);
  log_Srv(u"bWaitApplication=%d, bAppWaitTimeout=%d", c.bWaitApplication, c.bAppWaitTimeout);
  log_Srv(u"szRunAppName=(%s)", c.szRunAppName);
  log_Srv(u"szRunAppPara=(%s)", c.szRunAppPara);
  log_Srv(u"szDocNameFilters=(%s)", c.szDocNameFilters);
  log_Srv(u"bRemovePath=%d, bRemoveUnwantedString=%d", c.bRemovePath, c.bRemoveUnwantedString);
  log_Srv(u"bEnableTrimming=%d(%d, %d, %d, %d)", c.bEnableTrimming, c.nTrimLeft, c.nTrimRight,
          c.nTrimTop, c.nTrimBottom);
  log_Srv(u"bEnableDownScaling=%d, type=%d(%4.2f x %4.2f)", c.bEnableDownScaling, c.dwScaleType,
          c.fScaleX, c.fScaleY);
  log_Srv(u"bTranspose=%d, bFlip=%d, dwFlipType=%d", c.bTranspose, c.bFlip, c.dwFlipType);
  log_Srv(u"bTextFileEnable=%d, bTextFileAppending=%d", c.bTextFileEnable, c.bTextFileAppending);
  log_Srv(u"bTextFilePrefixBOM=%d, dwTextEncoding=%d", c.bTextFilePrefixBOM, c.dwTextEncoding);
  log_Srv(u"dwLineBreaks=%d, bAddFormFeed=%d, bSuppressImageFiles=%d", c.dwLineBreaks,
          c.bAddFormFeed, c.bSuppressImageFiles);
  log_Srv(u"szTextFileName=(%s)", c.szTextFileName);
  log_Srv(u"bSentinel=%d, startdocfilename=%d", c.bSentinel, c.startdocfilename);
  log_Srv(u"szSentinelFile=%s", c.szSentinelFile);
  log_Srv(u"bzip=%d", c.bzip);
  log_Srv(u"bInvertColor=%d, bMemResident=%d", c.bInvertColor, c.bMemResident);
  log_Srv(u"PageNumber=%d, DateTime=%d", c.PageNumber, c.DateTime);
  log_Srv(u"FAX_DPI_Mode_Enable=%d, TIFF_FX_FAX_DPI=%d", c.FAX_DPI_Mode_Enable, c.TIFF_FX_FAX_DPI);
  log_Srv(u"TIFF_ReverseBitOrder=%d, TIFF_FX_FAX_Width=%d", c.TIFF_ReverseBitOrder,
          c.TIFF_FX_FAX_Width);
  log_Srv(u"color2bwthreshold=%d", c.color2bwthreshold);
  log_Srv(u"bEnableEmail=%d", c.bEnableEmail);
  log_Srv(u"bEnableBroadcast=%d", c.bEnableBroadcast);
  log_Srv(u"bEnableWatermark=%d", c.bEnableWatermark);
  log_Srv(u"b_LandscapeRotate=%d", c.b_LandscapeRotate);
  log_Srv(u"bEnableEvent=%d", c.bEnableEvent);
  log_Srv(u"bEnableMessagInterface=%d", c.bEnableMessagInterface);
  log_Srv(u"bRotate=%d, dwRotateAngle=%d", c.bRotate, c.dwRotateAngle);
  log_Srv(u"dwPrintJobid=%d", c.dwPrintJobid);

  // command history, oldest first
  const CmdHistoryEntry* used[CMD_HISTORY_SLOTS];
  size_t n = 0;
  for (const CmdHistoryEntry& e : d.history)
    if (e.dwSeqId) used[n++] = &e;
  std::sort(used, used + n, [](auto* a, auto* b) { return a->dwSeqId < b->dwSeqId; });
  for (size_t i = 0; i < n; ++i) {
    const CmdHistoryEntry& e = *used[i];
    std::u16string when = str_Sprintf(u"%d:%02d:%02d", e.nHour, e.nMinute, e.nSecond);
    log_Srv(u"%s---dump[%d]: seqid=%d, CmdID=%s", when, int(&e - d.history), e.dwSeqId,
            api_CmdName(e.dwCmdId));
  }
}
