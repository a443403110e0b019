/*
 * Runs the user-interface program as a child process over a socket pair. uic_Start spawns it with
 * one end of the pair and waits for its hello. A reader thread then decodes frames, queues each
 * one in waiting and passes it to the handler. uic_WaitFor and uic_Ask take answers from that
 * queue under the mutex, and uic_Post writes frames directly to the socket. uic_Stop shuts the
 * socket, joins the reader, and then lets the process go or kills it. All state sits in the single
 * g_uic, so only one program is run at a time.
 */
#include "ui/uiclient.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/str.h"
#include "platform/fs.h"
#include "platform/proc.h"
#include "platform/sessions.h"
#include "platform/sockpair.h"
#include "platform/spawn.h"
#include "settings/log.h"

namespace {

// The program needs a moment to reach its display; one that has not said hello by then counts
// as not startable.
constexpr int64_t kHelloMs = 10000;
// While a prompt is open the program is pinged this often; one that has not answered any ping
// for HungMs has stopped answering.
constexpr int64_t kPingMs = 2000;
int64_t HungMs() { return proc_TestBoundMs("TREVN_TEST_HUNG_MS", 20000); }

// fd and pid are valid from a successful uic_Start until uic_Stop. The reader sets alive to false
// when the stream ends.
struct UiClient {
  int fd = -1;
  int pid = 0;
  std::thread reader;
  std::atomic<bool> alive{false};
  std::atomic<void (*)(const UiMessage&)> handler{nullptr};
  std::mutex mu;
  std::condition_variable cv;
  // Every message the program sends is queued here, not only the ones being waited for.
  std::vector<UiMessage> waiting;  // messages for uic_WaitFor

  // A server that ends during a job lets the program go without telling anyone.
  ~UiClient() {
    // The handler is cleared first, so the reader's final type-0 call reaches no handler.
    handler = nullptr;
    if (reader.joinable()) {
      sockpair_Shutdown(fd);
      reader.join();
    }
  }
};

UiClient g_uic;

// Reads frames from buf (refilled from fd) until one is complete: false at the end or on a
// broken frame.
bool ReadMessage(int fd, std::string& buf, UiMessage* m, int64_t timeoutMs) {
  for (;;) {
    size_t used = 0;
    const UipResult r = uip_Decode(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), m, &used);
    if (r == UIP_OK) {
      buf.erase(0, used);
      return true;
    }
    if (r == UIP_BAD) return false;
    char chunk[4096];
    const int64_t n = sockpair_Read(fd, chunk, sizeof chunk, timeoutMs);
    // An end of stream, an error or a timeout all end the reading.
    if (n <= 0) return false;
    buf.append(chunk, size_t(n));
  }
}

// buf may already hold bytes that arrived after the hello in uic_Start. Each message is queued and
// waiters are woken before the handler runs.
void ReaderLoop(std::string buf) {
  UiMessage m;
  while (ReadMessage(g_uic.fd, buf, &m, -1)) {
    {
      std::lock_guard<std::mutex> lock(g_uic.mu);
      g_uic.waiting.push_back(m);
    }
    g_uic.cv.notify_all();
    if (auto* fn = g_uic.handler.load()) fn(m);
  }
  {
    std::lock_guard<std::mutex> lock(g_uic.mu);
    // alive is cleared under the mutex, so a waiter cannot miss the change between checking its
    // predicate and sleeping.
    g_uic.alive = false;
  }
  g_uic.cv.notify_all();
  if (auto* fn = g_uic.handler.load()) fn(UiMessage{});
}

// The display of the server's session: its own when it has one, else the user's desktop.
std::vector<std::u16string> DisplayEnv(uint32_t session) {
  // When the server has a display of its own, no extra environment is passed.
  if (!proc_Env("DISPLAY").empty() || !proc_Env("WAYLAND_DISPLAY").empty()) return {};
  return sess_DesktopEnv(session);
}

}  // namespace

std::u16string uic_ProgramPath() { return proc_InstallDir() + u"/trevnui"; }

bool uic_Running() { return g_uic.alive; }

void uic_SetHandler(void (*fn)(const UiMessage& m)) { g_uic.handler = fn; }

