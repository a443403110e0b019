// The server's own steps on its state: start-up, the command history, the log blocks and the
// delayed quit.
#pragma once

#include <cstdint>

#include "job/jobdata.h"

// Start-up state: sheet empty at 300 x 300 DPI, settings loaded (and read again at the
// first command), no job, history cleared with the next sequence number 1, the standard job
// hooks installed.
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
