/*
 * Gives each test a throwaway root folder from mkdtemp, with install, documents, home and
 * configuration folders, and points the installation, home and XDG variables at it. Every variable
 * it overrides is saved first and put back by the destructor, which then removes the root. The
 * constructor's last step writes configure.ini, and WriteConfigure can rewrite it later. Free
 * helpers read the UTF-16 log back and search it, read and write raw and UTF-16LE files, run shell
 * commands, make and remove a login account, and open a loopback socket that never answers.
 */
#include "testenv.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace fsys = std::filesystem;

TestEnv::TestEnv(const std::string& eventlog) {
  char tmpl[] = "/tmp/trevntest.XXXXXX";
  // mkdtemp replaces the XXXXXX in the writable template and creates the folder.
  root_ = ::mkdtemp(tmpl);
  fsys::create_directories(InstallDir());
  fsys::create_directories(DocumentsDir());
  fsys::create_directories(root_ + "/home/.config");
  SetEnv("TREVN_INSTALL_DIR", InstallDir());
  SetEnv("HOME", root_ + "/home");
  SetEnv("XDG_CONFIG_HOME", root_ + "/home/.config");
  SetEnv("XDG_CONFIG_DIRS", root_ + "/xdg");
  SetEnv("XDG_DOCUMENTS_DIR", DocumentsDir());
  // Last, because it writes into the install folder made above.
  WriteConfigure(eventlog);
}

TestEnv::~TestEnv() {
  // Restores in reverse, so if one variable was set twice its value from before the first SetEnv
  // is the one left in place.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // The sentinel is what SetEnv records for a variable that had no value.
    if (it->second == "\x01unset") ::unsetenv(it->first.c_str());
    else ::setenv(it->first.c_str(), it->second.c_str(), 1);
  }
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fsys::remove_all(root_, ec);
}

void TestEnv::SetEnv(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  saved_.emplace_back(name, old ? std::string(old) : std::string("\x01unset"));
  ::setenv(name, value.c_str(), 1);
}

std::string TestEnv::SettingsDir(const std::string& printer) const {
  return root_ + "/home/.config/doredevezizuz50/" + printer;
}

void TestEnv::WriteConfigure(const std::string& eventlog) {
  std::string text = "[eventlog]\r\n" + eventlog;
  size_t at;
  while ((at = text.find("@LOG@")) != std::string::npos) text.replace(at, 5, LogPath());
  WriteText(InstallDir() + "/configure.ini", text);
}

std::vector<std::string> TestEnv::LogLines() const {
  std::vector<std::string> out;
  std::string all = ReadUtf16(LogPath());
  std::istringstream in(all);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at LF only, so the CR of each CR LF is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t p = line.find("---");
    // Keeps what follows the first "---": "9:05:07---first 1" gives "first 1"; a line without it
    // is kept whole.
    out.push_back(p == std::string::npos ? line : line.substr(p + 3));
  }
  return out;
}

bool TestEnv::LogHas(const std::string& line) const {
  for (const std::string& l : LogLines())
    if (l == line) return true;
  return false;
}

// Removes the file, so the next write starts a new one.
void TestEnv::ClearLog() const { ::unlink(LogPath().c_str()); }

TestAccount::TestAccount(const std::string& name, const std::string& home) : name_(name) {
  // made_ is true only if useradd succeeds and acct_Find then finds the account; -M makes no home,
  // so it is created and chowned below.
  made_ = RunCommand("useradd -M -d '" + home + "' -s /bin/sh " + name).status == 0 && acct_Find(name, &account);
  if (!made_) return;
  fsys::create_directories(home + "/Documents");
  RunCommand("chown -R " + name + ": '" + home + "'");
}

TestAccount::~TestAccount() {
  if (made_) RunCommand("userdel " + name_);
}

bool LogHasLineWith(const TestEnv& env, std::initializer_list<std::string> parts) {
  for (const std::string& line : env.LogLines()) {
    bool all = true;
    // All parts must be on one line; an empty list matches any line, and an empty log yields
    // false.
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    if (all) return true;
  }
  return false;
}

bool WaitForLog(const TestEnv& env, std::initializer_list<std::string> parts, int ms) {
  // Checks the log before looking at the clock, so even ms = 0 checks once; then it polls every 10
  // ms.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (LogHasLineWith(env, parts)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const std::string& path, const void* data, size_t len) {
  fsys::create_directories(fsys::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), std::streamsize(len));
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, text.data(), text.size());
}

std::string ReadUtf16(const std::string& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  // Skips a leading FF FE; an odd trailing byte is ignored.
  size_t i = (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) ? 2 : 0;
  std::u16string s;
  for (; i + 1 < b.size(); i += 2) s += char16_t(b[i] | (b[i + 1] << 8));
  return str_ToUtf8(s);
}

void WriteUtf16(const std::string& path, const std::string& utf8) {
  std::u16string s = str_FromUtf8(utf8);
  std::string bytes = "\xFF\xFE";
  for (char16_t c : s) {
    // Each unit goes low byte first; line ends are written exactly as given.
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  WriteBytes(path, bytes.data(), bytes.size());
}

CommandResult RunCommand(const std::string& cmd) {
  CommandResult r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = pclose(p);
  // A command that ends by a signal reports -1, as a failed popen does.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

int ListenWithoutAnswer(int* port) {
  // SOCK_CLOEXEC keeps the socket out of children started by the test.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address has port 0, so bind picks a free port and getsockname reads it back; the
  // socket is never accepted on.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return s;
}
