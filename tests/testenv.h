// A private environment for a test: temporary installation folder with configure.ini, home,
// configuration and documents folders, and helpers to read the log back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/str.h"
#include "platform/account.h"

class TestEnv {
 public:
  // logChannels: the [eventlog] lines of configure.ini (empty: no logging).
  explicit TestEnv(const std::string& eventlog = "logfile=@LOG@\r\ntrevnsrv=1\r\nui=1\r\n");
  ~TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;

  const std::string& Root() const { return root_; }
  std::string InstallDir() const { return root_ + "/install"; }
  std::string LogPath() const { return root_ + "/trevn.log"; }
  std::string DocumentsDir() const { return root_ + "/docs"; }
  std::string SettingsDir(const std::string& printer) const;
  void WriteConfigure(const std::string& eventlog);
  // The log's lines without their time prefix.
  std::vector<std::string> LogLines() const;
  bool LogHas(const std::string& line) const;
  void ClearLog() const;

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::string>> saved_;
  void SetEnv(const char* name, const std::string& value);
};

// A login account made for a test (useradd, root only) and removed after it; its home is
// made and given to it.
class TestAccount {
 public:
  TestAccount(const std::string& name, const std::string& home);
  ~TestAccount();
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;
  bool Made() const { return made_; }
  UserAccount account;

 private:
  std::string name_;
  bool made_ = false;
};

// Some line of the log holds every one of the parts.
bool LogHasLineWith(const TestEnv& env, std::initializer_list<std::string> parts);
// Waits up to ms milliseconds until some line of the log holds every one of the parts.
bool WaitForLog(const TestEnv& env, std::initializer_list<std::string> parts, int ms);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const void* data, size_t len);
void WriteText(const std::string& path, const std::string& text);
// Decodes a UTF-16LE file with or without its byte-order mark into UTF-8.
std::string ReadUtf16(const std::string& path);
// Writes text as a UTF-16LE file with the mark FF FE (lines joined by CR LF as given).
void WriteUtf16(const std::string& path, const std::string& utf8);

// Runs a command line through the shell, its standard error joined to its output.
struct CommandResult {
  int status;  // exit code; -1 when the command did not end normally
  std::string output;
};
CommandResult RunCommand(const std::string& cmd);

// A TCP socket listening on a free loopback port that accepts connections and never answers:
// a server that hangs. Returns the socket (-1 on failure) and sets *port; the caller closes it.
int ListenWithoutAnswer(int* port);
