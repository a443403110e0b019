#include "printside/printside.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/str.h"
#include "job/jobdata.h"
#include "platform/clock.h"
#include "platform/named.h"
#include "platform/peer.h"
#include "platform/proc.h"
#include "platform/sessions.h"
#include "platform/spawn.h"
#include "printside/objects.h"
#include "settings/log.h"

namespace {

// A sender waiting for "done" looks this often whether the server still runs.
constexpr uint32_t DONE_SLICE_MS = 1000;

// The job lock of a channel (printside.h). A robust mutex belongs to the thread that took
// it, and a job may end on any thread of the process, so a thread of its own takes the lock
// and holds it until told to let it go. When the process dies the kernel marks the lock
// abandoned, and the next sender has it at once.
class JobLock {
 public:
  JobLock() = default;
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;
  ~JobLock() { Release(); }

  // MTX_LOCKED or MTX_ABANDONED: held from now on, until Release.
  MutexWait Take(NamedMutex* m, int64_t timeoutMs) {
    Release();
    std::unique_lock<std::mutex> lk(mu_);
    answered_ = letGo_ = false;
    try {
      holder_ = std::thread([this, m, timeoutMs] {
        const MutexWait w = mtx_Lock(m, timeoutMs);
        std::unique_lock<std::mutex> hl(mu_);
        result_ = w;
        answered_ = true;
        cv_.notify_all();
        if (w != MTX_LOCKED && w != MTX_ABANDONED) return;
        cv_.wait(hl, [this] { return letGo_; });
        mtx_Unlock(m);
      });
    } catch (const std::system_error&) {
      return MTX_ERROR;
    }
    cv_.wait(lk, [this] { return answered_; });
    const MutexWait w = result_;
    lk.unlock();
    if (w != MTX_LOCKED && w != MTX_ABANDONED) holder_.join();
    return w;
  }
  bool Held() const { return holder_.joinable(); }
  void Release() {
    if (!holder_.joinable()) return;
    {
      std::lock_guard<std::mutex> lk(mu_);
      letGo_ = true;
    }
    cv_.notify_all();
    holder_.join();
  }

 private:
  std::thread holder_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool answered_ = false, letGo_ = false;
  MutexWait result_ = MTX_ERROR;
};

// The objects of one printer and session, kept open between commands so a command pays
// neither their creation nor first touches of fresh memory.
struct Channel {
  std::u16string printer;
  uint32_t session = 0;
  bool bPingReady = false, bCmdReady = false;
  NamedMutex pingMutex{}, freeMutex{}, jobMutex{};
  NamedEvent ping{}, pong{}, exec{}, done{};
  NamedSection header{}, data{};
  // One command of this process at a time decides about the job.
  std::mutex sendLock;
  JobLock job;
  bool bJobStarted = false;  // START_DOC answered and the job not ended
  bool bDataUsed = false;    // the data section carried a payload since the job lock was taken

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  std::u16string Name(const char16_t* prefix) const { return obj_MakeName(prefix, printer, session); }
  NamedOwner Owner() const { return obj_Owner(session); }
};

std::mutex g_channelsLock;
std::map<std::u16string, std::unique_ptr<Channel>> g_channels;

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
  MutexWait w = mtx_Lock(&ch.pingMutex, 20000);
  if (w == MTX_TIMEOUT) log_Standalone(u"hAPIPingMutex Timeout");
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
  int err = 0;
  if (evt_Create(&ch.exec, ch.Name(OBJ_EXEC), owner) == NOBJ_FAILED) {
    err = errno;
    log_Standalone(u"hAPIExecEvent=NULL(%d)", err);
  } else if (evt_Create(&ch.done, ch.Name(OBJ_DONE), owner) == NOBJ_FAILED) {
    err = errno;
    log_Standalone(u"hAPIDoneEvent=NULL(%d)", err);
    evt_Close(&ch.exec);
  } else if (sec_Create(&ch.header, ch.Name(OBJ_HEADER), API_HEADER_SIZE, owner) == NOBJ_FAILED) {
    err = errno;
    log_Standalone(u"**CreateFileMapping(hAPIHeaderMapFile) failed, code=%d**", err);
    log_Standalone(u"size=%d bytes", uint32_t(API_HEADER_SIZE));
    evt_Close(&ch.exec);
    evt_Close(&ch.done);
  }
  errno = err;  // for the caller's message
  ch.bCmdReady = err == 0;
  return ch.bCmdReady;
}

