// The process at the other end of the channel: whether it has ended, and reading memory it
// shares with us while it may shrink that memory.
#pragma once

#include <cstddef>
#include <utility>

// This process's id.
int peer_OwnId();

// Whether the process has ended: it does not exist, or it has exited and waits to be reaped.
// A process of another user counts as running.
bool peer_Ended(int pid);

// A process followed from the moment it was named, so that a later process with the same
// id is never taken for it.
struct PeerWatch {
  int fd = -1;
  int pid = 0;
};
// False (nothing followed) when no such process runs.
bool peer_Watch(PeerWatch* w, int pid);
bool peer_Watching(const PeerWatch* w);
// Whether the followed process has ended (false when nothing is followed).
bool peer_WatchEnded(const PeerWatch* w);
void peer_Unwatch(PeerWatch* w);

// Runs fn(ctx) and returns true. When an access to [base, base + len) raises SIGBUS in this
// thread meanwhile (the object behind a shared mapping was made smaller than the mapping), fn
// is left at that point and the result is false. fn may be left anywhere: it must only read
// and write memory, never allocate, lock or call into code that keeps state. A SIGBUS outside
// such a run, or outside the range, does what it did before.
bool peer_GuardedRun(const void* base, size_t len, void (*fn)(void*), void* ctx);

template <class F>
bool peer_Guarded(const void* base, size_t len, F&& f) {
  return peer_GuardedRun(base, len, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}
