// User accounts for a privileged printing side: looking an account up by name, the start
// of the login range, and taking an account's identity for good.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct UserAccount {
  uint32_t uid = 0, gid = 0;
  std::string name, home, shell;
};

// The account of that name; false when there is none.
bool acct_Find(std::string_view name, UserAccount* account);
// The first user id of login accounts: UID_MIN of /etc/login.defs, else 1000.
uint32_t acct_LoginUidMin();
// The user id the kernel gives unmapped and unknown owners ("nobody"); never a login.
constexpr uint32_t ACCT_OVERFLOW_UID = 65534;
// Takes the account's identity for good (supplementary groups, group, user; real, effective
// and saved ids) and gives the environment the account's HOME, USER, LOGNAME and SHELL,
// dropping TMPDIR and XDG_* values meant for the former identity. False, with errno, when
// the system refuses; the process must then not go on. A process that already is the account
// keeps its environment.
bool acct_Become(const UserAccount& account);
// Whether the process runs with the privilege to take another account's identity.
bool acct_IsPrivileged();
