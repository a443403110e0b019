#include "privatecupsd.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/spawn.h"
#include "testenv.h"

namespace fsys = std::filesystem;

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr const char* kFilters = "/usr/lib/cups/filter";
constexpr const char* kDaemons = "/usr/lib/cups/daemon";

}  // namespace

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool WaitOutput(const std::string& cmd, const std::string& want, int seconds, bool absent) {
  for (int i = 0; i < seconds * 4; ++i) {
    const bool has = RunCommand(cmd).output.find(want) != std::string::npos;
    if (has != absent) return true;
    usleep(250000);
  }
  return false;
}

bool PrivateCupsd::Installed() {
  return access(kCupsd, X_OK) == 0 && access((std::string(kFilters) + "/pdftopdf").c_str(), X_OK) == 0 &&
         access((std::string(kDaemons) + "/cups-exec").c_str(), X_OK) == 0;
}

PrivateCupsd::PrivateCupsd(const std::string& root, const std::string& installDir)
    : root_(root), port_(FreeLoopbackPort()) {
  for (const char* d : {"bin/backend", "bin/filter", "spool/temp", "log", "cache", "ppd"})
    fsys::create_directories(root_ + "/" + d);
  for (const auto& f : fsys::directory_iterator(kFilters))
    fsys::create_symlink(f.path(), root_ + "/bin/filter/" + f.path().filename().string());
  // cupsd starts every filter and backend through its cups-exec helper
  fsys::create_symlink(kDaemons, root_ + "/bin/daemon");
  fsys::copy_file(std::string(TREVN_INSTALLDIR_BUILD) + "/trevn", root_ + "/bin/backend/trevn");
  chmod((root_ + "/bin/backend/trevn").c_str(), 0700);
  WriteText(root_ + "/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(port_) +
                                       "\nBrowsing Off\nWebInterface No\nLogLevel debug\nMaxLogSize 0\n"
                                       "DefaultAuthType None\nPreserveJobHistory Yes\n"
                                       "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                       "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n");
  // the backend finds the test's installation folder; a sanitizer build's leak check
  // cannot inspect a process that has changed its identity, so it is off in cupsd's children
  WriteText(root_ + "/cups-files.conf",
            "ServerRoot " + root_ + "\nStateDir " + root_ + "\nCacheDir " + root_ + "/cache\nServerBin " + root_ +
                "/bin\nDataDir /usr/share/cups\nRequestRoot " + root_ + "/spool\nTempDir " + root_ +
                "/spool/temp\nAccessLog " + root_ + "/log/access_log\nErrorLog " + root_ + "/log/error_log\nPageLog " +
                root_ + "/log/page_log\nSetEnv TREVN_INSTALL_DIR " + installDir +
                "\nSetEnv ASAN_OPTIONS detect_leaks=0\n");
  SpawnOptions opt;
  std::vector<std::u16string> argv = {str_FromUtf8(kCupsd), u"-f", u"-c", str_FromUtf8(root_ + "/cupsd.conf"), u"-s",
                                      str_FromUtf8(root_ + "/cups-files.conf")};
  if (port_ > 0 && spawn_Start(argv, opt, &pid_))
    running_ = WaitOutput("lpstat " + H() + " -r 2>&1", "scheduler is running", 30);
}

PrivateCupsd::~PrivateCupsd() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int code;
  if (!spawn_Wait(pid_, 10000, &code)) {
    kill(pid_, SIGKILL);
    spawn_Wait(pid_, 5000, &code);
  }
}

std::string PrivateCupsd::ErrorLog() const {
  const std::vector<uint8_t> b = ReadBytes(root_ + "/log/error_log");
  return std::string(b.begin(), b.end());
}
