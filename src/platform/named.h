// Named objects shared between processes: auto-reset events (a futex word in a small
// shared-memory object; waiting for any of several with futex_waitv), robust process-shared
// mutexes, shared-memory sections, and the run lock (a lock on a file, released by the
// kernel when its holder dies).
//
// Where they live: each user's objects are files in a folder of that user's own,
// /dev/shm/trevn-UID (the user of the session they serve; the caller's effective user when
// none is named), mapped with mmap. /dev/shm is memory, root's and sticky; the folder is
// owned by its user, mode 0711: only that user and root can make names in it, and others
// can open an object whose name they know only as far as the object's own mode lets them.
// The file name is the design's name ("Global\trevnapiexec50lumquilletfax1") with any "/"
// replaced by "_".
//
// The folder's name can be taken in the sticky /dev/shm by anyone before its user makes it.
// A folder is used only when it is a real folder (never a link) of its user that nobody else
// may write to. One that is not (someone else's, a link, a file) is never used: a privileged
// creator puts it aside and makes the user's own in its place; anyone else fails with EPERM,
// and nobj_FolderTrouble says who holds the name. A missing folder is made by its user, or by
// a privileged creator for the user; nobody else makes one.
//
// Security: objects are created mode 0660, owned by the session's user when the creator is
// privileged, group = the printing side's group; never world-accessible. An object is used
// only when it belongs to the session's user or to root (see NamedOwner). Stale objects left
// by a process that died are re-initialised on next use, never a reason to hang.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The group of the printing side (default "lp") and the user a privileged creator gives new
// objects to (uid; -1: the creator's own).
//
// The owner is also who an object must belong to before it is trusted: that user or root
// (with -1: the caller's effective user or root). An object of anyone else under the name is
// not used: a privileged creator removes it and makes its own in its place, anyone else fails
// with EPERM (the folder's own user may also put its own in place of such an object). A new
// object that an unprivileged creator cannot give to that user is removed again (EPERM): no
// process makes objects for another user's session.
void nobj_SetGroup(const char* groupName);
struct NamedOwner {
  int64_t uid = -1;
};

// ---- events -----------------------------------------------------------------------------

struct NamedEvent {
  std::atomic<uint32_t>* pState;  // 1: signalled
  void* pMap;
  std::string osName;
};

enum NobjResult { NOBJ_FAILED = 0, NOBJ_CREATED = 1, NOBJ_OPENED = 2 };

// Creates the event (not signalled) or opens it. errno tells why on failure.
NobjResult evt_Create(NamedEvent* e, std::u16string_view name, const NamedOwner& owner = {});
// Opens an existing event only.
bool evt_Open(NamedEvent* e, std::u16string_view name, const NamedOwner& owner = {});
void evt_Close(NamedEvent* e);
bool evt_IsOpen(const NamedEvent* e);
void evt_Set(NamedEvent* e);
void evt_Reset(NamedEvent* e);
// Waits until one of the events is signalled and takes the signal (auto-reset). Events
// earlier in the list win when several are signalled. Returns the index, or -1 on time-out
// (timeoutMs < 0: no limit).
int evt_WaitAny(NamedEvent* const* events, int count, int64_t timeoutMs);
bool evt_Wait(NamedEvent* e, int64_t timeoutMs);
// Async-signal-safe signalling of an event that is already open (for signal handlers).
void evt_SetFromSignal(NamedEvent* e);

// ---- mutexes ----------------------------------------------------------------------------

struct NamedMutex {
  void* pShared;  // the mutex record in shared memory
  void* pMap;
  std::string osName;
};

NobjResult mtx_Create(NamedMutex* m, std::u16string_view name, const NamedOwner& owner = {});
void mtx_Close(NamedMutex* m);
enum MutexWait { MTX_LOCKED, MTX_ABANDONED, MTX_TIMEOUT, MTX_ERROR };
// MTX_ABANDONED: the holder died; the caller now holds the mutex (as with an abandoned mutex).
MutexWait mtx_Lock(NamedMutex* m, int64_t timeoutMs);
void mtx_Unlock(NamedMutex* m);

