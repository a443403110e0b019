// The server process: its command line, start-up and refusals, the three threads (the UI
// thread running the message loop, the main command thread and the ping thread), the
// delayed quit and shutdown, and the maintenance forms that reach every server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/str.h"

struct SrvCommandLine {
  bool bTooShort;       // 3 characters or fewer: nothing to do
  bool bStopAll;
  bool bDumpAll;
  bool bRunMutexCheck;  // " -runmutexcheck"
  bool bAutoStart;      // "-autostart"
  bool bSessionGiven;
  bool bNoFirstQuote;   // no printer name: no first double quote
  bool bNoLastQuote;    // no printer name: no second double quote
  uint32_t dwSession;
  Text260 szPrinter;    // lower-cased, empty when the quotes are missing
  Text260 szLine;       // the lower-cased line as looked at
};

// Parses a command line (the program's arguments joined by single blanks). A missing session
// is left to the caller; a printer name shorter than 2 characters becomes the default.
void srv_ParseCommandLine(std::u16string_view commandLine, SrvCommandLine* out);

// Runs the server (or a maintenance form) for a command line; the process's exit code.
int srv_Main(std::u16string_view commandLine);

// Signals one named event of every server on the machine: each of our printers, each active
// session and the reserved service session; waits pauseMs after each printer.
void srv_SignalAll(const char16_t* prefix, uint32_t pauseMs);

// The delayed quit in milliseconds (25000; TREVN_TEST_DELAYQUIT_MS shortens it for tests).
uint32_t srv_DelayedQuitMs();

// The autostart entry written for "-autostart": its file path and the command it runs.
std::u16string srv_AutostartPath(std::u16string_view valueName);
