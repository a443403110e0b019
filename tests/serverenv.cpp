/*
 * Gives each test a private installation with a printer name of its own, starts trevnsrv processes
 * for it and removes everything when it goes. The constructor writes printers.ini and general.ini
 * and links the built tools into the folder. Start and StartServer record each process id in
 * pids_, WaitEnd drops ended ones, and the destructor signals exit, reaps or kills the rest, waits
 * for a trevnprint-started server to stop answering, closes channels and deletes this printer's
 * named-object files.
 */
#include "serverenv.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/named.h"
#include "platform/spawn.h"
#include "printside/objects.h"
#include "printside/printside.h"
#include "server/serverdata.h"

namespace {
// Joined with the process id it names each printer apart: in process 1234 the first is "Test Fax
// 1234x0", the next "Test Fax 1234x1".
std::atomic<int> g_counter{0};
}

ServerEnv::ServerEnv(bool resident)
    : env_("logfile=@LOG@\r\nenable=1\r\n"),
      printer_("Test Fax " + std::to_string(getpid()) + "x" + std::to_string(g_counter++)),
      p16_(str_FromUtf8(printer_)) {
  WriteText(env_.InstallDir() + "/printers.ini", "[printers]\r\n" + printer_ + "=LUMFAX.PPD\r\n");
  // The tools are links to the built programs, so they are started from this installation folder.
  for (const char* tool : {"trevnsrv", "trevnprint", "trevnmail"})
    symlink((std::string(TREVN_INSTALLDIR_BUILD) + "/" + tool).c_str(), (env_.InstallDir() + "/" + tool).c_str());
  WriteUtf16(SettingsDir() + "/general.ini", std::string("[general]\r\ntrevnsrvresident=") + (resident ? "1" : "0") + "\r\n");
}

ServerEnv::~ServerEnv() {
  // Both the user's session and the service session are told to exit before the waits, since
  // StartServer may have used either.
  for (uint32_t s : {Own(), SERVICE_SESSION_ID}) printside_SignalExit(P(), s);
  for (int pid : pids_) {
    int code;
    // Each process gets 5 seconds to end; one still running is killed and waited for again, so
    // none outlives the test.
    if (!spawn_Wait(pid, 5000, &code)) {
      kill(pid, SIGKILL);
      spawn_Wait(pid, 5000, &code);
    }
  }
  // a server that trevnprint started: told to leave above; give it a moment
  for (int i = 0; i < 100 && printside_Ping(P(), Own(), 10); ++i) usleep(20000);
  printside_CloseChannels();
  // the printer's objects go with the test
  std::string key = str_ToUtf8(obj_MakeName(u"", P(), 0));
  // The name made for an empty object name loses its last character and is then searched for
  // anywhere in each file name of both owners' folders.
  key.pop_back();
  for (uint32_t s : {Own(), SERVICE_SESSION_ID}) {
    const std::string folder = nobj_Folder(obj_Owner(s));
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strstr(e->d_name, key.c_str())) unlink((folder + "/" + e->d_name).c_str());
      closedir(d);
    }
  }
}

const char16_t* ServerEnv::P() { return p16_.c_str(); }

uint32_t ServerEnv::Own() { return uint32_t(getuid()); }

int ServerEnv::Start(const std::string& line) {
  int pid = 0;
  SpawnOptions opt;
  std::vector<std::u16string> argv = {str_FromUtf8(env_.InstallDir() + "/trevnsrv"), str_FromUtf8(line)};
  // The command becomes /bin/sh -c with "sh" as $0, so "$@" expands to the server's path and its
  // command line.
  if (fileSizeLimit_) {
    // the shell and prlimit give way to the server (exec), which keeps the signal ignored
    const std::string limit = "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(fileSizeLimit_) + " -- \"$@\"";
    argv.insert(argv.begin(), {u"/bin/sh", u"-c", str_FromUtf8(limit), u"sh"});
  }
  EXPECT_TRUE(spawn_Start(argv, opt, &pid));
  pids_.push_back(pid);
  return pid;
}

int ServerEnv::StartServer(uint32_t session) {
  NamedEvent loaded;
  // Created and reset before the spawn, so the wait sees only this server's signal, even one sent
  // before the wait starts.
  EXPECT_NE(evt_Create(&loaded, obj_MakeName(OBJ_LOADED, P(), session)), NOBJ_FAILED);
  evt_Reset(&loaded);
  int pid = Start("\"" + printer_ + "\" -d" + std::to_string(session));
  EXPECT_TRUE(evt_Wait(&loaded, 5000));
  evt_Close(&loaded);
  EXPECT_TRUE(WaitAlive(session, 5000));
  return pid;
}

bool ServerEnv::WaitAlive(uint32_t session, int ms) {
  // Each attempt counts as 50 ms: 5000 ms allows at most 100 pings.
  for (int waited = 0; waited < ms; waited += 50)
    if (printside_Ping(P(), session, 50)) return true;
  return false;
}

int ServerEnv::WaitEnd(int pid, int ms) {
  int code = -1;
  if (!spawn_Wait(pid, ms, &code)) return -1;
  // A process that has ended leaves pids_, so the destructor does not wait for it again.
  pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  return code;
}

int ServerEnv::Run(const std::string& tool, const std::string& args) {
  std::string cmd = env_.InstallDir() + "/" + tool + " " + args + " >/dev/null 2>&1";
  int st = system(cmd.c_str());
  // Also -1 when the shell was ended by a signal.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool ServerEnv::Send(uint32_t session, APIHeader& h, const void* payload) {
  return printside_SendCommand(session, P(), &h, payload, nullptr);
}

APIHeader ServerEnv::Header(uint32_t id) {
  APIHeader h{};
  h.dwValidMarker = API_VALID_MARKER;
  h.dwFuncId = id;
  h.dwXDpi = h.dwYDpi = 200;
  h.dwOrientation = 1;
  str_Copy(h.strSrcDocName, API_NAME_UNITS, u"e2e");
  str_Copy(h.strFormName, API_NAME_UNITS, u"A4");
  return h;
}
