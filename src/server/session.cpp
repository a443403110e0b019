/*
 * Lists the system's sessions with their users and keeps a small registry in a named shared-memory
 * section, where the printing side records each job start under a named mutex. The server side
 * copies that registry and finds a job's session: the only listed session, else for an ordinary
 * user that user's session, else for a service account the registry's newest entry for the
 * printer, narrowed by document name. Ticks are wrapping 32-bit millisecond counts, so ages and
 * distances come from unsigned subtraction.
 */
#include "server/session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/named.h"
#include "platform/proc.h"
#include "platform/sessions.h"
#include "settings/log.h"

namespace {

// Distance between two tick counts on the 32-bit circle the tick count wraps on.
uint32_t TickDistance(uint32_t a, uint32_t b) { return std::min(uint32_t(a - b), uint32_t(b - a)); }

// How long before the tick an entry was made; false when it was made after the tick.
bool AgeAtTick(const SessionSlot& slot, uint32_t tick, uint32_t* age) {
  *age = tick - slot.dwTick;
  // The unsigned difference read as signed separates past from future across the wrap: at tick 100
  // a slot at 4294967290 gives age 106 and true, a slot at 200 gives -100 and false. Entries more
  // than 2^31 ms old also read as later.
  return int32_t(*age) >= 0;
}

// Either zero marks the slot free, so an entry written with printer 0 or tick 0 is never found by
// the lookups.
bool IsFree(const SessionSlot& slot) { return slot.dwPrinter == 0 || slot.dwTick == 0; }

std::u16string_view SlotDocument(const SessionSlot& slot) {
  return {slot.szDocument, str_Len(slot.szDocument, SESSREG_DOC_UNITS)};
}

}  // namespace

// ---- sessions -----------------------------------------------------------------------------

std::vector<uint32_t> sess_List(size_t limit) { return sess_ListOs(limit); }

std::vector<SessionUser> sess_ListUsers(size_t limit) {
  std::vector<SessionUser> list;
  for (uint32_t session : sess_ListOs(limit)) list.push_back(SessionUser{session, sess_UserName(session)});
  return list;
}

// ---- session registry ---------------------------------------------------------------------

size_t sess_ChooseSlot(const SessionRegistry* reg, uint32_t tick) {
  for (size_t i = 0; i < SESSREG_SLOTS; ++i)
    if (IsFree(reg->slots[i])) return i;
  // The strict comparison below keeps the first of equal distances; when every distance is 0
  // nothing beats 0 and the last slot stays chosen.
  size_t chosen = SESSREG_SLOTS - 1;
  uint32_t farthest = 0;
  for (size_t i = 0; i < SESSREG_SLOTS; ++i) {
    // Example at tick 1000 with slots at 990, 5000 and 4294967000: distances 10, 4000 and 1296, so
    // slot 1 is replaced.
    uint32_t d = TickDistance(reg->slots[i].dwTick, tick);
    if (d > farthest) {
      farthest = d;
      chosen = i;
    }
  }
  return chosen;
}

size_t sess_WriteEntry(SessionRegistry* reg, uint32_t printer, uint32_t session, uint32_t tick,
                       const char16_t* document) {
  // A section without the marker is cleared whole, so its old bytes never read as entries.
  if (reg->dwMarker != SESSREG_MARKER) {
    std::memset(static_cast<void*>(reg), 0, sizeof *reg);
    reg->dwMarker = SESSREG_MARKER;
  }
  size_t i = sess_ChooseSlot(reg, tick);
  SessionSlot& slot = reg->slots[i];
  slot.dwPrinter = printer;
  slot.dwTick = tick;
  // The field is zeroed first so no units of an earlier, longer name remain after the terminator.
  std::memset(slot.szDocument, 0, sizeof slot.szDocument);
  str_Copy(slot.szDocument, SESSREG_DOC_UNITS, document ? document : u"");
  slot.dwSession = session;
  return i;
}

bool sess_ReadRegistry(SessionRegistry* reg) {
  NamedSection sec;
  if (sec_Open(&sec, SESSREG_SECTION_NAME) != SEC_OK) return false;
  bool ok = sec.cbSize >= sizeof *reg;
  if (ok) std::memcpy(static_cast<void*>(reg), sec.pData, sizeof *reg);
  sec_Close(&sec);
  return ok;
}

int64_t sess_LockWaitMs() { return proc_TestBoundMs("TREVN_TEST_REGISTRY_LOCK_MS", SESSREG_LOCK_WAIT_MS); }

bool sess_RecordJobStart(uint32_t printer, uint32_t session, uint32_t tick, const char16_t* document) {
  NamedSection sec;
  SectionOpen opened = sec_Open(&sec, SESSREG_SECTION_NAME);
  if (opened != SEC_OK) {
    // errno is saved before logging can change it; only SEC_OPEN_FAILED is logged, other results
    // fail quietly.
    int err = errno;
    if (opened == SEC_OPEN_FAILED) log_Standalone(u"hMapFile=NULL(%d)", err);
    return false;
  }
  bool written = false;
  if (sec.cbSize >= sizeof(SessionRegistry)) {
    NamedMutex mtx;
    if (mtx_Create(&mtx, SESSREG_MUTEX_NAME) != NOBJ_FAILED) {
      MutexWait w = mtx_Lock(&mtx, sess_LockWaitMs());
      // An abandoned mutex is owned by the caller just the same, so the entry is still written and
      // the mutex released.
      if (w == MTX_LOCKED || w == MTX_ABANDONED) {
        sess_WriteEntry(reinterpret_cast<SessionRegistry*>(sec.pData), printer, session, tick, document);
        mtx_Unlock(&mtx);
        written = true;
      }
      mtx_Close(&mtx);
    }
  }
  sec_Close(&sec);
  return written;
}

