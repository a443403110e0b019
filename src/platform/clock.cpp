/*
 * Wraps the POSIX clocks: local calendar time, a monotonic millisecond count cut to 32 bits, and a
 * sleep that resumes after interruptions.
 */
#include "platform/clock.h"

#include <time.h>

LocalTime clk_Now() {
  time_t t = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday, tm.tm_yday};
}

uint32_t clk_TickMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Cutting to 32 bits wraps about every 49.7 days, so unsigned differences of ticks stay right.
  return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

void clk_SleepMs(uint32_t ms) {
  struct timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}
