// Session utilities shared by the server and the printing side: the session list, the
// session registry where the printing side records each job start, and finding the user
// session a print job came from.
//
// A session number is the uid of the session's user (see platform/sessions.h); 0 is root's
// ordinary session, not a reserved value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/str.h"
#include "printside/objects.h"

// ---- sessions -----------------------------------------------------------------------------

constexpr size_t SESS_LIST_MAX = 32;       // sessions the server and the finder look at
constexpr size_t SESS_USER_LIST_MAX = 128; // sessions searched for a user's session

struct SessionUser {
  uint32_t dwSession;
  std::u16string strUser;
};

// Every active or connected session in the order the system lists them, at most limit.
std::vector<uint32_t> sess_List(size_t limit);
// The same with each session's user name.
std::vector<SessionUser> sess_ListUsers(size_t limit);

// ---- session registry ---------------------------------------------------------------------

constexpr const char16_t* SESSREG_SECTION_NAME = OBJ_CTRLMEM;
constexpr const char16_t* SESSREG_MUTEX_NAME = OBJ_CTRLFREE;
constexpr size_t SESSREG_SECTION_SIZE = OBJ_CTRLMEM_SIZE;
constexpr uint32_t SESSREG_MARKER = 0x53534E54;  // "TNSS"
constexpr size_t SESSREG_SLOTS = 5;
constexpr size_t SESSREG_DOC_UNITS = 260;
constexpr int64_t SESSREG_LOCK_WAIT_MS = 8000;  // TREVN_TEST_REGISTRY_LOCK_MS shortens it for tests
int64_t sess_LockWaitMs();
// A document name identifies an entry only while the entry is at most this much older than
// the job being looked up.
constexpr uint32_t SESSREG_DOC_MATCH_MS = 15000;

struct SessionSlot {
  uint32_t dwPrinter;  // printer handle value of the printing process; 0: free
  uint32_t dwTick;     // millisecond tick of the job start; 0: free
  char16_t szDocument[SESSREG_DOC_UNITS];
  uint32_t dwSession;
};

struct SessionRegistry {
  uint32_t dwMarker;  // SESSREG_MARKER; anything else: the registry is empty
  SessionSlot slots[SESSREG_SLOTS];
};

static_assert(sizeof(SessionSlot) == 532);
static_assert(offsetof(SessionSlot, dwPrinter) == 0);
static_assert(offsetof(SessionSlot, dwTick) == 4);
static_assert(offsetof(SessionSlot, szDocument) == 8);
static_assert(offsetof(SessionSlot, dwSession) == 528);
static_assert(offsetof(SessionRegistry, slots) == 4);
static_assert(sizeof(SessionRegistry) == 2664);
static_assert(sizeof(SessionRegistry) <= SESSREG_SECTION_SIZE);

// The slot a new entry with this tick goes to: the first free one, else the one whose time
// is farthest from the tick (the first of equals; the last slot when every time equals it).
size_t sess_ChooseSlot(const SessionRegistry* reg, uint32_t tick);
// Writes an entry into a registry (clearing it first when its marker is missing) and
// returns the slot used. A null document is stored as an empty name.
size_t sess_WriteEntry(SessionRegistry* reg, uint32_t printer, uint32_t session, uint32_t tick,
                       const char16_t* document);
// Reads the shared registry into *reg. False when it does not exist or cannot be read.
bool sess_ReadRegistry(SessionRegistry* reg);

// Records a job start in the shared registry while holding its mutex (waiting at most
// sess_LockWaitMs). False when the entry was not written.
bool sess_RecordJobStart(uint32_t printer, uint32_t session, uint32_t tick, const char16_t* document);

// ---- finding a job's session --------------------------------------------------------------

// A service account prints on behalf of users: "system", "localservice" or any name that
// contains "service", all without regard to case.
bool sess_IsServiceUser(std::u16string_view user);

// The session of a user among the listed sessions (the first SESS_USER_LIST_MAX): the only
// one, else the first whose user name equals user without regard to case, else the first.
// The own session when the list is empty.
uint32_t sess_OfUserIn(const std::vector<SessionUser>& sessions, std::u16string_view user);
uint32_t sess_OfUser(std::u16string_view user);

// The registry's newest entry for the printer made no later than the tick (ticks compared
// on the wrapping 32-bit circle). False when the marker is wrong or there is none.
bool sess_NewestEntry(const SessionRegistry* reg, uint32_t printer, uint32_t tick, SessionSlot* entry);
// The session among several candidate entries for a job started at tick: sorted oldest
// first, the first entry's session, unless a document name is given and, going from the
// first while the entry is at most SESSREG_DOC_MATCH_MS older than the tick, an entry's
// document equals it exactly. A single entry's session as it is; false when there is none.
bool sess_PickEntry(const std::vector<SessionSlot>& entries, uint32_t tick, const char16_t* document,
                    uint32_t* session);

// The session a job (job start tick, printer handle, document name, user) came from, among
// the listed sessions and the entries of the registry (null: unreadable).
uint32_t sess_FindSessionIn(const std::vector<SessionUser>& sessions, const SessionRegistry* reg,
                            uint32_t tick, uint32_t printer, const char16_t* document,
                            std::u16string_view user);
// The same with the system's sessions and the shared registry.
uint32_t sess_FindSessionId(uint32_t tick, uint32_t printer, const char16_t* document,
                            const char16_t* user);
