/*
 * Keeps the server's process-wide state in g_trevnsrvdata, g_sheetdata and g_printercfg and writes
 * it to the log. srv_InitState resets that state for one printer and session, loads the printer's
 * settings and connects the file-exist prompt and the default-app request to the server window's
 * messages. srv_RecordCommand stamps commands into a ring of history slots keyed by a rising
 * sequence number. srv_LogJobInfo later prints the kJobInfoSettings lines and then that ring,
 * oldest first.
 */
#include "server/serverdata.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "delivery/runapp.h"
#include "output/naming.h"
#include "platform/clock.h"
#include "platform/proc.h"
#include "server/jobhooks.h"
#include "server/srvwindow.h"
#include "settings/log.h"
#include "settings/printerconfig.h"

namespace {

// The settings lines of the job information block, in their order: each line's text and the
// fields it shows (CFG_FIELD offsets), whose values come through the settings table.
struct SettingsLine {
  // A log_WriteArgs format whose conversions take the values of fields in list order, so each
  // conversion must match one field's type and position.
  const char16_t* fmt;
  // Offsets into PrinterConfig, looked up through cfg_FieldAt when the block is written; an offset
  // the table does not hold adds no argument.
  std::initializer_list<size_t> fields;
};
#define F CFG_FIELD
// The rows print in this order, one log line per row; a row may carry several fields, as the
// trimming row passes five values to one line.
const SettingsLine kJobInfoSettings[] = {
    {u"szHistFolder=(%s)", {F(szHistFolder)}},
    {u"szHistBaseFileName=(%s)", {F(szHistBaseFileName)}},
    {u"CurPopupDialog=%d", {F(CurPopupDialog)}},
    {u"dwCurFileIndex=%d, dwFileExistAction=%d", {F(dwCurFileIndex), F(dwFileExistAction)}},
    {u"FileFormat=%d", {F(FileFormat)}},
    {u"ImageColor=%d", {F(ImageColor)}},
    {u"nCompressMethod=%d", {F(nCompressMethod)}},
    {u"nRowsPerStrip=%d", {F(nRowsPerStrip)}},
    {u"nFilePageType=%d", {F(nFilePageType)}},
    {u"bUseRunAppOpt=%d, bLaunchDefaultApp=%d", {F(bUseRunAppOpt), F(bLaunchDefaultApp)}},
    {u"bWaitApplication=%d, bAppWaitTimeout=%d", {F(bWaitApplication), F(bAppWaitTimeout)}},
    {u"szRunAppName=(%s)", {F(szRunAppName)}},
    {u"szRunAppPara=(%s)", {F(szRunAppPara)}},
    {u"szDocNameFilters=(%s)", {F(szDocNameFilters)}},
    {u"bRemovePath=%d, bRemoveUnwantedString=%d", {F(bRemovePath), F(bRemoveUnwantedString)}},
    {u"bEnableTrimming=%d(%d, %d, %d, %d)",
     {F(bEnableTrimming), F(nTrimLeft), F(nTrimRight), F(nTrimTop), F(nTrimBottom)}},
    {u"bEnableDownScaling=%d, type=%d(%4.2f x %4.2f)",
     {F(bEnableDownScaling), F(dwScaleType), F(fScaleX), F(fScaleY)}},
    {u"bTranspose=%d, bFlip=%d, dwFlipType=%d", {F(bTranspose), F(bFlip), F(dwFlipType)}},
    {u"bTextFileEnable=%d, bTextFileAppending=%d", {F(bTextFileEnable), F(bTextFileAppending)}},
    {u"bTextFilePrefixBOM=%d, dwTextEncoding=%d", {F(bTextFilePrefixBOM), F(dwTextEncoding)}},
    {u"dwLineBreaks=%d, bAddFormFeed=%d, bSuppressImageFiles=%d",
     {F(dwLineBreaks), F(bAddFormFeed), F(bSuppressImageFiles)}},
    {u"szTextFileName=(%s)", {F(szTextFileName)}},
    {u"bSentinel=%d, startdocfilename=%d", {F(bSentinel), F(startdocfilename)}},
    {u"szSentinelFile=%s", {F(szSentinelFile)}},
    {u"bzip=%d", {F(bzip)}},
    {u"bInvertColor=%d, bMemResident=%d", {F(bInvertColor), F(bMemResident)}},
    {u"PageNumber=%d, DateTime=%d", {F(PageNumber), F(DateTime)}},
    {u"FAX_DPI_Mode_Enable=%d, TIFF_FX_FAX_DPI=%d", {F(FAX_DPI_Mode_Enable), F(TIFF_FX_FAX_DPI)}},
    {u"TIFF_ReverseBitOrder=%d, TIFF_FX_FAX_Width=%d", {F(TIFF_ReverseBitOrder), F(TIFF_FX_FAX_Width)}},
    {u"color2bwthreshold=%d", {F(color2bwthreshold)}},
    {u"bEnableEmail=%d", {F(bEnableEmail)}},
    {u"bEnableBroadcast=%d", {F(bEnableBroadcast)}},
    {u"bEnableWatermark=%d", {F(bEnableWatermark)}},
    {u"b_LandscapeRotate=%d", {F(b_LandscapeRotate)}},
    {u"bEnableEvent=%d", {F(bEnableEvent)}},
    {u"bEnableMessagInterface=%d", {F(bEnableMessagInterface)}},
    {u"bRotate=%d, dwRotateAngle=%d", {F(bRotate), F(dwRotateAngle)}},
    {u"dwPrintJobid=%d", {F(dwPrintJobid)}},
};
#undef F

}  // namespace

