/*
 * Tests the session layer: listing this machine's sessions and their users, choosing and writing
 * slots of the session registry, the shared registry kept in a named section behind a named mutex,
 * and finding the session a print job belongs to. Pure functions get a registry built in memory by
 * EmptyRegistry and Put, or single slots from Entry; tests of the shared registry go through
 * SessionRegistryShared, which holds a run lock against other test processes and removes the named
 * section and mutex before and after each test.
 */
#include "server/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/named.h"
#include "platform/proc.h"
#include "platform/sessions.h"
#include "testenv.h"

namespace {

// Two printer ids that slot lookups tell apart; a slot whose printer is 0 counts as free.
constexpr uint32_t kPrinter = 0x1234;
constexpr uint32_t kOtherPrinter = 0x5678;

SessionRegistry EmptyRegistry() {
  SessionRegistry reg;
  // The whole record, padding included, is zeroed through void* before the marker is set, so every
  // slot starts free.
  std::memset(static_cast<void*>(&reg), 0, sizeof reg);
  reg.dwMarker = SESSREG_MARKER;
  return reg;
}

// Writes a slot directly, without sess_WriteEntry's choice of slot, so a test can lay out any
// registry.
void Put(SessionRegistry* reg, size_t i, uint32_t printer, uint32_t tick, uint32_t session,
         const char16_t* doc = u"") {
  SessionSlot& s = reg->slots[i];
  s.dwPrinter = printer;
  s.dwTick = tick;
  str_Copy(s.szDocument, SESSREG_DOC_UNITS, doc);
  s.dwSession = session;
}

// A single slot on kPrinter, for lists handed straight to sess_PickEntry.
SessionSlot Entry(uint32_t tick, uint32_t session, const char16_t* doc) {
  SessionSlot s{};
  s.dwPrinter = kPrinter;
  s.dwTick = tick;
  str_Copy(s.szDocument, SESSREG_DOC_UNITS, doc);
  s.dwSession = session;
  return s;
}

// Session 1000 comes first, and the lookup tests expect it whenever nothing better is found.
const std::vector<SessionUser> kTwoUsers = {{1000, u"alice"}, {1001, u"Bob"}};

// The registry and its mutex have fixed names, so tests that use them hold a lock against
// other test processes (CTest runs tests in parallel), start from no registry and remove
// what they made.
class SessionRegistryShared : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TREVN_TEST_REGISTRY_LOCK_MS", "2000", 1);
    bool held = true;
    // Up to 6000 tries 10 ms apart, about a minute, before the test gives up on the lock.
    for (int i = 0; i < 6000 && held; ++i) {
      ASSERT_TRUE(run_Acquire(&guard_, u"trevn_test_sessionregistry", &held));
      if (held) clk_SleepMs(10);
    }
    ASSERT_FALSE(held) << "another test process kept the registry";
    // Both named objects are removed so that each test starts with no registry at all.
    sec_Unlink(SESSREG_SECTION_NAME);
    sec_Unlink(SESSREG_MUTEX_NAME);
  }
  void TearDown() override {
    // Only what this test opened is closed, as a non-null pData or pShared shows.
    if (sec_.pData) sec_Close(&sec_);
    if (mtx_.pShared) mtx_Close(&mtx_);
    sec_Unlink(SESSREG_SECTION_NAME);
    sec_Unlink(SESSREG_MUTEX_NAME);
    run_Release(&guard_);
    unsetenv("TREVN_TEST_REGISTRY_LOCK_MS");
  }
  // Makes the registry as the printing side does (zero-filled, no marker yet).
  void CreateRegistry() {
    // NOBJ_CREATED from both calls asserts neither object was left over from earlier.
    ASSERT_EQ(sec_Create(&sec_, SESSREG_SECTION_NAME, SESSREG_SECTION_SIZE), NOBJ_CREATED);
    ASSERT_EQ(mtx_Create(&mtx_, SESSREG_MUTEX_NAME), NOBJ_CREATED);
  }
  const SessionRegistry* Shared() const { return reinterpret_cast<const SessionRegistry*>(sec_.pData); }

  TestEnv env_;
  RunLock guard_;
  NamedSection sec_{};
  NamedMutex mtx_{};
};

}  // namespace

