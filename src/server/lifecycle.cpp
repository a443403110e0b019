#include "server/lifecycle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/pagemem.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/named.h"
#include "platform/peer.h"
#include "platform/proc.h"
#include "platform/sessions.h"
#include "platform/signals.h"
#include "platform/spawn.h"
#include "printside/objects.h"
#include "server/dispatcher.h"
#include "server/msgloop.h"
#include "server/serverdata.h"
#include "server/session.h"
#include "server/srvwindow.h"
#include "settings/log.h"
#include "settings/printerconfig.h"
#include "settings/printers.h"

namespace {

// window messages of the hidden window other than the private ones
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUERYENDSESSION = 0x0011;
constexpr uint32_t TIMER_DELAYQUIT = 1;
constexpr int64_t PING_INTERVAL_MS = 20000;

NamedEvent g_exitEvent, g_loadedEvent;
RunLock g_runLock;

std::mutex g_threadsLock;
std::condition_variable g_threadsCv;
int g_threadsRunning = 0;

std::u16string Name(const char16_t* prefix) {
  return obj_MakeName(prefix, g_trevnsrvdata.szPrinterName, g_trevnsrvdata.dwSessionId);
}

// Opens the launcher's loaded event, signals it and closes it again.
void SignalLoaded(const std::u16string& printer, uint32_t session) {
  NamedEvent e;
  if (evt_Open(&e, obj_MakeName(OBJ_LOADED, printer, session), obj_Owner(session))) {
    evt_Set(&e);
    evt_Close(&e);
  }
}

// Creates or opens one of the server's events. A server started before the printing side
// has set the objects up (they exist with other rights) waits for them.
bool WaitCreateEvent(NamedEvent* e, const std::u16string& name) {
  const uint32_t session = g_trevnsrvdata.dwSessionId;
  if (evt_Create(e, name, obj_Owner(session)) != NOBJ_FAILED) return true;
  if (session == 0 || session == SERVICE_SESSION_ID) return false;
  log_Srv(u"trevnsrv: waitCreateEvent(%s) started...", name);
  bool ok = false;
  while (!g_trevnsrvdata.bNeedtoExitSrv) {
    clk_SleepMs(100);
    if (evt_Create(e, name, obj_Owner(session)) != NOBJ_FAILED) {
      ok = true;
      break;
    }
  }
  log_Srv(u"trevnsrv: waitCreateEvent(%s) ended", name);
  return ok;
}

void DelayQuitTimerProc(uint32_t) {
  loop_KillTimer(TIMER_DELAYQUIT);
  if (!g_trevnsrvdata.bDelayQuitArmed.exchange(0)) return;  // stopped meanwhile
  log_Srv(u"trevnsrv: MyEndDocTimerProc");
  evt_Set(&g_exitEvent);
}

intptr_t WindowProc(uint32_t msg, intptr_t w, intptr_t l) {
  switch (msg) {
    case WM_DESTROY:
      log_Srv(u"trevnsrv: WM_DESTROY");
      evt_Set(&g_exitEvent);
      loop_Quit(0);
      return 0;
    case WM_CLOSE:
      return WindowProc(WM_DESTROY, 0, 0);
    case WM_QUERYENDSESSION:
      log_Srv(u"trevnsrv: WM_QUERYENDSESSION");
      evt_Set(&g_exitEvent);
      return 1;
    default:
      return srvwin_Handle(msg, w, l);
  }
}

intptr_t HostSend(uint32_t msg, intptr_t w, intptr_t l) { return loop_Send(msg, w, l); }
void HostPost(uint32_t msg, intptr_t w, intptr_t l) { loop_Post(msg, w, l); }
const SrvWindowHost g_host{HostSend, HostPost};

void ThreadStarted() {
  std::lock_guard<std::mutex> lk(g_threadsLock);
  ++g_threadsRunning;
}

void ThreadEnded() {
  std::lock_guard<std::mutex> lk(g_threadsLock);
  --g_threadsRunning;
  g_threadsCv.notify_all();
}

// The sections are opened by name for every command; while the sender keeps the same
// objects their mappings are kept, so a command does not pay for mapping them again. Of the
// data section only the pages the command's payload takes are mapped.
NamedSection g_header, g_data;
std::u16string g_headerName, g_dataName;

// The sender of the open job (0: not known). A command of another sender means the job's
// sender has left it: it ended, or it gave up the channel without END_DOC.
uint32_t g_jobSender = 0;
PeerWatch g_jobSenderWatch;
constexpr int64_t JOB_SENDER_CHECK_MS = 2000;  // how often an idle server looks whether it still runs

void ForgetJobSender() {
  g_jobSender = 0;
  peer_Unwatch(&g_jobSenderWatch);
}

void EndAbandonedJob(bool ended) {
  dispatch_CancelJob(str_Sprintf(ended ? u"trevnsrv: the sender of the job (process %u) has ended: the job is cancelled"
                                       : u"trevnsrv: the sender of the job (process %u) left it without END_DOC: the job is cancelled",
                                 g_jobSender));
  ForgetJobSender();
}

// Before a command of sender: the open job of another sender is ended first.
void CheckJobSender(uint32_t sender) {
  if (!g_trevnsrvdata.bStartDocCalled) ForgetJobSender();
  if (g_jobSender == 0 || sender == 0 || sender == g_jobSender) return;
  EndAbandonedJob(peer_WatchEnded(&g_jobSenderWatch) || peer_Ended(int(g_jobSender)));
}

// After a command: the sender of a job it opened is remembered and followed.
void NoteJobSender(uint32_t sender) {
  if (!g_trevnsrvdata.bStartDocCalled) {
    ForgetJobSender();
  } else if (g_jobSender == 0 && sender != 0) {
    g_jobSender = sender;
    peer_Watch(&g_jobSenderWatch, int(sender));
  }
}

// The command's payload: the mapped data section, or for TEXT a copy in buf (the text goes
// on to files and hooks, where the sender must not change it). False when the command cannot
// run: then it has been refused.
bool MapPayload(APIHeader* cmd, APIData* payload, std::vector<uint8_t>* buf) {
  const uint32_t session = g_trevnsrvdata.dwSessionId;
  *payload = APIData{nullptr, 0};
  SectionOpen dr = sec_ReopenPart(&g_data, g_dataName, cmd->dwInDataLen, API_DATA_SECTION_MAX, obj_Owner(session));
  if (dr == SEC_TOO_LARGE) {
    dispatch_RefuseCommand(cmd, str_Sprintf(u"InitAPIDataBuffer: the data section is larger than %u MB: the command is refused",
                                            uint32_t(API_DATA_SECTION_MAX >> 20)));
    return false;
  }
  if (dr != SEC_OK) {
    log_Srv(dr == SEC_OPEN_FAILED ? u"InitAPIDataBuffer(%d)-1" : u"InitAPIDataBuffer(%d)-2", errno);
    return true;  // the command runs without a payload
  }
  *payload = APIData{g_data.pData, g_data.cbSize};
  if (cmd->dwFuncId != CMD_TEXT) return true;
  const size_t n = cmd->dwInDataLen < g_data.cbSize ? cmd->dwInDataLen : g_data.cbSize;
  buf->assign(n + 2, 0);  // room for the terminator
  if (!peer_Guarded(g_data.pData, g_data.cbSize, [&] { std::memcpy(buf->data(), g_data.pData, n); })) {
    dispatch_RefuseCommand(cmd, u"TEXT refused: the data section shrank while it was read");
    return false;
  }
  *payload = APIData{buf->data(), buf->size()};
  return true;
}

// Runs one command: maps the header and the payload, dispatches, signals done. False for EXIT.
// The command is read once into memory of our own, so a sender that changes the header
// meanwhile changes nothing here; the reply words go back at the end. Every access to the
// shared sections is guarded: a sender that shrinks them gets its command refused.
bool RunOneCommand(NamedEvent* done, uint32_t* cmdId) {
  ServerData& d = g_trevnsrvdata;
  d.dwRunDbgFlag = RUNDBG_MAPPING;
  if (g_headerName.empty()) {
    g_headerName = Name(OBJ_HEADER);
    g_dataName = Name(OBJ_DATA);
  }
  NamedSection& hdr = g_header;
  SectionOpen r = sec_Reopen(&hdr, g_headerName, obj_Owner(d.dwSessionId));
  if (r == SEC_OK && hdr.cbSize < API_HEADER_SIZE) {
    sec_Close(&hdr);
    r = SEC_MAP_FAILED;
    errno = EINVAL;
  }
  APIHeader cmd;
  const uint32_t self = uint32_t(peer_OwnId());
  if (r == SEC_OK && !peer_Guarded(hdr.pData, hdr.cbSize, [&] {
        std::memcpy(&cmd, hdr.pData, sizeof cmd);
        reinterpret_cast<APIHeader*>(hdr.pData)->dwServerPid = self;
      })) {
    sec_Close(&hdr);
    r = SEC_MAP_FAILED;
    errno = EFAULT;
  }
  if (r != SEC_OK) {
    log_Srv(r == SEC_OPEN_FAILED ? u"InitAPIHeaderBuffer(%d)-1" : u"InitAPIHeaderBuffer(%d)-2", errno);
    log_Srv(u"trevnsrv: g_pAPIHeaderSharedMem=NULL");
    d.dwRunDbgFlag = RUNDBG_SIGNALLING;
    evt_Set(done);
    d.dwRunDbgFlag = RUNDBG_SIGNALLED;
    return true;
  }
  *cmdId = 0;
  CmdOutcome o = srv_CommandPrologue(&cmd);
  if (o == CMD_OUTCOME_EXIT) return false;  // EXIT never gets "done"
  if (o == CMD_OUTCOME_DONE) {
    d.dwRunDbgFlag = RUNDBG_HEADER_VALID;
    *cmdId = cmd.dwFuncId;
    CheckJobSender(cmd.dwSenderPid);
    APIData payload{nullptr, 0};
    std::vector<uint8_t> text;
    bool run = true;
    if (cmd.dwInDataLen || cmd.dwOutDataLen) run = MapPayload(&cmd, &payload, &text);
    d.dwRunDbgFlag = RUNDBG_DISPATCHING;
    if (run) ProcessCmd(&cmd, payload.pData ? &payload : nullptr);
    NoteJobSender(cmd.dwSenderPid);
    d.dwRunDbgFlag = RUNDBG_DISPATCHED;
    d.dwRunDbgFlag = RUNDBG_DATA_UNMAPPED;
  }
  // the reply words (not for a command that did not run), then the number of the command
  // this "done" answers
  const bool replied = peer_Guarded(hdr.pData, hdr.cbSize, [&] {
    auto* shared = reinterpret_cast<APIHeader*>(hdr.pData);
    if (o == CMD_OUTCOME_DONE)
      std::memcpy(hdr.pData + API_REQUEST_SIZE, reinterpret_cast<const uint8_t*>(&cmd) + API_REQUEST_SIZE,
                  API_REPLY_END - API_REQUEST_SIZE);
    shared->dwReplySerial = cmd.dwSerial;
  });
  if (!replied) {
    log_Srv(u"trevnsrv: the header shrank during the command: no reply");
    sec_Close(&hdr);
  }
  d.dwRunDbgFlag = RUNDBG_SIGNALLING;
  evt_Set(done);
  d.dwRunDbgFlag = RUNDBG_SIGNALLED;
  return true;
}

void MainCommandThread() {
  ServerData& d = g_trevnsrvdata;
  NamedEvent exec{}, done{}, delayQuit{}, dump{};
  if (!evt_IsOpen(&g_exitEvent)) {
    log_Srv(u"**trevnsrv: g_hExitEvent == NULL**");
    ThreadEnded();
    return;
  }
  struct {
    NamedEvent* e;
    const char16_t* prefix;
    const char16_t* what;
  } events[] = {{&exec, OBJ_EXEC, u"hExecEvent = NULL"},
                {&done, OBJ_DONE, u"hDoneEvent = NULL"},
                {&delayQuit, OBJ_DELAYQUIT, u"hDelayQuitEvent = NULL"},
                {&dump, OBJ_DUMP, u"hDumpEvent= NULL"}};
  bool ready = true;
  for (auto& ev : events) {
    std::u16string name = Name(ev.prefix);
    if (!WaitCreateEvent(ev.e, name)) {
      log_Srv(u"name=%s", name);
      log_Srv(ev.what);
      log_Srv(u"GetLastError() = %d", errno);
      ready = false;
      break;
    }
  }
  if (ready) {
    if (evt_Open(&g_loadedEvent, Name(OBJ_LOADED), obj_Owner(d.dwSessionId))) {
      log_Srv(u"SetEvent(g_hTrevnsrvLoadEvent)");
      evt_Set(&g_loadedEvent);
    }
    log_Srv(u"trevnsrv is up and running...");
    NamedEvent* waitFor[4] = {&exec, &g_exitEvent, &dump, &delayQuit};
    for (;;) {
      d.dwRunDbgFlag = RUNDBG_WAITING;
      // while a job is open, look now and then whether its sender still runs
      const bool followJob = d.bStartDocCalled && peer_Watching(&g_jobSenderWatch);
      int which = evt_WaitAny(waitFor, 4, followJob ? JOB_SENDER_CHECK_MS : -1);
      d.dwRunDbgFlag = RUNDBG_WOKEN;
      if (which < 0) {
        if (followJob && peer_WatchEnded(&g_jobSenderWatch)) EndAbandonedJob(true);
        continue;
      }
      if (which == 1) {
        log_Srv(u"trevnsrv exit event");
        d.bNeedtoExitSrv = 1;
        run_Release(&g_runLock);
        break;
      }
      if (which == 2) {
        log_Configure(&g_printercfg.logobj);
        log_Srv(u"trevnsrv dump event:");
        srv_LogJobInfo();
        continue;
      }
      if (which == 3) {
        log_Srv(u"trevnsrv: delay exit event");
        srv_StopDelayedQuit();
        continue;
      }
      if (which != 0) continue;
      uint32_t cmd = 0;
      if (!RunOneCommand(&done, &cmd)) break;
      if (cmd == CMD_END_DOC) {
        log_Srv(u"bMemResident=%d", g_printercfg.bMemResident);
        if (!d.bDelayQuitArmed && !g_printercfg.bMemResident && !d.bAutoStart) {
          d.dwRunDbgFlag = RUNDBG_ARMING_QUIT;
          log_Srv(u"trevnsrv: delayed quit timer started");
          srv_ArmDelayedQuit();
        }
      }
    }
  }
  // shutdown; a job still open (EXIT, the exit event, a termination signal) ends as cancelled,
  // as the job of a sender that ended does, so that no unfinished file of it stays behind
  if (d.bStartDocCalled) dispatch_CancelJob(u"trevnsrv: the server is stopping: the job is cancelled");
  d.dwRunDbgFlag = RUNDBG_LEAVING;
  evt_Reset(&g_loadedEvent);
  run_Release(&g_runLock);
  srv_StopDelayedQuit();
  for (auto& ev : events) evt_Close(ev.e);
  sec_Close(&g_header);
  sec_Close(&g_data);
  ForgetJobSender();
  d.bNeedtoExitSrv = 1;
  NamedEvent ping;
  if (evt_Open(&ping, Name(OBJ_PING), obj_Owner(d.dwSessionId))) {  // wakes the ping thread
    evt_Set(&ping);
    evt_Close(&ping);
  }
  loop_Post(WM_DESTROY);
  evt_Set(&g_exitEvent);
  log_Srv(u"trevnsrv: MainThreadFunc terminated");
  log_Srv(u"trevnsrv: strPrinterName=%s", g_sheetdata.strPrinterName);
  log_Srv(u"trevnsrv: dwSessionId=%d", d.dwSessionId);
  d.dwRunDbgFlag = RUNDBG_FINISHED;
  ThreadEnded();
}

void PingThread() {
  ServerData& d = g_trevnsrvdata;
  if (!evt_IsOpen(&g_exitEvent)) {
    log_Srv(u"**trevnsrv: g_hExitEvent=NULL**");
    ThreadEnded();
    return;
  }
  NamedEvent ping{}, pong{};
  const std::u16string pingName = Name(OBJ_PING), pongName = Name(OBJ_PONG);
  log_Srv(u"trevnsrv: pongnane = %s", pongName);
  bool ok = WaitCreateEvent(&ping, pingName);
  if (!ok) {
    log_Srv(u"name=%s", pingName);
    log_Srv(u"hPingEvent = NULL");
  } else if (!(ok = WaitCreateEvent(&pong, pongName))) {
    log_Srv(u"name=%s", pongName);
    log_Srv(u"hPongEvent = NULL");
  }
  if (!ok) {
    log_Srv(u"GetLastError() = %d", errno);
  } else {
    log_Srv(u"PingPongThreadFunc is up and running...");
    for (;;) {
      bool pinged = evt_Wait(&ping, PING_INTERVAL_MS);
      if (evt_IsOpen(&g_loadedEvent)) evt_Set(&g_loadedEvent);
      if (!pinged) {
        if (d.bNeedtoExitSrv) break;
        log_Configure(&g_printercfg.logobj);
        srv_LogHeartbeat();
        continue;
      }
      if (d.bDelayQuitArmed) {
        srv_StopDelayedQuit();
        log_Srv(u"trevnsrv: exit timer stopped in ping thread");
      }
      log_Srv(u"trevnsrv: ping received");
      if (d.bNeedtoExitSrv) break;
      evt_Set(&pong);
    }
  }
  evt_Close(&ping);
  evt_Close(&pong);
  log_Srv(u"trevnsrv: PingPongThreadFunc terminated");
  ThreadEnded();
}

std::u16string Lowered(std::u16string_view s) {
  std::u16string r(s);
  for (char16_t& c : r) c = str_FoldCase(c);
  return r;
}

void WriteAutostart(const SrvCommandLine& cl) {
  std::u16string valueName = cl.bSessionGiven ? str_Sprintf(u"%s -d%d", cl.szPrinter, cl.dwSession)
                                              : std::u16string(cl.szPrinter);
  std::u16string program = proc_ExecutablePath();
  std::u16string value = program + u" \"" + cl.szPrinter + u"\"";
  if (cl.bSessionGiven) value += str_Sprintf(u" -d%d", cl.dwSession);
  log_Srv(u"trevnsrv: valuestr=%s", value);
  // The entry runs the program with the rest of the line as one argument, so the printer
  // name keeps its double quotes; in Exec, a quote inside quotes is written \\" .
  std::u16string arg = u"\\\\\"" + std::u16string(cl.szPrinter) + u"\\\\\"";
  if (cl.bSessionGiven) arg += str_Sprintf(u" -d%d", cl.dwSession);
  std::u16string text = u"[Desktop Entry]\nType=Application\nName=" + valueName +
                        u"\nExec=\"" + program + u"\" \"" + arg +
                        u"\"\nX-GNOME-Autostart-enabled=true\nNoDisplay=true\n";
  std::u16string path = srv_AutostartPath(valueName);
  fs_CreateDirs(fs_DirName(path));
  std::string bytes = str_ToUtf8(text);
  fs_WriteFileAtomic(path, bytes.data(), bytes.size());
  PrinterConfig resident{};
  resident.bMemResident = 1;
  cfg_WriteField(g_sheetdata.strPrinterName, &resident, CFG_FIELD(bMemResident));
}

void OnTerminationSignal() { evt_SetFromSignal(&g_exitEvent); }

}  // namespace