void srv_InitState(const char16_t* printerName, uint32_t sessionId, bool autoStart) {
  ServerData& d = g_trevnsrvdata;
  // A null name becomes empty. The server keeps a lower-case copy, while g_sheetdata below keeps
  // the name as given, and the settings are loaded under that one.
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
  d.dwJobStatus = JOB_STATUS_OK;
  d.szJobMessage[0] = 0;
  d.bSkipCurrentFile = 0;
  d.bExistAnswerForJob = 0;
  d.dwExistPromptChoice = 2;
  // Zeroed history makes every dwSeqId 0, which srv_LogJobInfo takes for an unused slot; numbering
  // from 1 keeps recorded entries apart from those.
  std::memset(d.history, 0, sizeof d.history);
  d.dwNextSeqId = 1;

  // The whole sheet is zeroed before the name and the 300 x 300 DPI are set, so every other sheet
  // field starts at zero.
  std::memset(&g_sheetdata, 0, sizeof g_sheetdata);
  str_Copy(g_sheetdata.strPrinterName, printerName ? printerName : u"");
  g_sheetdata.dwXDpi = 300;
  g_sheetdata.dwYDpi = 300;
  // No sheet is passed, so the repair step that applies the sheet's colour capability is skipped
  // at start-up.
  cfg_LoadAll(g_sheetdata.strPrinterName, &g_printercfg, nullptr);
  jobhooks_Install(&srv_StandardJobHooks());
  // The prompt is sent, so the naming code blocks until the UI thread answers, and the window's
  // reply is what the callback returns; the document name argument is ignored.
  fname_SetFileExistPrompt(
      [](const char16_t*) { return uint32_t(srvwin_Send(WM_TREVN_FILEEXIST_PROMPT)); });
  // Posted rather than sent: the caller queues the request and does not wait for run_DefaultApp.
  run_SetDefaultAppRequest([] { srvwin_Post(WM_TREVN_DEFAULT_APP); });
}

void srv_RecordCommand(uint32_t cmdId) {
  // These four commands leave no history entry and do not advance the sequence number.
  if (cmdId == CMD_EXIT || cmdId == CMD_TEXT || cmdId == CMD_SEND_PAGE_SIZE ||
      cmdId == CMD_NEXT_BAND_SIZE)
    return;
  ServerData& d = g_trevnsrvdata;
  LocalTime t = clk_Now();
  // The slot is the sequence number modulo CMD_HISTORY_SLOTS, so once the ring is full each new
  // entry replaces the oldest: with N slots, sequence N+1 lands in slot 1 over sequence 1.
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
  for (const SettingsLine& line : kJobInfoSettings) {
    std::vector<FmtArg> args;
    for (size_t field : line.fields)
      if (const CfgField* f = cfg_FieldAt(field)) args.push_back(cfg_FieldArg(&c, *f));
    log_WriteArgs(log_ProcessObject(), LOG_TREVNSRV, line.fmt, args.data(), args.size());
  }

  // command history, oldest first
  const CmdHistoryEntry* used[CMD_HISTORY_SLOTS];
  // Only slots with a nonzero sequence number are collected; used holds at most CMD_HISTORY_SLOTS
  // pointers, one per slot.
  size_t n = 0;
  for (const CmdHistoryEntry& e : d.history)
    if (e.dwSeqId) used[n++] = &e;
  // Sorting by sequence number restores the recording order whatever the ring position: slots
  // holding 9, 2 and 3 print as 2, 3, 9.
  std::sort(used, used + n, [](auto* a, auto* b) { return a->dwSeqId < b->dwSeqId; });
  for (size_t i = 0; i < n; ++i) {
    const CmdHistoryEntry& e = *used[i];
    std::u16string when = str_Sprintf(u"%d:%02d:%02d", e.nHour, e.nMinute, e.nSecond);
    // The bracketed number is the slot index, not the sequence number: with N slots, sequence N+1
    // prints as dump[1].
    log_Srv(u"%s---dump[%d]: seqid=%d, CmdID=%s", when, int(&e - d.history), e.dwSeqId,
            api_CmdName(e.dwCmdId));
  }
}
