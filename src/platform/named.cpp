#include "platform/named.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "common/str.h"

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace {

constexpr uint32_t kEventMagic = 0x45564E54;  // "EVNT"
constexpr uint32_t kMutexMagic = 0x4D55544B;  // "MUTK"
constexpr size_t kSmallObject = 4096;
constexpr uint32_t kFutex2SizeU32 = 0x02;

struct WaitV {  // struct futex_waitv of the kernel
  uint64_t val;
  uint64_t uaddr;
  uint32_t flags;
  uint32_t reserved;
};

struct EventShm {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> waiters;  // threads inside a wait: a signal without them needs no wake-up
};

struct MutexShm {
  std::atomic<uint32_t> magic;
  uint32_t pad;
  pthread_mutex_t mutex;
};

std::mutex g_groupLock;
std::string g_groupName = "lp";
gid_t g_gid = gid_t(-1);
bool g_gidKnown = false;

gid_t GroupId() {
  std::lock_guard<std::mutex> lock(g_groupLock);
  if (!g_gidKnown) {
    struct group gr, *res = nullptr;
    char buf[4096];
    g_gid = (::getgrnam_r(g_groupName.c_str(), &gr, buf, sizeof buf, &res) == 0 && res) ? res->gr_gid : gid_t(-1);
    g_gidKnown = true;
  }
  return g_gid;
}

// Mode 0660 whatever the umask; the printing side's group; a privileged creator hands the
// object to the session's user.
void ApplySecurity(int fd, const NamedOwner& owner) {
  ::fchmod(fd, 0660);
  uid_t uid = (owner.uid >= 0 && ::geteuid() == 0) ? uid_t(owner.uid) : uid_t(-1);
  gid_t gid = GroupId();
  if (::fchown(fd, uid, gid) != 0) {
    // not a member of the group: keep the creator's group, still never world-accessible
    if (uid != uid_t(-1)) (void)!::fchown(fd, uid, gid_t(-1));
  }
}

int64_t NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  struct timespec ts{0, long(ms) * 1000000L};
  ::nanosleep(&ts, nullptr);
}

// Whether an object of this owner may be used: root's, or the expected owner's (the caller's
// effective user when none is named).
bool Trusted(uid_t fileUid, const NamedOwner& owner) {
  return fileUid == 0 || fileUid == (owner.uid >= 0 ? uid_t(owner.uid) : ::geteuid());
}

// fd when the object it opens is trusted; else closes it and fails with EPERM.
int KeepIfTrusted(int fd, const NamedOwner& owner) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && Trusted(st.st_uid, owner)) return fd;
  ::close(fd);
  errno = EPERM;
  return -1;
}

// ---- the folder of a user's objects ----------------------------------------------------

constexpr char kParent[] = "/dev/shm";
constexpr char kFolderLead[] = "trevn-";
constexpr mode_t kFolderMode = 0711;

uid_t FolderUid(const NamedOwner& owner) { return owner.uid >= 0 ? uid_t(owner.uid) : ::geteuid(); }

std::string FolderName(uid_t uid) { return kFolderLead + std::to_string(uid); }

