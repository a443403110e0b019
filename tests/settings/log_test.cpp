/*
 * Tests the log module against the configure.ini that TestEnv writes into its private install
 * folder, so each test builds its TestEnv before it configures a LogObject. They cover which
 * channels the [eventlog] keys switch on and when logging stays off altogether. They also check
 * the UTF-16LE file format with one FF FE mark and an h:mm:ss--- prefix on each line, how long
 * lines are cut, the mode of a new log file, the standalone writer and output to standard error
 * when logfile is empty.
 */
#include "settings/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "testenv.h"

namespace {

// Reads configure.ini from the install folder of the live TestEnv, so it must run after that
// TestEnv is built and, when a test rewrites configure.ini, again after the rewrite.
LogObject Configured() {
  LogObject log;
  log_Configure(&log);
  return log;
}

}  // namespace

TEST(Log, TimePrefix) {
  EXPECT_EQ(log_TimePrefix(9, 5, 7), u"9:05:07---");
  EXPECT_EQ(log_TimePrefix(21, 5, 7), u"21:05:07---");
}

// Each case gives the [eventlog] lines, whether configuration sets the marker, and the expected
// state of every channel by index.
TEST(Log, ChannelsFromConfigure) {
  struct Case {
    const char* eventlog;
    bool configured;
    bool on[LOG_CHANNELS];
  } cases[] = {
      {"logfile=@LOG@\r\ntrevnsrv=1\r\n", true, {0, 0, 1, 0, 0, 0}},
      // enable turns on five channels, never "uninstall"
      {"logfile=@LOG@\r\nenable=1\r\nuninstall=1\r\n", true, {1, 1, 1, 1, 1, 0}},
      {"logfile=@LOG@\r\nui=1\r\nuninstall=1\r\n", true, {1, 0, 0, 0, 0, 1}},
      // a bare file name switches logging off entirely
      {"logfile=server.log\r\ntrevnsrv=1\r\n", false, {0, 0, 0, 0, 0, 0}},
      {"", true, {0, 0, 0, 0, 0, 0}},
  };
  // A fresh TestEnv per case, so each case gets its own configure.ini and log path and nothing
  // carries over.
  for (const Case& c : cases) {
    TestEnv env(c.eventlog);
    LogObject log = Configured();
    // The marker is set only when configuration succeeds; the bare file name case leaves the
    // object unconfigured.
    EXPECT_EQ(log.dwMarker == LOG_MARKER, c.configured) << c.eventlog;
    for (int ch = 0; ch < LOG_CHANNELS; ++ch)
      EXPECT_EQ(log_IsEnabled(&log, ch), c.on[ch]) << c.eventlog << " channel " << ch;
    // Index 6 and index -1 must read as off in every case, even when enable has switched on
    // channels 0 to 4.
    EXPECT_FALSE(log_IsEnabled(&log, 6));
    EXPECT_FALSE(log_IsEnabled(&log, -1));
  }
}

TEST(Log, BareFileNameWritesNothingAnywhere) {
  TestEnv env("logfile=server.log\r\ntrevnsrv=1\r\n");
  LogObject log = Configured();
  log_Write(&log, LOG_TREVNSRV, u"hello");
  // Neither the install folder nor the working folder may gain the file.
  EXPECT_FALSE(access((env.InstallDir() + "/server.log").c_str(), F_OK) == 0);
  EXPECT_FALSE(access("server.log", F_OK) == 0);
}

TEST(Log, MissingConfigureOrInstallFolderKeepsLoggingOff) {
  TestEnv env;
  ::unlink((env.InstallDir() + "/configure.ini").c_str());
  LogObject log = Configured();
  // Without configure.ini the channel stays off, although the default TestEnv lines would have
  // turned it on.
  EXPECT_FALSE(log_IsEnabled(&log, LOG_TREVNSRV));
}

TEST(Log, FileStartsWithMarkAndAppendsWithoutSecondOne) {
  TestEnv env;
  LogObject log = Configured();
  EXPECT_TRUE(log_Write(&log, LOG_TREVNSRV, u"first %d", 1));
  EXPECT_TRUE(log_Write(&log, LOG_TREVNSRV, u"second %s", u"line"));
  std::vector<uint8_t> b = ReadBytes(env.LogPath());
  ASSERT_GE(b.size(), 4u);
  EXPECT_EQ(b[0], 0xFF);
  EXPECT_EQ(b[1], 0xFE);
  int marks = 0;
  // Steps over even offsets only, so an FF FE pair is counted only where it forms a whole UTF-16
  // unit; the append must not add a second mark.
  for (size_t i = 0; i + 1 < b.size(); i += 2) marks += (b[i] == 0xFF && b[i + 1] == 0xFE);
  EXPECT_EQ(marks, 1);
  std::string text = ReadUtf16(env.LogPath());
  // h:mm:ss--- prefix, CR LF line ends
  EXPECT_NE(text.find("---first 1\r\n"), std::string::npos);
  EXPECT_NE(text.find("---second line\r\n"), std::string::npos);
  // LogLines drops each line's prefix, so lines[0] is the bare message.
  auto lines = env.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first 1");
}

