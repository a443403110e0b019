// Starting processes without a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SpawnOptions {
  int64_t uid = -1;        // run as this user (the caller must be privileged): its groups,
                           // home, name and runtime folder go into the environment
  bool bDetach = false;    // a daemon: own session, re-parented at once (no pid, no zombie)
  bool bNullStdio = true;  // standard input, output and error on /dev/null
  std::vector<std::u16string> env;  // NAME=VALUE set in the child's environment over the rest
  std::vector<int> inheritFds;      // descriptors the child keeps under their own numbers
};

// Starts argv[0] (a path, or a name looked up in PATH). pid: the child's (0 when detached).
bool spawn_Start(const std::vector<std::u16string>& argv, const SpawnOptions& opt, int* pid);
// Waits for a started child at most timeoutMs (< 0: no limit). False on time-out.
bool spawn_Wait(int pid, int64_t timeoutMs, int* exitCode);
// Ends a started child at once and reaps it.
void spawn_Kill(int pid);
// Whether the calling process may start processes as other users.
bool spawn_IsPrivileged();
