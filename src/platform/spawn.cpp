/*
 * Starts child processes with fork and execvpe, optionally as another user, detached, or with
 * fewer inherited descriptors. spawn_Start calls Prepare to build every string and pointer array
 * before fork, so between fork and exec Child uses only system calls. A close-on-exec pipe brings
 * errno back when the child fails before or at exec. spawn_Wait, spawn_Kill and spawn_Release are
 * the ways a started, non-detached child gets reaped.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/str.h"

extern char** environ;

namespace {

// Everything the child needs is prepared before fork: after it only async-signal-safe calls.
struct Prepared {
  // args and env own the strings, and argv and envp point into them, each ending with a null
  // pointer.
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::vector<gid_t> groups;
  // The value -1 means no switch of user, and Child tests uid against it.
  uid_t uid = uid_t(-1);
  gid_t gid = gid_t(-1);
  std::string home;
  std::string workDir;
};

bool Prepare(const std::vector<std::u16string>& argv, const SpawnOptions& opt, Prepared& p) {
  for (const auto& a : argv) p.args.push_back(str_ToUtf8(a));
  if (p.args.empty()) return false;
  if (!opt.workDir.empty()) p.workDir = str_ToUtf8(opt.workDir);
  // Pointers are taken only after args is complete, so no later push_back can move the strings
  // under them.
  for (auto& a : p.args) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  // A uid equal to the real uid counts as no switch and keeps the caller's environment.
  if (opt.uid >= 0 && uid_t(opt.uid) != ::getuid()) {
    struct passwd pw, *res = nullptr;
    char buf[8192];
    if (::getpwuid_r(uid_t(opt.uid), &pw, buf, sizeof buf, &res) != 0 || !res) return false;
    p.uid = res->pw_uid;
    p.gid = res->pw_gid;
    p.home = res->pw_dir;
    int n = 64;
    p.groups.resize(size_t(n));
    // getgrouplist returns -1 when the user has more than n groups and sets n to the real count,
    // so the second call fits.
    if (::getgrouplist(res->pw_name, res->pw_gid, p.groups.data(), &n) < 0) {
      p.groups.resize(size_t(n));
      ::getgrouplist(res->pw_name, res->pw_gid, p.groups.data(), &n);
    }
    p.groups.resize(size_t(n));
    // the user's own environment, as a login gives it
    p.env = {"HOME=" + p.home, std::string("USER=") + res->pw_name, std::string("LOGNAME=") + res->pw_name,
             std::string("SHELL=") + (res->pw_shell ? res->pw_shell : "/bin/sh"),
             "PATH=/usr/local/bin:/usr/bin:/bin",
             "XDG_RUNTIME_DIR=/run/user/" + std::to_string(p.uid)};
    // Only these variables are carried over from the caller into the other user's environment.
    for (const char* keep : {"DISPLAY", "WAYLAND_DISPLAY", "LANG", "TREVN_INSTALL_DIR"})
      if (const char* v = std::getenv(keep)) p.env.push_back(std::string(keep) + "=" + v);
  } else {
    for (char** e = environ; e && *e; ++e) p.env.emplace_back(*e);
  }
  for (const auto& set : opt.env) {
    const std::string e = str_ToUtf8(set);
    const size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    // Any entry with the same "NAME=" prefix is removed first: "LANG=C" replaces
    // "LANG=en_US.UTF-8". Entries without '=' or starting with '=' are skipped.
    std::erase_if(p.env, [&](const std::string& have) { return have.compare(0, eq + 1, e, 0, eq + 1) == 0; });
    p.env.push_back(e);
  }
  // envp is built last because the earlier push_back calls on env can move the strings and leave
  // pointers dangling.
  for (auto& e : p.env) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  return true;
}

[[noreturn]] void Child(const Prepared& p, const SpawnOptions& opt, int errFd) {
  if (opt.bNullStdio) {
    int fd = ::open("/dev/null", O_RDWR);
    if (fd >= 0) {
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (fd > 2) ::close(fd);
    }
  }
  if (p.uid != uid_t(-1)) {
    // setuid comes last because once root is dropped, setgroups and setgid would no longer be
    // permitted.
    if (::setgroups(p.groups.size(), p.groups.data()) != 0 || ::setgid(p.gid) != 0 || ::setuid(p.uid) != 0) {
      int e = errno;
      (void)!::write(errFd, &e, sizeof e);
      ::_exit(127);
    }
    // The child goes to the home folder only when no workDir is given, and a failure there is
    // ignored.
    if (!p.home.empty() && p.workDir.empty()) (void)!::chdir(p.home.c_str());
  }
  if (!p.workDir.empty() && ::chdir(p.workDir.c_str()) != 0) {
    int e = errno;
    (void)!::write(errFd, &e, sizeof e);
    ::_exit(127);
  }
  // the rest close at exec (the pipe that reports a failed exec is close-on-exec already),
  // except the descriptors the child is to inherit
  if (opt.bCloseDescriptors) ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // These run after close_range, so the descriptors named here lose close-on-exec and survive exec
  // under their own numbers.
  for (int fd : opt.inheritFds) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  // The signal mask survives exec, so it is cleared here rather than left blocking signals in the
  // new program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execvpe(p.argv[0], p.argv.data(), p.envp.data());
  // Reached only when execvpe failed.
  int e = errno;
  (void)!::write(errFd, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

bool spawn_IsPrivileged() { return ::geteuid() == 0; }

bool spawn_Start(const std::vector<std::u16string>& argv, const SpawnOptions& opt, int* pid) {
  if (pid) *pid = 0;
  Prepared p;
  if (!Prepare(argv, opt, p)) return false;
  // Switching user needs root, so the call stops before fork with EPERM.
  if (p.uid != uid_t(-1) && !spawn_IsPrivileged()) {
    errno = EPERM;
    return false;
  }
  // the child reports a failed exec through a close-on-exec pipe
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    // When detached, the first child starts its own session, forks, and exits 0. The grandchild
    // runs Child and is re-parented, and waitpid below reaps the first child.
    if (opt.bDetach) {
      ::setsid();
      pid_t grand = ::fork();
      if (grand < 0) ::_exit(127);
      if (grand > 0) ::_exit(0);
    }
    Child(p, opt, fds[1]);
  }
  ::close(fds[1]);
  int err = 0;
  ssize_t n;
  do {
    // read gives 0 once every write end has closed at exec or exit, and gives sizeof err when
    // Child reported errno. When detached, the grandchild holds the write end, so this waits for
    // its exec.
    n = ::read(fds[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (opt.bDetach) {
    int st;
    while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
  } else if (pid) {
    *pid = child;
  }
  // The child that failed has called _exit, so it is reaped here before errno is set.
  if (n == sizeof err) {
    if (!opt.bDetach) {
      int st;
      ::waitpid(child, &st, 0);
    }
    errno = err;
    return false;
  }
  return true;
}

void spawn_Kill(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int st;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

void spawn_Release(int pid) {
  if (pid <= 0) return;
  try {
    // Creating the thread can throw std::system_error, which is caught below.
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // no thread to spare: the child stays until the process ends
  }
}

std::vector<std::u16string> spawn_SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && blank(line[i])) ++i;
  if (i == n) return args;
  // the program: no backslash rules (a folder path may end in one)
  std::u16string prog;
  // The program is read with no backslash rules, from an opening quote to the next quote.
  if (line[i] == u'"') {
    ++i;
    while (i < n && line[i] != u'"') prog += line[i++];
    if (i < n) ++i;
  }
  while (i < n && !blank(line[i])) prog += line[i++];
  args.push_back(std::move(prog));
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i == n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == u'\\') {
        size_t k = 0;
        while (i < n && line[i] == u'\\') ++k, ++i;
        // Three backslashes before a quote give one backslash and a literal quote. Two give one
        // backslash, and the quote then opens or closes a quoted part.
        if (i < n && line[i] == u'"') {
          arg.append(k / 2, u'\\');
          if (k % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(k, u'\\');
        }
      } else if (line[i] == u'"') {
        // Inside a quoted part, "" adds one literal quote and keeps the part open.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool spawn_Wait(int pid, int64_t timeoutMs, int* exitCode) {
  // A pidfd becomes readable when the child ends, which lets poll apply the time-out.
  int pfd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    struct pollfd pf{pfd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&pf, 1, timeoutMs < 0 ? -1 : int(timeoutMs));
    } while (r < 0 && errno == EINTR);
    ::close(pfd);
    // A time-out returns false. If pidfd_open or poll fails, the blocking waitpid below runs with
    // no limit.
    if (r == 0) return false;
  }
  int st = 0;
  if (::waitpid(pid, &st, 0) < 0) return false;
  // A child killed by a signal reports 128 plus the signal number, for example 137 after SIGKILL
  // (9).
  if (exitCode) *exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}