// ---- finding a job's session --------------------------------------------------------------

bool sess_IsServiceUser(std::u16string_view user) {
  // Example: "LocalService" and "NetworkService" count, the latter through the substring test;
  // "systemadmin" does not.
  return str_CompareNoCase(user, u"system") == 0 || str_CompareNoCase(user, u"localservice") == 0 ||
         str_FindNoCase(user, u"service") != std::u16string_view::npos;
}

uint32_t sess_OfUserIn(const std::vector<SessionUser>& sessions, std::u16string_view user) {
  const size_t n = std::min(sessions.size(), SESS_USER_LIST_MAX);
  if (n == 0) return sess_Own();
  // A single session is returned without comparing names; two or more are searched and fall back
  // to the first.
  if (n == 1) return sessions[0].dwSession;
  for (size_t i = 0; i < n; ++i)
    if (str_CompareNoCase(sessions[i].strUser, user) == 0) return sessions[i].dwSession;
  return sessions[0].dwSession;
}

uint32_t sess_OfUser(std::u16string_view user) {
  return sess_OfUserIn(sess_ListUsers(SESS_USER_LIST_MAX), user);
}

bool sess_NewestEntry(const SessionRegistry* reg, uint32_t printer, uint32_t tick, SessionSlot* entry) {
  if (!reg || reg->dwMarker != SESSREG_MARKER) return false;
  const SessionSlot* newest = nullptr;
  uint32_t newestAge = 0;
  for (const SessionSlot& slot : reg->slots) {
    uint32_t age;
    if (IsFree(slot) || slot.dwPrinter != printer || !AgeAtTick(slot, tick, &age)) continue;
    if (!newest || age < newestAge) {
      newest = &slot;
      newestAge = age;
    }
  }
  if (newest) *entry = *newest;
  return newest != nullptr;
}

bool sess_PickEntry(const std::vector<SessionSlot>& entries, uint32_t tick, const char16_t* document,
                    uint32_t* session) {
  if (entries.empty()) return false;
  if (entries.size() == 1) {
    *session = entries[0].dwSession;
    return true;
  }
  std::vector<const SessionSlot*> sorted;
  for (const SessionSlot& e : entries) sorted.push_back(&e);
  // Oldest first, equal ages in input order: at tick 10000, entries from 9000 and 2000 sort as
  // 2000 then 9000, so the 2000 entry's session is the default.
  std::stable_sort(sorted.begin(), sorted.end(), [tick](const SessionSlot* a, const SessionSlot* b) {
    return uint32_t(tick - a->dwTick) > uint32_t(tick - b->dwTick);
  });
  *session = sorted[0]->dwSession;
  if (document && *document) {
    // compared as the registry stores it: cut to the field
    std::u16string_view wanted(document, std::min(str_Len(document), SESSREG_DOC_UNITS - 1));
    for (const SessionSlot* e : sorted) {
      if (uint32_t(tick - e->dwTick) > SESSREG_DOC_MATCH_MS) break;
      if (SlotDocument(*e) == wanted) {
        *session = e->dwSession;
        break;
      }
    }
  }
  return true;
}

uint32_t sess_FindSessionIn(const std::vector<SessionUser>& sessions, const SessionRegistry* reg,
                            uint32_t tick, uint32_t printer, const char16_t* document,
                            std::u16string_view user) {
  const size_t n = std::min(sessions.size(), SESS_LIST_MAX);
  const bool bService = sess_IsServiceUser(user);
  // With one listed session the user is not consulted; with none, an ordinary user gets the own
  // session through sess_OfUserIn.
  if (n == 1) return sessions[0].dwSession;
  if (!bService) return sess_OfUserIn(sessions, user);

  log_Standalone(u"util_FindSessionId: bservice=TRUE");
  // Every listed session reads the registry and keeps its newest entry for the printer.
  std::vector<SessionSlot> kept;
  for (size_t i = 0; i < n; ++i) {
    SessionSlot entry;
    if (sess_NewestEntry(reg, printer, tick, &entry)) kept.push_back(entry);
  }
  uint32_t session;
  // With no usable entry the pick fails, and the first listed session, or the own session when
  // none are listed, is returned.
  if (sess_PickEntry(kept, tick, document, &session)) return session;
  // no entry for the job: the first user session
  return n ? sessions[0].dwSession : sess_Own();
}

uint32_t sess_FindSessionId(uint32_t tick, uint32_t printer, const char16_t* document,
                            const char16_t* user) {
  std::vector<SessionUser> sessions = sess_ListUsers(SESS_USER_LIST_MAX);
  SessionRegistry reg;
  // The registry is read only when more than one session is listed; with one or none the finder's
  // result does not depend on it.
  const bool bRead = sessions.size() > 1 && sess_ReadRegistry(&reg);
  return sess_FindSessionIn(sessions, bRead ? &reg : nullptr, tick, printer, document,
                            user ? std::u16string_view(user) : std::u16string_view());
}
