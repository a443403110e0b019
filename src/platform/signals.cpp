/*
 * Sends SIGTERM, SIGINT and SIGHUP to one stored callback and ignores SIGPIPE.
 */
#include "platform/signals.h"

#include <signal.h>

#include <cstring>
#include <initializer_list>

namespace {
void (*volatile g_callback)() = nullptr;

void Handler(int) {
  if (g_callback) g_callback();
}
}  // namespace

void sig_OnTermination(void (*callback)()) {
  // Stored before the handlers are installed, so an early signal finds the callback.
  g_callback = callback;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = Handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}
