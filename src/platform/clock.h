// Wall clock and monotonic ticks.
#pragma once

#include <cstdint>

struct LocalTime {
  int year, month, day, hour, minute, second, weekday, yearday;
};
LocalTime clk_Now();
uint32_t clk_TickMs();  // milliseconds since an arbitrary start, wraps like a 32-bit tick count
void clk_SleepMs(uint32_t ms);
