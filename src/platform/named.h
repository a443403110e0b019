// Named objects shared between processes: auto-reset events (a futex word in a small
// shared-memory object; waiting for any of several with futex_waitv), robust process-shared
// mutexes, shared-memory sections, and the run lock (a lock on a file, released by the
// kernel when its holder dies).
//
// Names are the design's names ("Global\trevnapiexec50lumquilletfax1"); the shared-memory
// name is "/" followed by that name with any "/" replaced by "_".
//
// Security: objects are created mode 0660, owned by the session's user when the creator is
// privileged, group = the printing side's group; never world-accessible. Stale objects left
// by a process that died are re-initialised on next use, never a reason to hang.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The group of the printing side (default "lp") and the user a privileged creator gives new
// objects to (uid; -1: the creator's own).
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
bool evt_Open(NamedEvent* e, std::u16string_view name);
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
  uint8_t* pData;
  size_t cbSize;  // the real size of the mapping
  int fd;
  std::string osName;
  uint64_t ino;   // the object mapped
};

// Creates or opens the section and sets its size to exactly size bytes, then maps it whole.
NobjResult sec_Create(NamedSection* s, std::u16string_view name, size_t size,
                      const NamedOwner& owner = {});
// Opens an existing section and maps all of it; cbSize is its real size.
enum SectionOpen { SEC_OK, SEC_OPEN_FAILED, SEC_MAP_FAILED };
SectionOpen sec_Open(NamedSection* s, std::u16string_view name);
// Opens the section by name again; when it is still the object that s maps, with the same
// size, the mapping is kept instead of being made afresh (s must come from sec_Open or
// sec_Reopen, or be empty).
SectionOpen sec_Reopen(NamedSection* s, std::u16string_view name);
void sec_Close(NamedSection* s);
bool sec_Unlink(std::u16string_view name);

// ---- run lock ---------------------------------------------------------------------------

struct RunLock {
  int fd = -1;
};

// Takes the lock. False when the lock cannot be made; true with alreadyHeld set when another
// process holds it (then it is not taken).
bool run_Acquire(RunLock* r, std::u16string_view name, bool* alreadyHeld, const NamedOwner& owner = {});
void run_Release(RunLock* r);
// Whether some process holds the lock, tested without taking it.
bool run_IsHeld(std::u16string_view name);

// The OS name of a design name (for tests and diagnostics).
std::string nobj_OsName(std::u16string_view name);