// ---- sections ---------------------------------------------------------------------------

struct NamedSection {
  uint8_t* pData = nullptr;
  size_t cbSize = 0;  // the real size of the mapping
  int fd = -1;
  std::string osName;
  uint64_t ino = 0;       // the object mapped
  uint64_t cbObject = 0;  // the object's size when it was mapped
};

// Creates or opens the section and sets its size to exactly size bytes, then maps it whole.
NobjResult sec_Create(NamedSection* s, std::u16string_view name, size_t size,
                      const NamedOwner& owner = {});
// Opens an existing section and maps all of it; cbSize is its real size.
enum SectionOpen { SEC_OK, SEC_OPEN_FAILED, SEC_MAP_FAILED, SEC_TOO_LARGE };
SectionOpen sec_Open(NamedSection* s, std::u16string_view name, const NamedOwner& owner = {});
// Opens the section by name again; when it is still the object that s maps, with the same
// size, the mapping is kept instead of being made afresh (s must come from sec_Open or
// sec_Reopen, or be empty).
SectionOpen sec_Reopen(NamedSection* s, std::u16string_view name, const NamedOwner& owner = {});
// Opens the section by name and maps, for reading, only its first need bytes (all of it when
// it is smaller; at least one byte), touching nothing beyond them; SEC_TOO_LARGE when the
// object is larger than maxSize (then nothing is mapped). A mapping that s holds of the same
// object and size that covers need is kept (s must come from this call or be empty).
SectionOpen sec_ReopenPart(NamedSection* s, std::u16string_view name, size_t need, uint64_t maxSize,
                           const NamedOwner& owner = {});
void sec_Close(NamedSection* s);
// Whether the object behind the mapping is now smaller than the mapping: another process cut
// it, and the mapped pages past its end are gone.
bool sec_Shrunk(const NamedSection* s);
bool sec_Unlink(std::u16string_view name, const NamedOwner& owner = {});
// Cuts an existing section to nothing, dropping what it held (mappings of it stay valid
// addresses: they hold no pages any more). False when it cannot be opened or cut.
bool sec_Clear(std::u16string_view name, const NamedOwner& owner = {});

// ---- run lock ---------------------------------------------------------------------------

struct RunLock {
  int fd = -1;
};

// Takes the lock. False when the lock cannot be made; true with alreadyHeld set when another
// process holds it (then it is not taken).
bool run_Acquire(RunLock* r, std::u16string_view name, bool* alreadyHeld, const NamedOwner& owner = {});
void run_Release(RunLock* r);
// Whether some process holds the lock, tested without taking it (a lock object of an owner
// not trusted counts as not held).
bool run_IsHeld(std::u16string_view name, const NamedOwner& owner = {});

// ---- the folder of a user's objects ---------------------------------------------------------

// The folder of the objects of owner's user: "/dev/shm/trevn-UID".
std::string nobj_Folder(const NamedOwner& owner = {});
// Makes the folder ready as a creator of objects would (made when missing; one that is not
// the user's own replaced, which only a privileged caller may do). False, with errno, when
// it cannot be had.
bool nobj_MakeFolder(const NamedOwner& owner = {});
// Why the objects of owner's user cannot be used: "" when the folder is right, or missing
// and this process may make it; else one sentence that names the folder and what holds its
// name ("/dev/shm/trevn-1000 belongs to user mallory (uid 1001), not to uid 1000").
std::string nobj_FolderTrouble(const NamedOwner& owner = {});

// The file name of a design name in its folder, after a "/" (for tests and diagnostics):
// nobj_Folder(owner) + nobj_OsName(name) is the object's path.
std::string nobj_OsName(std::u16string_view name);