TEST(Log, LongMessagesAreCut) {
  TestEnv env;
  LogObject log = Configured();
  std::u16string big(1500, u'x');
  // log_Write returns false when it had to cut; the 1500 units come back as 1024.
  EXPECT_FALSE(log_Write(&log, LOG_TREVNSRV, u"%s", big));
  auto lines = env.LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(1024, 'x'));
  // narrow writes stop at 257 characters
  std::string narrow(400, 'n');
  EXPECT_FALSE(log_WriteNarrow(&log, LOG_TREVNSRV, "%s", narrow.c_str()));
  lines = env.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(257, 'n'));
}

// A line cut in the middle of a surrogate pair loses the whole character: the file never
// holds half of one.
TEST(Log, CutLinesKeepSurrogatePairsWhole) {
  TestEnv env;
  LogObject log = Configured();
  std::u16string name = u"n";
  while (name.size() < 1100) name += u"\U0001F600";  // a pair at units 1023 and 1024
  EXPECT_FALSE(log_Write(&log, LOG_TREVNSRV, u"%s", name));
  std::vector<uint8_t> b = ReadBytes(env.LogPath());
  std::u16string text;
  // Starts at byte 2 to skip the mark and joins each byte pair low byte first.
  for (size_t i = 2; i + 1 < b.size(); i += 2) text += char16_t(b[i] | (b[i + 1] << 8));
  const size_t end = text.find(u"\r\n");
  ASSERT_NE(end, std::u16string::npos);
  EXPECT_EQ(text.substr(end - 2, 2), u"\U0001F600");
  // The message keeps 1023 units: "n" plus 511 whole pairs, with the split pair dropped entirely.
  EXPECT_EQ(text.substr(text.find(u"---") + 3, end - text.find(u"---") - 3), name.substr(0, 1023));
}

// The log holds document names and paths: a new log file is for its owner only, whatever
// the umask; a file that exists keeps the mode it was given.
TEST(Log, NewLogFileIsForItsOwnerOnly) {
  // Runs once with umask 022 and once with umask 0, so the 0600 mode cannot come from the umask
  // alone.
  for (mode_t mask : {mode_t(022), mode_t(0)}) {
    TestEnv env;
    const mode_t old = ::umask(mask);
    LogObject log = Configured();
    log_Write(&log, LOG_TREVNSRV, u"first");
    struct stat st;
    ASSERT_EQ(::stat(env.LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "umask " << mask;
    ::chmod(env.LogPath().c_str(), 0640);  // the administrator shares it with a group
    log_Write(&log, LOG_TREVNSRV, u"second");
    ASSERT_EQ(::stat(env.LogPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ::umask(old);
    EXPECT_EQ(env.LogLines(), (std::vector<std::string>{"first", "second"}));
  }
}

TEST(Log, DisabledChannelWritesNothing) {
  TestEnv env("logfile=@LOG@\r\nui=1\r\n");
  LogObject log = Configured();
  log_Write(&log, LOG_TREVNSRV, u"not me");
  log_Write(&log, LOG_UI, u"me");
  EXPECT_EQ(env.LogLines(), std::vector<std::string>{"me"});
}

TEST(Log, StandaloneWriteUsesChannelZero) {
  TestEnv env("logfile=@LOG@\r\nui=1\r\n");
  // log_Standalone reads configure.ini itself and writes on channel 0, which ui=1 turns on.
  log_Standalone(u"srv not started(%d, %s)", 3, u"Lum Quillet Fax");
  EXPECT_TRUE(env.LogHas("srv not started(3, Lum Quillet Fax)"));
  env.WriteConfigure("logfile=@LOG@\r\ntrevnsrv=1\r\n");
  // Rewrites configure.ini so only trevnsrv is on, and removes the log so an empty result cannot
  // come from older lines.
  env.ClearLog();
  log_Standalone(u"dropped");
  EXPECT_TRUE(env.LogLines().empty());
}

TEST(Log, EmptyLogFileGoesToDebuggerOutputWithoutPrefix) {
  TestEnv env("logfile=\r\ntrevnsrv=1\r\n");
  LogObject log = Configured();
  ASSERT_TRUE(log_IsEnabled(&log, LOG_TREVNSRV));
  // Flushes before and after the redirect so earlier stderr output stays out of the capture and
  // the message reaches the capture file before fd 2 is restored.
  fflush(stderr);
  int saved = dup(2);
  std::string cap = env.Root() + "/stderr.txt";
  FILE* f = fopen(cap.c_str(), "w");
  dup2(fileno(f), 2);
  log_Write(&log, LOG_TREVNSRV, u"to the debugger %d", 5);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  fclose(f);
  std::vector<uint8_t> b = ReadBytes(cap);
  // With an empty logfile value the message goes out with no time prefix and ends in a bare LF.
  EXPECT_EQ(std::string(b.begin(), b.end()), "to the debugger 5\n");
}
