// Diagnostic log: one line per message, prefixed with the local time, appended to a UTF-16
// file named in configure.ini of the installation folder, or sent to the debugger output
// when no file is named. Six channels; the server writes on channel 2 and the shared
// utilities on channel 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/str.h"

enum LogChannel : int {
  LOG_UI = 0,
  LOG_RENDER = 1,
  LOG_TREVNSRV = 2,
  LOG_PORTMON = 3,
  LOG_SETUP = 4,
  LOG_UNINSTALL = 5,
  LOG_CHANNELS = 6
};

constexpr uint32_t LOG_MARKER = 0x4C4F4721;  // "LOG!"
constexpr size_t LOG_MAX_UNITS = 1024;       // a message is cut to this many UTF-16 units
constexpr size_t LOG_MAX_NARROW = 257;       // a narrow message is cut to this many
// A log file this system creates is for its owner only: it holds document names and paths.
// A file that exists keeps the mode it has (an administrator may share it with a group).
constexpr unsigned LOG_FILE_MODE = 0600;

struct LogObject {
  uint32_t dwMarker;               // LOG_MARKER once configured
  uint32_t bChannel[LOG_CHANNELS];
  char16_t szLogFile[TEXT_MAX];    // empty: debugger output
};

// configure.ini [eventlog]: logfile names the log file, enable or a channel's key switches
// channels on.
constexpr const char16_t* LOG_INI_SECTION = u"eventlog";
constexpr const char16_t* LOG_INI_FILEKEY = u"logfile";
// The key that switches a channel on ("ui", "trevnsrv", ...).
const char16_t* log_ChannelKey(int channel);
// Path of configure.ini in the installation folder.
std::u16string log_ConfigurePath();
// Clears the object and configures it from configure.ini [eventlog].
void log_Configure(LogObject* log);
bool log_IsEnabled(const LogObject* log, int channel);
// "%d:%02d:%02d---"
std::u16string log_TimePrefix(int hour, int minute, int second);

// Writes one formatted message. Returns false when formatting failed or the message was cut.
bool log_WriteArgs(const LogObject* log, int channel, const char16_t* fmt, const FmtArg* args,
                   size_t nargs);
bool log_WriteNarrowArgs(const LogObject* log, int channel, const char* fmt, const FmtArg* args,
                         size_t nargs);

template <typename... A>
bool log_Write(const LogObject* log, int channel, const char16_t* fmt, const A&... a) {
  if (!log_IsEnabled(log, channel)) return true;
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  return log_WriteArgs(log, channel, fmt, args, sizeof...(A));
}

template <typename... A>
bool log_WriteNarrow(const LogObject* log, int channel, const char* fmt, const A&... a) {
  if (!log_IsEnabled(log, channel)) return true;
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  return log_WriteNarrowArgs(log, channel, fmt, args, sizeof...(A));
}

// The log object of this process (a member of the server's PrinterConfig).
LogObject* log_ProcessObject();

// The server's log call: channel 2 of the process's log object, tested before formatting.
template <typename... A>
void log_Srv(const char16_t* fmt, const A&... a) {
  LogObject* log = log_ProcessObject();
  if (!log_IsEnabled(log, LOG_TREVNSRV)) return;
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  log_WriteArgs(log, LOG_TREVNSRV, fmt, args, sizeof...(A));
}

// For code without a PrinterConfig at hand: configures a temporary object from
// configure.ini on every call and writes on channel 0.
template <typename... A>
void log_Standalone(const char16_t* fmt, const A&... a) {
  LogObject log;
  log_Configure(&log);
  if (!log_IsEnabled(&log, LOG_UI)) return;
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  log_WriteArgs(&log, LOG_UI, fmt, args, sizeof...(A));
}

// Debugger output only, whatever the configuration.
void log_DebugText(std::u16string_view text);
template <typename... A>
void log_Debug(const char16_t* fmt, const A&... a) {
  const FmtArg args[] = {FmtArg(a)..., FmtArg(0)};
  std::u16string s;
  str_FormatArgs(s, LOG_MAX_UNITS, fmt, args, sizeof...(A));
  log_DebugText(s);
}