int OpenParent() { return ::open(kParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// A name beside the folder's, new each time (for a folder being made or put aside).
std::string PassingName(const std::string& name, const char* what) {
  static std::mutex lock;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lk(lock);
  char tail[32];
  ::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(rng()));
  return name + "." + what + "-" + tail;
}

enum FolderState { FOLDER_OK, FOLDER_MISSING, FOLDER_WRONG, FOLDER_ERROR };

// Looks at what has the folder's name in parent. FOLDER_OK: *fd is the folder, a real folder
// of uid that nobody else may write to (its user or root put its mode right). FOLDER_WRONG:
// anything else (st tells what); FOLDER_ERROR: errno tells why it could not be looked at.
FolderState LookAtFolder(int parent, const std::string& name, uid_t uid, int* fd, struct stat* st) {
  *fd = -1;
  // a path descriptor: the folder's mode lets others pass through it, not read it
  int f = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) {
    if (errno == ENOENT) return FOLDER_MISSING;
    const int err = errno;
    // a link, a file, someone else's folder this caller may not open
    if (::fstatat(parent, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISDIR(st->st_mode) || st->st_uid != uid))
      return FOLDER_WRONG;
    errno = err;
    return FOLDER_ERROR;
  }
  if (::fstat(f, st) != 0) {
    const int err = errno;
    ::close(f);
    errno = err;
    return FOLDER_ERROR;
  }
  if (!S_ISDIR(st->st_mode) || st->st_uid != uid) {
    ::close(f);
    return FOLDER_WRONG;
  }
  if ((st->st_mode & 07777) != kFolderMode) {
    const uid_t me = ::geteuid();
    // (the name cannot have changed meanwhile: in the sticky parent only uid and root may
    // rename or remove uid's folder)
    if ((me == uid || me == 0) && ::fchmodat(parent, name.c_str(), kFolderMode, 0) == 0) {
      st->st_mode = (st->st_mode & ~mode_t(07777)) | kFolderMode;
    } else if (st->st_mode & 022) {
      ::close(f);  // others may write to it: not safe for this caller
      return FOLDER_WRONG;
    }
  }
  *fd = f;
  return FOLDER_OK;
}

