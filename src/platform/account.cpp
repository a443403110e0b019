/*
 * Looks accounts up in the system user database, reads where login user ids start, and switches
 * the process to an account for good. acct_Find fills the UserAccount that acct_Become later
 * takes. acct_Become sets the supplementary groups, then the group ids, then the user ids: once
 * the user ids leave root, the process can no longer change its groups.
 */
#include "platform/account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

bool acct_Find(std::string_view name, UserAccount* account) {
  // A name with an embedded NUL is refused because the C string handed to getpwnam_r would end
  // early and look up a different name.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const std::string n(name);
  std::vector<char> buf(16384);
  for (;;) {
    struct passwd pw, *res = nullptr;
    int r = ::getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &res);
    // ERANGE means the record did not fit: the buffer doubles from 16 KiB (32, 64 … KiB) and the
    // lookup repeats, stopping once it reaches 1 MiB, after which ERANGE counts as a failed
    // lookup.
    if (r == ERANGE && buf.size() < (size_t(1) << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (r != 0 || !res) return false;
    account->uid = res->pw_uid;
    account->gid = res->pw_gid;
    account->name = res->pw_name ? res->pw_name : n;
    account->home = res->pw_dir ? res->pw_dir : "";
    account->shell = res->pw_shell ? res->pw_shell : "";
    return true;
  }
}

uint32_t acct_LoginUidMin() {
  uint32_t min = 1000;
  FILE* f = std::fopen("/etc/login.defs", "re");
  if (!f) return min;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long v;
    char key[16];
    // Only a line whose first word is exactly UID_MIN counts, so commented-out lines do not. A
    // later match overrides an earlier one, and values of 0x7FFFFFFF or more are ignored.
    if (std::sscanf(line, " %15s %lu", key, &v) == 2 && std::strcmp(key, "UID_MIN") == 0 && v < 0x7FFFFFFF)
      min = uint32_t(v);
  }
  std::fclose(f);
  return min;
}

bool acct_IsPrivileged() { return ::geteuid() == 0; }

bool acct_Become(const UserAccount& a) {
  // the same identity keeps its environment
  if (::geteuid() == a.uid && ::getuid() == a.uid) return true;
  {
    if (::initgroups(a.name.c_str(), gid_t(a.gid)) != 0) return false;
    if (::setresgid(gid_t(a.gid), gid_t(a.gid), gid_t(a.gid)) != 0) return false;
    if (::setresuid(uid_t(a.uid), uid_t(a.uid), uid_t(a.uid)) != 0) return false;
    // there is no way back
    if (a.uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) {
      errno = EPERM;
      return false;
    }
  }
  ::setenv("HOME", a.home.c_str(), 1);
  ::setenv("USER", a.name.c_str(), 1);
  ::setenv("LOGNAME", a.name.c_str(), 1);
  ::setenv("SHELL", a.shell.empty() ? "/bin/sh" : a.shell.c_str(), 1);
  for (const char* drop : {"TMPDIR", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR",
                           "DBUS_SESSION_BUS_ADDRESS"})
    ::unsetenv(drop);
  // A home directory that cannot be entered leaves the process in the root directory, not in the
  // directory of the former identity.
  if (::chdir(a.home.c_str()) != 0) (void)!::chdir("/");
  return true;
}
