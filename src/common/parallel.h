// The one rule for sharing the work on a tall image with a second thread, and the one way to
// run the two halves. A second thread pays when the machine has a second core and the work
// would keep one thread busy long enough to repay starting one; the work's length is its bytes
// times the measured cost of a byte of that kind of work. bench/parallel_bench measures both.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

// Kinds of work that are shared between two threads.
enum ParWork {
  PAR_TURN_BW,  // quarter turn of a 1-bit page (per byte of the page)
  PAR_G4,       // CCITT G4 coding (per byte of 1-bit rows)
  PAR_JPEG,     // JPEG coding (per byte of grey or colour rows)
  PAR_PNG,      // PNG filtering and Deflate (per byte of rows)
};

// Whether work of this kind on this many bytes goes to two threads.
bool par_WorthSecondThread(ParWork work, uint64_t bytes);
// The fewest bytes of a kind of work that go to two threads (on a machine with two cores).
uint64_t par_MinBytes(ParWork work);

// Benchmarks and tests: false keeps all work on the calling thread.
void par_AllowSecondThread(bool allow);

namespace par_detail {
// The pool's worker (platform/worker.cpp): one thread, started at the first use and kept for
// the process's life, so a shared piece of work costs a hand-over instead of a thread's start
// and join. Start gives it a task and returns at once; false when the worker is busy (another
// caller, or a task that shares work itself), cannot be started, or is not in this process (a
// child made by fork). Join waits for the task Start handed over.
bool Start(std::function<void()> task);
void Join();
}  // namespace par_detail

// Runs first() on this thread and second() on the pool's worker when the rule says so and the
// worker is free, else one after the other. Both have run when it returns.
template <typename First, typename Second>
void par_RunTwo(ParWork work, uint64_t bytes, First&& first, Second&& second) {
  if (par_WorthSecondThread(work, bytes) && par_detail::Start(std::ref(second))) {
    first();
    par_detail::Join();
    return;
  }
  first();
  second();
}
