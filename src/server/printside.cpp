/*
 * Sends commands from the printing side to a server process chosen by printer and session, through
 * named events, mutexes and shared sections. GetChannel caches one Channel per printer and
 * session; OpenPing and OpenCommandObjects create their groups of objects lazily and set a ready
 * flag only when the whole group exists. printside_SendCommand pings with growing timeouts, takes
 * the free mutex to serialise senders, copies the request into the header section and the payload
 * into the data section, sets exec, waits for done and copies the reply back. The start and ensure
 * functions spawn a server and wait on its loaded event or run object; printside_CloseChannels
 * closes every cached channel.
 */
#include "server/printside.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "common/str.h"
#include "job/jobdata.h"
#include "platform/clock.h"
#include "platform/named.h"
#include "platform/proc.h"
#include "platform/sessions.h"
#include "platform/spawn.h"
#include "server/objects.h"
#include "settings/log.h"

namespace {

// The objects of one printer and session, kept open between commands so a command pays
// neither their creation nor first touches of fresh memory.
struct Channel {
  std::u16string printer;
  uint32_t session = 0;
  // Each flag covers one group of objects and is cleared again by CloseChannel.
  bool bPingReady = false, bCmdReady = false;
  NamedMutex pingMutex{}, freeMutex{};
  NamedEvent ping{}, pong{}, exec{}, done{};
  NamedSection header{}, data{};

  std::u16string Name(const char16_t* prefix) const { return obj_MakeName(prefix, printer, session); }
};

std::mutex g_channelsLock;
std::map<std::u16string, std::unique_ptr<Channel>> g_channels;

// The unique_ptr keeps each Channel at a fixed address when the map grows, so the returned
// reference stays usable after the lock is released, until printside_CloseChannels clears the map.
Channel& GetChannel(const char16_t* printer, uint32_t session) {
  std::lock_guard<std::mutex> lk(g_channelsLock);
  std::u16string key = obj_MakeName(u"", printer, session);
  auto& slot = g_channels[key];
  if (!slot) {
    slot = std::make_unique<Channel>();
    slot->printer = printer;
    slot->session = session;
  }
  return *slot;
}

// On any failure the objects already created are closed, so the next call starts again from
// nothing.
bool OpenPing(Channel& ch) {
  if (ch.bPingReady) return true;
  const NamedOwner owner = obj_Owner(ch.session);
  if (mtx_Create(&ch.pingMutex, ch.Name(OBJ_PINGMUTEX), owner) == NOBJ_FAILED) {
    log_Standalone(u"**Error: hAPIPingMutex=NULL(%d)**", errno);
    return false;
  }
  if (evt_Create(&ch.ping, ch.Name(OBJ_PING), owner) == NOBJ_FAILED) {
    log_Debug(u"hAPIPingEvent=NULL(%d)", errno);
    mtx_Close(&ch.pingMutex);
    return false;
  }
  if (evt_Create(&ch.pong, ch.Name(OBJ_PONG), owner) == NOBJ_FAILED) {
    log_Debug(u"hAPIPongEvent=NULL(%d)", errno);
    mtx_Close(&ch.pingMutex);
    evt_Close(&ch.ping);
    return false;
  }
  ch.bPingReady = true;
  return true;
}

bool Ping(Channel& ch, uint32_t timeoutMs) {
  if (!OpenPing(ch)) return false;
  // The ping goes ahead even after the 20 s timeout; the mutex is unlocked only when it was
  // actually acquired (locked or abandoned).
  MutexWait w = mtx_Lock(&ch.pingMutex, 20000);
  if (w == MTX_TIMEOUT) log_Standalone(u"hAPIPingMutex Timeout");
  // Pong is reset before ping is set, so a pong left over from an earlier exchange is not taken as
  // this answer.
  evt_Reset(&ch.pong);
  evt_Set(&ch.ping);
  bool alive = evt_Wait(&ch.pong, timeoutMs);
  if (w == MTX_LOCKED || w == MTX_ABANDONED) mtx_Unlock(&ch.pingMutex);
  if (!alive)
    log_Standalone(u"util_PingPongIsSrvRunning(%s, id=%d, %d ms)=FALSE", ch.printer, ch.session, timeoutMs);
  return alive;
}

bool OpenCommandObjects(Channel& ch) {
  if (ch.bCmdReady) return true;
  const NamedOwner owner = obj_Owner(ch.session);
  if (evt_Create(&ch.exec, ch.Name(OBJ_EXEC), owner) == NOBJ_FAILED) {
    log_Standalone(u"hAPIExecEvent=NULL(%d)", errno);
    return false;
  }
  if (evt_Create(&ch.done, ch.Name(OBJ_DONE), owner) == NOBJ_FAILED) {
    log_Standalone(u"hAPIDoneEvent=NULL(%d)", errno);
    evt_Close(&ch.exec);
    return false;
  }
  if (sec_Create(&ch.header, ch.Name(OBJ_HEADER), API_HEADER_SIZE, owner) == NOBJ_FAILED) {
    log_Standalone(u"**CreateFileMapping(hAPIHeaderMapFile) failed, code=%d**", errno);
    log_Standalone(u"size=%d bytes", uint32_t(API_HEADER_SIZE));
    evt_Close(&ch.exec);
    evt_Close(&ch.done);
    return false;
  }
  ch.bCmdReady = true;
  return true;
}

// The data section of exactly size bytes; kept when the size does not change.
bool SizeDataSection(Channel& ch, size_t size) {
  // Kept only when the size matches exactly; otherwise the old section is closed and a new one is
  // created at the new size.
  if (ch.data.pData && ch.data.cbSize == size) return true;
  sec_Close(&ch.data);
  if (sec_Create(&ch.data, ch.Name(OBJ_DATA), size, obj_Owner(ch.session)) == NOBJ_FAILED) {
    log_Standalone(u"**CreateFileMapping(hAPIDataMapFile) failed(%d)**", errno);
    log_Standalone(u"size=%d bytes", uint32_t(size));
    return false;
  }
  return true;
}

void CloseChannel(Channel& ch) {
  mtx_Close(&ch.pingMutex);
  mtx_Close(&ch.freeMutex);
  evt_Close(&ch.ping);
  evt_Close(&ch.pong);
  evt_Close(&ch.exec);
  evt_Close(&ch.done);
  sec_Close(&ch.header);
  sec_Close(&ch.data);
  ch.bPingReady = ch.bCmdReady = false;
}

std::u16string ServerPath() { return proc_InstallDir() + u"/trevnsrv"; }

}  // namespace

