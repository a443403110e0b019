/*
 * A message loop on one thread: loop_Init binds the calling thread and handler, and loop_Run
 * drains a shared queue and fires repeating timers, all under one mutex that is released around
 * each handler or timer call so those calls may themselves send, post or set timers. Other threads
 * post without waiting, or send and block on g_done until the loop writes the result through
 * pointers into their own stack frame. loop_Init must run before any send or post is accepted.
 * When loop_Quit ends the run, waiting senders are released with a result of 0 and all timers are
 * cleared.
 */
#include "server/msgloop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// result and done point into the waiting sender's frame, so they are valid only while that sender
// still waits.
struct Message {
  uint32_t msg;
  intptr_t w, l;
  // a sent message: the sender waits until done
  bool sent;
  intptr_t* result;
  bool* done;
};

struct Timer {
  uint32_t ms;
  TimerProc proc;
  Clock::time_point due;
};

std::mutex g_lock;
std::condition_variable g_wake;  // the loop waits on it
std::condition_variable g_done;  // senders wait on it
std::deque<Message> g_queue;
std::map<uint32_t, Timer> g_timers;
LoopHandler g_handler = nullptr;
std::thread::id g_thread;
// False before loop_Init and after loop_Run returns; loop_Send and loop_Post drop their message
// while it is false.
bool g_running = false;
bool g_quit = false;
int g_code = 0;

void ReleaseSenders() {
  // the loop ended: nobody will handle what is queued
  for (Message& m : g_queue)
    if (m.sent) *m.done = true;
  g_queue.clear();
  g_done.notify_all();
}

}  // namespace

void loop_Init(LoopHandler handler) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_handler = handler;
  g_thread = std::this_thread::get_id();
  g_running = true;
  g_quit = false;
}

int loop_Run() {
  std::unique_lock<std::mutex> lk(g_lock);
  while (!g_quit) {
    if (!g_queue.empty()) {
      // The message is copied out and the lock dropped, so a handler that calls loop_Send or
      // loop_Post does not deadlock on g_lock.
      Message m = g_queue.front();
      g_queue.pop_front();
      LoopHandler h = g_handler;
      lk.unlock();
      intptr_t r = h ? h(m.msg, m.w, m.l) : 0;
      lk.lock();
      if (m.sent) {
        *m.result = r;
        *m.done = true;
        g_done.notify_all();
      }
      continue;
    }
    // the earliest due timer
    auto next = Clock::time_point::max();
    uint32_t dueId = 0;
    // std::map iterates in id order and the test is strict, so among timers due at the same moment
    // the lowest id fires first.
    for (auto& [id, t] : g_timers)
      if (t.due < next) {
        next = t.due;
        dueId = id;
      }
    if (next != Clock::time_point::max() && next <= Clock::now()) {
      Timer& t = g_timers[dueId];
      // The next due time counts from now, not from the old due time, so a late timer fires once
      // and skips its missed periods; proc is copied because the callback may kill or reset this
      // entry.
      t.due = Clock::now() + std::chrono::milliseconds(t.ms);
      TimerProc proc = t.proc;
      lk.unlock();
      proc(dueId);
      lk.lock();
      continue;
    }
    // With no timers the loop sleeps until a notify from post, send, quit or a new timer.
    if (next == Clock::time_point::max()) g_wake.wait(lk);
    else g_wake.wait_until(lk, next);
  }
  g_running = false;
  ReleaseSenders();
  g_timers.clear();
  return g_code;
}

void loop_Quit(int code) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_quit = true;
  g_code = code;
  g_wake.notify_all();
}

intptr_t loop_Send(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  std::unique_lock<std::mutex> lk(g_lock);
  if (!g_running) return 0;
  // On the loop's own thread the handler runs inline, because queueing and waiting there would
  // block forever.
  if (std::this_thread::get_id() == g_thread) {
    LoopHandler h = g_handler;
    lk.unlock();
    return h ? h(msg, wParam, lParam) : 0;
  }
  intptr_t result = 0;
  bool done = false;
  g_queue.push_back({msg, wParam, lParam, true, &result, &done});
  g_wake.notify_all();
  // The predicate guards against spurious wakeups; g_done is shared by every sender, which is why
  // each finished send wakes them all.
  g_done.wait(lk, [&] { return done; });
  return result;
}

void loop_Post(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_running) return;
  g_queue.push_back({msg, wParam, lParam, false, nullptr, nullptr});
  g_wake.notify_all();
}

void loop_SetTimer(uint32_t timerId, uint32_t ms, TimerProc proc) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_timers[timerId] = Timer{ms, proc, Clock::now() + std::chrono::milliseconds(ms)};
  g_wake.notify_all();
}

void loop_KillTimer(uint32_t timerId) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_timers.erase(timerId);
}
