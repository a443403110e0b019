#include "common/parallel.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Enough bytes for every kind of work to be shared.
constexpr uint64_t kShared = uint64_t(1) << 30;

// Both halves run, in every way the worker can be reached: alone, from a half that shares work
// itself (the worker is then busy and the inner halves run on the caller), and from several
// threads at once.
TEST(Parallel, BothHalvesRunAloneNestedAndFromManyThreads) {
  std::atomic<int> ran{0};
  par_RunTwo(PAR_G4, kShared, [&] { ++ran; }, [&] { ++ran; });
  EXPECT_EQ(ran, 2);

  ran = 0;
  auto inner = [&] { par_RunTwo(PAR_PNG, kShared, [&] { ++ran; }, [&] { ++ran; }); };
  par_RunTwo(PAR_JPEG, kShared, inner, inner);
  EXPECT_EQ(ran, 4);

  ran = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) par_RunTwo(PAR_TURN_BW, kShared, [&] { ++ran; }, [&] { ++ran; });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(ran, 4 * 200 * 2);
}

// A child made by fork has no worker thread; its shared work still completes.
TEST(Parallel, ChildMadeByForkDoesItsWorkItself) {
  int x = 0;
  par_RunTwo(PAR_G4, kShared, [&] { x += 1; }, [&] { x += 2; });  // the worker runs now
  ASSERT_EQ(x, 3);
  const pid_t child = fork();
  if (child == 0) {
    int y = 0;
    par_RunTwo(PAR_G4, kShared, [&] { y += 1; }, [&] { y += 2; });
    _exit(y == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