uint32_t srv_DelayedQuitMs() { return uint32_t(proc_TestBoundMs("TREVN_TEST_DELAYQUIT_MS", 25000)); }

std::u16string srv_AutostartPath(std::u16string_view valueName) {
  std::u16string file(valueName);
  for (char16_t& c : file)
    if (c == u'/') c = u'_';
  return proc_UserAppDataDir() + u"/autostart/" + file + u".desktop";
}

void srv_ArmDelayedQuit() {
  g_trevnsrvdata.bDelayQuitArmed = 1;
  loop_SetTimer(TIMER_DELAYQUIT, srv_DelayedQuitMs(), DelayQuitTimerProc);
}

void srv_StopDelayedQuit() {
  if (g_trevnsrvdata.bDelayQuitArmed.exchange(0)) loop_KillTimer(TIMER_DELAYQUIT);
}

void srv_ParseCommandLine(std::u16string_view commandLine, SrvCommandLine* out) {
  *out = SrvCommandLine{};
  std::u16string line = Lowered(commandLine.substr(0, 259));
  str_Copy(out->szLine, line);
  out->bTooShort = line.size() <= 3;
  out->bStopAll = line.find(u"-stopall") != std::u16string::npos;
  out->bDumpAll = line.find(u"-dumpall") != std::u16string::npos;
  size_t rc = line.find(u" -runmutexcheck");
  if (rc != std::u16string::npos) {
    out->bRunMutexCheck = true;
    line.erase(rc, 15);
  }
  size_t first = line.find(u'"');
  size_t last = line.rfind(u'"');
  if (first == std::u16string::npos) {
    out->bNoFirstQuote = true;
  } else if (last == first) {
    out->bNoLastQuote = true;
  } else {
    str_Copy(out->szPrinter, std::u16string_view(line).substr(first + 1, last - first - 1));
    std::u16string tail = line.substr(last + 1);
    size_t as = tail.find(u"-autostart");
    if (as != std::u16string::npos) {
      out->bAutoStart = true;
      tail.erase(as, 10);
    }
    size_t hyphen = tail.rfind(u'-');
    if (tail.find(u'd') != std::u16string::npos && hyphen != std::u16string::npos &&
        hyphen + 2 <= tail.size()) {
      out->bSessionGiven = true;
      out->dwSession = uint32_t(str_ToInt(std::u16string_view(tail).substr(hyphen + 2)));
    }
  }
  if (str_Len(out->szPrinter) < 2) str_Copy(out->szPrinter, u"Lum Quillet Fax");
}

