// Linux stand-ins: the local and the universal time.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "win32_posix.h"

#include <string.h>
#include <time.h>

// ---------------------------------------------------------------------------------------------
// Time.

namespace {
// Both entry points share this body. One clock reading supplies every field, so the milliseconds
// belong to the same instant as the seconds; a null st is ignored.
void FillSystemTime(LPSYSTEMTIME st, bool local) {
  if (st == nullptr) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  if (local)
    localtime_r(&ts.tv_sec, &tm);
  else
    gmtime_r(&ts.tv_sec, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  // A leap second arrives as 60, but SYSTEMTIME seconds end at 59.
  st->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  // The division truncates: 999999999 ns gives 999, never 1000.
  st->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}
}  // namespace

void GetLocalTime(LPSYSTEMTIME st) { FillSystemTime(st, true); }

void GetSystemTime(LPSYSTEMTIME st) { FillSystemTime(st, false); }
