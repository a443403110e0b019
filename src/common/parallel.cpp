#include "common/parallel.h"

#include <atomic>

namespace {

std::atomic<bool> g_allowed{true};

// Measured with bench/parallel_bench on a 2-core machine of the project's kind (Release):
// starting and joining a thread, and each kind of work on one thread.
constexpr double kThreadNs = 30000;
constexpr double kNsPerByte[] = {
    /* PAR_TURN_BW */ 0.19,
    /* PAR_G4 */ 4.5,
    /* PAR_JPEG */ 0.9,
    /* PAR_PNG */ 15,
};

}  // namespace

void par_AllowSecondThread(bool allow) { g_allowed = allow; }

uint64_t par_MinBytes(ParWork work) {
  // the second thread's half, bytes / 2 at the kind's cost, at least twice a thread's cost
  return uint64_t(4 * kThreadNs / kNsPerByte[work]);
}

bool par_WorthSecondThread(ParWork work, uint64_t bytes) {
  static const bool twoCores = std::thread::hardware_concurrency() >= 2;
  return twoCores && g_allowed && bytes >= par_MinBytes(work);
}