void srv_SignalAll(const char16_t* prefix, uint32_t pauseMs) {
  std::vector<uint32_t> sessions = sess_List(SESS_LIST_MAX);
  sessions.push_back(SERVICE_SESSION_ID);
  for (const OurPrinter& p : prn_List()) {
    for (uint32_t s : sessions) {
      NamedEvent e;
      if (evt_Create(&e, obj_MakeName(prefix, p.strName, s), obj_Owner(s)) == NOBJ_FAILED) continue;
      evt_Set(&e);
      evt_Close(&e);
    }
    if (pauseMs) clk_SleepMs(pauseMs);
  }
}

int srv_Main(std::u16string_view commandLine) {
  log_Configure(&g_printercfg.logobj);
  obj_ConfigureSecurity();
  SrvCommandLine cl;
  srv_ParseCommandLine(commandLine, &cl);
  log_Srv(u"trevnsrv: cmd line=%s", cl.szLine);
  if (cl.bTooShort) return 0;
  if (cl.bStopAll) {
    srv_SignalAll(OBJ_EXIT, 0);
    return 0;
  }
  if (cl.bDumpAll) {
    srv_SignalAll(OBJ_DUMP, 500);
    return 0;
  }
  if (cl.bNoFirstQuote) log_Srv(u"trevnsrv: prtname_pos_first=NULL");
  if (cl.bNoLastQuote) log_Srv(u"trevnsrv: prtname_pos_last=NULL");
  if (!cl.bSessionGiven) {
    cl.dwSession = sess_Own();
    log_Srv(u"trevnsrv: ProcessIdToSessionId, default session id=%d", cl.dwSession);
  }
  const std::u16string runName = obj_MakeName(OBJ_RUN, cl.szPrinter, cl.dwSession);

  if (cl.bRunMutexCheck) {
    bool running = run_IsHeld(runName, obj_Owner(cl.dwSession));
    SignalLoaded(cl.szPrinter, cl.dwSession);
    log_Srv(u"trevnsrv: g_sheetdata.strPrinterName=%s", cl.szPrinter);
    log_Srv(u"trevnsrv: g_trevnsrvdata.dwSessionId=%d", cl.dwSession);
    log_Srv(u"trevnsrv: TREVN_RUN_CHK_CMD, isrunning=%d", running ? 1 : 0);
    return running ? 1 : 0;
  }

  log_Srv(u"trevnsrv: Printer Name=%s", cl.szPrinter);
  log_Srv(u"trevnsrv: SessionId=%d", cl.dwSession);
  if (cl.dwSession == SERVICE_SESSION_ID) {
    log_Srv(u"trevnsrv: Special SessionId");
    log_DebugText(u"trevnsrv: Special SessionId");
  }
  // The settings folder is named after the printer as the system spells it.
  std::u16string printer;
  if (!cfg_IsPrinterName(cl.szPrinter) || !prn_IsOurs(cl.szPrinter, &printer)) {
    log_Srv(u"trevnsrv: Nonexisting Printer Name=%s", cl.szPrinter);
    return 0;
  }
  std::u16string user = Lowered(proc_UserName());
  log_Srv(u"trevnsrv: username=%s", user);
  if (user == u"system" && cl.dwSession != SERVICE_SESSION_ID) {
    SignalLoaded(cl.szPrinter, cl.dwSession);
    log_Srv(u"SYSTEM user name(trevnsrv)-Exit");
    return 0;
  }
  // A server serves its own user's session. Only a privileged launcher runs one for another
  // user (it starts it as that user) or for the reserved service session (root's).
  if (cl.dwSession != sess_Own() && !spawn_IsPrivileged()) {
    SignalLoaded(cl.szPrinter, cl.dwSession);
    log_Srv(u"trevnsrv: session %u is not this user's (uid %u) and the server is not privileged: refused",
            cl.dwSession, sess_Own());
    return 0;
  }
  str_Copy(g_sheetdata.strPrinterName, printer);
  if (cl.bAutoStart && cl.dwSession != SERVICE_SESSION_ID) WriteAutostart(cl);

  bool held = false;
  if (!run_Acquire(&g_runLock, runName, &held, obj_Owner(cl.dwSession))) {
    log_Srv(u"trevnsrv: g_hAPIRunMutex == NULL");
    const std::string trouble = nobj_FolderTrouble(obj_Owner(cl.dwSession));
    if (!trouble.empty()) log_Srv(u"trevnsrv: the named objects of session %u cannot be made: %s", cl.dwSession, trouble);
    SignalLoaded(cl.szPrinter, cl.dwSession);
    return 0;
  }
  if (held) {
    log_Srv(u"trevnsrv: isrunning=TRUE");
    SignalLoaded(cl.szPrinter, cl.dwSession);
    return 0;
  }

  srv_InitState(printer.c_str(), cl.dwSession, cl.bAutoStart);
  if (evt_Create(&g_exitEvent, Name(OBJ_EXIT), obj_Owner(cl.dwSession)) != NOBJ_FAILED)
    evt_Reset(&g_exitEvent);
  sig_OnTermination(OnTerminationSignal);

  loop_Init(WindowProc);
  srvwin_SetHost(&g_host);
  ThreadStarted();
  std::thread ping(PingThread);
  ThreadStarted();
  std::thread cmdThread(MainCommandThread);

  loop_Run();
  srvwin_SetHost(nullptr);
  log_Srv(u"trevnsrv: End of GetMessage");
  evt_Set(&g_exitEvent);
  evt_Reset(&g_loadedEvent);

  // The threads end by themselves once the exit event is signalled; a thread held up in a
  // long command does not keep the process.
  std::unique_lock<std::mutex> lk(g_threadsLock);
  bool ended = g_threadsCv.wait_for(lk, std::chrono::seconds(3), [] { return g_threadsRunning == 0; });
  lk.unlock();
  evt_Close(&g_loadedEvent);
  evt_Close(&g_exitEvent);
  log_Srv(u"***trevnsrv terminated***");
  if (!ended) {
    ping.detach();
    cmdThread.detach();
    std::_Exit(0);
  }
  ping.join();
  cmdThread.join();
  Mem_UnInitMemMgr(false);
  return 0;
}