// The data section of exactly size bytes; kept when the size does not change.
bool SizeDataSection(Channel& ch, size_t size) {
  if (ch.data.pData && ch.data.cbSize == size) return true;
  sec_Close(&ch.data);
  if (sec_Create(&ch.data, ch.Name(OBJ_DATA), size, obj_Owner(ch.session)) == NOBJ_FAILED) {
    const int err = errno;
    log_Standalone(u"**CreateFileMapping(hAPIDataMapFile) failed(%d)**", err);
    log_Standalone(u"size=%d bytes", uint32_t(size));
    errno = err;  // for the caller's message
    return false;
  }
  return true;
}

// The pixels of the last command leave the data section, which is cut to nothing (the
// sender does this, as the section's maker, at the end of every job).
void ClearData(Channel& ch) {
  sec_Close(&ch.data);
  sec_Clear(ch.Name(OBJ_DATA), ch.Owner());
  ch.bDataUsed = false;
}

// What keeps the session's objects from their folder (""), with what to do about it.
std::u16string FolderTrouble(uint32_t session) {
  const std::string trouble = nobj_FolderTrouble(obj_Owner(session));
  if (trouble.empty()) return u"";
  return str_FromUtf8(trouble) + u": only the administrator can remove it (a job through the CUPS queue replaces it)";
}

// Why the channel's objects could not be opened, for the caller.
std::u16string OpenFailure(const std::u16string& printer, uint32_t session, int err) {
  const std::u16string trouble = FolderTrouble(session);
  if (!trouble.empty())
    return str_Sprintf(u"the channel of printer \"%s\", session %u, cannot be used: %s", printer, session, trouble);
  if (err == EPERM)
    return str_Sprintf(u"the channel of printer \"%s\", session %u, belongs to another user, or this process may not "
                       u"make it for the session's user",
                       printer, session);
  return str_Sprintf(u"the channel of printer \"%s\", session %u, cannot be opened (error %d)", printer, session, err);
}

// Takes the channel for a job; a sender of this process that holds it goes on. False, with
// why, when it cannot be had within waitMs.
bool TakeJob(Channel& ch, int64_t waitMs, std::u16string* why) {
  if (ch.job.Held()) return true;
  if (!ch.jobMutex.pShared && mtx_Create(&ch.jobMutex, ch.Name(OBJ_JOB), ch.Owner()) == NOBJ_FAILED) {
    const int err = errno;
    log_Standalone(u"hAPIJobMutex=NULL(%d)", err);
    *why = OpenFailure(ch.printer, ch.session, err);
    return false;
  }
  const MutexWait w = ch.job.Take(&ch.jobMutex, waitMs);
  if (w == MTX_LOCKED || w == MTX_ABANDONED) {
    ch.bJobStarted = false;
    if (w == MTX_ABANDONED) {
      // the server ends that job at this sender's first command
      log_Standalone(u"printside: the sender before ended during its job (%d, %s)", ch.session, ch.printer);
      ClearData(ch);
    }
    return true;
  }
  log_Standalone(w == MTX_TIMEOUT ? u"hAPIJobMutex Timeout" : u"hAPIJobMutex failed");
  log_Standalone(u"info=(%d, %s)", ch.session, ch.printer);
  *why = w == MTX_TIMEOUT ? str_Sprintf(u"printer \"%s\" is busy: the job before this one did not end within %d seconds",
                                        ch.printer, int64_t(waitMs / 1000))
                          : str_Sprintf(u"the channel of printer \"%s\", session %u, cannot be taken", ch.printer, ch.session);
  return false;
}

// The end of this process's job on the channel: its pixels go, the next sender may have it.
void LetGoJob(Channel& ch) {
  if (!ch.job.Held()) return;
  if (ch.bDataUsed) ClearData(ch);
  ch.job.Release();
  ch.bJobStarted = false;
}

void CloseChannel(Channel& ch) {
  LetGoJob(ch);
  mtx_Close(&ch.pingMutex);
  mtx_Close(&ch.freeMutex);
  mtx_Close(&ch.jobMutex);
  evt_Close(&ch.ping);
  evt_Close(&ch.pong);
  evt_Close(&ch.exec);
  evt_Close(&ch.done);
  sec_Close(&ch.header);
  sec_Close(&ch.data);
  ch.bPingReady = ch.bCmdReady = false;
}

