// Process-wide server and job state (ServerData, g_trevnsrvdata) and the sheet of the
// current job (SheetData, g_sheetdata). The few flags written by more than one thread are
// single atomic words; everything else belongs to the main command thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/str.h"
#include "server/channel.h"

constexpr size_t CMD_HISTORY_SLOTS = 32;

// The reserved service session: the service account that prints when no user session is
// involved. No login has this user id.
constexpr uint32_t SERVICE_SESSION_ID = 2147483646u;

struct CmdHistoryEntry {
  uint32_t dwCmdId;
  uint32_t dwSeqId;  // 0: unused slot
  uint8_t nHour, nMinute, nSecond;
};

// dwRunDbgFlag values: progress of the main command thread, shown by the heartbeat.
enum RunDbgFlag : uint32_t {
  RUNDBG_WAITING = 1,
  RUNDBG_WOKEN = 2,
  RUNDBG_MAPPING = 3,
  RUNDBG_HEADER_VALID = 4,
  RUNDBG_DISPATCHING = 5,
  RUNDBG_DISPATCHED = 6,
  RUNDBG_DATA_UNMAPPED = 7,
  RUNDBG_SIGNALLING = 8,
  RUNDBG_SIGNALLED = 9,
  RUNDBG_ARMING_QUIT = 10,
  RUNDBG_LEAVING = 11,
  RUNDBG_FINISHED = 12,
};

struct ServerData {
  // process
  Text260 szPrinterName;  // from the command line, lower-cased
  uint32_t dwSessionId;
  uint32_t bAutoStart;
  std::atomic<uint32_t> bNeedtoExitSrv;
  std::atomic<uint32_t> dwRunDbgFlag;
  std::atomic<uint32_t> dwCurCmdId;
  std::atomic<uint32_t> bDelayQuitArmed;

  // job
  uint32_t bStartDocCalled;
  std::atomic<uint32_t> bPrintingCancelled;
  uint32_t bReloadSettings;
  uint32_t dwPageCount;
  Text260 szCurOutputPath;

  // file-exists prompt state of the current job
  uint32_t bSkipCurrentFile;
  uint32_t bExistAnswerForJob;
  uint32_t dwExistPromptChoice;  // 0 skip, 1 overwrite, 2 new name

  // command history
  CmdHistoryEntry history[CMD_HISTORY_SLOTS];
  uint32_t dwNextSeqId;
};

struct SheetData {
  uint8_t reserved[16];
  Text260 strPrinterName;
  Text260 strSrcDocName;  // as rewritten for naming
  Text260 strFormName;
  int32_t dwXDpi;
  int32_t dwYDpi;
  uint32_t bCanSupportColor;
  uint32_t dwOrientation;
  uint8_t sheetBytes[API_SHEET_BYTES];
};

extern ServerData g_trevnsrvdata;
extern SheetData g_sheetdata;

// Start-up state: sheet empty at 300 x 300 DPI, settings loaded (and read again at the
// first command), no job, history cleared with the next sequence number 1.
void srv_InitState(const char16_t* printerName, uint32_t sessionId, bool autoStart);

// Records a command (other than EXIT, TEXT, SEND_PAGE_SIZE and NEXT_BAND_SIZE) in the ring.
void srv_RecordCommand(uint32_t cmdId);

// Writes the job information block (when channel 2 is on) and the heartbeat block.
void srv_LogJobInfo();
void srv_LogHeartbeat();

// The delayed quit after a job: armed after END_DOC when the printer is not resident, and
// stopped by any valid command, a ping or the delayquit event.
void srv_ArmDelayedQuit();
void srv_StopDelayedQuit();