// ---- system and listing -------------------------------------------------------------------

TEST(Session, ListOsGivesUniqueSessionsWithinTheLimit) {
  const std::vector<uint32_t> all = sess_ListOs(SESS_LIST_MAX);
  ASSERT_FALSE(all.empty());
  EXPECT_LE(all.size(), SESS_LIST_MAX);
  EXPECT_EQ(std::set<uint32_t>(all.begin(), all.end()).size(), all.size());
  // A limit of 1 gives exactly the first session of the full list, and 0 gives none.
  EXPECT_EQ(sess_ListOs(1).size(), 1u);
  EXPECT_EQ(sess_ListOs(1)[0], all[0]);
  EXPECT_TRUE(sess_ListOs(0).empty());
  EXPECT_EQ(sess_List(SESS_LIST_MAX), all);
  // without any logind session the current user stands for the sessions
  std::error_code ec;
  // A missing sessions folder sets ec and counts the same as an empty one.
  if (std::filesystem::is_empty("/run/systemd/sessions", ec) || ec) {
    EXPECT_EQ(all, std::vector<uint32_t>{sess_Own()});
  }
}

TEST(Session, UserNames) {
  EXPECT_EQ(sess_UserName(0), u"root");
  EXPECT_EQ(sess_UserName(sess_Own()), proc_UserName());
  // A uid with no user behind it gives an empty name.
  EXPECT_EQ(sess_UserName(4000000000u), u"");
  const std::vector<SessionUser> list = sess_ListUsers(SESS_LIST_MAX);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].strUser, sess_UserName(list[0].dwSession));
}

// ---- registry slots -----------------------------------------------------------------------

TEST(Session, SlotChoice) {
  struct Case {
    const char* what;
    uint32_t printers[SESSREG_SLOTS];
    uint32_t ticks[SESSREG_SLOTS];
    uint32_t tick;
    size_t expected;
  };
  const uint32_t p = kPrinter;
  // A free slot (printer 0) is expected first, the first of several; with none free, the slot
  // whose tick is farthest from the current one either way modulo 2^32, the first on ties, and
  // slot 4 when every distance is 0. Across the wrap at tick 300 the distances are 556, 200, 4396,
  // 100 and 250, so slot 2.
  const Case cases[] = {
      {"empty", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 500, 0},
      {"free by printer", {p, p, 0, p, p}, {10, 20, 30, 40, 50}, 60, 2},
      {"free by time", {p, p, p, 0, p}, {10, 20, 30, 0, 50}, 60, 3},
      {"first free of several", {p, 0, p, 0, 0}, {10, 20, 0, 40, 50}, 60, 1},
      {"full: the oldest", {p, p, p, p, p}, {3000, 1000, 5000, 4000, 2000}, 6000, 1},
      {"full: farther after the tick", {p, p, p, p, p}, {1000, 2000, 9000, 3000, 2500}, 3000, 2},
      {"tie: the first of them", {p, p, p, p, p}, {2000, 1000, 3000, 2000, 1000}, 2000, 1},
      {"tie before and after", {p, p, p, p, p}, {2000, 3000, 1000, 2000, 2000}, 2000, 1},
      {"every difference 0", {p, p, p, p, p}, {700, 700, 700, 700, 700}, 700, 4},
      {"across the wrap", {p, p, p, p, p}, {0xFFFFFF00u, 100, 0xFFFFF000u, 200, 50}, 300, 2},
  };
  for (const Case& c : cases) {
    SessionRegistry reg = EmptyRegistry();
    for (size_t i = 0; i < SESSREG_SLOTS; ++i) Put(&reg, i, c.printers[i], c.ticks[i], 1000 + uint32_t(i));
    EXPECT_EQ(sess_ChooseSlot(&reg, c.tick), c.expected) << c.what;
  }
}