// For example, printer lp1 and session 3 give the install directory's trevnsrv, then the single
// argument -p"lp1" -d3.
std::vector<std::u16string> printside_ServerArgv(const char16_t* printer, uint32_t session) {
  // one argument, so that the server's command line keeps the double quotes
  return {ServerPath(), u"-p\"" + std::u16string(printer) + str_Sprintf(u"\" -d%u", session)};
}

void printside_CloseChannels() {
  std::lock_guard<std::mutex> lk(g_channelsLock);
  for (auto& [key, ch] : g_channels) CloseChannel(*ch);
  g_channels.clear();
}

bool printside_Ping(const char16_t* printer, uint32_t session, uint32_t timeoutMs) {
  return Ping(GetChannel(printer, session), timeoutMs);
}

bool printside_SendCommand(uint32_t session, const char16_t* printer, APIHeader* request,
                           const void* payload, void* reply) {
  Channel& ch = GetChannel(printer, session);
  const uint32_t id = request->dwFuncId;
  // The && chain stops at the first answer, trying 1 s, then 3 s, then 15 s: up to 19 s before the
  // request is marked cancelled.
  if (!Ping(ch, 1000) && !Ping(ch, 3000) && !Ping(ch, 15000)) {
    log_Standalone(u"******util_SendCommandToServerEx Error v1.1:******");
    log_Standalone(u"srv not started(%d, %s)", session, printer);
    log_Standalone(u"dwFuncId=%d", id);
    LocalTime t = clk_Now();
    log_Debug(u"******util_SendCommandToServerEx Error:******");
    log_Debug(u"current time=%s", str_Sprintf(u"%d:%02d:%02d", t.hour, t.minute, t.second));
    log_Debug(u"srv not started(%d, %s)", session, printer);
    log_Debug(u"dwFuncId=%d", id);
    request->bPrintingCancelled = 1;
    return false;
  }

  // The free mutex is created on the first command and kept in the channel; a sender then waits up
  // to 180 s for the server to be free.
  if (!ch.freeMutex.pShared && mtx_Create(&ch.freeMutex, ch.Name(OBJ_FREE), obj_Owner(session)) == NOBJ_FAILED) {
    log_Standalone(u"hAPIFreeMutex=NULL(%d)", errno);
    log_Standalone(u"**util_SendCommandToServerEx(%d) failed**", id);
    log_Standalone(u"info=(%d, %s)", session, printer);
    return false;
  }
  MutexWait w = mtx_Lock(&ch.freeMutex, 180000);
  if (w == MTX_TIMEOUT || w == MTX_ERROR) {
    log_Standalone(u"hAPIFreeMutex Timeout");
    log_Standalone(u"**util_SendCommandToServerEx(%d) failed**", id);
    log_Standalone(u"info=(%d, %s)", session, printer);
    return false;
  }

  bool ok = OpenCommandObjects(ch);
  APIHeader* h = ok ? reinterpret_cast<APIHeader*>(ch.header.pData) : nullptr;
  if (ok) {
    // the request, and its reply words, so that a command the server does not run leaves
    // them as they were
    h->dwMappedAPIDataBufLen = 0;
    std::memcpy(h, request, API_REQUEST_SIZE);
    h->dwReply0 = request->dwReply0;
    h->bNeedText = request->bNeedText;
    h->bPrintingCancelled = request->bPrintingCancelled;
    h->dwJobStatus = JOB_STATUS_OK;
    std::memset(h->szJobMessage, 0, sizeof h->szJobMessage);
    std::memset(h->unused, 0, sizeof h->unused);
    // A size of 0 leaves the data section untouched and the mapped length at 0; the SIZE_MAX test
    // stops a 64-bit size from being truncated.
    const uint64_t size = api_DataSectionSize(request);
    if (size) {
      ok = size <= SIZE_MAX && SizeDataSection(ch, size_t(size));
      if (ok) {
        // Copies the smaller of the input length and the section size: 100 input bytes into a
        // 64-byte section copy 64.
        size_t n = request->dwInDataLen < size ? request->dwInDataLen : size_t(size);
        if (n && payload) std::memcpy(ch.data.pData, payload, n);
        h->dwMappedAPIDataBufLen = uint32_t(size);
      }
    }
  }
  if (ok) {
    // a "done" left over by a server or sender that died must not answer this command
    evt_Reset(&ch.done);
    evt_Set(&ch.exec);
    if (id == CMD_EXIT) {
      // the server leaves without "done"; it signals its exit event on the way out
      NamedEvent exitEvent;
      if (evt_Create(&exitEvent, ch.Name(OBJ_EXIT), obj_Owner(session)) != NOBJ_FAILED) {
        evt_Wait(&exitEvent, 10000);
        evt_Close(&exitEvent);
      }
    } else {
      uint32_t waited = 0;
      // Waits in 10 s slices, adding 10 per timeout; for any session but 0 it gives up after the
      // 181st timeout (1810 > 1800), while session 0 waits without limit.
      while (!evt_Wait(&ch.done, 10000)) {
        log_Standalone(u"util_SendCommandToServerEx(%d, %s) timeout", session, printer);
        log_Standalone(u"dwFuncId=%d", id);
        waited += 10;
        if (session != 0 && waited > 1800) {
          log_Standalone(u"util_SendCommandToServerEx:");
          log_Standalone(u"dwTotalWaitSeconds > 1800, sessionid=%d", session);
          ok = false;
          break;
        }
      }
      if (ok) {
        request->dwReply0 = h->dwReply0;
        request->bNeedText = h->bNeedText;
        request->bPrintingCancelled = h->bPrintingCancelled;
        request->dwJobStatus = h->dwJobStatus;
        str_Copy(request->szJobMessage,
                 std::u16string_view(h->szJobMessage, str_Len(h->szJobMessage, API_MESSAGE_UNITS)));
        // The reply is the smallest of the caller's buffer, the server's mapped length and the
        // section size: with a 4096-byte buffer and 1024 mapped, 1024 bytes are copied and
        // dwOutDataLen becomes 1024.
        uint32_t back = request->dwOutDataLen < h->dwMappedAPIDataBufLen ? request->dwOutDataLen
                                                                         : h->dwMappedAPIDataBufLen;
        if (back > ch.data.cbSize) back = uint32_t(ch.data.cbSize);
        request->dwOutDataLen = back;
        if (back && reply) std::memcpy(reply, ch.data.pData, back);
      }
    }
  }
  // Reached on every path that took the free mutex, whether or not the command succeeded.
  mtx_Unlock(&ch.freeMutex);
  if (!ok) {
    log_Standalone(u"**util_SendCommandToServerEx(%d) failed**", id);
    log_Standalone(u"info=(%d, %s)", session, printer);
  } else if (request->bPrintingCancelled) {
    log_Standalone(u"**util_SendCommandToServerEx,bPrintingCancelled=TRUE**");
    log_Standalone(u"info=(%d, %s)", session, printer);
  }
  return ok;
}