// Makes the missing folder of uid: its user makes it; root makes it under a passing name,
// gives it to the user and puts it in place only while the name is still free. True when
// made, or made by someone else meanwhile (then look again).
bool MakeMissingFolder(int parent, const std::string& name, uid_t uid) {
  const uid_t me = ::geteuid();
  if (me == uid) return ::mkdirat(parent, name.c_str(), kFolderMode) == 0 || errno == EEXIST;
  if (me != 0) {
    errno = EPERM;  // no process makes the folder of another user
    return false;
  }
  const std::string tmp = PassingName(name, "new");
  if (::mkdirat(parent, tmp.c_str(), 0700) != 0) return false;
  int f = ::openat(parent, tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = f >= 0 && ::fchown(f, uid, gid_t(-1)) == 0 && ::fchmod(f, kFolderMode) == 0;
  if (f >= 0) ::close(f);
  if (ok && ::renameat2(parent, tmp.c_str(), parent, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int err = errno;
  ::unlinkat(parent, tmp.c_str(), AT_REMOVEDIR);
  if (ok && err == EEXIST) return true;
  errno = err;
  return false;
}

// Removes what a name holds, folders with what they hold, never following a link (what
// cannot be removed stays: it is out of the way already).
void RemoveTree(int parent, const std::string& name, int depth) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT || depth > 16) return;
  int f = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) return;
  DIR* d = ::fdopendir(f);
  if (!d) {
    ::close(f);
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  for (const std::string& n : names) RemoveTree(::dirfd(d), n, depth + 1);
  ::closedir(d);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Opens the folder of uid's objects (a descriptor of it), checked as LookAtFolder does.
// create: a missing folder is made (MakeMissingFolder), and a privileged caller puts
// anything else that has the name aside and makes the user's own. -1 with errno: ENOENT
// (missing), EPERM (the name is held by something that is not the user's folder, or the
// folder is not this caller's to make), or why it could not be opened.
int OpenFolder(uid_t uid, bool create) {
  const int parent = OpenParent();
  if (parent < 0) return -1;
  const std::string name = FolderName(uid);
  int result = -1, err = EPERM;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd;
    struct stat st;
    const FolderState state = LookAtFolder(parent, name, uid, &fd, &st);
    if (state == FOLDER_OK) {
      result = fd;
      break;
    }
    if (state == FOLDER_ERROR) {
      err = errno;
      break;
    }
    if (!create) {
      err = state == FOLDER_MISSING ? ENOENT : EPERM;
      break;
    }
    if (state == FOLDER_MISSING) {
      if (!MakeMissingFolder(parent, name, uid)) {
        err = errno;
        break;
      }
      continue;
    }
    if (::geteuid() != 0) break;
    // someone else's: put aside at once (a rename), then removed as far as it goes
    const std::string aside = PassingName(name, "taken");
    if (::renameat2(parent, name.c_str(), parent, aside.c_str(), RENAME_NOREPLACE) == 0)
      RemoveTree(parent, aside, 0);
    else if (errno != ENOENT)
      break;
  }
  ::close(parent);
  if (result < 0) errno = err;
  return result;
}

// "user NAME (uid N)", or "uid N" for an id without an account.
std::string Who(uid_t uid) {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res)
    return std::string("user ") + res->pw_name + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

// Opens (creating when asked) an object in its user's folder; created tells who made it.
// Objects of owners not trusted are refused, or replaced by a privileged creator or the
// folder's own user.
int OpenShm(const std::string& os, bool create, bool* created, const NamedOwner& owner, bool readOnly = false) {
  *created = false;
  const uid_t folderUid = FolderUid(owner);
  const int dir = OpenFolder(folderUid, create);
  if (dir < 0) return -1;
  const char* file = os.c_str() + 1;  // after the "/"
  int result = -1, err = 0;
  for (int attempt = 0; attempt < 5 && result < 0; ++attempt) {
    err = 0;
    if (create) {
      int fd = ::openat(dir, file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
      if (fd >= 0) {
        ApplySecurity(fd, owner);
        if (KeepIfTrusted(fd, owner) < 0) {
          // made for another user's session by a process that cannot give it to that user
          ::unlinkat(dir, file, 0);
          err = EPERM;
          break;
        }
        *created = true;
        result = fd;
        break;
      }
      if (errno != EEXIST) {
        err = errno;
        break;
      }
    }
    int fd = ::openat(dir, file, (readOnly ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      if (KeepIfTrusted(fd, owner) >= 0) {
        result = fd;
        break;
      }
      // someone else's object under this name: only a privileged creator or the folder's
      // own user can put its own there
      const uid_t me = ::geteuid();
      if (!create || (me != 0 && me != folderUid) || ::unlinkat(dir, file, 0) != 0) {
        err = EPERM;
        break;
      }
      continue;
    }
    err = errno;
    if (!create || errno != ENOENT) break;
    // removed between the two calls: try again
  }
  ::close(dir);
  if (result < 0) errno = err ? err : EAGAIN;
  return result;
}

// Maps a small object whose creator may still be setting it up. Waits a little for the
// creator, then takes over the set-up when it never finishes (it died on the way).
void* MapSmall(int fd, bool created, bool* needsInit) {
  struct stat st;
  *needsInit = created;
  if (created) {
    if (::ftruncate(fd, kSmallObject) != 0) return nullptr;
  } else {
    int64_t deadline = NowMs() + 1000;
    while (::fstat(fd, &st) == 0 && size_t(st.st_size) < kSmallObject) {
      if (NowMs() > deadline) {
        if (::ftruncate(fd, kSmallObject) != 0) return nullptr;
        *needsInit = true;
        break;
      }
      SleepMs(1);
    }
  }
  void* p = ::mmap(nullptr, kSmallObject, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Creates or opens a small object and maps it; errno tells why on failure.
void* CreateSmall(const std::string& os, const NamedOwner& owner, bool* created, bool* needsInit) {
  int fd = OpenShm(os, true, created, owner);
  if (fd < 0) return nullptr;
  void* p = MapSmall(fd, *created, needsInit);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return p;
}

// The absolute CLOCK_MONOTONIC time timeoutMs from now.
struct timespec Deadline(int64_t timeoutMs) {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += timeoutMs / 1000;
  ts.tv_nsec += (timeoutMs % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool WaitMagic(const std::atomic<uint32_t>& magic, uint32_t want) {
  int64_t deadline = NowMs() + 1000;
  while (magic.load(std::memory_order_acquire) != want) {
    if (NowMs() > deadline) return false;
    SleepMs(1);
  }
  return true;
}

long FutexWake(std::atomic<uint32_t>* addr, int count) {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(addr), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

void InitMutex(MutexShm* m) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&m->mutex, &a);
  pthread_mutexattr_destroy(&a);
  m->magic.store(kMutexMagic, std::memory_order_release);
}

}  // namespace

void nobj_SetGroup(const char* groupName) {
  std::lock_guard<std::mutex> lock(g_groupLock);
  g_groupName = groupName && *groupName ? groupName : "lp";
  g_gidKnown = false;
}

std::string nobj_Folder(const NamedOwner& owner) {
  return std::string(kParent) + "/" + FolderName(FolderUid(owner));
}

bool nobj_MakeFolder(const NamedOwner& owner) {
  const int fd = OpenFolder(FolderUid(owner), true);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string nobj_FolderTrouble(const NamedOwner& owner) {
  const uid_t uid = FolderUid(owner);
  const std::string path = nobj_Folder(owner);
  const int parent = OpenParent();
  if (parent < 0) return std::string(kParent) + " cannot be opened: " + std::strerror(errno);
  int fd;
  struct stat st;
  const FolderState state = LookAtFolder(parent, FolderName(uid), uid, &fd, &st);
  const int err = errno;
  ::close(parent);
  if (fd >= 0) ::close(fd);
  const std::string forWhom = "uid " + std::to_string(uid);
  switch (state) {
    case FOLDER_OK: return "";
    case FOLDER_MISSING: {
      const uid_t me = ::geteuid();
      if (me == uid || me == 0) return "";
      return path + " does not exist, and this process (" + Who(me) + ") may not make it for " + forWhom;
    }
    case FOLDER_ERROR: return path + " cannot be opened: " + std::strerror(err);
    case FOLDER_WRONG: break;
  }
  if (S_ISDIR(st.st_mode) && st.st_uid == uid) {
    char mode[8];
    ::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return path + " may be written by others (mode " + mode + ")";
  }
  const char* what = S_ISDIR(st.st_mode) ? "belongs to " : S_ISLNK(st.st_mode) ? "is a link of " : "is a file of ";
  return path + " " + what + Who(st.st_uid) + ", not a folder of " + forWhom;
}

std::string nobj_OsName(std::u16string_view name) {
  std::string os = "/" + str_ToUtf8(name);
  for (size_t i = 1; i < os.size(); ++i)
    if (os[i] == '/') os[i] = '_';
  if (os.size() > NAME_MAX) os.resize(NAME_MAX);
  return os;
}

// ---- events -----------------------------------------------------------------------------

NobjResult evt_Create(NamedEvent* e, std::u16string_view name, const NamedOwner& owner) {
  *e = NamedEvent{};
  e->osName = nobj_OsName(name);
  bool created, init;
  void* p = CreateSmall(e->osName, owner, &created, &init);
  if (!p) return NOBJ_FAILED;
  auto* shm = static_cast<EventShm*>(p);  // lock-free atomics over the shared words
  if (!init && !WaitMagic(shm->magic, kEventMagic)) init = true;
  if (init) {
    shm->state.store(0);
    shm->magic.store(kEventMagic, std::memory_order_release);
  }
  e->pMap = p;
  e->pState = &shm->state;
  return created ? NOBJ_CREATED : NOBJ_OPENED;
}

bool evt_Open(NamedEvent* e, std::u16string_view name, const NamedOwner& owner) {
  *e = NamedEvent{};
  e->osName = nobj_OsName(name);
  bool created;
  int fd = OpenShm(e->osName, false, &created, owner);
  if (fd < 0) return false;
  bool init;
  void* p = MapSmall(fd, false, &init);
  ::close(fd);
  if (!p) return false;
  auto* shm = static_cast<EventShm*>(p);
  if (init || !WaitMagic(shm->magic, kEventMagic)) {
    shm->state.store(0);
    shm->magic.store(kEventMagic, std::memory_order_release);
  }
  e->pMap = p;
  e->pState = &shm->state;
  return true;
}

void evt_Close(NamedEvent* e) {
  if (e->pMap) ::munmap(e->pMap, kSmallObject);
  e->pMap = nullptr;
  e->pState = nullptr;
}

bool evt_IsOpen(const NamedEvent* e) { return e && e->pState; }

static std::atomic<uint32_t>* Waiters(std::atomic<uint32_t>* state) {
  return &reinterpret_cast<EventShm*>(reinterpret_cast<char*>(state) - offsetof(EventShm, state))->waiters;
}

void evt_Set(NamedEvent* e) {
  if (!e->pState) return;
  e->pState->store(1, std::memory_order_seq_cst);
  if (Waiters(e->pState)->load(std::memory_order_seq_cst) != 0) FutexWake(e->pState, 1);
}

void evt_SetFromSignal(NamedEvent* e) { evt_Set(e); }  // an atomic store and a system call

void evt_Reset(NamedEvent* e) {
  if (e->pState) e->pState->store(0, std::memory_order_release);
}

int evt_WaitAny(NamedEvent* const* events, int count, int64_t timeoutMs) {
  if (count <= 0 || count > 128) return -1;
  const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
  WaitV waiters[128];
  for (;;) {
    for (int i = 0; i < count; ++i) {
      uint32_t one = 1;
      if (events[i]->pState &&
          events[i]->pState->compare_exchange_strong(one, 0, std::memory_order_acq_rel))
        return i;
    }
    int n = 0;
    for (int i = 0; i < count; ++i) {
      if (!events[i]->pState) continue;
      waiters[n++] = WaitV{0, reinterpret_cast<uint64_t>(events[i]->pState), kFutex2SizeU32, 0};
    }
    if (n == 0) return -1;
    // announce the wait, then look once more: a signal set before the announcement is seen
    // here, one set after it wakes us
    for (int i = 0; i < count; ++i)
      if (events[i]->pState) Waiters(events[i]->pState)->fetch_add(1, std::memory_order_seq_cst);
    int got = -1;
    for (int i = 0; i < count && got < 0; ++i) {
      uint32_t one = 1;
      if (events[i]->pState && events[i]->pState->compare_exchange_strong(one, 0, std::memory_order_seq_cst))
        got = i;
    }
    auto leave = [&] {
      for (int i = 0; i < count; ++i)
        if (events[i]->pState) Waiters(events[i]->pState)->fetch_sub(1, std::memory_order_seq_cst);
    };
    if (got >= 0) {
      leave();
      return got;
    }
    struct timespec ts, *pts = nullptr;
    if (deadline >= 0) {
      int64_t now = NowMs();
      if (now >= deadline) {
        leave();
        return -1;
      }
      ts = Deadline(deadline - now);
      pts = &ts;
    }
    long r = ::syscall(SYS_futex_waitv, waiters, n, 0, pts, CLOCK_MONOTONIC);
    int err = errno;
    leave();
    if (r < 0 && err == ETIMEDOUT) return -1;
    // woken, a word changed before we slept (EAGAIN) or a signal came: look again
  }
}

bool evt_Wait(NamedEvent* e, int64_t timeoutMs) {
  NamedEvent* one[1] = {e};
  return evt_WaitAny(one, 1, timeoutMs) == 0;
}

// ---- mutexes ----------------------------------------------------------------------------

NobjResult mtx_Create(NamedMutex* m, std::u16string_view name, const NamedOwner& owner) {
  *m = NamedMutex{};
  m->osName = nobj_OsName(name);
  bool created, init;
  void* p = CreateSmall(m->osName, owner, &created, &init);
  if (!p) return NOBJ_FAILED;
  auto* shm = static_cast<MutexShm*>(p);
  if (init || !WaitMagic(shm->magic, kMutexMagic)) InitMutex(shm);
  m->pMap = p;
  m->pShared = shm;
  return created ? NOBJ_CREATED : NOBJ_OPENED;
}

void mtx_Close(NamedMutex* m) {
  if (m->pMap) ::munmap(m->pMap, kSmallObject);
  m->pMap = nullptr;
  m->pShared = nullptr;
}

MutexWait mtx_Lock(NamedMutex* m, int64_t timeoutMs) {
  if (!m->pShared) return MTX_ERROR;
  pthread_mutex_t* mx = &static_cast<MutexShm*>(m->pShared)->mutex;
  int r;
  if (timeoutMs < 0) {
    r = pthread_mutex_lock(mx);
  } else {
    struct timespec ts = Deadline(timeoutMs);
    r = pthread_mutex_clocklock(mx, CLOCK_MONOTONIC, &ts);
  }
  if (r == 0) return MTX_LOCKED;
  if (r == EOWNERDEAD) {
    pthread_mutex_consistent(mx);
    return MTX_ABANDONED;
  }
  if (r == ETIMEDOUT) return MTX_TIMEOUT;
  if (r == ENOTRECOVERABLE) {
    // a holder died and the next one gave it up without repair: start it afresh
    InitMutex(static_cast<MutexShm*>(m->pShared));
    return pthread_mutex_lock(mx) == 0 ? MTX_LOCKED : MTX_ERROR;
  }
  return MTX_ERROR;
}

void mtx_Unlock(NamedMutex* m) {
  if (m->pShared) pthread_mutex_unlock(&static_cast<MutexShm*>(m->pShared)->mutex);
}

// ---- sections ---------------------------------------------------------------------------

NobjResult sec_Create(NamedSection* s, std::u16string_view name, size_t size, const NamedOwner& owner) {
  *s = NamedSection{};
  s->osName = nobj_OsName(name);
  if (size == 0) return NOBJ_FAILED;
  bool created;
  int fd = OpenShm(s->osName, true, &created, owner);
  if (fd < 0) return NOBJ_FAILED;
  struct stat st;
  if (::fstat(fd, &st) != 0 || (size_t(st.st_size) != size && ::ftruncate(fd, off_t(size)) != 0)) {
    ::close(fd);
    return NOBJ_FAILED;
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return NOBJ_FAILED;
  }
  s->pData = static_cast<uint8_t*>(p);
  s->cbSize = size;
  s->fd = fd;
  s->ino = uint64_t(st.st_ino);
  s->cbObject = size;
  return created ? NOBJ_CREATED : NOBJ_OPENED;
}

SectionOpen sec_Open(NamedSection* s, std::u16string_view name, const NamedOwner& owner) {
  *s = NamedSection{};
  s->osName = nobj_OsName(name);
  return sec_Reopen(s, name, owner);
}

namespace {

// Opens an existing section for a fresh look at it: its descriptor (trusted owner) and size;
// -1 when it cannot be opened, -2 when it is empty.
int OpenSection(const std::string& os, const NamedOwner& owner, bool readOnly, struct stat* st) {
  bool created;
  int fd = OpenShm(os, false, &created, owner, readOnly);
  if (fd < 0) return -1;
  if (::fstat(fd, st) != 0 || st->st_size <= 0) {
    ::close(fd);
    errno = EINVAL;
    return -2;
  }
  return fd;
}

}  // namespace

SectionOpen sec_Reopen(NamedSection* s, std::u16string_view name, const NamedOwner& owner) {
  std::string os = nobj_OsName(name);
  struct stat st;
  int fd = OpenSection(os, owner, false, &st);
  if (fd < 0) {
    int err = errno;
    sec_Close(s);
    errno = err;
    return fd == -1 ? SEC_OPEN_FAILED : SEC_MAP_FAILED;
  }
  if (s->pData && s->osName == os && s->ino == uint64_t(st.st_ino) && s->cbSize == size_t(st.st_size)) {
    ::close(fd);
    return SEC_OK;
  }
  sec_Close(s);
  s->osName = os;
  s->ino = uint64_t(st.st_ino);
  size_t size = size_t(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return SEC_MAP_FAILED;
  }
  s->pData = static_cast<uint8_t*>(p);
  s->cbSize = size;
  s->fd = fd;
  s->cbObject = size;
  return SEC_OK;
}

SectionOpen sec_ReopenPart(NamedSection* s, std::u16string_view name, size_t need, uint64_t maxSize,
                           const NamedOwner& owner) {
  std::string os = nobj_OsName(name);
  struct stat st;
  int fd = OpenSection(os, owner, true, &st);
  if (fd < 0) {
    int err = errno;
    sec_Close(s);
    errno = err;
    return fd == -1 ? SEC_OPEN_FAILED : SEC_MAP_FAILED;
  }
  const uint64_t objectSize = uint64_t(st.st_size);
  if (objectSize > maxSize) {
    ::close(fd);
    sec_Close(s);
    errno = EFBIG;
    return SEC_TOO_LARGE;
  }
  // whole pages of the object, as many as need takes
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  uint64_t want = need ? need : 1;
  want = (want + page - 1) / page * page;
  if (want > objectSize) want = objectSize;
  if (s->pData && s->osName == os && s->ino == uint64_t(st.st_ino) && s->cbObject == objectSize &&
      s->cbSize >= want) {
    ::close(fd);
    return SEC_OK;
  }
  sec_Close(s);
  // populated: the pages the command reads are mapped at once, and no others
  void* p = ::mmap(nullptr, size_t(want), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return SEC_MAP_FAILED;
  }
  s->osName = os;
  s->ino = uint64_t(st.st_ino);
  s->cbObject = objectSize;
  s->pData = static_cast<uint8_t*>(p);
  s->cbSize = size_t(want);
  s->fd = fd;
  return SEC_OK;
}

void sec_Close(NamedSection* s) {
  if (s->pData) ::munmap(s->pData, s->cbSize);
  if (s->fd >= 0) ::close(s->fd);
  s->pData = nullptr;
  s->cbSize = 0;
  s->fd = -1;
  s->ino = 0;
  s->cbObject = 0;
}

bool sec_Shrunk(const NamedSection* s) {
  struct stat st;
  return s->fd >= 0 && ::fstat(s->fd, &st) == 0 && uint64_t(st.st_size) < s->cbSize;
}

bool sec_Unlink(std::u16string_view name, const NamedOwner& owner) {
  const int dir = OpenFolder(FolderUid(owner), false);
  if (dir < 0) return false;
  const bool ok = ::unlinkat(dir, nobj_OsName(name).c_str() + 1, 0) == 0;
  ::close(dir);
  return ok;
}

bool sec_Clear(std::u16string_view name, const NamedOwner& owner) {
  bool created;
  int fd = OpenShm(nobj_OsName(name), false, &created, owner);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, 0) == 0;
  ::close(fd);
  return ok;
}

// ---- run lock ---------------------------------------------------------------------------

bool run_Acquire(RunLock* r, std::u16string_view name, bool* alreadyHeld, const NamedOwner& owner) {
  *alreadyHeld = false;
  bool created;
  int fd = OpenShm(nobj_OsName(name), true, &created, owner);
  if (fd < 0) return false;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    bool held = errno == EAGAIN || errno == EACCES;
    ::close(fd);
    *alreadyHeld = held;
    return held;
  }
  r->fd = fd;
  return true;
}

void run_Release(RunLock* r) {
  if (r->fd >= 0) ::close(r->fd);  // closing the description drops the lock
  r->fd = -1;
}

bool run_IsHeld(std::u16string_view name, const NamedOwner& owner) {
  bool created;
  int fd = OpenShm(nobj_OsName(name), false, &created, owner, true);
  if (fd < 0) return false;
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}
