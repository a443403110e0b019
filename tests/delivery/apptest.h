// Jobs whose end runs a program: a private environment with an output folder, a folder of
// programs put first in PATH and a recording program that writes each call's arguments as
// one line ("<arg1><arg2>...") to a file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testenv.h"

class AppTestEnv {
 public:
  TestEnv env;
  const std::string out = env.Root() + "/out";
  const std::string bin = env.Root() + "/bin";

  AppTestEnv() {
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(bin);
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + savedPath_).c_str(), 1);
  }
  ~AppTestEnv() { setenv("PATH", savedPath_.c_str(), 1); }
  AppTestEnv(const AppTestEnv&) = delete;
  AppTestEnv& operator=(const AppTestEnv&) = delete;

  // A shell script in the programs' folder.
  std::string Program(const std::string& name, const std::string& body) const {
    const std::string p = bin + "/" + name;
    WriteText(p, "#!/bin/sh\n" + body + "\n");
    chmod(p.c_str(), 0755);
    return p;
  }
  // A program that records its arguments to the file of the same name with ".rec".
  std::string Recorder(const std::string& name) const {
    return Program(name, "{ for a in \"$@\"; do printf '<%s>' \"$a\"; done; printf '\\n'; } >> '" + Rec(name) + "'");
  }
  std::string Rec(const std::string& name) const { return env.Root() + "/" + name + ".rec"; }
  // The log's lines, for a failure's message.
  std::string LogText() const {
    std::string all;
    for (const std::string& l : env.LogLines()) all += l + "\n";
    return all;
  }
  // The recorded calls, one line each.
  std::vector<std::string> Calls(const std::string& name) const {
    std::vector<std::string> lines;
    const std::vector<uint8_t> b = ReadBytes(Rec(name));
    std::string line;
    for (uint8_t c : b) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += char(c);
      }
    }
    return lines;
  }
  // Calls of a program the job does not wait for: as soon as there are want of them, at most
  // seconds later.
  std::vector<std::string> WaitCalls(const std::string& name, size_t want, int seconds = 20) const {
    for (int i = 0; i < seconds * 20 && Calls(name).size() < want; ++i) usleep(50000);
    return Calls(name);
  }

 private:
  std::string savedPath_;
};

// INI lines: the given ones, then each default line whose key they do not set.
inline std::string WithDefaults(const std::string& lines, const std::vector<std::string>& defaults) {
  std::string all = lines;
  for (const std::string& d : defaults)
    if (("\n" + lines).find("\n" + d.substr(0, d.find('=') + 1)) == std::string::npos) all += d + "\r\n";
  return all;
}

// Every "@OUT@" in text replaced by the output folder.
inline std::string WithOut(std::string text, const std::string& out) {
  for (size_t at; (at = text.find("@OUT@")) != std::string::npos;) text.replace(at, 5, out);
  return text;
}
