#include "platform/named.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <pthread.h>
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

// Opens (creating when asked) a shared-memory object; created tells who made it. Objects of
// owners not trusted are refused, or replaced by a privileged creator.
int OpenShm(const std::string& os, bool create, bool* created, const NamedOwner& owner, bool readOnly = false) {
  *created = false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (create) {
      int fd = ::shm_open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
      if (fd >= 0) {
        ApplySecurity(fd, owner);
        if (KeepIfTrusted(fd, owner) < 0) {
          // made for another user's session by a process that cannot give it to that user
          ::shm_unlink(os.c_str());
          errno = EPERM;
          return -1;
        }
        *created = true;
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    int fd = ::shm_open(os.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC, 0);
    if (fd >= 0) {
      if (KeepIfTrusted(fd, owner) >= 0) return fd;
      // someone else's object under this name: only a privileged creator can put its own there
      if (!create || ::geteuid() != 0 || ::shm_unlink(os.c_str()) != 0) {
        errno = EPERM;
        return -1;
      }
      continue;
    }
    if (!create || errno != ENOENT) return -1;
    // removed between the two calls: try again
  }
  return -1;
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

bool sec_Unlink(std::u16string_view name) { return ::shm_unlink(nobj_OsName(name).c_str()) == 0; }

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
