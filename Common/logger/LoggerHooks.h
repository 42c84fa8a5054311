// The calendar clock behind the logger's time stamps. It can be replaced so that the stamp rule
// (a stamp only two or more seconds after the last one) can be checked without waiting.
#pragma once

#include <time.h>

namespace pdxlog {

typedef time_t (*ClockFn)();

// The current calendar time in whole seconds, from the installed clock.
time_t Now();

// Installs a clock (null puts the system's back) and returns the one it replaces. Not for use
// while another thread logs.
ClockFn SetClock(ClockFn clock);

}  // namespace pdxlog