bool printside_StartServer(const char16_t* printer, uint32_t session) {
  const std::u16string runName = obj_MakeName(OBJ_RUN, printer, session);
  // A held run object means a server is already running; it is checked twice, 1 ms apart, before
  // spawning another.
  if (run_IsHeld(runName)) {
    clk_SleepMs(1);
    if (run_IsHeld(runName)) return true;
  }
  NamedEvent loaded;
  bool haveLoaded = evt_Create(&loaded, obj_MakeName(OBJ_LOADED, printer, session), obj_Owner(session)) != NOBJ_FAILED;
  if (haveLoaded) evt_Reset(&loaded);  // a signal left by an earlier server is not this one's
  SpawnOptions opt;
  opt.bDetach = true;
  bool started = spawn_Start(printside_ServerArgv(printer, session), opt, nullptr);
  // With the loaded event it waits up to 5 s, then 100 ms more; without it, it polls the run
  // object up to five times, 1 s apart. The result reflects only whether the spawn succeeded.
  if (started && haveLoaded) {
    if (!evt_Wait(&loaded, 5000)) log_Standalone(u"kelui_RunSrv timeout(%s, %d)=%d", printer, session, 0);
    else clk_SleepMs(100);
  } else if (started) {
    for (int i = 0; i < 5 && !run_IsHeld(runName); ++i) {
      log_Standalone(u"kelui_RunSrv loop(%s, %d), i=%d", printer, session, i);
      clk_SleepMs(1000);
    }
  }
  if (haveLoaded) evt_Close(&loaded);
  return started;
}

