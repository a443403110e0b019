/*
 * Runs a Python SMTP server script as a child process for the e-mail tests, storing what it
 * receives under root/smtp. With TLS it first makes a self-signed certificate with openssl, and
 * with a user it passes the credentials on. The constructor waits for the port file that the
 * server writes, and Messages then reads the numbered message files back in order. The destructor
 * kills the process.
 */
#include "smtpsink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/str.h"
#include "platform/spawn.h"
#include "testenv.h"

namespace fsys = std::filesystem;

SmtpSink::SmtpSink(const std::string& root, const Options& o) : dir_(root + "/smtp") {
  fsys::create_directories(dir_);
  std::vector<std::u16string> argv = {u"/usr/bin/python3", str_FromUtf8(std::string(TREVN_TESTS_DIR) + "/delivery/smtpsink.py"),
                                      u"--dir", str_FromUtf8(dir_), u"--port-file", str_FromUtf8(dir_ + "/port")};
  if (o.tls) {
    const std::string cert = root + "/cert.pem", key = root + "/key.pem";
    const CommandResult r = RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                                       " -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    argv.insert(argv.end(), {u"--cert", str_FromUtf8(cert), u"--key", str_FromUtf8(key)});
    certFile_ = cert;
  }
  if (!o.user.empty()) argv.insert(argv.end(), {u"--user", str_FromUtf8(o.user), u"--password", str_FromUtf8(o.password)});
  SpawnOptions opt;
  opt.bNullStdio = false;
  EXPECT_TRUE(spawn_Start(argv, opt, &pid_));
  // it writes its port once it accepts connections
  for (int i = 0; i < 600 && !fsys::exists(dir_ + "/port"); ++i) usleep(50000);
  const std::vector<uint8_t> p = ReadBytes(dir_ + "/port");
  // An empty port file becomes "0" so std::stoi does not throw, and the check below fails instead.
  port_ = std::stoi(std::string(p.begin(), p.end()).empty() ? "0" : std::string(p.begin(), p.end()));
  EXPECT_GT(port_, 0) << "the SMTP server did not start";
}

SmtpSink::~SmtpSink() { spawn_Kill(pid_); }

std::vector<Summary> SmtpSink::Messages() const {
  std::vector<Summary> out;
  // Reads 1.txt, 2.txt and so on, stopping at the first missing number.
  for (int n = 1; fsys::exists(dir_ + "/" + std::to_string(n) + ".txt"); ++n) {
    Summary s;
    std::ifstream in(dir_ + "/" + std::to_string(n) + ".txt");
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      // Lines without "=" are skipped; a repeated key keeps every value in file order.
      if (eq != std::string::npos) s.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    out.push_back(std::move(s));
  }
  return out;
}
