// The folder of a user's named objects: made by its user (or by root for the user) and closed
// to others' names; a folder name someone else took first (a folder, a link, a file) is
// refused with a sentence that names who holds it, and replaced by a privileged creator; the
// printing side's group opens the user's objects through it; a stale object in it is set up
// again. Other users are played by children that take made-up user ids.
#include "platform/named.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/str.h"

namespace fsys = std::filesystem;

namespace {

// User ids of no account, of this test process alone.
struct Uids {
  uid_t v, a, g, o;  // the user; a squatter; a printing side in the group; an outsider
  Uids() {
    const uid_t base = 3900000 + uid_t(getpid() % 50000) * 4;
    v = base;
    a = base + 1;
    g = base + 2;
    o = base + 3;
  }
};

// Runs fn in a child as uid (primary group the same number, supplementary groups as given);
// its result is the exit code, and text it sets comes back in *text.
int RunAs(uid_t uid, const std::vector<gid_t>& groups, const std::function<int(std::string*)>& fn,
          std::string* text = nullptr) {
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(100);
    std::string out;
    const int code = fn(&out);
    if (!out.empty() && write(p[1], out.data(), out.size()) != ssize_t(out.size())) _exit(101);
    _exit(code);
  }
  close(p[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(p[0]);
  if (text) *text = got;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

NamedOwner Of(uid_t uid) { return NamedOwner{int64_t(uid)}; }

void RemoveFolder(uid_t uid) {
  std::error_code ec;
  fsys::remove_all(nobj_Folder(Of(uid)), ec);
}

// What /dev/shm holds whose name starts with the folder's name ("trevn-UID", and anything
// put beside it).
std::vector<std::string> BesideFolder(uid_t uid) {
  const std::string lead = fsys::path(nobj_Folder(Of(uid))).filename().string();
  std::vector<std::string> names;
  for (const auto& e : fsys::directory_iterator("/dev/shm")) {
    const std::string n = e.path().filename().string();
    if (n == lead || n.rfind(lead + ".", 0) == 0) names.push_back(n);
  }
  return names;
}

std::u16string TestName(const char* what) { return str_FromUtf8(std::string("Global\\trevntest") + what + std::to_string(getpid())); }

}  // namespace

TEST(NamedFolder, MadeByItsUserAndClosedToOthersNames) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const Uids u;
  RemoveFolder(u.v);
  const std::u16string ev = TestName("ev"), sec = TestName("sec");
  const std::string folder = nobj_Folder(Of(u.v));
  EXPECT_EQ(folder, "/dev/shm/trevn-" + std::to_string(u.v));
  // the user's first object makes the folder: the user's, 0711; the object 0660
  EXPECT_EQ(RunAs(u.v, {}, [&](std::string*) {
              NamedEvent e;
              return evt_Create(&e, ev) == NOBJ_CREATED ? 0 : 1;
            }),
            0);
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, u.v);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  ASSERT_EQ(stat((folder + nobj_OsName(ev)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, u.v);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  // another user can make no name in it, nor objects for the user's session
  EXPECT_EQ(RunAs(u.a, {}, [&](std::string*) {
              const int fd = open((folder + nobj_OsName(sec)).c_str(), O_CREAT | O_RDWR, 0666);
              if (fd >= 0) return 1;
              if (errno != EACCES) return 2;
              NamedEvent e;
              if (evt_Create(&e, TestName("other"), Of(u.v)) != NOBJ_FAILED) return 3;
              NamedSection s;
              if (sec_Create(&s, sec, 4096, Of(u.v)) != NOBJ_FAILED) return 4;
              bool held = false;
              RunLock r;
              if (run_Acquire(&r, TestName("run"), &held, Of(u.v))) return 5;
              return 0;
            }),
            0);
  // root makes objects for the user: the user's
  NamedSection s;
  ASSERT_EQ(sec_Create(&s, sec, 100, Of(u.v)), NOBJ_CREATED);
  sec_Close(&s);
  ASSERT_EQ(stat((folder + nobj_OsName(sec)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, u.v);
  // the user's own mode put back by its user
  chmod(folder.c_str(), 0700);
  EXPECT_EQ(RunAs(u.v, {}, [&](std::string*) { return nobj_MakeFolder() ? 0 : 1; }), 0);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  RemoveFolder(u.v);
}

TEST(NamedFolder, TakenFolderNameIsRefusedThenReplacedByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const Uids u;
  const std::string folder = nobj_Folder(Of(u.v));
  const std::string target = "/dev/shm/trevntest-target-" + std::to_string(getpid());
  const std::u16string ev = u"Global\\trevnapiexec50lumquilletfax" + str_FromUtf8(std::to_string(u.v));
  const std::string who = "uid " + std::to_string(u.a), of = ", not a folder of uid " + std::to_string(u.v);
  enum Kind { FOLDER, PRIVATE_FOLDER, LINK, PLAIN_FILE };
  const struct {
    Kind kind;
    std::string trouble;
  } cases[] = {
      {FOLDER, folder + " belongs to " + who + of},
      {PRIVATE_FOLDER, folder + " belongs to " + who + of},
      {LINK, folder + " is a link of " + who + of},
      {PLAIN_FILE, folder + " is a file of " + who + of},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    RemoveFolder(u.v);
    std::error_code ec;
    fsys::remove_all(target, ec);
    // the squatter takes the name before the user ever made the folder
    ASSERT_EQ(RunAs(u.a, {}, [&](std::string*) {
                switch (c.kind) {
                  case FOLDER:
                  case PRIVATE_FOLDER: {
                    if (mkdir(folder.c_str(), 0700) != 0) return 1;
                    chmod(folder.c_str(), c.kind == FOLDER ? 0777 : 0700);
                    const int fd = open((folder + nobj_OsName(ev)).c_str(), O_CREAT | O_RDWR, 0666);
                    if (fd < 0 || ftruncate(fd, 4096) != 0) return 2;
                    close(fd);
                    return 0;
                  }
                  case LINK: {
                    if (mkdir(target.c_str(), 0777) != 0) return 3;
                    const int fd = open((target + "/keep").c_str(), O_CREAT | O_RDWR, 0666);
                    if (fd < 0) return 4;
                    close(fd);
                    return symlink(target.c_str(), folder.c_str()) == 0 ? 0 : 5;
                  }
                  case PLAIN_FILE: {
                    const int fd = open(folder.c_str(), O_CREAT | O_RDWR, 0666);
                    return fd >= 0 ? 0 : 6;
                  }
                }
                return 7;
              }),
              0);
    // the user cannot use it, and is told who holds the name
    std::string trouble;
    EXPECT_EQ(RunAs(
                  u.v, {},
                  [&](std::string* out) {
                    *out = nobj_FolderTrouble();
                    NamedEvent e;
                    if (evt_Create(&e, ev) != NOBJ_FAILED || errno != EPERM) return 1;
                    if (evt_Open(&e, ev)) return 2;
                    NamedSection s;
                    if (sec_Open(&s, ev) == SEC_OK) return 3;
                    bool held = false;
                    RunLock r;
                    if (run_Acquire(&r, TestName("run"), &held)) return 4;
                    return nobj_MakeFolder() ? 5 : 0;
                  },
                  &trouble),
              0);
    EXPECT_EQ(trouble, c.trouble);
    // root asked for the user's folder puts the squatter's aside and makes the user's own
    EXPECT_EQ(nobj_FolderTrouble(Of(u.v)), c.trouble);
    ASSERT_TRUE(nobj_MakeFolder(Of(u.v)));
    EXPECT_EQ(nobj_FolderTrouble(Of(u.v)), "");
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, u.v);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_TRUE(fsys::is_empty(folder));
    EXPECT_EQ(BesideFolder(u.v), std::vector<std::string>{fsys::path(folder).filename().string()});
    // what a link pointed to is left alone
    if (c.kind == LINK) {
      EXPECT_TRUE(fsys::exists(target + "/keep"));
    }
    // the user's objects now
    EXPECT_EQ(RunAs(u.v, {}, [&](std::string*) {
                NamedEvent e;
                return evt_Create(&e, ev) == NOBJ_CREATED ? 0 : 1;
              }),
              0);
  }
  std::error_code ec;
  fsys::remove_all(target, ec);
  RemoveFolder(u.v);
}

TEST(NamedFolder, PrintingSideGroupOpensTheUsersObjects) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  struct group* lp = getgrnam("lp");
  if (!lp) GTEST_SKIP() << "no group lp";
  const gid_t lpGid = lp->gr_gid;
  nobj_SetGroup("lp");
  const Uids u;
  RemoveFolder(u.v);
  const std::u16string ev = TestName("gev"), sec = TestName("gsec"), rootEv = TestName("grootev");
  // the user (a member of the group) makes its objects; root makes one for the user
  ASSERT_EQ(RunAs(u.v, {lpGid}, [&](std::string*) {
              NamedEvent e;
              NamedSection s;
              if (evt_Create(&e, ev) == NOBJ_FAILED) return 1;
              if (sec_Create(&s, sec, 64) == NOBJ_FAILED) return 2;
              s.pData[0] = 42;
              return 0;
            }),
            0);
  NamedEvent re;
  ASSERT_EQ(evt_Create(&re, rootEv, Of(u.v)), NOBJ_CREATED);
  evt_Close(&re);
  for (const std::u16string& n : {ev, sec, rootEv}) {
    struct stat st;
    ASSERT_EQ(stat((nobj_Folder(Of(u.v)) + nobj_OsName(n)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, u.v);
    EXPECT_EQ(st.st_gid, lpGid);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
  // the printing side (another user in the group) opens them through the user's folder
  const auto open = [&](std::string*) {
    NamedEvent e, r;
    NamedSection s;
    if (!evt_Open(&e, ev, Of(u.v)) || !evt_Open(&r, rootEv, Of(u.v))) return 1;
    if (sec_Open(&s, sec, Of(u.v)) != SEC_OK || s.pData[0] != 42) return 2;
    evt_Set(&e);
    return 0;
  };
  EXPECT_EQ(RunAs(u.g, {lpGid}, open), 0);
  // an outsider does not
  EXPECT_EQ(RunAs(u.o, {}, open), 1);
  NamedEvent e;
  ASSERT_TRUE(evt_Open(&e, ev, Of(u.v)));
  EXPECT_TRUE(evt_Wait(&e, 0));  // the printing side's signal
  evt_Close(&e);
  RemoveFolder(u.v);
}

TEST(NamedFolder, StaleObjectInTheFolderIsSetUpAgain) {
  const std::u16string ev = TestName("stale");
  ASSERT_TRUE(nobj_MakeFolder());
  const std::string path = nobj_Folder() + nobj_OsName(ev);
  // left by a creator that died before it set the object up: empty, then garbage
  for (const size_t size : {size_t(0), size_t(4096)}) {
    const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0660);
    ASSERT_GE(fd, 0);
    if (size) {
      std::vector<char> junk(size, '\x5a');
      ASSERT_EQ(write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    }
    close(fd);
    NamedEvent e;
    ASSERT_EQ(evt_Create(&e, ev), NOBJ_OPENED);
    EXPECT_FALSE(evt_Wait(&e, 0));
    evt_Set(&e);
    EXPECT_TRUE(evt_Wait(&e, 0));
    evt_Close(&e);
  }
  EXPECT_TRUE(sec_Unlink(ev));
}