bool uic_Start(uint32_t session) {
  if (g_uic.alive) return true;
  // Clears what a program that has ended left behind (its socket and its process) before starting
  // a new one.
  uic_Stop();
  const std::u16string path = uic_ProgramPath();
  if (!fs_FileExists(path)) {
    log_Srv(u"%s: not found", path);
    return false;
  }
  int fds[2];
  if (!sockpair_Create(fds)) {
    log_Srv(u"%s: no socket pair", path);
    return false;
  }
  SpawnOptions opt;
  opt.env = DisplayEnv(session);
  opt.inheritFds = {fds[1]};
  int pid = 0;
  const bool started = spawn_Start({path, u"--fd", str_FromNarrow(std::to_string(fds[1]))}, opt, &pid);
  // The parent closes its copy of the child's end, so the socket reports an end once the child
  // exits.
  sockpair_Close(fds[1]);
  if (!started) {
    sockpair_Close(fds[0]);
    log_Srv(u"%s: cannot start", path);
    return false;
  }
  std::string buf;
  UiMessage hello;
  // The first frame must be a hello within kHelloMs (10 s); otherwise the socket is closed and the
  // child killed.
  if (!ReadMessage(fds[0], buf, &hello, kHelloMs) || hello.type != UIM_HELLO) {
    sockpair_Close(fds[0]);
    spawn_Kill(pid);
    log_Srv(u"%s: no display or no answer", path);
    return false;
  }
  g_uic.fd = fds[0];
  g_uic.pid = pid;
  // Messages left from an earlier program are dropped.
  g_uic.waiting.clear();
  g_uic.alive = true;
  // Bytes that arrived after the hello go on to the reader.
  g_uic.reader = std::thread(ReaderLoop, std::move(buf));
  return true;
}

bool uic_Post(const UiMessage& m) {
  if (!g_uic.alive) return false;
  const std::string frame = uip_Encode(m);
  // A message too large to encode gives an empty frame, which counts as a failure.
  return !frame.empty() && sockpair_Post(g_uic.fd, frame.data(), frame.size());
}

// The predicate takes and removes the first queued message of the type. It stops the wait when the
// program has gone. With ms 0 the queue is checked once.
bool uic_WaitFor(uint16_t type, int64_t ms, UiMessage* out) {
  std::unique_lock<std::mutex> lock(g_uic.mu);
  bool found = false;
  g_uic.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (size_t i = 0; i < g_uic.waiting.size(); ++i) {
      if (g_uic.waiting[i].type == type) {
        *out = g_uic.waiting[i];
        g_uic.waiting.erase(g_uic.waiting.begin() + ptrdiff_t(i));
        found = true;
        return true;
      }
    }
    return !g_uic.alive;
  });
  return found;
}

bool uic_Ask(const UiMessage& request, uint16_t replyType, UiMessage* reply) {
  {
    std::lock_guard<std::mutex> lock(g_uic.mu);
    // Old answers and pongs are removed first, so they cannot be taken for answers to this
    // request.
    std::erase_if(g_uic.waiting, [&](const UiMessage& m) { return m.type == replyType || m.type == UIM_PONG; });
  }
  if (!uic_Post(request)) return false;
  int64_t silentMs = 0;
  for (;;) {
    if (uic_WaitFor(replyType, kPingMs, reply)) return true;
    if (!g_uic.alive) {
      log_Srv(u"trevnui ended while a prompt was open");
      uic_Stop();
      return false;
    }
    UiMessage pong;
    // Each 2000 ms round without a pong adds 2000 to silentMs. The first round has posted no ping
    // yet, so it always counts as silent. With HungMs at 20000, ten silent rounds in a row, about
    // 20 s, end the program.
    if (uic_WaitFor(UIM_PONG, 0, &pong))
      silentMs = 0;
    else
      silentMs += kPingMs;
    if (silentMs >= HungMs()) {
      log_Srv(u"trevnui stopped answering while a prompt was open");
      uic_Stop(true);
      return false;
    }
    // The pong to this ping is checked in the next round.
    uic_Post({UIM_PING, {}, {}});
  }
}

void uic_Stop(bool hung) {
  // Does nothing when no program is held.
  if (g_uic.fd < 0) return;
  // Shutting the socket down first wakes the reader's blocking read. The join comes before the
  // close, so the descriptor is not closed while the reader still uses it.
  sockpair_Shutdown(g_uic.fd);
  if (g_uic.reader.joinable()) g_uic.reader.join();
  sockpair_Close(g_uic.fd);
  g_uic.fd = -1;
  if (hung)
    spawn_Kill(g_uic.pid);
  else
    spawn_Release(g_uic.pid);
  g_uic.pid = 0;
  g_uic.alive = false;
}