void printside_WaitServerLoad(const char16_t* printer, uint32_t session) {
  NamedEvent loaded;
  if (evt_Create(&loaded, obj_MakeName(OBJ_LOADED, printer, session), obj_Owner(session)) == NOBJ_FAILED) return;
  if (!evt_Wait(&loaded, 10000)) log_Standalone(u"utils_WaitSrvLoad timeout(%s, %d)=%d", printer, session, 0);
  evt_Close(&loaded);
}

bool printside_RunAsSessionUser(uint32_t session, const std::vector<std::u16string>& argv, int* exitCode) {
  std::u16string line;
  // The joined line is used only in the log messages.
  for (const auto& a : argv) line += (line.empty() ? u"" : u" ") + a;
  SpawnOptions opt;
  opt.bDetach = exitCode == nullptr;
  // For another session the spawn runs as that session's user id, and it is refused for the
  // service session or when this process is not privileged.
  if (session != sess_Own()) {
    log_Standalone(u"utils_CreateProcessAsSessionUser(%s)", line);
    if (session == SERVICE_SESSION_ID || !spawn_IsPrivileged()) {
      log_Standalone(u"utils_CreateProcessAsSessionUser(%s) failed", line);
      return false;
    }
    opt.uid = session;
  }
  int pid = 0;
  if (!spawn_Start(argv, opt, &pid)) {
    log_Standalone(u"utils_CreateProcessAsSessionUser(%s) failed", line);
    return false;
  }
  // The exit code is preset to -1 before the wait of up to 20 s.
  if (exitCode) {
    *exitCode = -1;
    spawn_Wait(pid, 20000, exitCode);
  }
  return true;
}

