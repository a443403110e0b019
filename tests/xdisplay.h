// An X server of the test's own, the user-interface programs of a server and a printer whose
// server uses them, for tests that run the real programs with windows.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/str.h"
#include "job/channel.h"
#include "platform/spawn.h"
#include "serverenv.h"

// An environment variable set for the test and restored after it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Xvfb on the first free display number, which it reports on a pipe.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    SpawnOptions opt;
    opt.inheritFds = {fds[1]};
    spawn_Start({u"Xvfb", u"-displayfd", str_FromNarrow(std::to_string(fds[1])), u"-nolisten", u"tcp", u"-screen", u"0",
                 u"1024x768x24"},
                opt, &pid_);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_) spawn_Kill(pid_);
  }
  const std::string& Display() const { return display_; }

 private:
  int pid_ = 0;
  std::string display_;
};

// The processes named trevnui that are children of a process.
inline std::vector<int> UiChildren(int parent) {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    const int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (line.find("(trevnui)") == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state;
    if (sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
      pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

// A test with an Xvfb of its own, and DISPLAY set to it with no Wayland display beside it.
class XDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.Display().empty());
    display_.emplace("DISPLAY", x.Display().c_str());
    wayland_.emplace("WAYLAND_DISPLAY", nullptr);
  }

  Xvfb x;

 private:
  std::optional<ScopedEnv> display_, wayland_;
};

// A printer of a private installation with its server, whose output goes to out.
inline constexpr uint32_t kWidth = 64;

struct UiPrinter {
  ServerEnv se;
  std::string out = se.Env().Root() + "/out";
  uint32_t s = ServerEnv::Own();
  int pid = 0;

  // The user-interface program's test hooks for the jobs to come (empty: none).
  void Hooks(const std::string& lines) { WriteText(se.Env().Root() + "/uihooks", lines); }

  // save and image: lines of save.ini and image.ini after the output folder and the format.
  explicit UiPrinter(bool withProgram, const std::string& general = "", const std::string& save = "",
                     const std::string& image = "") {
    Hooks("");
    setenv("TREVNUI_TEST_HOOKS", (se.Env().Root() + "/uihooks").c_str(), 1);
    std::filesystem::create_directories(out);
    if (withProgram)
      std::filesystem::create_symlink(std::string(TREVN_INSTALLDIR_BUILD) + "/trevnui", se.Env().InstallDir() + "/trevnui");
    const std::string dir = se.SettingsDir();
    WriteUtf16(dir + "/save.ini", "[save]\r\nfolder=" + out + "\r\n" + save);
    WriteUtf16(dir + "/image.ini", "[image]\r\nfileformat=1\r\npagetype=1\r\n" + image);
    WriteUtf16(dir + "/general.ini", "[general]\r\ntrevnsrvresident=1\r\nhidestsdialog=0\r\n" + general);
    pid = se.StartServer(s);
    unsetenv("TREVNUI_TEST_HOOKS");
  }

  bool Start() {
    APIHeader h = ServerEnv::Header(CMD_START_DOC);
    str_Copy(h.strSrcDocName, API_NAME_UNITS, u"report");
    return se.Send(s, h) && h.bPrintingCancelled == 0;
  }
  // One page; the reply's cancelled word.
  uint32_t Page() {
    std::vector<uint8_t> rows(kWidth / 8 * 32, 0xF0);
    APIHeader h = ServerEnv::Header(CMD_SEND_PAGE);
    h.dwWidth = kWidth;
    h.dwHeight = 32;
    h.dwBytesPerLine = kWidth / 8;
    h.dwInDataLen = uint32_t(rows.size());
    EXPECT_TRUE(se.Send(s, h, rows.data()));
    return h.bPrintingCancelled;
  }
  uint32_t Command(uint32_t id) {
    APIHeader h = ServerEnv::Header(id);
    EXPECT_TRUE(se.Send(s, h));
    return h.bPrintingCancelled;
  }
  // A whole job of pages: whether it went through without being cancelled.
  bool Job(int pages) {
    if (!Start()) return false;
    for (int i = 0; i < pages; ++i)
      if (Page()) return false;
    return Command(CMD_END_DOC) == 0;
  }
  std::string Log() {
    std::string all;
    for (const std::string& l : se.Env().LogLines()) all += l + "\n";
    return all;
  }
  int Shown() {
    int n = 0;
    for (const std::string& l : se.Env().LogLines())
      if (l.find("status window at") != std::string::npos) ++n;
    return n;
  }
};

