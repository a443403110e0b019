// A cupsd of the test's own: configuration, spool, logs and server-bin under a folder of the
// test, listening on a free loopback port. Its server-bin folder holds the trevn backend
// (mode 0700, so that cupsd runs it as root, as when installed) and links to the CUPS
// filters; jobs and their documents are kept after they end.
#pragma once

#include <string>

// A free TCP port on the loopback address (0 when none can be had).
int FreePort();
// Runs a command until its output holds want (or, with absent, no longer holds it), at most
// seconds; true when it did.
bool WaitOutput(const std::string& cmd, const std::string& want, int seconds, bool absent = false);

class PrivateCupsd {
 public:
  // installDir: the installation folder the backend uses. extraConf, extraFiles: lines added
  // to cupsd.conf and cups-files.conf.
  PrivateCupsd(const std::string& root, const std::string& installDir, const std::string& extraConf = "",
               const std::string& extraFiles = "");
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Whether the installation has what a private daemon needs (cupsd, the filters, cups-exec).
  static bool Installed();
  bool Running() const { return running_; }
  int Port() const { return port_; }
  // The -h option of the CUPS commands for this daemon, and its address for CUPS_SERVER.
  std::string H() const { return "-h " + Address(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string ErrorLog() const;
  // The folder of the kept job files (d<job>-<document>, c<job>).
  std::string SpoolDir() const { return root_ + "/spool"; }

 private:
  std::string root_;
  int port_;
  int pid_ = 0;
  bool running_ = false;
};
