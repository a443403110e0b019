// Starting processes without a shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SpawnOptions {
  int64_t uid = -1;        // run as this user (the caller must be privileged): its groups,
                           // home, name and runtime folder go into the environment
  bool bDetach = false;    // a daemon: own session, re-parented at once (no pid, no zombie)
  bool bNullStdio = true;  // standard input, output and error on /dev/null
  std::vector<std::u16string> env;  // NAME=VALUE set in the child's environment over the rest
  std::vector<int> inheritFds;      // descriptors the child keeps under their own numbers
  bool bCloseDescriptors = false;  // the child inherits no descriptor but standard input,
                                   // output and error
  std::u16string workDir;  // the child's current folder (empty: the caller's; for a child
                           // started as another user, that user's home)
};

// Starts argv[0] (a path, or a name looked up in PATH). pid: the child's (0 when detached).
bool spawn_Start(const std::vector<std::u16string>& argv, const SpawnOptions& opt, int* pid);
// Waits for a started child at most timeoutMs (< 0: no limit). False on time-out.
bool spawn_Wait(int pid, int64_t timeoutMs, int* exitCode);
// Ends a started child at once and reaps it.
void spawn_Kill(int pid);
// The caller will not wait for a started child: it is reaped in the background when it ends,
// so that it never stays behind as a zombie.
void spawn_Release(int pid);
// Splits a command line into its arguments by the quoting rules of the command lines that
// configuration files hold: blanks (spaces, tabs) separate arguments outside double quotes;
// the first argument (the program) runs to the next blank, or from an opening quote to the
// next quote; in the others, 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part, 2n+1 give n backslashes and a literal quote, backslashes
// before anything else stay as they are, and "" inside a quoted part is a literal quote.
std::vector<std::u16string> spawn_SplitCommandLine(std::u16string_view line);
// Whether the calling process may start processes as other users.
bool spawn_IsPrivileged();
