// The pool's worker behind par_RunTwo (common/parallel.h): one thread for the process's life.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/parallel.h"

namespace {

// The worker's state lives for the process's life: the thread is never joined, so nothing is
// torn down under it at exit.
struct Worker {
  std::mutex lock;
  std::condition_variable wake, done;
  std::function<void()> task;
  bool pending = false;            // a task waits or runs
  std::atomic<bool> busy{false};  // taken by Start, given back by Join
};

// A child made by fork without exec has no worker thread: it does its work itself.
std::atomic<bool> g_forked{false};

Worker* TheWorker() {
  static Worker* const worker = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_forked = true; });
    auto* w = new Worker;
    try {
      std::thread([w] {
        std::unique_lock<std::mutex> hold(w->lock);
        for (;;) {
          w->wake.wait(hold, [w] { return static_cast<bool>(w->task); });
          std::function<void()> task = std::move(w->task);
          w->task = nullptr;
          hold.unlock();
          task();
          hold.lock();
          w->pending = false;
          w->done.notify_all();
        }
      }).detach();
    } catch (const std::system_error&) {
      delete w;
      return static_cast<Worker*>(nullptr);
    }
    return w;
  }();
  return worker;
}

}  // namespace

namespace par_detail {

bool Start(std::function<void()> task) {
  Worker* w = TheWorker();
  bool expected = false;
  if (!w || g_forked || !w->busy.compare_exchange_strong(expected, true)) return false;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->task = std::move(task);
    w->pending = true;
  }
  w->wake.notify_one();
  return true;
}

void Join() {
  Worker* w = TheWorker();
  {
    std::unique_lock<std::mutex> hold(w->lock);
    w->done.wait(hold, [w] { return !w->pending; });
  }
  w->busy = false;
}

}  // namespace par_detail
