// A private installation folder with a printer of its own and its server, for tests that
// run the real programs. Tests running at the same time never share named objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/channel.h"
#include "testenv.h"

class ServerEnv {
 public:
  explicit ServerEnv(bool resident = true);
  ~ServerEnv();
  ServerEnv(const ServerEnv&) = delete;
  ServerEnv& operator=(const ServerEnv&) = delete;

  const char16_t* P();
  const std::string& Printer() const { return printer_; }
  TestEnv& Env() { return env_; }
  std::string SettingsDir() const { return env_.SettingsDir(printer_); }
  static uint32_t Own();

  // Servers started from now on cannot make a file larger than bytes, as on a full disk: the
  // system's file size limit, its signal ignored, so that a write past it fails with "File
  // too large" (0: no limit).
  void LimitFileSize(uint64_t bytes) { fileSizeLimit_ = bytes; }
  // Starts trevnsrv with a command line; returns its process id.
  int Start(const std::string& line);
  // Starts a server and waits until it reports, as a launcher does.
  int StartServer(uint32_t session);
  bool WaitAlive(uint32_t session, int ms);
  // The exit code of a server that ends, or -1 when it is still running after ms.
  int WaitEnd(int pid, int ms);
  // Runs a program of the installation folder through the shell; its exit status.
  int Run(const std::string& tool, const std::string& args);
  bool Send(uint32_t session, APIHeader& h, const void* payload = nullptr);
  static APIHeader Header(uint32_t id);

 private:
  TestEnv env_;
  std::string printer_;
  std::u16string p16_;
  std::vector<int> pids_;
  uint64_t fileSizeLimit_ = 0;
};
