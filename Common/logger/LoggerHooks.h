// What the logger takes from its surroundings and that can be replaced: the clocks behind its
// time stamps and temporary names, so that the stamp rule (a stamp only two or more seconds after
// the last one) can be checked without waiting and temporary names can be known in advance; and
// the name of the settings library. Not for use while another thread logs.
#pragma once

#include <time.h>

#include "platform.h"

namespace pdxlog {

typedef time_t (*ClockFn)();
typedef void (*UtcClockFn)(SYSTEMTIME *);

// The current calendar time in whole seconds, from the installed clock.
time_t Now();

// Installs a clock (null puts the system's back) and returns the one it replaces. Not for use
// while another thread logs.
ClockFn SetClock(ClockFn clock);

// The current UTC date and time that temporary names carry, from the installed clock.
void UtcNow(SYSTEMTIME *now);

// Installs a UTC clock (null puts the system's back) and returns the one it replaces.
UtcClockFn SetUtcClock(UtcClockFn clock);

// The settings library that ReadLogLevel loads, "qlcmn.dll" unless replaced. Installs name
// (null puts the usual one back) and returns the one it replaces. The text must outlive its use.
const char *SetSettingsLibrary(const char *name);

}  // namespace pdxlog
