// A local SMTP server for the e-mail tests (tests/delivery/smtpsink.py on Python's aiosmtpd),
// started on a free loopback port and stopped with the object.
#pragma once

#include <map>
#include <string>
#include <vector>

// One received message: its summary lines by key (attachments in order).
using Summary = std::multimap<std::string, std::string>;

class SmtpSink {
 public:
  struct Options {
    bool tls = false;
    std::string user, password;
  };
  // root: a folder of the test; the messages land in root/smtp.
  SmtpSink(const std::string& root, const Options& o);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;
  int Port() const { return port_; }
  const std::string& CertFile() const { return certFile_; }
  std::vector<Summary> Messages() const;

 private:
  std::string dir_, certFile_;
  int pid_ = 0;
  int port_ = 0;
};
