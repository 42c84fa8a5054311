// Whether another process still runs, one file per platform beside this header
// (pdx_process_posix.cpp, pdx_process_win32.cpp). Files that carry the identifier of the process
// that made them are left alone while it runs and cleaned up once it has ended.
#pragma once

#include <stdint.h>

// True when a process with this identifier exists (also one this process may not signal or
// open); false when none does. The identifier of an ended process may be taken by a new one, so
// a true answer can keep a leftover a while longer, never the other way round.
bool PdxProcessRunning(uint32_t pid);