// Tries in order: a ping; a start as the session user followed by waiting for its load; a ping; a
// start in the service session. If the requested session now answers, the service server is told
// to exit; otherwise useSession becomes the service session. It returns true in every case.
bool printside_EnsureServer(uint32_t session, const char16_t* printer, uint32_t* useSession) {
  *useSession = session;
  if (printside_Ping(printer, session, 100)) return true;
  log_Standalone(u"utils_RenderRunSrv(%s, %d)", printer, session);
  if (printside_RunAsSessionUser(session, printside_ServerArgv(printer, session))) {
    log_Standalone(u"utils_CreateProcessAsSessionUser=TRUE");
    printside_WaitServerLoad(printer, session);
  }
  if (printside_Ping(printer, session, 100)) return true;
  log_Standalone(u"utils_RenderRunrv: try to run with system session");
  log_Debug(u"utils_RenderRunrv: try to run with system session");
  printside_StartServer(printer, SERVICE_SESSION_ID);
  if (printside_Ping(printer, session, 100)) {
    printside_SignalExit(printer, SERVICE_SESSION_ID);
    return true;
  }
  *useSession = SERVICE_SESSION_ID;
  return true;
}

bool printside_CreateObjects(const char16_t* printer, uint32_t session) {
  log_Standalone(u"utils_CreateRenderGlobalNamedObjects(%s, %d) called:", printer, session);
  // Nothing is created for the service session. Otherwise an object is kept only when this call
  // created it; one that already existed is closed again after its message is logged.
  if (session != SERVICE_SESSION_ID) {
    // objects made here are kept for the life of this process, so that they stay
    static std::mutex keepLock;
    static std::vector<std::unique_ptr<NamedEvent>> keptEvents;
    static std::vector<std::unique_ptr<NamedMutex>> keptMutexes;
    static std::vector<std::unique_ptr<NamedSection>> keptSections;
    std::lock_guard<std::mutex> lk(keepLock);
    const NamedOwner owner = obj_Owner(session);

    auto mtx = std::make_unique<NamedMutex>();
    // The control mutex and control section use an empty owner and fixed names, unlike the
    // per-printer events.
    NobjResult r = mtx_Create(mtx.get(), OBJ_CTRLFREE, {});
    if (r == NOBJ_FAILED) log_Standalone(u"Error, hCtrlFreeMutex==NULL");
    else if (r == NOBJ_OPENED) {
      log_Standalone(u"KEL_CTRL_FREE_NAME--already exists");
      mtx_Close(mtx.get());
    } else keptMutexes.push_back(std::move(mtx));

    auto sec = std::make_unique<NamedSection>();
    r = sec_Create(sec.get(), OBJ_CTRLMEM, OBJ_CTRLMEM_SIZE, {});
    if (r == NOBJ_FAILED) log_Standalone(u"Error, hCtrlFileMapping==NULL");
    else if (r == NOBJ_OPENED) {
      log_Standalone(u"KEL_CTRL_MEM_NAME--already exists");
      sec_Close(sec.get());
    } else keptSections.push_back(std::move(sec));

    struct {
      const char16_t* prefix;
      const char16_t* exists;
    } events[] = {{OBJ_LOADED, u"--8"}, {OBJ_EXEC, u"--4"},      {OBJ_DONE, u"--5"},
                  {OBJ_DUMP, u"--6"},   {OBJ_DELAYQUIT, u"--7"}, {OBJ_PING, u"--10"},
                  {OBJ_PONG, u"--11"},  {OBJ_EXIT, u"--3"}};
    for (const auto& ev : events) {
      auto e = std::make_unique<NamedEvent>();
      r = evt_Create(e.get(), obj_MakeName(ev.prefix, printer, session), owner);
      if (r == NOBJ_FAILED) {
        // Of the events, only a failure to create the exit event is logged.
        if (ev.prefix == OBJ_EXIT) log_Standalone(u"Error, hExitEvent==NULL");
      } else if (r == NOBJ_OPENED) {
        log_Standalone(ev.exists);
        evt_Close(e.get());
      } else {
        keptEvents.push_back(std::move(e));
      }
    }
  }
  log_Standalone(u"utils_CreateRenderGlobalNamedObjects(%s, %d) ended", printer, session);
  return true;
}

void printside_SignalExit(const char16_t* printer, uint32_t session) {
  NamedEvent e;
  // Does nothing if the exit event cannot be created or opened.
  if (evt_Create(&e, obj_MakeName(OBJ_EXIT, printer, session), obj_Owner(session)) == NOBJ_FAILED) return;
  evt_Set(&e);
  evt_Close(&e);
}