Channel::~Channel() { CloseChannel(*this); }

// A number for a command, new in every command of every process (never 0).
uint32_t NextSerial() {
  static const uint32_t base = uint32_t(peer_OwnId()) * 2654435761u;
  static std::atomic<uint32_t> count{0};
  uint32_t n = base + ++count;
  return n ? n : base + ++count;
}

uint32_t SharedWord(uint32_t& word) { return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire); }

// Whether the server that took the command has ended; before one took it, whether no server
// of the printer and session runs at all.
bool ServerEnded(const Channel& ch, APIHeader* h) {
  if (!run_IsHeld(ch.Name(OBJ_RUN), ch.Owner())) return true;
  const uint32_t pid = SharedWord(h->dwServerPid);
  return pid != 0 && peer_Ended(int(pid));
}

// A failure of the sender's side: why, for the caller (the reply's message).
void SetWhy(APIHeader* request, std::u16string_view why) {
  std::memset(request->szJobMessage, 0, sizeof request->szJobMessage);
  str_Copy(request->szJobMessage, API_MESSAGE_UNITS, why);
}

std::u16string ServerPath() { return proc_InstallDir() + u"/trevnsrv"; }

}  // namespace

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

namespace {

// Sends one command on a channel this process holds for the job (printside_SendCommand).
bool SendOnChannel(Channel& ch, APIHeader* request, const PrintsidePayload& fill, void* reply) {
  const uint32_t session = ch.session;
  const char16_t* printer = ch.printer.c_str();
  const uint32_t id = request->dwFuncId;
  bool alive = Ping(ch, 1000);
  // in a job whose server has ended, waiting for a new one is in vain
  if (!alive && !(ch.bJobStarted && !run_IsHeld(ch.Name(OBJ_RUN), ch.Owner())))
    alive = Ping(ch, 3000) || Ping(ch, 15000);
  if (!alive) {
    log_Standalone(u"******util_SendCommandToServerEx Error v1.1:******");
    log_Standalone(u"srv not started(%d, %s)", session, printer);
    log_Standalone(u"dwFuncId=%d", id);
    LocalTime t = clk_Now();
    log_Debug(u"******util_SendCommandToServerEx Error:******");
    log_Debug(u"current time=%s", str_Sprintf(u"%d:%02d:%02d", t.hour, t.minute, t.second));
    log_Debug(u"srv not started(%d, %s)", session, printer);
    log_Debug(u"dwFuncId=%d", id);
    request->bPrintingCancelled = 1;
    const std::u16string trouble = FolderTrouble(session);
    SetWhy(request, trouble.empty() ? str_Sprintf(u"no server answers for printer \"%s\", session %u", printer, session)
                                    : OpenFailure(ch.printer, session, EPERM));
    return false;
  }

  if (!ch.freeMutex.pShared && mtx_Create(&ch.freeMutex, ch.Name(OBJ_FREE), ch.Owner()) == NOBJ_FAILED) {
    const int err = errno;
    log_Standalone(u"hAPIFreeMutex=NULL(%d)", err);
    log_Standalone(u"**util_SendCommandToServerEx(%d) failed**", id);
    log_Standalone(u"info=(%d, %s)", session, printer);
    SetWhy(request, OpenFailure(ch.printer, session, err));
    return false;
  }
  MutexWait w = mtx_Lock(&ch.freeMutex, 180000);
  if (w == MTX_TIMEOUT || w == MTX_ERROR) {
    log_Standalone(u"hAPIFreeMutex Timeout");
    log_Standalone(u"**util_SendCommandToServerEx(%d) failed**", id);
    log_Standalone(u"info=(%d, %s)", session, printer);
    SetWhy(request, str_Sprintf(u"the channel of printer \"%s\", session %u, stayed busy", printer, session));
    return false;
  }

  bool ok = OpenCommandObjects(ch);
  if (!ok)
    SetWhy(request, OpenFailure(ch.printer, session, errno));
  APIHeader* h = ok ? reinterpret_cast<APIHeader*>(ch.header.pData) : nullptr;
  const uint32_t serial = NextSerial();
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
    h->dwSenderPid = uint32_t(peer_OwnId());
    h->dwSerial = serial;
    std::atomic_ref<uint32_t>(h->dwServerPid).store(0);
    std::memset(h->unused, 0, sizeof h->unused);
    const uint64_t size = api_DataSectionSize(request);
    if (size > API_DATA_SECTION_MAX) {
      ok = false;
      log_Standalone(u"**CreateFileMapping(hAPIDataMapFile) failed(%d)**", EFBIG);
      SetWhy(request, str_Sprintf(u"the command's data (%u MB) is larger than the channel takes (%u MB): send the page in bands",
                                  uint32_t(size >> 20), uint32_t(API_DATA_SECTION_MAX >> 20)));
    } else if (size) {
      ok = SizeDataSection(ch, size_t(size));
      if (ok) {
        ch.bDataUsed = true;
        size_t n = request->dwInDataLen < size ? request->dwInDataLen : size_t(size);
        h->dwMappedAPIDataBufLen = uint32_t(size);
        if (n && fill && !fill(ch.data.pData, n)) {
          ok = false;
          // a sender that does not take the job lock may resize the section meanwhile: the
          // data could not be written, through no fault of the data's own
          SetWhy(request, sec_Shrunk(&ch.data)
                              ? str_Sprintf(u"another process cut the data section of printer \"%s\", session %u, while "
                                            u"the command's data was written into it (a sender that does not take the "
                                            u"printer's job lock)",
                                            printer, session)
                              : std::u16string(u"the command's data could not be read"));
        }
      } else {
        SetWhy(request, str_Sprintf(u"the data section of printer \"%s\", session %u, cannot be made (error %d)",
                                    printer, session, errno));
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
      if (evt_Create(&exitEvent, ch.Name(OBJ_EXIT), ch.Owner()) != NOBJ_FAILED) {
        evt_Wait(&exitEvent, 10000);
        evt_Close(&exitEvent);
      }
    } else {
      uint32_t waitedMs = 0;
      for (;;) {
        if (evt_Wait(&ch.done, DONE_SLICE_MS)) {
          if (SharedWord(h->dwReplySerial) == serial) break;
          continue;  // the "done" of a command of a sender that ended before it came
        }
        if (ServerEnded(ch, h)) {
          log_Standalone(u"util_SendCommandToServerEx(%d, %s): the server ended during the command", session, printer);
          log_Standalone(u"dwFuncId=%d", id);
          SetWhy(request, str_Sprintf(u"the server of printer \"%s\", session %u, ended during %s", printer, session,
                                      api_CmdName(id)));
          ok = false;
          break;
        }
        waitedMs += DONE_SLICE_MS;
        if (waitedMs % 10000 != 0) continue;
        log_Standalone(u"util_SendCommandToServerEx(%d, %s) timeout", session, printer);
        log_Standalone(u"dwFuncId=%d", id);
        if (session != 0 && waitedMs / 1000 > 1800) {
          log_Standalone(u"util_SendCommandToServerEx:");
          log_Standalone(u"dwTotalWaitSeconds > 1800, sessionid=%d", session);
          SetWhy(request, str_Sprintf(u"the server of printer \"%s\", session %u, did not answer %s within 30 minutes",
                                      printer, session, api_CmdName(id)));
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
        uint32_t back = request->dwOutDataLen < h->dwMappedAPIDataBufLen ? request->dwOutDataLen
                                                                         : h->dwMappedAPIDataBufLen;
        if (back > ch.data.cbSize) back = uint32_t(ch.data.cbSize);
        request->dwOutDataLen = back;
        if (back && reply) std::memcpy(reply, ch.data.pData, back);
      }
    }
  }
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

}  // namespace

bool printside_SendCommand(uint32_t session, const char16_t* printer, APIHeader* request,
                           const void* payload, void* reply) {
  if (!payload) return printside_SendCommandFilled(session, printer, request, nullptr, reply);
  return printside_SendCommandFilled(
      session, printer, request, [payload](uint8_t* to, size_t n) {
        std::memcpy(to, payload, n);
        return true;
      }, reply);
}

bool printside_SendCommandFilled(uint32_t session, const char16_t* printer, APIHeader* request,
                                 const PrintsidePayload& fill, void* reply) {
  Channel& ch = GetChannel(printer, session);
  const uint32_t id = request->dwFuncId;
  std::lock_guard<std::mutex> one(ch.sendLock);
  // the command runs in this process's job; outside one it takes the channel for itself
  const bool inJob = ch.job.Held();
  std::u16string why;
  if (!inJob && !TakeJob(ch, PRINTSIDE_JOB_WAIT_MS, &why)) {
    SetWhy(request, why);
    log_Standalone(u"**util_SendCommandToServerEx(%d) failed**", id);
    log_Standalone(u"info=(%d, %s)", session, printer);
    return false;
  }
  const bool ok = SendOnChannel(ch, request, fill, reply);
  // the job ends with END_DOC, a reply that says cancelled (the server has ended it), a
  // failure, or EXIT; a command outside a job gives the channel back at once
  if (!ok || id == CMD_END_DOC || id == CMD_EXIT || request->bPrintingCancelled || (!inJob && id != CMD_START_DOC))
    LetGoJob(ch);
  else if (id == CMD_START_DOC)
    ch.bJobStarted = true;
  return ok;
}

bool printside_BeginJob(uint32_t session, const char16_t* printer, int64_t waitMs, std::u16string* why) {
  Channel& ch = GetChannel(printer, session);
  std::lock_guard<std::mutex> one(ch.sendLock);
  std::u16string reason;
  if (TakeJob(ch, waitMs, &reason)) return true;
  if (why) *why = reason;
  return false;
}

void printside_EndJob(uint32_t session, const char16_t* printer) {
  Channel& ch = GetChannel(printer, session);
  std::lock_guard<std::mutex> one(ch.sendLock);
  LetGoJob(ch);
}

bool printside_StartServer(const char16_t* printer, uint32_t session, const std::vector<std::u16string>& env) {
  const std::u16string runName = obj_MakeName(OBJ_RUN, printer, session);
  const NamedOwner owner = obj_Owner(session);
  if (run_IsHeld(runName, owner)) {
    clk_SleepMs(1);
    if (run_IsHeld(runName, owner)) return true;
  }
  NamedEvent loaded;
  bool haveLoaded = evt_Create(&loaded, obj_MakeName(OBJ_LOADED, printer, session), obj_Owner(session)) != NOBJ_FAILED;
  if (haveLoaded) evt_Reset(&loaded);  // a signal left by an earlier server is not this one's
  SpawnOptions opt;
  opt.bDetach = true;
  opt.env = env;
  bool started = spawn_Start(printside_ServerArgv(printer, session), opt, nullptr);
  if (started && haveLoaded) {
    if (!evt_Wait(&loaded, 5000)) log_Standalone(u"kelui_RunSrv timeout(%s, %d)=%d", printer, session, 0);
    else clk_SleepMs(100);
  } else if (started) {
    for (int i = 0; i < 5 && !run_IsHeld(runName, owner); ++i) {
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
  for (const auto& a : argv) line += (line.empty() ? u"" : u" ") + a;
  SpawnOptions opt;
  opt.bDetach = exitCode == nullptr;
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
  if (exitCode) {
    *exitCode = -1;
    spawn_Wait(pid, 20000, exitCode);
  }
  return true;
}

bool printside_EnsureServer(uint32_t session, const char16_t* printer, uint32_t* useSession) {
  *useSession = session;
  if (printside_Ping(printer, session, 100)) return true;
  log_Standalone(u"utils_RenderRunSrv(%s, %d)", printer, session);
  if (printside_RunAsSessionUser(session, printside_ServerArgv(printer, session))) {
    log_Standalone(u"utils_CreateProcessAsSessionUser=TRUE");
    printside_WaitServerLoad(printer, session);
  }
  if (printside_Ping(printer, session, 100)) return true;
  if (!spawn_IsPrivileged()) {
    // the service session's server is root's: an unprivileged caller never starts one
    log_Standalone(u"utils_RenderRunrv: no server for session %d, and the system session needs a privileged caller",
                   session);
    return true;
  }
  log_Standalone(u"utils_RenderRunrv: try to run with system session");
  log_Debug(u"utils_RenderRunrv: try to run with system session");
  printside_StartServer(printer, SERVICE_SESSION_ID);
  // the user's server after all: the service session's is not needed (unless it is the one asked for)
  if (session != SERVICE_SESSION_ID && printside_Ping(printer, session, 100)) {
    printside_SignalExit(printer, SERVICE_SESSION_ID);
    return true;
  }
  *useSession = SERVICE_SESSION_ID;
  return true;
}

bool printside_PrepareSession(uint32_t session, std::u16string* why) {
  const NamedOwner owner = obj_Owner(session);
  const std::string trouble = nobj_FolderTrouble(owner);
  if (!nobj_MakeFolder(owner)) {
    const int err = errno;
    const std::u16string text = trouble.empty() ? str_FromUtf8(nobj_Folder(owner) + ": " + std::strerror(err))
                                                : str_FromUtf8(trouble);
    log_Standalone(u"printside: the objects' folder of session %u cannot be made: %s", session, text);
    if (why) *why = text;
    return false;
  }
  if (!trouble.empty()) log_Standalone(u"printside: %s: replaced by the session's own folder", trouble.c_str());
  return true;
}

bool printside_CreateObjects(const char16_t* printer, uint32_t session) {
  log_Standalone(u"utils_CreateRenderGlobalNamedObjects(%s, %d) called:", printer, session);
  if (session != SERVICE_SESSION_ID) {
    // objects made here are kept for the life of this process, so that they stay
    static std::mutex keepLock;
    static std::vector<std::unique_ptr<NamedEvent>> keptEvents;
    static std::vector<std::unique_ptr<NamedMutex>> keptMutexes;
    static std::vector<std::unique_ptr<NamedSection>> keptSections;
    std::lock_guard<std::mutex> lk(keepLock);
    const NamedOwner owner = obj_Owner(session);

    auto mtx = std::make_unique<NamedMutex>();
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
  if (evt_Create(&e, obj_MakeName(OBJ_EXIT, printer, session), obj_Owner(session)) == NOBJ_FAILED) return;
  evt_Set(&e);
  evt_Close(&e);
}

std::vector<std::u16string> printside_ServiceManagerArgv(const char16_t* printer, uint32_t session,
                                                         const std::vector<std::u16string>& env) {
  std::vector<std::u16string> argv = {u"systemd-run", u"--user", u"--quiet", u"--collect",
                                      u"--description=trevnsrv " + std::u16string(printer)};
  for (const std::u16string& e : env) {
    argv.push_back(u"-E");
    argv.push_back(e);
  }
  argv.push_back(u"--");
  for (const std::u16string& a : printside_ServerArgv(printer, session)) argv.push_back(a);
  return argv;
}

PrintsideReach printside_EnsureUserServer(uint32_t session, const char16_t* printer) {
  if (printside_Ping(printer, session, 100)) return PRINTSIDE_RUNNING;
  std::vector<std::u16string> env = sess_DesktopEnv(session);
  const std::u16string installDir = proc_Env("TREVN_INSTALL_DIR");
  if (!installDir.empty()) env.push_back(u"TREVN_INSTALL_DIR=" + installDir);
  if (sess_HasUserBus(session)) {
    log_Standalone(u"utils_RenderRunSrv(%s, %d): through the user's service manager", printer, session);
    printside_CreateObjects(printer, session);
    NamedEvent loaded;
    const bool haveLoaded =
        evt_Create(&loaded, obj_MakeName(OBJ_LOADED, printer, session), obj_Owner(session)) != NOBJ_FAILED;
    if (haveLoaded) evt_Reset(&loaded);
    SpawnOptions opt;
    opt.env = env;  // systemd-run finds the user's bus through them
    int pid = 0, code = -1;
    if (spawn_Start(printside_ServiceManagerArgv(printer, session, env), opt, &pid) && spawn_Wait(pid, 20000, &code) &&
        code == 0 && haveLoaded)
      evt_Wait(&loaded, 10000);
    if (haveLoaded) evt_Close(&loaded);
    if (printside_Ping(printer, session, 1000)) return PRINTSIDE_SERVICE_MANAGER;
    log_Standalone(u"utils_RenderRunSrv(%s, %d): the user's service manager did not start it (%d)", printer, session,
                   code);
  }
  log_Standalone(u"utils_RenderRunSrv(%s, %d): started directly", printer, session);
  printside_StartServer(printer, session, env);
  return printside_Ping(printer, session, 1000) ? PRINTSIDE_DIRECT : PRINTSIDE_NO_SERVER;
}
