#include "common/parallel.h"

#include <atomic>

namespace {

std::atomic<bool> g_allowed{true};

// Measured with bench/parallel_bench on a 2-core machine of the project's kind (Release):
// starting and joining a thread took about 65 us, handing work to the pool's worker and
// waiting for it takes a fifth of that or less; the second core gives back less than half of
// the work (memory and the caches are shared), so two threads beat one only from several
// hundred microseconds of work on (the 1-bit quarter turn from about 1.5 MB, G4 from about
// 250 KB, PNG from about 300 KB, JPEG from about 1 MB). The rule: share work that would keep
// one thread busy for at least a millisecond.
constexpr double kMinWorkNs = 1e6;
// Cost of a byte on one thread.
constexpr double kNsPerByte[] = {
    /* PAR_TURN_BW */ 0.25,
    /* PAR_G4 */ 4.5,
    /* PAR_JPEG */ 0.7,
    /* PAR_PNG */ 3.2,
};

}  // namespace

void par_AllowSecondThread(bool allow) { g_allowed = allow; }

uint64_t par_MinBytes(ParWork work) { return uint64_t(kMinWorkNs / kNsPerByte[work]); }

bool par_WorthSecondThread(ParWork work, uint64_t bytes) {
  static const bool twoCores = std::thread::hardware_concurrency() >= 2;
  return twoCores && g_allowed && bytes >= par_MinBytes(work);
}
