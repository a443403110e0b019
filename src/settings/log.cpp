/*
 * Sets up a LogObject from configure.ini in the install folder and writes formatted lines through
 * it. log_Configure clears the object and then fills in the log file path and the channel flags.
 * log_IsEnabled requires the marker and a set channel flag before anything is written. The write
 * functions format a bounded message, and EmitLine sends it to the debug output when no file is
 * set, or otherwise appends it to the file as a time-stamped UTF-16LE line.
 */
#include "settings/log.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "settings/ini.h"

const char16_t* log_ChannelKey(int channel) {
  static const char16_t* const kKeys[LOG_CHANNELS] = {u"ui",      u"render", u"trevnsrv",
                                                      u"portmon", u"setup",  u"uninstall"};
  // Any channel outside 0 to LOG_CHANNELS-1 gets an empty key.
  return channel >= 0 && channel < LOG_CHANNELS ? kKeys[channel] : u"";
}

std::u16string log_ConfigurePath() { return proc_InstallDir() + u"/configure.ini"; }

void log_Configure(LogObject* log) {
  // Zeroing leaves every bChannel at 0, so each early return below keeps all channels off.
  std::memset(log, 0, sizeof *log);
  std::u16string dir = proc_InstallDir();
  if (dir.empty() || !fs_DirExists(dir)) return;
  IniFile ini = ini_Load(log_ConfigurePath());
  if (!ini.bExists) return;
  // An empty file name is let through; it makes EmitLine send output to the debug output instead
  // of a file.
  std::u16string file(str_TrimView(ini_GetString(ini, LOG_INI_SECTION, LOG_INI_FILEKEY, u"")));
  // A bare file name without a folder switches logging off entirely.
  if (!file.empty() && file.find(u'/') == std::u16string::npos) return;
  str_Copy(log->szLogFile, file);
  log->dwMarker = LOG_MARKER;
  if (ini_GetInt(ini, LOG_INI_SECTION, u"enable", 0) != 0) {
    // Only channels LOG_UI through LOG_SETUP are switched on; the others keep the 0 set by memset,
    // and the per-channel keys are ignored.
    for (int c = LOG_UI; c <= LOG_SETUP; ++c) log->bChannel[c] = 1;
    return;
  }
  // Without "enable", each channel follows its own key, in log_ChannelKey order.
  for (int c = 0; c < LOG_CHANNELS; ++c)
    log->bChannel[c] = ini_GetInt(ini, LOG_INI_SECTION, log_ChannelKey(c), 0) != 0 ? 1 : 0;
}

bool log_IsEnabled(const LogObject* log, int channel) {
  return log && channel >= 0 && channel < LOG_CHANNELS && log->dwMarker == LOG_MARKER &&
         log->bChannel[channel] != 0;
}

std::u16string log_TimePrefix(int hour, int minute, int second) {
  // For example, 9, 5 and 3 give "9:05:03---".
  return str_Sprintf(u"%d:%02d:%02d---", hour, minute, second);
}

void log_DebugText(std::u16string_view text) { proc_DebugOutput(text); }

static void EmitLine(const LogObject* log, std::u16string_view msg) {
  // Debug output gets the bare message, with no time prefix and no line end.
  if (log->szLogFile[0] == 0) {
    proc_DebugOutput(msg);
    return;
  }
  LocalTime t = clk_Now();
  std::u16string line = log_TimePrefix(t.hour, t.minute, t.second);
  line.append(msg);
  line += u"\r\n";
  std::string bytes;
  bytes.resize(line.size() * 2);
  for (size_t i = 0; i < line.size(); ++i) {
    // The line is stored as UTF-16LE, low byte first.
    bytes[2 * i] = char(line[i] & 0xFF);
    bytes[2 * i + 1] = char(line[i] >> 8);
  }
  static const unsigned char kBom[2] = {0xFF, 0xFE};
  fs_AppendLocked(log->szLogFile, kBom, 2, bytes.data(), bytes.size(), LOG_FILE_MODE);
}

bool log_WriteArgs(const LogObject* log, int channel, const char16_t* fmt, const FmtArg* args,
                   size_t nargs) {
  // A disabled channel counts as success, not failure.
  if (!log_IsEnabled(log, channel)) return true;
  std::u16string msg;
  bool ok = str_FormatArgs(msg, LOG_MAX_UNITS, fmt, args, nargs);
  // The message is emitted even when str_FormatArgs returns false.
  EmitLine(log, msg);
  return ok;
}

bool log_WriteNarrowArgs(const LogObject* log, int channel, const char* fmt, const FmtArg* args,
                         size_t nargs) {
  if (!log_IsEnabled(log, channel)) return true;
  // A null format is treated as empty.
  std::u16string wfmt = str_FromNarrow(fmt ? fmt : "");
  std::u16string msg;
  bool ok = str_FormatArgs(msg, LOG_MAX_NARROW, wfmt.c_str(), args, nargs);
  EmitLine(log, msg);
  return ok;
}