TEST(Session, WriteStoresTheEntryAndOverwritesOnlyItsSlot) {
  SessionRegistry reg = EmptyRegistry();
  // The registry starts empty, so the five writes fill slots 0 to 4 in order.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(sess_WriteEntry(&reg, kPrinter, 1000 + i, 100 * (i + 1), u"doc"), i);
  // a sixth entry replaces the oldest; a stale longer name leaves nothing behind
  Put(&reg, 0, kPrinter, 100, 1000, u"a much longer old name");
  EXPECT_EQ(sess_WriteEntry(&reg, kOtherPrinter, 42, 900, u"new"), 0u);
  EXPECT_EQ(reg.slots[0].dwPrinter, kOtherPrinter);
  EXPECT_EQ(reg.slots[0].dwTick, 900u);
  EXPECT_EQ(reg.slots[0].dwSession, 42u);
  EXPECT_EQ(std::u16string(reg.slots[0].szDocument), u"new");
  // "new" with its terminator takes units 0 to 3; every later unit must be zero, so nothing of the
  // old longer name remains.
  for (size_t k = 4; k < SESSREG_DOC_UNITS; ++k) ASSERT_EQ(reg.slots[0].szDocument[k], 0) << k;
  for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(reg.slots[i].dwSession, 1000 + i);
  // no document: empty name; a long one is cut to the field
  EXPECT_EQ(sess_WriteEntry(&reg, kPrinter, 7, 1000, nullptr), 1u);
  EXPECT_EQ(reg.slots[1].szDocument[0], 0);
  EXPECT_EQ(sess_WriteEntry(&reg, kPrinter, 8, 1100, std::u16string(400, u'x').c_str()), 2u);
  // 400 units are cut to the field's size less one, leaving room for the terminator.
  EXPECT_EQ(std::u16string(reg.slots[2].szDocument), std::u16string(SESSREG_DOC_UNITS - 1, u'x'));
}

TEST(Session, WriteClearsARegistryWithoutMarker) {
  SessionRegistry reg;
  // 0xAB in every byte leaves the marker missing; the write is expected to clear the whole
  // registry, set the marker and use slot 0.
  std::memset(static_cast<void*>(&reg), 0xAB, sizeof reg);
  EXPECT_EQ(sess_WriteEntry(&reg, kPrinter, 5, 777, u"d"), 0u);
  EXPECT_EQ(reg.dwMarker, SESSREG_MARKER);
  EXPECT_EQ(reg.slots[0].dwSession, 5u);
  for (size_t i = 1; i < SESSREG_SLOTS; ++i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&reg.slots[i]);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(SessionSlot), [](uint8_t b) { return b == 0; })) << i;
  }
  // with the marker in place the other entries stay
  EXPECT_EQ(sess_WriteEntry(&reg, kPrinter, 6, 778, u"e"), 1u);
  EXPECT_EQ(reg.slots[0].dwSession, 5u);
}

// ---- the shared registry ------------------------------------------------------------------

TEST_F(SessionRegistryShared, MissingRegistryIsLoggedAndNotCreated) {
  // With no registry, recording a job start fails, is logged, and leaves the section uncreated;
  // reading it fails too.
  EXPECT_FALSE(sess_RecordJobStart(kPrinter, 1000, 500, u"doc"));
  EXPECT_TRUE(env_.LogHas("hMapFile=NULL(2)"));
  NamedSection s;
  EXPECT_EQ(sec_Open(&s, SESSREG_SECTION_NAME), SEC_OPEN_FAILED);
  SessionRegistry reg;
  EXPECT_FALSE(sess_ReadRegistry(&reg));
}

