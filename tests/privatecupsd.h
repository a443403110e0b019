// A cupsd of the test's own on a free loopback port: configuration, spool, logs and
// server-bin under a folder of the test, the trevn backend copied there with mode 0700 so
// that cupsd runs it as root, as when installed.
#pragma once

#include <string>

class PrivateCupsd {
 public:
  PrivateCupsd(const std::string& root, const std::string& installDir);
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Whether cupsd and the CUPS filters are installed here.
  static bool Installed();
  bool Running() const { return running_; }
  // The -h option of the CUPS commands for this daemon, and its address for CUPS_SERVER.
  std::string H() const { return "-h " + Address(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string ErrorLog() const;

 private:
  std::string root_;
  int port_;
  int pid_ = 0;
  bool running_ = false;
};

// A free TCP port on the loopback address (0 when none can be had).
int FreeLoopbackPort();
// Runs a command until its output holds want (or, with absent, no longer holds it), at most
// seconds; true when it did.
bool WaitOutput(const std::string& cmd, const std::string& want, int seconds, bool absent = false);
