#include "platform/peer.h"

#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace {

int PidFd(int pid) { return pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1; }

// A pidfd reads as ready once its process has exited, reaped or not.
bool FdEnded(int fd) {
  struct pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

struct Guard {
  sigjmp_buf jump;
  uintptr_t lo, hi;
  Guard* outer;  // a run this one runs inside
};

// Read by the signal handler: initial-exec, so reading it there is async-signal-safe.
__attribute__((tls_model("initial-exec"))) thread_local Guard* t_guard = nullptr;

struct sigaction g_before;
std::once_flag g_installed;

void OnBusError(int sig, siginfo_t* info, void* uctx) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guard* g = t_guard; g; g = g->outer)
    if (at >= g->lo && at < g->hi) siglongjmp(g->jump, 1);
  // not a guarded access: whatever handled SIGBUS before, else the default action once the
  // faulting access runs again
  if ((g_before.sa_flags & SA_SIGINFO) && g_before.sa_sigaction) {
    g_before.sa_sigaction(sig, info, uctx);
    return;
  }
  if (!(g_before.sa_flags & SA_SIGINFO) && g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN) {
    g_before.sa_handler(sig);
    return;
  }
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &dfl, nullptr);
}

void Install() {
  struct sigaction sa{};
  sa.sa_sigaction = OnBusError;
  // SA_NODEFER: SIGBUS stays unblocked after the jump out of the handler, so the jump
  // need not restore a signal mask (no system call per guarded run)
  sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, &g_before);
}

}  // namespace

int peer_OwnId() { return int(::getpid()); }

bool peer_Ended(int pid) {
  if (pid <= 0) return true;
  int fd = PidFd(pid);
  if (fd < 0) return errno == ESRCH;
  bool ended = FdEnded(fd);
  ::close(fd);
  return ended;
}

bool peer_Watch(PeerWatch* w, int pid) {
  peer_Unwatch(w);
  int fd = PidFd(pid);
  if (fd < 0) return false;
  w->fd = fd;
  w->pid = pid;
  return true;
}

bool peer_Watching(const PeerWatch* w) { return w->fd >= 0; }

bool peer_WatchEnded(const PeerWatch* w) { return w->fd >= 0 && FdEnded(w->fd); }

void peer_Unwatch(PeerWatch* w) {
  if (w->fd >= 0) ::close(w->fd);
  w->fd = -1;
  w->pid = 0;
}

bool peer_GuardedRun(const void* base, size_t len, void (*fn)(void*), void* ctx) {
  std::call_once(g_installed, Install);
  Guard g;
  g.lo = reinterpret_cast<uintptr_t>(base);
  g.hi = g.lo + len;
  g.outer = t_guard;
  Guard* const outer = g.outer;
  if (sigsetjmp(g.jump, 0) != 0) {
    t_guard = outer;
    return false;
  }
  t_guard = &g;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fn(ctx);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = outer;
  return true;
}
