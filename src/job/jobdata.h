// The records of the server and its current job (ServerData, g_trevnsrvdata) and the sheet of
// that job (SheetData, g_sheetdata): read by every subsystem that takes part in a job, written
// by the dispatcher and the steps it runs. The few flags written by more than one thread are
// single atomic words; everything else belongs to the main command thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/str.h"
#include "job/channel.h"

constexpr size_t CMD_HISTORY_SLOTS = 32;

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
  uint32_t dwJobStatus;                      // JobStatus of the current job
  char16_t szJobMessage[API_MESSAGE_UNITS];  // why it failed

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

// A page or file of the current job could not be written: the job has failed. The first
// failure of a job is what the sender is told: dwJobStatus, and szJobMessage "FILE: REASON"
// (the file's name alone when its whole path leaves the reason too little room); later ones
// are only logged by their writers. START_DOC clears both.
void job_NoteWriteFailure(std::u16string_view file, std::string_view reason);
// The server refuses a command or cancels the job for a reason of its own: the reason is what
// the sender is told (szJobMessage) unless the job noted one before; its status stays.
void job_NoteCancelReason(std::u16string_view why);
// A cancelled job's unfinished file was dropped: removed, or, when the job added pages to an
// existing file, that file left as it was. Added to what the sender is told, after the
// reason when there is one ("REASON; the unfinished file FILE is removed"), the file's name
// alone when its path leaves too little room.
void job_NoteDroppedFile(std::u16string_view file, bool leftAsItWas);