TEST_F(SessionRegistryShared, SixJobStartsOverwriteTheFarthestEntry) {
  CreateRegistry();
  // At tick 6000 these ticks are 1000, 5000, 2000, 4000 and 3000 away, so the sixth start
  // overwrites slot 1.
  const uint32_t ticks[] = {5000, 1000, 4000, 2000, 3000};
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(sess_RecordJobStart(kPrinter, 1000 + i, ticks[i], u"job"));
  EXPECT_EQ(Shared()->dwMarker, SESSREG_MARKER);
  ASSERT_TRUE(sess_RecordJobStart(kPrinter, 2000, 6000, u"sixth"));
  SessionRegistry reg;
  ASSERT_TRUE(sess_ReadRegistry(&reg));
  EXPECT_EQ(reg.slots[1].dwSession, 2000u);
  EXPECT_EQ(reg.slots[1].dwTick, 6000u);
  EXPECT_EQ(std::u16string(reg.slots[1].szDocument), u"sixth");
  for (size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(reg.slots[i].dwTick, ticks[i]) << i;
}

TEST_F(SessionRegistryShared, WriterWaitsForTheMutex) {
  CreateRegistry();
  // a holder that releases soon delays the entry
  std::atomic<bool> taken{false};
  std::thread holder([this, &taken] {
    ASSERT_EQ(mtx_Lock(&mtx_, 0), MTX_LOCKED);
    taken = true;
    clk_SleepMs(300);
    mtx_Unlock(&mtx_);
  });
  while (!taken) clk_SleepMs(1);
  const uint32_t start = clk_TickMs();
  EXPECT_TRUE(sess_RecordJobStart(kPrinter, 1000, 500, u"a"));
  EXPECT_GE(clk_TickMs() - start, 250u);
  holder.join();
  // one that ended while holding it does not stop the entry
  std::thread([this] { ASSERT_EQ(mtx_Lock(&mtx_, 0), MTX_LOCKED); }).join();
  EXPECT_TRUE(sess_RecordJobStart(kPrinter, 1001, 600, u"b"));
  EXPECT_EQ(Shared()->slots[1].dwSession, 1001u);
}

TEST_F(SessionRegistryShared, EntryIsDroppedWhenTheMutexStaysTaken) {
  CreateRegistry();
  std::atomic<bool> release{false};
  std::thread holder([this, &release] {
    ASSERT_EQ(mtx_Lock(&mtx_, 0), MTX_LOCKED);
    while (!release) clk_SleepMs(10);
    mtx_Unlock(&mtx_);
  });
  // Locking with no wait succeeds until the holder thread has the mutex; each success is undone at
  // once, and MTX_TIMEOUT shows the holder has it.
  while (mtx_Lock(&mtx_, 0) != MTX_TIMEOUT) {  // until the holder has it
    mtx_Unlock(&mtx_);
    clk_SleepMs(1);
  }
  const uint32_t start = clk_TickMs();
  EXPECT_FALSE(sess_RecordJobStart(kPrinter, 1000, 500, u"a"));
  // The start is dropped after a wait of at least sess_LockWaitMs, less a 50 ms margin.
  EXPECT_GE(clk_TickMs() - start, uint32_t(sess_LockWaitMs()) - 50);
  release = true;
  holder.join();
  // Nothing was written: the section is as created, without marker and with slot 0 still at tick
  // 0.
  EXPECT_NE(Shared()->dwMarker, SESSREG_MARKER);
  EXPECT_EQ(Shared()->slots[0].dwTick, 0u);
}

TEST_F(SessionRegistryShared, FindSessionIdReadsTheSharedRegistry) {
  // with this machine's sessions: one session is the answer, several read the registry
  const std::vector<uint32_t> listed = sess_List(SESS_LIST_MAX);
  const uint32_t own = sess_Own();
  // With no registry the first listed session is expected; once one entry for this session exists,
  // a single listed session is still the answer, and with several the registry's entry decides.
  EXPECT_EQ(sess_FindSessionId(2000, kPrinter, u"doc", u"SYSTEM"), listed[0]);  // no registry
  CreateRegistry();
  ASSERT_TRUE(sess_RecordJobStart(kPrinter, own, 1000, u"doc"));
  EXPECT_EQ(sess_FindSessionId(2000, kPrinter, u"doc", u"SYSTEM"), listed.size() == 1 ? listed[0] : own);
}

// ---- finding a job's session --------------------------------------------------------------

TEST(Session, ServiceUsers) {
  struct Case {
    const char16_t* user;
    bool service;
  };
  // These cases decide which user names mark a job as coming from a service, in any case and with
  // a space as in "NETWORK SERVICE", and which ones, such as "systemd" and "servic", do not.
  const Case cases[] = {
      {u"SYSTEM", true},       {u"system", true},          {u"LocalService", true},
      {u"NetworkService", true}, {u"NETWORK SERVICE", true}, {u"myservice2", true},
      {u"systemd", false},     {u"alice", false},          {u"servic", false},
      {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sess_IsServiceUser(c.user), c.service) << str_ToUtf8(c.user);
}

TEST(Session, OneSessionIsTheAnswer) {
  TestEnv env;
  SessionRegistry reg = EmptyRegistry();
  Put(&reg, 0, kPrinter, 1000, 1001);
  const std::vector<SessionUser> one = {{0, u"root"}};
  // With one session every user gets it, and the service-mode log line is not written.
  for (const char16_t* user : {u"SYSTEM", u"Bob", u"nobody"})
    EXPECT_EQ(sess_FindSessionIn(one, &reg, 2000, kPrinter, u"", user), 0u) << str_ToUtf8(user);
  EXPECT_FALSE(env.LogHas("util_FindSessionId: bservice=TRUE"));
}

TEST(Session, ServiceModeTakesTheNewestEntryForThePrinterUpToTheTick) {
  TestEnv env;
  SessionRegistry reg = EmptyRegistry();
  Put(&reg, 0, kPrinter, 1000, 1001, u"doc");
  Put(&reg, 1, kPrinter, 5000, 1002, u"doc");
  Put(&reg, 2, kPrinter, 9000, 1003, u"doc");
  Put(&reg, 3, kOtherPrinter, 7000, 1004, u"doc");
  struct Case {
    uint32_t tick;
    uint32_t printer;
    uint32_t expected;
  };
  // For a service user the newest entry of the printer at or before the tick wins: at 8000 the
  // entries at 1000, 5000 and 9000 give 5000, so 1002; with none up to the tick, or an unknown
  // printer, the first session, 1000.
  const Case cases[] = {
      {8000, kPrinter, 1002},  {4000, kPrinter, 1001}, {5000, kPrinter, 1002}, {9500, kPrinter, 1003},
      {8000, kOtherPrinter, 1004},
      {500, kPrinter, 1000},  // nothing yet: the first session
      {8000, 0x9999, 1000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sess_FindSessionIn(kTwoUsers, &reg, c.tick, c.printer, u"doc", u"SYSTEM"), c.expected) << c.tick;
  EXPECT_TRUE(env.LogHas("util_FindSessionId: bservice=TRUE"));
  // ticks compare across the wrap
  SessionRegistry wrapped = EmptyRegistry();
  Put(&wrapped, 0, kPrinter, 0xFFFFF000u, 1001);
  Put(&wrapped, 1, kPrinter, 0xFFFFFF00u, 1002);
  // At tick 0x100 both entries lie just before it across the wrap, and the later, 0xFFFFFF00,
  // wins.
  EXPECT_EQ(sess_FindSessionIn(kTwoUsers, &wrapped, 0x100, kPrinter, u"", u"NetworkService"), 1002u);
  // an unreadable or unmarked registry has no entries
  EXPECT_EQ(sess_FindSessionIn(kTwoUsers, nullptr, 8000, kPrinter, u"", u"SYSTEM"), 1000u);
  SessionRegistry noMarker = reg;
  noMarker.dwMarker = 0;
  EXPECT_EQ(sess_FindSessionIn(kTwoUsers, &noMarker, 8000, kPrinter, u"", u"SYSTEM"), 1000u);
}

TEST(Session, SeveralEntriesOldestFirstWithTheDocumentName) {
  const uint32_t tick = 100000;
  struct Case {
    const char* what;
    std::vector<SessionSlot> entries;
    const char16_t* document;
    uint32_t expected;
  };
  // Entries are listed oldest first; with no or empty name the oldest wins, an exactly matching
  // name picks its entry, and the oldest of equal names wins. An oldest entry 15000 ms before tick
  // 100000 (85000) still lets the name decide, while one at 84999, 15001 ms old, is taken whatever
  // the name.
  const Case cases[] = {
      {"no name: the oldest", {Entry(95000, 2, u"b"), Entry(90000, 1, u"a")}, nullptr, 1},
      {"empty name: the oldest", {Entry(95000, 2, u"b"), Entry(90000, 1, u"a")}, u"", 1},
      {"name of a recent entry", {Entry(95000, 2, u"b"), Entry(90000, 1, u"a")}, u"b", 2},
      {"name must match exactly", {Entry(95000, 2, u"b"), Entry(90000, 1, u"a")}, u"B", 1},
      {"15000 ms old goes on", {Entry(85000, 1, u"a"), Entry(95000, 2, u"b")}, u"b", 2},
      {"equal names: the oldest", {Entry(99000, 3, u"x"), Entry(92000, 2, u"x")}, u"x", 2},
      {"an older first entry ends the search",
       {Entry(95000, 2, u"b"), Entry(84999, 1, u"a")}, u"b", 1},
      {"equal times keep their order", {Entry(95000, 4, u"a"), Entry(95000, 5, u"b")}, u"", 4},
      {"single entry as it is", {Entry(10, 7, u"z")}, u"q", 7},
  };
  for (const Case& c : cases) {
    uint32_t session = 0;
    ASSERT_TRUE(sess_PickEntry(c.entries, tick, c.document, &session)) << c.what;
    EXPECT_EQ(session, c.expected) << c.what;
  }
  uint32_t session = 99;
  // An empty list gives false and leaves the session where it was.
  EXPECT_FALSE(sess_PickEntry({}, tick, u"", &session));
  EXPECT_EQ(session, 99u);
  // a long name matches as the registry stored it
  SessionRegistry reg = EmptyRegistry();
  const std::u16string longName(300, u'n');
  sess_WriteEntry(&reg, kPrinter, 3, 99000, longName.c_str());
  uint32_t picked = 0;
  // The full 300-unit name must match the entry sess_WriteEntry stored cut to its field.
  ASSERT_TRUE(sess_PickEntry({Entry(98000, 2, u"n"), reg.slots[0]}, tick, longName.c_str(), &picked));
  EXPECT_EQ(picked, 3u);
}

TEST(Session, NotServiceModeTakesTheUsersSession) {
  SessionRegistry reg = EmptyRegistry();
  Put(&reg, 0, kPrinter, 1000, 1000);
  // For a user that is not a service, the session of that user name counts, without regard to
  // case; an unknown user gets the first session.
  EXPECT_EQ(sess_FindSessionIn(kTwoUsers, &reg, 2000, kPrinter, u"", u"bob"), 1001u);
  EXPECT_EQ(sess_FindSessionIn(kTwoUsers, &reg, 2000, kPrinter, u"", u"carol"), 1000u);
}

TEST(Session, SessionOfAUser) {
  struct Case {
    const char* what;
    std::vector<SessionUser> sessions;
    const char16_t* user;
    uint32_t expected;
  };
  const Case cases[] = {
      {"one session whoever asks", {{0, u"root"}}, u"alice", 0},
      {"the user's, without regard to case", {{1000, u"alice"}, {1001, u"Bob"}, {1002, u"bob"}}, u"BOB", 1001},
      {"unknown user: the first", {{1000, u"alice"}, {1001, u"Bob"}}, u"carol", 1000},
      {"empty name: the first", {{1000, u"alice"}, {1001, u""}}, u"", 1001},
  };
  for (const Case& c : cases) EXPECT_EQ(sess_OfUserIn(c.sessions, c.user), c.expected) << c.what;
  // only the first 128 sessions are searched
  std::vector<SessionUser> many;
  // Of 130 sessions, "USER127", the 128th, is found, while "user129" lies past the first 128 and
  // gets the first session, 2000.
  for (uint32_t i = 0; i < 130; ++i) many.push_back({2000 + i, u"user" + str_FromUtf8(std::to_string(i))});
  EXPECT_EQ(sess_OfUserIn(many, u"USER127"), 2127u);
  EXPECT_EQ(sess_OfUserIn(many, u"user129"), 2000u);
  // With no sessions at all, the caller's own session is the answer.
  EXPECT_EQ(sess_OfUserIn({}, u"x"), sess_Own());
  // with this machine's sessions
  const std::vector<SessionUser> listed = sess_ListUsers(SESS_USER_LIST_MAX);
  EXPECT_EQ(sess_OfUser(listed[0].strUser), listed[0].dwSession);
}
