/*
 * Helpers for end-to-end tests of the interface program: an environment variable restored at scope
 * exit, an Xvfb whose display number is read from a pipe, a /proc scan for trevnui children of a
 * process, and a printer fixture. The fixture's constructor writes the settings files and starts
 * the server, so it must run before Start, Page, Command or Job, which all send over the channel
 * s. Log and Shown only read the log lines the server has written.
 */
#include "uiprinter.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/str.h"
#include "job/channel.h"
#include "platform/spawn.h"

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is kept only when the variable existed, so the destructor can tell a variable
  // that was unset from one that was empty; a null value unsets the variable for the test.
  if (const char* old = getenv(name)) old_ = old, had_ = true;
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

Xvfb::Xvfb() {
  int fds[2];
  // When the pipe cannot be made, display_ stays empty, which XvfbTest's SetUp asserts against.
  if (pipe(fds) != 0) return;
  SpawnOptions opt;
  // With -displayfd, Xvfb picks a free display and writes its number and a newline to this
  // descriptor; the parent closes its own copy of the write end afterwards, so the read loop also
  // ends if Xvfb dies without writing.
  opt.inheritFds = {fds[1]};
  spawn_Start({u"Xvfb", u"-displayfd", str_FromNarrow(std::to_string(fds[1])), u"-nolisten", u"tcp", u"-screen", u"0",
               u"1024x768x24"},
              opt, &pid_);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // No digits read means no display; display_ stays empty rather than becoming a bare ":".
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_) spawn_Kill(pid_);
}

std::vector<int> UiChildren(int parent) {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    // atoi returns 0 for names that are not numbers, such as "self", so only process folders pass.
    const int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in stat is in parentheses and may contain ')' itself, so the fields after
    // it are found from the last one; state and parent pid follow ") ", and zombies are left out.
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

namespace {
constexpr uint32_t kWidth = 64;
}  // namespace

UiPrinter::UiPrinter(bool withProgram, const std::string& general, const std::string& save,
                     const std::string& image) {
  // An empty hooks file exists before the server starts; TREVNUI_TEST_HOOKS is set only while
  // StartServer runs and is removed right after it.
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

void UiPrinter::Hooks(const std::string& lines) { WriteText(se.Env().Root() + "/uihooks", lines); }

bool UiPrinter::Start() {
  APIHeader h = ServerEnv::Header(CMD_START_DOC);
  str_Copy(h.strSrcDocName, API_NAME_UNITS, u"report");
  return se.Send(s, h) && h.bPrintingCancelled == 0;
}

uint32_t UiPrinter::Page() {
  // 64 pixels make 8 bytes a row; 32 rows give 256 bytes, each 0xF0.
  std::vector<uint8_t> rows(kWidth / 8 * 32, 0xF0);
  APIHeader h = ServerEnv::Header(CMD_SEND_PAGE);
  h.dwWidth = kWidth;
  h.dwHeight = 32;
  h.dwBytesPerLine = kWidth / 8;
  h.dwInDataLen = uint32_t(rows.size());
  EXPECT_TRUE(se.Send(s, h, rows.data()));
  return h.bPrintingCancelled;
}

uint32_t UiPrinter::Command(uint32_t id) {
  APIHeader h = ServerEnv::Header(id);
  EXPECT_TRUE(se.Send(s, h));
  return h.bPrintingCancelled;
}

bool UiPrinter::Job(int pages) {
  if (!Start()) return false;
  for (int i = 0; i < pages; ++i)
    if (Page()) return false;
  // The job stops at the first cancelled page and then never sends END_DOC.
  return Command(CMD_END_DOC) == 0;
}

std::string UiPrinter::Log() {
  std::string all;
  for (const std::string& l : se.Env().LogLines()) all += l + "\n";
  return all;
}

int UiPrinter::Shown() {
  int n = 0;
  for (const std::string& l : se.Env().LogLines())
    if (l.find("status window at") != std::string::npos) ++n;
  return n;
}
